// The speed-up structure against the plain search: equal route costs, routes
// that replay to those costs, matrices equal to one-to-all rows, after every
// kind of cost change; structure files refused when damaged or foreign.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "../creation/creation_support.h"
#include "capi/library.h"
#include "korvo.h"
#include "network/kvbase.h"
#include "network/network.h"
#include "network/spatial.h"
#include "route_net.h"
#include "routing/attributes.h"
#include "routing/cost_matrix.h"
#include "routing/kvcalc.h"
#include "routing/speedup.h"

using namespace korvo;
using namespace korvo::test;

namespace {

bool near(double got, double want) { return std::fabs(got - want) <= 1e-6 * std::max(1.0, std::fabs(want)); }

struct Engine {
  TKorvoBase base;
  TKVcalc calc;
  explicit Engine(const std::string& dir) {
    calc.bind(&base);
    base.set_coord(XYKm);
    base.set_directory(dir);
  }
  void load(const RandomGraph& g) { base.install_network(build_network(g.nodes, g.links)); }
  Network& net() { return base.require_net(); }
  int accelerated = 0;  // routes the structure answered

  struct Answer {
    float cost = 0, extra = 0;
  };
  Answer plain(int32_t a, int32_t b) {
    set_speedup(calc, false);
    const float c = calc.SearchRoute(a, b);
    return {c, c >= 0 && calc.ExtraKept ? calc.NodeExtra[b] : 0.0f};
  }
  // The accelerated route; a changed cost model may take the plain search
  // once, never twice in a row.
  Answer fast(int32_t a, int32_t b) {
    set_speedup(calc, true);
    float c = 0;
    bool used = speedup_route(calc, a, b, &c);
    if (!used) used = speedup_route(calc, a, b, &c);
    accelerated += used;
    if (!used) c = calc.SearchRoute(a, b);  // unreachable: the plain search answers
    set_speedup(calc, false);
    return {c, c >= 0 && calc.ExtraKept ? calc.NodeExtra[b] : 0.0f};
  }
  // Walks RouteFind's list from the source, adding link costs and extras in
  // travel order, checking every link joins its nodes and may be travelled
  // that way, and that every node on it carries its cost.
  Answer replay(int32_t a, int32_t b) {
    const Network& n = net();
    EXPECT_GE(calc.RouteFind(b), 1);
    EXPECT_EQ(calc.RouteNodes[calc.RouteCount], a);
    Answer r;
    for (int32_t i = calc.RouteCount - 1; i >= 1; --i) {
      const int32_t p = calc.RouteNodes[i + 1], q = calc.RouteNodes[i];
      const int32_t sl = calc.RouteLinks[i], l = std::abs(sl);
      EXPECT_EQ(sl > 0 ? n.from[l] : n.to[l], p);
      EXPECT_EQ(sl > 0 ? n.to[l] : n.from[l], q);
      bool leaves = false;
      for (int32_t k = 0; k < n.valency(p); ++k) leaves |= n.links_of(p)[k] == l;
      EXPECT_TRUE(leaves && calc.passes_limits(l)) << "link " << l << " used against its rules";
      r.cost = calc.LinkCost(l) + r.cost;
      r.extra = calc.LinkExtra(l) + r.extra;
      EXPECT_EQ(calc.result_cost(q), r.cost);
    }
    return r;
  }
  // Every pair among `count` random nodes: the same cost (exactly, when
  // `exact`), and a listed route of that cost; extras equal where asked.
  void compare(std::mt19937& rng, int count, bool exact, bool extras) {
    const int32_t N = net().node_count;
    std::uniform_int_distribution<int32_t> pick(1, N);
    accelerated = 0;
    for (int k = 0; k < count; ++k) {
      const int32_t a = pick(rng), b = pick(rng);
      const Answer p = plain(a, b);
      const Answer f = fast(a, b);
      if (exact) {
        ASSERT_EQ(f.cost, p.cost) << a << " -> " << b;
      } else {
        ASSERT_TRUE(near(f.cost, p.cost)) << a << " -> " << b << ": " << f.cost << " vs " << p.cost;
      }
      if (f.cost <= 0) continue;
      const Answer r = replay(a, b);
      EXPECT_EQ(r.cost, f.cost);
      if (calc.ExtraKept) {
        EXPECT_EQ(r.extra, f.extra);
        if (extras) {
          EXPECT_TRUE(near(f.extra, p.extra)) << a << " -> " << b;
        }
      }
    }
    // Most pairs are connected: the structure answered them.
    EXPECT_GT(accelerated, count / 4);
  }
};

// Random graphs whose lengths and times are small integers: many routes of
// equal cost, and sums without rounding.
RandomGraph integer_graph(std::mt19937& rng, int n, int extra, bool zero_times) {
  RandomGraph g = random_graph(rng, n, extra, true, zero_times);
  for (LinkSpec& l : g.links) {
    if (l.from == 0) continue;
    l.length = std::round(l.length);
    if (l.length == 0) l.length = 1;
    l.time = std::round(l.time);
  }
  return g;
}

class Speedup : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fresh_dir(std::string("routing/speedup_") + info->name() + "_" + std::to_string(::getpid()));
  }
  std::string dir_;
};

