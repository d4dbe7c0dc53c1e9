#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <queue>
#include <random>

#include "base/errors.h"
#include "network/kvbase.h"
#include "network/network.h"
#include "route_net.h"
#include "routing/kvcalc.h"
#include "routing/locations.h"

using namespace korvo;
using namespace korvo::test;

namespace {

struct Engine {
  TKorvoBase base;
  TKVcalc calc;
  Engine() {
    calc.bind(&base);
    base.set_coord(XYKm);
  }
  void load(const std::vector<NodeXY>& nodes, const std::vector<LinkSpec>& links) {
    base.install_network(build_network(nodes, links));
  }
  const Network& net() { return base.net(); }
};

constexpr double kInf = std::numeric_limits<double>::infinity();

// The split-graph reference: the start and end positions become nodes of
// their own, joined to their link's ends by the two parts of the link.
struct Split {
  int n;
  std::vector<std::vector<std::pair<int, double>>> adj;
  explicit Split(int nodes) : n(nodes), adj(nodes + 3) {}
  int S() const { return n + 1; }
  int E() const { return n + 2; }
  void add(int u, int v, double c) { adj[u].push_back({v, c}); }
  std::vector<double> run(int src) const {
    std::vector<double> d(adj.size(), kInf);
    using Q = std::pair<double, int>;
    std::priority_queue<Q, std::vector<Q>, std::greater<Q>> q;
    d[src] = 0;
    q.push({0, src});
    while (!q.empty()) {
      auto [c, u] = q.top();
      q.pop();
      if (c > d[u]) continue;
      for (auto [v, w] : adj[u])
        if (c + w < d[v]) q.push({d[v] = c + w, v});
    }
    return d;
  }
};

Split network_part(int n, const std::vector<LinkSpec>& links, const std::vector<double>& cost) {
  Split g(n);
  for (std::size_t i = 0; i < links.size(); ++i) {
    const LinkSpec& s = links[i];
    if (s.from == 0 || s.length <= 0) continue;
    if (!(s.open & 1024)) g.add(s.from, s.to, cost[i + 1]);
    if (!(s.open & 512)) g.add(s.to, s.from, cost[i + 1]);
  }
  return g;
}

// Reference of a position-to-position route with approaches (loops excluded).
double reference_route(int n, const std::vector<LinkSpec>& links, const std::vector<double>& cost, int a, double s,
                       int b, double e, int sa, int ea, bool ignore_closed) {
  Split g = network_part(n, links, cost);
  const LinkSpec& A = links[a - 1];
  const LinkSpec& B = links[b - 1];
  const bool same_closed_ok = a == b && ignore_closed;
  const bool aclosed = A.open == 1536;
  const bool fwd = (aclosed ? same_closed_ok : !(A.open & 1024)) && sa != 1024;
  const bool bwd = (aclosed ? same_closed_ok : !(A.open & 512)) && sa != 512;
  const bool bclosed = B.open == 1536;
  const bool arr_fwd = (bclosed ? ignore_closed : !(B.open & 1024)) && ea != 1024;
  const bool arr_bwd = (bclosed ? ignore_closed : !(B.open & 512)) && ea != 512;
  if (fwd) g.add(g.S(), A.to, (1 - s) * cost[a]);
  if (bwd) g.add(g.S(), A.from, s * cost[a]);
  if (arr_fwd) g.add(B.from, g.E(), e * cost[b]);
  if (arr_bwd) g.add(B.to, g.E(), (1 - e) * cost[b]);
  if (a == b && ((e >= s && fwd && arr_fwd) || (e <= s && bwd && arr_bwd))) g.add(g.S(), g.E(), std::fabs(e - s) * cost[a]);
  const double d = g.run(g.S())[g.E()];
  return std::isinf(d) ? -33 : d;
}

bool close_to(double got, double want) { return std::fabs(got - want) <= 1e-3 * std::max(1.0, std::fabs(want)); }

std::vector<double> costs_of(Engine& e) {
  std::vector<double> c(e.net().link_count + 1, 0);
  for (int32_t l = 1; l <= e.net().link_count; ++l)
    if (e.net().valid_link(l)) c[l] = e.calc.LinkCost(l);
  return c;
}

// Walks the listed route: it joins the start to the end, and the extra value
// is that of its links and the two parts of the end links.
void check_route(Engine& e, int32_t a, double s, int32_t b, double t, const PositionRoute& r) {
  const TKVcalc& c = e.calc;
  const Network& n = e.net();
  ASSERT_EQ(r.node_count, c.RouteCount);
  if (r.node_count == 0) {
    EXPECT_EQ(a, b);
    EXPECT_NEAR(r.extra, std::fabs(t - s) * c.LinkExtra(a), 1e-3);
    return;
  }
  EXPECT_EQ(c.RouteNodes[1], r.end_side ? n.to[b] : n.from[b]);
  EXPECT_EQ(c.RouteNodes[c.RouteCount], r.start_side ? n.to[a] : n.from[a]);
  double x = (r.start_side ? 1 - s : s) * c.LinkExtra(a) + (r.end_side ? 1 - t : t) * c.LinkExtra(b);
  for (int32_t i = 1; i < c.RouteCount; ++i) x += c.LinkExtra(std::abs(c.RouteLinks[i]));
  EXPECT_NEAR(r.extra, x, 1e-3 * std::max(1.0, x));
}

}  // namespace

