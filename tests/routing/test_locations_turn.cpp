// Positions in turn mode against a Dijkstra on the explicit line graph, in
// which leaving the start position is being on the start link at one of its
// ends, and reaching the end position is a state of the end link less the
// part of the link beyond the position.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <queue>
#include <random>

#include "network/kvbase.h"
#include "network/network.h"
#include "network/turns.h"
#include "route_net.h"
#include "routing/attributes.h"
#include "routing/kvcalc.h"
#include "routing/locations.h"
#include "turn_oracle.h"

using namespace korvo;
using namespace korvo::test;

namespace {

// Holds a turn-mode engine and a TurnOracle that mirrors its links, link costs and turn table, so
// every turn set through this struct reaches both the engine and the reference search.
struct TurnEngine {
  TKorvoBase base;
  TKVcalc calc;
  TurnOracle o;
  TurnEngine() {
    calc.bind(&base);
    base.set_coord(XYKm);
    base.set_turnmode(true);
  }
  void load(const std::vector<NodeXY>& nodes, const std::vector<LinkSpec>& links) {
    base.install_network(build_network(nodes, links));
    const Network& n = base.net();
    calc.SetShortest();
    // The oracle is rebuilt from scratch on each load, so turns or a U-turn flag set before a
    // reload do not carry over to it.
    o = TurnOracle{};
    o.nodes = n.node_count;
    o.links = n.link_count;
    o.from.assign(n.from.begin(), n.from.end());
    o.to.assign(n.to.begin(), n.to.end());
    o.leaving.assign(n.node_count + 1, {});
    o.cost.assign(n.link_count + 1, 0);
    for (int32_t l = 1; l <= n.link_count; ++l) o.cost[l] = calc.LinkCost(l);
    // Only positive entries of a node's link list go into leaving[v]; the reference search checks
    // no open status itself and relies on this list alone for one-way links.
    for (int32_t v = 1; v <= n.node_count; ++v)
      for (int32_t k = 0; k < n.valency(v); ++k)
        if (n.links_of(v)[k] > 0) o.leaving[v].push_back(n.links_of(v)[k]);
  }
  void turn(int32_t a, int32_t d, float v) {
    base.turns->set_turn(a, d, v);
    // A turn from a link into itself is not stored in the oracle; the oracle handles that case
    // only through its U-turn flag.
    if (a == d) return;
    // A zero cost erases the entry, because a missing entry counts as cost 0; a negative value
    // stays in the map and forbids the turn.
    if (v == 0)
      o.turn.erase({a, d});
    else
      o.turn[{a, d}] = v;
  }
  void uturn(bool on) {
    calc.UTurnAllowed = on;
    o.uturn = on;
  }
};

// Best cost per link state when the search leaves the start link a at
// fraction s forward (arriving at its to-node over a) and/or backward.
std::vector<double> from_position(const TurnOracle& o, int32_t a, double s, bool fwd, bool bwd) {
  // best is indexed by link state: one for each direction of each link. 1e38 marks a state not
  // reached.
  std::vector<double> best(2 * static_cast<std::size_t>(o.links) + 2, 1e38);
  using Q = std::pair<double, int32_t>;
  std::priority_queue<Q, std::vector<Q>, std::greater<Q>> pq;
  // Arriving over arr at node v, each link that may be left from v gets the cost so far plus its
  // full link cost plus any turn cost, so a state's cost includes the whole link it names.
  auto relax = [&](int32_t arr, int32_t v, double g) {
    for (const int32_t d : o.leaving[v]) {
      double t = 0;
      if (d == arr && !o.uturn) continue;
      auto it = o.turn.find({arr, d});
      if (it != o.turn.end()) t = it->second;
      // Negative turn costs mean a forbidden turn, so that continuation is skipped.
      if (t < 0) continue;
      const int32_t st = TurnOracle::state(d, o.from[d] == v);
      if (g + o.cost[d] + t < best[st]) pq.push({best[st] = g + o.cost[d] + t, st});
    }
  };
  // Leaving forward reaches a's to-node after the rest of the link: with s = 0.3 and cost 10 that
  // is 7; leaving backward reaches the from-node after 3.
  if (fwd) relax(a, o.to[a], (1 - s) * o.cost[a]);
  if (bwd) relax(a, o.from[a], s * o.cost[a]);
  while (!pq.empty()) {
    auto [c, st] = pq.top();
    pq.pop();
    if (c > best[st]) continue;
    // A state's link is st / 2, and it is left at that state's exit node, so the search runs on
    // the line graph.
    relax(st / 2, o.exit_of(st), c);
  }
  return best;
}

// The tolerance is relative, but absolute below 1: for want = 500 it allows 0.5, and for want =
// 0.2 it allows 0.001.
bool near(double got, double want) { return std::fabs(got - want) <= 1e-3 * std::max(1.0, std::fabs(want)); }

// Links whose ends are the same node are dropped before the network is built, so the engine and
// the oracle see the same links.
RandomGraph loopless(std::mt19937& rng, int n, int extra) {
  RandomGraph g = random_graph(rng, n, extra, true);
  g.links.erase(std::remove_if(g.links.begin(), g.links.end(), [](const LinkSpec& s) { return s.from == s.to; }),
                g.links.end());
  return g;
}

// Re-adds the listed route's link and turn costs, and checks that the route
// joins the two positions' link ends.
double replay(TurnEngine& e, int32_t a, double s, int32_t b, double t, const PositionRoute& r) {
  const TKVcalc& c = e.calc;
  const Network& n = e.base.net();
  EXPECT_EQ(c.RouteCount, r.node_count);
  // The route list runs from the end towards the start: node 1 is b's entry end, and the last node
  // is a's exit end.
  EXPECT_EQ(c.RouteNodes[1], r.end_side ? n.to[b] : n.from[b]);
  EXPECT_EQ(c.RouteNodes[c.RouteCount], r.start_side ? n.to[a] : n.from[a]);
  double g = r.start_side ? (1 - s) * e.o.cost[a] : s * e.o.cost[a];
  int32_t prev = a;
  // Walking the indices down replays the links in travel order, so prev is always the link just
  // left when its turn cost is looked up.
  for (int32_t i = c.RouteCount - 1; i >= 1; --i) {
    const int32_t l = std::abs(c.RouteLinks[i]);
    auto it = e.o.turn.find({prev, l});
    g += e.o.cost[l] + (it == e.o.turn.end() ? 0 : it->second);
    prev = l;
  }
  auto it = e.o.turn.find({prev, b});
  g += (it == e.o.turn.end() ? 0 : it->second);
  // The end link adds only the part up to t, measured from the end it was entered at.
  g += r.end_side ? (1 - t) * e.o.cost[b] : t * e.o.cost[b];
  return g;
}

}  // namespace

