// Isocost exports on small fixture networks: argument and list checks,
// sorting, centres with offsets, nearest targets, result tables and the A*
// weight. The oracle comparisons on random and real networks are in
// isocost_oracle.py.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "capi/library.h"
#include "dbf_fixture.h"
#include "fixture_network.h"
#include "formats/datfile.h"
#include "korvo.h"
#include "network/network.h"
#include "test_support.h"

using namespace korvo;
using namespace korvo::test;

namespace {

constexpr double kUnreachedD = static_cast<double>(1.0E38f);

// A 4 x 4 grid, 1 km spacing (XYKm), plus an isolated link far away.
struct Grid {
  std::string dir;
  FixtureResult r;
  int32_t at(int i, int j) const { return r.node(1 + i * 4 + j); }
  int32_t far_a = 0, far_b = 0, far_link = 0;
};

Grid write_grid(const std::string& dir) {
  FixtureNetwork f;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) f.node(i, j);
  auto d = [](int i, int j) { return 1 + i * 4 + j; };
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      if (i < 3) f.link(d(i, j), d(i + 1, j));
      if (j < 3) f.link(d(i, j), d(i, j + 1));
    }
  const int32_t a = f.node(10, 10), b = f.node(11, 10);
  Grid g;
  g.far_link = f.link(a, b);
  g.dir = dir;
  g.r = write_fixture_network(dir, f);
  g.far_a = g.r.node(a);
  g.far_b = g.r.node(b);
  return g;
}

class Isocost : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test runs in a process of its own, all at once: a folder each.
    g = write_grid(fresh_dir(std::string("isocost/grid-") + ::testing::UnitTest::GetInstance()->current_test_info()->name()));
    SetCoord(XYKm);
    SetUnit(Km);
    SetDirectory(g.dir.c_str());
    ASSERT_EQ(NWLoad(""), 0);
    SetShortest();
    SetIsoCostOffSet(0);
    kvcalc().ViaList.clear();
  }
  void TearDown() override {
    NWUnLoad();
    SetCoord(LatLong);
    SetResultFileNode("");
    SetResultFileLink("");
    SetResultField("result");
  }
  void list(std::initializer_list<int32_t> nodes) {
    int32_t i = 1;
    for (int32_t v : nodes) ASSERT_EQ(NodeListSet(i++, v), 0);
  }
  Grid g;
};

}  // namespace

TEST_F(Isocost, LimitsLeaveDearerNodesUnreachedAndBadLimitsAreRejected) {
  const int32_t s = g.at(0, 0);
  ASSERT_EQ(IsoCost(s, 0), 0);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(GetNodeCost(g.at(i, j)), i + j, 1e-5);
  EXPECT_EQ(GetNodeCost(g.far_a), kUnreachedD);

  ASSERT_EQ(IsoCost(s, 2.0), 0);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      if (i + j <= 2)
        EXPECT_NEAR(GetNodeCost(g.at(i, j)), i + j, 1e-5);
      else
        EXPECT_EQ(GetNodeCost(g.at(i, j)), kUnreachedD) << i << "," << j;
    }
  // A link with one end inside the limit carries that end's cost.
  EXPECT_NEAR(GetNodeCost(g.at(2, 0)), 2.0, 1e-5);

  // Rejected limits leave the last result alone.
  const double inf = std::numeric_limits<double>::infinity();
  for (double bad : {-1.0, std::nan(""), inf, -inf}) {
    EXPECT_EQ(IsoCost(g.at(3, 3), bad), -30) << bad;
    EXPECT_EQ(IsoCostMulti(1, bad), -30) << bad;
    EXPECT_EQ(IsoCostNodeListN(s, 1, 0, bad), -30) << bad;
  }
  EXPECT_NEAR(GetNodeCost(g.at(1, 1)), 2.0, 1e-5);
  for (int32_t bad_node : {0, -1, NodeMax() + 1}) EXPECT_EQ(IsoCost(bad_node, 0), -30);
}

