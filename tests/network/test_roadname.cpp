// Road-name layers: file layout, lookups, errors, and safe re-creation.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "dbf_fixture.h"
#include "fixture_network.h"
#include "capi/library.h"
#include "korvo.h"
#include "formats/encoder.h"
#include "network/roadname.h"
#include "test_support.h"

namespace {

using korvo::test::fresh_dir;
using korvo::test::read_file;
using korvo::test::write_file;

// Ends every line, including the last, with CR LF: {"a", "b"} becomes "a\r\nb\r\n".
std::string lines(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& l : v) s += l + "\r\n";
  return s;
}

// Expected bytes of a roadnumber file: each ID goes through T32EnCoder::word32 with the key and is
// appended as four bytes in host order. Passing key 0 gives the bytes of an unscrambled network.
std::string ids_bytes(const std::vector<uint32_t>& ids, int32_t key) {
  korvo::T32EnCoder e(key);
  std::string s;
  for (uint32_t id : ids) {
    uint32_t v = e.word32(id);
    s.append(reinterpret_cast<const char*>(&v), 4);
  }
  return s;
}

// A network of `links` links (link `placeholder`, when given, has no
// geometry) in a fresh directory; loaded with the given key.
class RoadNameTest : public ::testing::Test {
 protected:
  // Each test gets a fresh directory named after it. The progress callback is cleared and any
  // network unloaded, so no state carries over from an earlier test.
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fresh_dir(std::string("roadname/") + info->name());
    korvo::kvbase().OnRoadNameCreateProgress = nullptr;
    NWUnLoad();
    SetDirectory(dir_.c_str());
  }
  // The encryption key is global and load_network sets it, so it is reset here with the callback
  // and the network.
  void TearDown() override {
    korvo::kvbase().OnRoadNameCreateProgress = nullptr;
    NWUnLoad();
    SetEncryptionKey(0);
  }
  // Link l joins nodes (l,0) and (l,1). The key is written into the fixture and also set before
  // NWLoad, so that the loader reads the files with the same key.
  void load_network(int32_t links, int32_t key = 0, int32_t placeholder = 0) {
    NWUnLoad();
    korvo::test::FixtureNetwork f;
    f.key = key;
    for (int32_t l = 1; l <= links; ++l) {
      if (l == placeholder) {
        f.placeholder();
      } else {
        int32_t a = f.node(l, 0), b = f.node(l, 1);
        f.link(a, b);
      }
    }
    korvo::test::write_fixture_network(dir_, f);
    SetEncryptionKey(key);
    ASSERT_EQ(NWLoad(""), 0);
  }
  // Writes one name per line into names.txt and builds the layer from it, returning
  // RoadNameCreate's code.
  int32_t create(int32_t layer, const std::vector<std::string>& names) {
    write_file(dir_ + "names.txt", lines(names));
    return RoadNameCreate(layer, (dir_ + "names.txt").c_str());
  }
  // Copies the returned C string, so the result stays valid after later calls.
  std::string name1(int32_t layer, int32_t link, int32_t& err) { return RoadName1_Get(layer, link, &err); }
  std::string name2(int32_t layer, int32_t id, int32_t& err) { return RoadName2_Get(layer, id, &err); }
  // Counts only regular files, so a failed creation can be shown to leave no extra file behind.
  std::size_t dir_files() const {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) n += e.is_regular_file();
    return n;
  }
  std::string dir_;
};

TEST_F(RoadNameTest, LayoutAndLookups) {
  load_network(3);
  // Names are stored sorted and without duplicates, in records as long as the longest name and
  // padded with NUL. Here that is two records of 7 bytes: "Elm St\0" and "Main St", 14 bytes in
  // all. IDs are 1-based record numbers, so the links get 2, 1, 2.
  ASSERT_EQ(create(1, {"Main St", "Elm St", "Main St"}), 0);
  EXPECT_EQ(read_file(dir_ + "roadname01.bin"), std::string("Elm St\0Main St", 14));
  EXPECT_EQ(read_file(dir_ + "roadnumber01.bin"), ids_bytes({2, 1, 2}, 0));
  // Both load flags must give the same answers.
  for (int flag : {0, 1}) {
    ASSERT_EQ(RoadNameLoad(1, flag), 0);
    // err starts at 99 so the check below shows that a success writes 0.
    int32_t err = 99;
    EXPECT_EQ(name1(1, 1, err), "Main St");
    EXPECT_EQ(err, 0);
    EXPECT_EQ(name1(1, 2, err), "Elm St");
    EXPECT_EQ(name2(1, 2, err), "Main St");
    EXPECT_EQ(RoadNameID_Get(1, 3), 2);
    // Only two names exist, so name ID 3 is out of range.
    EXPECT_EQ(name2(1, 3, err), "");
    EXPECT_EQ(err, -30);
  }
}

