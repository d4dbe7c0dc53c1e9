// One-to-all searches in turn mode on the generated road-like network of the
// node-mode benchmark (same generator and seed), with about 5 % of the link
// pairs at nodes carrying a turn cost and 1 % forbidden, against the Boost
// Graph Library's Dijkstra on the explicit line graph with the same weights
// (built outside the timed region).
//
// Reported counters: "ratio" = our CPU time / BGL's for the same work in the
// same run (below 1 is faster); "store_bytes_per_link" for the turn store,
// "index_bytes_per_link" for the search's index of it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <boost/graph/compressed_sparse_row_graph.hpp>
#include <boost/graph/dijkstra_shortest_paths.hpp>
#include <boost/property_map/property_map.hpp>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "generated_network.h"
#include "network/kvbase.h"
#include "network/network.h"
#include "network/turns.h"
#include "routing/kvcalc.h"

using namespace korvo;

namespace {

using bench::generate;
using bench::kSide;


struct Generated {
  TKorvoBase base;
  TKVcalc calc;
  // Line graph: vertex 2l is link l entered at its from-node, 2l + 1 at its
  // to-node; its distance is the cost on entering, so an arc from a into d
  // weighs LinkCost(a) + the turn value.
  using Csr = boost::compressed_sparse_row_graph<boost::directedS, boost::no_property, float>;
  std::unique_ptr<Csr> csr;
  int32_t turns = 0, forbidden = 0, pairs = 0;
};

Generated& fixture() {
  static Generated* g = [] {
    auto* s = new Generated;
    std::mt19937 rng(42);
    std::unique_ptr<Network> net = generate(rng);
    s->calc.bind(&s->base);
    s->base.set_coord(XYKm);
    s->base.set_turnmode(true);
    s->base.install_network(std::move(net));
    s->calc.SetShortest();
    s->calc.apply_cost_defaults();
    const Network& n = s->base.net();
    TTurnRestrictions& t = *s->base.turns;
    std::mt19937 trng(16);
    std::uniform_real_distribution<double> u(0, 1);
    for (int32_t v = 1; v <= n.node_count; ++v)
      for (int32_t i = 0; i < n.valency(v); ++i)
        for (int32_t j = 0; j < n.valency(v); ++j) {
          const int32_t a = std::abs(n.links_of(v)[i]), d = std::abs(n.links_of(v)[j]);
          if (a == d) continue;
          ++s->pairs;
          const double r = u(trng);
          if (r < 0.01) {
            t.set_turn(a, d, -1);
            ++s->forbidden;
          } else if (r < 0.06) {
            t.set_turn(a, d, static_cast<float>(0.01 + 0.2 * u(trng)));
            ++s->turns;
          }
        }
    using E = std::pair<int32_t, int32_t>;
    std::vector<E> edges;
    std::vector<float> w;
    for (int32_t l = 1; l <= n.link_count; ++l)
      for (const bool fwd : {true, false}) {
        const int32_t x = fwd ? n.to[l] : n.from[l];
        for (int32_t k = 0; k < n.valency(x); ++k) {
          const int32_t d = n.links_of(x)[k];
          if (d <= 0 || d == l) continue;
          const float tv = t.cost(l, d);
          if (tv < 0) continue;
          edges.push_back({2 * l + (fwd ? 0 : 1), 2 * d + (n.from[d] == x ? 0 : 1)});
          w.push_back(s->calc.LinkCost(l) + tv);
        }
      }
    s->csr = std::make_unique<Generated::Csr>(boost::edges_are_sorted, edges.begin(), edges.end(), w.begin(),
                                              2 * static_cast<std::size_t>(n.link_count) + 2);
    std::fprintf(stderr, "network: %d nodes, %d links; line graph %zu arcs; %d turn costs, %d forbidden of %d pairs\n",
                 n.node_count, n.link_count, edges.size(), s->turns, s->forbidden, s->pairs);
    return s;
  }();
  return *g;
}

// Thread CPU time: the machine is shared, and waiting for a core is no work.
struct Clock {
  using time_point = double;
  static double now() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
  }
};
double seconds(double a, double b) { return b - a; }

void BM_TurnOneToAll(benchmark::State& state) {
  Generated& g = fixture();
  const Network& n = g.base.net();
  const std::size_t states = 2 * static_cast<std::size_t>(n.link_count) + 2;
  std::vector<float> dist(states);
  std::vector<std::size_t> pred(states);
  std::mt19937 rng(7);
  std::uniform_int_distribution<int32_t> pick(1, n.node_count), link(1, n.link_count);
  const auto index = boost::get(boost::vertex_index, *g.csr);
  auto d = boost::make_iterator_property_map(dist.begin(), index);
  auto p = boost::make_iterator_property_map(pred.begin(), index);
  auto w = boost::get(boost::edge_bundle, *g.csr);
  double ours = 0, bgl = 0;
  std::vector<std::size_t> sources;
  for (auto _ : state) {
    const int32_t s = pick(rng);
    auto t0 = Clock::now();
    g.calc.SearchAll(s, StopAll, 0, 0, 0, 0);
    ours += seconds(t0, Clock::now());
    sources.clear();
    for (int32_t k = 0; k < n.valency(s); ++k) {
      const int32_t l = n.links_of(s)[k];
      if (l > 0) sources.push_back(2 * static_cast<std::size_t>(l) + (n.from[l] == s ? 0 : 1));
    }
    t0 = Clock::now();
    boost::dijkstra_shortest_paths(*g.csr, sources.begin(), sources.end(), p, d, w, index, std::less<float>(),
                                   boost::closed_plus<float>(), std::numeric_limits<float>::max(), 0.0f,
                                   boost::default_dijkstra_visitor());
    bgl += seconds(t0, Clock::now());
    // Same costs on a sample of link directions.
    for (int k = 0; k < 64; ++k) {
      const int32_t l = link(rng);
      for (const bool fwd : {true, false}) {
        const float a = fwd ? g.calc.LinkCostFwd[l] : g.calc.LinkCostBwd[l];
        const float b = dist[2 * static_cast<std::size_t>(l) + (fwd ? 0 : 1)];
        const bool ua = a == kUnreached, ub = b == std::numeric_limits<float>::max();
        if (ua != ub || (!ua && std::fabs(a - (b + g.calc.LinkCost(l))) > 1e-3f * std::max(1.0f, a))) {
          state.SkipWithError("cost mismatch");
          return;
        }
      }
    }
  }
  state.counters["ours_ms"] = ours / state.iterations() * 1e3;
  state.counters["bgl_ms"] = bgl / state.iterations() * 1e3;
  state.counters["ratio"] = ours / bgl;
  state.counters["store_bytes_per_link"] = static_cast<double>(g.base.turns->bytes()) / n.link_count;
  // The by-last-link index the one-to-all search keeps beside the store.
  state.counters["index_bytes_per_link"] = (4.0 * (n.link_count + 2) + 8.0 * (g.turns + g.forbidden)) / n.link_count;
}
BENCHMARK(BM_TurnOneToAll)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
