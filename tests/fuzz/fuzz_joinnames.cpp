// The name list of Join from outside, on a small loaded network: any bytes
// give a chain count no larger than the link count, or a code.
// Byte 0: the maximum chain length in tenths of a kilometre (0: none); the
// rest is the name list, one line per link.
#include "fuzz_network_common.h"

namespace {
const std::string& dir() { return fuzz::work_dir("joinnames"); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const bool loaded = (fuzz::load_network(dir()), true);
  (void)loaded;
  if (size < 1) return 0;
  fuzz::put(dir() + "names.txt", data + 1, size - 1);
  const int32_t rc = Join(data[0] / 10.0, "names.txt");
  if (rc > fuzz::kLinks || !fuzz::reader_code(rc < 0 ? rc : 0)) __builtin_trap();
  return 0;
}
