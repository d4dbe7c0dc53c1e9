#include "isochrones/isoreach.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "network/coord3.h"
#include "network/coords.h"
#include "network/network.h"

namespace korvo::iso {

namespace {

// Kilometres per coordinate unit at a latitude: local, so that a small box
// keeps its distances (and its lattice square) on latitude-longitude data.
struct Scale {
  bool latlong;
  double ky;
  double kx(double y) const {
    return latlong ? ky * std::max(1e-6, std::cos(y * std::numbers::pi / 180)) : ky;
  }
};

}  // namespace

double reach_lattice(TKorvoBase& b, double reach, double x0, double y0, double x1, double y1,
                     std::vector<ReachPoint>& out) {
  out.clear();
  const Network& n = b.require_net();
  const Metric m = metric_of(b);
  const Scale sc{m.latlong, m.latlong ? kEarthRadiusKm * std::numbers::pi / 180 : m.coordinate_factor};
  const double r_km = reach * m.unit_factor;
  if (!(r_km > 0) || !(sc.ky > 0) || !(x1 >= x0) || !(y1 >= y0)) return 0;

  double h_km = r_km / 4;
  const double kx_mid = sc.kx((y0 + y1) / 2);
  auto extent = [&](double span, double step) { return static_cast<int64_t>(std::ceil(span / step)) + 1; };
  int64_t cols = extent(x1 - x0, h_km / kx_mid), rows = extent(y1 - y0, h_km / sc.ky);
  if (static_cast<double>(cols) * static_cast<double>(rows) > static_cast<double>(kMaxReachLattice)) {
    h_km *= std::sqrt(static_cast<double>(cols) * static_cast<double>(rows) / kMaxReachLattice) * 1.01;
    cols = extent(x1 - x0, h_km / kx_mid), rows = extent(y1 - y0, h_km / sc.ky);
  }
  const double hx = h_km / kx_mid, hy = h_km / sc.ky;
  const size_t total = static_cast<size_t>(cols * rows);
  const float r2 = static_cast<float>(r_km * r_km);
  std::vector<float> best(total, r2);
  std::vector<int32_t> link(total, 0);
  std::vector<float> frac(total, 0);

  std::vector<XY> pl;
  std::vector<double> cum;
  const double ry = r_km / sc.ky;
  for (int32_t l = 1; l <= n.link_count; ++l) {
    if (!n.valid_link(l)) continue;
    full_polyline(n, l, pl);
    cum.assign(pl.size(), 0);
    for (size_t k = 1; k < pl.size(); ++k) {
      const double ym = (pl[k].y + pl[k - 1].y) / 2;
      cum[k] = cum[k - 1] + std::hypot((pl[k].x - pl[k - 1].x) * sc.kx(ym), (pl[k].y - pl[k - 1].y) * sc.ky);
    }
    const double len = cum.back();
    for (size_t k = 1; k < pl.size(); ++k) {
      const XY a = pl[k - 1], c = pl[k];
      const double sy0 = std::min(a.y, c.y) - ry, sy1 = std::max(a.y, c.y) + ry;
      const double far_lat = std::max(std::fabs(sy0), std::fabs(sy1));
      const double rx = r_km / sc.kx(m.latlong ? std::min(far_lat, 89.9) : 0);
      const double sx0 = std::min(a.x, c.x) - rx, sx1 = std::max(a.x, c.x) + rx;
      const int64_t i0 = std::max<int64_t>(0, static_cast<int64_t>(std::ceil((sx0 - x0) / hx)));
      const int64_t i1 = std::min<int64_t>(cols - 1, static_cast<int64_t>(std::floor((sx1 - x0) / hx)));
      const int64_t j0 = std::max<int64_t>(0, static_cast<int64_t>(std::ceil((sy0 - y0) / hy)));
      const int64_t j1 = std::min<int64_t>(rows - 1, static_cast<int64_t>(std::floor((sy1 - y0) / hy)));
      for (int64_t j = j0; j <= j1; ++j) {
        const double py = y0 + static_cast<double>(j) * hy;
        const double kx = sc.kx(py);
        const double ax = (a.x - x0) * kx, ay = (a.y - py) * sc.ky;
        const double dx = (c.x - a.x) * kx, dy = (c.y - a.y) * sc.ky;
        const double dd = dx * dx + dy * dy;
        for (int64_t i = i0; i <= i1; ++i) {
          const double px = static_cast<double>(i) * hx * kx;
          double u = dd > 0 ? ((px - ax) * dx + (0 - ay) * dy) / dd : 0;
          u = std::clamp(u, 0.0, 1.0);
          const double ex = ax + u * dx - px, ey = ay + u * dy;
          const float d2 = static_cast<float>(ex * ex + ey * ey);
          const size_t at = static_cast<size_t>(j * cols + i);
          if (d2 <= best[at] && (link[at] == 0 || d2 < best[at])) {
            best[at] = d2;
            link[at] = l;
            frac[at] = len > 0 ? static_cast<float>((cum[k - 1] + u * (cum[k] - cum[k - 1])) / len) : 0.0f;
          }
        }
      }
    }
  }
  out.reserve(total);
  for (int64_t j = 0; j < rows; ++j)
    for (int64_t i = 0; i < cols; ++i) {
      const size_t at = static_cast<size_t>(j * cols + i);
      out.push_back({x0 + static_cast<double>(i) * hx, y0 + static_cast<double>(j) * hy, link[at], frac[at]});
    }
  return h_km;
}

}  // namespace korvo::iso
