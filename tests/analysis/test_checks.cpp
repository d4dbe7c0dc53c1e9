// Topology and data checks on hand-written networks: link classes, the point
// layers, and the settings a check borrows coming back on every way out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <tuple>
#include <vector>

#include "capi/library.h"
#include "fixture_network.h"
#include "korvo.h"
#include "network/network.h"
#include "routing/kvcalc.h"
#include "test_support.h"

using namespace korvo;
using namespace korvo::test;

namespace {

FixtureResult load(const std::string& name, const FixtureNetwork& f, TCoordinate coord = XYKm) {
  const std::string dir = fresh_dir("checks/" + name);
  FixtureResult r = write_fixture_network(dir, f);
  NWUnLoad();
  kvbase().set_turnmode(false);
  SetEncryptionKey(0);
  SetCoord(coord);
  SetUnit(0);
  SetDirectory(dir.c_str());
  SetGISFormat(0);
  SetShortest();
  SetProgressCallback(nullptr, nullptr);
  EXPECT_EQ(NWLoad(""), 0);
  return r;
}

std::vector<int> values() {
  std::vector<int> v;
  for (std::size_t l = 1; l < kvcalc().LinkSource.size(); ++l) v.push_back(static_cast<int>(kvcalc().LinkSource[l]));
  return v;
}

// Forbids leaving link l from node v.
void one_way(int32_t v, int32_t l) {
  Network& n = kvbase().net();
  for (int32_t k = 0; k < n.valency(v); ++k)
    if (n.links_of(v)[k] == l) n.links_of(v)[k] = -l;
}

struct Point {
  double x, y;
  std::vector<std::string> values;
};

// Points of a MIF/MID layer, in record order.
std::vector<Point> read_points(const std::string& base) {
  std::vector<Point> out;
  std::istringstream mif(read_file(base + ".mif")), mid(read_file(base + ".mid"));
  std::string line;
  while (std::getline(mif, line)) {
    std::istringstream l(line);
    std::string word;
    l >> word;
    if (word != "Point") continue;
    Point p{};
    l >> p.x >> p.y;
    std::string row;
    std::getline(mid, row);
    if (!row.empty() && row.back() == '\r') row.pop_back();
    std::istringstream r(row);
    std::string v;
    while (std::getline(r, v, ',')) p.values.push_back(v);
    out.push_back(p);
  }
  return out;
}

// Two cycles joined by a bridge, a dead-end chain, a loop and a separate
// chain of three links.
FixtureNetwork dead_end_network() {
  FixtureNetwork f;
  const int a1 = f.node(0, 0), a2 = f.node(1, 0), a3 = f.node(0, 1);
  const int b1 = f.node(5, 0), b2 = f.node(6, 0), b4 = f.node(6, 1), b3 = f.node(5, 1);
  const int c1 = f.node(7, 0), c2 = f.node(8, 0);
  const int d1 = f.node(20, 0), d2 = f.node(21, 0), d3 = f.node(22, 0), d4 = f.node(23, 0);
  f.link(a1, a2);                          // 1
  f.link(a2, a3);                          // 2
  f.link(a3, a1);                          // 3
  f.link(a2, b1);                          // 4 bridge
  f.link(b1, b2);                          // 5
  f.link(b2, b4);                          // 6
  f.link(b4, b3);                          // 7
  f.link(b3, b1);                          // 8
  f.link(b2, c1);                          // 9 dead end
  f.link(c1, c2);                          // 10 dead end
  f.link(a3, a3, {{-1, 1}, {-1, 2}});      // 11 loop
  f.link(d1, d2);                          // 12
  f.link(d2, d3);                          // 13
  f.link(d3, d4);                          // 14
  return f;
}

}  // namespace

TEST(Checks, WithoutNetworkEveryCheckSaysNotLoaded) {
  NWUnLoad();
  EXPECT_EQ(SubNet(), -10);
  EXPECT_EQ(SubNetEx(), -10);
  EXPECT_EQ(UnUsedLinks(), -10);
  EXPECT_EQ(CulDeSac(1), -10);
  EXPECT_EQ(ParallelLinks(), -10);
  EXPECT_EQ(FindCloseNodes(1), -10);
  EXPECT_EQ(NodeLinkCheck("x", 0), -10);
  EXPECT_EQ(Overpasses("x"), -10);
}

