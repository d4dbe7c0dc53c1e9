// speedup.bin from outside: any file is read or refused with a code, and the
// routes over whatever is read equal the plain search's. The network is
// fixed: node 1 at (1,0) between node 2 at (0,0) and node 3 at (1,1); links
// 2 -> 1 and 1 -> 3.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "network/kvbase.h"
#include "network/network.h"
#include "platform/platform.h"
#include "routing/kvcalc.h"
#include "routing/speedup.h"

#include <unistd.h>

using namespace korvo;

namespace {
std::unique_ptr<Network> tiny() {
  auto n = std::make_unique<Network>();
  n->node_count = 3;
  n->link_count = 2;
  n->max_valency = 2;
  n->cnt = {0, 3, 1, 0};
  n->x.take({0, 1, 0, 1});
  n->y.take({0, 0, 0, 1});
  n->first = {0, 0, 2, 3, 4};
  n->slots = {1, 2, 1, 2};
  n->from = {0, 2, 1};
  n->to = {0, 1, 3};
  n->length = {0, 1, 1};
  n->max_x = n->max_y = 1;
  return n;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = [] {
    const std::string d = platform::temp_dir() + "korvo_fuzz_speedup_" + std::to_string(::getpid()) + "/";
    std::filesystem::create_directories(d);
    return d;
  }();
  {
    platform::File f(dir + "speedup.bin", platform::File::Mode::Create);
    if (size) f.write_at(0, data, size);
  }
  TKorvoBase base;
  TKVcalc calc;
  base.set_coord(XYKm);
  base.set_directory(dir);
  calc.bind(&base);
  base.install_network(tiny());  // reads the file
  const int32_t code = speedup_load(calc);
  if (code != 0 && code != kWrongVersion && code != kLoadFailed) std::abort();
  set_speedup(calc, true);
  for (int32_t a = 1; a <= 3; ++a)
    for (int32_t b = 1; b <= 3; ++b) {
      float fast = 0;
      if (!speedup_route(calc, a, b, &fast)) continue;
      set_speedup(calc, false);
      const float plain = calc.SearchRoute(a, b);
      set_speedup(calc, true);
      if (fast != plain) std::abort();
    }
  calc.bind(nullptr);
  return 0;
}