// RouteDyn with every approach pair against the split-graph reference, on
// random graphs with one-way, closed and parallel links.
TEST(Locations, RouteMatchesSplitGraph) {
  std::mt19937 rng(77);
  int compared = 0, reached = 0;
  for (int round = 0; round < 30; ++round) {
    const int nn = 15 + round;
    RandomGraph g = random_graph(rng, nn, nn, true, false);
    Engine e;
    e.load(g.nodes, g.links);
    e.calc.SetShortest();
    // Alpha > 0 takes the search with estimates (lengths are never below the
    // straight line, so the estimate never overrates), 0 the plain one.
    e.calc.SetAlpha(round % 3 == 1 ? 0.5f : 0.0f);
    // Extras kept take the queue with full items.
    if (round % 4 == 2) e.calc.ExtraVarCreate();
    const std::vector<double> cost = costs_of(e);
    std::vector<int> pick;
    for (std::size_t i = 0; i < g.links.size(); ++i)
      if (g.links[i].from != 0 && g.links[i].from != g.links[i].to && g.links[i].length > 0) pick.push_back(int(i) + 1);
    std::uniform_int_distribution<std::size_t> li(0, pick.size() - 1);
    std::uniform_real_distribution<double> fr(0.01, 0.99);
    for (int k = 0; k < 12; ++k) {
      const int a = pick[li(rng)], b = k % 4 == 0 ? a : pick[li(rng)];
      const double s = fr(rng), t = fr(rng);
      e.calc.IgnoreClosedEndLink = k % 3 == 0;
      for (int sa : {0, 512, 1024})
        for (int ea : {0, 512, 1024}) {
          PositionRoute r;
          const double got = SearchRouteFromPosition(e.calc, a, b, s, t, sa, ea, r);
          const double want = reference_route(nn, g.links, cost, a, s, b, t, sa, ea, e.calc.IgnoreClosedEndLink);
          ASSERT_TRUE(close_to(got, want)) << "round " << round << " " << a << "@" << s << " -> " << b << "@" << t
                                           << " approaches " << sa << "/" << ea << ": " << got << " vs " << want;
          if (want >= 0) check_route(e, a, s, b, t, r);
          ++compared;
          reached += want >= 0;
        }
    }
  }
  EXPECT_GT(reached, compared / 3);
}