TEST_F(Speedup, RandomNetworksWithTiesOneWayClosedAndZeroCosts) {
  std::mt19937 rng(31);
  for (int round = 0; round < 12; ++round) {
    Engine e(dir_);
    e.load(integer_graph(rng, 30 + 40 * round, 60 * round + 20, round % 3 == 2));
    if (round % 2) e.calc.SetFastest();
    else e.calc.SetShortest();
    e.calc.ExtraVarCreate();
    ASSERT_EQ(speedup_create(e.calc, nullptr), 0);
    e.compare(rng, 150, true, false);
    if (HasFatalFailure()) return;
  }
}

// Distinct real-valued costs, so that the extras belong to one route.
TEST_F(Speedup, ExtrasEqualThePlainSearchs) {
  std::mt19937 rng(5);
  Engine e(dir_);
  e.load(random_graph(rng, 400, 700, true));
  e.calc.SetFastest();
  e.calc.ExtraVarCreate();
  ASSERT_EQ(speedup_create(e.calc, nullptr), 0);
  e.compare(rng, 300, false, true);
}

// Every kind of change to costs or to what may be used, one after the other
// on the same structure: speeds, closures, one-way rules, cost weights and
// unit, limits, coordinates.
TEST_F(Speedup, EqualAfterEachKindOfCostChange) {
  std::mt19937 rng(77);
  Engine e(dir_);
  e.load(integer_graph(rng, 300, 500, false));
  Network& n = e.net();
  e.calc.SetShortest();
  e.calc.ExtraVarCreate();
  ASSERT_EQ(speedup_create(e.calc, nullptr), 0);
  std::uniform_int_distribution<int32_t> link(1, n.link_count);
  auto some_links = [&](auto&& change) {
    for (int k = 0; k < n.link_count / 10; ++k) {
      const int32_t l = link(rng);
      if (n.valid_link(l)) change(l);
    }
  };
  n.limit_layer[1].assign(static_cast<std::size_t>(n.link_count) + 1, 0);
  n.limit_layer_count = 1;
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"fastest", [&] { e.calc.SetFastest(); }},
      {"link times", [&] { some_links([&](int32_t l) { attr::set_link_time(e.base, l, std::round(n.length[l] * 3)); }); }},
      {"closures", [&] { some_links([&](int32_t l) { attr::close_link(e.base, l, kOpenClosed); }); }},
      {"one-way", [&] { some_links([&](int32_t l) { attr::close_link(e.base, l, l % 2 ? kOpenForward : kOpenBackward); }); }},
      {"reopened", [&] { some_links([&](int32_t l) { attr::close_link(e.base, l, kOpenTwoWay); }); }},
      {"limit data", [&] { some_links([&](int32_t l) { attr::limit_set(e.base, 1, l, 3); }); }},
      {"vehicle limit", [&] { attr::set_limit(e.calc, 1, 5); }},
      {"limit lifted", [&] { attr::set_limit(e.calc, 1, 0); }},
      {"weights", [&] { e.calc.SetCostDist(2); e.calc.SetCostTime(1); }},
      {"unit", [&] { e.base.set_units(Miles); }},
      {"coordinates", [&] { e.base.notify_stale(); }},
  };
  for (const auto& [what, change] : changes) {
    SCOPED_TRACE(what);
    change();
    // Miles make costs inexact decimals.
    e.compare(rng, 120, e.base.units() != Miles, false);
    if (HasFatalFailure()) return;
  }
}