TEST_F(RoadNameTest, ScrambledIds) {
  load_network(4, 4711);
  // Sorted, the names are a=1, b=2, c=3, so the four links get IDs 2, 1, 3, 1. The file holds them
  // scrambled with the network key 4711, and the bytes differ from the unscrambled ones.
  ASSERT_EQ(create(7, {"b", "a", "c", "a"}), 0);
  EXPECT_EQ(read_file(dir_ + "roadnumber07.bin"), ids_bytes({2, 1, 3, 1}, 4711));
  EXPECT_NE(read_file(dir_ + "roadnumber07.bin"), ids_bytes({2, 1, 3, 1}, 0));
  ASSERT_EQ(RoadNameLoad(7, 1), 0);
  int32_t err;
  EXPECT_EQ(name1(7, 3, err), "c");
  EXPECT_EQ(RoadNameID_Get(7, 4), 1);
}

TEST_F(RoadNameTest, NameTexts) {
  const std::string longest(1200, 'z');
  load_network(5);
  // The empty second line is stored as the record " ", giving four records: " ", "Main", "main",
  // then the 1200-z name cut to 1000. Byte order puts "Main" before "main". Link IDs come out as
  // 3, 1, 2, 4, 1, with links 2 and 5 sharing record 1.
  ASSERT_EQ(create(2, {"main", "", "Main", longest, " "}), 0);
  // One blank sorts before letters, case makes names distinct, L = 1000.
  const std::string names = read_file(dir_ + "roadname02.bin");
  ASSERT_EQ(names.size(), 4u * 1000u);
  EXPECT_EQ(names.substr(0, 2), std::string(" \0", 2));
  EXPECT_EQ(names.substr(1000, 5), std::string("Main\0", 5));
  EXPECT_EQ(names.substr(2000, 5), std::string("main\0", 5));
  // The longest record fills all 1000 bytes and has no NUL after it.
  EXPECT_EQ(names.substr(3000), std::string(1000, 'z'));
  EXPECT_EQ(read_file(dir_ + "roadnumber02.bin"), ids_bytes({3, 1, 2, 4, 1}, 0));
  ASSERT_EQ(RoadNameLoad(2, 0), 0);
  int32_t err;
  EXPECT_EQ(name1(2, 2, err), " ");
  EXPECT_EQ(name1(2, 4, err), std::string(240, 'z'));  // cut by the result buffer
  EXPECT_EQ(RoadNameID_Get(2, 3), 2);
}

TEST_F(RoadNameTest, LayerFileNames) {
  load_network(1);
  // Layer numbers take two digits in file names, so layer 9 writes roadname09.bin.
  for (int32_t layer : {9, 10, 99}) {
    ASSERT_EQ(create(layer, {"x"}), 0);
    EXPECT_EQ(RoadNameLoad(layer, 0), 0);
  }
  const char* files[] = {"roadname09.bin", "roadnumber09.bin", "roadname10.bin", "roadnumber10.bin",
                         "roadname99.bin", "roadnumber99.bin"};
  for (const char* f : files) EXPECT_TRUE(std::filesystem::exists(dir_ + f)) << f;
}