TEST(LocationsTurn, RouteAndCostMatchLineGraph) {
  std::mt19937 rng(31);
  std::uniform_real_distribution<double> fr(0.01, 0.99);
  std::uniform_int_distribution<int> dice(0, 999);
  int reached = 0, total = 0;
  for (int round = 0; round < 24; ++round) {
    const int nn = 12 + round;
    RandomGraph g = loopless(rng, nn, nn);
    TurnEngine e;
    e.load(g.nodes, g.links);
    // Every third round allows U-turns in both the engine and the oracle.
    e.uturn(round % 3 == 0);
    const Network& n = e.base.net();
    for (int32_t v = 1; v <= n.node_count; ++v)
      for (int32_t i = 0; i < n.valency(v); ++i)
        for (int32_t j = 0; j < n.valency(v); ++j) {
          const int32_t x = std::abs(n.links_of(v)[i]), y = std::abs(n.links_of(v)[j]);
          // About 15% of link pairs at each node become forbidden turns, 25% get a cost from 0.5
          // to about 10.5, and the rest keep no turn cost.
          const int r = dice(rng);
          if (r < 150) e.turn(x, y, -1);
          else if (r < 400) e.turn(x, y, 0.5f + dice(rng) / 100.0f);
        }
    std::vector<int32_t> pick;
    for (int32_t l = 1; l <= n.link_count; ++l)
      if (n.valid_link(l) && attr::open_status(n, l) != 1536) pick.push_back(l);
    std::uniform_int_distribution<std::size_t> li(0, pick.size() - 1);
    for (int k = 0; k < 10; ++k) {
      const int32_t a = pick[li(rng)], b = k % 3 == 0 ? a : pick[li(rng)];
      const double s = fr(rng), t = fr(rng);
      const int32_t sa = attr::open_status(n, a), eb = attr::open_status(n, b);
      for (int app_s : {0, 512, 1024})
        for (int app_e : {0, 512, 1024}) {
          // Open status 1024 or approach 1024 blocks leaving forward, and 512 blocks leaving
          // backward; the same holds for arrival at b.
          const bool fwd = sa != 1024 && app_s != 1024, bwd = sa != 512 && app_s != 512;
          const bool arr_f = eb != 1024 && app_e != 1024, arr_b = eb != 512 && app_e != 512;
          const std::vector<double> best = from_position(e.o, a, s, fwd, bwd);
          double want = 1e38;
          // The state of b holds b's full cost, so the part beyond the position is taken off. For
          // example, arriving forward with t = 0.4 and cost 10 subtracts 6.
          if (arr_f) want = std::min(want, best[TurnOracle::state(b, true)] - (1 - t) * e.o.cost[b]);
          if (arr_b) want = std::min(want, best[TurnOracle::state(b, false)] - t * e.o.cost[b]);
          // When both positions are on one link, going straight along it in an allowed direction
          // is also a candidate.
          if (a == b && ((t >= s && fwd && arr_f) || (t <= s && bwd && arr_b)))
            want = std::min(want, std::fabs(t - s) * e.o.cost[a]);
          // -33 is the value the search returns when there is no route.
          if (want > 1e37) want = -33;
          PositionRoute r;
          const double got = SearchRouteFromPosition(e.calc, a, b, s, t, app_s, app_e, r);
          ASSERT_TRUE(near(got, want)) << "round " << round << " " << a << "@" << s << " -> " << b << "@" << t
                                       << " approaches " << app_s << "/" << app_e << ": " << got << " vs " << want;
          if (got >= 0 && r.node_count > 0) {
            EXPECT_TRUE(near(replay(e, a, s, b, t, r), got));
          }
          ++total;
          reached += got >= 0;
        }
      // The same start, searched to all: every other link's cost with each approach.
      ASSERT_EQ(SearchAllFromPosition(e.calc, a, s, 0, StopAll, 0, 0, 0, 0), 0);
      // The search to all starts with approach 0, so only the start link's open status limits the
      // directions it leaves in.
      const std::vector<double> best = from_position(e.o, a, s, sa != 1024, sa != 512);
      for (int q = 0; q < 8; ++q) {
        const int32_t l = pick[li(rng)];
        // The start link is skipped because the reference has no direct same-link part here.
        if (l == a) continue;
        const double p = fr(rng);
        const int32_t so = attr::open_status(n, l);
        for (int app : {0, 512, 1024}) {
          double want = 1e38;
          if (so != 1024 && app != 1024) want = std::min(want, best[TurnOracle::state(l, true)] - (1 - p) * e.o.cost[l]);
          if (so != 512 && app != 512) want = std::min(want, best[TurnOracle::state(l, false)] - p * e.o.cost[l]);
          PositionRoute r;
          const double got = CostToPosition(e.calc, l, p, app, false, r);
          // A position that cannot be reached must come back as exactly 1.0E38.
          if (want > 1e37)
            EXPECT_EQ(got, 1.0E38);
          else
            EXPECT_TRUE(near(got, want)) << "link " << l << " from " << a << " approach " << app << ": " << got
                                         << " vs " << want;
        }
      }
    }
  }
  // This requires that at least a quarter of all cases are reachable, so the comparison is not
  // mostly between two failures.
  EXPECT_GT(reached, total / 4);
}

