#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "network/kvbase.h"
#include "network/network.h"
#include "route_net.h"
#include "routing/kvcalc.h"
#include "node_results.h"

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
  std::vector<float> link_costs() {
    std::vector<float> c(net().link_count + 1, 0);
    for (int32_t l = 1; l <= net().link_count; ++l)
      if (net().valid_link(l)) c[l] = calc.LinkCost(l);
    return c;
  }
};

bool close_to(double got, double want) { return std::fabs(got - want) <= 1e-4 * std::max(1.0, std::fabs(want)); }

// Walks the listed route from the source and re-adds the link costs the way the
// search does (single precision, in travel order), checking that each link
// joins its two nodes and may be travelled that way.
float replay_route(Engine& e) {
  TKVcalc& c = e.calc;
  const Network& n = e.net();
  float g = 0;
  for (int32_t i = c.RouteCount - 1; i >= 1; --i) {
    const int32_t node_from = c.RouteNodes[i + 1], node_to = c.RouteNodes[i];
    const int32_t sl = c.RouteLinks[i], l = std::abs(sl);
    EXPECT_NE(sl, 0);
    if (sl == 0) return -1;
    EXPECT_EQ(sl > 0 ? n.from[l] : n.to[l], node_from);
    EXPECT_EQ(sl > 0 ? n.to[l] : n.from[l], node_to);
    bool leaves = false;
    for (int32_t k = 0; k < n.valency(node_from); ++k) leaves |= n.links_of(node_from)[k] == l;
    EXPECT_TRUE(leaves) << "link " << l << " may not be left from " << node_from;
    g = c.LinkCost(l) + g;
  }
  return g;
}

}  // namespace

// Costs of every search against a plain reference on random graphs with
// one-way and closed ends, parallel links, loops and placeholder links.
TEST(Search, MatchesReferenceOnRandomGraphs) {
  std::mt19937 rng(2024);
  for (int round = 0; round < 40; ++round) {
    const int n = 20 + round;
    const bool fastest = round % 2 == 1;
    RandomGraph g = random_graph(rng, n, n, true, fastest);
    Engine e;
    e.load(g.nodes, g.links);
    if (fastest) e.calc.SetFastest(); else e.calc.SetShortest();
    const std::vector<float> cost = e.link_costs();
    for (int src : {1, n / 2, n}) {
      const std::vector<double> want = reference_costs(n, g.links, cost, src);
      ASSERT_EQ(e.calc.SearchAll(src, StopAll, 0, 0, 0, 0), 0);
      for (int v = 1; v <= n; ++v) {
        if (std::isinf(want[v])) {
          EXPECT_EQ(e.calc.result_cost(v), kUnreached);
          EXPECT_EQ(e.calc.result_pred(v), kUnsettled);
        } else {
          EXPECT_TRUE(close_to(e.calc.result_cost(v), want[v])) << "round " << round << " node " << v;
        }
      }
      for (int t = 1; t <= n; t += 3) {
        const float r = e.calc.SearchRoute(src, t);
        if (t == src) {
          EXPECT_EQ(r, 0);
          continue;
        }
        if (std::isinf(want[t])) {
          EXPECT_EQ(r, kNode2NotFound);
          EXPECT_EQ(e.calc.RouteFind(t), 0);
          continue;
        }
        ASSERT_TRUE(close_to(r, want[t])) << "round " << round << " " << src << "->" << t;
        const int32_t count = e.calc.RouteFind(t);
        ASSERT_GE(count, 2);
        EXPECT_EQ(e.calc.RouteNodes[1], t);
        EXPECT_EQ(e.calc.RouteNodes[count], src);
        EXPECT_EQ(replay_route(e), r) << "the listed links are not the ones the search used";
      }
    }
  }
}

