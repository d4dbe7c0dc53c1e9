// The route and snapping exports through the library's own objects, on a
// fixture network that the Windows host test also reads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "fixture_network.h"
#include "capi/library.h"
#include "korvo.h"
#include "test_support.h"

using namespace korvo;
using namespace korvo::test;

namespace {

// A 4 x 4 grid of nodes 1 km apart (XYKm), horizontal and vertical links;
// the link from (1,0) to (2,0) has a vertex below the line.
struct Grid {
  std::string dir;
  FixtureResult r;
  // Maps a grid position to the node number the written network uses: the grid's input number is 1
  // + i*4 + j, so at(0,0) looks up input node 1, which the fixture test expects to come out as 13.
  int32_t at(int i, int j) const { return r.node(1 + i * 4 + j); }  // node at x = i, y = j
};

// Nodes are made x-major, so d(i,j) matches the input numbering; each node links right for i < 3
// and up for j < 3, which gives 12 + 12 = 24 links.
Grid write_grid(const std::string& dir) {
  FixtureNetwork f;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) f.node(i, j);
  auto d = [](int i, int j) { return 1 + i * 4 + j; };
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      if (i < 3) {
        // Only this one link gets a shape vertex; every other link is a straight 1 km segment.
        if (i == 1 && j == 0)
          f.link(d(i, j), d(i + 1, j), {{1.5, -0.5}});
        else
          f.link(d(i, j), d(i + 1, j));
      }
      if (j < 3) f.link(d(i, j), d(i, j + 1));
    }
  f.links_per_cell = 4;
  Grid g;
  g.dir = dir;
  g.r = write_fixture_network(dir, f);
  return g;
}

class RouteExports : public ::testing::Test {
 protected:
  void SetUp() override {
    // ctest runs each test in its own process at once: one folder per test.
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Each test writes its grid into a folder named after the test, so tests running at once do
    // not share files.
    g = write_grid(fresh_dir("search/exports-" + name));
    // Coordinates and unit must be set before NWLoad reads the folder; SetShortest is set after
    // it.
    SetCoord(XYKm);
    SetUnit(Km);
    SetDirectory(g.dir.c_str());
    ASSERT_EQ(NWLoad(""), 0);
    SetShortest();
  }
  void TearDown() override {
    // The coordinate mode is library-wide, so it is reset to LatLong for the tests that follow.
    NWUnLoad();
    SetCoord(LatLong);
  }
  Grid g;
};

}  // namespace

// The fixture of the Windows host test: written where the host looks for it.
TEST(RouteExportsFixture, WritesTheHostNetwork) {
  const Grid g = write_grid(fresh_dir("wine/search"));
  // The host relies on these numbers: corners have the lowest valency and
  // come last, by x, then y.
  EXPECT_EQ(g.at(0, 0), 13);
  EXPECT_EQ(g.at(3, 3), 16);
}

TEST_F(RouteExports, RouteAndRouteList) {
  const int32_t a = g.at(0, 0), b = g.at(3, 3);
  // Earlier tests may have listed a route; either way the answer agrees with RouteGetNode.
  const int32_t ready = RouteReady();
  ASSERT_TRUE(ready == 0 || ready == 1);
  if (ready == 0) {
    EXPECT_EQ(RouteGetNode(1), -35);
  }
  // Opposite corners are 3 + 3 km apart along the grid, so the cheapest route costs 6.
  EXPECT_NEAR(Route("", a, b), 6.0, 1e-5);
  EXPECT_FLOAT_EQ(RouteA(0, a, b), 6.0f);
  EXPECT_EQ(BestNode(), b);
  // Six links give seven listed nodes.
  ASSERT_EQ(RouteFind(b), 7);
  EXPECT_EQ(RouteReady(), 1);
  EXPECT_EQ(RouteGetNode(1), b);
  // The list runs from the target at position 1 back to the source at the last position.
  EXPECT_EQ(RouteGetNode(7), a);
  EXPECT_EQ(RouteGetNode(8), -36);
  // The last entry is the source, which has no link, so it reads 0.
  EXPECT_EQ(RouteGetLink(7), 0);
  double sum = 0;
  // Link numbers carry the travel direction as a sign, so abs is needed before GetLinkDist.
  for (int i = 1; i < 7; ++i) sum += GetLinkDist(std::abs(RouteGetLink(i)));
  EXPECT_NEAR(sum, 6.0, 1e-5);
  EXPECT_NEAR(GetNodeCost(b), 6.0, 1e-5);
  EXPECT_EQ(GetNodeCost(0), -30.0);
  // -39 comes back while no extra variable exists.
  EXPECT_EQ(GetNodeExtra(b), -39.0);
  ASSERT_EQ(ExtraVarCreate(), 0);
  EXPECT_EQ(ExtraVarExist(), 1);
  Route("", a, b);
  EXPECT_NEAR(GetNodeExtraA(b), 6.0f, 1e-4);  // time = length until speeds are set
  ExtraVarDrop();
  EXPECT_EQ(ExtraVarExist(), 0);
  EXPECT_EQ(Route("", a, 999), -30.0);
  // RouteFind(0) finds nothing, but the route listed earlier stays ready.
  EXPECT_EQ(RouteFind(0), 0);
  EXPECT_EQ(RouteReady(), 1);
}

