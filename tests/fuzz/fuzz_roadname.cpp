// Road-name layer files from outside: any pair of files must load or be
// refused with a code, and every name request must stay inside the data.
// Byte 0: bit 0 loads the names into memory; byte 1: number of links (the
// ID file is the next 4 × links bytes, zero-padded); the rest is the names file.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "capi/boundary.h"
#include "network/roadname.h"
#include "platform/platform.h"

using namespace korvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const std::string dir = platform::temp_dir();
  static const std::string base = dir + "korvo_fuzz_roadname_" + std::to_string(reinterpret_cast<uintptr_t>(&dir));
  const std::string names = base + "_names.bin", numbers = base + "_numbers.bin";
  const bool in_memory = data[0] & 1;
  const int32_t links = data[1] % 64;
  std::string ids(reinterpret_cast<const char*>(data + 2), std::min<std::size_t>(size - 2, 4 * links));
  const std::string rest(reinterpret_cast<const char*>(data + 2 + ids.size()), size - 2 - ids.size());
  ids.resize(4 * static_cast<std::size_t>(links), '\0');
  {
    platform::File f(numbers, platform::File::Mode::Create);
    f.write_at(0, ids.data(), ids.size());
    platform::File g(names, platform::File::Mode::Create);
    g.write_at(0, rest.data(), rest.size());
  }
  auto layer = std::make_unique<TRoadFile>();
  for (int32_t key : {0, 1234}) {
    const int32_t code = guard_int([&] {
      layer->load(names, numbers, links, key, in_memory);
      return 0;
    });
    if (code != 0) continue;
    for (int32_t l = 1; l <= links; ++l) {
      guard_int([&] { return static_cast<int32_t>(layer->name(layer->id_of(l)).size()); });
    }
    for (int64_t i = -1; i <= layer->highest_id() + 1 && i < 300; ++i) {
      guard_int([&] { return static_cast<int32_t>(layer->name(i).size()); });
    }
  }
  layer->close();
  platform::remove_file(names);
  platform::remove_file(numbers);
  return 0;
}