// With a free link and a dear one between the same nodes, the route list must
// name the free one that the search settled by, not the cheapest non-zero one.
// With the air-distance estimate the search may settle a dearer path, but
// never a cheaper one than exists, and the route list still replays it.
TEST(Search, EstimateKeepsRoutesConsistent) {
  std::mt19937 rng(31);
  for (int round = 0; round < 10; ++round) {
    const int n = 40;
    RandomGraph g = random_graph(rng, n, n, true);
    Engine e;
    e.load(g.nodes, g.links);
    e.calc.SetShortest();
    e.calc.SetAlpha(round < 5 ? 0.5f : 3.0f);
    const std::vector<float> cost = e.link_costs();
    const std::vector<double> want = reference_costs(n, g.links, cost, 1);
    for (int t = 2; t <= n; ++t) {
      const float r = e.calc.SearchRoute(1, t);
      if (std::isinf(want[t])) {
        EXPECT_EQ(r, kNode2NotFound);
        continue;
      }
      ASSERT_GE(r, want[t] - 1e-3);
      ASSERT_GE(e.calc.RouteFind(t), 2);
      EXPECT_EQ(replay_route(e), r);
    }
  }
}

TEST(Search, RouteListNamesTheSettlingLink) {
  Engine e;
  e.load({{0, 0}, {1, 0}, {2, 0}},
         {{1, 2, 1.0f, 0, 5.0f}, {1, 2, 1.0f, 0, 0.0f}, {2, 3, 1.0f, 0, 1.0f}, {3, 2, 1.0f, 0, 3.0f}});
  e.calc.SetFastest();
  ASSERT_EQ(e.calc.SearchRoute(1, 3), 1.0f);
  ASSERT_EQ(e.calc.RouteFind(3), 3);
  EXPECT_EQ(e.calc.RouteGetLink(1), 3);   // travelled from-node to to-node
  EXPECT_EQ(e.calc.RouteGetLink(2), 2);   // the free one
  EXPECT_EQ(e.calc.RouteGetLink(3), 0);
  EXPECT_EQ(e.calc.RouteGetNode(3), 1);
  // Against the digitizing direction the sign is negative.
  ASSERT_EQ(e.calc.SearchRoute(3, 1), 1.0f);
  ASSERT_EQ(e.calc.RouteFind(1), 3);
  EXPECT_EQ(e.calc.RouteGetLink(1), -2);
  EXPECT_EQ(e.calc.RouteGetLink(2), -3);
}

TEST(Search, RouteListGrowsAndReportsItsBounds) {
  Engine e;
  std::vector<NodeXY> nodes;
  std::vector<LinkSpec> links;
  for (int i = 0; i < 300; ++i) nodes.push_back({static_cast<double>(i), 0});
  for (int i = 1; i < 300; ++i) links.push_back({i, i + 1, 1.0f});
  e.load(nodes, links);
  EXPECT_EQ(e.calc.RouteGetNode(1), kRouteNotReady);
  EXPECT_EQ(e.calc.RouteGetLink(1), 0);
  ASSERT_NEAR(e.calc.SearchRoute(300, 1), 299, 1e-3);
  ASSERT_EQ(e.calc.RouteFind(1), 300);
  EXPECT_GE(e.calc.RouteCapacity, 300);
  EXPECT_EQ(e.calc.RouteGetNode(1), 1);
  EXPECT_EQ(e.calc.RouteGetNode(300), 300);
  EXPECT_EQ(e.calc.RouteGetNode(0), kRouteIndex);
  EXPECT_EQ(e.calc.RouteGetNode(301), kRouteIndex);
  EXPECT_EQ(e.calc.RouteGetLink(299), -299);
  EXPECT_EQ(e.calc.RouteGetLink(300), 0);
  // Same node: 0, and the previous results stay readable.
  EXPECT_EQ(e.calc.SearchRoute(5, 5), 0);
  EXPECT_NEAR(e.calc.result_cost(1), 299, 1e-3);
}

