// Any bytes as a TAB source: [32-bit length of the .id][.id][.map].
#include "creation/readers.h"
#include "fuzz_creation_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t *id, *map;
  std::size_t ni, nm;
  fuzz::split(data, size, id, ni, map, nm);
  fuzz::put(fuzz::folder("tab") + "src.id", id, ni);
  fuzz::put(fuzz::folder("tab") + "src.map", map, nm);
  return fuzz::run("tab", korvo::creation::kSourceTAB, size);
}
