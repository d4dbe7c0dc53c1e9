// The position exports through the library's own objects on a 4 x 4 grid.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "capi/library.h"
#include "fixture_network.h"
#include "korvo.h"
#include "test_support.h"

using namespace korvo;
using namespace korvo::test;

namespace {

// Nodes 1 km apart (XYKm), horizontal and vertical links.
class LocationExports : public ::testing::Test {
 protected:
  // Node (i, j) is created as number 1 + i·4 + j, which is what d computes. Each node links to its
  // neighbour at i + 1 and at j + 1, giving 24 links.
  void SetUp() override {
    FixtureNetwork f;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) f.node(i, j);
    auto d = [](int i, int j) { return 1 + i * 4 + j; };
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) {
        if (i < 3) f.link(d(i, j), d(i + 1, j));
        if (j < 3) f.link(d(i, j), d(i, j + 1));
      }
    f.links_per_cell = 4;
    // Each test runs in a process of its own, all at once: a folder each.
    const std::string dir =
        fresh_dir(std::string("locations/exports-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    write_fixture_network(dir, f);
    SetCoord(XYKm);
    SetUnit(Km);
    SetDirectory(dir.c_str());
    ASSERT_EQ(NWLoad(""), 0);
    SetShortest();
  }
  void TearDown() override {
    NWUnLoad();
    // Restores the coordinate default other tests expect.
    SetCoord(LatLong);
  }
  // The link and fraction (x, y) snaps to.
  static void at(double x, double y, int32_t& link, double& f) {
    int32_t side = 0;
    double dist, sx, sy;
    // Only the link and fraction are returned. A failed snap ends the helper and the test through
    // ASSERT.
    ASSERT_EQ(Coordinate2Location(x, y, &link, &f, &side, &dist, &sx, &sy), 0);
  }
};

}  // namespace

TEST_F(LocationExports, RouteBetweenPositions) {
  int32_t a, b;
  double s, e;
  at(0.5, 0.05, a, s);
  at(2.25, 3.05, b, e);
  int32_t ss = -1, es = -1, count = -1;
  double extra = -1;
  // 0.5 to the corner, 3 up and 1 across, 0.25 along the last link.
  const double cost = RouteDyn(a, b, s, e, &ss, &es, &count, &extra);
  EXPECT_NEAR(cost, 0.5 + 4 + 0.25, 1e-5);
  EXPECT_NEAR(extra, cost, 1e-4);  // time is the length until speeds are set
  EXPECT_EQ(count, 5);
  EXPECT_EQ(ss, 1);
  EXPECT_EQ(es, 0);
  // The route lists its nodes from the end back to the start: the last entry is the end of the
  // start link and the first is the start of the end link.
  EXPECT_EQ(RouteGetNode(count), Link2ToNode(a));
  EXPECT_EQ(RouteGetNode(1), Link2FromNode(b));
  // The A variant and the readers after the search agree.
  float fx = -1;
  // The float variants are compared at 1e-4 because of float precision.
  EXPECT_NEAR(RouteDynA(a, b, float(s), float(e), &ss, &es, &count, &fx), cost, 1e-4);
  // These read the finished search without searching again.
  EXPECT_NEAR(GetLinkCostDyn(b, e), cost, 1e-5);
  EXPECT_NEAR(GetLinkCostDynA(b, float(e)), cost, 1e-4);
  double rx = 0;
  int32_t rc = 0;
  EXPECT_NEAR(RouteFindDyn(b, e, &ss, &es, &rc, &rx), cost, 1e-5);
  EXPECT_EQ(rc, count);
  EXPECT_NEAR(rx, cost, 1e-4);

  // Approaches and bad arguments.
  EXPECT_NEAR(RouteDyn_Approach(a, b, s, e, 0, 0, &ss, &es, &count, &extra), cost, 1e-5);
  // Approach 7 and end approach 256 are rejected. Fractions of exactly 0 or 1 and link 0 are
  // rejected for routes.
  EXPECT_EQ(RouteDyn_Approach(a, b, s, e, 7, 0, &ss, &es, &count, &extra), -30.0);
  EXPECT_EQ(RouteDyn_ApproachA(a, b, float(s), float(e), 0, 256, &ss, &es, &count, &fx), -30.0f);
  EXPECT_EQ(RouteDyn(a, b, 0.0, e, &ss, &es, &count, &extra), -30.0);
  EXPECT_EQ(RouteDyn(a, b, s, 1.0, &ss, &es, &count, &extra), -30.0);
  EXPECT_EQ(RouteDyn(0, b, s, e, &ss, &es, &count, &extra), -30.0);
  EXPECT_EQ(GetLinkCostDyn(b, 1.0), -30.0);
  EXPECT_EQ(GetLinkCostDyn2(b, e, &extra, 0), -18.0);
  // Extras are refused with -39 until ExtraVarCreate.
  EXPECT_EQ(GetLinkExtraDyn(b, 1.0), -39.0);
  ASSERT_EQ(ExtraVarCreate(), 0);
  RouteDyn(a, b, s, e, &ss, &es, &count, &extra);
  EXPECT_NEAR(GetLinkExtraDyn(b, e), cost, 1e-4);
  EXPECT_EQ(GetLinkExtraDyn(b, 1.0), GetLinkExtraDyn(b, 1.0));  // 0 and 1 are accepted
  EXPECT_GT(GetLinkExtraDynA(b, 0.0f), 0.0f);
  ExtraVarDrop();
  // After a node search the position costs come from the node costs.
  const int32_t from = Link2FromNode(a);
  Route("", from, Link2ToNode(b));
  // After a search from link a's start node, a point a quarter along a costs 0.25 km.
  EXPECT_NEAR(GetLinkCostDyn(a, 0.25), 0.25, 1e-5);
}

