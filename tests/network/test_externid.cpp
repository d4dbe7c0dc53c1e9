// External link IDs: index.bin layout, lookups, chunked sorting, bad files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dbf_fixture.h"
#include "capi/library.h"
#include "korvo.h"
#include "network/externid.h"
#include "test_support.h"

namespace {

using korvo::TExternID;
using korvo::test::fresh_dir;
using korvo::test::read_file;
using korvo::test::write_file;

// Every line, including the last, gets the end-of-line marker. The default CRLF and the "\n"
// passed by some tests cover both line-ending styles on import.
std::string lines(const std::vector<std::string>& v, const char* eol = "\r\n") {
  std::string s;
  for (const auto& l : v) s += l + eol;
  return s;
}

std::string le32(int32_t v) { return korvo::test::le_bytes(v, 4); }

// An index.bin built by hand.
std::string index_bytes(int32_t w, const std::vector<int32_t>& order, const std::vector<std::string>& keys) {
  // The expected file is a 4-byte width header followed by one record per sorted position: the
  // 0-based input record number, then the key bytes. A width of 0 means 32-bit little-endian
  // integer keys.
  std::string s = le32(w);
  for (std::size_t r = 0; r < order.size(); ++r) s += le32(order[r]) + keys[r];
  return s;
}

// Text keys are stored at the fixed width, cut to it and padded with NUL bytes. For example, "B2"
// at width 3 becomes "B2\0".
std::string text_key(const std::string& k, std::size_t w) {
  std::string s = k.substr(0, w);
  s.resize(w, '\0');
  return s;
}

// Each test gets its own network directory and a private temporary folder,
// so that leftover chunk files can be counted.
class ExternIdTest : public ::testing::Test {
 protected:
  // Each test gets directories named after it. TMPDIR is pointed at tmp_ so that chunk files land
  // where temp_files() can count them. The index held by kvbase() is shared, so one left open by
  // an earlier test is closed first.
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fresh_dir(std::string("externid/") + info->name());
    tmp_ = fresh_dir(std::string("externid-tmp/") + info->name());
    old_tmp_ = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    setenv("TMPDIR", tmp_.c_str(), 1);
    SetDirectory(dir_.c_str());
    korvo::kvbase().externid.close();
  }
  // Setting the chunk size to 0 restores the default, which QuarterMillionLinesInThreeChunks reads
  // back as 100000.
  void TearDown() override {
    korvo::kvbase().externid.close();
    TExternID::set_sort_chunk(0);
    if (old_tmp_.empty()) {
      unsetenv("TMPDIR");
    } else {
      setenv("TMPDIR", old_tmp_.c_str(), 1);
    }
  }
  int32_t import_lines(const std::vector<std::string>& v, const char* eol = "\r\n") {
    write_file(dir_ + "ids.txt", lines(v, eol));
    return ExternIDimport((dir_ + "ids.txt").c_str());
  }
  std::string index() const { return read_file(dir_ + "index.bin"); }
  // Only regular files are counted, so subfolders such as a missing "gone/" never count.
  std::size_t temp_files() const {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(tmp_)) n += e.is_regular_file();
    return n;
  }
  std::size_t dir_files() const {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) n += e.is_regular_file();
    return n;
  }
  std::string dir_, tmp_, old_tmp_;
};

// The keys sort as 5, 17, 300, so the order column is input records 1, 0, 2. Lookups return
// 1-based record numbers: "300" is input record 2, so the lookup returns 3. Leading blanks in a
// query are accepted, and records 0 and 4 are out of range and give "".
TEST_F(ExternIdTest, IntegerKeysLayoutAndLookups) {
  ASSERT_EQ(import_lines({"17", "5", "300"}), 0);
  EXPECT_EQ(index(), index_bytes(0, {1, 0, 2}, {le32(17), le32(5), le32(300)}));
  for (int flag : {0, 1}) {
    ASSERT_EQ(ExternIDopen(flag), 0);
    EXPECT_EQ(ExternIDfindIndex("300"), 3);
    EXPECT_EQ(ExternIDfindIndex("  17"), 1);
    EXPECT_EQ(ExternIDfindIndex("4"), 0);
    EXPECT_EQ(ExternIDfindIndex("abc"), 0);  // not an integer: no record carries it
    EXPECT_STREQ(ExternIDfindID(2), "5");
    EXPECT_STREQ(ExternIDfindID(0), "");
    EXPECT_STREQ(ExternIDfindID(4), "");
  }
}