TEST(Search, FirstSearchDefaultsToDistanceWithTimeAsExtra) {
  Engine e;
  e.load({{0, 0}, {1, 0}, {2, 0}}, {{1, 2, 2.0f, 0, 10.0f}, {2, 3, 3.0f, 0, 20.0f}});
  ASSERT_EQ(e.calc.ExtraVarCreate(), 0);
  EXPECT_EQ(e.calc.get_node_extra(3), kUnreached);
  EXPECT_EQ(e.calc.SearchRoute(1, 3), 5.0f);
  EXPECT_EQ(e.calc.CostDist, 1.0f);
  EXPECT_EQ(e.calc.ExtraTime, 1.0f);
  EXPECT_EQ(e.calc.get_node_extra(3), 30.0f);
  EXPECT_EQ(e.calc.get_link_extra(-2), 30.0f);
  e.calc.ExtraVarDrop();
  EXPECT_EQ(e.calc.get_node_extra(3), kNoExtraVar);
  // Miles divide distances by the unit factor.
  e.base.set_units(Miles);
  EXPECT_FLOAT_EQ(e.calc.SearchRoute(1, 3), static_cast<float>(5.0 / 1.609344));
  EXPECT_FLOAT_EQ(e.calc.MaxLinkCost(), static_cast<float>(3.0 / 1.609344));
}

TEST(Search, ReadersOfNodeAndLinkResults) {
  Engine e;
  // 1 - 2 - 3, and 4 - 5 apart.
  e.load({{0, 0}, {1, 0}, {2, 0}, {5, 5}, {6, 5}}, {{1, 2, 1.0f}, {2, 3, 2.0f}, {4, 5, 1.0f}});
  ASSERT_EQ(e.calc.SearchAll(3, StopAll, 0, 0, 0, 0), 0);
  EXPECT_EQ(e.calc.get_node_cost(1), 3.0f);
  EXPECT_EQ(e.calc.get_node_cost(4), kUnreached);
  EXPECT_EQ(e.calc.get_link_cost(1), 3.0f);   // the larger end
  EXPECT_EQ(e.calc.get_link_cost(-2), 2.0f);  // sign ignored in node mode
  EXPECT_EQ(e.calc.get_link_cost(3), 0.0f);   // unreached reads 0
  EXPECT_EQ(e.calc.get_node_cost(0), kOutOfBounds);
  EXPECT_EQ(e.calc.get_node_cost(6), kOutOfBounds);
  EXPECT_EQ(e.calc.get_link_cost(4), kOutOfBounds);
  EXPECT_EQ(e.calc.get_link_extra(1), kNoExtraVar);
  ASSERT_EQ(e.calc.SearchAll(3, StopAll, 0, 0, 0, 1.5), 0);
  EXPECT_EQ(e.calc.get_link_cost(2), 0.0f);   // only one end reached: that end's cost
}

TEST(Search, UnreachableTargetAndClosestNode) {
  Engine e;
  // 1 -> 2 -> 3 one-way; 4 is near 3 but reachable only from itself.
  e.load({{0, 0}, {1, 0}, {2, 0}, {2.5, 0}, {3, 0}},
         {{1, 2, 1.0f, 512}, {2, 3, 1.0f, 512}, {4, 5, 1.0f, 512}});
  EXPECT_EQ(e.calc.SearchRoute(1, 4), kNode2NotFound);
  e.calc.resolve_closest();
  EXPECT_EQ(e.calc.ClosestNode, 3);
  // Worked out late, the closest node is still the route search's own:
  // other searches in between and a change of coordinates leave it alone.
  EXPECT_EQ(e.calc.SearchRoute(1, 4), kNode2NotFound);
  ASSERT_EQ(e.calc.SearchAll(4, StopAll, 0, 0, 0, 0), 0);
  e.calc.resolve_closest();
  EXPECT_EQ(e.calc.ClosestNode, 3);
  EXPECT_DOUBLE_EQ(e.calc.ClosestAirDist, 0.5);
  EXPECT_EQ(e.calc.SearchRoute(3, 1), kNode2NotFound);
  e.calc.resolve_closest();
  EXPECT_EQ(e.calc.ClosestNode, 0);  // the source had no usable link
  EXPECT_EQ(e.calc.SearchRoute(0, 1), kOutOfBounds);
  EXPECT_EQ(e.calc.SearchRoute(1, 6), kOutOfBounds);
}