// Rows of the matrix are the plain one-to-all searches' costs and extras,
// unreachable pairs included.
TEST_F(Speedup, MatrixEqualsOneToAllRows) {
  std::mt19937 rng(11);
  for (bool integer : {true, false}) {
    Engine e(dir_);
    e.load(integer ? integer_graph(rng, 500, 600, false) : random_graph(rng, 500, 600, true));
    e.calc.SetFastest();
    e.calc.ExtraVarCreate();
    ASSERT_EQ(speedup_create(e.calc, nullptr), 0);
    const Network& n = e.net();
    std::uniform_int_distribution<int32_t> pick(1, n.node_count);
    std::vector<int32_t> src(25), tgt(40);
    for (int32_t& v : src) v = pick(rng);
    for (int32_t& v : tgt) v = pick(rng);
    tgt[3] = src[2];  // a pair of one node
    std::vector<float> cost(src.size() * tgt.size()), extra(cost.size()), bare(cost.size());
    set_speedup(e.calc, false);
    EXPECT_FALSE(speedup_matrix(e.calc, src.data(), 25, tgt.data(), 40, cost.data(), nullptr));
    set_speedup(e.calc, true);
    ASSERT_TRUE(speedup_matrix(e.calc, src.data(), 25, tgt.data(), 40, cost.data(), extra.data()));
    ASSERT_TRUE(speedup_matrix(e.calc, src.data(), 25, tgt.data(), 40, bare.data(), nullptr));
    set_speedup(e.calc, false);
    int unreachable = 0;
    for (std::size_t i = 0; i < src.size(); ++i) {
      ASSERT_EQ(e.calc.SearchAll(src[i], StopAll, 0, 0, 0, 0), 0);
      for (std::size_t j = 0; j < tgt.size(); ++j) {
        const float want = e.calc.result_cost(tgt[j]), want_extra = e.calc.NodeExtra[tgt[j]];
        const std::size_t k = i * tgt.size() + j;
        unreachable += want == kUnreached;
        if (integer) {
          EXPECT_EQ(cost[k], want) << src[i] << " -> " << tgt[j];
          EXPECT_EQ(bare[k], want);
        } else {
          EXPECT_TRUE(near(cost[k], want)) << src[i] << " -> " << tgt[j];
          EXPECT_TRUE(near(bare[k], want));
          EXPECT_TRUE(near(extra[k], want_extra)) << src[i] << " -> " << tgt[j];
        }
      }
    }
    EXPECT_GT(unreachable, 0);  // the one-way links cut some nodes off
  }
}

// Where the structure cannot stand in for the plain search it declines.
TEST_F(Speedup, DeclinesWhatItDoesNotCover) {
  std::mt19937 rng(3);
  Engine e(dir_);
  e.load(integer_graph(rng, 60, 60, false));
  e.calc.SetShortest();
  float c = 0;
  set_speedup(e.calc, true);
  EXPECT_FALSE(get_speedup(e.calc));  // no structure yet
  EXPECT_FALSE(speedup_route(e.calc, 1, 2, &c));
  ASSERT_EQ(speedup_create(e.calc, nullptr), 0);
  EXPECT_TRUE(get_speedup(e.calc));
  e.calc.Alpha = 1;  // the estimate changes which routes the plain search finds
  EXPECT_FALSE(get_speedup(e.calc));
  EXPECT_FALSE(speedup_route(e.calc, 1, 2, &c));
  e.calc.Alpha = 0;
  e.calc.Hierarchy = true;
  e.calc.hierarchy_level = [](int32_t) { return 1; };
  EXPECT_FALSE(speedup_route(e.calc, 1, 2, &c));
  e.calc.Hierarchy = false;
  set_speedup(e.calc, false);
  EXPECT_FALSE(get_speedup(e.calc));
  EXPECT_FALSE(speedup_route(e.calc, 1, 2, &c));
}

// Only the route's nodes carry results after an accelerated route; nothing
// is left over from a plain search before it or an accelerated one before
// that.
TEST_F(Speedup, OnlyTheRoutesNodesCarryResults) {
  std::mt19937 rng(8);
  Engine e(dir_);
  e.load(integer_graph(rng, 200, 300, false));
  e.calc.SetShortest();
  ASSERT_EQ(speedup_create(e.calc, nullptr), 0);
  set_speedup(e.calc, true);
  const int32_t N = e.net().node_count;
  ASSERT_EQ(e.calc.SearchAll(1, StopAll, 0, 0, 0, 0), 0);
  for (int k = 0; k < 6; ++k) {
    const int32_t a = 1 + k * 7 % N, b = N - k;
    if (e.calc.SearchRoute(a, b) < 0) continue;
    const int32_t count = e.calc.RouteFind(b);
    int carried = 0;
    for (int32_t v = 1; v <= N; ++v) carried += e.calc.result_cost(v) < kUnreached;
    EXPECT_EQ(carried, count);
  }
}

