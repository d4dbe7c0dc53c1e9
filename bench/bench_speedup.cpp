// The speed-up structure against the plain search in the same run, on a
// generated network of about a million links with road classes and on the
// Monaco roads: preprocessing, re-customisation, median Route, a 200 x 200
// matrix against 200 plain one-to-all searches, bytes per link. The
// accelerated Route is timed after a plain one (route_fast_ms) and after
// another accelerated one (route_run_ms).
//
// Times are CPU seconds. Counters: "*_ratio" = plain time / accelerated time; "bytes_per_link"
// counts everything the structure holds, query scratch included;
// "mismatches" = pairs whose costs differ by more than 1e-6 relative (must
// stay 0).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <random>
#include <vector>

#include "capi/library.h"
#include "korvo.h"
#include "network/kvbase.h"
#include "network/network.h"
#include "platform/platform.h"
#include "routing/kvcalc.h"
#include "routing/speedup.h"
#include "generated_network.h"

using namespace korvo;

namespace {

// Process CPU time (the work is single-threaded): the host is shared, and
// wall time would count other processes' turns.
struct Clock {
  using time_point = double;
  static double now() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }
};
double since(double t) { return Clock::now() - t; }

constexpr int kPairs = 200;
constexpr int kMatrix = 200;

std::unique_ptr<Network> road_classes(std::mt19937& rng) {
  std::vector<uint8_t> level;
  // One link in twenty of the minor streets is one-way.
  return bench::road_class_grid(rng, 0.05, level);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

bool differs(double a, double b) { return std::fabs(a - b) > 1e-6 * std::max(1.0, std::fabs(b)); }

// The whole comparison on the network `c` is bound to.
void measure(benchmark::State& state, TKVcalc& c) {
  const Network& n = c.base()->net();
  c.SetFastest();
  auto t = Clock::now();
  if (speedup_create(c, nullptr) != 0) {
    state.SkipWithError("SpeedupCreate failed");
    return;
  }
  const double create_s = since(t);
  // Re-customisation: the same order after the speeds of a tenth of the
  // links changed by up to a fifth.
  {
    std::mt19937 r(3);
    std::uniform_real_distribution<double> f(0.8, 1.2);
    Network& w = c.base()->require_net();
    float* t = w.times_for_write();
    for (int32_t l = 1; l <= w.link_count; l += 10) t[l] = static_cast<float>(t[l] * f(r));
    c.base()->times_changed();
  }
  t = Clock::now();
  c.speedup->graph = SpeedupGraph{};
  c.speedup->graph = speedup_contract(c, c.speedup->order, nullptr);
  const double custom_s = since(t);
  c.speedup->customised = false;

  std::mt19937 rng(19);
  std::uniform_int_distribution<int32_t> node(1, n.node_count);
  std::vector<double> plain_t, fast_t;
  int mismatches = 0, route_mismatches = 0;
  double worst = 0;
  set_speedup(c, true);
  float warm = 0;
  speedup_route(c, 1, n.node_count, &warm);  // customises for the fastest routes
  for (int k = 0; k < kPairs; ++k) {
    const int32_t a = node(rng), b = node(rng);
    set_speedup(c, false);
    t = Clock::now();
    const float p = c.SearchRoute(a, b);
    plain_t.push_back(since(t));
    set_speedup(c, true);
    t = Clock::now();
    const float f = c.SearchRoute(a, b);
    fast_t.push_back(since(t));
    route_mismatches += differs(f, p);
    worst = std::max<double>(worst, std::fabs(f - p) / std::max(1.0f, p));
  }

  // Accelerated routes one after another, as a host asks for them: each
  // clears only what the one before wrote (above, each followed a plain
  // search and cleared the result arrays whole).
  std::vector<double> run_t;
  set_speedup(c, true);
  for (int k = 0; k < kPairs; ++k) {
    const int32_t a = node(rng), b = node(rng);
    t = Clock::now();
    c.SearchRoute(a, b);
    run_t.push_back(since(t));
  }

  std::vector<int32_t> src(kMatrix), tgt(kMatrix);
  for (int32_t& v : src) v = node(rng);
  for (int32_t& v : tgt) v = node(rng);
  std::vector<float> fast(static_cast<std::size_t>(kMatrix) * kMatrix);
  t = Clock::now();
  const bool ok = speedup_matrix(c, src.data(), kMatrix, tgt.data(), kMatrix, fast.data(), nullptr);
  const double matrix_fast = since(t);
  set_speedup(c, false);
  t = Clock::now();
  for (int i = 0; i < kMatrix; ++i) {
    c.SearchAll(src[static_cast<std::size_t>(i)], StopAll, 0, 0, 0, 0);
    for (int j = 0; j < kMatrix; ++j) {
      const double f = fast[static_cast<std::size_t>(i) * kMatrix + static_cast<std::size_t>(j)];
      const double p = c.result_cost(tgt[static_cast<std::size_t>(j)]);
      mismatches += !ok || differs(f, p);
      if (p < kUnreached) worst = std::max(worst, std::fabs(f - p) / std::max(1.0, p));
    }
  }
  const double matrix_plain = since(t);

  state.counters["links"] = n.link_count;
  state.counters["create_s"] = create_s;
  state.counters["custom_s"] = custom_s;
  state.counters["create_s_per_Mlink"] = create_s * 1e6 / n.link_count;
  state.counters["custom_s_per_Mlink"] = custom_s * 1e6 / n.link_count;
  // After the queries, so that their scratch counts.
  state.counters["bytes_per_link"] = static_cast<double>(c.speedup->bytes()) / n.link_count;
  state.counters["route_plain_ms"] = 1000 * median(plain_t);
  state.counters["route_fast_ms"] = 1000 * median(fast_t);
  state.counters["route_ratio"] = median(plain_t) / median(fast_t);
  state.counters["route_run_ms"] = 1000 * median(run_t);
  state.counters["route_run_ratio"] = median(plain_t) / median(run_t);
  state.counters["matrix_plain_s"] = matrix_plain;
  state.counters["matrix_fast_s"] = matrix_fast;
  state.counters["matrix_ratio"] = matrix_plain / matrix_fast;
  state.counters["matrix_mismatches"] = mismatches;
  state.counters["route_mismatches"] = route_mismatches;
  state.counters["worst_rel_diff"] = worst;
}

void BM_SpeedupRoadClasses(benchmark::State& state) {
  for (auto _ : state) {
    std::mt19937 rng(7);
    TKorvoBase base;
    TKVcalc calc;
    calc.bind(&base);
    base.set_coord(XYKm);
    base.set_coordinate_window(-1);
    const std::string dir = platform::temp_dir() + "korvo_bench_speedup/";
    std::filesystem::create_directories(dir);
    base.set_directory(dir);
    base.install_network(road_classes(rng));
    base.times_changed();
    measure(state, calc);
    calc.bind(nullptr);
  }
}
BENCHMARK(BM_SpeedupRoadClasses)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SpeedupMonaco(benchmark::State& state) {
  for (auto _ : state) {
    const std::string dir = platform::temp_dir() + "korvo_bench_speedup_monaco/";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    for (const auto& e : std::filesystem::directory_iterator(std::string(KORVO_BENCH_DATA) + "/roads-monaco/shp"))
      std::filesystem::copy_file(e.path(), dir + e.path().filename().string());
    NWUnLoad();
    SetTurnMode(0);
    SetDirectory(dir.c_str());
    SetCoord(10);
    SetUnit(0);
    if (NWCreateSHP("monaco_links", 1, "") != 0 || NWLoad("") != 0) {
      state.SkipWithError("Monaco network not created");
      return;
    }
    measure(state, kvcalc());
    NWUnLoad();
  }
}
BENCHMARK(BM_SpeedupMonaco)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