TEST_F(RouteExports, CostSettings) {
  SetCostDist(-1);
  // A negative distance weight reads back as 1, while the negative extra time and search distance
  // below are kept as given.
  EXPECT_EQ(GetCostDist(), 1.0);
  SetCostTimeA(2);
  EXPECT_EQ(GetCostTimeA(), 2.0f);
  SetExtraTime(-1);
  EXPECT_EQ(GetExtraTime(), -1.0);
  SetAlpha(-0.5);
  EXPECT_EQ(GetAlpha(), 0.0);
  SetAlphaA(0.5f);
  EXPECT_EQ(GetAlpha(), 0.5);
  // Settings outlive the test in this process, so alpha goes back to 0.
  SetAlpha(0);
  SetSearchDist(-3);
  EXPECT_EQ(GetSearchDistA(), -3.0f);
  SetAddNodes(-1);
  EXPECT_EQ(GetAddNodes(), 0.0);
  SetFastest();
  EXPECT_EQ(GetCostTime(), 1.0);
  EXPECT_EQ(GetExtraDist(), 1.0);
  SetShortest();
}

TEST_F(RouteExports, NodeListAndVia) {
  EXPECT_GE(NodeListLimit(), 3000);  // earlier tests may have grown it
  // Position 0 is outside the 1-based list.
  EXPECT_EQ(NodeListSet(0, 1), -30);
  ASSERT_EQ(NodeListSet(1, g.at(3, 0)), 0);
  ASSERT_EQ(NodeListSet(2, g.at(1, 1)), 0);
  EXPECT_EQ(NodeListGet(2), g.at(1, 1));
  EXPECT_EQ(NodeListGet(0), -30);
  // The answer is a list position. Via (1,1) the route (0,0)→(2,2) costs 2 + 2 = 4; via (3,0) it
  // costs 3 + 3 = 6, so position 2 wins.
  EXPECT_EQ(RouteVia(g.at(0, 0), g.at(2, 2), 2), 2);
  EXPECT_EQ(RouteVia(g.at(0, 0), g.at(2, 2), 0), 0);
  const int32_t limit = NodeListLimit();
  // Setting a position past the limit grows the list exactly to that position.
  ASSERT_EQ(NodeListSet(limit + 2000, 1), 0);
  EXPECT_EQ(NodeListLimit(), limit + 2000);
  EXPECT_EQ(NodeListGetNewPos(limit + 2000), 0);
  EXPECT_EQ(NodeListGet(limit + 2001), -30);
  // A step past the end grows by at least 100.
  ASSERT_EQ(NodeListSet(limit + 2001, 1), 0);
  // One step further grows the limit by 100, from limit+2000 to limit+2100.
  EXPECT_EQ(NodeListLimit(), limit + 2100);
  int32_t from = 0, to = 0;
  EXPECT_NEAR(RouteMaxCost(2, &from, &to), 6.0, 1e-5);
  EXPECT_EQ(RouteMaxCostA(0, &from, &to), -30.0f);
}

