// Cutting a link's polyline at two fractions of its length.
#include <algorithm>
#include <cmath>

#include "network/coords.h"
#include "routing/locations.h"

namespace korvo {

namespace {
// Gives planar distance, or the haversine great-circle distance in kilometres with x as longitude
// and y as latitude in degrees. min(1.0, ...) keeps asin defined when rounding pushes h above 1.
double segment_length(const XY& p, const XY& q, bool latlong) {
  if (!latlong) return std::hypot(q.x - p.x, q.y - p.y);
  constexpr double kRad = 3.14159265358979323846 / 180;
  const double la1 = p.y * kRad, la2 = q.y * kRad, dl = (q.x - p.x) * kRad;
  const double h = std::pow(std::sin((la2 - la1) / 2), 2) + std::cos(la1) * std::cos(la2) * std::pow(std::sin(dl / 2), 2);
  return 2 * kEarthRadiusKm * std::asin(std::min(1.0, std::sqrt(h)));
}
}  // namespace

void LinkSection(std::vector<XY>& pts, double a, double b, bool latlong) {
  // The whole line, or a single point, is left as it is.
  if ((a == 0 && b == 1) || pts.size() < 2) return;
  const double lo = std::clamp(std::min(a, b), 0.0, 1.0), hi = std::clamp(std::max(a, b), 0.0, 1.0);
  std::vector<double> cum(pts.size(), 0.0);
  for (std::size_t i = 1; i < pts.size(); ++i) cum[i] = cum[i - 1] + segment_length(pts[i - 1], pts[i], latlong);
  const double total = cum.back();
  auto point_at = [&](double frac) {
    // A polyline of zero length maps every fraction to its first point.
    if (!(total > 0)) return pts.front();
    const double d = frac * total;
    std::size_t i = 1;
    while (i + 1 < pts.size() && cum[i] < d) ++i;
    const double seg = cum[i] - cum[i - 1];
    // Example: cum 0, 1, 3 and frac 0.5 give d = 1.5 in the second segment, so t = (1.5 - 1) / 2 =
    // 0.25.
    const double t = seg > 0 ? (d - cum[i - 1]) / seg : 0;
    return XY{pts[i - 1].x + t * (pts[i].x - pts[i - 1].x), pts[i - 1].y + t * (pts[i].y - pts[i - 1].y)};
  };
  std::vector<XY> out;
  out.push_back(lo == 0 ? pts.front() : point_at(lo));
  for (std::size_t i = 1; i + 1 < pts.size(); ++i) {
    const double f = total > 0 ? cum[i] / total : 0;
    // Only interior vertices strictly between lo and hi survive; for cum 0, 1, 3 with lo = 0.5,
    // the middle vertex (f = 1/3) is dropped.
    if (f > lo && f < hi) out.push_back(pts[i]);
  }
  out.push_back(hi == 1 ? pts.back() : point_at(hi));
  // When a > b, reversing makes the result run from a to b.
  if (a > b) std::reverse(out.begin(), out.end());
  pts = std::move(out);
}

}  // namespace korvo