// The width is 3, the longest key, "A10". Text order A1 < A10 < B2 gives the order column 2, 0, 1.
// A query with a trailing blank is not trimmed, so it misses.
TEST_F(ExternIdTest, TextKeysLayoutAndLookups) {
  ASSERT_EQ(import_lines({"A10", "B2", "A1"}, "\n"), 0);
  EXPECT_EQ(index(), index_bytes(3, {2, 0, 1}, {"A10", text_key("B2", 3), text_key("A1", 3)}));
  ASSERT_EQ(ExternIDopen(0), 0);
  EXPECT_EQ(ExternIDfindIndex("B2"), 2);
  EXPECT_EQ(ExternIDfindIndex("A10"), 1);
  EXPECT_EQ(ExternIDfindIndex("A1"), 3);
  EXPECT_EQ(ExternIDfindIndex("A"), 0);
  EXPECT_EQ(ExternIDfindIndex("B2 "), 0);
  char vb[8];
  // Filling the buffer with 'x' first shows that the call writes its own terminator. With a length
  // of 2, "A10" comes back as "A1".
  std::memset(vb, 'x', sizeof vb);
  ExternIDfindIDVB(1, vb, 2);
  EXPECT_STREQ(vb, "A1");
  ExternIDfindIDVB(3, vb, 7);
  EXPECT_STREQ(vb, "A1");
}

TEST_F(ExternIdTest, KeyTypeAndWidthChoice) {
  struct Case {
    std::vector<std::string> in;
    int32_t width;
    std::string query;
    int32_t found;
  };
  const std::string long_id(120, 'x');
  // The width is the longest key text, capped at 100. A single non-integer line, or an empty line,
  // or a value past 32 bits turns the whole column into text keys. Numbers are then found by their
  // text.
  const Case cases[] = {
      {{"12", "word", "7"}, 4, "7", 3},                     // mixed: text keys, numbers found by text
      {{"-5", "3", "-2147483648"}, 0, "-2147483648", 3},    // negative integers
      {{"1", "2147483648"}, 10, "2147483648", 2},           // beyond 32 bits: text keys
      {{"1", "", "2"}, 1, "2", 3},                          // an empty line is no integer
      {{long_id, "y"}, 100, long_id.substr(0, 100), 1},
      {{long_id, "y"}, 100, long_id, 0},            // the full text was cut
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in[0]);
    ASSERT_EQ(import_lines(c.in), 0);
    // The first 4 bytes of index.bin hold the key width.
    EXPECT_EQ(korvo::test::le_bytes(c.width, 4), index().substr(0, 4));
    ASSERT_EQ(ExternIDopen(1), 0);
    EXPECT_EQ(ExternIDfindIndex(c.query.c_str()), c.found);
  }
}

// -19 means no index is open. Lookups on a closed index return an empty string, and also clear the
// caller's buffer.
TEST_F(ExternIdTest, ClosedIndex) {
  EXPECT_EQ(ExternIDfindIndex("1"), -19);
  EXPECT_STREQ(ExternIDfindID(1), "");
  char vb[4] = "abc";
  ExternIDfindIDVB(1, vb, 3);
  EXPECT_STREQ(vb, "");
  // An import closes an open index and leaves it closed.
  ASSERT_EQ(import_lines({"1"}), 0);
  ASSERT_EQ(ExternIDopen(0), 0);
  ASSERT_EQ(import_lines({"2"}), 0);
  EXPECT_EQ(ExternIDfindIndex("2"), -19);
}

TEST_F(ExternIdTest, EqualKeysByRecordText) {
  // Records 9 and 10 share a key: "10" sorts before "9".
  std::vector<std::string> in;
  // With text keys of width 4, k1..k8 take sorted positions 0 to 7. The two "same" keys take
  // positions 8 and 9, at byte 4 + 8 * 8 since each record is 8 bytes. The tie is broken by the
  // record number as text, so record 10 (order 9) comes first.
  for (int i = 1; i <= 10; ++i) in.push_back(i >= 9 ? "same" : "k" + std::to_string(i));
  ASSERT_EQ(import_lines(in), 0);
  const std::string idx = index();
  EXPECT_EQ(idx.substr(4, 4), le32(0));                  // k1
  EXPECT_EQ(idx.substr(4 + 8 * 8, 4), le32(9));          // record 10 ...
  EXPECT_EQ(idx.substr(4 + 9 * 8, 4), le32(8));          // ... before record 9
}

