// Shared by the source-reader fuzz targets: writes the input as source files
// into a folder of this process and runs a whole creation on them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "creation/builder.h"
#include "capi/library.h"
#include "platform/platform.h"

namespace fuzz {

inline const std::string& folder(const char* name) {
  static const std::string dir = [&] {
    std::string d = korvo::platform::temp_dir() + "korvo_fuzz_creation_" + name + "/";
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

inline void put(const std::string& path, const uint8_t* data, std::size_t n) {
  korvo::platform::File f(path, korvo::platform::File::Mode::Create);
  if (n) f.write_at(0, data, n);
}

// Splits the input at a 32-bit length prefix: [len][first part][second part].
inline void split(const uint8_t* data, std::size_t size, const uint8_t*& a, std::size_t& na, const uint8_t*& b,
                  std::size_t& nb) {
  uint32_t len = 0;
  if (size >= 4) std::memcpy(&len, data, 4);
  data += size >= 4 ? 4 : size;
  size -= size >= 4 ? 4 : size;
  na = len < size ? len : size;
  a = data;
  b = data + na;
  nb = size - na;
}

inline int run(const char* name, int32_t format, std::size_t size) {
  korvo::TKorvoBase& base = korvo::kvbase();
  base.set_directory(folder(name));
  base.set_coord(size % 2 ? 7 : 10);  // planar and lat/long lengths
  base.ExtendedDataCheck = 10;
  base.Coord2 = true;
  const int32_t rc = korvo::creation::create_network(base, format, "src", false, "", false);
  if (rc > 0 || rc < -60) __builtin_trap();
  return 0;
}

}  // namespace fuzz