// Matrices between positions inside links (the tours' matrices) equal the
// plain position searches, with one-way, closed and loop links, several
// positions on one link, positions at link ends, and a vehicle limit that
// bars some start links; the last round's matrix is computed in several
// blocks of rows. The plain matrix leaves its last search's start link
// behind; the structure's leaves it alone, which shows it answered.
TEST_F(Speedup, PositionMatricesEqualThePlainSearches) {
  std::mt19937 rng(19);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    Engine e(dir_);
    const bool many = round == 4;
    if (many) e.load(random_graph(rng, 1500, 1500, true));
    else e.load(round % 2 ? integer_graph(rng, 300, 400, false) : random_graph(rng, 300, 400, true));
    Network& n = e.net();
    if (round < 2 || many) e.calc.SetFastest();
    else e.calc.SetShortest();
    e.calc.ExtraVarCreate();
    std::uniform_int_distribution<int32_t> link(1, n.link_count);
    std::uniform_real_distribution<double> frac(0, 1);
    if (round == 3) {
      n.limit_layer[1].assign(static_cast<std::size_t>(n.link_count) + 1, 0);
      n.limit_layer_count = 1;
      for (int k = 0; k < n.link_count / 8; ++k)
        if (const int32_t l = link(rng); n.valid_link(l)) attr::limit_set(e.base, 1, l, 3);
      attr::set_limit(e.calc, 1, 5);
    }
    ASSERT_EQ(speedup_create(e.calc, nullptr), 0);
    MatrixRequest req;
    while (req.sources.size() < (many ? 3200u : 40u)) {
      const int32_t l = link(rng);
      if (!n.valid_link(l) || n.from[l] == 0) continue;
      const std::size_t k = req.sources.size();
      const double f = k % 10 == 1 ? 0.0 : k % 10 == 2 ? 1.0 : frac(rng);
      req.sources.push_back(MatrixPlace{0, l, f});
      if (k % 5 == 0) req.sources.push_back(MatrixPlace{0, l, frac(rng)});  // a second stop on the link
    }
    for (const MatrixPlace& p : req.sources)
      if (n.from[p.link] == n.to[p.link]) req.sources.push_back(MatrixPlace{0, p.link, 1 - p.pos});  // round a loop
    req.targets = req.sources;
    if (many) req.targets.resize(1000);
    const std::size_t cells = req.sources.size() * req.targets.size();
    std::vector<float> plain(cells), plain_x(cells), fast(cells), fast_x(cells);
    set_speedup(e.calc, false);
    ASSERT_EQ(cost_matrix(e.calc, req, plain.data(), plain_x.data()), 0);
    EXPECT_NE(e.calc.StartLink, 0);
    set_speedup(e.calc, true);
    e.calc.StartLink = 0;
    ASSERT_EQ(cost_matrix(e.calc, req, fast.data(), fast_x.data()), 0);
    EXPECT_EQ(e.calc.StartLink, 0) << "the plain search answered";
    set_speedup(e.calc, false);
    int unreached = 0, wrong = 0;
    std::string first;
    for (std::size_t k = 0; k < cells; ++k) {
      unreached += plain[k] == kUnreached;
      // Tied routes carry their own extras: integer costs and equal parallel
      // lengths tie, real-valued times hardly.
      const bool extra_ok = !(round == 0 || many) || near(fast_x[k], plain_x[k]);
      if (near(fast[k], plain[k]) && extra_ok) continue;
      if (wrong++ == 0) {
        const MatrixPlace &a = req.sources[k / req.targets.size()], &b = req.targets[k % req.targets.size()];
        first = std::to_string(a.link) + "@" + std::to_string(a.pos) + " -> " + std::to_string(b.link) + "@" +
                std::to_string(b.pos) + ": " + std::to_string(fast[k]) + " vs " + std::to_string(plain[k]) +
                ", extra " + std::to_string(fast_x[k]) + " vs " + std::to_string(plain_x[k]);
      }
    }
    EXPECT_EQ(wrong, 0) << "first: " << first;
    if (round % 2 == 0) {
      EXPECT_GT(unreached, 0);  // one-way and closed links cut some positions off
    }
  }
}

