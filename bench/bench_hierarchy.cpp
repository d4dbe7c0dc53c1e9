// Long point-to-point fastest routes on a generated network of about a
// million links with road classes, with the road hierarchy on against the
// plain search, same pairs in the same run.
//
// Counters: "speedup" = plain time / hierarchy time; "excess_pct" = mean
// cost excess of the hierarchy routes over the exact ones; "lost" = pairs
// the pruned search did not reach.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "network/kvbase.h"
#include "network/network.h"
#include "routing/hierarchy.h"
#include "routing/kvcalc.h"
#include "generated_network.h"

using namespace korvo;

namespace {

constexpr int kPairs = 40;
constexpr double kMinKm = 25;  // air distance of a "long" route

struct Fixture {
  TKorvoBase base;
  TKVcalc calc;
  std::vector<std::pair<int32_t, int32_t>> pairs;
};

Fixture& fixture() {
  static Fixture* f = [] {
    auto* s = new Fixture;
    std::mt19937 rng(7);
    std::vector<uint8_t> level;
    auto net = bench::road_class_grid(rng, 0, level);
    Network& n = *net;
    const int32_t nn = n.node_count, nl = n.link_count;
    n.hierarchy = level;

    s->calc.bind(&s->base);
    s->base.set_coord(XYKm);
    s->base.set_coordinate_window(-1);
    s->base.install_network(std::move(net));
    s->base.times_changed();
    s->calc.SetFastest();
    hier::hierarchy_level_set(s->calc, 12, 6, 3, 1.5);
    std::uniform_int_distribution<int32_t> node(1, nn);
    const Network& m = s->base.net();
    while (static_cast<int>(s->pairs.size()) < kPairs) {
      const int32_t a = node(rng), b = node(rng);
      if (std::hypot(m.x[a] - m.x[b], m.y[a] - m.y[b]) >= kMinKm) s->pairs.push_back({a, b});
    }
    std::fprintf(stderr, "network: %d nodes, %d links; %d pairs at least %.0f km apart\n", nn, nl, kPairs, kMinKm);
    return s;
  }();
  return *f;
}

void BM_HierarchyAgainstPlain(benchmark::State& state) {
  Fixture& f = fixture();
  using clock = std::chrono::steady_clock;
  for (auto _ : state) {
    std::vector<float> exact, pruned;
    hier::set_hierarchy(f.base, f.calc, false);
    const auto t0 = clock::now();
    for (const auto& [a, b] : f.pairs) exact.push_back(f.calc.SearchRoute(a, b));
    const auto t1 = clock::now();
    hier::set_hierarchy(f.base, f.calc, true);
    for (const auto& [a, b] : f.pairs) pruned.push_back(f.calc.SearchRoute(a, b));
    const auto t2 = clock::now();
    hier::set_hierarchy(f.base, f.calc, false);
    double excess = 0;
    int found = 0, lost = 0, cheaper = 0;
    for (std::size_t i = 0; i < exact.size(); ++i) {
      if (exact[i] <= 0) continue;
      if (pruned[i] < 0) {
        ++lost;
        continue;
      }
      ++found;
      excess += pruned[i] / exact[i] - 1;
      if (pruned[i] < exact[i] * (1 - 1e-6)) ++cheaper;
    }
    const double plain_s = std::chrono::duration<double>(t1 - t0).count();
    const double hier_s = std::chrono::duration<double>(t2 - t1).count();
    state.counters["plain_ms"] = 1000 * plain_s / f.pairs.size();
    state.counters["hier_ms"] = 1000 * hier_s / f.pairs.size();
    state.counters["speedup"] = plain_s / hier_s;
    state.counters["excess_pct"] = found ? 100 * excess / found : 0;
    state.counters["lost"] = lost;
    state.counters["cheaper"] = cheaper;  // must stay 0
  }
}
BENCHMARK(BM_HierarchyAgainstPlain)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