// GetLinkCostDyn after a node search and after a position search.
TEST(Locations, CostToPositionMatchesSplitGraph) {
  std::mt19937 rng(5);
  for (int round = 0; round < 20; ++round) {
    const int nn = 20 + round;
    RandomGraph g = random_graph(rng, nn, nn, true, round % 2 == 1);
    Engine e;
    e.load(g.nodes, g.links);
    if (round % 2) e.calc.SetFastest(); else e.calc.SetShortest();
    const std::vector<double> cost = costs_of(e);
    std::vector<int> pick;
    for (std::size_t i = 0; i < g.links.size(); ++i)
      if (g.links[i].from != 0 && g.links[i].from != g.links[i].to && g.links[i].length > 0) pick.push_back(int(i) + 1);
    std::uniform_int_distribution<std::size_t> li(0, pick.size() - 1);
    std::uniform_real_distribution<double> fr(0.01, 0.99);

    const int src = 1 + round % nn;
    ASSERT_EQ(e.calc.SearchAll(src, StopAll, 0, 0, 0, 0), 0);
    Split base = network_part(nn, g.links, cost);
    const std::vector<double> from_node = base.run(src);
    for (int k = 0; k < 20; ++k) {
      const int l = pick[li(rng)];
      const double p = fr(rng);
      const LinkSpec& L = g.links[l - 1];
      double want = kInf;
      if (!(L.open & 1024) && L.open != 1536) want = std::min(want, from_node[L.from] + p * cost[l]);
      if (!(L.open & 512) && L.open != 1536) want = std::min(want, from_node[L.to] + (1 - p) * cost[l]);
      PositionRoute r;
      const double got = CostToPosition(e.calc, l, p, 0, false, r);
      if (std::isinf(want))
        EXPECT_EQ(got, 1.0E38);
      else
        EXPECT_TRUE(close_to(got, want)) << got << " vs " << want;
    }

    const int a = pick[li(rng)];
    const double s = fr(rng);
    ASSERT_EQ(SearchAllFromPosition(e.calc, a, s, 0, StopAll, 0, 0, 0, 0), 0);
    for (int k = 0; k < 20; ++k) {
      const int l = k == 0 ? a : pick[li(rng)];
      const double p = fr(rng);
      if (g.links[l - 1].open == 1536) continue;
      double want = reference_route(nn, g.links, cost, a, s, l, p, 0, 0, false);
      PositionRoute r;
      const double got = CostToPosition(e.calc, l, p, 0, true, r);
      EXPECT_TRUE(close_to(got, want)) << "link " << l << " start " << a << ": " << got << " vs " << want;
      if (want >= 0) check_route(e, a, s, l, p, r);
    }
  }
}

// Same-link routes on a small line: ahead, behind, against a one-way link,
// and the way round a cheap detour.
TEST(Locations, SameLinkRoutes) {
  // 1 --(1: 10 km)-- 2, and 2 --(2: 1 km)-- 3 --(3: 1 km)-- 1 as a detour.
  const std::vector<NodeXY> nodes{{0, 0}, {10, 0}, {5, 1}};
  struct Case {
    int32_t open;
    double s, e;
    double want;
    int32_t count;
  };
  const Case cases[] = {
      {0, 0.2, 0.6, 4.0, 0},       // direct, ahead
      {0, 0.6, 0.2, 4.0, 0},       // direct, behind
      {0, 0.1, 0.9, 1 + 2 + 1, 3},  // the detour beats 8 km along the link
      {1024, 0.2, 0.6, 2 + 2 + 4, 3},  // one-way against: round through the network
      {512, 0.6, 0.2, 4 + 2 + 2, 3},
  };
  for (const Case& k : cases) {
    Engine e;
    e.load(nodes, {{1, 2, 10, k.open}, {2, 3, 1}, {3, 1, 1}});
    e.calc.SetShortest();
    PositionRoute r;
    const double got = SearchRouteFromPosition(e.calc, 1, 1, k.s, k.e, 0, 0, r);
    EXPECT_NEAR(got, k.want, 1e-4) << k.open << " " << k.s << "->" << k.e;
    EXPECT_EQ(r.node_count, k.count);
  }
  // A loop link: the shorter way round the loop, with a one-node route when
  // it passes the loop's node.
  {
    Engine e;
    e.load({{0, 0}, {5, 0}}, {{1, 1, 10}, {1, 2, 5}});
    e.calc.SetShortest();
    PositionRoute r;
    EXPECT_NEAR(SearchRouteFromPosition(e.calc, 1, 1, 0.2, 0.6, 0, 0, r), 4, 1e-4);
    EXPECT_EQ(r.node_count, 0);
    EXPECT_NEAR(SearchRouteFromPosition(e.calc, 1, 1, 0.2, 0.9, 0, 0, r), 3, 1e-4);
    EXPECT_EQ(r.node_count, 1);
    EXPECT_EQ(r.end_side, 1);
    EXPECT_NEAR(SearchRouteFromPosition(e.calc, 1, 1, 0.9, 0.2, 0, 0, r), 3, 1e-4);
    EXPECT_EQ(r.start_side, 1);
    // From a loop to another link: only the nearer side of the loop is left.
    EXPECT_NEAR(SearchRouteFromPosition(e.calc, 1, 2, 0.9, 0.5, 0, 0, r), 1 + 2.5, 1e-4);
    EXPECT_EQ(r.start_side, 1);
    EXPECT_NEAR(SearchRouteFromPosition(e.calc, 1, 2, 0.2, 0.5, 0, 0, r), 2 + 2.5, 1e-4);
    EXPECT_EQ(r.start_side, 0);
  }
  // No way round at all.
  Engine e;
  e.load(nodes, {{1, 2, 10, 1024}});
  PositionRoute r;
  EXPECT_EQ(SearchRouteFromPosition(e.calc, 1, 1, 0.2, 0.6, 0, 0, r), -33);
  EXPECT_EQ(e.calc.RouteCount, 0);
}

