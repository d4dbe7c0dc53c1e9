// Fuzzes the network file-set reader. Input: one flag byte (bit 0: cache
// coord3.bin, bits 1-2: the key), then for node.bin, link.bin, dist.bin,
// coord.bin, coord3.bin, spatialindex.bin in turn a little-endian uint32
// length and that many bytes; length 0xFFFFFFFF (or the end of the input)
// leaves the file out.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/errors.h"
#include "network/coord3.h"
#include "network/kvbase.h"
#include "network/load.h"
#include "network/network.h"
#include "platform/platform.h"

using namespace korvo;

namespace {

const char* const kFiles[] = {"node.bin", "link.bin", "dist.bin", "coord.bin", "coord3.bin", "spatialindex.bin"};
constexpr int32_t kKeys[] = {0, 4711, -99, 1};

const std::string& work_dir() {
  static const std::string dir = [] {
    std::string d = platform::temp_dir() + "korvo_fuzz_fileset_" + std::to_string(getpid()) + "/";
    std::string cmd = "mkdir -p '" + d + "'";
    if (std::system(cmd.c_str()) != 0) std::abort();
    return d;
  }();
  return dir;
}

void put_file(const std::string& path, const uint8_t* p, std::size_t n) {
  platform::File f(path, platform::File::Mode::Create);
  if (n) f.write_at(0, p, n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  std::size_t pos = 1;
  const std::string& dir = work_dir();
  for (const char* name : kFiles) {
    const std::string path = dir + name;
    uint32_t n = 0xFFFFFFFFu;
    if (size - pos >= 4) {
      std::memcpy(&n, data + pos, 4);
      pos += 4;
    }
    if (n == 0xFFFFFFFFu) {
      platform::remove_file(path);
      continue;
    }
    const std::size_t take = std::min<std::size_t>(n, size - pos);
    put_file(path, data + pos, take);
    pos += take;
  }

  TKorvoBase base;
  base.set_directory(dir);
  base.set_encryption_key(kKeys[(flags >> 1) & 3]);
  base.Coord3Cache = (flags & 1) != 0;
  try {
    std::unique_ptr<Network> net = read_network(base);
    // A network that passed must be walkable.
    for (int32_t n = 1; n <= net->node_count; ++n)
      for (int32_t k = 0; k < net->valency(n); ++k) {
        const int32_t l = net->links_of(n)[k];
        if (l < 1 || l > net->link_count || (net->from[l] != n && net->to[l] != n)) std::abort();
      }
    if (net->coord3)
      for (int32_t l = 1; l <= net->link_count; ++l) {
        const int32_t c = net->coord3->vertex_count(l);
        double x, y;
        for (int32_t k = 1; k <= c; ++k)
          if (net->coord3->vertex(l, k, x, y) != 0) std::abort();
      }
  } catch (const KvError&) {
  } catch (const FileError&) {
  }
  return 0;
}
