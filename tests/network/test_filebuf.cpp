// The paged reader: values across pages, reads past the end, and a file that
// shrinks under an open reader (never stale bytes from the previous page).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/errors.h"
#include "network/filebuf.h"
#include "test_support.h"

using korvo::FileError;
using korvo::TFileStreamBuffer;

namespace {

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + i / 251);
  return s;
}

}  // namespace

TEST(FileStreamBuffer, ReadsSeeksAndStopsAtTheEnd) {
  const std::string dir = korvo::test::fresh_dir("store/filebuf");
  const std::string bytes = pattern(3 * 8192 + 100);
  korvo::test::write_file(dir + "f.bin", bytes);
  TFileStreamBuffer f(dir + "f.bin");
  EXPECT_EQ(f.size(), static_cast<int64_t>(bytes.size()));
  char v[8];
  // Positions inside a page, at a page end, across pages and the whole tail.
  for (int64_t pos : {int64_t{0}, int64_t{8188}, int64_t{8190}, int64_t{2 * 8192 - 3}, int64_t{3 * 8192 + 92}}) {
    f.seek(TFileStreamBuffer::Origin::Start, pos);
    f.read8(v);
    EXPECT_EQ(std::string(v, 8), bytes.substr(static_cast<std::size_t>(pos), 8)) << pos;
    EXPECT_EQ(f.position(), pos + 8);
  }
  // A block of several pages that starts mid-page.
  std::string big(2 * 8192 + 10, '\0');
  f.seek(TFileStreamBuffer::Origin::Start, 100);
  f.read(big.data(), big.size());
  EXPECT_EQ(big, bytes.substr(100, big.size()));
  EXPECT_EQ(f.position(), static_cast<int64_t>(100 + big.size()));
  // Small reads after it, inside the block and just past it.
  for (int64_t pos : {int64_t{8190}, int64_t{100 + 2 * 8192 + 10}}) {
    f.seek(TFileStreamBuffer::Origin::Start, pos);
    f.read8(v);
    EXPECT_EQ(std::string(v, 8), bytes.substr(static_cast<std::size_t>(pos), 8)) << pos;
  }
  f.seek(TFileStreamBuffer::Origin::End, -4);
  f.read4(v);
  EXPECT_THROW(f.read1(v), FileError);
  f.seek(TFileStreamBuffer::Origin::End, -3);
  EXPECT_THROW(f.read4(v), FileError);
  f.seek(TFileStreamBuffer::Origin::Current, -8);
  f.read2(v);
  EXPECT_EQ(std::string(v, 2), bytes.substr(bytes.size() - 11, 2));
  EXPECT_THROW(f.seek(TFileStreamBuffer::Origin::Start, -1), FileError);
  EXPECT_THROW(TFileStreamBuffer(dir + "missing.bin"), FileError);
}

TEST(FileStreamBuffer, FileShrinkingUnderTheReaderIsAnError) {
  const std::string dir = korvo::test::fresh_dir("store/filebuf_shrink");
  korvo::test::write_file(dir + "f.bin", pattern(3 * 8192));
  TFileStreamBuffer f(dir + "f.bin");
  char v[4];
  f.read4(v);  // page 0 held
  std::filesystem::resize_file(dir + "f.bin", 8192 + 16);
  f.seek(TFileStreamBuffer::Origin::Start, 8192 + 8);
  f.read4(v);  // still inside the file
  f.seek(TFileStreamBuffer::Origin::Start, 2 * 8192 + 4);
  EXPECT_THROW(f.read4(v), FileError);
  f.seek(TFileStreamBuffer::Origin::Start, 8192 + 20);
  EXPECT_THROW(f.read4(v), FileError);
  // A block read that runs past the new end.
  std::string block(8192, '\0');
  f.seek(TFileStreamBuffer::Origin::Start, 100);
  EXPECT_THROW(f.read(block.data(), block.size()), FileError);
}

TEST(FileStreamBuffer, HeaderText) {
  const std::string dir = korvo::test::fresh_dir("store/filebuf_header");
  std::string node(248, '\0');
  node[4] = 5;
  node.replace(5, 7, "Earth..");
  korvo::test::write_file(dir + "node.bin", node);
  TFileStreamBuffer f(dir + "node.bin");
  EXPECT_EQ(f.header_text(), "Earth");
  node[4] = static_cast<char>(255);  // longer than the field: cut at 239
  korvo::test::write_file(dir + "node2.bin", node);
  TFileStreamBuffer g(dir + "node2.bin");
  EXPECT_EQ(g.header_text().size(), 239u);
}