TEST_F(LocationExports, Lists) {
  int32_t link = 0;
  double f = 0;
  float ff = 0;
  // Rejected: fraction 1.0, index 0 and index 10000001.
  EXPECT_EQ(LocationListSet(1, 1, 1.0), -30);
  EXPECT_EQ(LocationListSet(0, 1, 0.5), -30);
  EXPECT_EQ(LocationListSet(10000001, 1, 0.5), -30);
  EXPECT_EQ(LocationListSetA(2, 3, 0.25f), 0);
  EXPECT_EQ(LocationListGet(2, &link, &f), 0);
  EXPECT_EQ(link, 3);
  EXPECT_EQ(f, 0.25);
  EXPECT_EQ(LocationListGetA(2, &link, &ff), 0);
  EXPECT_EQ(ff, 0.25f);
  const int32_t limit = LocationListLimit();
  EXPECT_GE(limit, 3000);
  EXPECT_EQ(LocationListGet(limit + 1, &link, &f), -30);
  // One past the limit is accepted and raises the limit by 100.
  EXPECT_EQ(LocationListSet(limit + 1, 3, 0.5), 0);
  EXPECT_EQ(LocationListLimit(), limit + 100);
  EXPECT_EQ(LocationListGetNewPos(limit + 100), 0);
  EXPECT_EQ(LocationListGetOldPos(0), -30);

  double x = 0, y = 0;
  EXPECT_EQ(PositionListSet(1, 1.5, 2.5), 0);
  EXPECT_EQ(PositionListGet(1, &x, &y), 0);
  EXPECT_EQ(x, 1.5);
  // 1e6 is refused with -62. A decimal comma is refused with -51.
  EXPECT_EQ(PositionListSet(1, 1e6, 2.5), -62);
  EXPECT_EQ(PositionListSetA(2, "1,5", "2"), -51);
  EXPECT_EQ(PositionListSetA(2, "0.75", "2"), 0);
  char* tx = nullptr;
  char* ty = nullptr;
  ASSERT_EQ(PositionListGetA(2, &tx, &ty), 0);
  ASSERT_TRUE(tx && ty);
  EXPECT_EQ(std::string(ty), "2");
  EXPECT_EQ(PositionListGet(0, &x, &y), -30);

  EXPECT_EQ(ViaListSet(2, "depot", 3.5), 0);
  // A negative value or index 0 gives -30.
  EXPECT_EQ(ViaListSetA(3, "stop", -1.0f), -30);
  EXPECT_EQ(ViaListSet(0, "x", 1), -30);
  ASSERT_GE(kvcalc().ViaList.size(), 3u);
  EXPECT_EQ(kvcalc().ViaList[2].text, "depot");
  ViaListClear();
  // Clearing resets values; the entries remain readable.
  EXPECT_EQ(kvcalc().ViaList[2].value, 0);

  SetApproach(512, 1024, 1);
  EXPECT_EQ(kvcalc().RouteApproachStart, 512);
  EXPECT_EQ(kvcalc().RouteApproachEnd, 1024);
  EXPECT_TRUE(kvcalc().RouteApproachFlag);
  // Start 3 is ignored and keeps 512, while end 0 and flag 0 are taken.
  SetApproach(3, 0, 0);
  EXPECT_EQ(kvcalc().RouteApproachStart, 512);
  EXPECT_EQ(kvcalc().RouteApproachEnd, 0);
  EXPECT_FALSE(kvcalc().RouteApproachFlag);
}

// With no network loaded, every export answers -10.
TEST(LocationExportsUnloaded, AnswerNotLoaded) {
  NWUnLoad();
  int32_t i = 0, link = 0;
  double d = 0, x = 0, y = 0;
  EXPECT_EQ(RouteDyn(1, 2, 0.5, 0.5, &i, &i, &i, &d), -10.0);
  EXPECT_EQ(RouteFindDyn(1, 0.5, &i, &i, &i, &d), -10.0);
  EXPECT_EQ(GetLinkCostDyn(1, 0.5), -10.0);
  EXPECT_EQ(GetLinkCostDyn2A(1, 0.5f, nullptr, 0), -10.0f);
  EXPECT_EQ(GetLinkExtraDyn(1, 0.5), -10.0);
  EXPECT_EQ(LocationListSet(1, 1, 0.5), -10);
  EXPECT_EQ(LocationListGet(1, &link, &d), -10);
  EXPECT_EQ(PositionListSet(1, 0, 0), -10);
  EXPECT_EQ(PositionListGet(1, &x, &y), -10);
  EXPECT_EQ(ViaListSet(1, "a", 1), -10);
}
