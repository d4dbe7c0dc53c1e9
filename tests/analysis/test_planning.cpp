// Centres, assignment, districts and road chains on hand-made networks: the
// error codes and the degenerate inputs that used to hang or divide by zero.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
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

std::string g_dir;

FixtureResult load(const std::string& name, const FixtureNetwork& f) {
  g_dir = fresh_dir("planning/" + name);
  FixtureResult r = write_fixture_network(g_dir, f);
  NWUnLoad();
  kvbase().set_turnmode(false);
  SetEncryptionKey(0);
  SetCoord(XYKm);
  SetUnit(0);
  SetDirectory(g_dir.c_str());
  SetShortest();
  kvcalc().LinkSource.clear();
  for (int i = 1; i <= 10; ++i) NodeListSet(i, 0);
  EXPECT_EQ(NWLoad(""), 0);
  return r;
}

void write(const std::string& name, const std::string& text) {
  std::ofstream(g_dir + name, std::ios::binary) << text;
}

// A path of `count` links along x (or along y when vertical), 1 km each.
FixtureNetwork path(int count, bool vertical = false) {
  FixtureNetwork f;
  int prev = f.node(0, 0);
  for (int i = 1; i <= count; ++i) {
    const int next = vertical ? f.node(0, i) : f.node(i, 0);
    f.link(prev, next);
    prev = next;
  }
  return f;
}

float value(int32_t l) { return kvcalc().LinkSource.at(l); }

// Centre and position of each customer line of the district output.
std::vector<std::pair<int, int>> district_rows() {
  std::istringstream s(read_file(g_dir + "out.txt"));
  std::string line;
  std::getline(s, line);
  std::vector<std::pair<int, int>> rows;
  int id, centre, prio;
  while (s >> id >> centre >> prio && std::getline(s, line)) rows.emplace_back(centre, prio);
  return rows;
}

}  // namespace

TEST(NetworkCentre, ErrorCodesAndTheObjectiveOnFailure) {
  NWUnLoad();
  double obj = 5;
  EXPECT_EQ(NetworkCenter(1, 0, 0.01, 1, &obj), -10);
  load("errors", path(4));
  for (auto [n, g] : {std::pair{0, 0}, {-1, 0}, {3001, 0}, {1, -1}, {6, 0}}) {
    obj = 5;
    EXPECT_EQ(NetworkCenter(n, g, 0.01, 1, &obj), -30) << n << " " << g;
    EXPECT_EQ(obj, 5) << "checks fail before the run starts";
  }
  EXPECT_EQ(NetworkCenter2(1, 0, 0.01, 1, 0, &obj), -64);
  for (int l = 1; l <= 4; ++l) SetLinkResult(l, 1);
  EXPECT_EQ(NetworkCenter2(1, 0, 0.01, 1, -0.5, &obj), -30);
  float single = 5;
  EXPECT_EQ(NetworkCenter2A(1, 0, 0.01f, 1, -0.5f, &single), -30);
  EXPECT_EQ(single, 5);
  // The middle of the path: the largest cost is 2 km.
  EXPECT_EQ(NetworkCenterA(1, 2, 0.001f, 100, &single), 0);
  EXPECT_FLOAT_EQ(single, 2);
}

TEST(NetworkCentre, FewerPlacesThanCentresEndsWithMinusThirty) {
  // Four nodes on two places: three centres can never get cells of their own.
  FixtureNetwork f;
  const int a = f.node(0, 0), b = f.node(0, 0), c = f.node(1, 0), d = f.node(1, 0);
  f.link(a, c);
  f.link(b, d);
  f.link(a, d);
  load("places", f);
  double obj = 5;
  EXPECT_EQ(NetworkCenter(3, 0, 0.01, 1, &obj), -30);
  EXPECT_EQ(obj, -1);
  EXPECT_EQ(NetworkCenter(2, 0, 0.01, 1, &obj), 0);
  EXPECT_GE(obj, 0);
}

