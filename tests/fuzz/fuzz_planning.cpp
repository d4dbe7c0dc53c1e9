// The origin-destination and district text readers, on a small fixed network:
// every input must end in one of the readers' codes, and a failed call must
// leave the per-link values and the district output file as they were.
// Byte 0: bit 0 picks the district reader (else the assignment reader), bit 1
// the coordinate switch, bit 2 the grouping switch. Assignment: the rest is
// the file. District: bytes 1-2 (little-endian) are the length of the centres
// file, which follows; the rest is the customers file.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

// The fuzz build links only the library: the tests' file-set writer comes in
// as source, without GoogleTest.
#define KORVO_BINARY_DIR "/tmp/korvo-fuzz"
#define KORVO_SOURCE_DIR "."
#define KORVO_NO_GTEST
#include "../support/fixture_network.cpp"
#include "../support/test_support.cpp"
#include "analysis/planning.h"
#include "capi/boundary.h"
#include "capi/library.h"
#include "korvo.h"
#include "network/network.h"
#include "platform/platform.h"
#include "routing/kvcalc.h"

using namespace korvo;

namespace {

const std::string& work_dir() {
  // Never freed: the exit handler that removes the folder runs after the
  // destructors of statics made before it was registered.
  static const std::string& dir = *[] {
    auto* d = new std::string(platform::temp_dir() + "korvo_fuzz_planning_" + std::to_string(getpid()) + "/");
    std::filesystem::create_directories(*d);
    std::atexit([] { std::filesystem::remove_all(work_dir()); });
    return d;
  }();
  return dir;
}

// A 3 x 3 lattice (1 km spacing), a spur with an intermediate vertex, and a
// separate link far away that no other node reaches.
void load_network() {
  test::FixtureNetwork f;
  int32_t grid[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) grid[i][j] = f.node(i, j);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      if (i + 1 < 3) f.link(grid[i][j], grid[i + 1][j]);
      if (j + 1 < 3) f.link(grid[i][j], grid[i][j + 1]);
    }
  f.link(grid[2][2], f.node(4, 3), {{3, 3.5}});
  f.link(f.node(20, 20), f.node(21, 20));
  test::write_fixture_network(work_dir(), f);
  NWUnLoad();
  SetEncryptionKey(0);
  SetCoord(XYKm);
  SetUnit(0);
  SetDirectory(work_dir().c_str());
  SetShortest();
  if (NWLoad("") != 0) __builtin_trap();
}

bool expected_failure(int32_t rc) {
  return rc == kOutOfBounds || rc == kFileError || rc == kGeneral || rc == kOutOfMemory || rc == kNoLinkFound;
}

void put(const std::string& path, const uint8_t* p, std::size_t n) {
  platform::File f(path, platform::File::Mode::Create);
  if (n) f.write_at(0, p, n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const bool loaded = (load_network(), true);
  (void)loaded;
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  const std::string& dir = work_dir();
  TKorvoBase& b = kvbase();
  TKVcalc& c = kvcalc();
  if ((flags & 1) == 0) {
    const std::string od = dir + "od.txt";
    put(od, data + 1, size - 1);
    // Values a failed call must leave alone.
    c.LinkSource.assign(static_cast<std::size_t>(b.net().link_count) + 1, 7.0f);
    const std::vector<float> before = c.LinkSource;
    const int32_t rc =
        guard_int([&] { return analysis::assignment(b, c, od, (flags & 2) != 0, (flags & 4) != 0); });
    const auto lines = static_cast<int32_t>(std::count(data + 1, data + size, '\n')) + 1;
    if (rc > lines) __builtin_trap();
    if (rc < 0 && (!expected_failure(rc) || c.LinkSource != before)) __builtin_trap();
    return 0;
  }
  if (size < 3) return 0;
  const std::size_t first = std::min<std::size_t>(data[1] | (data[2] << 8), size - 3);
  const std::string centres = dir + "centres.txt", customers = dir + "customers.txt", out = dir + "out.txt";
  put(centres, data + 3, first);
  put(customers, data + 3 + first, size - 3 - first);
  static const uint8_t kOld[] = "earlier output\n";
  put(out, kOld, sizeof kOld - 1);
  const int32_t rc = guard_int([&] { return analysis::district(b, c, centres, customers, out); });
  if (rc > 0) __builtin_trap();
  const std::string written = test::read_file(out);
  if (rc < 0 && (!expected_failure(rc) || written != reinterpret_cast<const char*>(kOld))) __builtin_trap();
  if (rc == 0 && written.rfind("ID Center Priority Cost\r\n", 0) != 0) __builtin_trap();
  return 0;
}
