// spatialindex.bin from outside: any file must load or be refused with a
// code, and snapping on whatever loads must stay inside the grid's data. The
// network is fixed: nodes (0,0), (1,0), (1,1); links 1 -> 2 and 2 -> 3.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "capi/boundary.h"
#include "network/coord3.h"
#include "network/kvbase.h"
#include "network/network.h"
#include "network/spatial.h"
#include "platform/platform.h"

#include <unistd.h>

using namespace korvo;

namespace {
std::unique_ptr<Network> tiny(const std::string& dir) {
  auto n = std::make_unique<Network>();
  n->node_count = 3;
  n->link_count = 2;
  n->max_valency = 2;
  n->cnt = {0, 3, 1, 0};
  n->x.take({0, 1, 0, 1});  // node 1 has valency 2: (1,0)
  n->y.take({0, 0, 0, 1});
  n->first = {0, 0, 2, 3, 4};
  n->slots = {1, 2, 1, 2};
  n->from = {0, 2, 1};
  n->to = {0, 3, 2};
  n->length = {0, 1, 1};
  n->max_x = n->max_y = 1;
  const std::string c3 = dir + "coord3.bin";
  {
    platform::File f(c3, platform::File::Mode::Create);
    const int32_t index[2] = {8, 8};
    f.write_at(0, index, sizeof index);
  }
  n->coord3 = TCoord3Read::open(c3, 0, true, 2);
  return n;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = [] {
    const std::string d = platform::temp_dir() + "korvo_fuzz_spatial_" + std::to_string(::getpid()) + "/";
    std::filesystem::create_directories(d);
    return d;
  }();
  {
    platform::File f(dir + "spatialindex.bin", platform::File::Mode::Create);
    if (size) f.write_at(0, data, size);
  }
  TKorvoBase base;
  base.set_coord(XYKm);
  base.set_coordinate_window(-1);
  base.set_directory(dir);
  std::unique_ptr<Network> net = tiny(dir);
  const int32_t code = guard_int([&] {
    load_spatial_index(base, *net);
    return 0;
  });
  if (code == 0) {
    base.install_network(std::move(net));
    const double q[][2] = {{0, 0}, {0.5, 0.1}, {2, 2}, {-5, 0.5}, {0.99, 0.99}, {1e6, -1e6}};
    for (const auto& p : q) {
      NodeHit h;
      LocationHit l;
      guard_int([&] { return snap_node(base, p[0], p[1], h); });
      guard_int([&] { return snap_location(base, p[0], p[1], l); });
    }
  }
  platform::remove_file(dir + "spatialindex.bin");
  platform::remove_file(dir + "coord3.bin");
  return 0;
}
