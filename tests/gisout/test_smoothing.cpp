// Ring smoothing for polygon output, and the cost-step list it serves.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "gisout/smoothing.h"
#include "routing/kvcalc.h"

namespace korvo::test {
namespace {

TFloatPointArray ring(std::initializer_list<TFloatPoint> pts) { return TFloatPointArray(pts); }

double area(const TFloatPointArray& r) {
  double a = 0;
  for (size_t i = 0; i + 1 < r.size(); ++i) a += r[i].x * r[i + 1].y - r[i + 1].x * r[i].y;
  return a / 2;
}

TEST(Smoothing, PredictedPointCounts) {
  struct Row {
    int64_t n;
    int32_t k;
    int64_t want;
  } rows[] = {
      {4, 2, 13}, {4, 0, 4}, {500000, 1, 999999}, {500001, 1, 0}, {1000001, 0, 0}, {1000, 20, 0}, {2, 5, 33},
  };
  for (const Row& r : rows) EXPECT_EQ(SmoothedPointCount(r.n, r.k), r.want) << r.n << " " << r.k;
}

TEST(Smoothing, SettingsCheck) {
  struct Row {
    int32_t a, c, t;
    bool ok;
  } rows[] = {
      {0, 0, 0, true},  {1, 3, 0, true},  {5, 6, 15, true}, {2, 7, 0, false}, {0, 3, 5, false},
      {6, 4, 0, false}, {1, 2, 0, false}, {1, 4, 16, false}, {1, 4, -1, false},
  };
  for (const Row& r : rows) EXPECT_EQ(SmoothingSettingsValid(r.a, r.c, r.t), r.ok) << r.a << r.c << r.t;
}

TEST(Smoothing, CornerCuttingKeepsTheRingClosedAndInsideTheOriginal) {
  auto r = ring({{0, 0}, {0, 4}, {4, 4}, {4, 0}, {0, 0}});
  SmoothRing(r, 1, 4, true, 0);
  // One round turns each segment into its points at 1/4 and 3/4.
  const TFloatPointArray want = {{0, 1}, {0, 3}, {1, 4}, {3, 4}, {4, 3}, {4, 1}, {3, 0}, {1, 0}, {0, 1}};
  ASSERT_EQ(r.size(), want.size());
  for (size_t i = 0; i < r.size(); ++i) {
    EXPECT_DOUBLE_EQ(r[i].x, want[i].x) << i;
    EXPECT_DOUBLE_EQ(r[i].y, want[i].y) << i;
  }

  auto t = ring({{0, 0}, {0, 3}, {3, 0}, {0, 0}});
  SmoothRing(t, 2, 3, true, 0);
  ASSERT_EQ(t.size(), 13u);  // (4 - 1) * 2^2 + 1
  EXPECT_EQ(t.front().x, t.back().x);
  EXPECT_EQ(t.front().y, t.back().y);
  for (const auto& p : t) EXPECT_LE(p.x + p.y, 3 + 1e-12);
  EXPECT_GT(std::fabs(area(t)), 0.5 * 4.5);
  EXPECT_LT(std::fabs(area(t)), 4.5);
}

TEST(Smoothing, ThinningDropsOnlyNearlyStraightPoints) {
  for (bool planar : {true, false}) {
    // A small square with extra points on its sides; one side point is bent
    // by about 11 degrees, below the tolerance of 15.
    const double s = planar ? 100 : 0.001;
    auto r = ring({{0, 0}, {0, s / 2}, {0, s}, {s / 2, s}, {s, s}, {s, s / 2}, {s, 0}, {s / 2, 0.05 * s}, {0, 0}});
    SmoothRing(r, 0, 0, planar, 0);
    EXPECT_EQ(r.size(), 9u) << "all off changes nothing";

    // Tolerance on its own: thinning without cutting.
    SmoothRing(r, 0, 0, planar, 15);
    const TFloatPointArray want = {{0, 0}, {0, s}, {s, s}, {s, 0}, {0, 0}};
    ASSERT_EQ(r.size(), want.size()) << planar;
    for (size_t i = 0; i < r.size(); ++i) {
      EXPECT_NEAR(r[i].x, want[i].x, 1e-12) << i;
      EXPECT_NEAR(r[i].y, want[i].y, 1e-12) << i;
    }
  }
}

TEST(Smoothing, LeavesShortAndOversizedRingsAlone) {
  auto r = ring({{0, 0}, {1, 1}, {0, 0}});
  SmoothRing(r, 3, 4, true, 10);
  EXPECT_EQ(r.size(), 3u);

  TFloatPointArray big(600001);
  for (size_t i = 0; i < big.size(); ++i) big[i] = {std::cos(i * 1e-5), std::sin(i * 1e-5)};
  big.back() = big.front();
  SmoothRing(big, 1, 4, true, 0);
  EXPECT_EQ(big.size(), 600001u);
}

TEST(StepList, AscendingDistinctPositive) {
  TKVcalc c;
  for (double v : {3.0, 1.0, 2.0, 2.0, 0.0, -1.0, std::numeric_limits<double>::quiet_NaN(),
                   std::numeric_limits<double>::infinity(), 1.5})
    c.StepsAdd(v);
  EXPECT_EQ(c.Steps, (std::vector<double>{1.0, 1.5, 2.0, 3.0}));
  EXPECT_EQ(c.Step(0), 1.0);
  EXPECT_EQ(c.Step(3), 3.0);
  EXPECT_EQ(c.Step(4), 0.0);
  EXPECT_EQ(c.Step(-1), 0.0);
}

}  // namespace
}  // namespace korvo::test