TEST(NetworkCentre, FlatExtentsOneCentreAndAZeroObjective) {
  // All nodes on one vertical line: the extent has no width.
  const FixtureResult r = load("flat", path(6, true));
  double obj = -5;
  ASSERT_EQ(NetworkCenter(2, 2, 0.001, 100, &obj), 0);
  EXPECT_NEAR(obj, 2.0, 1e-6);  // seven nodes, two centres: one node is 2 km from both
  const int32_t c1 = NodeListGet(1), c2 = NodeListGet(2);
  EXPECT_NE(c1, c2);
  // Horizontal too, and a single centre that starts where it ends (M = 0).
  load("flat2", path(4));
  NodeListSet(1, 0);
  ASSERT_EQ(NetworkCenter(1, 0, 0.001, 100, &obj), 0);
  const int32_t mid = NodeListGet(1);
  NodeListSet(1, mid);
  ASSERT_EQ(NetworkCenter(1, 3, 0.001, 100, &obj), 0);
  EXPECT_EQ(NodeListGet(1), mid);
  EXPECT_NEAR(obj, 2.0, 1e-6);
  // Every weight 0: the objective is 0 and the run still ends.
  for (int l = 1; l <= 4; ++l) SetLinkResult(l, 0);
  ASSERT_EQ(NetworkCenter2(2, 2, 0.001, 1, 0, &obj), 0);
  EXPECT_EQ(obj, 0);
  (void)r;
}

TEST(NetworkCentre, StartEntriesKeepTheirOrder) {
  // Two far clusters: the centre found in each cluster stays at the entry
  // that was requested there.
  FixtureNetwork f;
  const int a = f.node(0, 0), b = f.node(1, 0), c = f.node(2, 0);
  const int d = f.node(50, 0), e = f.node(51, 0), g = f.node(52, 0);
  f.link(a, b);
  f.link(b, c);
  f.link(c, d);
  f.link(d, e);
  f.link(e, g);
  const FixtureResult r = load("order", f);
  for (auto [first, second] : {std::pair{g, a}, {a, g}}) {
    NodeListSet(1, r.node(first));
    NodeListSet(2, r.node(second));
    double obj = 0;
    ASSERT_EQ(NetworkCenter(2, 0, 0.001, 100, &obj), 0);
    EXPECT_EQ(NodeListGet(1), r.node(first == a ? b : e));
    EXPECT_EQ(NodeListGet(2), r.node(second == a ? b : e));
  }
}

TEST(Assignment, ReadsLinesChecksNodesAndStopsAtUnreachable) {
  FixtureNetwork f = path(3);
  f.link(f.node(10, 0), f.node(11, 0));  // link 4, a separate part
  const FixtureResult r = load("assign", f);
  const int n1 = r.node(1), n2 = r.node(2), n4 = r.node(4), far = r.node(5);
  write("od.txt", std::to_string(n1) + " " + std::to_string(n4) + " 2\n" + std::to_string(n1) + " " +
                      std::to_string(n2) + " 3\n\n" + std::to_string(n2) + " " + std::to_string(n2) + " 7\n");
  for (int16_t grouped : {0, 1}) {
    EXPECT_EQ(Assignment("od.txt", 0, grouped), 3) << grouped;
    EXPECT_FLOAT_EQ(value(1), 5) << grouped;
    EXPECT_FLOAT_EQ(value(2), 2) << grouped;
    EXPECT_FLOAT_EQ(value(3), 2) << grouped;
    EXPECT_FLOAT_EQ(value(4), 0) << grouped;
  }
  // Coordinates snap to the nearest nodes.
  write("xy.txt", "0.1 0.1 2.9 0 1.5\n");
  EXPECT_EQ(Assignment("xy.txt", 1, 0), 1);
  EXPECT_FLOAT_EQ(value(3), 1.5);
  // Grouped: an unreachable destination ends the reading there.
  write("cut.txt", std::to_string(n1) + " " + std::to_string(far) + " 1\n" + std::to_string(n1) + " " +
                       std::to_string(n2) + " 1\n");
  EXPECT_EQ(Assignment("cut.txt", 0, 1), 1);
  EXPECT_FLOAT_EQ(value(1), 0);
  EXPECT_EQ(Assignment("cut.txt", 0, 0), 2);  // ungrouped: skipped, reading goes on
  EXPECT_FLOAT_EQ(value(1), 1);
  // Node numbers from the file are checked.
  for (const char* bad : {"0 1 1\n", "1 99 1\n", "-3 1 1\n", "1.5 2 1\n"}) {
    write("bad.txt", bad);
    EXPECT_EQ(Assignment("bad.txt", 0, 1), -30) << bad;
    EXPECT_EQ(Assignment("bad.txt", 0, 0), -30) << bad;
  }
  EXPECT_EQ(Assignment("missing.txt", 0, 0), -40);
  NWUnLoad();
  EXPECT_EQ(Assignment("od.txt", 0, 0), -10);
}