// Searches that nothing can forbid a link take a leaner path (compact queue
// items, the closest queued node found after the search); a limit hook that
// allows every link forces the general one. Both must give the same trees
// and closest node, with many equal costs (small whole lengths) and equal
// air distances (coordinates on a coarse lattice): the queue's tie order and
// the first queued of equally close nodes decide.
TEST(Search, LeanAndGeneralPathsAgreeOnTies) {
  std::mt19937 rng(5);
  for (int round = 0; round < 30; ++round) {
    const int n = 15 + round;
    RandomGraph g = random_graph(rng, n, n / 2, true);
    double top = 0;
    for (const NodeXY& p : g.nodes) top = std::max({top, std::fabs(p.x), std::fabs(p.y)});
    for (NodeXY& p : g.nodes) p.x = std::round(3 * p.x / top), p.y = std::round(3 * p.y / top);
    for (std::size_t i = 0; i < g.links.size(); ++i)
      if (g.links[i].length > 0) g.links[i].length = static_cast<float>(1 + i % 3), g.links[i].time = -1;
    Engine e;
    e.load(g.nodes, g.links);
    TKVcalc& c = e.calc;
    std::uniform_int_distribution<int> pick(1, n);
    for (int src : {1, n}) {
      c.limit_test = nullptr;
      ASSERT_EQ(c.SearchAll(src, StopAll, 0, 0, 0, 0), 0);
      const auto pred = ::test::node_preds(c), link = ::test::node_links(c);
      const auto cost = ::test::node_costs(c);
      c.limit_test = [](int32_t) { return true; };
      ASSERT_EQ(c.SearchAll(src, StopAll, 0, 0, 0, 0), 0);
      EXPECT_EQ(::test::node_preds(c), pred) << "round " << round << " source " << src;
      EXPECT_EQ(::test::node_links(c), link);
      EXPECT_EQ(::test::node_costs(c), cost);
    }
    for (int q = 0; q < 12; ++q) {
      const int from = pick(rng), to = pick(rng);
      c.limit_test = nullptr;
      const float r0 = c.SearchRoute(from, to);
      c.resolve_closest();
      const int32_t node0 = c.ClosestNode;
      const double dist0 = c.ClosestAirDist;
      const auto pred = ::test::node_preds(c), link = ::test::node_links(c);
      c.limit_test = [](int32_t) { return true; };
      EXPECT_EQ(c.SearchRoute(from, to), r0);
      c.resolve_closest();
      EXPECT_EQ(::test::node_preds(c), pred);
      EXPECT_EQ(::test::node_links(c), link);
      EXPECT_EQ(c.ClosestNode, node0) << "round " << round << " " << from << " -> " << to;
      EXPECT_EQ(c.ClosestAirDist, dist0);
    }
  }
}

// Distinct nodes at one position: the route progress has no distance to
// divide by; the route itself is unaffected.
TEST(Search, RouteProgressWithCoincidentEnds) {
  Engine e;
  e.load({{0, 0}, {1, 0}, {0, 0}}, {{1, 2, 1.0f}, {2, 3, 1.0f}});
  std::vector<int> seen;
  e.calc.OnRouteProgress = [&](int p) { seen.push_back(p); };
  EXPECT_EQ(e.calc.SearchRoute(1, 3), 2.0f);
  for (int p : seen) EXPECT_TRUE(p >= 0 && p <= 100);
  e.load({{0, 0}, {1, 0}, {2, 0}, {3, 0}}, {{1, 2, 1.0f}, {2, 3, 1.0f}, {3, 4, 1.0f}});
  seen.clear();
  EXPECT_EQ(e.calc.SearchRoute(1, 4), 3.0f);
  EXPECT_EQ(seen.front(), 0);
  EXPECT_EQ(seen.back(), 0);
  EXPECT_NE(std::find(seen.begin(), seen.end(), 100), seen.end());
}

