/*
 * Tests WineRegistry against user.reg text built from fixed sections, and also toolreg::run and
 * the built executable against that text. Each test gets a fresh folder under TOOLREG_TEST_DIR and
 * writes the file there. It then checks lookups, the exact bytes that flush or run write back, the
 * kept permissions, and that no temporary file is left beside user.reg. It also checks the
 * refusals when the file changed on disk since loading or when another process holds the wine
 * server lock for the folder. The program test runs the executable through std::system with
 * WINEPREFIX set and reads its exit status and stderr.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "registrar.h"
#include "wine_registry.h"

namespace fs = std::filesystem;
using toolreg::WineRegistry;

namespace {

// Sections as wine writes them, with the awkward parts: a parent that exists
// only through its child, hex data over several lines, escapes in names.
const char kHeader[] =
    "WINE REGISTRY Version 2\n"
    ";; All keys relative to REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000\n"
    "\n"
    "#arch=win32\n";
const char kControl[] =
    "\n"
    "[Control Panel\\\\International] 1797413303\n"
    "#time=1dd8d3fcc312efa\n"
    "\"iCountry\"=\"1\"\n"
    "\"iMeasure\"=\"1\"\n"
    "\"sList\"=\",\"\n";
// The key name mixes escaped brackets with a non-ASCII byte. The Blob line ends in a backslash, so
// its hex data runs on into the next line. The last value has escaped quotes in its name and
// str(2) data, so neither value reads as an integer.
const char kBinary[] =
    "\n"
    "[Software\\\\Wine\\\\Fonts\\\\Z\\xfcrich \\[1\\]] 1797413304\n"
    "#time=1dd8d3fcc3e7344\n"
    "@=\"default\"\n"
    "\"Blob\"=hex:01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,17,\\\n"
    "  18,19,1a\n"
    "\"Say \\\"hi\\\"\"=str(2):\"%PATH%\\\\x\"\n";
// The entry that run replaces: the 10000 key with dword values.
const char kOldEntry[] =
    "\n"
    "[Software\\\\MapInfo\\\\MapInfo\\\\Professional\\\\1500\\\\Tools\\\\10000] 1797413310\n"
    "#time=1dd8d3fcf45d3e8\n"
    "\"Autoload\"=dword:00000000\n"
    "\"KovantoKey\"=dword:00000004\n"
    "\"Title\"=\"Wendor 4.10\"\n";
// A sibling key that registration must leave untouched; here the same value name holds a quoted
// string, not a dword.
const char kForeign[] =
    "\n"
    "[Software\\\\MapInfo\\\\MapInfo\\\\Professional\\\\1500\\\\Tools\\\\10001] 1797413310\n"
    "#time=1dd8d3fcf45d3e8\n"
    "\"KovantoKey\"=\"4\"\n"
    "\"Title\"=\"Someone else\"\n";
// ffffffff is the largest dword and must read back as -1 through int32_t.
const char kTail[] =
    "\n"
    "[Software\\\\Zeta] 1797413311\n"
    "#time=1dd8d3fcf45d3e8\n"
    "\"Last\"=dword:ffffffff\n";

// The order matters: the registration test expects this text with kOldEntry cut out of the middle
// and the new entry appended after kTail.
std::string fixture() { return std::string(kHeader) + kControl + kBinary + kOldEntry + kForeign + kTail; }

// Removing the folder first keeps files from an earlier run out of leftovers() and the byte
// comparisons.
std::string dir_for(const std::string& name) {
  std::string d = std::string(TOOLREG_TEST_DIR) + "/" + name;
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void spit(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Lists every name except user.reg, such as a temporary file that flush failed to remove or an
// err.txt that was not deleted.
std::vector<std::string> leftovers(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename() != "user.reg") names.push_back(e.path().filename().string());
  return names;
}

}  // namespace

TEST(WineRegistry, ReadsKeysAndValuesAsWineWroteThem) {
  std::string dir = dir_for("read");
  spit(dir + "/user.reg", fixture());
  WineRegistry reg(dir + "/user.reg");
  // Parents exist through their children; names ignore case.
  EXPECT_TRUE(reg.key_exists("\\software\\mapinfo\\"));
  EXPECT_TRUE(reg.key_exists("\\SOFTWARE\\MapInfo\\MapInfo\\Professional\\1500\\tools\\10000\\"));
  EXPECT_FALSE(reg.key_exists("\\SOFTWARE\\MapInfo\\MapInfo\\Professional\\1500\\tools\\10002\\"));
  // Existence goes by whole path components, not by string prefix, so the partial component "Map"
  // matches nothing.
  EXPECT_FALSE(reg.key_exists("Software\\Map"));
  // The name is given as the reader returns it, without the file's bracket escapes, in the
  // encoding the reader produces rather than the bytes stored in the file.
  EXPECT_TRUE(reg.key_exists("Software\\Wine\\Fonts\\Z\xc3\xbcrich [1]"));

  EXPECT_EQ(reg.read_string("Control Panel\\International", "iMeasure"), "1");
  EXPECT_EQ(reg.read_string("Control Panel\\International", "sList"), ",");
  // An empty value name selects the default value, written as "@" in the file.
  EXPECT_EQ(reg.read_string("Software\\Wine\\Fonts\\Z\xc3\xbcrich [1]", ""), "default");

  ASSERT_TRUE(reg.open_key("Software\\Wine\\Fonts\\Z\xc3\xbcrich [1]", false));
  EXPECT_TRUE(reg.value_exists("Say \"hi\""));
  // Value names fold case too: "Blob" is found as "blob".
  EXPECT_TRUE(reg.value_exists("blob"));
  // Blob is hex data and the quoted name holds str(2) data; read_integer accepts only dword data,
  // so both give no value.
  EXPECT_FALSE(reg.read_integer("Blob"));
  EXPECT_FALSE(reg.read_integer("Say \"hi\""));
  EXPECT_FALSE(reg.value_exists("18,19,1a"));  // a continuation line is no value

  ASSERT_TRUE(reg.open_key("Software\\Zeta", false));
  EXPECT_EQ(reg.read_integer("Last"), -1);
  // Leading and trailing backslashes are trimmed and case is ignored before the lookup.
  ASSERT_TRUE(reg.open_key("\\SOFTWARE\\MapInfo\\MapInfo\\Professional\\1500\\tools\\10001\\", false));
  EXPECT_TRUE(reg.value_exists("KovantoKey"));
  EXPECT_FALSE(reg.read_integer("KovantoKey"));  // a string, not an integer
}

TEST(WineRegistry, RegistrationChangesOnlyItsOwnKeys) {
  std::string dir = dir_for("register");
  spit(dir + "/user.reg", fixture());
  // A mode other than the default, so the check after flush shows that the written file keeps it.
  chmod((dir + "/user.reg").c_str(), 0600);
  {
    WineRegistry reg(dir + "/user.reg");
    std::ostringstream err;
    // The install path contains non-ASCII bytes so that their escaping is exercised; 0 is success,
    // and err carries the message otherwise.
    ASSERT_EQ(toolreg::run(reg, "C:\\add in\\\xc3\xa9t\xc3\xa9", "4.14", err), 0) << err.str();
  }
  std::string text = slurp(dir + "/user.reg");
  // The old own entry is gone, everything else is kept byte for byte, and the
  // new entry follows.
  std::string kept = std::string(kHeader) + kControl + kBinary + kForeign + kTail;
  // The kept text must be an exact prefix of the new file; the rest is examined as the added
  // entry.
  ASSERT_EQ(text.compare(0, kept.size(), kept), 0) << text;
  std::string added = text.substr(kept.size());
  // rfind with position 0 tests whether the text starts with this: the new section begins with its
  // blank-line separator and keeps the file's original spelling of the key.
  EXPECT_EQ(added.rfind("\n[Software\\\\MapInfo\\\\MapInfo\\\\Professional\\\\1500\\\\Tools\\\\10000] ", 0), 0u)
      << added;
  EXPECT_NE(added.find("\n#time="), std::string::npos);
  std::size_t values = added.find("\"Title\"");
  ASSERT_NE(values, std::string::npos);
  // The values appear in the order run writes them. In Location every backslash is doubled and the
  // non-ASCII bytes are written as escapes.
  EXPECT_EQ(added.substr(values),
            "\"Title\"=\"Wendor 4.14\"\n"
            "\"Description\"=\"Network Analysis System\"\n"
            "\"Owner\"=\"USER_DEFINED\"\n"
            "\"Autoload\"=dword:00000000\n"
            "\"Location\"=\"C:\\\\add in\\\\\\xe9t\\xe9\\\\wendor.mbx\"\n"
            "\"KovantoKey\"=dword:00000004\n");

  struct stat st;
  ASSERT_EQ(stat((dir + "/user.reg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // flush writes a temporary file beside user.reg and renames it, so nothing may remain
  // afterwards.
  EXPECT_TRUE(leftovers(dir).empty());

  // What was written reads back, the escaped text included.
  WineRegistry again(dir + "/user.reg");
  std::string key = "Software\\MapInfo\\MapInfo\\Professional\\1500\\Tools\\10000";
  EXPECT_EQ(again.read_string(key, "Location"), "C:\\add in\\\xc3\xa9t\xc3\xa9\\wendor.mbx");
  ASSERT_TRUE(again.open_key(key, false));
  EXPECT_EQ(again.read_integer("KovantoKey"), 4);
}

TEST(WineRegistry, DeletedKeyLeavesItsParent) {
  std::string dir = dir_for("parent");
  // Only the child key carries the parent path, so deleting it would make the parent vanish unless
  // delete_key adds a section for it.
  spit(dir + "/user.reg", std::string(kHeader) + kOldEntry + kTail);
  {
    WineRegistry reg(dir + "/user.reg");
    const std::string tools = "Software\\MapInfo\\MapInfo\\Professional\\1500\\Tools";
    ASSERT_TRUE(reg.delete_key(tools + "\\10000"));
    // The second delete fails because the key no longer exists.
    EXPECT_FALSE(reg.delete_key(tools + "\\10000"));
    EXPECT_TRUE(reg.key_exists(tools));
    reg.flush();
  }
  WineRegistry reg(dir + "/user.reg");
  EXPECT_TRUE(reg.key_exists("Software\\MapInfo\\MapInfo\\Professional\\1500\\Tools"));
  EXPECT_FALSE(reg.key_exists("Software\\MapInfo\\MapInfo\\Professional\\1500\\Tools\\10000"));
  std::string text = slurp(dir + "/user.reg");
  // The parent's new section goes after everything already in the file, separated by a blank line.
  EXPECT_NE(text.find(std::string(kTail) + "\n[Software\\\\MapInfo\\\\MapInfo\\\\Professional\\\\1500\\\\Tools] "),
            std::string::npos)
      << text;
}

TEST(WineRegistry, WritesIntoExistingKeysAndEscapesText) {
  std::string dir = dir_for("escape");
  spit(dir + "/user.reg", std::string(kHeader) + kControl);
  {
    WineRegistry reg(dir + "/user.reg");
    ASSERT_TRUE(reg.open_key("control panel\\international", false));
    // Replaces the existing value in place instead of adding a second line.
    reg.write_string("iMeasure", "0");
    // The literal is split so that the "7" stays a separate character; "\x017" would be read as
    // one hex escape. The expected output writes the control byte as the three-digit \001 followed
    // by 7.
    reg.write_string("Odd \"name\"", "a\\b\"c\td\x01" "7");
    // -2 is stored as the two's-complement dword fffffffe.
    reg.write_integer("Neg", -2);
    reg.flush();
  }
  std::string text = slurp(dir + "/user.reg");
  EXPECT_EQ(text, std::string(kHeader) +
                      "\n"
                      "[Control Panel\\\\International] 1797413303\n"
                      "#time=1dd8d3fcc312efa\n"
                      "\"iCountry\"=\"1\"\n"
                      "\"iMeasure\"=\"0\"\n"
                      "\"sList\"=\",\"\n"
                      "\"Odd \\\"name\\\"\"=\"a\\\\b\\\"c\\td\\0017\"\n"
                      "\"Neg\"=dword:fffffffe\n");
  WineRegistry reg(dir + "/user.reg");
  EXPECT_EQ(reg.read_string("Control Panel\\International", "Odd \"name\""), "a\\b\"c\td\x01" "7");
}

TEST(WineRegistry, RefusesToOverwriteAFileChangedMeanwhile) {
  std::string dir = dir_for("changed");
  spit(dir + "/user.reg", fixture());
  WineRegistry reg(dir + "/user.reg");
  // Creating a missing key marks the registry dirty, so flush has something to write.
  ASSERT_TRUE(reg.open_key("Software\\New", true));
  reg.write_integer("x", 1);
  std::string theirs = fixture() + "\n[Software\\\\Theirs] 1797413400\n";
  spit(dir + "/user.reg.new", theirs);
  // The rename gives user.reg a new inode and size, so the stamp taken at load no longer matches.
  fs::rename(dir + "/user.reg.new", dir + "/user.reg");
  EXPECT_THROW(reg.flush(), toolreg::RegistryError);
  // The other program's content must survive unchanged, with no temporary file left behind.
  EXPECT_EQ(slurp(dir + "/user.reg"), theirs);
  EXPECT_TRUE(leftovers(dir).empty());
}

TEST(WineRegistry, MissingAndForeignFiles) {
  std::string dir = dir_for("missing");
  {
    WineRegistry reg(dir + "/user.reg");
    EXPECT_FALSE(reg.key_exists("Software"));
    std::ostringstream err;
    // A missing file reads as an empty registry.
    EXPECT_EQ(toolreg::run(reg, "C:\\addin", "4.14", err), 0);
    EXPECT_FALSE(fs::exists(dir + "/user.reg"));  // nothing installed, nothing written
  }
  // A regedit export lacks the wine signature, so the constructor throws.
  spit(dir + "/user.reg", "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software]\n");
  EXPECT_THROW(WineRegistry(dir + "/user.reg"), toolreg::RegistryError);
  // An unterminated key line makes the parser throw.
  spit(dir + "/user.reg", std::string(kHeader) + "[Software\\\\Broken\n");
  EXPECT_THROW(WineRegistry(dir + "/user.reg"), toolreg::RegistryError);
}

TEST(WineRegistry, ProgramUsesTheWinePrefixAndChecksTheVersionFirst) {
  std::string dir = dir_for("program");
  std::string original = std::string(kHeader) + kOldEntry;
  spit(dir + "/user.reg", original);
  std::string run = "WINEPREFIX='" + dir + "' '" + TOOLREG_EXE + "' 'C:\\addin' ";
  // "x4" is rejected as a version before the registry is touched: exit status 1, the message on
  // stderr, and the file unchanged.
  int rc = std::system((run + "'x4' 2>'" + dir + "/err.txt'").c_str());
  ASSERT_TRUE(WIFEXITED(rc));
  EXPECT_EQ(WEXITSTATUS(rc), 1);
  EXPECT_EQ(slurp(dir + "/err.txt"), "'x' is not a valid integer value\n");
  EXPECT_EQ(slurp(dir + "/user.reg"), original);
  fs::remove(dir + "/err.txt");

  // With a valid version the program finds the file through WINEPREFIX and rewrites the Title.
  rc = std::system((run + "4.14").c_str());
  ASSERT_TRUE(WIFEXITED(rc));
  EXPECT_EQ(WEXITSTATUS(rc), 0);
  WineRegistry reg(dir + "/user.reg");
  EXPECT_EQ(reg.read_string("Software\\MapInfo\\MapInfo\\Professional\\1500\\Tools\\10000", "Title"),
            "Wendor 4.14");
}

TEST(WineRegistry, RefusesToWriteWhileWineRunsInThePrefix) {
  std::string dir = dir_for("running");
  spit(dir + "/user.reg", std::string(kHeader) + kOldEntry);
  // Stand in for the server: another process holds the lock of its folder.
  struct stat st;
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  char name[80];
  // Uses the same server-<dev>-<ino> naming, built from the prefix folder's device and inode, that
  // wine_server_running looks for.
  std::snprintf(name, sizeof name, "server-%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  // wine insists on private folders here: create them as it would.
  std::string base = "/tmp/.wine-" + std::to_string(getuid());
  // Records whether the base folder was created here, so cleanup removes only what this test made.
  bool made_base = mkdir(base.c_str(), 0700) == 0;
  std::string server_dir = base + "/" + name;
  ASSERT_EQ(mkdir(server_dir.c_str(), 0700), 0);
  spit(server_dir + "/lock", "");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  // The lock must belong to another process: F_GETLK does not report a lock that the asking
  // process holds itself.
  pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    int fd = open((server_dir + "/lock").c_str(), O_RDWR);
    struct flock l {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    // The child reports through the pipe whether it got the write lock, then waits until it is
    // killed.
    char ok = (fd >= 0 && fcntl(fd, F_SETLK, &l) == 0) ? 1 : 0;
    (void)!write(ready[1], &ok, 1);
    pause();
    _exit(0);
  }
  char ok = 0;
  // Blocks until the child holds the lock, so the checks below cannot run too early.
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 1);
  EXPECT_TRUE(toolreg::wine_server_running(dir));
  {
    WineRegistry reg(dir + "/user.reg");
    std::ostringstream err;
    // run must refuse with status 1 and leave user.reg byte for byte as it was.
    EXPECT_EQ(toolreg::run(reg, "C:\\addin", "4.14", err), 1);
    EXPECT_NE(err.str().find("wine is running"), std::string::npos) << err.str();
  }
  EXPECT_EQ(slurp(dir + "/user.reg"), std::string(kHeader) + kOldEntry);
  // Killing the child releases its fcntl lock, so the server no longer appears to be running.
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  EXPECT_FALSE(toolreg::wine_server_running(dir));
  fs::remove_all(server_dir);
  if (made_base) rmdir(base.c_str());
}