// A closed end link is reachable only with IgnoreClosedEndLink; approach 512
// at the start never leaves towards the from-node.
TEST(Locations, ClosedEndLinkAndApproach) {
  const std::vector<NodeXY> nodes{{0, 0}, {10, 0}, {20, 0}};
  Engine e;
  e.load(nodes, {{1, 2, 10}, {2, 3, 10, 1536}});
  e.calc.SetShortest();
  PositionRoute r;
  EXPECT_EQ(SearchRouteFromPosition(e.calc, 1, 2, 0.5, 0.5, 0, 0, r), -33);
  e.calc.IgnoreClosedEndLink = true;
  EXPECT_NEAR(SearchRouteFromPosition(e.calc, 1, 2, 0.5, 0.5, 0, 0, r), 10, 1e-4);
  EXPECT_EQ(r.start_side, 1);
  EXPECT_EQ(r.end_side, 0);
  // 0 -> 1 on link 1 behind the start: approach 1024 at the start is fine,
  // 512 leaves no way there.
  Engine f;
  f.load(nodes, {{1, 2, 10}, {1, 3, 20}});
  f.calc.SetShortest();
  EXPECT_NEAR(SearchRouteFromPosition(f.calc, 1, 2, 0.5, 0.5, 1024, 0, r), 15, 1e-4);
  EXPECT_EQ(r.start_side, 0);
  EXPECT_NEAR(SearchRouteFromPosition(f.calc, 1, 2, 0.5, 0.5, 512, 0, r), 5 + 10 + 10, 1e-4);
  EXPECT_EQ(r.start_side, 1);
  // Bad input.
  EXPECT_THROW(SearchRouteFromPosition(f.calc, 1, 2, 0.0, 0.5, 0, 0, r), KvError);
  EXPECT_THROW(SearchRouteFromPosition(f.calc, 1, 2, 0.5, 1.0, 0, 0, r), KvError);
  EXPECT_THROW(SearchRouteFromPosition(f.calc, 1, 9, 0.5, 0.5, 0, 0, r), KvError);
  EXPECT_THROW(SearchRouteFromPosition(f.calc, 1, 2, 0.5, 0.5, 7, 0, r), KvError);
}