TEST(Search, StopRules) {
  Engine e;
  // A line 1..10 with unit links.
  std::vector<NodeXY> nodes;
  std::vector<LinkSpec> links;
  for (int i = 0; i < 10; ++i) nodes.push_back({static_cast<double>(i), 0});
  for (int i = 1; i < 10; ++i) links.push_back({i, i + 1, 1.0f});
  e.load(nodes, links);
  TKVcalc& c = e.calc;
  auto settled = [&] {
    int s = 0;
    for (int v = 1; v <= 10; ++v) s += c.result_pred(v) != kUnsettled;
    return s;
  };
  c.TargetSet[4] = c.TargetSet[7] = c.TargetSet[9] = 1;
  ASSERT_EQ(c.SearchAll(1, StopFirstTarget, 0, 0, 0, 0), 0);
  EXPECT_EQ(settled(), 4);
  ASSERT_EQ(c.SearchAll(1, StopAllTargets, 0, 0, 0, 0), 0);
  EXPECT_EQ(settled(), 9);
  ASSERT_EQ(c.SearchAll(1, StopCountTargets, 2, 0, 0, 0), 0);
  EXPECT_EQ(settled(), 7);
  // A source among the targets counts as found.
  ASSERT_EQ(c.SearchAll(4, StopAllTargets, 0, 0, 0, 0), 0);
  EXPECT_EQ(c.result_pred(9), 3 + 5);
  EXPECT_EQ(c.result_pred(10), kUnsettled);
  // The cost limit settles every node at the limit and none above it.
  ASSERT_EQ(c.SearchAll(1, StopAll, 0, 0, 0, 4.0), 0);
  EXPECT_EQ(settled(), 5);
  EXPECT_EQ(c.result_cost(5), 4.0f);
  // Progress of a count-down search without anything to count must not divide by 0.
  std::vector<int> seen;
  c.OnIsoChroneProgress = [&](int p) { seen.push_back(p); };
  std::fill(c.TargetSet.begin(), c.TargetSet.end(), 0);
  c.TargetSet[1] = 1;
  ASSERT_EQ(c.SearchAll(1, StopAllTargets, 0, 50, 0, 0), 0);
  for (int p : seen) EXPECT_TRUE(p >= 0 && p <= 50) << p;
  c.OnIsoChroneProgress = nullptr;
}

TEST(Search, StopOpenLinkFindsTheNearestUsableLink) {
  Engine e;
  // Source 1 can only be entered: 2 -> 1 and 3 -> 1 one-way; 3 - 4 is two-way.
  e.load({{0, 0}, {1, 0}, {0, 1}, {0, 3}}, {{2, 1, 1.0f, 512}, {3, 1, 2.0f, 512}, {3, 4, 5.0f}});
  TKVcalc& c = e.calc;
  EXPECT_EQ(c.SearchAll(1, StopOpenLink, 0, 0, 0, 0), 0);
  EXPECT_EQ(c.OpenLink, 1);  // usable when leaving node 2
  EXPECT_EQ(c.OpenNode, 1);
  e.load({{0, 0}, {1, 0}}, {{1, 2, 1.0f, 1536}});
  EXPECT_EQ(c.SearchAll(1, StopOpenLink, 0, 0, 0, 0), kNoLinkFound);
  EXPECT_EQ(c.OpenLink, 0);
}