TEST_F(Isocost, ListsThatPredateTheNetworkAndBadCountsGiveCodes) {
  const int32_t s = g.at(0, 0);
  list({g.at(1, 1), NodeMax() + 5});
  EXPECT_EQ(IsoCostNodeList(s, 2), -55);
  EXPECT_EQ(IsoCostNodeListN(s, 2, 0, 0), -55);
  EXPECT_EQ(NearestNode(s, 2), -55);
  EXPECT_EQ(IsoCostMulti(2, 0), -55);
  list({g.at(1, 1), -3});
  EXPECT_EQ(NearestNode(s, 2), -55);
  list({g.at(1, 1), 0});
  EXPECT_EQ(NearestNode(s, 2), -30);  // undefined entry
  EXPECT_EQ(IsoCostMulti(2, 0), -30);
  for (int32_t count : {0, -1, NodeListLimit() + 1}) {
    EXPECT_EQ(IsoCostNodeList(s, count), -30) << count;
    EXPECT_EQ(IsoCostNodeListN(s, count, 0, 0), -30) << count;
    EXPECT_EQ(NearestNode(s, count), -30) << count;
    EXPECT_EQ(IsoCostMulti(count, 0), -30) << count;
  }
  EXPECT_EQ(IsoCostNodeListN(s, 2, 3, 0), -30);   // wanted beyond count
  EXPECT_EQ(IsoCostNodeListN(s, 2, -1, 0), -30);
  NWUnLoad();
  EXPECT_EQ(IsoCost(1, 0), -10);
  EXPECT_EQ(IsoCostNodeList(1, 1), -10);
  EXPECT_EQ(IsoCostMulti(1, 0), -10);
  EXPECT_EQ(NearestNode(1, 1), -10);
  EXPECT_EQ(ResultGetNode(1), -10.0);
  EXPECT_EQ(ResultGetLinkA(1), -10.0f);
  EXPECT_EQ(IsoCostSave(1, 1, 1), -10);
  EXPECT_EQ(ResultSaveNode(), -10);
  EXPECT_EQ(OptimumAlpha(), -10.0);
  int32_t n = 7, l = 7;
  double c = 7;
  EXPECT_EQ(NearestOpen(1, &n, &l, &c), -10);
}

TEST_F(Isocost, SortedNodeListCountsOrdersAndCutsAtTheLimit) {
  const int32_t s = g.at(0, 0);
  // Costs: 6, unreachable, 1, 3, 1 (listed twice), undefined.
  list({g.at(3, 3), g.far_a, g.at(1, 0), g.at(2, 1), g.at(1, 0), 0});
  EXPECT_EQ(IsoCostNodeListN(s, 6, 0, 0), 4);
  EXPECT_TRUE((NodeListGetNewPos(1) == 3 && NodeListGetNewPos(2) == 5) ||
              (NodeListGetNewPos(1) == 5 && NodeListGetNewPos(2) == 3));
  EXPECT_EQ(NodeListGetNewPos(3), 4);
  EXPECT_EQ(NodeListGetNewPos(4), 1);
  for (int32_t k = 1; k <= 6; ++k) EXPECT_EQ(NodeListGetOldPos(NodeListGetNewPos(k)), k);
  // The two unreached entries sort behind the reached ones.
  const int32_t tail[] = {NodeListGetNewPos(5), NodeListGetNewPos(6)};
  EXPECT_TRUE((tail[0] == 2 && tail[1] == 6) || (tail[0] == 6 && tail[1] == 2));

  EXPECT_EQ(IsoCostNodeListNA(s, 6, 0, 3.0f), 3);  // 6 lies beyond the limit
  EXPECT_EQ(IsoCostNodeListN(s, 6, 2, 0), 2);       // two wanted
  EXPECT_EQ(NodeListGetNewPos(3), 4);
  // Entries beyond count keep their old positions.
  ASSERT_EQ(NodeListSet(7, g.at(3, 0)), 0);
  const int32_t before = NodeListGetNewPos(7);
  EXPECT_EQ(IsoCostNodeListN(s, 6, 0, 0), 4);
  EXPECT_EQ(NodeListGetNewPos(7), before);

  EXPECT_EQ(IsoCostNodeList(s, 6), 0);
  EXPECT_NEAR(GetNodeCost(g.at(3, 3)), 6.0, 1e-5);
}