TEST(Checks, DeadEndsBridgesAndHangingParts) {
  load("deadends", dead_end_network());
  struct Case {
    int16_t mode;
    std::vector<int> expect;
  };
  const Case cases[] = {
      {1, {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 1, 1, 1}},
      {2, {0, 0, 0, 3, 0, 0, 0, 0, 1, 1, 2, 1, 1, 1}},
      // The triangle is the smaller of the two parts on the bridge.
      {3, {4, 4, 4, 3, 0, 0, 0, 0, 1, 1, 2, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CulDeSac(c.mode), 0);
    EXPECT_EQ(values(), c.expect) << "mode " << c.mode;
  }
}

TEST(Checks, PartsAndOneWayTraps) {
  load("parts", dead_end_network());
  // Node 1 (the loop's node, highest valency) lies in the big part.
  EXPECT_EQ(SubNet(), 1);
  EXPECT_EQ(values(), (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1}));
  EXPECT_EQ(SubNetEx(), 0);

  // A one-way ring stays usable; a one-way bridge and a one-way dead end are traps.
  Network& n = kvbase().net();
  for (int32_t l : {5, 6, 7, 8}) one_way(n.to[l], l);
  one_way(n.to[4], 4);
  one_way(n.to[10], 10);
  const auto slots = n.slots;
  EXPECT_EQ(SubNet(), 1);  // directions do not split parts
  EXPECT_EQ(n.slots, slots);
  EXPECT_EQ(SubNetEx(), 2);
  const std::vector<int> v = values();
  EXPECT_EQ(v[4 - 1], 1);
  EXPECT_EQ(v[10 - 1], 1);
  EXPECT_EQ(std::count(v.begin(), v.end(), 1), 2);
}

TEST(Checks, UnusedLinksAreOffEveryShortestPathTree) {
  FixtureNetwork f;
  const int a = f.node(0, 0), b = f.node(1, 0), c = f.node(2, 0), d = f.node(1, 5);
  f.link(a, b);                       // 1
  f.link(b, c);                       // 2
  f.link(a, c, {{1, 3}});             // 3: a long detour no tree uses
  f.link(a, d);                       // 4
  f.link(c, c, {{3, 1}, {3, -1}});    // 5: loop
  load("unused", f);
  EXPECT_EQ(UnUsedLinks(), 1);
  EXPECT_EQ(values(), (std::vector<int>{0, 0, 1, 0, 2}));
}

TEST(Checks, ParallelGroupsKeepTheShortestPositive) {
  // Lengths per link of one group, and the classes expected.
  struct Case {
    std::vector<double> lengths;
    std::vector<int> expect;
  };
  const Case cases[] = {
      {{1, 2}, {10, -10}},
      {{1, 2, 0.5}, {-10, -10, 10}},
      {{2, 2}, {-10, 10}},  // equal: the later link counts as the shorter
      {{3, 1, 2}, {-10, 10, -10}},
  };
  int k = 0;
  for (const Case& c : cases) {
    FixtureNetwork f;
    const int a = f.node(0, 0), b = f.node(1, 0), x = f.node(1, 1);
    for (std::size_t i = 0; i < c.lengths.size(); ++i) f.link(a, b, {{0.5, 0.1 * (i + 1)}}, c.lengths[i]);
    f.link(b, x);
    f.link(x, x, {{2, 1}, {2, 2}});
    load("parallel" + std::to_string(k++), f);
    EXPECT_EQ(ParallelLinks(), 0);
    std::vector<int> expect = c.expect;
    expect.push_back(0);
    expect.push_back(1);
    EXPECT_EQ(values(), expect);
  }
}

TEST(Checks, SecondParallelGroupGetsTheNextNumber) {
  FixtureNetwork f;
  const int a = f.node(0, 0), b = f.node(1, 0), c = f.node(2, 0);
  f.link(a, b, {}, 1);
  f.link(a, b, {{0.5, 0.5}}, 2);
  f.link(b, c, {}, 1);
  f.link(b, c, {{1.5, 0.5}}, 0.5);
  const FixtureResult r = load("parallel_groups", f);
  EXPECT_EQ(ParallelLinks(), 0);
  const std::vector<int> v = values();
  // b has the highest valency and is visited first, whichever group it meets first.
  EXPECT_EQ(std::set<int>({std::abs(v[0]), std::abs(v[2])}), (std::set<int>{10, 11}));
  EXPECT_EQ(v[0], -v[1]);
  EXPECT_GT(v[0], 0);
  EXPECT_EQ(v[3], -v[2]);
  EXPECT_GT(v[3], 0);
}