TEST(Search, MultiSourceIsTheMinimumOverSingleSources) {
  std::mt19937 rng(77);
  for (int round = 0; round < 10; ++round) {
    const int n = 40;
    RandomGraph g = random_graph(rng, n, 30, true);
    Engine e;
    e.load(g.nodes, g.links);
    TKVcalc& c = e.calc;
    ASSERT_EQ(c.ExtraVarCreate(), 0);
    const int32_t sources[] = {3, 17, 29};
    std::vector<float> best(n + 1, kUnreached), best_extra(n + 1, kUnreached);
    std::vector<int32_t> from(n + 1, 0);
    for (int i = 1; i <= 3; ++i) {
      c.node_list_set(i, sources[i - 1]);
      ASSERT_EQ(c.SearchAll(sources[i - 1], StopAll, 0, 0, 0, 0), 0);
      for (int v = 1; v <= n; ++v)
        if (c.result_cost(v) < best[v]) {
          best[v] = c.result_cost(v);
          best_extra[v] = c.NodeExtra[v];
          from[v] = i;
        }
    }
    ASSERT_EQ(c.SearchMulti(3, 0, 0), 0);
    for (int v = 1; v <= n; ++v) {
      EXPECT_EQ(c.result_cost(v), best[v]);
      EXPECT_EQ(c.NodeExtra[v], best_extra[v]);
      EXPECT_EQ(c.NodeSource[v], from[v]);
    }
    for (int l = 1; l <= e.net().link_count; ++l)
      EXPECT_EQ(c.LinkSource[l], static_cast<float>(from[e.net().from[l]]));
    // Offsets from the via list shift each source's costs.
    c.IsoCostOffset = true;
    c.ViaList.assign(4, TViaEntry{});
    c.ViaList[1].value = 1000;
    ASSERT_EQ(c.SearchMulti(3, 0, 0), 0);
    EXPECT_NE(c.NodeSource[sources[1]], 1);
    EXPECT_EQ(c.result_cost(sources[1]), 0.0f);
  }
}

// Many centres run as one pass; what comes out must be what one search per
// centre gives, ties included: integer costs make many.
TEST(Search, MultiSourceInOnePassMatchesOneSearchPerCentre) {
  std::mt19937 rng(4242);
  for (int round = 0; round < 12; ++round) {
    const int n = 60;
    RandomGraph g = random_graph(rng, n, 50, true);
    // Odd rounds add links of time 0, which take the pass's other queue.
    for (LinkSpec& l : g.links)
      if (l.length > 0) {
        l.length = std::max(1.0f, std::round(l.length));
        l.time = round % 2 && rng() % 4 == 0 ? 0.0f : l.length;
      }
    Engine e;
    e.load(g.nodes, g.links);
    TKVcalc& c = e.calc;
    c.SetFastest();
    std::uniform_int_distribution<int> node(1, n);
    const int count = 2 + round % 5;
    std::vector<int32_t> sources;
    for (int i = 1; i <= count; ++i) sources.push_back(i == 3 ? sources[0] : node(rng));  // a repeated centre
    const double limit = round % 3 == 0 ? 6.0 : 0.0;
    std::vector<float> best(n + 1, kUnreached);
    std::vector<int32_t> from(n + 1, 0);
    for (int i = 1; i <= count; ++i) {
      c.node_list_set(i, sources[i - 1]);
      ASSERT_EQ(c.SearchAll(sources[i - 1], StopAll, 0, 0, 0, limit), 0);
      for (int v = 1; v <= n; ++v)
        if (c.result_cost(v) < best[v]) {
          best[v] = c.result_cost(v);
          from[v] = i;
        }
    }
    // The last centre's own search: its predecessors stay.
    const auto pred = ::test::node_preds(c), link = ::test::node_links(c);
    ASSERT_EQ(c.SearchMulti(count, 0, limit), 0);
    for (int v = 1; v <= n; ++v) {
      ASSERT_EQ(c.result_cost(v), best[v]) << "round " << round << " node " << v;
      ASSERT_EQ(c.NodeSource[v], from[v]) << "round " << round << " node " << v;
    }
    EXPECT_EQ(::test::node_preds(c), pred);
    EXPECT_EQ(::test::node_links(c), link);
    for (int l = 1; l <= e.net().link_count; ++l)
      EXPECT_EQ(c.LinkSource[l], static_cast<float>(from[e.net().from[l]]));
  }
}

