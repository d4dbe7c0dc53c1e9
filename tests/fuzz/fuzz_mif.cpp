// Any bytes as a .mif source: creation ends with 0 or an error code.
#include "creation/readers.h"
#include "fuzz_creation_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::put(fuzz::folder("mif") + "src.mif", data, size);
  return fuzz::run("mif", korvo::creation::kSourceMIF, size);
}
