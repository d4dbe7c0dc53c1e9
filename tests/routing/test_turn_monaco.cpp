// Turn mode on the real Monaco roads: random simple turns, prohibitions,
// mandatory turns and standard crossings, against the line-graph reference.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "../creation/creation_support.h"
#include "capi/library.h"
#include "korvo.h"
#include "network/network.h"
#include "network/turns.h"
#include "turn_oracle.h"

using namespace korvo;
using namespace korvo::test;

namespace {

class TurnMonaco : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // ctest runs each test in a process of its own, all at once: one folder each.
    dir_ = fresh_dir("turns/monaco_" + std::to_string(::getpid()));
    ASSERT_EQ(create_monaco_network(dir_), 0);
  }
  void SetUp() override {
    SetDirectory(dir_.c_str());
    SetCoord(10);
    SetTurnMode(1);
    ASSERT_EQ(NWLoad(""), 0);
    SetShortest();
    SetUTurnAllowed(0);
  }
  void TearDown() override {
    NWUnLoad();
    SetTurnMode(0);
  }
  // The reference over the loaded network and the store's simple turns.
  TurnOracle oracle() {
    const Network& n = kvbase().net();
    TurnOracle o;
    o.nodes = n.node_count;
    o.links = n.link_count;
    o.from.assign(n.from.begin(), n.from.end());
    o.to.assign(n.to.begin(), n.to.end());
    o.leaving.assign(n.node_count + 1, {});
    o.cost.assign(n.link_count + 1, 0);
    kvcalc().apply_cost_defaults();
    for (int32_t l = 1; l <= n.link_count; ++l) o.cost[l] = kvcalc().LinkCost(l);
    for (int32_t v = 1; v <= n.node_count; ++v)
      for (int32_t k = 0; k < n.valency(v); ++k)
        if (n.links_of(v)[k] > 0) o.leaving[v].push_back(n.links_of(v)[k]);
    kvbase().turns->for_each([&](const TTurnRestrictions::Record& r, const int32_t* l) {
      if (r.count == 2) o.turn[{l[0], l[1]}] = r.value;
    });
    o.uturn = GetUTurnAllowed() == 1;
    return o;
  }
  // Four-link nodes whose links are four distinct real links.
  std::vector<int32_t> crossings() {
    const Network& n = kvbase().net();
    std::vector<int32_t> out;
    for (int32_t v = 1; v <= n.node_count; ++v) {
      if (n.valency(v) != 4) continue;
      std::vector<int32_t> l;
      for (int32_t k = 0; k < 4; ++k) l.push_back(std::abs(n.links_of(v)[k]));
      std::sort(l.begin(), l.end());
      bool ok = std::unique(l.begin(), l.end()) == l.end();
      for (const int32_t x : l) ok = ok && n.from[x] != n.to[x] && n.length[x] > 0;
      if (ok) out.push_back(v);
    }
    return out;
  }
  static std::string dir_;
};
std::string TurnMonaco::dir_;

