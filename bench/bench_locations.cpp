// Position-to-position routes (RouteDyn's search) against node-to-node
// routes (Route's search) between the same places on a generated road-like
// network of about one million links.
//
// Reported counter: "ratio" = position route time / node route time for the
// same pairs in the same run; the position route should stay within 1.1.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "network/kvbase.h"
#include "network/network.h"
#include "routing/kvcalc.h"
#include "routing/locations.h"

using namespace korvo;

namespace {

constexpr int kSide = 740;

// A jittered grid with some links removed, some diagonals and 10 % one-way links.
std::unique_ptr<Network> generate(std::mt19937& rng) {
  std::uniform_real_distribution<double> jit(-0.03, 0.03), u(0, 1);
  const int32_t nn = kSide * kSide;
  auto net = std::make_unique<Network>();
  net->node_count = nn;
  net->x.assign(nn + 1, 0);
  net->y.assign(nn + 1, 0);
  for (int i = 0; i < kSide; ++i)
    for (int j = 0; j < kSide; ++j) {
      net->x.set(1 + i * kSide + j, i * 0.1 + jit(rng));
      net->y.set(1 + i * kSide + j, j * 0.1 + jit(rng));
    }
  std::vector<std::vector<int32_t>> lists(nn + 1);
  net->from.push_back(0);
  net->to.push_back(0);
  net->length.push_back(0);
  auto add = [&](int32_t a, int32_t b) {
    const int32_t l = static_cast<int32_t>(net->from.size());
    const double r = u(rng);
    const int open = r < 0.05 ? 512 : r < 0.10 ? 1024 : 0;
    net->from.push_back(a);
    net->to.push_back(b);
    net->length.push_back(static_cast<float>(std::hypot(net->x[a] - net->x[b], net->y[a] - net->y[b]) + 0.001));
    lists[a].push_back((open & 1024) ? -l : l);
    lists[b].push_back((open & 512) ? -l : l);
  };
  for (int i = 0; i < kSide; ++i)
    for (int j = 0; j < kSide; ++j) {
      const int32_t v = 1 + i * kSide + j;
      if (i + 1 < kSide && u(rng) < 0.85) add(v, v + kSide);
      if (j + 1 < kSide && u(rng) < 0.85) add(v, v + 1);
      if (i + 1 < kSide && j + 1 < kSide && u(rng) < 0.12) add(v, v + kSide + 1);
    }
  net->link_count = static_cast<int32_t>(net->from.size()) - 1;
  net->first.assign(nn + 2, 0);
  int32_t maxv = 0;
  for (int32_t v = 1; v <= nn; ++v) {
    net->first[v] = static_cast<int32_t>(net->slots.size());
    net->slots.insert(net->slots.end(), lists[v].begin(), lists[v].end());
    maxv = std::max<int32_t>(maxv, static_cast<int32_t>(lists[v].size()));
  }
  net->first[nn + 1] = static_cast<int32_t>(net->slots.size());
  net->max_valency = maxv;
  net->cnt.assign(maxv + 2, 0);
  for (int32_t v = 1; v <= nn; ++v)
    for (int k = 1; k <= static_cast<int>(lists[v].size()); ++k) ++net->cnt[k];
  net->min_x = -0.1;
  net->max_x = kSide * 0.1;
  net->min_y = -0.1;
  net->max_y = kSide * 0.1;
  return net;
}

struct Fixture {
  TKorvoBase base;
  TKVcalc calc;
  struct Pair {
    int32_t a, b;
    double s, e;
  };
  std::vector<Pair> pairs;
};

Fixture& fixture() {
  static Fixture* f = [] {
    auto* s = new Fixture;
    std::mt19937 rng(7);
    s->calc.bind(&s->base);
    s->base.set_coord(XYKm);
    s->base.set_coordinate_window(-1);
    s->base.install_network(generate(rng));
    s->calc.SetShortest();
    const Network& n = s->base.net();
    std::uniform_int_distribution<int32_t> link(1, n.link_count);
    std::uniform_real_distribution<double> frac(0.05, 0.95);
    for (int i = 0; i < 24; ++i) s->pairs.push_back({link(rng), link(rng), frac(rng), frac(rng)});
    std::fprintf(stderr, "network: %d nodes, %d links\n", n.node_count, n.link_count);
    return s;
  }();
  return *f;
}

void BM_PositionVsNodeRoute(benchmark::State& state) {
  Fixture& f = fixture();
  const Network& n = f.base.net();
  double t_node = 0, t_pos = 0;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    for (const Fixture::Pair& p : f.pairs) {
      const auto t0 = Clock::now();
      benchmark::DoNotOptimize(f.calc.SearchRoute(n.to[p.a], n.from[p.b]));
      const auto t1 = Clock::now();
      PositionRoute r;
      benchmark::DoNotOptimize(SearchRouteFromPosition(f.calc, p.a, p.b, p.s, p.e, 0, 0, r));
      const auto t2 = Clock::now();
      t_node += std::chrono::duration<double>(t1 - t0).count();
      t_pos += std::chrono::duration<double>(t2 - t1).count();
    }
  }
  state.counters["ratio"] = t_node > 0 ? t_pos / t_node : 0;
  const double routes = static_cast<double>(state.iterations()) * static_cast<double>(f.pairs.size());
  state.counters["node_ms"] = 1000 * t_node / routes;
  state.counters["pos_ms"] = 1000 * t_pos / routes;
}
BENCHMARK(BM_PositionVsNodeRoute)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