// A same-link route that must go round: the route list runs from the end
// link's own predecessor back to the start link, not empty.
TEST(LocationsTurn, SameLinkRouteIsListed) {
  TurnEngine e;
  // 1 -(1, one-way 2->1)- 2, 2 -(2)- 3, 3 -(3)- 1
  e.load({{0, 0}, {10, 0}, {5, 1}}, {{1, 2, 10, 1024}, {2, 3, 1}, {3, 1, 1}});
  PositionRoute r;
  const double got = SearchRouteFromPosition(e.calc, 1, 1, 0.2, 0.6, 0, 0, r);
  // Forward is blocked, so the route leaves backward to node 1 (2), takes links 3 and 2 (1 + 1),
  // and comes back in from node 2 for 0.4 × 10 = 4.
  EXPECT_NEAR(got, 2 + 1 + 1 + 4, 1e-4);
  EXPECT_EQ(r.end_side, 1);
  ASSERT_EQ(r.node_count, 3);
  // The nodes are listed end first: 2 is where link 1 is entered, and 1 is where it was left.
  EXPECT_EQ(e.calc.RouteNodes[1], 2);
  EXPECT_EQ(e.calc.RouteNodes[2], 3);
  EXPECT_EQ(e.calc.RouteNodes[3], 1);
  // Forbidding the turn from link 2 into link 1 at node 2 cuts the only way round.
  e.turn(2, 1, -1);
  // Link 2 into link 1 at node 2 is the only way back onto the start link, so the result is -33.
  EXPECT_EQ(SearchRouteFromPosition(e.calc, 1, 1, 0.2, 0.6, 0, 0, r), -33);
}