TEST_F(TurnMonaco, RoutesAgreeWithLineGraph) {
  const Network& n = kvbase().net();
  std::mt19937 rng(316);
  std::uniform_int_distribution<int32_t> node(1, n.node_count);
  std::uniform_int_distribution<int> dice(0, 99);
  // A few hundred random simple turns and prohibitions at real nodes.
  int stored = 0;
  while (stored < 400) {
    const int32_t v = node(rng);
    if (n.valency(v) < 2) continue;
    std::uniform_int_distribution<int32_t> pos(0, n.valency(v) - 1);
    const int32_t a = std::abs(n.links_of(v)[pos(rng)]), d = std::abs(n.links_of(v)[pos(rng)]);
    if (a == d) continue;
    ASSERT_EQ(TurnRestriction(a, d, dice(rng) < 35 ? -1.0 : 0.01 * (1 + dice(rng))), 0);
    ++stored;
  }
  const std::vector<int32_t> x = crossings();
  ASSERT_GE(x.size(), 20u);
  for (std::size_t i = 0; i < 10; ++i) ASSERT_EQ(TurnStandard(x[i]), 0);
  for (std::size_t i = 10; i < 20; ++i) {
    const int32_t* s = n.links_of(x[i]);
    ASSERT_EQ(TurnMandatory(std::abs(s[0]), std::abs(s[2])), 0);
  }
  for (const int uturn : {0, 1}) {
    SetUTurnAllowed(uturn);
    const TurnOracle o = oracle();
    for (int q = 0; q < 40; ++q) {
      const int32_t s = node(rng), t = node(rng);
      const auto nodes = o.node_costs(s, o.run(s));
      const double r = Route("", s, t);
      if (s == t) continue;
      if (nodes[t] >= 1e37) {
        EXPECT_EQ(r, -33.0) << s << " -> " << t;
        continue;
      }
      ASSERT_NEAR(r, nodes[t], 1e-4 * std::max(1.0, nodes[t])) << s << " -> " << t << " U-turns " << uturn;
      // The listed route makes no forbidden movement and adds up to the cost.
      const int32_t k = RouteFind(t);
      ASSERT_GE(k, 2);
      float g = 0;
      int32_t prev = 0;
      for (int32_t i = k - 1; i >= 1; --i) {
        const int32_t l = std::abs(RouteGetLink(i));
        const float turn = prev ? kvbase().turns->cost(prev, l) : 0.0f;
        EXPECT_GE(turn, 0);
        if (!uturn) {
          EXPECT_NE(prev, l);
        }
        g = kvcalc().LinkCost(l) + turn + g;
        prev = l;
      }
      EXPECT_NEAR(g, r, 1e-4 * std::max(1.0, r));
    }
  }
}

// On real crossings: a standard crossing leaves only the movement to the
// opposite arm, a mandatory turn only itself, and routes that used a
// forbidden movement take a detour.
TEST_F(TurnMonaco, CrossingsForceDetours) {
  const Network& n = kvbase().net();
  const std::vector<int32_t> x = crossings();
  int detours = 0, checked = 0;
  for (std::size_t i = 0; i < x.size() && checked < 12; ++i) {
    const int32_t v = x[i];
    int32_t arm[4];
    for (int k = 0; k < 4; ++k) arm[k] = std::abs(n.links_of(v)[k]);
    auto far = [&](int32_t l) { return n.from[l] + n.to[l] - v; };
    // Cheapest routes between the arms' far ends before any restriction.
    double before[4][4];
    for (int a = 0; a < 4; ++a)
      for (int b = 0; b < 4; ++b) before[a][b] = a == b ? 0 : Route("", far(arm[a]), far(arm[b]));
    ASSERT_EQ(TurnStandard(v), 0);
    ++checked;
    int forbidden = 0;
    for (int a = 0; a < 4; ++a)
      for (int b = 0; b < 4; ++b) {
        if (a == b) continue;
        const bool no = kvbase().turns->cost(arm[a], arm[b]) < 0;
        forbidden += no;
        const double r = Route("", far(arm[a]), far(arm[b]));
        if (before[a][b] < 0) continue;
        if (!no) continue;
        // The movement arm a -> arm b at v no longer appears in the route.
        EXPECT_TRUE(r < 0 || r >= before[a][b] - 1e-5);
        if (r > 0) {
          const int32_t k = RouteFind(far(arm[b]));
          for (int32_t j = 1; j + 1 < k; ++j)
            EXPECT_FALSE(std::abs(RouteGetLink(j + 1)) == arm[a] && std::abs(RouteGetLink(j)) == arm[b] &&
                         RouteGetNode(j + 1) == v);
        }
        if (r < 0 || r > before[a][b] + 1e-5) ++detours;
      }
    EXPECT_EQ(forbidden, 8) << "node " << v;
    ASSERT_EQ(TurnReset(), 0);
    // Mandatory: from arm 0 only into arm 1.
    ASSERT_EQ(TurnMandatory(arm[0], arm[1]), 0);
    for (int b = 1; b < 4; ++b) EXPECT_EQ(kvbase().turns->cost(arm[0], arm[b]) < 0, b != 1);
    for (int a = 1; a < 4; ++a)
      for (int b = 0; b < 4; ++b) EXPECT_EQ(kvbase().turns->cost(arm[a], arm[b]), 0);
    ASSERT_EQ(TurnReset(), 0);
  }
  EXPECT_EQ(checked, 12);
  EXPECT_GT(detours, 0);
}

}  // namespace
