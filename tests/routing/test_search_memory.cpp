#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "network/kvbase.h"
#include "network/memory_account.h"
#include "network/network.h"
#include "route_net.h"
#include "routing/kvcalc.h"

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
      EXPECT_EQ(e.calc.NodeCost, fresh.calc.NodeCost) << at;
      EXPECT_EQ(e.calc.NodePred, fresh.calc.NodePred) << at;
      EXPECT_EQ(e.calc.NodeLink, fresh.calc.NodeLink) << at;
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