TEST_F(Isocost, NearestNodeTakesTheFirstReachedEntryInListOrder) {
  const int32_t s = g.at(1, 1);
  list({g.far_a, g.at(3, 3), g.at(1, 2), g.at(2, 1)});
  const int32_t first = NearestNode(s, 4);  // (1,2) and (2,1) tie at cost 1
  EXPECT_TRUE(first == 3 || first == 4) << first;
  list({g.far_a, g.far_b});
  EXPECT_EQ(NearestNode(s, 2), 0);
  // The start counts as reached at cost 0, but list order decides: a node
  // settled later but listed earlier wins.
  list({s, g.at(1, 2)});
  EXPECT_EQ(NearestNode(s, 2), 1);
  list({g.at(1, 2), s});
  EXPECT_EQ(NearestNode(s, 2), 1);
}

TEST_F(Isocost, CentresOffsetsAndTheirReaders) {
  EXPECT_EQ(ResultGetNode(1), -37.0);  // fresh load: no centres
  list({g.at(0, 0), g.at(3, 3)});
  ASSERT_EQ(IsoCostMulti(2, 0), 0);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      const int32_t v = g.at(i, j);
      const int a = i + j, b = 6 - i - j;
      EXPECT_NEAR(GetNodeCost(v), std::min(a, b), 1e-5);
      if (a != b) {
        EXPECT_EQ(ResultGetNode(v), a < b ? 1.0 : 2.0);
      }
    }
  EXPECT_EQ(ResultGetNode(g.far_a), 0.0);
  const int32_t l = 1;  // from (0,0) to (1,0): centre of its from-node
  EXPECT_EQ(ResultGetLinkA(l), ResultGetNodeA(Link2FromNode(l)));
  EXPECT_EQ(ResultGetLink(0), -30.0);
  EXPECT_EQ(ResultGetNode(NodeMax() + 1), -30.0);

  // Offsets: centre 1 starts 5 behind, so centre 2 wins all but its own neighbourhood.
  kvcalc().ViaList.assign(3, TViaEntry{});
  kvcalc().ViaList[1].value = 5;
  SetIsoCostOffSet(2);
  EXPECT_EQ(GetIsoCostOffSet(), 0);
  SetIsoCostOffSet(1);
  EXPECT_EQ(GetIsoCostOffSet(), 1);
  ASSERT_EQ(IsoCostMultiA(2, 0), 0);
  EXPECT_NEAR(GetNodeCost(g.at(0, 0)), 5.0, 1e-5);  // own 0 + 5 against 6 from centre 2
  EXPECT_EQ(ResultGetNode(g.at(0, 0)), 1.0);
  EXPECT_NEAR(GetNodeCost(g.at(1, 0)), 5.0, 1e-5);  // 1 + 5 against 5
  EXPECT_EQ(ResultGetNode(g.at(0, 1)), 2.0);
  // One centre: the offset shifts every cost and the centre arrays go.
  ASSERT_EQ(IsoCostMulti(1, 0), 0);
  EXPECT_NEAR(GetNodeCost(g.at(1, 1)), 7.0, 1e-5);
  EXPECT_EQ(ResultGetNode(1), -37.0);
  EXPECT_EQ(ResultGetLink(1), -37.0);

  ASSERT_EQ(IsoCostMulti(2, 0), 0);
  ResultDrop();
  EXPECT_EQ(ResultGetNodeA(1), -37.0f);
  EXPECT_EQ(ResultSaveNode(), -37);
  EXPECT_EQ(ResultSaveLink(), -37);
}

