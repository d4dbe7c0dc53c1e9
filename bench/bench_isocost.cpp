// Isocost on a generated road-like network of about one million links:
// IsoCost against the Boost Graph Library's Dijkstra, and IsoCostMulti with
// 100 centres against SciPy's dijkstra(min_only=True) on the same CSR matrix
// (run by /usr/bin/python3 in the same process run).
//
// Reported counters: "ratio" = our time / the peer's time for the same work.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <boost/graph/compressed_sparse_row_graph.hpp>
#include <boost/graph/dijkstra_shortest_paths.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "generated_network.h"
#include "isochrones/isocost.h"
#include "network/kvbase.h"
#include "network/network.h"
#include "platform/platform.h"
#include "routing/kvcalc.h"

using namespace korvo;

namespace {

using bench::generate;
using bench::kSide;

struct Generated {
  TKorvoBase base;
  TKVcalc calc;
  iso::IsoState iso;
  using Csr = boost::compressed_sparse_row_graph<boost::directedS, boost::no_property, float>;
  std::unique_ptr<Csr> csr;
  std::vector<int32_t> src, dst;
  std::vector<float> w;
};


Generated& fixture() {
  static Generated* g = [] {
    auto* s = new Generated;
    std::mt19937 rng(42);
    s->calc.bind(&s->base);
    s->base.set_coord(XYKm);
    s->base.set_coordinate_window(-1);
    s->base.install_network(generate(rng));
    s->calc.SetShortest();
    const Network& n = s->base.net();
    using E = std::pair<int32_t, int32_t>;
    std::vector<E> edges;
    for (int32_t v = 1; v <= n.node_count; ++v)
      for (int32_t k = 0; k < n.valency(v); ++k) {
        const int32_t d = n.links_of(v)[k];
        if (d <= 0) continue;
        const int32_t other = n.from[d] + n.to[d] - v;
        edges.push_back({v - 1, other - 1});
        s->src.push_back(v - 1);
        s->dst.push_back(other - 1);
        s->w.push_back(s->calc.LinkCost(d));
      }
    s->csr = std::make_unique<Generated::Csr>(boost::edges_are_sorted, edges.begin(), edges.end(), s->w.begin(),
                                              static_cast<std::size_t>(n.node_count));
    std::fprintf(stderr, "network: %d nodes, %d links, %zu directed edges\n", n.node_count, n.link_count,
                 edges.size());
    return s;
  }();
  return *g;
}

using Clock = std::chrono::steady_clock;
double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

double bgl_one_to_all(Generated& g, std::vector<float>& dist, std::vector<int32_t>& pred, int32_t source) {
  const auto index = boost::get(boost::vertex_index, *g.csr);
  auto d = boost::make_iterator_property_map(dist.begin(), index);
  auto p = boost::make_iterator_property_map(pred.begin(), index);
  auto w = boost::get(boost::edge_bundle, *g.csr);
  auto t0 = Clock::now();
  boost::dijkstra_shortest_paths(*g.csr, source, boost::predecessor_map(p).distance_map(d).weight_map(w));
  return seconds(t0, Clock::now());
}

void BM_IsoCost(benchmark::State& state) {
  Generated& g = fixture();
  const int32_t nodes = g.base.net().node_count;
  std::vector<float> dist(nodes);
  std::vector<int32_t> pred(nodes);
  std::mt19937 rng(7);
  std::uniform_int_distribution<int32_t> pick(1, nodes);
  double ours = 0, bgl = 0;
  for (auto _ : state) {
    const int32_t s = pick(rng);
    auto t0 = Clock::now();
    iso::iso_cost(g.iso, g.calc, iso::Start::at_node(s), 0);
    ours += seconds(t0, Clock::now());
    bgl += bgl_one_to_all(g, dist, pred, s - 1);
    const int32_t v = pick(rng);
    const float a = g.calc.result_cost(v), b = dist[v - 1];
    if (!(a == b || (a == kUnreached && b == std::numeric_limits<float>::max())) &&
        std::fabs(a - b) > 1e-3f * std::max(1.0f, b))
      state.SkipWithError("cost mismatch");
  }
  state.counters["ours_ms"] = ours / state.iterations() * 1e3;
  state.counters["bgl_ms"] = bgl / state.iterations() * 1e3;
  state.counters["ratio"] = ours / bgl;
}
BENCHMARK(BM_IsoCost)->Unit(benchmark::kMillisecond)->Iterations(20);

// SciPy's time for dijkstra(min_only=True) over the same edges and centres,
// the matrix built outside the timing; negative when SciPy is missing.
double scipy_multi(const Generated& g, const std::vector<int32_t>& centres, int repeats) {
  const std::string dir = platform::temp_dir();
  auto dump = [&](const std::string& name, const void* data, std::size_t bytes) {
    std::ofstream(dir + name, std::ios::binary).write(static_cast<const char*>(data), static_cast<std::streamsize>(bytes));
  };
  dump("korvo_bench_src.bin", g.src.data(), g.src.size() * 4);
  dump("korvo_bench_dst.bin", g.dst.data(), g.dst.size() * 4);
  dump("korvo_bench_w.bin", g.w.data(), g.w.size() * 4);
  std::vector<int32_t> c0;
  for (int32_t c : centres) c0.push_back(c - 1);
  dump("korvo_bench_centres.bin", c0.data(), c0.size() * 4);
  const std::string script =
      "import sys,time,numpy as np\n"
      "from scipy.sparse import csr_matrix\n"
      "from scipy.sparse.csgraph import dijkstra\n"
      "d=sys.argv[1];n=int(sys.argv[2]);r=int(sys.argv[3])\n"
      "s=np.fromfile(d+'korvo_bench_src.bin',np.int32);t=np.fromfile(d+'korvo_bench_dst.bin',np.int32)\n"
      "w=np.fromfile(d+'korvo_bench_w.bin',np.float32).astype(np.float64)\n"
      "c=np.fromfile(d+'korvo_bench_centres.bin',np.int32)\n"
      "g=csr_matrix((w,(s,t)),shape=(n,n))\n"
      "best=1e9\n"
      "for _ in range(r):\n"
      "  t0=time.perf_counter();dijkstra(g,indices=c,min_only=True,return_predecessors=True);best=min(best,time.perf_counter()-t0)\n"
      "print('SCIPY',best)\n";
  std::ofstream(dir + "korvo_bench_scipy.py") << script;
  const std::string cmd = "/usr/bin/python3 " + dir + "korvo_bench_scipy.py " + dir + " " +
                          std::to_string(g.base.net().node_count) + " " + std::to_string(repeats) + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  char buf[256];
  double t = -1;
  while (std::fgets(buf, sizeof buf, p))
    if (std::string(buf).rfind("SCIPY ", 0) == 0) t = std::atof(buf + 6);
  pclose(p);
  return t;
}

void BM_IsoCostMulti100(benchmark::State& state) {
  Generated& g = fixture();
  const int32_t nodes = g.base.net().node_count;
  std::mt19937 rng(11);
  std::uniform_int_distribution<int32_t> pick(1, nodes);
  std::vector<int32_t> centres;
  for (int i = 0; i < 100; ++i) centres.push_back(pick(rng));
  for (int i = 0; i < 100; ++i) g.calc.node_list_set(i + 1, centres[static_cast<std::size_t>(i)]);
  // The best of three, as for SciPy.
  double ours = 1e30;
  for (auto _ : state) {
    auto t0 = Clock::now();
    iso::multi(g.calc, 100, 0);
    ours = std::min(ours, seconds(t0, Clock::now()));
  }
  const double scipy = scipy_multi(g, centres, 3);
  state.counters["ours_ms"] = ours * 1e3;
  if (scipy > 0) {
    state.counters["scipy_ms"] = scipy * 1e3;
    state.counters["ratio"] = ours / scipy;
  }
}
BENCHMARK(BM_IsoCostMulti100)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