TEST(Search, MultiSourceRejectsBadEntries) {
  Engine e;
  e.load({{0, 0}, {1, 0}}, {{1, 2, 1.0f}});
  e.calc.node_list_set(1, 1);
  e.calc.node_list_set(2, 3);
  EXPECT_EQ(e.calc.SearchMulti(2, 0, 0), kOutOfBounds);
  EXPECT_EQ(e.calc.SearchMulti(0, 0, 0), kOutOfBounds);
  ASSERT_EQ(e.calc.SearchMulti(1, 0, 0), 0);
  EXPECT_TRUE(e.calc.NodeSource.empty());
}

TEST(Search, RouteViaSkipsViaNodesThatCannotReachTheTarget) {
  Engine e;
  // 1 -> 2 cheap but 2 is a dead end (one-way in); 1 -> 3 -> 4 dearer.
  e.load({{0, 0}, {1, 0}, {0, 1}, {1, 1}}, {{1, 2, 1.0f, 512}, {1, 3, 5.0f}, {3, 4, 5.0f}});
  TKVcalc& c = e.calc;
  c.node_list_set(1, 2);
  c.node_list_set(2, 3);
  EXPECT_EQ(c.RouteVia(1, 4, 2), 2);
  EXPECT_EQ(c.RouteVia(1, 4, 1), 1);  // a single candidate wins even when unreachable
  EXPECT_EQ(c.RouteVia(1, 4, 0), 0);
  EXPECT_EQ(c.RouteVia(1, 4, c.NodeListCapacity + 1), kOutOfBounds);
  EXPECT_EQ(c.RouteVia(1, 5, 2), kOutOfBounds);
  // Undirected: both legs come from two one-to-all searches.
  e.load({{0, 0}, {1, 0}, {0, 1}, {1, 1}}, {{1, 2, 1.0f}, {1, 3, 5.0f}, {3, 4, 5.0f}, {2, 4, 20.0f}});
  c.node_list_set(1, 2);
  c.node_list_set(2, 3);
  EXPECT_EQ(c.RouteVia(1, 4, 2), 2);
}

TEST(Search, RouteMaxCostFindsTheFarthestPair) {
  Engine e;
  std::vector<NodeXY> nodes;
  std::vector<LinkSpec> links;
  for (int i = 0; i < 12; ++i) nodes.push_back({static_cast<double>(i), 0});
  for (int i = 1; i < 12; ++i) links.push_back({i, i + 1, static_cast<float>(i)});
  e.load(nodes, links);
  int32_t a = -1, b = -1;
  EXPECT_EQ(e.calc.RouteMaxCost(0, &a, &b), kOutOfBounds);
  EXPECT_EQ(a, -1);
  EXPECT_NEAR(e.calc.RouteMaxCost(3, &a, &b), 66.0, 1e-3);
  EXPECT_TRUE((a == 1 && b == 12) || (a == 12 && b == 1));
}

TEST(Search, HooksForLimitsAndHierarchy) {
  Engine e;
  // Square 1-2-4 (short, via 2) and 1-3-4 (long, via 3).
  e.load({{0, 0}, {1, 0}, {0, 1}, {1, 1}}, {{1, 2, 1.0f}, {2, 4, 1.0f}, {1, 3, 2.0f}, {3, 4, 2.0f}});
  TKVcalc& c = e.calc;
  EXPECT_EQ(c.SearchRoute(1, 4), 2.0f);
  c.limit_test = [](int32_t l) { return l != 2; };
  EXPECT_EQ(c.SearchRoute(1, 4), 4.0f);
  ASSERT_EQ(c.SearchAll(1, StopAll, 0, 0, 0, 0), 0);
  EXPECT_EQ(c.result_cost(4), 4.0f);
  c.limit_test = nullptr;

  // Levels: 1-2 is a main road (1), 2-4 minor (5); 1-3-4 main. Far from the
  // target, once on a main road the search may not step down.
  c.hierarchy_level = [](int32_t l) { return l == 2 ? 5 : 1; };
  c.Hierarchy = true;
  EXPECT_EQ(c.SearchRoute(1, 4), 2.0f);  // thresholds 1.0E38: every level usable
  for (int i = 1; i <= 4; ++i) c.HierarchyDist[i] = 0.001;
  EXPECT_EQ(c.SearchRoute(1, 4), 4.0f);
  c.Hierarchy = false;
  EXPECT_EQ(c.SearchRoute(1, 4), 2.0f);
}

