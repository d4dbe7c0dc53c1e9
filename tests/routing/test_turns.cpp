// Turn mode on networks built in memory: the restriction store, and every
// search against the line-graph reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "network/kvbase.h"
#include "network/network.h"
#include "network/turns.h"
#include "route_net.h"
#include "routing/kvcalc.h"
#include "turn_oracle.h"

using namespace korvo;
using namespace korvo::test;

namespace {

// Exercises the store alone, sized for links 1..10: value 0 removes a pair, a pair of equal links
// is dropped, a second value for a stored pair replaces it, and links outside 1..10 or a bad count
// throw.
TEST(TurnStore, ReplaceRemoveAndUTurns) {
  TTurnRestrictions t(10);
  t.set_turn(1, 2, 0);  // removing what was never stored
  EXPECT_EQ(t.live_count(), 0);
  t.set_turn(3, 3, -1);  // a U-turn on one link is never stored
  EXPECT_EQ(t.live_count(), 0);
  EXPECT_EQ(t.cost(3, 3), 0);
  t.set_turn(1, 2, 5);
  // The second value replaces the first for the same pair, so the live count stays 1 and the cost
  // reads -1.
  t.set_turn(1, 2, -1);
  EXPECT_EQ(t.live_count(), 1);
  EXPECT_EQ(t.cost(1, 2), -1);
  // Pairs are ordered: (1, 2) being forbidden says nothing of (2, 1).
  EXPECT_EQ(t.cost(2, 1), 0);
  const int32_t seq[3] = {4, 1, 2};
  t.set(seq, 3, 7);  // a sequence ending in the same link is no simple turn
  EXPECT_EQ(t.cost(4, 2), 0);
  // Removes only the simple turn (1, 2); the three-link sequence stays stored.
  t.set_turn(1, 2, 0);
  EXPECT_EQ(t.cost(1, 2), 0);
  ASSERT_NE(t.find(seq, 3), nullptr);  // the link's bit stays for the sequence
  EXPECT_EQ(t.find(seq, 3)->value, 7);
  t.set_turn(1, 2, 3);  // stored again: a new record
  EXPECT_EQ(t.cost(1, 2), 3);
  // Two live records: the sequence and the new simple turn.
  EXPECT_EQ(t.live_count(), 2);
  int32_t bad[2] = {0, 2};
  // Link 0 is rejected; so is link 11 below, one past the 10 the store was sized for.
  EXPECT_THROW(t.set(bad, 2, 1), std::exception);
  bad[0] = 11;
  EXPECT_THROW(t.set(bad, 2, 1), std::exception);
  EXPECT_THROW(t.set(seq, 7, 1), std::exception);
}

// Links 5, 5 + B and 2B + 5 share a bucket, so a lookup must match the link itself and not just
// the bucket; removing one record must leave the bucket's other entries readable.
TEST(TurnStore, BucketsSharedByDistantLinksAndStoreOrder) {
  const int32_t B = TTurnRestrictions::kBuckets;
  TTurnRestrictions t(3 * B);
  t.set_turn(9, 5 + B, -1);
  t.set_turn(8, 5, 2);
  t.set_turn(7, 4, 1);
  EXPECT_EQ(t.cost(9, 5 + B), -1);
  // Same bucket as 5 + B but a different link, so no value.
  EXPECT_EQ(t.cost(9, 5), 0);
  EXPECT_EQ(t.cost(8, 5), 2);
  t.set_turn(9, 5 + B, 0);
  EXPECT_EQ(t.cost(8, 5), 2);  // the other record of the bucket keeps its bit
  EXPECT_EQ(t.cost(9, 5 + B), 0);
  t.set_turn(1, 2 * B + 5, 4);
  std::vector<int32_t> order;
  t.for_each([&](const TTurnRestrictions::Record&, const int32_t* l) { order.push_back(l[1]); });
  // Stored in the order (8, 5), (7, 4), (1, 2B + 5), yet visited as 4, 5, 2B + 5: the expected
  // order follows the second link, not insertion.
  EXPECT_EQ(order, (std::vector<int32_t>{4, 5, 2 * B + 5}));
  // A negative link maps to the top of the bucket range, here B - 5.
  EXPECT_EQ(TTurnRestrictions::bucket_of(-5), B - 5);
  EXPECT_EQ(t.cost(1, -5), 0);
  EXPECT_EQ(t.cost(1, 3 * B + 2), 0);  // beyond the bit set
}

// Records each distinct capacity seen while 100 turns are added one at a time; the expected list
// pins the exact growth steps.
TEST(TurnStore, CapacitySteps) {
  TTurnRestrictions t(1000);
  std::vector<int32_t> caps;
  for (int32_t i = 1; i <= 100; ++i) {
    t.set_turn(i, i + 1, 1);
    if (caps.empty() || caps.back() != t.capacity()) caps.push_back(t.capacity());
  }
  EXPECT_EQ(caps, (std::vector<int32_t>{4, 8, 12, 28, 44, 60, 76, 95, 118}));
}

// Bundles a base, a calculator bound to it, and the line-graph reference, kept in step so each
// search can be compared state by state.
struct Engine {
  TKorvoBase base;
  TKVcalc calc;
  TurnOracle o;
  Engine() {
    calc.bind(&base);
    base.set_coord(XYKm);
    // Turn mode is set before any network is loaded; every test here searches with turns.
    base.set_turnmode(true);
  }
  void load(const RandomGraph& g) {
    base.install_network(build_network(g.nodes, g.links));
    const Network& n = base.net();
    calc.apply_cost_defaults();
    // The reference is rebuilt from scratch, so turns from an earlier load never remain.
    o = TurnOracle{};
    o.nodes = n.node_count;
    o.links = n.link_count;
    o.from.assign(n.from.begin(), n.from.end());
    o.to.assign(n.to.begin(), n.to.end());
    // Sized node_count + 1 and link_count + 1 because nodes and links are numbered from 1.
    o.leaving.assign(n.node_count + 1, {});
    o.cost.assign(n.link_count + 1, 0);
    for (int32_t l = 1; l <= n.link_count; ++l) o.cost[l] = calc.LinkCost(l);
    for (int32_t v = 1; v <= n.node_count; ++v)
      for (int32_t k = 0; k < n.valency(v); ++k)
        if (n.links_of(v)[k] > 0) o.leaving[v].push_back(n.links_of(v)[k]);
  }
  // Writes a turn to the store and mirrors it into the reference with the store's own rules.
  void turn(int32_t a, int32_t d, float v) {
    base.turns->set_turn(a, d, v);
    // The store never keeps a pair of equal links, so the reference must not see it either.
    if (a == d) return;
    // Value 0 removes the record in the store, so the reference drops the pair instead of storing
    // a zero.
    if (v == 0)
      o.turn.erase({a, d});
    else
      o.turn[{a, d}] = v;
  }
};

// Relative tolerance of 1e-4 with an absolute floor: want 0.5 allows 1e-4, want 2000 allows 0.2.
bool near(double got, double want) { return std::fabs(got - want) <= 1e-4 * std::max(1.0, std::fabs(want)); }

// A random network without loop links (a loop's two directions are not
// independent states in the search), with random simple turns at its nodes.
RandomGraph loopless(std::mt19937& rng, int n, int extra) {
  RandomGraph g = random_graph(rng, n, extra, true);
  g.links.erase(std::remove_if(g.links.begin(), g.links.end(), [](const LinkSpec& s) { return s.from == s.to; }),
                g.links.end());
  return g;
}

// Draws once per ordered pair of link slots at each node, including a slot with itself; with 60
// and 120, a draw below 120 forbids, 120 to 179 sets a cost from 0.5 to 10.49, anything else
// leaves the pair free.
void random_turns(Engine& e, std::mt19937& rng, int permille_cost, int permille_forbid) {
  const Network& n = e.base.net();
  std::uniform_int_distribution<int> dice(0, 999);
  for (int32_t v = 1; v <= n.node_count; ++v)
    for (int32_t i = 0; i < n.valency(v); ++i)
      for (int32_t j = 0; j < n.valency(v); ++j) {
        // Signs are dropped: the store is keyed on unsigned link numbers.
        const int32_t a = std::abs(n.links_of(v)[i]), d = std::abs(n.links_of(v)[j]);
        const int r = dice(rng);
        if (r < permille_forbid)
          e.turn(a, d, -1);
        else if (r < permille_forbid + permille_cost)
          e.turn(a, d, 0.5f + dice(rng) / 100.0f);
      }
}

// Re-adds the listed route's link and turn costs in travel order, checking
// each link joins its nodes, may be left that way, and no turn is forbidden.
float replay(Engine& e) {
  const TKVcalc& c = e.calc;
  const Network& n = e.base.net();
  float g = 0;
  int32_t prev = 0;
  // Route arrays run from the target at index 1 to the source at RouteCount, so walking i
  // downwards replays the trip from its start; link i joins RouteNodes[i + 1] to RouteNodes[i].
  for (int32_t i = c.RouteCount - 1; i >= 1; --i) {
    const int32_t sl = c.RouteLinks[i], l = std::abs(sl);
    EXPECT_NE(sl, 0);
    // A zero entry would make the checks below index nonsense; -1 fails the caller's comparison
    // instead.
    if (sl == 0) return -1;
    const int32_t a = c.RouteNodes[i + 1], b = c.RouteNodes[i];
    // A positive entry means the link was travelled from its from-end to its to-end, a negative
    // one the reverse.
    EXPECT_EQ(sl > 0 ? n.from[l] : n.to[l], a);
    EXPECT_EQ(sl > 0 ? n.to[l] : n.from[l], b);
    const auto& lv = e.o.leaving[a];
    EXPECT_NE(std::find(lv.begin(), lv.end(), l), lv.end()) << "link " << l << " left against its direction";
    float t = prev ? e.base.turns->cost(prev, l) : 0.0f;
    EXPECT_GE(t, 0) << "forbidden turn " << prev << " -> " << l;
    if (!e.calc.UTurnAllowed) {
      EXPECT_NE(prev, l) << "U-turn";
    }
    // Summed in float in travel order; the caller compares with EXPECT_FLOAT_EQ, which leaves only
    // a few ulps of room.
    g = c.LinkCost(l) + t + g;
    prev = l;
  }
  return g;
}

// Over 24 random networks, compares every link direction, every node and point-to-point routes
// with the reference, switching U-turns on every third round and the extra value on odd rounds.
TEST(TurnSearch, RandomNetworksAgreeWithLineGraph) {
  std::mt19937 rng(1601);
  for (int round = 0; round < 24; ++round) {
    Engine e;
    e.calc.UTurnAllowed = round % 3 == 0;
    e.load(loopless(rng, 25 + round, 40));
    // The reference must apply the same U-turn rule as the search, or the costs differ wherever a
    // U-turn is cheapest.
    e.o.uturn = e.calc.UTurnAllowed;
    if (round % 2) {
      ASSERT_EQ(e.calc.ExtraVarCreate(), 0);
    }
    random_turns(e, rng, 60, 120);
    const Network& n = e.base.net();
    std::uniform_int_distribution<int> pick(1, n.node_count);
    for (int q = 0; q < 8; ++q) {
      const int32_t s = pick(rng), t = pick(rng);
      const auto best = e.o.run(s);
      const auto nodes = e.o.node_costs(s, best);
      // One-to-all: every link direction and node cost.
      ASSERT_EQ(e.calc.SearchAll(s, StopAll, 0, 0, 0, 0), 0);
      for (int32_t l = 1; l <= n.link_count; ++l) {
        for (const bool fwd : {true, false}) {
          // The reference's forward state of link l is the search's LinkCostFwd[l]; the backward
          // state is LinkCostBwd[l].
          const double want = best[TurnOracle::state(l, fwd)];
          const float got = fwd ? e.calc.LinkCostFwd[l] : e.calc.LinkCostBwd[l];
          // The reference marks unreached as 1e38, so anything from 1e37 up counts as unreached.
          if (want >= 1e37)
            EXPECT_EQ(got, kUnreached) << "round " << round << " link " << (fwd ? l : -l);
          else
            EXPECT_TRUE(near(got, want)) << "round " << round << " link " << (fwd ? l : -l) << ": " << got
                                         << " vs " << want;
        }
      }
      for (int32_t v = 1; v <= n.node_count; ++v) {
        const float got = e.calc.node_cost(v);
        if (nodes[v] >= 1e37)
          EXPECT_EQ(got, kUnreached);
        else
          EXPECT_TRUE(near(got, nodes[v])) << "node " << v;
      }
      // Point to point, and its route.
      const float r = e.calc.SearchRoute(s, t);
      // Source and target equal costs 0 and has no route to list.
      if (s == t) {
        EXPECT_EQ(r, 0);
        continue;
      }
      // -33 is the result the search gives when the target cannot be reached.
      if (nodes[t] >= 1e37) {
        EXPECT_EQ(r, -33.0f);
        continue;
      }
      ASSERT_TRUE(near(r, nodes[t])) << "round " << round << " " << s << " -> " << t << ": " << r << " vs "
                                     << nodes[t];
      ASSERT_GE(e.calc.RouteFind(t), 2);
      EXPECT_EQ(e.calc.RouteNodes[1], t);
      EXPECT_EQ(e.calc.RouteNodes[e.calc.RouteCount], s);
      EXPECT_FLOAT_EQ(replay(e), r);
      // The extra value is the sum of LinkExtra over the route's links; node_extra(t) and
      // link_extra of RouteLinks[1], the link entering t, must both equal it.
      if (e.calc.ExtraKept) {
        // The extra value follows the route found, without turn values.
        double x = 0;
        for (int32_t i = 1; i < e.calc.RouteCount; ++i) x += e.calc.LinkExtra(std::abs(e.calc.RouteLinks[i]));
        EXPECT_TRUE(near(e.calc.node_extra(t), x)) << e.calc.node_extra(t) << " vs " << x;
        EXPECT_TRUE(near(e.calc.link_extra(e.calc.RouteLinks[1]), x));
      }
    }
  }
}

// In a corridor the only way back is a U-turn; with U-turns allowed the
// attribute bits still forbid it at the end they name.
TEST(TurnSearch, UTurnRules) {
  Engine e;
  RandomGraph g;
  g.nodes = {{0, 0}, {1, 0}, {2, 0}};
  g.links = {{1, 2, 1}, {2, 3, 1}};
  e.load(g);
  EXPECT_EQ(e.calc.SearchRoute(1, 3), 2.0f);
  // A dead end stops the branch: 3 -> back to 1 is impossible without U-turns.
  e.calc.SearchAll(1, StopAll, 0, 0, 0, 0);
  // With one-link dead ends on each side, neither link can be entered from its far end without
  // turning back.
  EXPECT_EQ(e.calc.LinkCostBwd[2], kUnreached);
  EXPECT_EQ(e.calc.LinkCostBwd[1], kUnreached);
  e.calc.UTurnAllowed = true;
  e.calc.SearchAll(1, StopAll, 0, 0, 0, 0);
  EXPECT_EQ(e.calc.LinkCostBwd[2], 3.0f);
  EXPECT_EQ(e.calc.LinkCostBwd[1], 2.0f);  // back at once at node 2
  Network& n = e.base.net();
  // Sized 3 for links 1 and 2 with index 0 unused; setting entry 2 forbids the U-turn at link 2's
  // to-end, node 3, the only place link 2 can be entered backwards.
  n.uturn_to.assign(3, 0);
  n.uturn_to[2] = 1;  // no U-turn at node 3 on link 2
  e.calc.SearchAll(1, StopAll, 0, 0, 0, 0);
  EXPECT_EQ(e.calc.LinkCostBwd[2], kUnreached);
  // Restrictions on the U-turn itself are not stored; only the rule decides.
  e.base.turns->set_turn(2, 2, 5);
  n.uturn_to[2] = 0;
  e.calc.SearchAll(1, StopAll, 0, 0, 0, 0);
  EXPECT_EQ(e.calc.LinkCostBwd[2], 3.0f);
}

// Every change of the store shows in the next search.
TEST(TurnSearch, StoreChangesBetweenSearches) {
  Engine e;
  RandomGraph g;
  g.nodes = {{0, 0}, {1, 0}, {2, 0}, {1, 1}};
  g.links = {{1, 2, 1}, {2, 3, 1}, {2, 4, 1}, {4, 3, 1}};
  e.load(g);
  // Each pair is a turn value on (1, 2) and the expected forward cost of link 2: 0 gives 1 + 1 =
  // 2, 5 gives 1 + 5 + 1 = 7, 1 gives 3, and any negative value forbids the only entry.
  for (const auto& [value, want] : std::vector<std::pair<float, float>>{
           {0, 2}, {-1, kUnreached}, {0, 2}, {5, 7}, {-2, kUnreached}, {1, 3}}) {
    e.base.turns->set_turn(1, 2, value);
    ASSERT_EQ(e.calc.SearchAll(1, StopAll, 0, 0, 0, 0), 0);
    EXPECT_EQ(e.calc.LinkCostFwd[2], want) << value;
  }
  // Clearing the store must give the same result as never having stored the turn.
  e.base.turns->clear();
  ASSERT_EQ(e.calc.SearchAll(1, StopAll, 0, 0, 0, 0), 0);
  EXPECT_EQ(e.calc.LinkCostFwd[2], 2);
}

TEST(TurnSearch, StopRulesAndCostLimit) {
  std::mt19937 rng(77);
  Engine e;
  e.load(loopless(rng, 60, 90));
  random_turns(e, rng, 50, 80);
  const Network& n = e.base.net();
  const int32_t s = 1;
  const auto best = e.o.run(s);
  const auto nodes = e.o.node_costs(s, best);
  // Cost limit: every state within it settled, none above.
  std::vector<double> sorted;
  for (int32_t l = 1; l <= n.link_count; ++l)
    for (const bool f : {true, false})
      if (best[TurnOracle::state(l, f)] < 1e37) sorted.push_back(best[TurnOracle::state(l, f)]);
  std::sort(sorted.begin(), sorted.end());
  ASSERT_GT(sorted.size(), 10u);
  // G is the median of the reached state costs, so about half the states fall within the limit.
  const double G = sorted[sorted.size() / 2];
  ASSERT_EQ(e.calc.SearchAll(s, StopAll, 0, 0, 0, G), 0);
  for (int32_t l = 1; l <= n.link_count; ++l)
    for (const bool f : {true, false}) {
      const double want = best[TurnOracle::state(l, f)];
      const float got = f ? e.calc.LinkCostFwd[l] : e.calc.LinkCostBwd[l];
      // States within 1e-3 of G are left unchecked: at the limit either outcome is accepted.
      if (want < G - 1e-3) {
        EXPECT_TRUE(near(got, want));
      }
      if (want > G + 1e-3) {
        EXPECT_EQ(got, kUnreached);
      }
    }
  // Count-down: all targets reached, each counted once however many links reach it.
  std::vector<int32_t> targets;
  // Every seventh node from 2 that the reference can reach.
  for (int32_t v = 2; v <= n.node_count; v += 7)
    if (nodes[v] < 1e37) targets.push_back(v);
  std::fill(e.calc.TargetSet.begin(), e.calc.TargetSet.end(), 0);
  // TargetSet is indexed by node; 1 marks a target.
  for (const int32_t v : targets) e.calc.TargetSet[v] = 1;
  ASSERT_EQ(e.calc.SearchAll(s, StopAllTargets, 0, 0, 0, 0), 0);
  for (const int32_t v : targets) EXPECT_TRUE(near(e.calc.node_cost(v), nodes[v])) << v;
  // First target: the search ends at the cheapest one.
  std::fill(e.calc.TargetSet.begin(), e.calc.TargetSet.end(), 0);
  for (const int32_t v : targets) e.calc.TargetSet[v] = 1;
  int32_t first = targets[0];
  for (const int32_t v : targets)
    if (nodes[v] < nodes[first]) first = v;
  ASSERT_EQ(e.calc.SearchAll(s, StopFirstTarget, 0, 0, 0, 0), 0);
  EXPECT_TRUE(near(e.calc.node_cost(first), nodes[first]));
  // Targets costlier than the first may be left unsettled when the search stops; they must only
  // never show a cost below their true one.
  for (const int32_t v : targets)
    if (nodes[v] > nodes[first] + 1e-3) {
      EXPECT_GT(e.calc.node_cost(v), nodes[v] - 1e-3);
    }
  // Leaves the target set empty for any later search on this engine.
  std::fill(e.calc.TargetSet.begin(), e.calc.TargetSet.end(), 0);
}

TEST(TurnSearch, MultiSourceRoutesEndAtASource) {
  std::mt19937 rng(4242);
  for (int round = 0; round < 6; ++round) {
    Engine e;
    e.load(loopless(rng, 40, 60));
    random_turns(e, rng, 50, 100);
    const Network& n = e.base.net();
    const int32_t src[3] = {1, 10, 20};
    // The expected cost of each state is the least over the three single-source runs.
    std::vector<double> want(2 * n.link_count + 2, 1e38);
    for (int i = 0; i < 3; ++i) {
      // Positions 1 to 3 of the node list hold the sources that SearchMulti(3, ...) reads.
      e.calc.node_list_set(i + 1, src[i]);
      const auto b = e.o.run(src[i]);
      for (std::size_t k = 0; k < want.size(); ++k) want[k] = std::min(want[k], b[k]);
    }
    ASSERT_EQ(e.calc.SearchMulti(3, 0, 0), 0);
    EXPECT_EQ(e.calc.TurnSource, -3);
    for (int32_t l = 1; l <= n.link_count; ++l) {
      // Only forward states are compared here.
      const double w = want[TurnOracle::state(l, true)];
      if (w < 1e37) {
        EXPECT_TRUE(near(e.calc.LinkCostFwd[l], w)) << l;
      }
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(e.calc.node_cost(src[i]), 0);
    for (int32_t v = 1; v <= n.node_count; ++v) {
      const int32_t k = e.calc.RouteFind(v);
      if (k <= 0) continue;
      // Each listed link must lie in range and touch the node stored beside it.
      for (int32_t i = 1; i < k; ++i) {
        const int32_t l = std::abs(e.calc.RouteLinks[i]);
        ASSERT_TRUE(l >= 1 && l <= n.link_count) << "node " << v << " entry " << i << ": " << e.calc.RouteLinks[i];
        EXPECT_TRUE(n.from[l] == e.calc.RouteNodes[i] || n.to[l] == e.calc.RouteNodes[i]);
      }
      // The entry past the last link is at a source and holds no link.
      EXPECT_EQ(e.calc.RouteGetLink(k), 0);
    }
  }
}

// A sequence restriction is stored but does not change any route.
TEST(TurnSearch, SequencesDoNotRoute) {
  std::mt19937 rng(5);
  Engine e;
  e.load(loopless(rng, 30, 40));
  std::vector<float> before;
  // Costs from node 1 to nodes 2 to 30 before any sequence is stored.
  for (int32_t t = 2; t <= 30; ++t) before.push_back(e.calc.SearchRoute(1, t));
  // l + 2 <= link_count keeps all three links of each sequence in range.
  for (int32_t l = 1; l + 2 <= e.base.net().link_count; ++l) {
    const int32_t seq[3] = {l, l + 1, l + 2};
    e.base.turns->set(seq, 3, -1);
  }
  // Exact equality: forbidden three-link sequences must leave every route and its float cost
  // unchanged.
  for (int32_t t = 2; t <= 30; ++t) EXPECT_EQ(e.calc.SearchRoute(1, t), before[t - 2]);
}

}  // namespace