TEST_F(Isocost, NearestOpenLink) {
  // Close every link but the far one.
  for (int32_t l = 1; l <= LinkMax(); ++l)
    if (l != g.far_link) {
      ASSERT_EQ(CloseLink(l, 1536), 0);
    }
  int32_t n = -1, l = -1;
  double c = -1;
  EXPECT_EQ(NearestOpen(g.at(0, 0), &n, &l, &c), -45);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(l, 0);
  EXPECT_EQ(c, 0.0);
  EXPECT_EQ(NearestOpen(g.far_a, &n, &l, &c), 0);
  EXPECT_EQ(l, g.far_link);
  EXPECT_EQ(c, 0.0);
  // Reopen one link: found from its end at cost 0.
  ASSERT_EQ(CloseLink(3, 0), 0);
  float cf = -1;
  EXPECT_EQ(NearestOpenA(NodeMax() + 1, &n, &l, &cf), -30);
  EXPECT_EQ(NearestOpen(g.far_a, nullptr, &l, &c), -30);
  EXPECT_EQ(NearestOpenA(g.far_a, &n, &l, nullptr), -30);
  EXPECT_EQ(NearestOpenA(Link2FromNode(3), &n, &l, &cf), 0);
  EXPECT_EQ(l, 3);
  EXPECT_EQ(cf, 0.0f);
}

TEST_F(Isocost, OptimumAlphaAndTheTopSpeed) {
  SetCostDist(0);
  SetCostTime(0);
  EXPECT_EQ(OptimumAlpha(), 0.0);
  SetCostDist(1);
  EXPECT_EQ(OptimumAlpha(), 1.0);
  // 1 km in 2 minutes: 30 km/h at best.
  for (int32_t l = 1; l <= LinkMax(); ++l) ASSERT_EQ(SetLinkTime(l, 2.0), 0);
  ASSERT_EQ(SetLinkTime(5, 1.0), 0);  // 60 km/h
  SetCostDist(1);
  SetCostTime(1);
  EXPECT_NEAR(OptimumAlpha(), (1 + 60.0 / 60.0) / 2, 1e-6);
  SetUnit(Miles);
  EXPECT_NEAR(OptimumAlphaA(), (1 + 60.0 / (60.0 / 1.609344)) / 2, 1e-6);
  SetUnit(Km);
  // No link with a positive time (the setter refuses them, attribute loads
  // do not): no division by zero, the distance share only.
  Network& n = kvbase().require_net();
  float* times = n.times_for_write();
  for (int32_t l = 1; l <= LinkMax(); ++l) times[l] = l % 2 ? 0.0f : -1.0f;
  kvbase().times_changed();
  const double a = OptimumAlpha();
  EXPECT_TRUE(std::isfinite(a));
  EXPECT_NEAR(a, 0.5, 1e-6);
}

namespace {
const std::string kSentinel = "     -1.000";
std::string table_with(int32_t records, const std::string& field = "RESULT", char type = 'N', uint8_t len = 11,
                       uint8_t dec = 3) {
  std::vector<std::vector<std::string>> cells;
  for (int32_t i = 1; i <= records; ++i) cells.push_back({"id" + std::to_string(i), "-1.000", "42"});
  return make_table({{"NAME", 'C', 8}, {field, type, len, dec}, {"OTHER", 'N', 5}}, cells);
}
}  // namespace

