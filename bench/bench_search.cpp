// Shortest-path searches and snapping on a generated road-like network of
// about one million links, against the Boost Graph Library's Dijkstra on a
// compressed-sparse-row graph with the same weights.
//
// The same searches on the Monaco roads, many queries each, as the loader lays
// that network out.
//
// Reported counters: "ratio" = our time / BGL's time for the same work in the
// same run (below 1 is faster); snapping as queries per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <boost/graph/compressed_sparse_row_graph.hpp>
#include <boost/graph/dijkstra_shortest_paths.hpp>
#include <boost/property_map/property_map.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <numeric>
#include <random>
#include <unistd.h>

#include <vector>

#include "capi/library.h"
#include "generated_network.h"
#include "korvo.h"
#include "network/coord3.h"
#include "network/kvbase.h"
#include "network/network.h"
#include "network/spatial.h"
#include "platform/platform.h"
#include "routing/kvcalc.h"

using namespace korvo;

namespace {

using bench::generate;
using bench::kSide;

struct Generated {
  TKorvoBase base;
  TKVcalc calc;
  std::vector<float> weight;  // LinkCost per link, as the search sees it
  using Csr = boost::compressed_sparse_row_graph<boost::directedS, boost::no_property, float>;
  std::unique_ptr<Csr> csr;
  std::vector<std::pair<double, double>> queries;
};


// The grid the builder would write: about 50 links per cell, every link in
// the cells its bounding box touches, then the nodes of the cell.
void add_grid(Network& n) {
  auto g = std::make_unique<SpatialGrid>();
  const double w0 = n.max_x - n.min_x, h0 = n.max_y - n.min_y;
  g->min_x = n.min_x - w0 * 0.001;
  g->max_x = n.max_x + w0 * 0.001;
  g->min_y = n.min_y - h0 * 0.001;
  g->max_y = n.max_y + h0 * 0.001;
  const double w = g->max_x - g->min_x, h = g->max_y - g->min_y;
  const int32_t cells = std::max(4, n.link_count / 50);
  g->nx = std::max(2, static_cast<int32_t>(std::nearbyint(std::sqrt(w * cells / h))));
  g->ny = std::max(2, static_cast<int32_t>(std::nearbyint(static_cast<double>(cells) / g->nx)));
  g->cell_w = w / g->nx;
  g->cell_h = h / g->ny;
  g->link_count = n.link_count;
  std::vector<std::vector<int32_t>> lists(static_cast<std::size_t>(g->nx) * g->ny);
  for (int32_t l = 1; l <= n.link_count; ++l) {
    const int32_t a = n.from[l], b = n.to[l];
    for (int32_t i = g->column(std::min(n.x[a], n.x[b])); i <= g->column(std::max(n.x[a], n.x[b])); ++i)
      for (int32_t j = g->row(std::min(n.y[a], n.y[b])); j <= g->row(std::max(n.y[a], n.y[b])); ++j)
        lists[static_cast<std::size_t>(i) * g->ny + j].push_back(l);
  }
  for (int32_t v = 1; v <= n.node_count; ++v)
    lists[static_cast<std::size_t>(g->column(n.x[v])) * g->ny + g->row(n.y[v])].push_back(n.link_count + v);
  g->start.push_back(0);
  for (const auto& c : lists) {
    g->entries.insert(g->entries.end(), c.begin(), c.end());
    g->start.push_back(static_cast<int32_t>(g->entries.size()));
  }
  g->prepare();
  n.grid = std::move(g);
}

// coord3.bin without intermediate vertices (key 0: nothing scrambled).
void add_coord3(Network& n) {
  const std::string path = platform::temp_dir() + "korvo_bench_coord3.bin";
  {
    platform::File f(path, platform::File::Mode::Create);
    std::vector<int32_t> index(static_cast<std::size_t>(n.link_count), 4 * n.link_count);
    f.write_at(0, index.data(), index.size() * 4);
  }
  n.coord3 = TCoord3Read::open(path, 0, true, n.link_count);
  platform::remove_file(path);
}

Generated& fixture() {
  static Generated* g = [] {
    auto* s = new Generated;
    std::mt19937 rng(42);
    std::unique_ptr<Network> net = generate(rng);
    add_grid(*net);
    add_coord3(*net);
    s->calc.bind(&s->base);
    s->base.set_coord(XYKm);
    s->base.set_coordinate_window(-1);
    s->base.install_network(std::move(net));
    s->calc.SetShortest();
    const Network& n = s->base.net();
    s->weight.assign(n.link_count + 1, 0);
    using E = std::pair<int32_t, int32_t>;
    std::vector<E> edges;
    std::vector<float> w;
    for (int32_t v = 1; v <= n.node_count; ++v)
      for (int32_t k = 0; k < n.valency(v); ++k) {
        const int32_t d = n.links_of(v)[k];
        if (d <= 0) continue;
        const int32_t other = n.from[d] + n.to[d] - v;
        edges.push_back({v - 1, other - 1});
        w.push_back(s->calc.LinkCost(d));
      }
    s->csr = std::make_unique<Generated::Csr>(boost::edges_are_sorted, edges.begin(), edges.end(), w.begin(),
                                              static_cast<std::size_t>(n.node_count));
    std::uniform_real_distribution<double> qx(n.min_x, n.max_x), qy(n.min_y, n.max_y);
    for (int i = 0; i < 4096; ++i) s->queries.push_back({qx(rng), qy(rng)});
    std::fprintf(stderr, "network: %d nodes, %d links, %zu directed edges\n", n.node_count, n.link_count,
                 edges.size());
    return s;
  }();
  return *g;
}

using Clock = std::chrono::steady_clock;
double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

struct Found {};
struct StopAt : boost::default_dijkstra_visitor {
  int32_t target;
  explicit StopAt(int32_t t) : target(t) {}
  template <class G>
  void examine_vertex(int32_t v, const G&) {
    if (v == target) throw Found{};
  }
};

// BGL's work for one query: the distance and predecessor maps are sized and
// filled by the call itself, as our search refills its arrays.
double bgl_dijkstra(const Generated::Csr& csr, std::vector<float>& dist, std::vector<int32_t>& pred, int32_t source,
                    int32_t target) {
  const auto index = boost::get(boost::vertex_index, csr);
  auto d = boost::make_iterator_property_map(dist.begin(), index);
  auto p = boost::make_iterator_property_map(pred.begin(), index);
  auto w = boost::get(boost::edge_bundle, csr);
  auto t0 = Clock::now();
  try {
    if (target < 0)
      boost::dijkstra_shortest_paths(csr, source, boost::predecessor_map(p).distance_map(d).weight_map(w));
    else
      boost::dijkstra_shortest_paths(csr, source,
                                     boost::predecessor_map(p).distance_map(d).weight_map(w).visitor(StopAt(target)));
  } catch (const Found&) {
  }
  return seconds(t0, Clock::now());
}

// The CSR graph of a loaded network with the search's link costs.
std::unique_ptr<Generated::Csr> csr_of(const Network& n, TKVcalc& calc) {
  std::vector<std::pair<int32_t, int32_t>> edges;
  std::vector<float> w;
  for (int32_t v = 1; v <= n.node_count; ++v)
    for (int32_t k = 0; k < n.valency(v); ++k) {
      const int32_t d = n.links_of(v)[k];
      if (d <= 0) continue;
      edges.push_back({v - 1, n.from[d] + n.to[d] - v - 1});
      w.push_back(calc.LinkCost(d));
    }
  return std::make_unique<Generated::Csr>(boost::edges_are_sorted, edges.begin(), edges.end(), w.begin(),
                                          static_cast<std::size_t>(n.node_count));
}

// Our one-to-all (point_to_point: route) search against BGL's from the same
// random sources; every iteration checks one cost.
void one_against_bgl(benchmark::State& state, TKVcalc& calc, const Network& n, const Generated::Csr& csr,
                     bool point_to_point, unsigned seed) {
  const int32_t nodes = n.node_count;
  std::vector<float> dist(nodes);
  std::vector<int32_t> pred(nodes);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int32_t> pick(1, nodes);
  double ours = 0, bgl = 0;
  for (auto _ : state) {
    const int32_t s = pick(rng), t = pick(rng);
    auto t0 = Clock::now();
    float got;
    if (point_to_point) {
      got = calc.SearchRoute(s, t);
    } else {
      calc.SearchAll(s, StopAll, 0, 0, 0, 0);
      got = calc.result_cost(t);
    }
    ours += seconds(t0, Clock::now());
    bgl += bgl_dijkstra(csr, dist, pred, s - 1, point_to_point ? t - 1 : -1);
    const float want = s == t ? 0.0f : dist[t - 1];
    const bool unreached = want == std::numeric_limits<float>::max();
    if (unreached ? !(got == kUnreached || got == static_cast<float>(kNode2NotFound))
                  : std::fabs(got - want) > 1e-3f * std::max(1.0f, want))
      state.SkipWithError("cost mismatch");
  }
  state.counters["ours_ms"] = ours / state.iterations() * 1e3;
  state.counters["bgl_ms"] = bgl / state.iterations() * 1e3;
  state.counters["ratio"] = ours / bgl;
}

void BM_OneToAll(benchmark::State& state) {
  Generated& g = fixture();
  one_against_bgl(state, g.calc, g.base.net(), *g.csr, false, 7);
}
BENCHMARK(BM_OneToAll)->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_PointToPoint(benchmark::State& state) {
  Generated& g = fixture();
  one_against_bgl(state, g.calc, g.base.net(), *g.csr, true, 9);
}
BENCHMARK(BM_PointToPoint)->Unit(benchmark::kMillisecond)->Iterations(40);

// What the first search after a load pays for the search records (in the
// network's numbering and again in its node order): a fresh calculation
// object's first one-to-all search against its second from the same source.
void BM_FirstSearchLayout(benchmark::State& state) {
  Generated& g = fixture();
  double first = 0, second = 0;
  for (auto _ : state) {
    TKVcalc calc;
    calc.bind(&g.base);
    calc.SetShortest();
    auto t0 = Clock::now();
    calc.SearchAll(1, StopAll, 0, 0, 0, 0);
    auto t1 = Clock::now();
    calc.SearchAll(1, StopAll, 0, 0, 0, 0);
    first += seconds(t0, t1);
    second += seconds(t1, Clock::now());
  }
  state.counters["layout_ms"] = (first - second) / state.iterations() * 1e3;
  state.counters["search_ms"] = second / state.iterations() * 1e3;
}
BENCHMARK(BM_FirstSearchLayout)->Unit(benchmark::kMillisecond)->Iterations(5);

// Monaco through the library's own loader, shortest routes.
struct Monaco {
  std::unique_ptr<Generated::Csr> csr;
};
Monaco& monaco() {
  static Monaco* m = [] {
    namespace fs = std::filesystem;
    const fs::path src = fs::path(KORVO_BENCH_DATA) / "roads-monaco" / "shp";
    const fs::path dir = fs::temp_directory_path() / ("korvo_bench_monaco_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const auto& e : fs::directory_iterator(src))
      if (e.path().filename().string().rfind("monaco_links.", 0) == 0) fs::copy_file(e.path(), dir / e.path().filename());
    NWUnLoad();
    SetTurnMode(0);
    SetDirectory((dir.string() + "/").c_str());
    SetCoord(10);
    SetUnit(0);
    if (NWCreateSHP("monaco_links", 1, "") != 0 || NWLoad("") != 0) {
      std::fprintf(stderr, "Monaco network could not be created or loaded from %s\n", src.string().c_str());
      std::exit(1);
    }
    SetShortest();
    kvcalc().apply_cost_defaults();
    auto* s = new Monaco;
    s->csr = csr_of(kvbase().net(), kvcalc());
    std::fprintf(stderr, "Monaco: %d nodes, %d links\n", kvbase().net().node_count, kvbase().net().link_count);
    fs::remove_all(dir);
    return s;
  }();
  return *m;
}

void BM_MonacoOneToAll(benchmark::State& state) {
  Monaco& m = monaco();
  one_against_bgl(state, kvcalc(), kvbase().net(), *m.csr, false, 11);
}
BENCHMARK(BM_MonacoOneToAll)->Unit(benchmark::kMicrosecond)->Iterations(4000);

void BM_MonacoPointToPoint(benchmark::State& state) {
  Monaco& m = monaco();
  one_against_bgl(state, kvcalc(), kvbase().net(), *m.csr, true, 13);
}
BENCHMARK(BM_MonacoPointToPoint)->Unit(benchmark::kMicrosecond)->Iterations(4000);

void BM_SnapNode(benchmark::State& state) {
  Generated& g = fixture();
  std::size_t i = 0;
  NodeHit h;
  for (auto _ : state) {
    const auto& q = g.queries[i++ & 4095];
    benchmark::DoNotOptimize(snap_node(g.base, q.first, q.second, h));
  }
  state.counters["queries_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SnapNode);

void BM_SnapLocation(benchmark::State& state) {
  Generated& g = fixture();
  std::size_t i = 0;
  LocationHit h;
  for (auto _ : state) {
    const auto& q = g.queries[i++ & 4095];
    benchmark::DoNotOptimize(snap_location(g.base, q.first, q.second, h));
  }
  state.counters["queries_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SnapLocation);

void BM_FindNodeFast(benchmark::State& state) {
  Generated& g = fixture();
  std::size_t i = 0;
  NodeHit h;
  for (auto _ : state) {
    const auto& q = g.queries[i++ & 4095];
    benchmark::DoNotOptimize(nearest_node_indexed(g.base, q.first, q.second, h));
  }
  state.counters["queries_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FindNodeFast);

}  // namespace

BENCHMARK_MAIN();
