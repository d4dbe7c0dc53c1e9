/*
 * Holds the distance and angle arithmetic. metric_of copies the unit settings into a Metric.
 * raw_distance gives kilometres, by haversine on a sphere of kEarthRadiusKm for LatLong or by
 * Euclid scaled by coordinate_factor. network_distance and guarded_distance convert the result to
 * the current unit, and the bounds give cheap lower bounds. The angle functions feed turn_angle.
 */
#include "network/coords.h"

#include <algorithm>
#include <cmath>

namespace korvo {

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr double kRad = kPi / 180.0;

// Gives the central angle in radians. The clamp stops rounding from pushing sqrt(a) above 1, which
// would make asin return NaN.
double haversine(double x1, double y1, double x2, double y2) {  // radians
  const double sy = std::sin((y2 - y1) / 2), sx = std::sin((x2 - x1) / 2);
  const double a = sy * sy + std::cos(y1) * std::cos(y2) * sx * sx;
  return 2 * std::asin(std::clamp(std::sqrt(a), -1.0, 1.0));
}
}  // namespace

Metric metric_of(const TKorvoBase& base) {
  Metric m;
  m.latlong = base.coord() == LatLong;
  m.coordinate_factor = base.coordinate_factor();
  m.unit_factor = base.unit_factor();
  m.planar_factor = base.planar_factor();
  return m;
}

double raw_distance(const Metric& m, double x1, double y1, double x2, double y2) {
  if (m.latlong) return haversine(x1 * kRad, y1 * kRad, x2 * kRad, y2 * kRad) * kEarthRadiusKm;
  const double dx = x2 - x1, dy = y2 - y1;
  return std::sqrt(dx * dx + dy * dy) * m.coordinate_factor;
}

double network_distance(const Metric& m, double x1, double y1, double x2, double y2) {
  return raw_distance(m, x1, y1, x2, y2) / m.unit_factor;
}

double guarded_distance(const Metric& m, double x1, double y1, double x2, double y2) {
  if (m.latlong) {
    auto lon_ok = [](double x) { return x >= -180 && x <= 180; };
    auto lat_ok = [](double y) { return y >= -90 && y <= 90; };
    // The in-band -30.0 stands for an invalid coordinate, so callers must test the result before
    // using it as a distance.
    if (!lon_ok(x1) || !lon_ok(x2) || !lat_ok(y1) || !lat_ok(y2)) return -30.0;
  }
  return network_distance(m, x1, y1, x2, y2);
}

double ns_bound(const Metric& m, double y1, double y2) {
  // The meridian arc between two latitudes is the shortest way between them, so it never exceeds
  // the true distance.
  if (m.latlong) return std::fabs(y1 - y2) * kEarthRadiusKm * kRad / m.unit_factor;
  return std::fabs(y1 - y2) * m.planar_factor;
}

double ew_bound(const Metric& m, double phi, double x1, double x2) {
  if (m.latlong)
    return 2 * kEarthRadiusKm * std::asin(std::fabs(std::cos(phi * kRad) * std::sin((x1 - x2) * kRad / 2))) /
           m.unit_factor;
  return std::fabs(x1 - x2) * m.planar_factor;
}

double direction_angle(double dx, double dy) {
  // The axis directions are handled first, so atan never divides by zero.
  if (dy == 0) return dx >= 0 ? 0.0 : 180.0;
  if (dx == 0) return dy > 0 ? 90.0 : 270.0;
  const double a = std::atan(dy / dx) / kRad;
  // atan gives values in (-90, 90). For dx = -1, dy = -1 it gives 45, and adding 180 gives 225.
  if (dx < 0) return a + 180;
  return dy > 0 ? a : a + 360;
}

double bearing(double x1, double y1, double x2, double y2) {
  const double l1 = x1 * kRad, p1 = y1 * kRad, l2 = x2 * kRad, p2 = y2 * kRad;
  // P2 at a pole has no usable east-west direction, so a fixed bearing is returned.
  if (std::cos(p2) < 1.0E-30) return p2 > 0 ? 270.0 : 90.0;
  const double d = haversine(l1, p1, l2, p2);
  // Spherical law of cosines for the angle at P2 between north and the arc towards P1.
  const double q = (std::sin(p1) - std::sin(p2) * std::cos(d)) / (std::sin(d) * std::cos(p2));
  if (!std::isfinite(q)) return q;  // coinciding points
  const double a = std::acos(std::clamp(q, -1.0, 1.0)) / kRad;
  // The sign of the longitude difference chooses between the two mirror bearings that share the
  // same acos.
  return std::sin(l1 - l2) >= 0 ? 360 - a : a;
}

int32_t turn_angle(bool latlong, double ax, double ay, double nx, double ny, double cx, double cy) {
  double t;
  if (latlong) {
    // Outgoing bearing minus incoming bearing. Coinciding points make t non-finite, and they count
    // as straight on.
    t = bearing(cx, cy, nx, ny) - bearing(nx, ny, ax, ay);
    if (!std::isfinite(t)) return 0;
  } else {
    t = direction_angle(cx - nx, cy - ny) - direction_angle(nx - ax, ny - ay);
  }
  // Halves go to the even neighbour.
  double r = std::floor(t);
  const double f = t - r;
  // For t = 90.5, r = 90 is even and stays; for t = 91.5 it becomes 92; for t = -0.5, r = -1 is
  // odd and becomes 0.
  if (f > 0.5 || (f == 0.5 && std::fmod(r, 2.0) != 0)) r += 1;
  int32_t a = static_cast<int32_t>(r);
  while (a < 0) a += 360;
  while (a >= 360) a -= 360;
  return a;
}

}  // namespace korvo