TEST_F(Isocost, SaveWritesOnlyTheResultCellsOfMatchingTables) {
  SetResultFileNode("nodes.dbf");
  SetResultFileLink("links.dbf");
  const std::string nodes0 = table_with(NodeMax()), links0 = table_with(LinkMax());
  write_file(g.dir + "nodes.dbf", nodes0);
  write_file(g.dir + "links.dbf", links0);
  const int32_t s = g.at(0, 0);
  ASSERT_EQ(IsoCost(s, 2.0), 0);
  ASSERT_EQ(IsoCostSave(1, 1, 0), 0);
  const std::string nodes1 = read_file(g.dir + "nodes.dbf"), links1 = read_file(g.dir + "links.dbf");
  ASSERT_EQ(nodes1.size(), nodes0.size());
  const std::size_t hl = 32 * 4 + 1, rl = 1 + 8 + 11 + 5;
  auto cell = [&](const std::string& t, int32_t r) { return t.substr(hl + rl * (r - 1) + 9, 11); };
  auto outside_cells_equal = [&](const std::string& a, const std::string& b, int32_t records) {
    std::string x = a, y = b;
    for (int32_t r = 1; r <= records; ++r) {
      x.replace(hl + rl * (r - 1) + 9, 11, 11, '#');
      y.replace(hl + rl * (r - 1) + 9, 11, 11, '#');
    }
    return x == y;
  };
  EXPECT_TRUE(outside_cells_equal(nodes0, nodes1, NodeMax()));
  EXPECT_TRUE(outside_cells_equal(links0, links1, LinkMax()));
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      const std::string want = i + j <= 2 ? TDatFile::decimal_text(i + j) : kSentinel;
      EXPECT_EQ(cell(nodes1, g.at(i, j)), want) << i << "," << j;
    }
  for (int32_t l = 1; l <= LinkMax(); ++l) {
    const double a = GetNodeCost(Link2FromNode(l)), b = GetNodeCost(Link2ToNode(l));
    std::string want = kSentinel;
    if (a != kUnreachedD && b != kUnreachedD)
      want = TDatFile::decimal_text(std::max(a, b));
    else if (a != kUnreachedD || b != kUnreachedD)
      want = TDatFile::decimal_text(std::min(a, b));
    EXPECT_EQ(cell(links1, l), want) << l;
  }
  // Saving unreached writes 0 into the rest.
  ASSERT_EQ(IsoCostSave(0, 1, 1), 0);
  EXPECT_EQ(cell(read_file(g.dir + "nodes.dbf"), g.at(3, 3)), TDatFile::decimal_text(0));
  EXPECT_EQ(read_file(g.dir + "links.dbf"), links1);  // not requested

  // Centres into the tables.
  list({g.at(0, 0), g.at(3, 3)});
  ASSERT_EQ(IsoCostMulti(2, 0), 0);
  ASSERT_EQ(ResultSaveNode(), 0);
  ASSERT_EQ(ResultSaveLink(), 0);
  EXPECT_EQ(cell(read_file(g.dir + "nodes.dbf"), g.at(3, 3)), TDatFile::decimal_text(2));
  EXPECT_EQ(cell(read_file(g.dir + "links.dbf"), 1), TDatFile::decimal_text(ResultGetLink(1)));
}

TEST_F(Isocost, SaveRefusesWrongTablesAndLeavesThemUntouched) {
  ASSERT_EQ(IsoCost(g.at(0, 0), 0), 0);
  list({g.at(0, 0), g.at(3, 3)});
  struct Case {
    const char* what;
    std::string bytes;
    int32_t code;
  };
  const Case cases[] = {
      {"one record short", table_with(NodeMax() - 1), -51},
      {"one record over", table_with(NodeMax() + 1), -51},
      {"no result column", table_with(NodeMax(), "OTHERNAME"), -20},
      {"column 11.2", table_with(NodeMax(), "RESULT", 'N', 11, 2), -21},
      {"column of text", table_with(NodeMax(), "RESULT", 'C', 11, 0), -21},
  };
  SetResultFileNode("nodes.dbf");
  SetResultFileLink("links.dbf");
  const std::string links0 = table_with(LinkMax());
  for (const Case& c : cases) {
    write_file(g.dir + "nodes.dbf", c.bytes);
    write_file(g.dir + "links.dbf", links0);
    EXPECT_EQ(IsoCostSave(0, 1, 1), c.code) << c.what;
    EXPECT_EQ(read_file(g.dir + "nodes.dbf"), c.bytes) << c.what;
    // The link table is written even though the node table fails; its code wins only when it fails itself.
    EXPECT_EQ(IsoCostSave(1, 1, 1), c.code) << c.what;
    EXPECT_NE(read_file(g.dir + "links.dbf"), links0) << c.what;
    ASSERT_EQ(IsoCostMulti(2, 0), 0);
    EXPECT_EQ(ResultSaveNode(), c.code) << c.what;
    EXPECT_EQ(read_file(g.dir + "nodes.dbf"), c.bytes) << c.what;
    ASSERT_EQ(IsoCost(g.at(0, 0), 0), 0);
  }
  write_file(g.dir + "nodes.dbf", table_with(NodeMax()));
  write_file(g.dir + "links.dbf", table_with(LinkMax() + 2));
  EXPECT_EQ(IsoCostSave(1, 1, 1), -51);  // link table's error reported, node table still written
  EXPECT_NE(read_file(g.dir + "nodes.dbf"), table_with(NodeMax()));
  SetResultFileNode("missing.dbf");
  EXPECT_EQ(IsoCostSave(0, 1, 1), -32);
  EXPECT_EQ(IsoCostSave(0, 0, 0), 0);
}