// The lists: growth, the index ceiling, and entries that outlive their network.
TEST(Locations, Lists) {
  Engine e;
  e.load({{0, 0}, {10, 0}, {20, 0}}, {{1, 2, 10}, {2, 3, 10}});
  TKVcalc& c = e.calc;
  EXPECT_EQ(location_list_set(c, 1, 2, 0.5), 0);
  EXPECT_EQ(location_list_set(c, 1, 2, 1.0), kOutOfBounds);
  EXPECT_EQ(location_list_set(c, 1, 3, 0.5), kOutOfBounds);
  EXPECT_EQ(location_list_set(c, 0, 1, 0.5), kOutOfBounds);
  EXPECT_EQ(location_list_set(c, 10000001, 1, 0.5), kOutOfBounds);
  EXPECT_EQ(c.LocationListCapacity, 3000);
  EXPECT_EQ(location_list_set(c, 3001, 1, 0.25), 0);
  EXPECT_EQ(c.LocationListCapacity, 3100);
  EXPECT_EQ(location_list_set(c, 5000, 1, 0.25), 0);
  EXPECT_EQ(c.LocationListCapacity, 5000);
  int32_t l = 0;
  double f = 0;
  EXPECT_EQ(location_list_get(c, 3001, l, f), 0);
  EXPECT_EQ(l, 1);
  EXPECT_EQ(f, 0.25);
  EXPECT_EQ(location_list_get(c, 4000, l, f), 0);
  EXPECT_EQ(l, 0);
  EXPECT_EQ(location_list_get(c, 5001, l, f), kOutOfBounds);
  // After a reload with fewer links the entry naming link 2 is refused.
  e.load({{0, 0}, {10, 0}}, {{1, 2, 10}});
  EXPECT_EQ(location_list_get(c, 1, l, f), kNotInList);

  double x, y;
  EXPECT_EQ(position_list_set(c, 4, 2.5, 0), 0);
  EXPECT_EQ(position_list_get(c, 4, x, y), 0);
  EXPECT_EQ(x, 2.5);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(position_list_set(c, 2000000000, 1, 1), kOutOfBounds);
  EXPECT_EQ(position_list_get(c, 3001, x, y), kOutOfBounds);

  EXPECT_EQ(via_list_set(c, 3, "stop", 2.5), 0);
  EXPECT_EQ(via_list_set(c, 3, "stop", -1), kOutOfBounds);
  EXPECT_EQ(via_list_set(c, 20000000, "x", 1), kOutOfBounds);
  via_list_clear(c);
  ASSERT_GE(c.ViaList.size(), 4u);
  EXPECT_EQ(c.ViaList[3].text, "");
  EXPECT_EQ(c.ViaList[3].value, 0);

  TKorvoBase none;
  TKVcalc d;
  d.bind(&none);
  EXPECT_THROW(location_list_set(d, 1, 1, 0.5), KvError);
}

// Cutting a polyline against an independent measurement.
TEST(Locations, LinkSection) {
  const std::vector<XY> line{{0, 0}, {3, 0}, {3, 4}, {6, 4}};  // length 10
  std::vector<XY> p = line;
  LinkSection(p, 0.75, 0.25, false);
  const std::vector<XY> want{{3.5, 4}, {3, 4}, {3, 0}, {2.5, 0}};
  ASSERT_EQ(p.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_NEAR(p[i].x, want[i].x, 1e-12) << i;
    EXPECT_NEAR(p[i].y, want[i].y, 1e-12) << i;
  }
  p = line;
  LinkSection(p, 0, 1, false);
  EXPECT_EQ(p.size(), 4u);
  p = line;
  LinkSection(p, 0, 0.3, false);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].x, 0);
  EXPECT_NEAR(p[1].y, 0, 1e-12);
  EXPECT_NEAR(p[1].x, 3, 1e-12);
  // Along a meridian great-circle length is proportional to latitude.
  std::vector<XY> m{{7, 43}, {7, 43.5}, {7, 45}};
  LinkSection(m, 0.1, 0.5, true);
  ASSERT_EQ(m.size(), 3u);
  EXPECT_NEAR(m[0].y, 43.2, 1e-9);
  EXPECT_NEAR(m[2].y, 44, 1e-9);
}

