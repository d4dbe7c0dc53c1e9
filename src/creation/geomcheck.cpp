/*
 * Checks one polyline, given as interleaved x, y values, for repeated vertices, sharp turns and
 * segments that cross, and reports each as a flag in GeomFindings. A duplicate ends the check at
 * once; the turn and crossing tests each stop at their first hit. The member order_ is scratch
 * space reused from call to call.
 */
#include "creation/geomcheck.h"

#include <algorithm>
#include <numeric>

#include "network/coords.h"

namespace korvo::creation {

namespace {

// Both ends are excluded, so segments that merely touch at an end point do not count as crossing.
bool strictly_between(double v, double a, double b) { return std::min(a, b) < v && v < std::max(a, b); }

// Segments (a, b) and (c, d) that share no vertex.
bool segments_cross(double ax, double ay, double bx, double by, double cx, double cy, double dx, double dy) {
  // Vertical segments have no slope, so they take separate paths.
  const bool v1 = ax == bx, v2 = cx == dx;
  if (!v1 && !v2) {
    const double m1 = (by - ay) / (bx - ax), m2 = (dy - cy) / (dx - cx);
    const double b1 = ay - m1 * ax, b2 = cy - m2 * cx;
    // With different slopes the lines meet at one x, which must lie strictly inside both x ranges.
    if (m1 != m2) {
      const double x = (b2 - b1) / (m1 - m2);
      return strictly_between(x, ax, bx) && strictly_between(x, cx, dx);
    }
    // Parallel lines can only overlap when they are the same line; overlap is then judged on the y
    // ranges.
    if (b1 != b2) return false;
    return strictly_between(cy, ay, by) || strictly_between(dy, ay, by) || strictly_between(ay, cy, dy) ||
           strictly_between(by, cy, dy);
  }
  if (v1 && v2) {
    if (ax != cx) return false;
    return strictly_between(cy, ay, by) || strictly_between(dy, ay, by) || strictly_between(ay, cy, dy) ||
           strictly_between(by, cy, dy);
  }
  if (v2) {  // make (a, b) the vertical one
    std::swap(ax, cx), std::swap(ay, cy), std::swap(bx, dx), std::swap(by, dy);
  }
  // Here (a, b) is vertical at x = ax: that x must lie strictly inside the other segment's x
  // range, and the other segment's y at that x strictly inside the y range of (a, b).
  if (!strictly_between(ax, cx, dx)) return false;
  const double y = cy + (dy - cy) * (ax - cx) / (dx - cx);
  return strictly_between(y, ay, by);
}

}  // namespace

GeomFindings GeomChecker::check(const std::vector<double>& xy, int32_t angle, bool latlong) {
  GeomFindings f;
  const uint32_t n = static_cast<uint32_t>(xy.size() / 2);
  if (n < 2) return f;
  auto X = [&](uint32_t i) { return xy[2 * i]; };
  auto Y = [&](uint32_t i) { return xy[2 * i + 1]; };
  f.loop = X(0) == X(n - 1) && Y(0) == Y(n - 1);

  // Equal vertices other than the two ends of a loop.
  order_.resize(n);
  std::iota(order_.begin(), order_.end(), 0u);
  // Ties on (x, y) are broken by index, so equal vertices sit next to each other in ascending
  // index order.
  std::sort(order_.begin(), order_.end(), [&](uint32_t a, uint32_t b) {
    return X(a) < X(b) || (X(a) == X(b) && (Y(a) < Y(b) || (Y(a) == Y(b) && a < b)));
  });
  for (uint32_t i = 0; i < n && !f.duplicate;) {
    uint32_t j = i + 1;
    while (j < n && X(order_[j]) == X(order_[i]) && Y(order_[j]) == Y(order_[i])) ++j;
    const uint32_t run = j - i;
    // A pair of equal vertices is allowed only when it is the closing pair of a loop; the index
    // tiebreak puts 0 before n - 1 in that pair.
    if (run > 2 || (run == 2 && !(f.loop && order_[i] == 0 && order_[i + 1] == n - 1))) f.duplicate = true;
    i = j;
  }
  if (f.duplicate) return f;

  for (uint32_t i = 0; i + 2 < n && !f.sharp_turn; ++i) {
    const int32_t t = turn_angle(latlong, X(i), Y(i), X(i + 1), Y(i + 1), X(i + 2), Y(i + 2));
    // Example: angle 10 flags turn values from 171 to 189, both excluded.
    if (180 - angle < t && t < 180 + angle) f.sharp_turn = true;
  }

  // Segment i joins vertices i and i + 1; pairs that share a vertex are not tested.
  for (uint32_t i = 0; i + 1 < n && !f.self_intersecting; ++i) {
    // j starts at i + 2, which skips the neighbouring segment that shares vertex i + 1.
    for (uint32_t j = i + 2; j + 1 < n; ++j) {
      // In a loop the first and last segments share vertex 0 (the same point as vertex n - 1).
      if (f.loop && i == 0 && j == n - 2) continue;
      if (segments_cross(X(i), Y(i), X(i + 1), Y(i + 1), X(j), Y(j), X(j + 1), Y(j + 1))) {
        f.self_intersecting = true;
        break;
      }
    }
  }
  return f;
}

}  // namespace korvo::creation
