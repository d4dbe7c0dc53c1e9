#include <gtest/gtest.h>

#include <filesystem>

#include "base/errors.h"
#include "platform/platform.h"
#include "test_support.h"

using namespace korvo;
namespace fs = std::filesystem;

namespace {
std::size_t entries(const std::string& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}));
}
}  // namespace

// The new bytes replace the old ones whole, and nothing else stays behind;
// a move that cannot happen (the target is a folder) throws and leaves
// the folder as it was, without a temporary beside it.
TEST(ReplaceFile, ReplacesWholeOrNotAtAll) {
  const std::string dir = test::fresh_dir("replace_file");
  test::write_file(dir + "out.txt", std::string(100000, 'x'));
  platform::replace_file(dir + "out.txt", "new\r\n");
  EXPECT_EQ(test::read_file(dir + "out.txt"), "new\r\n");
  platform::replace_file(dir + "out.txt", "");
  EXPECT_EQ(test::read_file(dir + "out.txt"), "");
  platform::replace_file(dir + "fresh.txt", "a");
  EXPECT_EQ(test::read_file(dir + "fresh.txt"), "a");
  EXPECT_EQ(entries(dir), 2u);

  fs::create_directory(dir + "taken");
  test::write_file(dir + "taken/keep", "k");
  EXPECT_THROW(platform::replace_file(dir + "taken", "bytes"), FileError);
  EXPECT_EQ(test::read_file(dir + "taken/keep"), "k");
  EXPECT_EQ(entries(dir), 3u);
  EXPECT_THROW(platform::replace_file(dir + "no-such-folder/out.txt", "bytes"), FileError);
}