// The merge of several chunks gives the very same file as one sort, also
// when equal keys fall into different chunks.
TEST_F(ExternIdTest, ChunkedSortEqualsSingleSort) {
  std::vector<std::string> text, ints;
  // A fixed-seed linear congruential sequence keeps the input the same on every run. Values run
  // from -40 to 109 over 2000 lines, so keys repeat often.
  uint32_t s = 12345;
  for (int i = 0; i < 2000; ++i) {
    s = s * 1103515245u + 12345u;
    int v = static_cast<int>((s >> 16) % 150) - 40;  // many duplicates
    ints.push_back(std::to_string(v));
    text.push_back("id" + std::to_string(v * 7 % 97));
  }
  for (const auto* in : {&text, &ints}) {
    TExternID::set_sort_chunk(0);
    ASSERT_EQ(import_lines(*in), 0);
    const std::string single = index();
    // The sizes include one record per chunk, odd sizes, and sizes one below and equal to the line
    // count.
    for (int chunk : {1, 3, 7, 64, 1999, 2000}) {
      TExternID::set_sort_chunk(chunk);
      ASSERT_EQ(import_lines(*in), 0);
      EXPECT_EQ(index(), single) << "chunk size " << chunk;
    }
    // After each import, the merge has removed every chunk file, and only ids.txt and index.bin
    // stay in the network folder.
    EXPECT_EQ(temp_files(), 0u);
    EXPECT_EQ(dir_files(), 2u);  // ids.txt and index.bin
  }
}

TEST_F(ExternIdTest, QuarterMillionLinesInThreeChunks) {
  std::string in;
  in.reserve(250000 * 10);
  for (int i = 0; i < 250000; ++i) in += std::to_string((i * 7919) % 250000 - 1000) + "\n";
  write_file(dir_ + "ids.txt", in);
  ASSERT_EQ(TExternID::sort_chunk(), 100000);
  ASSERT_EQ(ExternIDimport((dir_ + "ids.txt").c_str()), 0);
  const std::string chunked = index();
  TExternID::set_sort_chunk(1000000);
  ASSERT_EQ(ExternIDimport((dir_ + "ids.txt").c_str()), 0);
  EXPECT_EQ(index(), chunked);
  EXPECT_EQ(temp_files(), 0u);
  ASSERT_EQ(ExternIDopen(0), 0);
  EXPECT_EQ(ExternIDfindIndex("-1000"), 1);
  EXPECT_EQ(ExternIDfindIndex(std::to_string((249999 * 7919) % 250000 - 1000).c_str()), 250000);
  EXPECT_STREQ(ExternIDfindID(2), std::to_string(7919 - 1000).c_str());
}

TEST_F(ExternIdTest, ImportFailures) {
  // A missing input is a general failure; the open index stays as it was.
  ASSERT_EQ(import_lines({"1", "2"}), 0);
  ASSERT_EQ(ExternIDopen(0), 0);
  // -40 is the general failure code. The index that was already open keeps answering.
  EXPECT_EQ(ExternIDimport((dir_ + "missing.txt").c_str()), -40);
  EXPECT_EQ(ExternIDfindIndex("2"), 2);
  // index.bin cannot be created: -32, no chunk files left behind.
  TExternID::set_sort_chunk(1);
  SetDirectory((dir_ + "no/such/folder").c_str());
  // The chunk size of 1 forces chunk files to be written before the output is attempted, so the
  // zero count shows they are cleaned up on this failure too.
  EXPECT_EQ(ExternIDimport((dir_ + "ids.txt").c_str()), -32);
  EXPECT_EQ(temp_files(), 0u);
  SetDirectory(dir_.c_str());
  EXPECT_EQ(dir_files(), 2u);
}

