#include "test_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#ifndef KORVO_NO_GTEST
#include <gtest/gtest.h>
#endif

namespace korvo::test {

std::string fresh_dir(const std::string& name) {
  namespace fs = std::filesystem;
  fs::path p = fs::path(KORVO_BINARY_DIR) / "test-output";
  // ctest runs every test in a process of its own, in parallel: a fixture
  // name shared by several tests would let one test rewrite another's files.
  // The wine host reads its fixtures from fixed places.
#ifndef KORVO_NO_GTEST
  if (const auto* t = ::testing::UnitTest::GetInstance()->current_test_info();
      t && name.rfind("wine/", 0) != 0) {
    std::string test = std::string(t->test_suite_name()) + "." + t->name();
    for (char& c : test)
      if (c == '/') c = '_';
    p /= test;
  }
#endif
  p /= name;
  fs::remove_all(p);
  fs::create_directories(p);
  return p.string() + "/";
}

bool tools_required() {
  const char* v = std::getenv("KORVO_REQUIRE_TOOLS");
  return v && *v && std::string(v) != "0";
}

std::string source_path(const std::string& rel) { return std::string(KORVO_SOURCE_DIR) + "/" + rel; }

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
}

std::string command_output(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

bool have_gdal() { return std::system("ogr2ogr --version >/dev/null 2>&1") == 0; }

}  // namespace korvo::test
