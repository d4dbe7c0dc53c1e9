// Helpers shared by the test programs.
#pragma once
#include <string>

namespace korvo::test {

// A fresh empty folder below the build tree, ending in '/'.
std::string fresh_dir(const std::string& name);
// Path of a file in the repository.
std::string source_path(const std::string& rel);
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
// True under the test command (KORVO_REQUIRE_TOOLS=1), which installs every tool.
bool tools_required();
// What a shell command prints on standard output; empty when it cannot start.
std::string command_output(const std::string& cmd);
// Whether GDAL's ogr2ogr runs.
bool have_gdal();

}  // namespace korvo::test

// A missing outside tool skips the test, except where the tools are required:
// there a skip would let a run pass that checked nothing.
#define KORVO_SKIP_WITHOUT_TOOL(msg)                                                         \
  do {                                                                                       \
    if (korvo::test::tools_required()) FAIL() << "required tool missing: " << msg;        \
    GTEST_SKIP() << msg;                                                                     \
  } while (0)

namespace korvo::test {

}  // namespace korvo::test