// Turn mode: the same searches over link directions give the same node costs
// on a network without turn costs, and the cheaper direction goes to the link table.
TEST(IsocostTurnMode, NodeCostsCentresAndLinkTable) {
  const Grid g = write_grid(fresh_dir("isocost/turn"));
  SetCoord(XYKm);
  SetUnit(Km);
  SetDirectory(g.dir.c_str());
  ASSERT_EQ(SetTurnMode(1), 0);
  ASSERT_EQ(NWLoad(""), 0);
  SetShortest();
  ASSERT_EQ(IsoCost(g.at(0, 0), 0), 0);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(GetNodeCost(g.at(i, j)), i + j, 1e-5);
  ASSERT_EQ(NodeListSet(1, g.at(0, 0)), 0);
  ASSERT_EQ(NodeListSet(2, g.at(3, 3)), 0);
  ASSERT_EQ(IsoCostMulti(2, 0), 0);
  EXPECT_EQ(ResultGetNode(g.at(0, 0)), 1.0);
  EXPECT_EQ(ResultGetNode(g.at(3, 2)), 2.0);
  EXPECT_NEAR(GetNodeCost(g.at(3, 2)), 1.0, 1e-5);
  EXPECT_EQ(NearestNode(g.at(1, 1), 2), 1);
  ASSERT_EQ(IsoCostNodeListN(g.at(3, 2), 2, 0, 0), 2);
  EXPECT_EQ(NodeListGetNewPos(1), 2);

  write_file(g.dir + "links.dbf", table_with(LinkMax()));
  SetResultFileLink("links.dbf");
  ASSERT_EQ(IsoCost(g.at(0, 0), 0), 0);
  ASSERT_EQ(IsoCostSave(1, 0, 0), 0);
  const std::string links = read_file(g.dir + "links.dbf");
  const std::size_t hl = 32 * 4 + 1, rl = 1 + 8 + 11 + 5;
  // Link 1 joins (0,0) and (1,0): entered from (0,0) it costs 1 at its far end.
  EXPECT_EQ(links.substr(hl + 9, 11), TDatFile::decimal_text(1));
  EXPECT_EQ(links.substr(hl + rl * (g.far_link - 1) + 9, 11), kSentinel);
  NWUnLoad();
  ASSERT_EQ(SetTurnMode(0), 0);
  SetResultFileLink("");
  SetCoord(LatLong);
}

namespace {
struct Reports {
  std::vector<int> percent;
  std::vector<std::string> text;
};
int32_t KORVO_CALL record(int32_t p, const char* text, void* user) {
  auto* r = static_cast<Reports*>(user);
  r->percent.push_back(p);
  r->text.push_back(text ? text : "");
  return 0;
}
}  // namespace

TEST_F(Isocost, ProgressIsReportedAsAnIsochroneAndDetachedAfterwards) {
  Reports r;
  SetProgressCallback(record, &r);
  list({g.at(0, 0), g.at(3, 3)});
  for (int run = 0; run < 3; ++run) {
    r = {};
    const int32_t rc = run == 0 ? IsoCost(g.at(0, 0), 0) : run == 1 ? IsoCostMulti(2, 0) : IsoCostNodeList(g.at(0, 0), 2);
    ASSERT_EQ(rc, 0) << run;
    ASSERT_GE(r.percent.size(), 3u) << run;
    EXPECT_EQ(r.text.front(), "Calculating isochrone..") << run;
    EXPECT_EQ(r.percent.front(), 0) << run;
    EXPECT_EQ(r.percent.back(), -1) << run;  // the display goes with the export
    // Settled nodes against all nodes: the two far nodes are never reached.
    EXPECT_GE(*std::max_element(r.percent.begin(), r.percent.end()), 80) << run;
    EXPECT_TRUE(std::is_sorted(r.percent.begin(), r.percent.end() - 2)) << run;
  }
  SetProgressCallback(nullptr, nullptr);
  EXPECT_FALSE(kvcalc().OnIsoChroneProgress);
}
