// The spatial grid of the topology builder: cell geometry and segment walks.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "base/errors.h"
#include "creation/builder.h"

namespace korvo::creation {

// ---- grid ---------------------------------------------------------------------------

int32_t GridGeom::col(double x) const {
  const double v = (x - min_x) / cell_w;
  if (!(v >= 0)) return 0;
  if (v >= nx) return nx - 1;
  return static_cast<int32_t>(v);
}

int32_t GridGeom::row(double y) const {
  const double v = (y - min_y) / cell_h;
  if (!(v >= 0)) return 0;
  if (v >= ny) return ny - 1;
  return static_cast<int32_t>(v);
}

void grid_walk(const GridGeom& g, double x1, double y1, double x2, double y2, std::vector<int32_t>& cells) {
  cells.clear();
  const int32_t c1 = g.col(x1), r1 = g.row(y1), c2 = g.col(x2), r2 = g.row(y2);
  auto add = [&](int32_t c, int32_t r) { cells.push_back(c * g.ny + r); };
  if (c1 == c2) {
    const int32_t step = r2 >= r1 ? 1 : -1;
    for (int32_t r = r1;; r += step) {
      add(c1, r);
      if (r == r2) break;
    }
    return;
  }
  if (r1 == r2) {
    const int32_t step = c2 >= c1 ? 1 : -1;
    for (int32_t c = c1;; c += step) {
      add(c, r1);
      if (c == c2) break;
    }
    return;
  }
  const double dx = x2 - x1, dy = y2 - y1;
  const int32_t sx = c2 > c1 ? 1 : -1, sy = r2 > r1 ? 1 : -1;
  int32_t c = c1, r = r1;
  // Rounding may make the walk miss the end cell; it never takes more steps
  // than the cells between the two ends.
  int64_t steps = int64_t(std::abs(c2 - c1)) + std::abs(r2 - r1);
  while ((c != c2 || r != r2) && steps-- > 0) {
    add(c, r);
    const double xb = g.min_x + double(c + (sx > 0 ? 1 : 0)) * g.cell_w;
    const double yb = g.min_y + double(r + (sy > 0 ? 1 : 0)) * g.cell_h;
    const double tx = (xb - x1) / dx, ty = (yb - y1) / dy;
    const bool step_r = ty <= tx && r != r2, step_c = ty >= tx && c != c2;
    if (step_r) r += sy;
    if (step_c) c += sx;
    if (!step_r && !step_c) {  // NaN, or one index already at its end
      if (r != r2) r += sy;
      else c += sx;
    }
  }
  add(c2, r2);
}

GridGeom grid_for(double min_x, double min_y, double max_x, double max_y, int64_t objects, int32_t per_cell) {
  if (!(max_x >= min_x) || !(max_y >= min_y)) min_x = min_y = max_x = max_y = 0;  // no vertex at all
  double w = max_x - min_x, h = max_y - min_y;
  // A single point, or all vertices on one vertical or horizontal line: make
  // the grid square around them.
  if (!(w > 0) && !(h > 0)) {
    const double m = std::max({std::fabs(min_x), std::fabs(min_y), 1.0}) * 1e-6;
    w = h = m;
    min_x -= m / 2;
    min_y -= m / 2;
  } else if (!(w > 0)) {
    w = h;
    min_x -= w / 2;
  } else if (!(h > 0)) {
    h = w;
    min_y -= h / 2;
  }
  GridGeom g;
  g.min_x = min_x - w * 0.001;
  g.min_y = min_y - h * 0.001;
  w *= 1.002;
  h *= 1.002;
  const double cells = std::max(4.0, std::trunc(double(objects) / std::max(1, per_cell)));
  const double cap = std::min(2.0 * cells, 1.0e8);
  double nx = std::nearbyint(std::sqrt(w * cells / h));
  if (!(nx >= 2)) nx = 2;
  if (nx > cap) nx = cap;
  double ny = std::nearbyint(cells / nx);
  if (!(ny >= 2)) ny = 2;
  if (ny > cap) ny = cap;
  g.nx = static_cast<int32_t>(nx);
  g.ny = static_cast<int32_t>(ny);
  g.cell_w = w / g.nx;
  g.cell_h = h / g.ny;
  if (!(g.cell_w > 0) || !std::isfinite(g.cell_w)) g.cell_w = 1;
  if (!(g.cell_h > 0) || !std::isfinite(g.cell_h)) g.cell_h = 1;
  return g;
}

}  // namespace korvo::creation