TEST_F(RoadNameTest, ArgumentAndStateErrors) {
  int32_t err = 0;
  // Without a network.
  EXPECT_EQ(RoadNameLoad(1, 0), -10);
  EXPECT_EQ(name1(1, 1, err), "");
  EXPECT_EQ(err, -10);
  EXPECT_EQ(name2(1, 1, err), "");
  EXPECT_EQ(err, -10);
  EXPECT_EQ(RoadNameID_Get(1, 1), -10);

  load_network(3, 0, 2);
  // Layers 0, 100 and -1 are outside 1..99 and refused with -30 by each call. RoadNameClose takes
  // them without a result to check.
  for (int32_t layer : {0, 100, -1}) {
    EXPECT_EQ(create(layer, {"a", "b", "c"}), -30);
    EXPECT_EQ(RoadNameLoad(layer, 0), -30);
    EXPECT_EQ(RoadNameID_Get(layer, 1), -30);
    EXPECT_EQ(name1(layer, 1, err), "");
    EXPECT_EQ(err, -30);
    RoadNameClose(layer);
  }
  // Layer 3 is valid but not open: lookups give -49, and loading gives -31 because no files were
  // created yet.
  EXPECT_EQ(RoadNameID_Get(3, 1), -49);
  EXPECT_EQ(name1(3, 1, err), "");
  EXPECT_EQ(err, -49);
  EXPECT_EQ(name2(3, 1, err), "");
  EXPECT_EQ(err, -49);
  EXPECT_EQ(RoadNameLoad(3, 0), -31);  // no files yet

  ASSERT_EQ(create(3, {"a", "b", "c"}), 0);
  ASSERT_EQ(RoadNameLoad(3, 1), 0);
  // Creating a layer that is currently loaded is refused with -48.
  EXPECT_EQ(create(3, {"a", "b", "c"}), -48);
  for (int32_t link : {0, 2, 4, -1}) {  // 2 is a placeholder
    EXPECT_EQ(RoadNameID_Get(3, link), -30);
    EXPECT_EQ(name1(3, link, err), "");
    EXPECT_EQ(err, -30);
  }
  // There are three names, so IDs 0, 4 and -5 are out of range.
  for (int32_t id : {0, 4, -5}) {
    EXPECT_EQ(name2(3, id, err), "");
    EXPECT_EQ(err, -30);
  }
  EXPECT_EQ(name1(3, 3, err), "c");
  const char* without_err = RoadName1_Get(3, 3, nullptr);  // no error variable: no crash
  ASSERT_NE(without_err, nullptr);
  EXPECT_STREQ(without_err, "c");

  // After RoadNameClose, lookups give -49 again, while the files still let the layer load.
  RoadNameClose(3);
  EXPECT_EQ(RoadNameID_Get(3, 1), -49);
  ASSERT_EQ(RoadNameLoad(3, 0), 0);
  NWUnLoad();
  load_network(3, 0, 2);
  EXPECT_EQ(RoadNameID_Get(3, 1), -49);  // unloading closed the layer

  // An input text file that does not exist gives -32.
  EXPECT_EQ(RoadNameCreate(4, (dir_ + "missing.txt").c_str()), -32);
}

TEST_F(RoadNameTest, FilesThatDoNotFit) {
  load_network(3);
  // RoadNameCreate accepts two lines for three links, but loading finds the files do not fit the
  // network and refuses with -51, leaving the layer closed.
  ASSERT_EQ(create(1, {"a", "b"}), 0);  // one line fewer than links
  EXPECT_EQ(RoadNameLoad(1, 0), -51);
  EXPECT_EQ(RoadNameID_Get(1, 1), -49);

  // More IDs than name records.
  write_file(dir_ + "roadname05.bin", "ab");
  // The name file "ab" is paired here with three IDs, 1 to 3; both load flags must refuse it.
  write_file(dir_ + "roadnumber05.bin", ids_bytes({1, 2, 3}, 0));
  EXPECT_EQ(RoadNameLoad(5, 1), -51);
  EXPECT_EQ(RoadNameLoad(5, 0), -51);
  // A size that is no multiple of 4.
  write_file(dir_ + "roadnumber05.bin", ids_bytes({1, 1, 1}, 0) + "x");
  // Thirteen bytes cannot be read as whole 4-byte IDs.
  EXPECT_EQ(RoadNameLoad(5, 0), -51);
  std::filesystem::remove(dir_ + "roadname05.bin");
  // Without the name file, the missing file is reported (-31) rather than the bad ID file.
  EXPECT_EQ(RoadNameLoad(5, 0), -31);

  // All IDs 0: opens with no names.
  write_file(dir_ + "roadname06.bin", "");
  // ID 0 means a link has no name. It answers empty with error 0, while name ID 1 does not exist
  // because there are no records.
  write_file(dir_ + "roadnumber06.bin", ids_bytes({0, 0, 0}, 0));
  for (int flag : {0, 1}) {
    ASSERT_EQ(RoadNameLoad(6, flag), 0);
    int32_t err = 1;
    EXPECT_EQ(name1(6, 2, err), "");
    EXPECT_EQ(err, 0);
    EXPECT_EQ(RoadNameID_Get(6, 2), 0);
    EXPECT_EQ(name2(6, 1, err), "");
    EXPECT_EQ(err, -30);
  }
}