// The one-to-all search from a position: target counting, stop rules, cost
// limit, approach and cancel, on a chain of 1 km links 1..19 (link i joins
// nodes i and i + 1).
TEST(Locations, SearchAllFromPositionStops) {
  std::vector<NodeXY> nodes;
  std::vector<LinkSpec> links;
  for (int i = 0; i < 20; ++i) nodes.push_back({double(i), 0});
  for (int i = 1; i < 20; ++i) links.push_back({i, i + 1, 1});
  Engine e;
  e.load(nodes, links);
  e.calc.SetShortest();
  TKVcalc& c = e.calc;
  auto targets = [&] {
    std::vector<uint8_t>& t = target_link_counts(c);
    t[5] = 2;
    t[8] = 1;
  };
  struct Case {
    TStopRule rule;
    double limit;
    int32_t last_reached;  // nodes above it stay unreached
  };
  // All targets: the last one settles at 7.5 (node 9), then one more link.
  // First target: node 6 at 4.5, then one more link. Limit 3: 3 + 1 km.
  const Case cases[] = {{StopAllTargets, 0, 10}, {StopFirstTarget, 0, 7}, {StopAll, 3, 5}, {StopAll, 0, 20}};
  for (const Case& k : cases) {
    targets();
    ASSERT_EQ(SearchAllFromPosition(c, 1, 0.5, 0, k.rule, 3, 0, 0, k.limit), 0);
    for (int v = 1; v <= 20; ++v) {
      if (v <= k.last_reached)
        EXPECT_NEAR(c.result_cost(v), v == 1 ? 0.5 : v - 1.5, 1e-6) << v;
      else
        EXPECT_EQ(c.result_cost(v), kUnreached) << "rule " << k.rule << " node " << v;
    }
    if (k.rule == StopAllTargets) {
      EXPECT_EQ(c.TargetLinkCount[5], 0);
      EXPECT_EQ(c.TargetLinkCount[8], 0);
      PositionRoute r;
      EXPECT_NEAR(CostToPosition(c, 8, 0.5, 0, true, r), 7.0, 1e-6);
      EXPECT_EQ(r.node_count, 7);  // nodes 8 down to 2
      EXPECT_EQ(r.start_side, 1);
    }
  }
  // Approach 512 leaves only towards the to-node; the from-node is reached
  // back over the start link, and positions behind the start from node 2.
  ASSERT_EQ(SearchAllFromPosition(c, 1, 0.5, 512, StopAll, 0, 0, 0, 0), 0);
  EXPECT_NEAR(c.result_cost(1), 1.5, 1e-6);
  PositionRoute r;
  EXPECT_NEAR(CostToPosition(c, 1, 0.25, 0, false, r), 1.25, 1e-6);
  EXPECT_NEAR(CostToPosition(c, 1, 0.75, 0, false, r), 0.25, 1e-6);

  // The tour progress may cancel from the first settled state on.
  int reports = 0;
  c.OnTSPprogress = [&](int, bool& stop) {
    ++reports;
    stop = true;
  };
  targets();
  EXPECT_EQ(SearchAllFromPosition(c, 1, 0.5, 0, StopAllTargetsTour, 3, 0, 100, 0), kCancelled);
  EXPECT_GE(reports, 3);  // the start, the cancelling report and the end
  c.OnTSPprogress = nullptr;
  EXPECT_THROW(SearchAllFromPosition(c, 99, 0.5, 0, StopAll, 0, 0, 0, 0), KvError);

  // A node search afterwards: the old start link is an ordinary link again.
  ASSERT_EQ(SearchAllFromPosition(c, 1, 0.5, 0, StopAll, 0, 0, 0, 0), 0);
  ASSERT_EQ(c.node_list_set(1, 5), 0);
  ASSERT_EQ(c.node_list_set(2, 15), 0);
  ASSERT_EQ(c.SearchMulti(2, 0, 0), 0);
  EXPECT_NEAR(CostToPosition(c, 1, 0.25, 0, false, r), 3.75, 1e-6);
}

// Route progress: 0 first and last, rising in between towards 100.
TEST(Locations, RouteProgress) {
  std::vector<NodeXY> nodes;
  std::vector<LinkSpec> links;
  for (int i = 0; i < 20; ++i) nodes.push_back({double(i), 0});
  for (int i = 1; i < 20; ++i) links.push_back({i, i + 1, 1});
  Engine e;
  e.load(nodes, links);
  e.calc.SetShortest();
  std::vector<int> seen;
  e.calc.OnRouteProgress = [&](int p) { seen.push_back(p); };
  PositionRoute r;
  EXPECT_NEAR(SearchRouteFromPosition(e.calc, 1, 19, 0.5, 0.5, 0, 0, r), 18, 1e-6);
  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ(seen.front(), 0);
  EXPECT_EQ(seen.back(), 0);
  for (std::size_t i = 2; i + 1 < seen.size(); ++i) EXPECT_GT(seen[i], seen[i - 1]);
  EXPECT_GE(seen[seen.size() - 2], 90);
}