// Every arc of the contracted graph, each way it is travelled, stands for
// what its mid says: an original link joining its two ends at the arc's
// cost, or two lower arcs over the mid whose costs add up to it. Random
// graphs with one-way links and unequal times both ways give pairs of arcs
// to one head, one each way.
TEST_F(Speedup, EveryArcUnpacksToItsCost) {
  std::mt19937 rng(77);
  std::size_t split = 0;
  for (int round = 0; round < 4; ++round) {
    Engine e(dir_);
    e.load(random_graph(rng, 300 + 200 * round, 500 + 300 * round, true));
    if (round % 2) e.calc.SetFastest();
    else e.calc.SetShortest();
    ASSERT_EQ(speedup_create(e.calc, nullptr), 0);
    const SpeedupState& st = *e.calc.speedup;
    const SpeedupGraph& g = st.graph;
    const Network& n = e.net();
    EXPECT_TRUE(speedup_graph_sound(e.calc, g, st.order));
    ASSERT_EQ(g.first.size(), st.order.size() + 1);
    auto arc = [&](int32_t low, int32_t high, bool up) -> int32_t {
      for (int32_t a = g.first[low]; a < g.first[low + 1]; ++a)
        if (g.head_of(a) == high && g.goes(a, up)) return a;
      return -1;
    };
    for (int32_t r = 0; r + 1 < static_cast<int32_t>(g.first.size()); ++r)
      for (int32_t a = g.first[r]; a < g.first[r + 1]; ++a) {
        ASSERT_EQ(g.tail_of(a), r);
        ASSERT_TRUE(g.goes(a, true) || g.goes(a, false));
        if (a > g.first[r] && g.head_of(a) == g.head_of(a - 1)) ++split;
        for (const bool up : {true, false}) {
          if (!g.goes(a, up)) continue;
          const float cost = g.cost[a];
          ASSERT_TRUE(std::isfinite(cost));
          const int32_t from = up ? r : g.head_of(a), to = up ? g.head_of(a) : r, mid = g.mid[a];
          if (mid < 0) {
            const int32_t l = -mid, p = st.order[from], q = st.order[to];
            ASSERT_TRUE((n.from[l] == p && n.to[l] == q) || (n.from[l] == q && n.to[l] == p)) << "arc " << a;
            EXPECT_EQ(cost, e.calc.LinkCost(l)) << "arc " << a;
          } else {
            const int32_t down_arc = arc(mid, from, false), up_arc = arc(mid, to, true);
            ASSERT_TRUE(mid < r && down_arc >= 0 && up_arc >= 0) << "arc " << a;
            EXPECT_EQ(cost, g.cost[down_arc] + g.cost[up_arc]) << "arc " << a;
          }
        }
      }
  }
  EXPECT_GT(split, 0u);
}

// ---- the structure file, through the exports ----

class SpeedupFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fresh_dir("routing/speedup_files_" + std::to_string(::getpid()));
    ASSERT_EQ(create_monaco_network(dir_), 0);
    ASSERT_EQ(NWLoad(""), 0);
  }
  void TearDown() override {
    SetSpeedup(0);
    NWUnLoad();
  }
  std::string dir_;
};

TEST_F(SpeedupFiles, MonacoRoutesViaAndReload) {
  SetFastest();
  EXPECT_EQ(GetSpeedup(), 0);
  ASSERT_EQ(SpeedupCreate(), 0);
  SetSpeedup(1);
  EXPECT_EQ(GetSpeedup(), 1);
  const int32_t N = kvbase().net().node_count;
  std::mt19937 rng(2);
  std::uniform_int_distribution<int32_t> pick(1, N);
  for (int k = 0; k < 300; ++k) {
    const int32_t a = pick(rng), b = pick(rng);
    SetSpeedup(0);
    const double plain = Route("", a, b);
    SetSpeedup(1);
    const double fast = Route("", a, b);
    ASSERT_TRUE(near(fast, plain)) << a << " -> " << b;
    if (fast > 0) {  // answered by the structure: only the route's nodes are set
      int carried = 0;
      for (int32_t v = 1; v <= N; ++v) carried += GetNodeCost(v) < kUnreached;
      EXPECT_EQ(carried, RouteFind(b));
    }
    EXPECT_EQ(static_cast<float>(fast), RouteA(0, a, b));
  }
  for (int32_t i = 1; i <= 12; ++i) NodeListSet(i, pick(rng));
  for (int k = 0; k < 10; ++k) {
    const int32_t a = pick(rng), b = pick(rng);
    SetSpeedup(0);
    const int32_t plain = RouteVia(a, b, 12);
    SetSpeedup(1);
    EXPECT_EQ(RouteVia(a, b, 12), plain);
  }
  // The file comes back with the network.
  NWUnLoad();
  ASSERT_EQ(NWLoad(""), 0);
  EXPECT_EQ(GetSpeedup(), 1);
  // Turn mode is left to the plain search.
  NWUnLoad();
  SetTurnMode(1);
  ASSERT_EQ(NWLoad(""), 0);
  EXPECT_EQ(GetSpeedup(), 0);
  NWUnLoad();
  SetTurnMode(0);
}