TEST_F(RoadNameTest, ProgressReports) {
  // Records every progress value. The test expects 0 first and last, 100 just before the last 0, a
  // report of 40, and strictly rising values in between. Two hundred lines hold 17 distinct names.
  std::vector<int> seen;
  korvo::kvbase().OnRoadNameCreateProgress = [&](int p) { seen.push_back(p); };
  std::vector<std::string> in;
  for (int i = 0; i < 200; ++i) in.push_back("street " + std::to_string(i % 17));
  ASSERT_EQ(create(1, in), 0);
  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ(seen.front(), 0);
  EXPECT_EQ(seen.back(), 0);
  EXPECT_NE(std::find(seen.begin(), seen.end(), 40), seen.end());
  EXPECT_EQ(seen[seen.size() - 2], 100);
  for (std::size_t i = 1; i + 1 < seen.size(); ++i) EXPECT_GT(seen[i], seen[i - 1]);
}

// A creation that fails half-way leaves the previous layer as it was, and
// no temporary files.
TEST_F(RoadNameTest, FailedCreationKeepsTheOldLayer) {
  // After the first layer is built, its bytes and the directory's file count are kept. The second
  // creation is stopped by throwing from the callback at the first report above 41; it must return
  // -40, leave both files byte for byte, leave no extra files, and leave the old layer loadable.
  load_network(3);
  ASSERT_EQ(create(1, {"a", "b", "c"}), 0);
  const std::string names = read_file(dir_ + "roadname01.bin");
  const std::string ids = read_file(dir_ + "roadnumber01.bin");
  const std::size_t files = dir_files();
  korvo::kvbase().OnRoadNameCreateProgress = [](int p) {
    if (p > 41) throw std::runtime_error("stop");
  };
  EXPECT_EQ(create(1, {"zz", "yyyy", "x"}), -40);
  korvo::kvbase().OnRoadNameCreateProgress = nullptr;
  EXPECT_EQ(read_file(dir_ + "roadname01.bin"), names);
  EXPECT_EQ(read_file(dir_ + "roadnumber01.bin"), ids);
  EXPECT_EQ(dir_files(), files);
  ASSERT_EQ(RoadNameLoad(1, 0), 0);
  int32_t err;
  EXPECT_EQ(name1(1, 2, err), "b");
}

// Name requests of one layer and ID lookups share read state; threads asking
// at once must each get their own answer.
TEST_F(RoadNameTest, ConcurrentRequests) {
  // Names are "road N" with N = l*37 % 101, so they repeat every 101 links. For example, links 1
  // and 102 both get "road 37". The external IDs are imported from the same lines, so they repeat
  // too.
  const int32_t links = 300;
  load_network(links);
  std::vector<std::string> in;
  for (int32_t l = 1; l <= links; ++l) in.push_back("road " + std::to_string(l * 37 % 101));
  ASSERT_EQ(create(5, in), 0);
  ASSERT_EQ(RoadNameLoad(5, 0), 0);
  write_file(dir_ + "ids.txt", lines(in));
  ASSERT_EQ(ExternIDimport((dir_ + "ids.txt").c_str()), 0);
  ASSERT_EQ(ExternIDopen(0), 0);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 3000; ++i) {
        // Each thread starts at a different offset and steps by 7, so the threads keep asking for
        // different links at the same moment.
        const int32_t l = 1 + (i * 7 + t * 13) % links;
        const std::string& want = in[static_cast<std::size_t>(l - 1)];
        if (korvo::road_name_of_link(korvo::kvbase(), 5, l) != want) ++wrong;
        const int32_t r = korvo::kvbase().externid.find_index(want);
        // find_index may return any link that has this ID, since IDs repeat. The check therefore
        // compares that link's line with the ID, not the link number with l.
        if (r < 1 || in[static_cast<std::size_t>(r - 1)] != want) ++wrong;
        if (korvo::kvbase().externid.find_id(l) != want) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  // The external ID store lives in the global base and TearDown does not close it.
  korvo::kvbase().externid.close();
}