TEST(Assignment, AFailedReadKeepsTheEarlierValues) {
  FixtureNetwork f = path(3);
  f.link(f.node(10, 0), f.node(11, 0));
  const FixtureResult r = load("assign_kept", f);
  const std::string n1 = std::to_string(r.node(1)), n4 = std::to_string(r.node(4));
  write("od.txt", n1 + " " + n4 + " 2\n");
  ASSERT_EQ(Assignment("od.txt", 0, 0), 1);
  // Each file fails after a good line: the earlier values must survive.
  const struct {
    const char* text;
    int16_t coordinates;
    int32_t code;
  } cases[] = {
      {"#1 #4 5\n0 1 1\n", 0, -30},
      {"#1 #4 5\n#1 99 1\n", 0, -30},
      {"#1 #4 5\n#1 #4\n", 0, -40},
      {"0 0 3 0 5\n0 0 1\n", 1, -40},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    for (auto [tag, node] : {std::pair{"#1", n1}, {"#4", n4}})
      for (size_t at; (at = text.find(tag)) != std::string::npos;) text.replace(at, 2, node);
    write("bad.txt", text);
    for (int16_t grouped : {0, 1}) {
      EXPECT_EQ(Assignment("bad.txt", c.coordinates, grouped), c.code) << c.text << grouped;
      for (int l = 1; l <= 3; ++l) EXPECT_FLOAT_EQ(value(l), 2) << c.text << grouped << " link " << l;
      EXPECT_FLOAT_EQ(value(4), 0);
    }
  }
}

TEST(District, CapacitiesBeyondTheIntegerRangeServeEveryone) {
  load("district_huge", path(6));
  write("customers.txt", "1 0\n2 0\n5 0\n");
  // Centre 2 is nearer to customer 3 but has no room, so centre 1 takes all.
  for (const char* cap : {"1E300", "3e9", "2147483648", "2147483647.5"}) {
    write("centres.txt", std::string("0 0 ") + cap + "\n6 0 0\n");
    ASSERT_EQ(District(0, "centres.txt", "customers.txt", "out.txt"), 0) << cap;
    const std::vector<std::pair<int, int>> want = {{1, 1}, {1, 1}, {1, 2}};
    EXPECT_EQ(district_rows(), want) << cap;
  }
}