TEST_F(RouteExports, Snapping) {
  int32_t node = 0, link = 0, side = -1;
  double dist = -1, pos = -1, sx = 0, sy = 0;
  // The nearest node to (2.9, 3.2) is (3,3), at hypot(0.1, 0.2).
  ASSERT_EQ(Coordinate2Node(2.9, 3.2, &node, &dist), 0);
  EXPECT_EQ(node, g.at(3, 3));
  EXPECT_NEAR(dist, std::hypot(0.1, 0.2), 1e-9);
  float fd = -1;
  // A decimal comma is rejected with -51, and the distance output is set to 0.
  EXPECT_EQ(Coordinate2NodeA("2,9", "3", &node, &fd), -51);
  EXPECT_EQ(fd, 0.0f);
  ASSERT_EQ(Coordinate2NodeA(" 2.9", "3.2e0", &node, &fd), 0);
  EXPECT_EQ(FindNode(2.9, 3.2, &node, &dist), 0);
  EXPECT_EQ(node, g.at(3, 3));
  EXPECT_EQ(FindNodeFastA("2.9", "3.2", &node, &fd), 0);
  EXPECT_EQ(node, g.at(3, 3));
  EXPECT_EQ(NodeIndexExist(), 1);
  NodeIndexDrop();
  EXPECT_EQ(NodeIndexExist(), 0);
  EXPECT_EQ(NodeIndexCreate(), 0);

  // (0.5, 0.1) lies 0.1 km from the (0,0)–(1,0) link, halfway along it.
  ASSERT_EQ(Coordinate2Location(0.5, 0.1, &link, &pos, &side, &dist, &sx, &sy), 0);
  EXPECT_NEAR(pos, 0.5, 1e-9);
  EXPECT_NEAR(dist, 0.1, 1e-9);
  EXPECT_NEAR(sy, 0.0, 1e-9);
  EXPECT_EQ(Link2FromNode(link), g.at(0, 0));
  EXPECT_EQ(side, 1);
  char* tx = nullptr;
  char* ty = nullptr;
  float fpos = 0;
  ASSERT_EQ(Coordinate2LocationA("0.5", "0.1", &link, &fpos, &side, &fd, &tx, &ty), 0);
  ASSERT_TRUE(tx && ty);
  EXPECT_EQ(std::string(ty), "0");
  // A point exactly on a node reports position 0.00001, not 0.
  EXPECT_EQ(Coordinate2LocationSimple(0, 0, &link, &pos), 0);
  EXPECT_EQ(pos, 0.00001);
  double x = 0, y = 0;
  ASSERT_EQ(Location2Coordinate(link, 1, &x, &y), 0);
  EXPECT_NEAR(x, NodeCoordX(Link2ToNode(link)), 1e-9);
  EXPECT_NEAR(y, NodeCoordY(Link2ToNode(link)), 1e-9);
  ASSERT_EQ(Location2Coordinate(link, 0.5, &x, &y), 0);
  EXPECT_NEAR(std::hypot(x - NodeCoordX(Link2FromNode(link)), y - NodeCoordY(Link2FromNode(link))), 0.5, 1e-9);
  // Position 2.0 is out of range; the text output carries the same code.
  ASSERT_EQ(Location2CoordinateA(link, 2.0f, &tx, &ty), -30);
  EXPECT_EQ(std::string(tx), "-30");

  Coordinate2LocationIgnoreSet(link);
  EXPECT_EQ(Coordinate2LocationIgnoreGet(link), 1);
  Coordinate2LocationIgnoreNodes(2);
  EXPECT_EQ(Coordinate2NodeIgnoreGet(Link2FromNode(link)), 1);
  // Both ignore sets are cleared, which returns the link's flag to 0.
  Coordinate2NodeIgnoreResetAll();
  Coordinate2LocaIgnoreResetAll();
  EXPECT_EQ(Coordinate2LocationIgnoreGet(link), 0);

  double s[5];
  // For the point (5,3) and the segment from (0,0) to (10,0), outputs 0, 2 and 3 are checked
  // against 5, 3 and 10.
  test2(0, 0, 10, 0, 5, 3, &s[0], &s[1], &s[2], &s[3], &s[4]);
  EXPECT_EQ(s[0], 5);
  EXPECT_EQ(s[2], 3);
  EXPECT_EQ(s[3], 10);
  SetSpatialIndexLinksPerCell(0);
  // A cell size of 0 reads back as 50.
  EXPECT_EQ(GetSpatialIndexLinksPerCell(), 50);
}

TEST(RouteExportsUnloaded, EverythingAnswersNotLoaded) {
  NWUnLoad();
  int32_t node = 0;
  double d = 0;
  EXPECT_EQ(Route("", 1, 2), -10.0);
  EXPECT_EQ(GetNodeCost(1), -10.0);
  EXPECT_EQ(GetLinkCostA(1), -10.0f);
  // Without a network, most calls give -10, but RouteFind, BestNode and the node ignore flag give
  // 0.
  EXPECT_EQ(RouteFind(1), 0);
  EXPECT_EQ(BestNode(), 0);
  EXPECT_EQ(ExtraVarCreate(), -10);
  EXPECT_EQ(RouteVia(1, 2, 1), -10);
  EXPECT_EQ(NodeListGet(1), -10);
  EXPECT_EQ(NodeListSet(1, 1), -10);
  EXPECT_EQ(Coordinate2Node(0, 0, &node, &d), -10);
  EXPECT_EQ(FindNodeFast(0, 0, &node, &d), -10);
  EXPECT_EQ(NodeIndexCreate(), -10);
  EXPECT_EQ(Coordinate2NodeIgnoreGet(1), 0);
}
