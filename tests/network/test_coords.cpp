// Units, factors, air distances, distance bounds and turn angles.
#include <gtest/gtest.h>

#include <cmath>

#include "fixture_network.h"
#include "capi/library.h"
#include "korvo.h"
#include "network/coords.h"
#include "test_support.h"

using namespace korvo;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Great-circle distance by the atan2 form, an independent formula.
double reference_km(double lon1, double lat1, double lon2, double lat2) {
  const double r = kPi / 180;
  const double p1 = lat1 * r, p2 = lat2 * r, dl = (lon2 - lon1) * r;
  const double a = std::cos(p2) * std::sin(dl);
  const double b = std::cos(p1) * std::sin(p2) - std::sin(p1) * std::cos(p2) * std::cos(dl);
  const double c = std::sin(p1) * std::sin(p2) + std::cos(p1) * std::cos(p2) * std::cos(dl);
  return std::atan2(std::hypot(a, b), c) * 6378.13;
}

class Coords : public ::testing::Test {
 protected:
  void SetUp() override { restore(); }
  void TearDown() override { restore(); }
  static void restore() {
    NWUnLoad();
    SetCoord(LatLong);
    SetUnit(Km);
    SetCoordinateWindow(20);
  }
};

}  // namespace

TEST_F(Coords, GreatCircleAgainstReference) {
  struct Pair {
    double x1, y1, x2, y2;
  };
  const Pair pairs[] = {
      {0, 0, 1, 0},               // one degree on the equator
      {7.42, 43.73, 7.44, 43.75},  // a short northern hop
      {-58.4, -34.6, 151.2, -33.9},  // southern hemisphere, long way
      {179.5, 10, -179.5, 10},    // across the date line
      {-179.9, -45, 179.9, -45.1},  // across the date line, south
      {0, 89.9, 180, 89.9},       // over the pole
      {-74, 40.7, 2.35, 48.85},   // transatlantic
      {10, -20, 10, 20},          // along a meridian, both hemispheres
      {0, 0, 179.9, 0.05},        // nearly antipodal
  };
  const Metric km = metric_of(kvbase());
  for (const Pair& p : pairs) {
    const double ref = reference_km(p.x1, p.y1, p.x2, p.y2);
    EXPECT_NEAR(AirDistPos(p.x1, p.y1, p.x2, p.y2), ref, 1e-6 * ref + 1e-9) << p.x1 << "," << p.y1;
    EXPECT_NEAR(raw_distance(km, p.x1, p.y1, p.x2, p.y2), ref, 1e-6 * ref + 1e-9);
  }
  // Across the date line is short, not most of the way round.
  EXPECT_LT(AirDistPos(179.5, 10, -179.5, 10), 110.0);
  SetUnit(Miles);
  EXPECT_NEAR(AirDistPos(0, 0, 1, 0), 6378.13 * kPi / 180 / 1.609344, 1e-4);
}

TEST_F(Coords, EdgeCasesOfTheUnits) {
  EXPECT_NEAR(AirDistPos(0, 0, 1, 0), 111.3195, 1e-3);
  EXPECT_EQ(AirDistPos(181, 0, 0, 0), -30.0);
  EXPECT_EQ(AirDistPos(0, 0, 0, -90.5), -30.0);
  SetCoord(XYm);
  EXPECT_NEAR(AirDistPos(0, 0, 3, 4), 0.005, 1e-9);
  EXPECT_NEAR(AirDistPos(181, 0, 0, 0), 0.181, 1e-7);  // single-precision factor
  SetCoord(XYKm);
  EXPECT_NEAR(AirDistPos(0, 0, 3, 4), 5.0, 1e-12);
  // Planar units with the miles result unit.
  SetCoord(XYMiles);
  SetUnit(Miles);
  EXPECT_NEAR(AirDistPos(0, 0, 3, 4), 5.0, 1e-6);

  // Setters ignore values out of range, read as unsigned 16-bit.
  SetCoord(XYm);
  for (int32_t bad : {16, -1, 0x10000 | 16}) {
    SetCoord(bad);
    EXPECT_EQ(GetCoord(), XYm) << bad;
  }
  SetCoord(0x7FFF0000 | LatLong);  // the high half does not count
  EXPECT_EQ(GetCoord(), LatLong);
  SetUnit(2);
  EXPECT_EQ(GetUnit(), Miles);
  SetUnit(0x30000);
  EXPECT_EQ(GetUnit(), Km);
  // Flags are true only for exactly 1 in the low half.
  SetCoord2(1);
  EXPECT_EQ(GetCoord2(), 1);
  SetCoord2(2);
  EXPECT_EQ(GetCoord2(), 0);
  SetCoord3(0x00050001);
  EXPECT_EQ(GetCoord3(), 1);
  SetCoord3(0);
  EXPECT_EQ(GetCoord3(), 0);
  SetEPSG(-5);
  EXPECT_EQ(GetEPSG(), -5);
  SetEPSG(4326);
}

