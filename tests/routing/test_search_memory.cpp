#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>
#include <random>
#include <string>

#include "network/kvbase.h"
#include "network/memory_account.h"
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
  explicit Engine(const RandomGraph& g) {
    calc.bind(&base);
    base.set_coord(XYKm);
    base.install_network(build_network(g.nodes, g.links));
  }
  Network& net() { return base.net(); }
};

std::size_t bytes_of(const MemoryAccount& a, const std::string& group, const std::string& name) {
  for (const MemoryItem& m : a)
    if (m.group == group && m.name == name) return m.bytes;
  ADD_FAILURE() << group << ": " << name << " not listed";
  return 0;
}

}  // namespace

// One object runs a mixed series of searches, closing and opening link ends
// between some; after each, its node results must be those of a fresh object
// that ran only that search. Catches results left behind by a reset that
// clears only what the previous search wrote, and records kept after the
// closures changed.
TEST(SearchMemory, SeriesOfSearchesLeavesNothingBehind) {
  std::mt19937 rng(11);
  for (int round = 0; round < 20; ++round) {
    const int n = 20 + 3 * round;
    const RandomGraph g = random_graph(rng, n, n, true);
    Engine e(g);
    std::uniform_int_distribution<int> pick(1, n);
    for (int step = 0; step < 12; ++step) {
      const int kind = step % 4;  // route, route, one-to-all, closure change then route
      if (kind == 3) {
        std::uniform_int_distribution<std::size_t> slot(0, e.net().slots.size() - 1);
        const std::size_t k = slot(rng);
        e.net().slots[k] = -e.net().slots[k];
      }
      // from == to answers 0 without searching, and so leaves the arrays as they were.
      const int a = pick(rng), b = a % n + 1;
      Engine fresh(g);
      fresh.net().slots = e.net().slots;
      if (kind == 2) {
        ASSERT_EQ(e.calc.SearchAll(a, StopAll, 0, 0, 0, 0), 0);
        ASSERT_EQ(fresh.calc.SearchAll(a, StopAll, 0, 0, 0, 0), 0);
      } else {
        EXPECT_EQ(e.calc.SearchRoute(a, b), fresh.calc.SearchRoute(a, b));
      }
      const std::string at = "round " + std::to_string(round) + " step " + std::to_string(step);
      EXPECT_EQ(::test::node_costs(e.calc), ::test::node_costs(fresh.calc)) << at;
      EXPECT_EQ(::test::node_preds(e.calc), ::test::node_preds(fresh.calc)) << at;
      EXPECT_EQ(::test::node_links(e.calc), ::test::node_links(fresh.calc)) << at;
    }
  }
}

// The lean searches read the records on the node order only: the general
// slot records appear when a search that needs them runs, not before.
TEST(SearchMemory, LeanSearchesKeepOneGraphLayout) {
  std::mt19937 rng(3);
  const RandomGraph g = random_graph(rng, 60, 40, true);
  Engine e(g);
  const MemoryAccount loaded = e.calc.memory_account();
  EXPECT_EQ(bytes_of(loaded, "network", "slots (link lists)"), e.net().slots.capacity() * sizeof(int32_t));
  EXPECT_EQ(bytes_of(loaded, "search records", "local records"), 0u);

  e.calc.SearchRoute(1, 60);
  ASSERT_EQ(e.calc.SearchAll(5, StopAll, 0, 0, 0, 0), 0);
  const MemoryAccount lean = e.calc.memory_account();
  EXPECT_GT(bytes_of(lean, "search records", "local records"), 0u);
  EXPECT_EQ(bytes_of(lean, "search records", "slot records"), 0u);

  e.calc.limit_test = [](int32_t) { return true; };
  ASSERT_EQ(e.calc.SearchAll(5, StopAll, 0, 0, 0, 0), 0);
  EXPECT_GT(bytes_of(e.calc.memory_account(), "search records", "slot records"), 0u);
}

// A route on a lattice (equal lengths, many equal air distances) queues more
// nodes than the lean search keeps a list of; the closest queued node must
// still be the general search's, which tracks it as it goes. Worked out after
// the closest node was closed off and another search ran, it must still be
// the route's own.
TEST(SearchMemory, ClosestNodeOfALongRoute) {
  const int side = 200;  // about 80,000 pushes across the lattice
  std::vector<NodeXY> nodes;
  std::vector<LinkSpec> links;
  for (int i = 0; i < side; ++i)
    for (int j = 0; j < side; ++j) nodes.push_back({static_cast<double>(i), static_cast<double>(j)});
  auto id = [&](int i, int j) { return i * side + j + 1; };
  for (int i = 0; i < side; ++i)
    for (int j = 0; j < side; ++j) {
      if (i + 1 < side) links.push_back({id(i, j), id(i + 1, j), 1.0f});
      if (j + 1 < side) links.push_back({id(i, j), id(i, j + 1), 1.0f});
    }
  // Two islands off one side: one nearest a single lattice node, one halfway
  // between two, where the first queued of them decides.
  const int island = side * side + 1;
  nodes.push_back({-3.0, side / 2.0});
  nodes.push_back({-4.0, side / 2.0});
  nodes.push_back({-2.0, side / 2.0 - 10.5});
  nodes.push_back({-3.0, side / 2.0 - 10.5});
  links.push_back({island, island + 1, 1.0f});
  links.push_back({island + 2, island + 3, 1.0f});
  struct Case {
    const char* name;
    int from, to;
  } cases[] = {{"one nearest", id(side - 1, 0), island}, {"two nearest", id(side - 1, side - 1), island + 2}};
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    TKorvoBase base;
    TKVcalc c;
    c.bind(&base);
    base.set_coord(XYKm);
    base.install_network(build_network(nodes, links));
    c.limit_test = [](int32_t) { return true; };  // the general search
    const float cost = c.SearchRoute(t.from, t.to);
    c.resolve_closest();
    const int32_t expected = c.ClosestNode;
    const double dist = c.ClosestAirDist;
    ASSERT_NE(expected, 0);
    c.limit_test = nullptr;
    EXPECT_EQ(c.SearchRoute(t.from, t.to), cost);
    c.resolve_closest();
    EXPECT_EQ(c.ClosestNode, expected);
    EXPECT_EQ(c.ClosestAirDist, dist);

    EXPECT_EQ(c.SearchRoute(t.from, t.to), cost);
    Network& n = base.net();
    for (int32_t k = n.first[expected]; k < n.first[expected + 1]; ++k) {
      const int32_t d = std::abs(n.slots[k]);
      const int32_t other = n.from[d] + n.to[d] - expected;
      for (int32_t s = n.first[other]; s < n.first[other + 1]; ++s)
        if (std::abs(n.slots[s]) == d) n.slots[s] = -d;
      n.slots[k] = -d;
    }
    ++n.cost_version;
    ASSERT_EQ(c.SearchAll(t.from, StopAll, 0, 0, 0, 0), 0);
    c.resolve_closest();
    EXPECT_EQ(c.ClosestNode, expected);
    EXPECT_EQ(c.ClosestAirDist, dist);
  }
}