TEST(Checks, CloseNodesMatchBruteForce) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(0, 10);
  FixtureNetwork f;
  std::vector<FixturePoint> pts;
  for (int i = 0; i < 300; ++i) {
    pts.push_back({u(rng), u(rng)});
    f.node(pts.back().x, pts.back().y);
  }
  std::set<std::pair<int, int>> joined;
  for (int i = 1; i + 1 <= 300; i += 2) {
    f.link(i, i + 1);
    joined.insert({i, i + 1});
  }
  const FixtureResult r = load("closenodes", f);
  const double d = 0.3;
  SetUnit(1);  // the distance is in the current unit
  EXPECT_EQ(FindCloseNodes(d / 1.609344), 0);
  SetUnit(0);
  std::multiset<long> expect;
  for (int i = 0; i < 300; ++i)
    for (int j = i + 1; j < 300; ++j) {
      const double dist = std::hypot(pts[i].x - pts[j].x, pts[i].y - pts[j].y);
      if (dist < d && !joined.count({i + 1, j + 1})) expect.insert(std::lround(dist * 1e6));
    }
  std::multiset<long> got;
  for (const Point& p : read_points(kvbase().directory() + "closenodes"))
    got.insert(std::lround(std::stod(p.values.at(0)) * 1.609344 * 1e6));
  ASSERT_GT(expect.size(), 5u);
  EXPECT_EQ(got, expect);
}

TEST(Checks, NodeOnLinkWithinTheDistanceInMetres) {
  FixtureNetwork f;
  f.coord = XYm;
  const int a = f.node(0, 0), b = f.node(100, 0), c = f.node(50, 3), d = f.node(50, 30);
  const int e = f.node(70, -6), g = f.node(70, -40);
  f.link(a, b, {{30, 0}, {60, 0}});  // 1: three segments pass node c
  f.link(c, d);                      // 2: ends 3 m beside link 1
  f.link(e, g);                      // 3: ends 6 m beside link 1
  const FixtureResult r = load("nodelink", f, XYm);
  const std::string out = kvbase().directory() + "nodelink";
  EXPECT_EQ(NodeLinkCheck(out.c_str(), 0), -30);
  EXPECT_EQ(NodeLinkCheckA(out.c_str(), -1), -30);
  EXPECT_EQ(NodeLinkCheck(out.c_str(), 0.005), 1);
  const std::vector<Point> p = read_points(out);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].values, (std::vector<std::string>{std::to_string(r.node(c)), "1"}));
  EXPECT_EQ(NodeLinkCheck(out.c_str(), 0.007), 2);
}

TEST(Checks, OverpassCodes) {
  FixtureNetwork f;
  const int a = f.node(0, 0), b = f.node(4, 4), c = f.node(0, 4), d = f.node(4, 0);
  const int e = f.node(10, 0), g = f.node(14, 0), h = f.node(12, 2), i = f.node(12, -2);
  const int t1 = f.node(20, 0), t2 = f.node(24, 0), t3 = f.node(22, 3);
  f.link(a, b, {{1, 1}, {2, 2}, {3, 3}});   // 1 crosses 2 at (2, 2) inside segments
  f.link(c, d);                             // 2
  f.link(e, g, {{12, 0}});                  // 3
  f.link(e, g, {{12, 0}});                  // 4 duplicate of 3
  f.link(g, e, {{12, 0}});                  // 5 reversed duplicate of 3
  f.link(h, i, {{12, 1}, {12, 1}});         // 6 repeated vertex, crosses 3 at its vertex
  f.link(t1, t2, {{22, 0}});                // 7
  f.link(t3, f.node(22, 0.0 + 0));          // 8 placeholder node at 7's vertex: T without a node
  f.links_per_cell = 1;                     // pairs share many cells
  load("overpasses", f);
  const std::string out = kvbase().directory() + "over";
  const int32_t count = Overpasses(out.c_str());
  std::multiset<std::tuple<std::string, std::string, std::string>> got;
  std::map<std::tuple<std::string, std::string, std::string>, Point> where;
  for (const Point& p : read_points(out)) {
    auto key = std::make_tuple(p.values.at(0), p.values.at(1), p.values.at(2));
    got.insert(key);
    where[key] = p;
  }
  EXPECT_EQ(count, static_cast<int32_t>(got.size()));
  using T = std::tuple<std::string, std::string, std::string>;
  const std::multiset<T> expect{{"1", "1", "2"}, {"3", "3", "4"}, {"4", "3", "5"}, {"4", "4", "5"},
                                {"2", "6", "0"}, {"1", "3", "6"}, {"1", "4", "6"}, {"1", "5", "6"}};
  EXPECT_EQ(got, expect);
  const Point& x = where[T{"1", "1", "2"}];
  EXPECT_NEAR(x.x, 2, 1e-9);
  EXPECT_NEAR(x.y, 2, 1e-9);
}

