// Any bytes as a shapefile: [32-bit length of the .shx][.shx][.shp].
#include "creation/readers.h"
#include "fuzz_creation_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t *shx, *shp;
  std::size_t nx, np;
  fuzz::split(data, size, shx, nx, shp, np);
  fuzz::put(fuzz::folder("shp") + "src.shx", shx, nx);
  fuzz::put(fuzz::folder("shp") + "src.shp", shp, np);
  return fuzz::run("shp", korvo::creation::kSourceSHP, size);
}