TEST_F(SpeedupFiles, DamagedTruncatedAndForeignFilesAreRefused) {
  ASSERT_EQ(SpeedupCreate(), 0);
  const std::string path = dir_ + "speedup.bin";
  const std::string good = read_file(path);
  std::string swapped = good;  // two ranks exchanged: a sound order, a wrong sum
  std::swap(swapped[32], swapped[36]);
  std::string foreign = good;  // another network's fingerprint
  foreign[24] ^= 1;
  std::string version = good;
  version[8] = 9;
  const std::vector<std::pair<std::string, int32_t>> cases = {
      {good.substr(0, good.size() - 1), kLoadFailed},
      {good.substr(0, 20), kLoadFailed},
      {"", kLoadFailed},
      {good + "x", kLoadFailed},
      {swapped, kLoadFailed},
      {foreign, kWrongVersion},
      {version, kWrongVersion},
      {std::string(good.size(), '\xff'), kLoadFailed},
  };
  SetSpeedup(1);
  const int32_t N = kvbase().net().node_count;
  for (const auto& [bytes, code] : cases) {
    write_file(path, bytes);
    EXPECT_EQ(speedup_load(kvcalc()), code);
    EXPECT_EQ(GetSpeedup(), 0);
    NWUnLoad();
    ASSERT_EQ(NWLoad(""), 0);  // a refused file never fails the load
    EXPECT_EQ(GetSpeedup(), 0);
    EXPECT_GT(Route("", 1, N), 0);
  }
  write_file(path, good);
  EXPECT_EQ(speedup_load(kvcalc()), 0);
  EXPECT_EQ(GetSpeedup(), 1);
}

// Routes between a few fixed pairs equal with the structure on and off.
void expect_routes_equal_plain(int32_t pairs) {
  const int32_t N = kvbase().net().node_count;
  std::mt19937 rng(7);
  std::uniform_int_distribution<int32_t> pick(1, N);
  for (int k = 0; k < pairs; ++k) {
    const int32_t a = pick(rng), b = pick(rng);
    SetSpeedup(0);
    const double plain = Route("", a, b);
    SetSpeedup(1);
    ASSERT_TRUE(near(Route("", a, b), plain)) << a << " -> " << b;
  }
}

bool same_graph(const SpeedupGraph& a, const SpeedupGraph& b) {
  return a.first == b.first && a.head == b.head && a.cost == b.cost && a.mid == b.mid;
}

TEST_F(SpeedupFiles, StoredGraphIsReadUnderItsCostsAndContractedUnderOthers) {
  SetFastest();
  ASSERT_EQ(SpeedupCreate(), 0);
  const SpeedupGraph created = kvcalc().speedup->graph;
  ASSERT_FALSE(created.head.empty());
  NWUnLoad();
  ASSERT_EQ(NWLoad(""), 0);
  SetFastest();
  EXPECT_TRUE(kvcalc().speedup->graph.head.empty());  // not read before it is needed
  SetSpeedup(1);
  expect_routes_equal_plain(40);
  EXPECT_TRUE(kvcalc().speedup->graph_from_file);
  EXPECT_TRUE(same_graph(kvcalc().speedup->graph, created));

  // Other costs: contracted from the order; the file's costs again: read again.
  SetCostDist(2);
  expect_routes_equal_plain(40);
  EXPECT_FALSE(kvcalc().speedup->graph_from_file);
  EXPECT_FALSE(kvcalc().speedup->graph.head.empty());
  SetFastest();
  expect_routes_equal_plain(40);
  EXPECT_TRUE(kvcalc().speedup->graph_from_file);
}

uint64_t fnv_bytes(const std::string& s) {
  uint64_t h = 14695981039346656037ULL;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}

TEST_F(SpeedupFiles, DamagedGraphSectionsAndOrderOnlyFilesAreContractedFromTheOrder) {
  SetFastest();
  ASSERT_EQ(SpeedupCreate(), 0);
  const std::string path = dir_ + "speedup.bin";
  const std::string good = read_file(path);
  const std::size_t order_end = 32 + 4 * static_cast<std::size_t>(kvbase().net().node_count) + 8;
  std::string damaged = good;  // an arc's head changed: the graph's checksum fails
  damaged[order_end + 24 + 4 * (kvbase().net().node_count + 1) + 1] ^= 1;
  std::string order_only = good.substr(0, order_end - 8);  // the first version of the file
  order_only[8] = 1;
  const uint64_t sum = fnv_bytes(order_only);
  order_only.append(reinterpret_cast<const char*>(&sum), 8);
  for (const std::string& bytes : {damaged, order_only}) {
    NWUnLoad();
    write_file(path, bytes);
    ASSERT_EQ(NWLoad(""), 0);
    SetFastest();
    SetSpeedup(1);
    EXPECT_EQ(GetSpeedup(), 1);
    expect_routes_equal_plain(40);
    EXPECT_FALSE(kvcalc().speedup->graph_from_file);
    EXPECT_FALSE(kvcalc().speedup->graph.head.empty());
  }
}