TEST(Checks, OverpassesFindCrossingsOfTinySegments) {
  // Segments a few millimetres long in kilometre units: an absolute
  // parallelism threshold would call every pair parallel.
  FixtureNetwork f;
  const double s = 1e-6;
  const int a = f.node(0, 0), b = f.node(4 * s, 4 * s), c = f.node(0, 4 * s), d = f.node(4 * s, 0);
  f.link(a, b);
  f.link(c, d);
  load("overpasses_tiny", f);
  const std::string out = kvbase().directory() + "over";
  ASSERT_EQ(Overpasses(out.c_str()), 1);
  const std::vector<Point> p = read_points(out);
  EXPECT_NEAR(p.at(0).x, 2 * s, 1e-12);
}

TEST(Checks, MissingIndexOrGeometryIsReported) {
  FixtureNetwork f = dead_end_network();
  f.spatial_index = false;
  load("nogrid", f);
  EXPECT_EQ(Overpasses("x"), -44);
  EXPECT_EQ(NodeLinkCheck("x", 1), -44);
  f.spatial_index = true;
  f.coord3 = false;
  load("nocoord3", f);
  EXPECT_EQ(Overpasses("x"), -46);
  EXPECT_EQ(NodeLinkCheck("x", 1), -46);
  load("unwritable", dead_end_network());
  const std::string nowhere = kvbase().directory() + "no/such/folder/out";
  EXPECT_EQ(Overpasses(nowhere.c_str()), -32);
  EXPECT_EQ(NodeLinkCheck(nowhere.c_str(), 1), -32);
}

namespace {
int32_t KORVO_CALL cancel_at(int32_t percent, const char*, void* user) {
  return percent >= *static_cast<int*>(user) ? 1 : 0;
}
}  // namespace

TEST(Checks, BorrowedSettingsComeBackOnSuccessCancelAndFailure) {
  load("settings", dead_end_network());
  Network& n = kvbase().net();
  one_way(n.to[6], 6);
  SetAlpha(0.25);
  SetCostDist(2);
  SetCostTime(5);
  SetUnit(1);
  const auto slots = n.slots;
  auto unchanged = [&](const char* what) {
    EXPECT_EQ(n.slots, slots) << what;
    EXPECT_FLOAT_EQ(kvcalc().Alpha, 0.25f) << what;
    EXPECT_FLOAT_EQ(kvcalc().CostDist, 2) << what;
    EXPECT_FLOAT_EQ(kvcalc().CostTime, 5) << what;
    EXPECT_EQ(kvbase().units(), Miles) << what;
  };
  EXPECT_EQ(CulDeSac(3), 0);
  unchanged("after success");
  int stop_at = 50;
  SetProgressCallback(cancel_at, &stop_at);
  EXPECT_EQ(CulDeSac(2), -50);
  unchanged("after cancel");
  SetProgressCallback(nullptr, nullptr);
  // A failure inside a search: a link length that breaks the cost model.
  kvbase().OnAnalyzeProgress = [](int p, bool&) {
    if (p >= 50) throw std::bad_alloc();
  };
  EXPECT_EQ(CulDeSac(3), -41);
  kvbase().OnAnalyzeProgress = nullptr;
  unchanged("after failure");
  EXPECT_EQ(SubNet(), 1);
  unchanged("after SubNet");
  SetUnit(0);
}