// A layer reloaded and closed while other threads ask for names: every
// answer is the right name, empty, or "not open" -- never another record.
TEST_F(RoadNameTest, ReloadWhileRequestsRun) {
  // Readers accept the right name, an empty answer, or kRoadFileNotOpen while the layer is being
  // swapped. Any other name and any other error count as wrong.
  const int32_t links = 200;
  load_network(links);
  std::vector<std::string> in;
  for (int32_t l = 1; l <= links; ++l) in.push_back("street " + std::to_string(l % 17));
  ASSERT_EQ(create(6, in), 0);
  ASSERT_EQ(RoadNameLoad(6, 0), 0);
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&, t] {
      for (int i = 0; !stop.load(); ++i) {
        const int32_t l = 1 + (i * 11 + t * 5) % links;
        try {
          const std::string got = korvo::road_name_of_link(korvo::kvbase(), 6, l);
          if (!got.empty() && got != in[static_cast<std::size_t>(l - 1)]) ++wrong;
        } catch (const korvo::KvError& e) {
          if (e.code() != korvo::kRoadFileNotOpen) ++wrong;
        }
      }
    });
  }
  // One hundred close and reload cycles, alternating the two load flags, run while the readers are
  // working.
  for (int round = 0; round < 100; ++round) {
    RoadNameClose(6);
    EXPECT_EQ(RoadNameLoad(6, round % 2), 0);
  }
  stop = true;
  for (auto& th : readers) th.join();
  // The readers only stop once the reload loop has finished, so every swap overlapped with their
  // requests.
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(RoadNameTest, TableColumns) {
  using korvo::test::make_table;
  load_network(4);
  const std::string t = dir_ + "roads.dbf";
  // NAME and ALT are text fields and LEN is numeric; the fourth row's name carries trailing
  // blanks.
  write_file(t, make_table({{"NAME", 'C', 10}, {"ALT", 'C', 6}, {"LEN", 'N', 6}},
                           {{"Main", "", "1"}, {"Elm", "A1", "2"}, {"", "", "3"}, {"Oak  ", "", "4"}}));
  // Field names match regardless of case ("name" finds NAME).
  ASSERT_EQ(RoadNameCreate2(1, t.c_str(), "name", "alt", 0, 0), 0);
  ASSERT_EQ(RoadNameLoad(1, 0), 0);
  int32_t err;
  // want[0] is unused, so that want[link] lines up with the link number. Link 2 gets its ALT value
  // "A1" over NAME, link 3 has both fields empty and gets " ", and link 4 loses its trailing
  // blanks.
  const char* want[] = {"", "Main", "A1", " ", "Oak"};
  for (int32_t link = 1; link <= 4; ++link) EXPECT_EQ(name1(1, link, err), want[link]) << link;
  // Field numbers win over names; no alternative field.
  ASSERT_EQ(RoadNameCreate2(2, t.c_str(), "nosuch", "", 1, 0), 0);
  ASSERT_EQ(RoadNameLoad(2, 0), 0);
  EXPECT_EQ(name1(2, 2, err), "Elm");

  struct Case {
    const char* main;
    const char* alt;
    int32_t main_no, alt_no;
    int32_t code;
  };
  // Unknown field names give -20, field numbers outside 1..3 or negative give -30, and the numeric
  // LEN field gives -22 whether it is chosen as the main or the alternative field.
  const Case cases[] = {
      {"nosuch", "", 0, 0, -20}, {"name", "nosuch", 0, 0, -20}, {"name", "", -1, 0, -30},
      {"name", "", 4, 0, -30},   {"name", "", 0, -1, -30},      {"len", "", 0, 0, -22},
      {"name", "len", 0, 0, -22},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RoadNameCreate2(3, t.c_str(), c.main, c.alt, c.main_no, c.alt_no), c.code)
        << c.main << "/" << c.alt << "/" << c.main_no << "/" << c.alt_no;
  }
  EXPECT_EQ(RoadNameCreate2(3, (dir_ + "none.dbf").c_str(), "name", "", 0, 0), -32);
  // Layer 1 is loaded, so a new creation on it is refused with -48.
  EXPECT_EQ(RoadNameCreate2(1, t.c_str(), "name", "", 0, 0), -48);
  EXPECT_EQ(RoadNameCreate2(0, t.c_str(), "name", "", 0, 0), -30);
}

}  // namespace

