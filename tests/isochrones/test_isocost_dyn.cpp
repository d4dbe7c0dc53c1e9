// Isocost from positions on links, the location-list variants and the
// nearest-target queries from a position, checked against a split-link
// reference computed here from the fixture's own description.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <queue>
#include <vector>

#include "capi/library.h"
#include "fixture_network.h"
#include "korvo.h"
#include "test_support.h"

using namespace korvo;
using namespace korvo::test;

namespace {

constexpr double kUnreachedD = static_cast<double>(1.0E38f);
constexpr double kInf = std::numeric_limits<double>::infinity();

struct RefLink {
  int32_t from = 0, to = 0;  // file node numbers
  double cost = 0;
  int32_t status = 0;  // 0, 512 (along only), 1024 (against only), 1536 closed
  bool along() const { return status == 0 || status == 512; }
  bool against() const { return status == 0 || status == 1024; }
};

// A 3 x 3 grid with unequal lengths plus an isolated link.
struct Net {
  std::string dir;
  FixtureResult r;
  std::vector<RefLink> links;  // [link]
  int32_t nodes = 0;
  int32_t far_link = 0;
  int32_t at(int i, int j) const { return r.node(1 + i * 3 + j); }

  std::vector<double> dijkstra(int32_t source) const {
    std::vector<double> d(static_cast<std::size_t>(nodes) + 1, kInf);
    using Item = std::pair<double, int32_t>;
    std::priority_queue<Item, std::vector<Item>, std::greater<>> q;
    d[source] = 0;
    q.push({0, source});
    while (!q.empty()) {
      auto [c, v] = q.top();
      q.pop();
      if (c > d[v]) continue;
      for (std::size_t l = 1; l < links.size(); ++l) {
        const RefLink &k = links[l];
        auto relax = [&](int32_t w) {
          if (c + k.cost < d[w]) q.push({d[w] = c + k.cost, w});
        };
        if (k.from == v && k.along()) relax(k.to);
        if (k.to == v && k.against()) relax(k.from);
      }
    }
    return d;
  }
  struct FromPos {
    std::vector<double> via_from, via_to;  // inf when that side cannot be left
    int32_t link;
    double f;
    int32_t approach;
  };
  FromPos from_position(int32_t l, double f, int32_t approach) const {
    const RefLink &k = links[l];
    FromPos p{std::vector<double>(static_cast<std::size_t>(nodes) + 1, kInf), {}, l, f, approach};
    p.via_to = p.via_from;
    if (k.along() && approach != 1024) {
      auto d = dijkstra(k.to);
      for (int32_t v = 1; v <= nodes; ++v) p.via_to[v] = (1 - f) * k.cost + d[v];
    }
    if (k.against() && approach != 512) {
      auto d = dijkstra(k.from);
      for (int32_t v = 1; v <= nodes; ++v) p.via_from[v] = f * k.cost + d[v];
    }
    return p;
  }
  // Turn mode: a search over link directions that never turns back onto
  // the link it arrives by. Node costs are the cheapest arrival.
  FromPos from_position_turn(int32_t l, double f, int32_t approach) const {
    const RefLink &s = links[l];
    FromPos p{std::vector<double>(static_cast<std::size_t>(nodes) + 1, kInf), {}, l, f, approach};
    p.via_to = p.via_from;
    const std::size_t states = 2 * links.size();
    std::vector<double> d(states,
                          kInf);  // state 2k: arrived at to[k] along k; 2k+1: at from[k] against
    using Item = std::pair<double, std::size_t>;
    std::priority_queue<Item, std::vector<Item>, std::greater<>> q;
    auto seed = [&](std::size_t st, double c) {
      if (c < d[st]) q.push({d[st] = c, st});
    };
    if (s.along() && approach != 1024) seed(2 * l, (1 - f) * s.cost);
    if (s.against() && approach != 512) seed(2 * l + 1, f * s.cost);
    while (!q.empty()) {
      auto [c, st] = q.top();
      q.pop();
      if (c > d[st]) continue;
      const std::size_t k = st / 2;
      const int32_t v = st % 2 == 0 ? links[k].to : links[k].from;
      auto &side = (k == static_cast<std::size_t>(l)) ? (st % 2 == 0 ? p.via_to : p.via_from) : p.via_to;
      side[v] = std::min(side[v], c);
      for (std::size_t m = 1; m < links.size(); ++m) {
        if (m == k) continue;
        const RefLink &e = links[m];
        if (e.from == v && e.along()) seed(2 * m, c + e.cost);
        if (e.to == v && e.against()) seed(2 * m + 1, c + e.cost);
      }
    }
    return p;
  }
  double node_cost(const FromPos &p, int32_t v) const { return std::min(p.via_from[v], p.via_to[v]); }
  // Cost of reaching position (l, g), arriving in either direction.
  double position_cost(const FromPos &p, int32_t l, double g) const {
    const RefLink &k = links[l];
    double best = kInf;
    if (k.along()) best = std::min(best, node_cost(p, k.from) + g * k.cost);
    if (k.against()) best = std::min(best, node_cost(p, k.to) + (1 - g) * k.cost);
    if (l == p.link) {
      if (g >= p.f && k.along() && p.approach != 1024) best = std::min(best, (g - p.f) * k.cost);
      if (g <= p.f && k.against() && p.approach != 512) best = std::min(best, (p.f - g) * k.cost);
    }
    return best;
  }
};

Net write_net(const std::string &dir) {
  FixtureNetwork f;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) f.node(i, j);
  auto d = [](int i, int j) { return 1 + i * 3 + j; };
  int k = 0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // Unequal lengths so that sides and detours differ in cost.
      if (i < 2) f.link(d(i, j), d(i + 1, j), {}, 1 + 0.5 * ((k++ * 7) % 5));
      if (j < 2) f.link(d(i, j), d(i, j + 1), {}, 1 + 0.5 * ((k++ * 7) % 5));
    }
  const int32_t a = f.node(10, 10), b = f.node(11, 10);
  Net n;
  n.far_link = f.link(a, b);
  n.dir = dir;
  n.r = write_fixture_network(dir, f);
  n.nodes = static_cast<int32_t>(f.nodes.size());
  n.links.resize(f.links.size() + 1);
  for (std::size_t l = 1; l <= f.links.size(); ++l)
    n.links[l] = {n.r.node(f.links[l - 1].from), n.r.node(f.links[l - 1].to), n.r.length[l], 0};
  return n;
}