TEST(District, CapacityDecidesWhoIsServed) {
  load("district", path(6));
  write("centres.txt", "0 0 2\n6 0 5\n");
  write("customers.txt", "1 0\n2 0\n4 0\n5 0\n");
  // Room for all: everyone at the nearest centre.
  ASSERT_EQ(District(0, "centres.txt", "customers.txt", "out.txt"), 0);
  std::istringstream s(read_file(g_dir + "out.txt"));
  std::string line;
  std::getline(s, line);
  EXPECT_EQ(line, "ID Center Priority Cost\r");
  std::vector<std::vector<std::string>> rows;
  while (std::getline(s, line)) {
    std::istringstream l(line);
    std::vector<std::string> v(4);
    for (auto& x : v) l >> x;
    rows.push_back(v);
    ASSERT_GE(line.size(), 24u);
    EXPECT_EQ(line.back(), '\r');
    EXPECT_NE(line.substr(line.size() - 24, 23).find("E+"), std::string::npos) << "23-character cost: " << line;
  }
  ASSERT_EQ(rows.size(), 4u);
  const char* want[4][3] = {{"1", "1", "1"}, {"2", "1", "1"}, {"3", "2", "1"}, {"4", "2", "1"}};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(rows[i][j], want[i][j]) << i << " " << j;
  EXPECT_DOUBLE_EQ(std::stod(rows[2][3]), 2.0);
  // Two places for four customers: two stay without a centre.
  write("centres.txt", "0 0 1\n6 0 1\n");
  ASSERT_EQ(District(0, "centres.txt", "customers.txt", "out.txt"), 0);
  std::istringstream t(read_file(g_dir + "out.txt"));
  std::getline(t, line);
  int none = 0, at1 = 0, at2 = 0;
  while (std::getline(t, line)) {
    std::istringstream l(line);
    int id, centre, prio;
    l >> id >> centre >> prio;
    none += centre == 0 && prio == 0;
    at1 += centre == 1;
    at2 += centre == 2;
  }
  EXPECT_EQ(none, 2);
  EXPECT_EQ(at1, 1);
  EXPECT_EQ(at2, 1);
  EXPECT_EQ(District(0, "nothing.txt", "customers.txt", "out.txt"), -32);
  EXPECT_EQ(District(0, "centres.txt", "customers.txt", (g_dir + "no/dir/out.txt").c_str()), -32);
}

TEST(Join, ChainsLengthsNamesAndSlots) {
  // A star centre with a chain of four links and a single link.
  FixtureNetwork f;
  const int o = f.node(0, 0);
  int prev = o;
  for (int i = 1; i <= 4; ++i) {
    const int next = f.node(i, 0);
    f.link(prev, next);  // links 1..4
    prev = next;
  }
  f.link(o, f.node(0, 1));   // 5
  f.link(o, f.node(0, -1));  // 6
  load("join", f);
  std::vector<int> seen;
  kvcalc().OnJoinProgress = [&](int p) { seen.push_back(p); };
  ASSERT_EQ(Join(0, ""), 0);
  kvcalc().OnJoinProgress = nullptr;
  EXPECT_EQ(seen.front(), 0);
  EXPECT_EQ(seen.back(), 0);
  EXPECT_NE(std::find(seen.begin(), seen.end(), 90), seen.end());
  for (int l = 1; l <= 4; ++l) EXPECT_EQ(value(l), 1) << l;
  EXPECT_EQ(value(5), 0);
  EXPECT_EQ(value(6), 0);
  // At most 2.5 km a group: 1+2 joined, 3+4 joined.
  ASSERT_EQ(JoinA(2.5f, ""), 0);
  EXPECT_EQ(value(1), value(2));
  EXPECT_EQ(value(3), value(4));
  EXPECT_NE(value(2), value(3));
  EXPECT_NE(value(1), 0);
  // Names: 1 and 2 one street, 3 and 4 another.
  write("names.txt", "A\nA\nB\nB\nC\nD\n");
  ASSERT_EQ(Join(0, "names.txt"), 0);
  EXPECT_EQ(value(1), value(2));
  EXPECT_EQ(value(3), value(4));
  EXPECT_NE(value(2), value(3));
  // A list of the wrong length is ignored.
  write("short.txt", "A\nB\n");
  ASSERT_EQ(Join(0, "short.txt"), 0);
  for (int l = 1; l <= 4; ++l) EXPECT_EQ(value(l), 1) << l;
  EXPECT_EQ(Join2(0, 0), -30);
  EXPECT_EQ(Join2(0, 100), -30);
  EXPECT_EQ(Join2A(0, 5), -49);
  NWUnLoad();
  EXPECT_EQ(Join(0, ""), -10);
}