TEST_F(ExternIdTest, TableColumns) {
  using korvo::test::make_table;
  // The ROAD column deliberately has padded text, and its third row is empty.
  const std::string table = make_table({{"ROAD", 'C', 8}, {"NUM", 'N', 6}, {"FLAG", 'L', 1}},
                                       {{"  Main ", "42", "T"}, {"Elm", "-7", "F"}, {"", "100", "T"}});
  write_file(dir_ + "roads.dbf", table);
  const std::string t = dir_ + "roads.dbf";
  // The column name matches regardless of case. A mode of 0 builds integer keys (width 0) and a
  // mode of 1 builds text keys. Modes -1 and 4 are rejected with -30.
  EXPECT_EQ(ExternIDimport2(t.c_str(), "num", 0), 0);
  EXPECT_EQ(index().substr(0, 4), le32(0));
  ASSERT_EQ(ExternIDopen(0), 0);
  EXPECT_EQ(ExternIDfindIndex("-7"), 2);
  // An empty column name selects ROAD here, as the width of 4 (trimmed "Main") and the lookups
  // show. The empty field is still a key, found as record 3.
  EXPECT_EQ(ExternIDimport2(t.c_str(), "", 1), 0);
  EXPECT_EQ(index().substr(0, 4), le32(4));  // trimmed "Main"
  ASSERT_EQ(ExternIDopen(1), 0);
  EXPECT_EQ(ExternIDfindIndex("Main"), 1);
  EXPECT_STREQ(ExternIDfindID(1), "Main");
  EXPECT_EQ(ExternIDfindIndex(""), 3);

  EXPECT_EQ(ExternIDimport2((dir_ + "none.dbf").c_str(), "num", 0), -32);
  EXPECT_EQ(ExternIDimport2(t.c_str(), "num", -1), -30);
  EXPECT_EQ(ExternIDimport2(t.c_str(), "num", 4), -30);
  // An unknown column gives -20. A logical column requested as integer keys gives -22.
  EXPECT_EQ(ExternIDimport2(t.c_str(), "nosuch", 0), -20);
  EXPECT_EQ(ExternIDimport2(t.c_str(), "flag", 0), -22);
}

// Headers and order tables that would make lookups read outside the file.
TEST_F(ExternIdTest, MalformedIndexIsRejected) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  // Each case must make both open modes fail with -40 and leave the index closed. In the "huge
  // width record" case, order 5 is out of range for a file holding a single record.
  const Case cases[] = {
      {"empty", ""},
      {"short header", std::string("\0\0", 2)},
      {"negative width", index_bytes(-1, {0}, {le32(1)})},
      {"width above 100", index_bytes(101, {}, {})},
      {"order out of range", index_bytes(0, {0, 2}, {le32(1), le32(2)})},
      {"negative order", index_bytes(0, {-1, 0}, {le32(1), le32(2)})},
      {"order repeated", index_bytes(0, {1, 1}, {le32(1), le32(2)})},
      {"huge width record", index_bytes(3, {5}, {"abc"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir_ + "index.bin", c.bytes);
    for (int flag : {0, 1}) {
      EXPECT_EQ(ExternIDopen(flag), -40);
      EXPECT_EQ(ExternIDfindIndex("1"), -19);
    }
  }
  std::filesystem::remove(dir_ + "index.bin");
  EXPECT_EQ(ExternIDopen(0), -32);
  // A trailing partial record is ignored; no records is a valid, empty index.
  write_file(dir_ + "index.bin", index_bytes(0, {0}, {le32(9)}) + "xy");
  ASSERT_EQ(ExternIDopen(0), 0);
  EXPECT_EQ(ExternIDfindIndex("9"), 1);
  write_file(dir_ + "index.bin", le32(5));
  ASSERT_EQ(ExternIDopen(1), 0);
  EXPECT_EQ(ExternIDfindIndex("9"), 0);
}

TEST_F(ExternIdTest, FailedImportKeepsTheOldIndex) {
  ASSERT_EQ(import_lines({"1", "2"}), 0);
  const std::string before = index();
  // The chunk files cannot be created once index.bin is being written.
  TExternID::set_sort_chunk(1);
  // The temporary folder no longer exists, so the chunked import fails with -40. index.bin must
  // stay byte-for-byte the same.
  setenv("TMPDIR", (tmp_ + "gone/").c_str(), 1);
  EXPECT_EQ(import_lines({"3", "4", "5"}), -40);
  EXPECT_EQ(index(), before);
  EXPECT_EQ(dir_files(), 2u);  // no half-written index beside it
}

}  // namespace