void load(Net &n, bool turn) {
  SetCoord(XYKm);
  SetUnit(Km);
  SetDirectory(n.dir.c_str());
  ASSERT_EQ(SetTurnMode(turn ? 1 : 0), 0);
  ASSERT_EQ(NWLoad(""), 0);
  SetShortest();
}

void close_link(Net &n, int32_t l, int32_t status) {
  ASSERT_EQ(CloseLink(l, status), 0);
  n.links[l].status = status;
}

class IsocostDyn : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '-');
    n = write_net(fresh_dir("isocost-dyn/" + name));
    load(n, GetParam());
    // The list outlives networks; start every test from an empty one.
    std::fill(kvcalc().LocationLinks.begin(), kvcalc().LocationLinks.end(), 0);
  }
  void TearDown() override {
    NWUnLoad();
    SetTurnMode(0);
    SetCoord(LatLong);
  }
  bool turn() const { return GetParam(); }
  void locations(const std::vector<std::pair<int32_t, double>> &entries) {
    int32_t i = 1;
    for (auto [l, g] : entries) ASSERT_EQ(LocationListSet(i++, l, g), 0);
  }
  Net n;
};

void expect_node_costs(const Net &n, const Net::FromPos &p, const std::string &what) {
  for (int32_t v = 1; v <= n.nodes; ++v) {
    const double want = n.node_cost(p, v);
    if (want == kInf)
      EXPECT_EQ(GetNodeCost(v), kUnreachedD) << what << " node " << v;
    else
      EXPECT_NEAR(GetNodeCost(v), want, 1e-4) << what << " node " << v;
  }
}

TEST_P(IsocostDyn, NodeCostsFromAPositionEqualTheSplitLinkReference) {
  // One-way links, the start link among them in some cases.
  close_link(n, 3, 512);
  close_link(n, 8, 1024);
  struct Case {
    int32_t link;
    double f;
    int32_t approach;
  };
  std::vector<Case> cases = {{1, 0.25, 0}, {5, 0.5, 0}, {3, 0.7, 0}, {8, 0.1, 0}, {8, 0.9, 0}, {12, 0.4, 0}};
  if (turn())
    for (Case c : {Case{5, 0.3, 512}, Case{5, 0.3, 1024}, Case{7, 0.8, 512}, Case{3, 0.6, 512}, Case{3, 0.6, 1024}})
      cases.push_back(c);
  for (const Case &c : cases) {
    const std::string what = std::to_string(c.link) + "@" + std::to_string(c.f) + "/" + std::to_string(c.approach);
    ASSERT_EQ(IsoCostDyn2(c.link, c.f, 0, c.approach), 0) << what;
    expect_node_costs(
        n, turn() ? n.from_position_turn(c.link, c.f, c.approach) : n.from_position(c.link, c.f, c.approach), what);
  }
  // Approach 1024 on a link open only along it: nothing is reached.
  if (turn()) {
    ASSERT_EQ(IsoCostDyn2A(3, 0.5f, 0, 1024), 0);
    for (int32_t v = 1; v <= n.nodes; ++v) EXPECT_EQ(GetNodeCost(v), kUnreachedD) << v;
  }
  ASSERT_EQ(IsoCostDynA(5, 0.5f, 0), 0);
  expect_node_costs(n, n.from_position(5, 0.5, 0), "A variant");
}

