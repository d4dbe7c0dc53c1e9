// Snapping to nodes and locations against brute force, the ignore sets, the
// point of a location and the checks of spatialindex.bin.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "fixture_network.h"
#include "frame/errors.h"
#include "network/coord3.h"
#include "network/kvbase.h"
#include "network/load.h"
#include "network/network.h"
#include "network/spatial.h"
#include "test_support.h"

using namespace korvo;
using namespace korvo::test;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRad = kPi / 180;

struct Loaded {
  TKorvoBase base;
  FixtureResult r;
  const Network& net() const { return base.net(); }
};

// Writes the fixture and loads it into a fresh network object.
void load(Loaded& l, const std::string& name, const FixtureNetwork& f, TCoordinate coord, bool write_index = true) {
  const std::string dir = fresh_dir("spatial/" + name);
  FixtureNetwork g = f;
  g.coord = coord;
  g.spatial_index = write_index;
  l.r = write_fixture_network(dir, g);
  l.base.set_coord(coord);
  l.base.set_directory(dir);
  l.base.set_coordinate_window(-1);
  load_network(l.base);
}

double hav_km(double x1, double y1, double x2, double y2) {
  const double a = std::pow(std::sin((y2 - y1) * kRad / 2), 2) +
                   std::cos(y1 * kRad) * std::cos(y2 * kRad) * std::pow(std::sin((x2 - x1) * kRad / 2), 2);
  return 2 * 6378.13 * std::asin(std::min(1.0, std::sqrt(a)));
}

double node_dist(const Loaded& l, bool latlong, int32_t v, double x, double y) {
  const Network& n = l.net();
  if (latlong) return hav_km(x, y, n.x[v], n.y[v]);
  return std::hypot(n.x[v] - x, n.y[v] - y);
}

// Nearest node by scanning every node that is not ignored.
double brute_node(const Loaded& l, bool latlong, double x, double y) {
  double best = 1e300;
  for (int32_t v = 1; v <= l.net().node_count; ++v)
    if (l.net().node_ignore.empty() || !l.net().node_ignore[v]) best = std::min(best, node_dist(l, latlong, v, x, y));
  return best;
}

struct Snap {
  double d = 1e300, pos = 0, second = 1e300;
  int32_t link = 0;
};

std::vector<XY> polyline_of(const Loaded& l, int32_t link) {
  std::vector<XY> p;
  full_polyline(l.net(), link, p);
  return p;
}

// Planar: the clamped projection on every segment of every link.
Snap brute_location(const Loaded& l, double x, double y, bool use_ignore) {
  Snap s;
  for (int32_t k = 1; k <= l.net().link_count; ++k) {
    if (!l.net().valid_link(k)) continue;
    if (use_ignore && !l.net().link_ignore.empty() && l.net().link_ignore[k]) continue;
    const std::vector<XY> p = polyline_of(l, k);
    double total = 0, best = 1e300, along = 0;
    for (std::size_t i = 0; i + 1 < p.size(); ++i) {
      const double ex = p[i + 1].x - p[i].x, ey = p[i + 1].y - p[i].y, len = std::hypot(ex, ey);
      const double t = len > 0 ? std::clamp(((x - p[i].x) * ex + (y - p[i].y) * ey) / (len * len), 0.0, 1.0) : 0;
      const double d = std::hypot(p[i].x + t * ex - x, p[i].y + t * ey - y);
      if (d < best) best = d, along = total + t * len;
      total += len;
    }
    if (best < s.d) {
      s.second = s.d;
      s.d = best, s.link = k, s.pos = total > 0 ? along / total : 0;
    } else {
      s.second = std::min(s.second, best);
    }
  }
  return s;
}

// LatLong: the distance to densely sampled points along every great-circle segment.
double brute_location_ll(const Loaded& l, double x, double y) {
  double best = 1e300;
  for (int32_t k = 1; k <= l.net().link_count; ++k) {
    if (!l.net().valid_link(k)) continue;
    const std::vector<XY> p = polyline_of(l, k);
    for (std::size_t i = 0; i + 1 < p.size(); ++i) {
      // Points along the great circle by normalised vector interpolation.
      auto vec = [](const XY& q) {
        return std::array<double, 3>{std::cos(q.y * kRad) * std::cos(q.x * kRad),
                                     std::cos(q.y * kRad) * std::sin(q.x * kRad), std::sin(q.y * kRad)};
      };
      const auto a = vec(p[i]), b = vec(p[i + 1]);
      for (int s = 0; s <= 2000; ++s) {
        const double t = s / 2000.0;
        double v[3];
        for (int c = 0; c < 3; ++c) v[c] = a[c] * (1 - t) + b[c] * t;
        const double nrm = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        const double lat = std::asin(v[2] / nrm) / kRad, lon = std::atan2(v[1], v[0]) / kRad;
        best = std::min(best, hav_km(x, y, lon, lat));
      }
    }
  }
  return best;
}

// Random nodes, each joined to a few near ones, some links with vertices.
FixtureNetwork random_network(std::mt19937& rng, int nodes, double x0, double x1, double y0, double y1) {
  FixtureNetwork f;
  std::uniform_real_distribution<double> ux(x0, x1), uy(y0, y1), jitter(-0.3, 0.3);
  for (int i = 0; i < nodes; ++i) f.node(ux(rng), uy(rng));
  std::uniform_int_distribution<int> pick(1, nodes), dice(0, 9);
  for (int v = 1; v <= nodes; ++v) {
    for (int k = 0; k < 2; ++k) {
      int best = 0;
      double bd = 1e300;
      for (int t = 0; t < 6; ++t) {  // the nearest of a few random candidates
        const int u = pick(rng);
        if (u == v) continue;
        const double d = std::hypot(f.nodes[u - 1].x - f.nodes[v - 1].x, f.nodes[u - 1].y - f.nodes[v - 1].y);
        if (d < bd) bd = d, best = u;
      }
      if (best == 0) continue;
      std::vector<FixturePoint> verts;
      const FixturePoint a = f.nodes[v - 1], b = f.nodes[best - 1];
      for (int m = 0, n = dice(rng) < 6 ? 0 : dice(rng) % 3 + 1; m < n; ++m) {
        const double t = (m + 1.0) / (n + 1);
        verts.push_back({a.x + t * (b.x - a.x) + jitter(rng) * (x1 - x0) / 50,
                         a.y + t * (b.y - a.y) + jitter(rng) * (y1 - y0) / 50});
      }
      f.link(v, best, verts);
    }
    if (k_placeholder_every && v % k_placeholder_every == 0) f.placeholder();
  }
  f.links_per_cell = 3;
  return f;
}

}  // namespace