namespace {

// A ring of k nodes on an ellipse with half axes rx, ry (km) around (cx, 0),
// each ring node with one approach road; ring links are links 1..k.
FixtureNetwork ring_network(int k, double rx, double ry, double cx = 0) {
  FixtureNetwork f;
  std::vector<int> ring;
  for (int i = 0; i < k; ++i) {
    const double a = 2 * 3.14159265358979323846 * i / k;
    ring.push_back(f.node(cx + rx * std::cos(a), ry * std::sin(a)));
  }
  for (int i = 0; i < k; ++i) f.link(ring[i], ring[(i + 1) % k]);
  for (int i = 0; i < k; ++i) {
    const double a = 2 * 3.14159265358979323846 * i / k;
    f.link(ring[i], f.node(cx + 3 * rx * std::cos(a), 3 * ry * std::sin(a)));
  }
  return f;
}

}  // namespace

TEST(Checks, RoundaboutsAreRoundSmallRings) {
  struct Case {
    const char* name;
    FixtureNetwork net;
    bool one_way;
    int16_t max_nodes;
    double radius;
    int32_t expect;
  };
  const Case cases[] = {
      {"round", ring_network(6, 0.05, 0.05), false, 10, 0.1, 1},
      {"round_one_way", ring_network(6, 0.05, 0.05), true, 10, 0.1, 1},
      {"too_many_nodes", ring_network(6, 0.05, 0.05), false, 5, 0.1, 0},
      {"too_wide", ring_network(6, 0.05, 0.05), false, 10, 0.03, 0},
      {"flat_block", ring_network(6, 0.2, 0.05), false, 10, 1, 0},
      // A one-way ring need not be round.
      {"flat_one_way", ring_network(6, 0.2, 0.05), true, 10, 1, 1},
  };
  for (const Case& c : cases) {
    load(std::string("ring_") + c.name, c.net);
    Network& n = kvbase().net();
    if (c.one_way)
      for (int32_t l = 1; l <= 6; ++l) one_way(n.to[l], l);
    SetUnit(1);  // the radius is in the current unit
    EXPECT_EQ(FindRoundAboutA(c.max_nodes, static_cast<float>(c.radius / 1.609344)), c.expect) << c.name;
    EXPECT_EQ(kvbase().units(), Miles) << c.name;
    SetUnit(0);
    const std::vector<int> v = values();
    for (int32_t l = 1; l <= 12; ++l) EXPECT_EQ(v[l - 1], l <= 6 ? c.expect : 0) << c.name << " link " << l;
  }
  EXPECT_EQ(FindRoundAbout(1, 1), -30);
  EXPECT_EQ(FindRoundAbout(100, 1), -30);
}

TEST(Checks, TwoRoundaboutsAreNumberedInTurn) {
  FixtureNetwork f = ring_network(5, 0.04, 0.04);
  const FixtureNetwork g = ring_network(5, 0.04, 0.04, 1);
  // Append the second ring; its links become 11..20.
  const int shift = static_cast<int>(f.nodes.size());
  for (const FixturePoint& p : g.nodes) f.node(p.x, p.y);
  for (const FixtureLink& l : g.links) f.link(l.from + shift, l.to + shift);
  // Join the two approach roads so that nothing is a dead end.
  f.link(2 + 5, 1 + 5 + shift);  // outer end of ring 1 node 2 to outer end of ring 2 node 1
  load("two_rings", f);
  const int32_t found = FindRoundAbout(10, 0.1);
  EXPECT_EQ(found, 2);
  const std::vector<int> v = values();
  std::set<int> first(v.begin(), v.begin() + 5), second(v.begin() + 10, v.begin() + 15);
  EXPECT_EQ(first.size(), 1u);
  EXPECT_EQ(second.size(), 1u);
  EXPECT_EQ(std::set<int>({*first.begin(), *second.begin()}), (std::set<int>{1, 2}));
}

// The fixture of the 32-bit host's checks (tests/windows/host_checks.cpp).
TEST(Checks, WritesTheWineFixture) {
  const std::string dir = fresh_dir("wine/checks");
  write_fixture_network(dir, dead_end_network());
  EXPECT_FALSE(read_file(dir + "node.bin").empty());
}

TEST(Checks, NodeModeChecksRefuseTurnMode) {
  const std::string dir = fresh_dir("checks/turnmode");
  write_fixture_network(dir, dead_end_network());
  NWUnLoad();
  SetTurnMode(1);
  SetCoord(XYKm);
  SetDirectory(dir.c_str());
  ASSERT_EQ(NWLoad(""), 0);
  EXPECT_EQ(SubNet(), -16);
  EXPECT_EQ(FindRoundAbout(10, 1), -16);
  NWUnLoad();
  SetTurnMode(0);
}
