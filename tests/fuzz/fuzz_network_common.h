// Shared by the fuzz targets that feed files to readers of a loaded network:
// a folder of this process, removed at exit, holding a small fixed network.
#pragma once
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

// The fuzz build links only the library: the tests' file-set writer comes in
// as source, without GoogleTest.
#define KORVO_BINARY_DIR "/tmp/korvo-fuzz"
#define KORVO_SOURCE_DIR "."
#define KORVO_NO_GTEST
#include "../support/fixture_network.cpp"
#include "../support/test_support.cpp"
#include "korvo.h"
#include "platform/platform.h"

namespace fuzz {

inline const std::string& work_dir(const char* name) {
  // Never freed: the exit handler that removes the folder runs after the
  // destructors of statics made before it was registered.
  static const std::string& dir = *[&] {
    auto* d = new std::string(korvo::platform::temp_dir() + "korvo_fuzz_" + name + "_" + std::to_string(getpid()) + "/");
    std::filesystem::create_directories(*d);
    static const std::string* keep = d;
    std::atexit([] { std::filesystem::remove_all(*keep); });
    return d;
  }();
  return dir;
}

inline void put(const std::string& path, const uint8_t* p, std::size_t n) {
  korvo::platform::File f(path, korvo::platform::File::Mode::Create);
  if (n) f.write_at(0, p, n);
}

// A 3 x 3 lattice of 1 km, a spur with an intermediate vertex, a placeholder
// link and a separate link: 15 links, 12 nodes.
inline void load_network(const std::string& dir, bool turn_mode = false) {
  korvo::test::FixtureNetwork f;
  int32_t grid[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) grid[i][j] = f.node(i, j);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      if (i + 1 < 3) f.link(grid[i][j], grid[i + 1][j]);
      if (j + 1 < 3) f.link(grid[i][j], grid[i][j + 1]);
    }
  f.link(grid[2][2], f.node(4, 3), {{3, 3.5}});
  f.placeholder();
  f.link(f.node(20, 20), f.node(21, 20));
  korvo::test::write_fixture_network(dir, f);
  NWUnLoad();
  SetEncryptionKey(0);
  SetCoord(korvo::XYKm);
  SetUnit(0);
  SetDirectory(dir.c_str());
  SetShortest();
  SetTurnMode(turn_mode ? 1 : 0);
  if (NWLoad("") != 0) __builtin_trap();
  if (turn_mode && GetTurnMode() != 1 && SetTurnMode(1) != 0) __builtin_trap();
}

constexpr int32_t kLinks = 15;
constexpr int32_t kNodes = 12;

// A reader's result: 0 or one of the error codes.
inline bool reader_code(int32_t rc) { return rc <= 0 && rc >= -64; }

}  // namespace fuzz
