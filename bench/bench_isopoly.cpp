// Service-area polygons on the generated network of about one million links:
// IsoPoly2 (whole network) and IsoPoly2Fast (window from the largest step)
// for three steps, each against IsoCost from the same start with the same
// search limit and without one. Polygons go to the in-memory result array.
//
// Reported counters: "ratio" = polygon call time / the isocost time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <random>

#include "generated_network.h"
#include "gisout/gis_writer.h"
#include "isochrones/isocost.h"
#include "isochrones/isopoly.h"
#include "network/kvbase.h"
#include "network/network.h"
#include "routing/kvcalc.h"

using namespace korvo;

namespace {

struct Generated {
  TKorvoBase base;
  TKVcalc calc;
  iso::IsoState iso;
};

Generated& fixture() {
  static Generated* g = [] {
    auto* s = new Generated;
    std::mt19937 rng(42);
    s->calc.bind(&s->base);
    s->base.set_coord(XYKm);
    s->base.set_coordinate_window(-1);
    s->base.install_network(bench::generate(rng));
    s->calc.SetShortest();
    s->calc.GISFormat = gf_Array;
    s->calc.Steps.clear();
    for (double v : {5.0, 10.0, 20.0}) s->calc.StepsAdd(v);  // km
    std::fprintf(stderr, "network: %d nodes, %d links\n", s->base.net().node_count, s->base.net().link_count);
    return s;
  }();
  return *g;
}

using Clock = std::chrono::steady_clock;
double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

void run(benchmark::State& state, bool fast) {
  Generated& g = fixture();
  const int32_t nodes = g.base.net().node_count;
  std::mt19937 rng(5);
  std::uniform_int_distribution<int32_t> pick(1, nodes);
  const double limit = g.calc.Steps.back() + g.calc.MaxLinkCost();
  double poly = 0, cost_limited = 0, cost_all = 0;
  size_t regions = 0;
  for (auto _ : state) {
    const int32_t s = pick(rng);
    auto t0 = Clock::now();
    iso::iso_cost(g.iso, g.calc, iso::Start::at_node(s), limit);
    auto t1 = Clock::now();
    iso::iso_cost(g.iso, g.calc, iso::Start::at_node(s), 0);
    auto t2 = Clock::now();
    g.calc.node_list_set(1, s);
    iso::PolyRequest r;
    r.file = "bench";
    r.fast = fast;
    iso::voronoi_polygons(g.iso, g.calc, r);
    auto t3 = Clock::now();
    cost_limited += seconds(t0, t1);
    cost_all += seconds(t1, t2);
    poly += seconds(t2, t3);
    regions += static_cast<size_t>(CalcResultArray().record_count);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["poly_ms"] = poly / n * 1e3;
  state.counters["isocost_limited_ms"] = cost_limited / n * 1e3;
  state.counters["isocost_all_ms"] = cost_all / n * 1e3;
  state.counters["ratio"] = poly / cost_limited;
  state.counters["ratio_all"] = poly / cost_all;
  state.counters["regions"] = static_cast<double>(regions) / n;
}

void BM_IsoPoly2(benchmark::State& state) { run(state, false); }
void BM_IsoPoly2Fast(benchmark::State& state) { run(state, true); }
BENCHMARK(BM_IsoPoly2)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_IsoPoly2Fast)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