TEST_P(IsocostDyn, ALimitKeepsEveryNodeWithinItAndDropsFarOnes) {
  const auto p = n.from_position(4, 0.5, 0);
  double top = 0;
  for (int32_t v = 1; v <= n.nodes; ++v)
    if (n.node_cost(p, v) != kInf) top = std::max(top, n.node_cost(p, v));
  const double limit = 1.5;
  ASSERT_LT(limit + 3.0, top);  // some node lies beyond limit + the longest link
  ASSERT_EQ(IsoCostDyn(4, 0.5, limit), 0);
  for (int32_t v = 1; v <= n.nodes; ++v) {
    const double want = n.node_cost(p, v);
    if (want <= limit) {
      EXPECT_NEAR(GetNodeCost(v), want, 1e-4) << v;
    }
    if (want > limit + 3.0) {
      EXPECT_EQ(GetNodeCost(v), kUnreachedD) << v;
    }
  }
}

TEST_P(IsocostDyn, ArgumentChecks) {
  locations({{1, 0.5}});
  for (int32_t l : {0, -1, LinkMax() + 1}) {
    EXPECT_EQ(IsoCostDyn(l, 0.5, 0), -30) << l;
    EXPECT_EQ(IsoCostDynLocationList(l, 0.5, 1), -30) << l;
    EXPECT_EQ(IsoCostDynLocationListN(l, 0.5, 1, 0, 0), -30) << l;
    EXPECT_EQ(NearestLocation(l, 0.5, 1), -30) << l;
  }
  for (double f : {0.0, 1.0, -0.1, 1.5, std::nan("")}) {
    EXPECT_EQ(IsoCostDyn2(2, f, 0, 0), -30) << f;
    EXPECT_EQ(IsoCostDynLocationList2(2, f, 1, 0), -30) << f;
    EXPECT_EQ(IsoCostDynLocationListN(2, f, 1, 0, 0), -30) << f;
    EXPECT_EQ(NearestLocation(2, f, 1), -30) << f;
    int32_t v = 7, l = 7;
    double c = 7;
    EXPECT_EQ(NearestOpenDyn(2, f, &v, &l, &c), -30) << f;
    EXPECT_EQ(v, 0);
    EXPECT_EQ(c, 0.0);
  }
  for (int32_t a : {1, -512, 256, 1536}) {
    EXPECT_EQ(IsoCostDyn2(2, 0.5, 0, a), -30) << a;
    EXPECT_EQ(IsoCostDynLocationList2(2, 0.5, 1, a), -30) << a;
  }
  for (double m : {-1.0, std::nan(""), kInf}) {
    EXPECT_EQ(IsoCostDyn(2, 0.5, m), -30) << m;
    EXPECT_EQ(IsoCostDynLocationListN(2, 0.5, 1, 0, m), -30) << m;
  }
  for (int32_t count : {0, -2, LocationListLimit() + 1}) {
    EXPECT_EQ(IsoCostDynLocationList(2, 0.5, count), -30) << count;
    EXPECT_EQ(IsoCostDynLocationListN(2, 0.5, count, 0, 0), -30) << count;
    EXPECT_EQ(NearestLocation(2, 0.5, count), -30) << count;
  }
  EXPECT_EQ(IsoCostDynLocationListN(2, 0.5, 1, 2, 0),
            -30);  // wanted beyond count
  EXPECT_EQ(IsoCostDynLocationListN(2, 0.5, 1, -1, 0), -30);
  // An undefined entry inside the count.
  EXPECT_EQ(IsoCostDynLocationList(2, 0.5, 2), -30);
  EXPECT_EQ(IsoCostDynLocationListN(2, 0.5, 2, 0, 0), -30);
  EXPECT_EQ(NearestLocation(2, 0.5, 2), -30);

  // Approaches need turn mode; a failed call leaves the last result.
  ASSERT_EQ(IsoCostDyn(1, 0.5, 0), 0);
  const double kept = GetNodeCost(n.at(2, 2));
  const int32_t want = turn() ? 0 : -18;
  for (int32_t a : {512, 1024}) {
    EXPECT_EQ(IsoCostDyn2(2, 0.5, 0, a), want) << a;
    EXPECT_EQ(IsoCostDyn2A(2, 0.5f, 0, a), want) << a;
    EXPECT_EQ(IsoCostDynLocationList2(2, 0.5, 1, a), want) << a;
    EXPECT_EQ(IsoCostDynLocationList2A(2, 0.5f, 1, a), want) << a;
  }
  if (!turn()) {
    EXPECT_EQ(GetNodeCost(n.at(2, 2)), kept);
  }

  NWUnLoad();
  EXPECT_EQ(IsoCostDyn(1, 0.5, 0), -10);
  EXPECT_EQ(IsoCostDyn2(1, 0.5, 0, 512), -10);
  EXPECT_EQ(IsoCostDynLocationList(1, 0.5, 1), -10);
  EXPECT_EQ(IsoCostDynLocationListNA(1, 0.5f, 1, 0, 0), -10);
  EXPECT_EQ(NearestLocation(1, 0.5, 1), -10);
  int32_t v = 7, l = 7;
  double c = 7;
  EXPECT_EQ(NearestOpenDyn(1, 0.5, &v, &l, &c), -10);
}