TEST_F(Coords, TextVariant) {
  EXPECT_NEAR(AirDistPosA(" 0", "0", "1.0", "0e0"), 111.3195f, 1e-3);
  for (const char* bad : {"", "1,5", "1x", "abc"}) EXPECT_EQ(AirDistPosA(bad, "0", "1", "0"), -51.0f) << bad;
  EXPECT_EQ(AirDistPosA("0", nullptr, "1", "0"), -51.0f);
  EXPECT_EQ(AirDistPosA("181", "0", "1", "0"), -30.0f);
}

TEST_F(Coords, BoundsAndFactors) {
  const Metric ll = metric_of(kvbase());
  const double eq = ew_bound(ll, 0, 10, 11);
  EXPECT_NEAR(eq, 6378.13 * kPi / 180, 1e-6);
  EXPECT_NEAR(ew_bound(ll, 60, 10, 11) / eq, 0.5, 1e-4);
  EXPECT_NEAR(ew_bound(ll, -60, 11, 10) / eq, 0.5, 1e-4);
  EXPECT_NEAR(ns_bound(ll, -1, 1), 2 * eq, 1e-9);
  // The bounds never exceed the real distance.
  EXPECT_LE(ew_bound(ll, 45, 0, 3), raw_distance(ll, 0, 45, 3, 45) + 1e-9);
  SetCoord(XYm);
  SetUnit(Miles);
  const Metric m = metric_of(kvbase());
  EXPECT_NEAR(ns_bound(m, 0, 1609.344), 1.0, 1e-6);
  EXPECT_NEAR(ew_bound(m, 89, 1609.344, 0), 1.0, 1e-6);
  EXPECT_FLOAT_EQ(kvbase().planar_factor(), 0.001f / 1.609344f);
}

TEST_F(Coords, TurnAngles) {
  struct Case {
    double ax, ay, cx, cy;  // through N = (0, 0)
    int32_t planar;
  };
  const Case cases[] = {
      {-1, 0, 1, 0, 0},       // straight on
      {-1, 0, 0, 1, 90},      // left
      {-1, 0, 0, -1, 270},    // right
      {-1, 0, -1, 0, 180},    // back
      {0, -1, -1, 1, 45},     // north-bound, half left
      {1, 1, 0, -1, 45},      // south-west bound, bearing left to south
      {1, 1, -1, 0, 315},     // south-west bound, bearing right to west
  };
  for (const Case& c : cases) {
    EXPECT_EQ(turn_angle(false, c.ax, c.ay, 0, 0, c.cx, c.cy), c.planar) << c.cx << "," << c.cy;
    // Small geographic distances near the equator behave alike.
    const double s = 0.001;
    EXPECT_EQ(turn_angle(true, c.ax * s, c.ay * s, 0, 0, c.cx * s, c.cy * s), c.planar) << c.cx << "," << c.cy;
  }
  // Coinciding points: planar uses direction 0, geographic gives 0.
  EXPECT_EQ(turn_angle(true, 5, 5, 5, 5, 6, 5), 0);
  EXPECT_EQ(direction_angle(0, 0), 0.0);
  EXPECT_EQ(direction_angle(-1, 0), 180.0);
  EXPECT_EQ(direction_angle(0, -2), 270.0);
}

TEST_F(Coords, NodeDistancesAndCoordSys) {
  test::FixtureNetwork f;
  f.coord = LatLong;
  f.coordsys = std::string(239, 'c');
  f.link(f.node(179.5, -10), f.node(-179.5, -10));
  const std::string dir = test::fresh_dir("store/coords");
  const auto r = test::write_fixture_network(dir, f);
  SetDirectory(dir.c_str());
  ASSERT_EQ(NWLoad(""), 0);
  EXPECT_NEAR(AirDistNode(1, 2), reference_km(179.5, -10, -179.5, -10), 1e-6);
  EXPECT_NEAR(GetLinkDist(1), reference_km(179.5, -10, -179.5, -10), 1e-3);
  EXPECT_EQ(AirDistNode(0, 1), -30.0);
  EXPECT_EQ(AirDistNode(1, 3), -30.0);
  EXPECT_EQ(std::string(GetCoordSys()), f.coordsys);
  char buf[8];
  GetCoordSysVB(buf, 5);
  EXPECT_STREQ(buf, "ccccc");
}