// A graph whose file checksum holds but whose arcs were made up is refused
// before any route reads it.
TEST_F(SpeedupFiles, ForgedGraphsAreNotSound) {
  SetFastest();
  ASSERT_EQ(SpeedupCreate(), 0);
  const SpeedupState& st = *kvcalc().speedup;
  const SpeedupGraph& good = st.graph;
  ASSERT_TRUE(speedup_graph_sound(kvcalc(), good, st.order));
  int32_t link_arc = -1, shortcut = -1;
  for (int32_t a = 0; a < static_cast<int32_t>(good.head.size()); ++a) {
    if (good.mid[static_cast<std::size_t>(a)] < 0 && link_arc < 0) link_arc = a;
    if (good.mid[static_cast<std::size_t>(a)] >= 0 && shortcut < 0) shortcut = a;
  }
  ASSERT_GE(link_arc, 0);
  ASSERT_GE(shortcut, 0);
  const auto at = [](int32_t a) { return static_cast<std::size_t>(a); };
  const uint32_t ways = SpeedupGraph::kUp | SpeedupGraph::kDown;
  const std::vector<std::pair<const char*, std::function<void(SpeedupGraph&)>>> forgeries = {
      {"link cost", [&](SpeedupGraph& g) { g.cost[at(link_arc)] += 1; }},
      {"shortcut cost", [&](SpeedupGraph& g) { g.cost[at(shortcut)] *= 0.5f; }},
      {"NaN cost", [&](SpeedupGraph& g) { g.cost[at(shortcut)] = std::nanf(""); }},
      {"infinite cost", [&](SpeedupGraph& g) { g.cost[at(link_arc)] = INFINITY; }},
      {"another link", [&](SpeedupGraph& g) { g.mid[at(link_arc)] = g.mid[at(link_arc)] == -1 ? -2 : -1; }},
      {"link out of range", [&](SpeedupGraph& g) { g.mid[at(link_arc)] = -kvbase().net().link_count - 1; }},
      {"middle above the tail", [&](SpeedupGraph& g) { g.mid[at(shortcut)] = g.tail_of(shortcut); }},
      {"head below the tail",
       [&](SpeedupGraph& g) { g.head[at(link_arc)] = static_cast<uint32_t>(g.tail_of(link_arc)) | ways; }},
      {"head out of range", [&](SpeedupGraph& g) { g.head.back() = static_cast<uint32_t>(g.first.size()) | ways; }},
      {"no way", [&](SpeedupGraph& g) { g.head[at(link_arc)] &= SpeedupGraph::kRank; }},
      {"a way twice", [&](SpeedupGraph& g) {
         const int32_t t = g.tail_of(link_arc);
         g.head.insert(g.head.begin() + link_arc, g.head[at(link_arc)] | ways);
         g.cost.insert(g.cost.begin() + link_arc, g.cost[at(link_arc)]);
         g.mid.insert(g.mid.begin() + link_arc, g.mid[at(link_arc)]);
         for (std::size_t r = static_cast<std::size_t>(t) + 1; r < g.first.size(); ++r) ++g.first[r];
       }},
      {"offsets", [&](SpeedupGraph& g) { g.first.back() -= 1; }},
      {"short cost array", [&](SpeedupGraph& g) { g.cost.pop_back(); }},
  };
  for (const auto& [what, forge] : forgeries) {
    SpeedupGraph g = good;
    forge(g);
    EXPECT_FALSE(speedup_graph_sound(kvcalc(), g, st.order)) << what;
  }
}

// Every array of the network, as bytes, to see it come back as it was.
std::string snapshot(const Network& n) {
  std::string out;
  auto put = [&](const auto& v) {
    out.append(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(v[0]));
    out += '|';
  };
  put(n.cnt), put(n.first), put(n.slots), put(n.from), put(n.to), put(n.length), put(n.time_store), put(n.time_class);
  put(n.order), put(n.rank), put(n.node_index), put(n.node_ignore), put(n.link_ignore);
  for (const auto& layer : n.limit_layer) put(layer);
  std::vector<double> xy;
  for (std::size_t i = 0; i < n.x.size(); ++i) xy.insert(xy.end(), {n.x[i], n.y[i]});
  put(xy);
  if (n.grid) {
    put(n.grid->start);
    put(n.grid->entries);
  }
  return out;
}