TEST_P(IsocostDyn, LocationListsAreSortedByTheirCostsAndCounted) {
  close_link(n, 6, 1024);
  const int32_t s = 5;
  const double f = 0.35;
  const auto p = n.from_position(s, f, 0);
  // Two entries share a link; one sits on the start link; one is unreachable.
  const std::vector<std::pair<int32_t, double>> e = {{12, 0.5}, {n.far_link, 0.5}, {2, 0.2},  {6, 0.3},
                                                     {2, 0.8},  {s, 0.9},          {11, 0.6}, {s, 0.1}};
  locations(e);
  const int32_t count = static_cast<int32_t>(e.size());
  std::vector<double> want(e.size() + 1);
  int32_t reached = 0;
  for (int32_t i = 1; i <= count; ++i) {
    want[i] = n.position_cost(p, e[i - 1].first, e[i - 1].second);
    if (want[i] != kInf) ++reached;
  }
  ASSERT_EQ(reached, count - 1);

  // Everything listed gets its final cost before the search stops.
  ASSERT_EQ(IsoCostDynLocationList(s, f, count), 0);
  for (int32_t i = 1; i <= count; ++i)
    if (want[i] != kInf) {
      EXPECT_NEAR(GetLinkCostDyn(e[i - 1].first, e[i - 1].second), want[i], 1e-4) << i;
    }

  ASSERT_EQ(IsoCostDynLocationListN(s, f, count, 0, 0), reached);
  for (int32_t k = 1; k <= count; ++k) {
    const int32_t entry = LocationListGetNewPos(k);
    ASSERT_GE(entry, 1);
    ASSERT_LE(entry, count);
    EXPECT_EQ(LocationListGetOldPos(entry), k);
    if (k <= reached) {
      EXPECT_NE(want[entry], kInf) << k;
      if (k > 1) {
        EXPECT_LE(want[LocationListGetNewPos(k - 1)], want[entry] + 1e-6) << k;
      }
    }
  }
  EXPECT_EQ(LocationListGetNewPos(count), 2);  // the unreachable entry last

  // Wanted and limits.
  std::vector<double> sorted;
  for (int32_t i = 1; i <= count; ++i)
    if (want[i] != kInf) sorted.push_back(want[i]);
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(IsoCostDynLocationListN(s, f, count, 3, 0), 3);
  EXPECT_NEAR(want[LocationListGetNewPos(1)], sorted[0], 1e-6);
  EXPECT_NEAR(want[LocationListGetNewPos(3)], sorted[2], 1e-6);
  const double limit = (sorted[3] + sorted[4]) / 2;
  ASSERT_LT(sorted[3], sorted[4]);
  EXPECT_EQ(IsoCostDynLocationListN(s, f, count, 0, limit), 4);
  EXPECT_EQ(IsoCostDynLocationListNA(s, static_cast<float>(f), count, 0, static_cast<float>(limit)), 4);
  EXPECT_EQ(IsoCostDynLocationListN(s, f, count, 2, limit), 2);

  // Entries beyond count keep their sorted positions.
  ASSERT_EQ(LocationListSet(count + 1, 1, 0.5), 0);
  const int32_t before = LocationListGetNewPos(count + 1);
  EXPECT_EQ(IsoCostDynLocationListN(s, f, 3, 0, 0), 2);
  EXPECT_EQ(LocationListGetNewPos(count + 1), before);
  for (int32_t k = 1; k <= 3; ++k) EXPECT_EQ(LocationListGetOldPos(LocationListGetNewPos(k)), k);
}

