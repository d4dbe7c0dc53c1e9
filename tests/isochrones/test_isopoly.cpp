// Service-area polygons on a 5 x 5 street grid (1 km, XYKm, shortest) whose
// areas are known exactly, written to the in-memory result array. Validity,
// nesting and the cell-union oracle on real data are in isopoly_oracle.py.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "capi/library.h"
#include "fixture_network.h"
#include "gisout/gis_writer.h"
#include "isochrones/isopoly.h"
#include "korvo.h"
#include "routing/kvcalc.h"
#include "test_support.h"

using namespace korvo;
using namespace korvo::test;

namespace {

double signed_area(const TFloatPointArray& r) {
  double a = 0;
  for (size_t i = 0; i + 1 < r.size(); ++i) a += r[i].x * r[i + 1].y - r[i + 1].x * r[i].y;
  return a / 2;
}

class IsoPoly : public ::testing::Test {
 protected:
  void SetUp() override {
    FixtureNetwork f;
    for (int i = 0; i < 5; ++i)
      for (int j = 0; j < 5; ++j) f.node(i, j);
    auto d = [](int i, int j) { return 1 + i * 5 + j; };
    for (int i = 0; i < 5; ++i)
      for (int j = 0; j < 5; ++j) {
        if (i < 4) f.link(d(i, j), d(i + 1, j));
        if (j < 4) f.link(d(i, j), d(i, j + 1));
      }
    const std::string dir =
        fresh_dir(std::string("isopoly/") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    r = write_fixture_network(dir, f);
    centre = r.node(d(2, 2));
    SetCoord(XYKm);
    SetUnit(Km);
    SetDirectory(dir.c_str());
    ASSERT_EQ(NWLoad(""), 0);
    SetShortest();
    kvcalc().GISFormat = gf_Array;
    StepsClear();
    ASSERT_EQ(NodeListSet(1, centre), 0);
  }
  void TearDown() override {
    StepsClear();
    kvcalc().GISFormat = gf_None;
    NWUnLoad();
    SetCoord(LatLong);
  }
  static const TGISArray& out() { return CalcResultArray(); }
  static double value(const TRec& rec, int i) { return std::get<double>(rec.values.at(i)); }
  FixtureResult r;
  int32_t centre = 0;
};

// Steps 1.5 and 2.5 km reach the diamonds |dx| + |dy| <= 1 and <= 2. Cells
// of inner nodes are unit squares; those on the grid's edge reach the clip
// box, m beyond it. A step every site reaches is the clip box itself.
TEST_F(IsoPoly, StepAreasAreTheCellsOfTheReachedNodes) {
  StepsAdd(2.5);
  StepsAdd(1.5);
  StepsAdd(100);
  ASSERT_EQ(IsoPoly2("steps", 1, 0, 0, 0, 0, 0), 0);
  ASSERT_EQ(out().record_count, 3);
  // Largest step first, attributes "0,step".
  const auto& box = out().records[0].geometry;
  ASSERT_EQ(box.size(), 1u);
  ASSERT_EQ(box[0].size(), 5u);
  const double side = std::sqrt(-signed_area(box[0]));
  const double m = (side - 4) / 2;
  EXPECT_GT(m, 0.0);
  EXPECT_LT(m, 0.05);
  const TRec& big = out().records[1];
  const TRec& small = out().records[2];
  EXPECT_EQ(value(big, 0), 0.0);
  EXPECT_EQ(value(big, 1), 2.5);
  EXPECT_EQ(value(small, 1), 1.5);
  ASSERT_EQ(big.geometry.size(), 1u);
  ASSERT_EQ(small.geometry.size(), 1u);
  // Clockwise outer rings.
  EXPECT_NEAR(-signed_area(big.geometry[0]), 9 + 4 * (0.5 + m), 1e-4);
  EXPECT_NEAR(-signed_area(small.geometry[0]), 5.0, 1e-4);

  // Bands: the second is the ring between the two diamonds; nothing lies
  // between 2.5 and 100.
  ASSERT_EQ(IsoPoly2("bands", 1, 1, 0, 0, 0, 0), 0);
  ASSERT_EQ(out().record_count, 3);
  EXPECT_EQ(value(out().records[0], 0), 2.5);
  EXPECT_EQ(value(out().records[1], 0), 1.5);
  EXPECT_EQ(value(out().records[1], 1), 2.5);
  // The band's squares meet at corners only, where four cells share a
  // vertex: moved sites decide whether they join, so count area, not rings.
  double band_area = 0;
  for (const auto& ring : out().records[1].geometry) band_area -= signed_area(ring);
  EXPECT_NEAR(band_area, 4 + 4 * (0.5 + m), 1e-4);
}

// Two centres share the box; the nodes on the diagonal between them are
// equally far from both and go to one of them.
TEST_F(IsoPoly, CentreAreasSplitTheBox) {
  ASSERT_EQ(NodeListSet(1, r.node(1)), 0);    // (0, 0)
  ASSERT_EQ(NodeListSet(2, r.node(25)), 0);   // (4, 4)
  ASSERT_EQ(IsoPoly4("centres", 0, 2, 0, 0, 0, 0), 0);
  ASSERT_EQ(out().record_count, 2);
  double area[2] = {0, 0}, x0 = 1e9, x1 = -1e9;
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(value(out().records[k], 0), 2 - k);  // last centre first
    for (const auto& ring : out().records[k].geometry) {
      area[k] -= signed_area(ring);
      for (const auto& p : ring) x0 = std::min(x0, p.x), x1 = std::max(x1, p.x);
    }
  }
  EXPECT_GT(area[0], 6.0);
  EXPECT_GT(area[1], 6.0);
  EXPECT_NEAR(area[0] + area[1], (x1 - x0) * (x1 - x0), 1e-4);
}

// Hulls: the diamonds' corners are nodes; no link crosses a step that
// equals a node cost, so the hulls are exactly the diamonds.
TEST_F(IsoPoly, HullsAreTheDiamondsAndEvenStepsReplaceTheList) {
  ASSERT_EQ(IsoPoly1("hull", centre, 0, 2.0, 2, 0, 0), 0);
  EXPECT_EQ(kvcalc().Steps, (std::vector<double>{1.0, 2.0}));
  ASSERT_EQ(out().record_count, 2);
  EXPECT_NEAR(-signed_area(out().records[0].geometry.at(0)), 8.0, 1e-9);
  EXPECT_NEAR(-signed_area(out().records[1].geometry.at(0)), 2.0, 1e-9);

  ASSERT_EQ(IsoPoly1new("hull", centre, 1, 0), 0);
  const auto& band = out().records[0].geometry;
  ASSERT_EQ(band.size(), 2u);
  EXPECT_EQ(value(out().records[0], 0), 1.0);
  EXPECT_NEAR(-signed_area(band[0]) - signed_area(band[1]), 6.0, 1e-5);

  EXPECT_EQ(IsoPoly1("hull", centre, 0, 0.0, 3, 0, 0), -37);
  EXPECT_EQ(IsoPoly1("hull", centre, 0, 3.0, 0, 0, 0), -37);
}

int32_t KORVO_CALL record_progress(int32_t p, const char*, void* user) {
  static_cast<std::vector<int>*>(user)->push_back(p);
  return 0;
}

// Search and diagram share one rise: the search up to where the diagram
// starts (80 for cells, else 70), the diagram on to 100, then the closing 0
// and the -1 of the export's return. Searches from one centre, from several
// and from a position each end their own way.
TEST_F(IsoPoly, ProgressRisesOnceThroughSearchAndDiagram) {
  StepsAdd(1.5);
  StepsAdd(2.5);
  ASSERT_EQ(NodeListSet(2, r.node(1)), 0);
  const int32_t link = std::abs(Node2Link(centre, 1));
  struct Case {
    const char* what;
    std::function<int32_t()> run;
    int diagram_start;
  };
  const Case cases[] = {
      {"IsoPoly2, one centre", [] { return IsoPoly2("p", 1, 0, 0, 0, 0, 0); }, 70},
      {"IsoPoly2, two centres", [] { return IsoPoly2("p", 2, 0, 0, 0, 0, 0); }, 70},
      {"IsoPoly2Fast, one centre", [] { return IsoPoly2Fast("p", 1, 1, 0.5); }, 70},
      {"IsoPoly2Dyn", [&] { return IsoPoly2Dyn("p", link, 0.3, 0, 0, 0, 0, 0); }, 70},
      {"IsoPoly2DynFast", [&] { return IsoPoly2DynFast("p", link, 0.3, 0, 0.5); }, 70},
      {"IsoPoly3, one centre", [] { return IsoPoly3("p", 2.0, 1, 0, 0, 0, 0, 0); }, 80},
      {"IsoPoly3, two centres", [] { return IsoPoly3("p", 0, 2, 0, 0, 0, 0, 0); }, 80},
      {"IsoPoly4, one centre", [] { return IsoPoly4("p", 2.0, 1, 0, 0, 0, 0); }, 70},
      {"IsoPoly4, two centres", [] { return IsoPoly4("p", 0, 2, 0, 0, 0, 0); }, 70},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<int> p;
    SetProgressCallback(record_progress, &p);
    const int32_t rc = c.run();
    SetProgressCallback(nullptr, nullptr);
    ASSERT_EQ(rc, 0);
    ASSERT_GE(p.size(), 4u);
    EXPECT_EQ(p.front(), 0);
    EXPECT_EQ(p[p.size() - 2], 0);
    EXPECT_EQ(p.back(), -1);
    const std::vector<int> rise(p.begin(), p.end() - 2);
    EXPECT_TRUE(std::is_sorted(rise.begin(), rise.end())) << ::testing::PrintToString(p);
    EXPECT_EQ(rise.back(), 100);
    // The search's share stops at the diagram's start, which comes next.
    EXPECT_NE(std::find(rise.begin(), rise.end(), c.diagram_start), rise.end()) << ::testing::PrintToString(p);
  }
}

TEST_F(IsoPoly, BadArgumentsAreRefused) {
  StepsAdd(1);
  EXPECT_EQ(IsoPoly2("x", 0, 0, 0, 0, 0, 0), -30);
  EXPECT_EQ(IsoPoly2("x", 100000, 0, 0, 0, 0, 0), -30);
  EXPECT_EQ(IsoPoly2("x", 1, 0, 3, 0, 1, 1), -30);  // xmin > xmax
  EXPECT_EQ(IsoPoly2Fast("x", 1, 0, -1), -30);
  EXPECT_EQ(IsoPoly2Dyn("x", 0, 0.5, 0, 0, 0, 0, 0), -30);
  EXPECT_EQ(IsoPoly2DynFast("x", 1, 1.5, 0, 0), -30);
  EXPECT_EQ(IsoPoly3("x", -1, 1, 0, 0, 0, 0, 0), -30);
  EXPECT_EQ(IsoPoly1new("x", 0, 0, 0), -30);
  NWUnLoad();
  EXPECT_EQ(IsoPoly2("x", 1, 0, 0, 0, 0, 0), -10);
  EXPECT_EQ(IsoPoly4("x", 0, 1, 0, 0, 0, 0), -10);
  EXPECT_EQ(IsoPoly1new("x", 1, 0, 0), -10);
}

// The vertex cap lowers the smoothing rounds of a region until it fits,
// and stops at none rather than going below or past the cap.
TEST(IsoPolySmoothingCap, LowersRoundsUntilTheRegionFits) {
  struct Case {
    std::vector<int64_t> rings;
    int32_t asked, kept;
  };
  const Case cases[] = {
      {{1001, 1001}, 5, 5},            // 2 x 32001: far below
      {{20001, 20001}, 5, 4},          // 2 x 640001 is over, 2 x 320001 fits
      {{250001, 250001}, 1, 0},        // one round gives 1,000,002
      {{400000, 5}, 3, 1},             // the first ring decides
      {{2000000}, 2, 0},               // already over: unsmoothed, never negative
      {{5, 5}, 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(iso::capped_smoothing(c.rings, c.asked), c.kept) << c.rings[0] << " points, " << c.asked << " rounds";
}

}  // namespace