// Turn mode without stored turns: states are link directions, and node costs
// read through the best incoming link equal the node-mode costs.
TEST(Search, TurnModeWithoutTurnsAgreesWithReference) {
  std::mt19937 rng(99);
  for (int round = 0; round < 12; ++round) {
    const int n = 25;
    RandomGraph g = random_graph(rng, n, 20, true);
    Engine e;
    e.base.set_turnmode(true);
    e.load(g.nodes, g.links);
    TKVcalc& c = e.calc;
    c.UTurnAllowed = round % 2 == 0;
    c.SetShortest();
    const std::vector<float> cost = e.link_costs();
    const int src = 1 + round;
    const std::vector<double> want = reference_costs(n, g.links, cost, src);
    ASSERT_EQ(c.SearchAll(src, StopAll, 0, 0, 0, 0), 0);
    for (int v = 1; v <= n; ++v) {
      if (std::isinf(want[v]))
        EXPECT_EQ(c.node_cost(v), kUnreached);
      else
        EXPECT_TRUE(close_to(c.node_cost(v), want[v])) << "round " << round << " node " << v;
    }
    for (int t = 1; t <= n; t += 4) {
      if (t == src || std::isinf(want[t])) continue;
      const float r = c.SearchRoute(src, t);
      ASSERT_TRUE(close_to(r, want[t]));
      const int32_t count = c.RouteFind(t);
      ASSERT_GE(count, 2);
      EXPECT_EQ(c.RouteNodes[count], src);
      EXPECT_EQ(replay_route(e), r);
    }
  }
}

TEST(Search, TurnModeNeverTurnsBackWithoutPermission) {
  Engine e;
  e.base.set_turnmode(true);
  // 1 - 2 - 3, node 3 a dead end; 4 hangs off 2 by a one-way link 4 -> 2.
  e.load({{0, 0}, {1, 0}, {2, 0}, {1, 1}}, {{1, 2, 1.0f}, {2, 3, 1.0f}, {4, 2, 1.0f, 512}});
  TKVcalc& c = e.calc;
  ASSERT_EQ(c.SearchAll(3, StopAll, 0, 0, 0, 0), 0);
  EXPECT_EQ(c.node_cost(1), 2.0f);
  EXPECT_EQ(c.LinkCostFwd[2], kUnreached);  // back onto 2 -> 3 at node 2: a U-turn
  EXPECT_EQ(c.get_link_cost(-2), 1.0f);
  c.UTurnAllowed = true;
  c.uturn_prohibited = [](int32_t a, int32_t n) { return a == 1 && n == 1; };
  ASSERT_EQ(c.SearchAll(3, StopAll, 0, 0, 0, 0), 0);
  EXPECT_EQ(c.LinkCostFwd[2], 2.0f);
  EXPECT_EQ(c.LinkCostFwd[1], kUnreached);  // prohibited at node 1, the dead end
  c.UTurnAllowed = false;
  c.turn_cost = [](int32_t a, int32_t, int32_t d) { return (a == 2 && d == 1) ? -1.0f : 0.0f; };
  ASSERT_EQ(c.SearchAll(3, StopAll, 0, 0, 0, 0), 0);
  EXPECT_EQ(c.node_cost(1), kUnreached);
  EXPECT_EQ(c.SearchRoute(3, 1), kNode2NotFound);
}
