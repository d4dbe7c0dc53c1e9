// The Z-level file from outside, beside a fixed small MIF source: any bytes
// as the level lines of a creation, or of the 3D-node check, end in 0 or a
// code. Byte 0: bit 0 runs the 3D-node check; the rest is the level file.
#include "creation/readers.h"
#include "fuzz_creation_common.h"

namespace {

const char kSource[] =
    "Version 300\nColumns 1\n  id Integer\nData\n"
    "Line 0 0 100 0\n"
    "Pline 3\n100 0\n100 100\n200 100\n"
    "Point 3 3\n"
    "Pline 2\n200 100\n0 0\n"
    "Pline Multiple 2\n  2\n0 0\n1 1\n  2\n3 3\n4 4\n"
    "Line 0 0 0 100\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string& dir = fuzz::folder("zlevel");
  fuzz::put(dir + "src.mif", reinterpret_cast<const uint8_t*>(kSource), sizeof kSource - 1);
  fuzz::put(dir + "levels.txt", data + 1, size - 1);
  korvo::TKorvoBase& base = korvo::kvbase();
  base.set_directory(dir);
  base.set_coord(7);
  base.ExtendedDataCheck = 10;
  base.ZLevelFile = "levels.txt";
  const bool check = data[0] & 1;
  const int32_t rc =
      korvo::creation::create_network(base, korvo::creation::kSourceMIF, "src", check, "", false, "levels.txt");
  if (rc > 0 || rc < -60) __builtin_trap();
  return 0;
}
