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

using namespace korvo;

namespace {

constexpr int kSide = 750;     // kSide^2 nodes, 100 m apart
constexpr int kPairs = 40;
constexpr double kMinKm = 25;  // air distance of a "long" route

// Class of a grid line: every 48th a motorway, every 12th a main road, every
// 4th a secondary road, the rest minor streets. Minor streets lose 15 % of
// their links; the others are kept whole.
int line_level(int i) { return i % 48 == 0 ? 1 : i % 12 == 0 ? 2 : i % 4 == 0 ? 3 : 5; }
constexpr double kSpeed[6] = {0, 110, 80, 50, 40, 30};

struct Fixture {
  TKorvoBase base;
  TKVcalc calc;
  std::vector<std::pair<int32_t, int32_t>> pairs;
};

Fixture& fixture() {
  static Fixture* f = [] {
    auto* s = new Fixture;
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> jit(-0.02, 0.02), u(0, 1);
    auto net = std::make_unique<Network>();
    Network& n = *net;
    const int32_t nn = kSide * kSide;
    n.node_count = nn;
    n.x.assign(nn + 1, 0);
    n.y.assign(nn + 1, 0);
    for (int i = 0; i < kSide; ++i)
      for (int j = 0; j < kSide; ++j) {
        n.x[i * kSide + j + 1] = i * 0.1 + jit(rng);
        n.y[i * kSide + j + 1] = j * 0.1 + jit(rng);
      }
    n.from.push_back(0);
    n.to.push_back(0);
    std::vector<uint8_t> level{5};
    auto add = [&](int32_t a, int32_t b, int lv) {
      if (lv == 5 && u(rng) < 0.15) return;
      n.from.push_back(a);
      n.to.push_back(b);
      level.push_back(static_cast<uint8_t>(lv));
    };
    for (int i = 0; i < kSide; ++i)
      for (int j = 0; j < kSide; ++j) {
        const int32_t v = i * kSide + j + 1;
        if (i + 1 < kSide) add(v, v + kSide, line_level(j));  // along row j
        if (j + 1 < kSide) add(v, v + 1, line_level(i));      // along column i
      }
    const int32_t nl = static_cast<int32_t>(n.from.size()) - 1;
    n.link_count = nl;
    n.length.assign(nl + 1, 0);
    n.cost.assign(nl + 1, 0);
    std::vector<std::vector<int32_t>> lists(nn + 1);
    for (int32_t l = 1; l <= nl; ++l) {
      const int32_t a = n.from[l], b = n.to[l];
      n.length[l] = static_cast<float>(std::hypot(n.x[a] - n.x[b], n.y[a] - n.y[b]));
      n.cost[l] = static_cast<float>(n.length[l] / kSpeed[level[l]] * 60);
      lists[a].push_back(l);
      lists[b].push_back(l);
    }
    n.first.assign(nn + 2, 0);
    int32_t maxv = 0;
    for (int32_t v = 1; v <= nn; ++v) {
      n.first[v] = static_cast<int32_t>(n.slots.size());
      n.slots.insert(n.slots.end(), lists[v].begin(), lists[v].end());
      maxv = std::max<int32_t>(maxv, static_cast<int32_t>(lists[v].size()));
    }
    n.first[nn + 1] = static_cast<int32_t>(n.slots.size());
    n.max_valency = maxv;
    n.cnt.assign(maxv + 2, 0);
    n.min_x = 0, n.min_y = 0, n.max_x = (kSide - 1) * 0.1, n.max_y = (kSide - 1) * 0.1;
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
