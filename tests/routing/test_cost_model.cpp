// The cost model through the exports, against costs worked out by hand.
//
// Four nodes, three ways from A to D (lengths in km, times in minutes):
//   direct A-D           10 km,  3 min
//   via B  A-B-D   2 + 2 = 4 km, 6 + 6 = 12 min
//   via C  A-C-D   3 + 3 = 6 km, 2 + 2 =  4 min
// Each weighting below picks one of them, so a wrong term shows as a wrong
// route as well as a wrong cost.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "fixture_network.h"
#include "korvo.h"
#include "test_support.h"

using namespace korvo;
using namespace korvo::test;

namespace {

constexpr double kMile = 1.609344;

enum Via { kDirect, kViaB, kViaC };

struct CostCase {
  const char* name;
  int32_t unit;
  double cost_dist, cost_time, extra_dist, extra_time, alpha;
  Via via;
  double cost, extra;
};

const CostCase kCases[] = {
    {"shortest", Km, 1, 0, 0, 1, 0, kViaB, 4, 12},
    {"fastest", Km, 0, 1, 1, 0, 0, kDirect, 3, 10},
    {"distance and time alike", Km, 1, 1, 1, 1, 0, kViaC, 6 + 4, 6 + 4},
    // Extra weights both 0: time becomes the extra value.
    {"distance five times time", Km, 5, 1, 0, 0, 0, kViaB, 5 * 4 + 12, 12},
    // Cost weights both 0: distance becomes the cost.
    {"no weights", Km, 0, 0, 0, 0, 0, kViaB, 4, 12},
    {"mixed extra", Km, 0, 1, 2, 0.5, 0, kDirect, 3, 2 * 10 + 0.5 * 3},
    {"shortest in miles", Miles, 1, 0, 0, 1, 0, kViaB, 4 / kMile, 12},
    {"distance and time alike in miles", Miles, 1, 1, 1, 0, 0, kViaC, 6 / kMile + 4, 6 / kMile},
    // The air distance never exceeds the remaining distance: still the best route.
    {"shortest, estimate weight 1", Km, 1, 0, 0, 1, 1, kViaB, 4, 12},
    // Weight 10: D's key through the direct link (10 + 0) beats B's (2 + 10 x 1.41)
    // and C's (3 + 10 x 1.41), so D is settled through the direct link.
    {"shortest, estimate weight 10", Km, 1, 0, 0, 1, 10, kDirect, 10, 3},
};

class CostModel : public ::testing::TestWithParam<CostCase> {
 protected:
  void SetUp() override {
    FixtureNetwork f;
    a_ = f.node(0, 0);
    b_ = f.node(1, -1);
    c_ = f.node(1, 1);
    d_ = f.node(2, 0);
    links_ = {f.link(a_, d_, {}, 10), f.link(a_, b_, {}, 2), f.link(b_, d_, {}, 2), f.link(a_, c_, {}, 3),
              f.link(c_, d_, {}, 3)};
    // ctest runs the cases at once: a folder each.
    const std::string dir =
        fresh_dir(std::string("search/cost/") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    r_ = write_fixture_network(dir, f);
    NWUnLoad();
    SetCoord(XYKm);
    SetUnit(GetParam().unit);
    SetDirectory(dir.c_str());
    ASSERT_EQ(NWLoad(""), 0);
    const double minutes[] = {3, 6, 6, 2, 2};
    for (int i = 0; i < 5; ++i) ASSERT_EQ(SetLinkTime(links_[i], minutes[i]), 0);
  }
  void TearDown() override {
    ExtraVarDrop();
    SetAlpha(0);
    SetShortest();
    NWUnLoad();
    SetUnit(Km);
    SetCoord(LatLong);
  }
  int32_t a_ = 0, b_ = 0, c_ = 0, d_ = 0;
  std::vector<int32_t> links_;
  FixtureResult r_;
};

TEST_P(CostModel, RoutesAndCostsAsWorkedOut) {
  const CostCase& c = GetParam();
  SetCostDist(c.cost_dist);
  SetCostTime(c.cost_time);
  SetExtraDist(c.extra_dist);
  SetExtraTime(c.extra_time);
  SetAlpha(c.alpha);
  ASSERT_EQ(ExtraVarCreate(), 0);
  const int32_t from = r_.node(a_), to = r_.node(d_);

  EXPECT_NEAR(Route("", from, to), c.cost, 1e-4);
  EXPECT_NEAR(GetNodeCost(to), c.cost, 1e-4);
  EXPECT_NEAR(GetNodeExtra(to), c.extra, 1e-4);
  const int32_t count = RouteFind(to);
  if (c.via == kDirect) {
    EXPECT_EQ(count, 2);
  } else {
    ASSERT_EQ(count, 3);
    EXPECT_EQ(RouteGetNode(2), r_.node(c.via == kViaB ? b_ : c_));
  }
  // The search fills in zero weight pairs, and they stay filled in.
  if (c.cost_dist == 0 && c.cost_time == 0) {
    EXPECT_EQ(GetCostDist(), 1.0);
  }
  if (c.extra_dist == 0 && c.extra_time == 0) {
    EXPECT_EQ(GetExtraTime(), 1.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, CostModel, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CostCase>& i) {
                           std::string n = i.param.name;
                           for (char& ch : n)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

}  // namespace
