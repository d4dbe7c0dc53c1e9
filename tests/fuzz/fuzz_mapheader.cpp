// The CoordSys derivation from a .MAP header block read from outside files.
#include <cstddef>
#include <cstdint>

#include "gisout/coordsys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  korvo::MapHeaderInfo info;
  if (korvo::CoordSysFromMapHeader(data, size, info) && info.coordsys.empty()) __builtin_trap();
  return 0;
}
