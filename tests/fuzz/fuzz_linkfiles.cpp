// Per-link files from outside on a small loaded network: attribute.bin,
// hierarchy.bin and limit1.bin as raw bytes, and the attribute and limit
// text lists they are made from. Every load ends in a code, and a search
// with what was loaded ends in a cost or a code.
// Byte 0: bits 0-2 the file (0 attribute.bin, 1 hierarchy.bin, 2 limit1.bin,
// 3 attribute text, 4 limit text, 5 attribute.bin named by AttributeLoad2),
// bit 3 one-way attributes / the bit pattern of limits; the rest is the file.
#include <cmath>

#include "fuzz_network_common.h"

namespace {
const std::string& dir() { return fuzz::work_dir("linkfiles"); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const bool loaded = (fuzz::load_network(dir()), true);
  (void)loaded;
  if (size < 1) return 0;
  const int which = data[0] & 7;
  const bool flag = data[0] & 8;
  int32_t rc = 0, load = 0;
  switch (which) {
    case 0:
      fuzz::put(dir() + "attribute.bin", data + 1, size - 1);
      load = AttributeLoad(flag);
      break;
    case 1:
      fuzz::put(dir() + "hierarchy.bin", data + 1, size - 1);
      load = HierarchyLoad();
      if (load == 0) SetHierarchy(1);
      break;
    case 2:
      fuzz::put(dir() + "limit1.bin", data + 1, size - 1);
      load = flag ? LimitLoad_bitpattern(1, 1) : LimitLoad(1, 1);
      if (load == 0) SetLimit(1, 3);
      break;
    case 3:
      fuzz::put(dir() + "attributes.txt", data + 1, size - 1);
      rc = AttributeCreate("attributes.txt");
      if (rc == 0) load = AttributeLoad(flag);
      break;
    case 4:
      fuzz::put(dir() + "limits.txt", data + 1, size - 1);
      rc = LimitCreate(1, "limits.txt");
      if (rc == 0) load = flag ? LimitLoad_bitpattern(1, 1) : LimitLoad(1, 1);
      break;
    case 5:
      fuzz::put(dir() + "other.bin", data + 1, size - 1);
      load = AttributeLoad2(flag, "other.bin");
      break;
    default:
      return 0;
  }
  if (!fuzz::reader_code(rc) || !fuzz::reader_code(load)) __builtin_trap();
  for (int32_t to : {5, fuzz::kNodes}) {
    const double cost = Route("", 1, to);
    if (std::isnan(cost)) __builtin_trap();
  }
  // Back to the files' own state for the next input.
  SetHierarchy(0);
  SetLimit(1, 0);
  if (NWLoad("") != 0) __builtin_trap();
  return 0;
}