TEST_P(IsocostDyn, NearestLocationTakesTheStrictlyCheapestEntry) {
  const int32_t s = 5;
  const auto p = n.from_position(s, 0.5, 0);
  // Two positions mirrored about the start on its own link cost the same.
  locations({{n.far_link, 0.5}, {s, 0.75}, {12, 0.5}, {s, 0.25}});
  EXPECT_EQ(NearestLocation(s, 0.5, 4), 2);
  EXPECT_EQ(NearestLocationA(s, 0.5f, 4), 2);
  locations({{n.far_link, 0.5}, {12, 0.5}, {2, 0.5}, {9, 0.5}});
  int32_t best = 0;
  double best_cost = kInf;
  for (int32_t i = 2; i <= 4; ++i) {
    const int32_t l = i == 2 ? 12 : i == 3 ? 2 : 9;
    const double c = n.position_cost(p, l, 0.5);
    if (c < best_cost) best_cost = c, best = i;
  }
  EXPECT_EQ(NearestLocation(s, 0.5, 4), best);
  locations({{n.far_link, 0.5}, {n.far_link, 0.7}});
  EXPECT_EQ(NearestLocation(s, 0.5, 2), 0);
}

TEST_P(IsocostDyn, NearestOpenFromAPosition) {
  const int32_t s = 5;
  int32_t v = -1, l = -1;
  double c = -1;
  ASSERT_EQ(NearestOpenDyn(s, 0.5, &v, &l, &c), 0);
  EXPECT_EQ(v, n.links[s].from);
  EXPECT_EQ(l, s);
  EXPECT_EQ(c, 0.0);
  ASSERT_EQ(NearestOpenDyn(s, 0.6, &v, &l, &c), 0);
  EXPECT_EQ(v, n.links[s].to);

  // The start link closed: the cheaper end, whose neighbours are open.
  close_link(n, s, 1536);
  for (double f : {0.3, 0.7}) {
    ASSERT_EQ(NearestOpenDyn(s, f, &v, &l, &c), 0) << f;
    EXPECT_EQ(v, f < 0.5 ? n.links[s].from : n.links[s].to) << f;
    EXPECT_NE(l, s);
    EXPECT_NEAR(c, (f < 0.5 ? f : 1 - f) * n.links[s].cost, 1e-5) << f;
  }
  float cf = -1;
  ASSERT_EQ(NearestOpenDynA(s, 0.3f, &v, &l, &cf), 0);
  EXPECT_NEAR(cf, 0.3 * n.links[s].cost, 1e-5);
  EXPECT_EQ(NearestOpenDyn(s, 0.3, nullptr, &l, &c), -30);

  // Nothing open anywhere reachable.
  for (int32_t k = 1; k <= LinkMax(); ++k)
    if (k != n.far_link) close_link(n, k, 1536);
  v = l = 7;
  c = 7;
  EXPECT_EQ(NearestOpenDyn(s, 0.3, &v, &l, &c), -45);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(l, 0);
  EXPECT_EQ(c, 0.0);
}

INSTANTIATE_TEST_SUITE_P(Modes, IsocostDyn, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "turn" : "node"; });

// A list written on a larger network names links the reloaded one lacks.
TEST(IsocostDynStale, EntriesOnMissingLinksGiveNotInList) {
  Net big = write_net(fresh_dir("isocost-dyn/stale-big"));
  FixtureNetwork f;
  const int32_t a = f.node(0, 0), b = f.node(1, 0), c = f.node(1, 1);
  f.link(a, b);
  f.link(b, c);
  Net small;
  small.dir = fresh_dir("isocost-dyn/stale-small");
  small.r = write_fixture_network(small.dir, f);
  load(big, false);
  ASSERT_EQ(LocationListSet(1, 1, 0.5), 0);
  ASSERT_EQ(LocationListSet(2, big.far_link, 0.5), 0);
  NWUnLoad();
  load(small, false);
  EXPECT_EQ(IsoCostDynLocationList(1, 0.5, 2), -55);
  EXPECT_EQ(IsoCostDynLocationList2(1, 0.5, 2, 0), -55);
  EXPECT_EQ(IsoCostDynLocationListN(1, 0.5, 2, 0, 0), -55);
  EXPECT_EQ(NearestLocation(1, 0.5, 2), -55);
  EXPECT_EQ(IsoCostDynLocationListN(1, 0.5, 1, 0, 0),
            1);  // the entry within range still serves
  NWUnLoad();
  SetCoord(LatLong);
}

}  // namespace
