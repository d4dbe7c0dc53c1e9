// Any bytes as a .cgf source: creation ends with 0 or an error code.
#include "creation/readers.h"
#include "fuzz_creation_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::put(fuzz::folder("cgf") + "src.cgf", data, size);
  return fuzz::run("cgf", korvo::creation::kSourceCGF, size);
}