namespace {

// Inputs for the 32-bit host tests (tests/windows/host_names.cpp): a
// scrambled three-link network, a name list with a Windows-1252 letter and
// a small table.
TEST(RoadNameWine, WritesHostFixtures) {
  // Writes the network with key 99, a name list whose second line is empty, non-numeric external
  // IDs and a table with a numeric OSM field. Only the existence of node.bin is checked here.
  const std::string dir = fresh_dir("wine/names");
  korvo::test::FixtureNetwork f;
  f.key = 99;
  for (int l = 1; l <= 3; ++l) f.link(f.node(l, 0), f.node(l, 1));
  korvo::test::write_fixture_network(dir, f);
  write_file(dir + "names.txt", lines({"Caf\xE9 Street", "", "Caf\xE9 Street"}));
  write_file(dir + "ids.txt", lines({"A10", "B2", "A1"}));
  write_file(dir + "roads.dbf", korvo::test::make_table({{"NAME", 'C', 12}, {"OSM", 'N', 10}},
                                                        {{"Elm", "-70"}, {"Oak", "5"}, {"Elm", "123456"}}));
  EXPECT_TRUE(std::filesystem::exists(dir + "node.bin"));
}

}  // namespace

// ---- real data: the OSM ids and names of the Monaco links table ----------
namespace {

struct SourceRecord {
  // One feature's osm_id and name as text.
  std::string osm_id, name;
};

// The records as GDAL reads them (UTF-8 text; empty for null).
std::vector<SourceRecord> gdal_records(const std::string& path) {
  // Runs ogrinfo on every layer without geometry, quietly, and with stderr discarded. Each
  // "OGRFeature(" line starts a record, and later lines of the form "  field (String) = value"
  // fill it in; "(null)" becomes empty. When ogrinfo cannot run, the output is empty, and so is
  // the result.
  std::vector<SourceRecord> out;
  const std::string text = korvo::test::command_output("ogrinfo -al -geom=NO -q \"" + path + "\" 2>/dev/null");
  std::size_t pos = 0;
  auto value = [](const std::string& line, const std::string& field, std::string& v) {
    const std::string head = "  " + field + " (String) = ";
    if (line.compare(0, head.size(), head) != 0) return false;
    v = line.substr(head.size());
    if (v == "(null)") v.clear();
    return true;
  };
  while (pos < text.size()) {
    std::size_t e = text.find('\n', pos);
    if (e == std::string::npos) e = text.size();
    const std::string line = text.substr(pos, e - pos);
    pos = e + 1;
    if (line.rfind("OGRFeature(", 0) == 0) {
      out.emplace_back();
    } else if (!out.empty()) {
      // The || stops after the first match, so a line fills at most one field.
      value(line, "osm_id", out.back().osm_id) || value(line, "name", out.back().name);
    }
  }
  return out;
}

// UTF-8 to Windows-1252, for comparing with the bytes of MapInfo tables.
std::string to_cp1252(const std::string& s) {
  // high[k] is the code point that byte 0x80+k stands for. Zero entries are bytes with none; code
  // point 0 is handled before the lookup, so those entries never match.
  static const uint16_t high[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    uint32_t cp;
    int n;
    // The lead byte gives the sequence length and its payload bits. Any other lead byte, including
    // a stray continuation byte, is taken as a four-byte start.
    if (c < 0x80) {
      cp = c, n = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F, n = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F, n = 3;
    } else {
      cp = c & 0x07, n = 4;
    }
    // Adds six bits from each continuation byte, stopping at the end of the string. For example,
    // C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    for (int k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += n;
    // Code points below 0x80 and from 0xA0 to 0xFF keep their value as the byte; the rest go
    // through the table and become '?' when it has none.
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
      out += static_cast<char>(cp);
      continue;
    }
    char mapped = '?';
    for (int k = 0; k < 32; ++k)
      if (high[k] == cp) mapped = static_cast<char>(0x80 + k);
    out += mapped;
  }
  return out;
}

// Fields of one line of a .mid file (comma separated, text in double quotes).
std::vector<std::string> mid_fields(const std::string& line) {
  // Starts with one empty field, so an empty line gives {""}. A comma outside quotes opens a new
  // field, a doubled quote inside quotes gives one quote, and CR outside quotes is dropped for CR
  // LF files. For example, 12,"A ""b""" gives {"12", "A \"b\""}.
  std::vector<std::string> f(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quoted) {
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        f.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        f.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      f.emplace_back();
    } else if (c != '\r') {
      f.back() += c;
    }
  }
  return f;
}

class MonacoNames : public ::testing::TestWithParam<const char*> {
 protected:
  // The network and the external ID store are global, so both are released after each format.
  void TearDown() override {
    NWUnLoad();
    korvo::kvbase().externid.close();
  }
};