TEST_F(SpeedupFiles, NetworkComesBackWholeAfterCreateCancelAndCallbacks) {
  // Settings that make optional arrays: ignore sets, times of their own.
  Coordinate2NodeIgnoreSet(3);
  Coordinate2LocationIgnoreSet(4);
  ASSERT_EQ(SetLinkTime(5, 2.5), 0);
  const std::string before = snapshot(kvbase().net());
  ASSERT_GT(kvbase().net().grid->entries.size(), 0u);
  const double route = Route("", 1, 200);
  auto results = [] {
    std::vector<double> r;
    for (int32_t v = 1; v <= NodeMax(); ++v) r.push_back(GetNodeCost(v));
    return r;
  };
  const std::vector<double> costs = results();
  // Exports called from the progress callback while the arrays are aside
  // find no network, and cannot unload or replace it.
  struct Seen {
    int calls = 0;
    int32_t node_max = 0, route = 0, load = 0, snap = 0;
  } seen;
  SetProgressCallback(
      [](int32_t percent, const char*, void* p) -> int32_t {
        auto& s = *static_cast<Seen*>(p);
        if (percent >= 20 && percent < 100 && s.calls++ == 0) {
          s.node_max = NodeMax();
          s.route = static_cast<int32_t>(Route("", 1, 200));
          int32_t node = 0;
          double d = 0;
          s.snap = Coordinate2Node(7.42, 43.73, &node, &d);
          NWUnLoad();
          s.load = NWLoad("");
        }
        return 0;
      },
      &seen);
  ASSERT_EQ(SpeedupCreate(), 0);
  SetProgressCallback(nullptr, nullptr);
  ASSERT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.node_max, kNotLoaded);
  EXPECT_EQ(seen.route, kNotLoaded);
  EXPECT_EQ(seen.snap, kNotLoaded);
  EXPECT_EQ(seen.load, kGeneral);
  ASSERT_TRUE(kvbase().loaded());
  EXPECT_EQ(snapshot(kvbase().net()), before);
  EXPECT_EQ(results(), costs);
  EXPECT_EQ(Route("", 1, 200), route);

  // Cancelled once the arrays are aside: back as they were too.
  SetProgressCallback([](int32_t percent, const char*, void*) -> int32_t { return percent >= 20 && percent < 100; },
                      nullptr);
  EXPECT_EQ(SpeedupCreate(), kCancelled);
  SetProgressCallback(nullptr, nullptr);
  ASSERT_TRUE(kvbase().loaded());
  EXPECT_EQ(snapshot(kvbase().net()), before);
  SetSpeedup(0);
  EXPECT_EQ(Route("", 1, 200), route);
}

TEST_F(SpeedupFiles, ArraysThatCannotComeBackUnloadTheNetwork) {
  // The scratch file emptied under the contraction: the network cannot be
  // made whole, so it is unloaded rather than left with holes.
  const std::string spill = dir_ + "speedup.bin.arcs.tmp";
  SetProgressCallback(
      [](int32_t percent, const char*, void* path) -> int32_t {
        if (percent >= 20 && percent < 100) {
          EXPECT_EQ(::truncate(static_cast<std::string*>(path)->c_str(), 0), 0);
        }
        return 0;
      },
      const_cast<std::string*>(&spill));
  EXPECT_EQ(SpeedupCreate(), kFileError);
  SetProgressCallback(nullptr, nullptr);
  EXPECT_FALSE(kvbase().loaded());
  EXPECT_EQ(Route("", 1, 200), kNotLoaded);
  EXPECT_FALSE(std::ifstream(spill).good());
  EXPECT_FALSE(std::ifstream(dir_ + "speedup.bin").good());
  ASSERT_EQ(NWLoad(""), 0);
}

TEST_F(SpeedupFiles, CancelledCreateKeepsTheStructureOfBefore) {
  SetFastest();
  ASSERT_EQ(SpeedupCreate(), 0);
  const std::string file = read_file(dir_ + "speedup.bin");
  SetSpeedup(1);
  const double route = Route("", 1, 200);
  SetProgressCallback([](int32_t percent, const char*, void*) -> int32_t { return percent >= 20 && percent < 100; },
                      nullptr);
  EXPECT_EQ(SpeedupCreate(), kCancelled);
  SetProgressCallback(nullptr, nullptr);
  EXPECT_EQ(read_file(dir_ + "speedup.bin"), file);
  EXPECT_EQ(GetSpeedup(), 1);
  EXPECT_EQ(Route("", 1, 200), route);
}

TEST_F(SpeedupFiles, CancelLeavesNoFile) {
  // At the start, and once the contraction has begun writing its arcs aside.
  for (const int32_t at : {0, 20}) {
    SetProgressCallback(
        [](int32_t percent, const char*, void* at) -> int32_t {
          return percent >= *static_cast<const int32_t*>(at) && percent < 100;
        },
        const_cast<int32_t*>(&at));
    EXPECT_EQ(SpeedupCreate(), kCancelled) << at;
    SetProgressCallback(nullptr, nullptr);
    EXPECT_FALSE(std::ifstream(dir_ + "speedup.bin").good());
    EXPECT_FALSE(std::ifstream(dir_ + "speedup.bin.arcs.tmp").good());
    SetSpeedup(1);
    EXPECT_EQ(GetSpeedup(), 0);
  }
}

}  // namespace
