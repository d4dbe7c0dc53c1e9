// Where the bytes of a loaded network and its searches go: the generated
// road-like network (a grid side given on the command line, default the
// search benchmark's, about one million links) is installed, then a route,
// IsoCost and IsoPoly2Fast run, and after each step every array the network
// and the calculation object hold is listed with its bytes and bytes per
// link, as this build holds them and as a 32-bit build would.
//
//   bench_memory [side] [--turn] [--items] [--dir D]
//
// --turn installs the network in turn mode; --items lists every array after
// the last step, not only the groups. --dir loads the file set in D through
// the exports instead (a network bench_scale made, with its class speeds)
// and accounts for what that load holds.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "generated_network.h"
#include "gisout/gis_writer.h"
#include "isochrones/isocost.h"
#include "isochrones/isopoly.h"
#include "capi/library.h"
#include "korvo.h"
#include "network/kvbase.h"
#include "network/memory_account.h"
#include "network/network.h"
#include "routing/kvcalc.h"

using namespace korvo;

namespace {

// Resident set of the process (Linux), in MB; 0 where unknown.
double resident_mb() {
  std::ifstream f("/proc/self/status");
  std::string key;
  while (f >> key) {
    if (key == "VmRSS:") {
      double kb = 0;
      f >> kb;
      return kb / 1024;
    }
    std::getline(f, key);
  }
  return 0;
}

void print_account(const char* step, const MemoryAccount& a, int32_t links, double ms, bool items) {
  std::map<std::string, std::pair<std::size_t, std::size_t>> groups;
  std::size_t total = 0, total32 = 0;
  for (const MemoryItem& m : a) {
    groups[m.group].first += m.bytes;
    groups[m.group].second += m.bytes32;
    total += m.bytes;
    total32 += m.bytes32;
  }
  const double per = links > 0 ? 1.0 / links : 0;
  std::printf("\n== after %s (%.0f ms; resident %.0f MB)\n", step, ms, resident_mb());
  std::printf("%-34s %12s %9s %12s %9s\n", "", "MB (64-bit)", "B/link", "MB (32-bit)", "B/link");
  auto row = [&](const std::string& name, std::size_t b, std::size_t b32) {
    std::printf("%-34s %12.1f %9.2f %12.1f %9.2f\n", name.c_str(), b / 1048576.0, b * per, b32 / 1048576.0, b32 * per);
  };
  for (const auto& [g, b] : groups)
    if (b.first != 0) row(g, b.first, b.second);
  row("all", total, total32);
  if (!items) return;
  std::printf("-- arrays\n");
  for (const MemoryItem& m : a)
    if (m.bytes != 0) row(m.group + ": " + m.name, m.bytes, m.bytes32);
}

}  // namespace

// The file set in dir, loaded and searched through the exports as the scale
// benchmark does.
int account_files(const std::string& dir, bool items) {
  using Clock = std::chrono::steady_clock;
  auto ms = [](Clock::time_point a) { return std::chrono::duration<double, std::milli>(Clock::now() - a).count(); };
  SetDirectory(dir.c_str());
  SetCoord(1);
  auto t = Clock::now();
  if (const int32_t r = NWLoad(""); r != 0) {
    std::fprintf(stderr, "NWLoad: %d\n", r);
    return 1;
  }
  const int32_t links = LinkMax();
  std::printf("network: %d nodes, %d links, from %s\n", NodeMax(), links, dir.c_str());
  print_account("load", kvcalc().memory_account(), links, ms(t), items);
  const double speeds[6] = {0, 110, 80, 50, 40, 30};
  for (int c = 1; c <= 5; ++c) SetSpeed(c, speeds[c]);
  AttributeLoad(1);
  SetFastest();
  t = Clock::now();
  const double cost = Route("", 1, NodeMax());
  std::printf("\nroute 1 -> %d: %g\n", NodeMax(), cost);
  print_account("a route", kvcalc().memory_account(), links, ms(t), false);
  t = Clock::now();
  IsoCost(1, 30);
  print_account("IsoCost", kvcalc().memory_account(), links, ms(t), items);
  return 0;
}

int main(int argc, char** argv) {
  int side = bench::kSide;
  bool turn = false, items = false;
  std::string dir;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--turn") == 0)
      turn = true;
    else if (std::strcmp(argv[i], "--items") == 0)
      items = true;
    else if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc)
      dir = argv[++i];
    else
      side = std::atoi(argv[i]);
  }
  if (!dir.empty()) return account_files(dir, items);
  if (side < 10 || side > 20000) {
    std::fprintf(stderr, "usage: bench_memory [side 10..20000] [--turn] [--items]\n");
    return 2;
  }
  using Clock = std::chrono::steady_clock;
  auto ms = [](Clock::time_point a) { return std::chrono::duration<double, std::milli>(Clock::now() - a).count(); };

  TKorvoBase base;
  TKVcalc calc;
  iso::IsoState iso;
  calc.bind(&base);
  base.set_coord(XYKm);
  base.set_coordinate_window(-1);
  base.set_turnmode(turn);
  std::mt19937 rng(42);
  auto t = Clock::now();
  std::unique_ptr<Network> generated = bench::generate(rng, side);
  // Sized exactly, as a loaded file sizes it (the generator grows it).
  generated->slots.shrink_to_fit();
  base.install_network(std::move(generated));
  const Network& n = base.net();
  const int32_t links = n.link_count;
  std::printf("network: %d nodes, %d links%s\n", n.node_count, links, turn ? ", turn mode" : "");
  print_account("load", calc.memory_account(), links, ms(t), false);

  calc.SetShortest();
  std::mt19937 pick_rng(7);
  std::uniform_int_distribution<int32_t> pick(1, n.node_count);
  const int32_t a = pick(pick_rng), b = pick(pick_rng);
  t = Clock::now();
  const float cost = calc.SearchRoute(a, b);
  std::printf("\nroute %d -> %d: %g\n", a, b, cost);
  print_account("a route", calc.memory_account(), links, ms(t), false);

  calc.GISFormat = gf_Array;
  calc.Steps.clear();
  for (double v : {5.0, 10.0, 20.0}) calc.StepsAdd(v);  // km
  const double limit = calc.Steps.back() + calc.MaxLinkCost();
  t = Clock::now();
  iso::iso_cost(iso, calc, iso::Start::at_node(a), limit);
  print_account("IsoCost", calc.memory_account(), links, ms(t), false);

  if (!turn) {
    t = Clock::now();
    calc.node_list_set(1, a);
    iso::PolyRequest r;
    r.file = "bench_memory";
    r.fast = true;
    iso::voronoi_polygons(iso, calc, r);
    print_account("IsoPoly2Fast", calc.memory_account(), links, ms(t), items);
  } else if (items) {
    print_account("IsoCost", calc.memory_account(), links, 0, true);
  }
  return 0;
}
