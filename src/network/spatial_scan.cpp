// Nearest node without the grid: the full scan and the sorted node index.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "base/errors.h"
#include "network/coords.h"
#include "network/kvbase.h"
#include "network/network.h"
#include "network/spatial.h"
#include "network/spatial_steps.h"

namespace korvo {

using namespace spatial_steps;

// ---- nearest node without the grid ----

int32_t nearest_node_scan(TKorvoBase& base, double x, double y, NodeHit& out) {
  if (!base.loaded()) return kNotLoaded;
  if (!std::isfinite(x) || !std::isfinite(y)) return kOutOfBounds;
  if (base.coord() == LatLong && !latlong_in_range(x, y)) return kOutOfBounds;
  const Network& n = base.net();
  const Metric m = metric_of(base);
  float best = std::numeric_limits<float>::infinity();
  int32_t node = 0;
  for (int32_t v = 1; v <= n.node_count; ++v) {
    const float d = static_cast<float>(guarded_distance(m, x, y, n.x[v], n.y[v]));
    if (d < best) {
      best = d;
      node = v;
    }
  }
  out.node = node;
  out.distance = node ? best : 1.0E38f;
  return 0;
}

int32_t node_index_create(TKorvoBase& base) {
  if (!base.loaded()) return kNotLoaded;
  Network& n = base.net();
  std::vector<int32_t> index(static_cast<std::size_t>(n.node_count) + 1);
  for (int32_t v = 0; v <= n.node_count; ++v) index[static_cast<std::size_t>(v)] = v;
  std::sort(index.begin() + 1, index.end(), [&](int32_t a, int32_t b) { return n.x[a] < n.x[b]; });
  n.node_index = std::move(index);
  return 0;
}

void node_index_drop(TKorvoBase& base) {
  if (base.loaded()) std::vector<int32_t>().swap(base.net().node_index);
}

bool node_index_exists(const TKorvoBase& base) { return base.loaded() && !base.net().node_index.empty(); }

int32_t nearest_node_indexed(TKorvoBase& base, double x, double y, NodeHit& out) {
  if (!base.loaded()) return kNotLoaded;
  if (!std::isfinite(x) || !std::isfinite(y)) return kOutOfBounds;
  const bool latlong = base.coord() == LatLong;
  if (latlong && !latlong_in_range(x, y)) return kOutOfBounds;
  if (!node_index_exists(base))
    if (int32_t rc = node_index_create(base)) return rc;
  const Network& n = base.net();
  const int32_t count = n.node_count;
  if (count < 1) return kNoLinkFound;
  const int32_t* I = n.node_index.data();
  const Metric m = metric_of(base);

  // A lower bound of the distance from the query to any point whose x differs
  // by dx. LatLong: the distance to the meridian at that longitude, which
  // holds whatever the point's latitude, north or south.
  const double cos_y = std::fabs(std::cos(y * kRad));
  auto ew = [&](double dx) {
    dx = std::fabs(dx);
    if (!latlong) return dx * m.planar_factor;
    return kEarthRadiusKm * std::asin(std::min(1.0, cos_y * std::sin(std::min(dx, 90.0) * kRad))) / m.unit_factor;
  };

  int32_t lo = 1, hi = count;
  do {
    const int32_t mid = (lo + hi) / 2;
    if (x > n.x[I[mid]])
      lo = mid;
    else
      hi = mid;
  } while (hi - lo > 2);
  int32_t i = (lo + hi) / 2, j = i;
  float best = static_cast<float>(guarded_distance(m, x, y, n.x[I[i]], n.y[I[i]]));
  int32_t node = I[i];
  // true: keep going in this direction.
  auto examine = [&](int32_t v) {
    if (ns_bound(m, n.y[v], y) < best) {
      const float d = static_cast<float>(guarded_distance(m, x, y, n.x[v], n.y[v]));
      if (d < best) {
        best = d;
        node = v;
        return true;
      }
    }
    return !(ew(n.x[v] - x) > best);
  };
  bool down = true, up = true;
  while ((up && i < count) || (down && j > 1)) {
    if (down) {
      --j;
      if (j >= 1) down = examine(I[j]);
    }
    if (up) {
      ++i;
      if (i <= count) up = examine(I[i]);
    }
  }
  if (latlong) {
    // Across the date line: positions not yet examined, from either end of
    // the index inwards, while the wrapped longitude difference can still
    // hold a nearer node.
    for (int32_t k = count; k > i; --k) {
      const double dx = n.x[I[k]] - x;
      if (dx <= 180 || ew(360 - dx) > best) break;
      examine(I[k]);
    }
    for (int32_t k = 1; k < j; ++k) {
      const double dx = x - n.x[I[k]];
      if (dx <= 180 || ew(360 - dx) > best) break;
      examine(I[k]);
    }
  }
  out.node = node;
  out.distance = best;
  return 0;
}

}  // namespace korvo
