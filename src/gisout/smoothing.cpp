#include "gisout/smoothing.h"

#include "network/coords.h"

namespace korvo {

int64_t SmoothedPointCount(int64_t n, int32_t k) {
  if (n < 1 || k < 0) return 0;
  int64_t r = n - 1;
  for (int32_t i = 0; i < k; ++i) {
    r *= 2;
    if (r + 1 > kMaxSmoothedPoints) return 0;
  }
  return r + 1 > kMaxSmoothedPoints ? 0 : r + 1;
}

bool SmoothingSettingsValid(int32_t iterations, int32_t divisor, int32_t tolerance) {
  if (iterations == 0 && divisor == 0 && tolerance == 0) return true;
  return iterations >= 1 && iterations <= 5 && divisor >= 3 && divisor <= 6 && tolerance >= 0 && tolerance <= 15;
}

namespace {

void cut_corners(TFloatPointArray& ring, int32_t divisor) {
  const double c = divisor;
  const double near = (c - 1) / c, far = 1 / c;
  TFloatPointArray out;
  out.reserve(2 * ring.size());
  for (size_t j = 0; j + 1 < ring.size(); ++j) {
    const TFloatPoint& p = ring[j];
    const TFloatPoint& q = ring[j + 1];
    out.push_back({near * p.x + far * q.x, near * p.y + far * q.y});
    out.push_back({far * p.x + near * q.x, far * p.y + near * q.y});
  }
  out.push_back(out.front());
  ring.swap(out);
}

bool straight_enough(int32_t angle, int32_t tolerance) { return angle <= tolerance || angle >= 360 - tolerance; }

void thin(TFloatPointArray& ring, bool planar, int32_t tolerance) {
  const size_t last = ring.size() - 1;
  std::vector<char> keep(ring.size(), 0);
  keep[0] = keep[last] = 1;
  size_t k = 0;
  size_t w = 1;
  while (k < last) {
    bool ok = true;
    for (size_t i = k + 1; i < k + w && ok; ++i) {
      const TFloatPoint &a = ring[k], &n = ring[i], &b = ring[k + w];
      ok = straight_enough(turn_angle(!planar, a.x, a.y, n.x, n.y, b.x, b.y), tolerance);
    }
    if (!ok) {
      // w >= 2 here (a window of one segment has no interior point), so
      // the anchor always moves on.
      k = k + w - 1;
      keep[k] = 1;
      w = 1;
      continue;
    }
    if (k + w == last) break;
    ++w;
  }
  size_t o = 0;
  for (size_t i = 0; i <= last; ++i)
    if (keep[i]) ring[o++] = ring[i];
  ring.resize(o);
}

}  // namespace

void SmoothRing(TFloatPointArray& ring, int32_t iterations, int32_t divisor, bool planar, int32_t tolerance) {
  if (iterations == 0 && tolerance == 0) return;
  if (ring.size() < 4) return;
  if (iterations > 0) {
    if (SmoothedPointCount(static_cast<int64_t>(ring.size()), iterations) == 0) return;
    // A divisor below 2 would not cut corners but move them outwards.
    if (divisor < 2) return;
    for (int32_t r = 0; r < iterations; ++r) cut_corners(ring, divisor);
  }
  if (tolerance > 0 && ring.size() > 2) thin(ring, planar, tolerance);
}

}  // namespace korvo