TEST_P(MonacoNames, IdsAndNamesMatchTheSource) {
  namespace fs = std::filesystem;
  const std::string kind = GetParam();
  const std::string src = korvo::test::source_path("data/roads-monaco/" + kind + "/");
  const std::string dir = fresh_dir("roadname/monaco_" + kind);
  // Copies only the files whose names begin with monaco_links into a fresh directory, so creation
  // writes nothing beside the source data.
  for (const auto& e : fs::directory_iterator(src))
    if (e.path().filename().string().rfind("monaco_links", 0) == 0) fs::copy_file(e.path(), dir + e.path().filename().string());
  const std::string table = dir + "monaco_links." + kind;
  const std::vector<SourceRecord> want = gdal_records(table);
  // An empty result means ogrinfo could not read the table, and the test skips.
  if (want.empty()) KORVO_SKIP_WITHOUT_TOOL("ogrinfo is not available to read " << table);
  ASSERT_EQ(want.size(), 1170u);

  NWUnLoad();
  SetEncryptionKey(0);
  SetDirectory(dir.c_str());
  // The network is built from the format given as the test parameter; a negative result means
  // creation failed.
  const int32_t created = kind == "shp" ? NWCreateSHP("monaco_links", 0, "")
                          : kind == "tab" ? NWCreateTAB("monaco_links", 0)
                                          : NWCreateMIF("monaco_links", 0);
  ASSERT_GE(created, 0) << "network creation from " << kind;
  ASSERT_EQ(NWLoad(""), 0);
  ASSERT_EQ(LinkMax(), 1170);

  if (kind == "mif") {
    // No attribute table beside a MIF: the ids and names go in as text files.
    std::string ids, names;
    std::istringstream mid(read_file(dir + "monaco_links.mid"));
    for (std::string line; std::getline(mid, line);) {
      // In the .mid file the first field is the OSM id and the second the name.
      const auto f = mid_fields(line);
      ids += f.at(0) + "\r\n";
      names += f.at(1) + "\r\n";
    }
    write_file(dir + "ids.txt", ids);
    write_file(dir + "names.txt", names);
    ASSERT_EQ(ExternIDimport((dir + "ids.txt").c_str()), 0);
    ASSERT_EQ(RoadNameCreate(1, (dir + "names.txt").c_str()), 0);
  } else {
    const std::string attrs = dir + "monaco_links." + (kind == "shp" ? "dbf" : "dat");
    ASSERT_EQ(ExternIDimport2(attrs.c_str(), "osm_id", 0), 0);
    ASSERT_EQ(RoadNameCreate2(1, attrs.c_str(), "name", "", 0, 0), 0);
  }
  EXPECT_EQ(read_file(dir + "index.bin").substr(0, 4), std::string(4, '\0'));  // OSM ids are integers
  ASSERT_EQ(ExternIDopen(0), 0);
  ASSERT_EQ(RoadNameLoad(1, 0), 0);

  std::size_t non_ascii = 0;
  for (int32_t link = 1; link <= 1170; ++link) {
    const SourceRecord& rec = want[static_cast<std::size_t>(link - 1)];
    // The shapefile names are compared as UTF-8, the TAB and MIF names as Windows-1252 bytes; an
    // empty source name is expected as a single blank.
    std::string name = kind == "shp" ? rec.name : to_cp1252(rec.name);
    if (name.empty()) name = " ";
    // Counts names with non-ASCII bytes, so the test fails if the data never exercises the
    // conversion.
    non_ascii += std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    int32_t err = 1;
    EXPECT_EQ(RoadName1_Get(1, link, &err), name) << "link " << link;
    EXPECT_EQ(err, 0);
    EXPECT_EQ(ExternIDfindID(link), rec.osm_id) << "link " << link;
    // OSM ids may repeat, so the link found is checked by its id, not by its number.
    const int32_t found = ExternIDfindIndex(rec.osm_id.c_str());
    ASSERT_GE(found, 1) << rec.osm_id;
    EXPECT_EQ(want[static_cast<std::size_t>(found - 1)].osm_id, rec.osm_id);
  }
  EXPECT_GT(non_ascii, 0u);
}

// Runs the whole check once each for shapefile, TAB and MIF sources.
INSTANTIATE_TEST_SUITE_P(Formats, MonacoNames, ::testing::Values("shp", "tab", "mif"));

}  // namespace
