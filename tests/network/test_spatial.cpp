// Snapping to nodes and locations against brute force, the ignore sets, the
// point of a location and the checks of spatialindex.bin.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>

#include "fixture_network.h"
#include "base/errors.h"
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
// Multiplies degrees to get radians.
constexpr double kRad = kPi / 180;

// Holds a base together with what writing the fixture returned; tests pass fixture node handles to
// r.node to get the node numbers they expect.
struct Loaded {
  TKorvoBase base;
  FixtureResult r;
  const Network& net() const { return base.net(); }
};

// Writes the fixture and loads it into a fresh network object.
void load(Loaded& l, const std::string& name, const FixtureNetwork& f, TCoordinate coord, bool write_index = true) {
  // Works on a copy, so the caller's fixture keeps its own coordinate type and index setting. A
  // window of -1 turns off the coordinate window check, which QueryChecks contrasts with a window
  // of 10.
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
  // Haversine on a sphere of radius 6378.13 km: one degree along the equator gives about 111.32
  // km.
  const double a = std::pow(std::sin((y2 - y1) * kRad / 2), 2) +
                   std::cos(y1 * kRad) * std::cos(y2 * kRad) * std::pow(std::sin((x2 - x1) * kRad / 2), 2);
  // Rounding can push sqrt(a) just above 1, where asin would give NaN.
  return 2 * 6378.13 * std::asin(std::min(1.0, std::sqrt(a)));
}

double node_dist(const Loaded& l, bool latlong, int32_t v, double x, double y) {
  const Network& n = l.net();
  // LatLong distances are in km on the sphere; other coordinates use the plain planar distance.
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
  // second is the best distance of any other link, used to tell a unique nearest link from a tie.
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
  // For each usable link, the point is projected on every segment with t clamped to 0..1; a
  // zero-length segment uses its start. Position is the length up to the best point over the whole
  // length. For example, on link (0,0)-(10,0), point (5,1) gives t = 0.5, distance 1 and position
  // 0.5.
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
    // A new best pushes the old best into second; otherwise second keeps the smaller of the two,
    // so second always holds the runner-up.
    if (best < s.d) {
      s.second = s.d;
      s.d = best, s.link = k, s.pos = total > 0 ? along / total : 0;
    } else {
      s.second = std::min(s.second, best);
    }
  }
  return s;
}

// LatLong: the distance to points along every great-circle segment, sampled
// and then refined by golden-section search (distance along an arc is unimodal).
double brute_location_ll(const Loaded& l, double x, double y) {
  // Points become unit vectors; at(t) blends the two ends and normalises the result, which walks
  // the great-circle arc from one end to the other.
  auto vec = [](const XY& q) {
    return std::array<double, 3>{std::cos(q.y * kRad) * std::cos(q.x * kRad), std::cos(q.y * kRad) * std::sin(q.x * kRad),
                                 std::sin(q.y * kRad)};
  };
  double best = 1e300;
  for (int32_t k = 1; k <= l.net().link_count; ++k) {
    if (!l.net().valid_link(k)) continue;
    const std::vector<XY> p = polyline_of(l, k);
    for (std::size_t i = 0; i + 1 < p.size(); ++i) {
      const auto a = vec(p[i]), b = vec(p[i + 1]);
      auto at = [&](double t) {
        double v[3];
        for (int c = 0; c < 3; ++c) v[c] = a[c] * (1 - t) + b[c] * t;
        const double nrm = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        return hav_km(x, y, std::atan2(v[1], v[0]) / kRad, std::asin(v[2] / nrm) / kRad);
      };
      // Sixty-four samples find the best step. The golden-section search (factor (3 - sqrt 5)/2)
      // then narrows the neighbouring interval in 100 steps, and both ends are compared too.
      const int steps = 64;
      int bi = 0;
      for (int s = 1; s <= steps; ++s)
        if (at(static_cast<double>(s) / steps) < at(static_cast<double>(bi) / steps)) bi = s;
      double lo = std::max(0, bi - 1) / static_cast<double>(steps), hi = std::min(steps, bi + 1) / static_cast<double>(steps);
      for (int it = 0; it < 100; ++it) {
        const double m1 = lo + (hi - lo) * 0.381966, m2 = hi - (hi - lo) * 0.381966;
        if (at(m1) < at(m2)) hi = m2; else lo = m1;
      }
      best = std::min({best, at(lo), at(0), at(1)});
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
      // The first attempt starts from the next node, with node n wrapping to 1, so every node has
      // at least one link. The second attempt starts with no candidate.
      int best = k == 0 ? v % nodes + 1 : 0;  // every node gets a link
      double bd = best ? std::hypot(f.nodes[best - 1].x - f.nodes[v - 1].x, f.nodes[best - 1].y - f.nodes[v - 1].y)
                       : 1e300;
      for (int t = 0; t < 6; ++t) {  // the nearest of a few random candidates
        const int u = pick(rng);
        if (u == v) continue;
        const double d = std::hypot(f.nodes[u - 1].x - f.nodes[v - 1].x, f.nodes[u - 1].y - f.nodes[v - 1].y);
        if (d < bd) bd = d, best = u;
      }
      // The second attempt may find no candidate when every pick was the node itself, and then
      // adds no link.
      if (best == 0) continue;
      std::vector<FixturePoint> verts;
      const FixturePoint a = f.nodes[v - 1], b = f.nodes[best - 1];
      // Six dice values in ten give a straight link; otherwise one to three evenly spaced vertices
      // are added, each moved by up to 0.3/50 of the span (±0.6 on a span of 100).
      for (int m = 0, n = dice(rng) < 6 ? 0 : dice(rng) % 3 + 1; m < n; ++m) {
        const double t = (m + 1.0) / (n + 1);
        verts.push_back({a.x + t * (b.x - a.x) + jitter(rng) * (x1 - x0) / 50,
                         a.y + t * (b.y - a.y) + jitter(rng) * (y1 - y0) / 50});
      }
      f.link(v, best, verts);
    }
    // Every seventeenth node adds a placeholder link, so link numbers include entries that
    // valid_link rejects.
    if (v % 17 == 0) f.placeholder();
  }
  f.links_per_cell = 3;
  return f;
}

}  // namespace

TEST(Spatial, PlanarSnappingMatchesBruteForce) {
  std::mt19937 rng(5);
  for (int round = 0; round < 6; ++round) {
    Loaded l;
    // The network spans 0..100 by 0..60, and queries range wider, reaching beyond the grid on
    // every side.
    load(l, "planar" + std::to_string(round), random_network(rng, 60 + 20 * round, 0, 100, 0, 60), XYKm);
    ASSERT_TRUE(l.net().grid);
    std::uniform_real_distribution<double> qx(-30, 130), qy(-20, 80), coin(0, 1);
    // From round 3 on, about 30 % of the nodes and links are ignored.
    if (round >= 3)  // with ignored nodes and links
      for (int32_t v = 1; v <= l.net().node_count; ++v)
        if (coin(rng) < 0.3) node_ignore_set(l.base, v, true);
    if (round >= 3)
      for (int32_t k = 1; k <= l.net().link_count; ++k)
        if (coin(rng) < 0.3) link_ignore_set(l.base, k, true);
    for (int q = 0; q < 300; ++q) {
      const double x = qx(rng), y = qy(rng);  // inside and outside the grid
      const double want = brute_node(l, false, x, y);
      NodeHit h;
      ASSERT_EQ(snap_node(l.base, x, y, h), 0);
      EXPECT_NEAR(node_dist(l, false, h.node, x, y), want, 1e-9) << x << "," << y;
      EXPECT_NEAR(h.distance, want, 1e-9);
      EXPECT_EQ(node_ignore_get(l.base, h.node), 0);
      if (round < 3) {  // the index searches know no ignore set
        ASSERT_EQ(nearest_node_scan(l.base, x, y, h), 0);
        EXPECT_NEAR(node_dist(l, false, h.node, x, y), want, 1e-4);
        ASSERT_EQ(nearest_node_indexed(l.base, x, y, h), 0);
        EXPECT_NEAR(node_dist(l, false, h.node, x, y), want, 1e-4);
      }
      const Snap s = brute_location(l, x, y, true);
      LocationHit loc;
      ASSERT_EQ(snap_location(l.base, x, y, loc), 0);
      EXPECT_NEAR(loc.distance, s.d, 1e-9) << x << "," << y;
      EXPECT_NEAR(std::hypot(loc.x - x, loc.y - y), s.d, 1e-9);
      // The link and position are compared only when the runner-up is more than 1e-6 farther,
      // since a tie may pick either link.
      if (s.second > s.d + 1e-6) {
        EXPECT_EQ(loc.link, s.link);
        EXPECT_NEAR(loc.position, s.pos, 1e-9);
      }
    }
  }
}

TEST(Spatial, LatLongSnappingAcrossTheDateLineAndNearThePoles) {
  std::mt19937 rng(8);
  struct Area {
    const char* name;
    double x0, x1, y0, y1;
  } areas[] = {
      {"dateline", 175, 180, -5, 5},  // with a twin band west of the date line below
      // Road-like short links: long ones near a pole leave the cells the grid lists them in.
      {"south", -2, 2, -89, -75},
      {"north", 100, 104, 80, 89.5},
      {"equator", -5, 5, -5, 5},
  };
  for (const Area& a : areas) {
    FixtureNetwork f = random_network(rng, 80, a.x0, a.x1, a.y0, a.y1);
    if (std::string(a.name) == "dateline") {
      // A mirror band west of the date line, and short links across it.
      const int32_t east = static_cast<int32_t>(f.nodes.size());
      FixtureNetwork w = random_network(rng, 80, -180, -175, -5, 5);
      for (const FixturePoint& p : w.nodes) f.node(p.x, p.y);
      for (const FixtureLink& k : w.links)
        if (k.from) f.link(k.from + east, k.to + east, k.vertices);
      for (int i = 0; i < 10; ++i) {
        // Ten short links cross the date line: i = 0 joins 179.8 to -179.8, 0.4 degrees apart.
        const int p = f.node(179.8 + 0.02 * i, -1.0 + 0.2 * i), q = f.node(-179.8 - 0.02 * i, 1.0 - 0.2 * i);
        f.link(p, q);
      }
    }
    Loaded l;
    load(l, std::string("ll_") + a.name, f, LatLong);
    const bool dl = std::string(a.name) == "dateline";
    // For the date line band, queries run from 170 to 190 and are wrapped to -180..180. Latitudes
    // reach 5 degrees past the area, clamped to ±90.
    std::uniform_real_distribution<double> qx(dl ? 170 : a.x0, dl ? 190 : a.x1), qy(std::max(-90.0, a.y0 - 5), std::min(90.0, a.y1 + 5));
    for (int q = 0; q < 200; ++q) {
      double x = qx(rng), y = qy(rng);
      if (x > 180) x -= 360;
      // The first twenty date-line queries sit right beside it, and the first five in the south
      // sit at the pole.
      if (q < 20 && dl) x = q % 2 ? 179.99 : -179.99;
      if (q < 5 && std::string(a.name) == "south") y = -90;
      const double want = brute_node(l, true, x, y);
      NodeHit h;
      ASSERT_EQ(snap_node(l.base, x, y, h), 0);
      EXPECT_NEAR(node_dist(l, true, h.node, x, y), want, 1e-6) << a.name << " " << x << "," << y;
      ASSERT_EQ(nearest_node_scan(l.base, x, y, h), 0);
      // The scan and indexed searches are held to 10 m, snap_node to 1 mm.
      EXPECT_NEAR(node_dist(l, true, h.node, x, y), want, 1e-2);
      ASSERT_EQ(nearest_node_indexed(l.base, x, y, h), 0);
      EXPECT_NEAR(node_dist(l, true, h.node, x, y), want, 1e-2) << a.name << " " << x << "," << y;
      if (q % 4 == 0) {
        LocationHit loc;
        ASSERT_EQ(snap_location(l.base, x, y, loc), 0);
        const double d = brute_location_ll(l, x, y);
        EXPECT_NEAR(loc.distance, d, 1e-3 + 1e-4 * d) << a.name << " " << x << "," << y;
        EXPECT_NEAR(hav_km(x, y, loc.x, loc.y), loc.distance, 1e-6 + 1e-6 * d);
      }
    }
  }
}

// South of the equator the east-west bound must be taken where the parallels
// are shortest; a bound at the larger latitude stops before the nearest node.
TEST(Spatial, FindNodeFastSouthOfTheEquator) {
  FixtureNetwork f;
  // From (0,-40), node c is about 1.15 × cos 40° × 111.32 ≈ 98.1 km east, and node a about 0.9 ×
  // 111.32 ≈ 100.2 km south, so c is nearest by about 2 km.
  const int a = f.node(0, -40.9), b = f.node(1.1, -30), c = f.node(1.15, -40);
  f.link(a, b);
  f.link(b, c);
  Loaded l;
  load(l, "fast_south", f, LatLong);
  NodeHit fast, full, grid;
  ASSERT_EQ(nearest_node_indexed(l.base, 0, -40, fast), 0);
  ASSERT_EQ(nearest_node_scan(l.base, 0, -40, full), 0);
  ASSERT_EQ(snap_node(l.base, 0, -40, grid), 0);
  EXPECT_EQ(full.node, l.r.node(c));
  EXPECT_EQ(fast.node, full.node);
  EXPECT_EQ(grid.node, full.node);
  // After the indexed search the node index exists, and node_index_drop removes it.
  EXPECT_TRUE(node_index_exists(l.base));
  node_index_drop(l.base);
  EXPECT_FALSE(node_index_exists(l.base));
}

// A straight west-east link 1 -> 2, a dead end 2 -> 3 to the north, and a
// link 4 -> 5 far away.
FixtureNetwork small_network() {
  FixtureNetwork f;
  const int a = f.node(0, 0), b = f.node(10, 0), c = f.node(10, 10), d = f.node(40, 40), e = f.node(50, 40);
  f.link(a, b);                        // 1
  f.link(b, c, {{12, 5}});             // 2, a polyline
  f.link(d, e);                        // 3
  return f;
}

TEST(Spatial, LocationsOnLinks) {
  for (TCoordinate coord : {XYKm, LatLong}) {
    Loaded l;
    load(l, coord == LatLong ? "loc_ll" : "loc_xy", small_network(), coord);
    LocationHit h;
    // (5,0) lies on link 1 halfway, at distance 0.
    ASSERT_EQ(snap_location(l.base, 5, 0, h), 0);
    EXPECT_EQ(h.link, 1);
    EXPECT_NEAR(h.position, 0.5, 1e-9);
    EXPECT_EQ(h.side, 0);
    EXPECT_NEAR(h.distance, 0, 1e-9);
    ASSERT_EQ(snap_location(l.base, 5, 1, h), 0);
    EXPECT_EQ(h.side, 1) << "left of a link digitized west to east";
    ASSERT_EQ(snap_location(l.base, 5, -1, h), 0);
    EXPECT_EQ(h.side, 0);
    // Beyond the dead end: position 1, kept inside the link by the simple form.
    ASSERT_EQ(snap_location(l.base, 10, 14, h), 0);
    EXPECT_EQ(h.link, 2);
    EXPECT_EQ(h.position, 1.0);
    ASSERT_EQ(snap_location_simple(l.base, 10, 14, h), 0);
    EXPECT_EQ(h.position, 0.99999);
    // A point on the polyline comes back from its location.
    ASSERT_EQ(snap_location(l.base, 11, 2.5, h), 0);
    EXPECT_EQ(h.link, 2);
    double x, y;
    ASSERT_EQ(location_point(l.base, h.link, h.position, x, y), 0);
    // LatLong: the location's point is interpolated in degrees, the snapped one on the great circle.
    const double tol = coord == LatLong ? 5e-3 : 1e-6;
    EXPECT_NEAR(x, h.x, tol);
    EXPECT_NEAR(y, h.y, tol);
  }
}

// Only two-point lines: the detailed-geometry cache holds no vertices at all,
// and snapping must still work (and stay clean under the sanitizers).
TEST(Spatial, CachedGeometryOfStraightLinksOnly) {
  FixtureNetwork f;
  const int32_t a = f.node(0, 0), b = f.node(10, 0), c = f.node(10, 10);
  f.link(a, b);
  f.link(b, c);
  Loaded l;
  // The cache is switched on before loading, so the load builds it.
  l.base.Coord3Cache = true;
  load(l, "straight_cached", f, XYKm);
  LocationHit h;
  // (4,1) projects to (4,0): position 0.4 and distance 1.
  ASSERT_EQ(snap_location(l.base, 4, 1, h), 0);
  EXPECT_EQ(h.link, 1);
  EXPECT_NEAR(h.position, 0.4, 1e-9);
  EXPECT_NEAR(h.distance, 1, 1e-9);
  // (11,7) projects onto the vertical link 2 at (10,7).
  ASSERT_EQ(snap_location(l.base, 11, 7, h), 0);
  EXPECT_EQ(h.link, 2);
  EXPECT_NEAR(h.x, 10, 1e-9);
  EXPECT_NEAR(h.y, 7, 1e-9);
}

TEST(Spatial, PointOfALocation) {
  Loaded l;
  load(l, "point", small_network(), XYKm);
  double x = 0, y = 0;
  // Link 1 is 10 long, so a quarter of it is at x = 2.5.
  ASSERT_EQ(location_point(l.base, 1, 0.25, x, y), 0);
  EXPECT_NEAR(x, 2.5, 1e-6);
  EXPECT_NEAR(y, 0, 1e-9);
  // A quarter of the length measured along the polyline (two equal segments).
  ASSERT_EQ(location_point(l.base, 2, 0.25, x, y), 0);
  EXPECT_NEAR(x, 11, 1e-5);
  EXPECT_NEAR(y, 2.5, 1e-5);
  ASSERT_EQ(location_point(l.base, 2, 1, x, y), 0);
  EXPECT_EQ(y, 10);
  struct Bad {
    int32_t link;
    double pos;
  } bad[] = {{0, 0.5}, {4, 0.5}, {1, -0.1}, {1, 1.1}, {1, std::nan("")}};
  for (const Bad& b : bad) EXPECT_EQ(location_point(l.base, b.link, b.pos, x, y), kOutOfBounds);
  // From the start of link 1 to its end is 10.
  EXPECT_NEAR(LocationAirDistance(l.base, 1, 0, 1, 1), 10, 1e-9);
}

TEST(Spatial, IgnoreSets) {
  Loaded l;
  load(l, "ignore", small_network(), XYKm);
  LocationHit h;
  link_ignore_set(l.base, 1, true);
  EXPECT_EQ(link_ignore_get(l.base, 1), 1);
  // With link 1 ignored, (5,0) snaps to link 2, which starts at (10,0).
  ASSERT_EQ(snap_location(l.base, 5, 0, h), 0);
  EXPECT_EQ(h.link, 2);
  // Turning the flag off makes the searches use link 1 again while the set keeps its marks.
  l.base.link_ignore_enabled = false;
  ASSERT_EQ(snap_location(l.base, 5, 0, h), 0);
  EXPECT_EQ(h.link, 1);
  l.base.link_ignore_enabled = true;
  // With link 1 ignored and argument 2, both ends of link 1 are marked, but node 3 is not.
  link_ignore_to_nodes(l.base, 2);
  EXPECT_EQ(node_ignore_get(l.base, l.r.node(1)), 1);
  EXPECT_EQ(node_ignore_get(l.base, l.r.node(2)), 1);
  EXPECT_EQ(node_ignore_get(l.base, l.r.node(3)), 0);
  node_ignore_clear(l.base);
  link_ignore_to_nodes(l.base, 1);  // only node 1 has nothing but ignored links
  EXPECT_EQ(node_ignore_get(l.base, l.r.node(1)), 1);
  EXPECT_EQ(node_ignore_get(l.base, l.r.node(2)), 0);
  NodeHit n;
  ASSERT_EQ(snap_node(l.base, 0, 0, n), 0);
  EXPECT_NE(n.node, l.r.node(1));
  // Everything ignored: the rings cover the grid and end without a result.
  for (int32_t k = 1; k <= 3; ++k) link_ignore_set(l.base, k, true);
  EXPECT_EQ(snap_location(l.base, 5, 0, h), kNoLinkFound);
  EXPECT_EQ(h.link, 0);
  for (int32_t v = 1; v <= 5; ++v) node_ignore_set(l.base, v, true);
  EXPECT_EQ(snap_node(l.base, 5, 0, n), kNoLinkFound);
  // Bad numbers change nothing.
  link_ignore_set(l.base, 99, true);
  node_ignore_set(l.base, -1, true);
  EXPECT_EQ(link_ignore_get(l.base, 99), 0);
  link_ignore_clear(l.base);
  EXPECT_EQ(link_ignore_get(l.base, 1), 0);
}

TEST(Spatial, QueryChecks) {
  Loaded l;
  // Loaded without spatialindex.bin, the grid searches report kNoSpatialIndex, while
  // nearest_node_indexed still answers.
  load(l, "checks", small_network(), XYKm, false);
  NodeHit n;
  LocationHit h;
  EXPECT_EQ(snap_node(l.base, 0, 0, n), kNoSpatialIndex);
  EXPECT_EQ(snap_location(l.base, 0, 0, h), kNoSpatialIndex);
  ASSERT_EQ(nearest_node_indexed(l.base, 49, 41, n), 0);
  EXPECT_EQ(n.node, l.r.node(5));

  Loaded w;
  load(w, "window", small_network(), XYKm);
  // The network reaches (50,40). With a window of 10, (70,70) is outside and (54,43) inside, and
  // NaN also counts as outside.
  w.base.set_coordinate_window(10);
  EXPECT_EQ(snap_node(w.base, 70, 70, n), kOutsideWindow);
  EXPECT_EQ(snap_node(w.base, 54, 43, n), 0);
  EXPECT_EQ(snap_node(w.base, std::nan(""), 0, n), kOutsideWindow);
  w.base.set_coordinate_window(-1);
  EXPECT_EQ(snap_node(w.base, std::nan(""), 0, n), kOutOfBounds);
  // Node 5 has the largest x, so it is nearest to a point far to the east.
  EXPECT_EQ(snap_node(w.base, 1e7, -1e5, n), 0);  // far away, still the true nearest
  EXPECT_EQ(n.node, w.r.node(5));
  EXPECT_EQ(snap_node(w.base, 1e300, -1e300, n), 0);  // every node equally far: one of them

  Loaded g;
  load(g, "ll_checks", small_network(), LatLong);
  // Longitude 181 and latitudes -91 and 90.5 are outside the valid degree range.
  EXPECT_EQ(snap_node(g.base, 181, 0, n), kOutOfBounds);
  EXPECT_EQ(nearest_node_scan(g.base, 0, -91, n), kOutOfBounds);
  EXPECT_EQ(nearest_node_indexed(g.base, 0, 90.5, n), kOutOfBounds);

  TKorvoBase none;
  // A base with no network loaded answers kNotLoaded.
  EXPECT_EQ(snap_node(none, 0, 0, n), kNotLoaded);
  EXPECT_EQ(nearest_node_scan(none, 0, 0, n), kNotLoaded);
  EXPECT_EQ(node_index_create(none), kNotLoaded);
  double x, y;
  EXPECT_EQ(location_point(none, 1, 0, x, y), kNotLoaded);
}

TEST(Spatial, WithoutDetailedGeometry) {
  Loaded l;
  const std::string dir = fresh_dir("spatial/nocoord3");
  FixtureNetwork f = small_network();
  f.coord3 = false;
  l.r = write_fixture_network(dir, f);
  l.base.set_coord(XYKm);
  l.base.set_directory(dir);
  load_network(l.base);
  double x = -1, y = -1;
  // Positions 0 and 1 are the link's end nodes, which need no vertices; position 0.5 on the
  // polyline does.
  EXPECT_EQ(location_point(l.base, 2, 0, x, y), 0);
  EXPECT_EQ(location_point(l.base, 2, 1, x, y), 0);
  EXPECT_EQ(y, 10);
  EXPECT_EQ(location_point(l.base, 2, 0.5, x, y), kNoCoord3);
  LocationHit h;
  EXPECT_EQ(snap_location(l.base, 5, 0, h), kNoCoord3);
}

TEST(Spatial, SegmentProjection) {
  struct Case {
    double px, py, x, y, d, a;
  } cases[] = {
      {5, 3, 5, 0, 3, 5},     // inside
      {-3, 4, 0, 0, 5, 0},    // before the start
      {13, -4, 10, 0, 5, 10}, // beyond the end
      {0, 0, 0, 0, 0, 0},     // on the start
      {10, 0, 10, 0, 0, 10},  // on the end
  };
  for (const Case& c : cases) {
    // Segment (0,0)-(10,0): x,y is the snapped point, d its distance, a the distance along the
    // segment and len the segment length.
    const SegmentProjection p = project_segment(false, 0, 0, 10, 0, c.px, c.py);
    EXPECT_NEAR(p.x, c.x, 1e-12);
    EXPECT_NEAR(p.y, c.y, 1e-12);
    EXPECT_NEAR(p.d, c.d, 1e-12);
    EXPECT_NEAR(p.a, c.a, 1e-12);
    EXPECT_EQ(p.len, 10);
  }
  // A zero-length segment snaps to its point: from (1,1) to (4,5) is 3-4-5, so d = 5.
  const SegmentProjection z = project_segment(false, 1, 1, 1, 1, 4, 5);
  EXPECT_EQ(z.x, 1);
  EXPECT_EQ(z.d, 5);
  EXPECT_EQ(z.a, 0);
  // Along the equator, a point north of the middle.
  const SegmentProjection s = project_segment(true, 0, 0, 2, 0, 1, 1);
  EXPECT_NEAR(s.x, 1, 1e-9);
  EXPECT_NEAR(s.y, 0, 1e-9);
  EXPECT_NEAR(s.d, 6378.13 * kRad, 1e-6);
  EXPECT_NEAR(s.a, 6378.13 * kRad, 1e-6);
  EXPECT_EQ(s.side, 1);
  // Across the date line the snapped longitude stays within -180..180.
  const SegmentProjection t = project_segment(true, 179, 0, -179, 0, 179.8, -0.5);
  EXPECT_NEAR(t.x, 179.8, 1e-9);
  EXPECT_NEAR(t.a, 0.8 * 6378.13 * kRad, 1e-6);
  EXPECT_EQ(t.side, 0);
}

// Every unusable grid value is refused at load with -44; the load fails and
// leaves what was loaded.
TEST(Spatial, DamagedSpatialIndexCountsAsAbsent) {
  FixtureNetwork f = small_network();
  f.coord = XYKm;
  const FixtureResult good = build_fixture_network(f);
  const std::string sib = good.files.at("spatialindex.bin");
  auto with = [&](std::size_t offset, const void* v, std::size_t n) {
    std::string s = sib;
    std::memcpy(s.data() + offset, v, n);
    return s;
  };
  const double nan = std::nan(""), zero = 0, big = 1e300;
  const int32_t zero_i = 0, neg = -3, huge = 1 << 30, link_plus_nodes = 3 + 5 + 1;
  // Bytes 48 and 52 hold the grid's column and row counts, and the cell entries follow a 56-byte
  // header, four bytes each.
  const int32_t nx = *reinterpret_cast<const int32_t*>(sib.data() + 48);
  const int32_t ny = *reinterpret_cast<const int32_t*>(sib.data() + 52);
  const std::size_t entries = 56 + 4 * static_cast<std::size_t>(nx) * ny;
  std::string decreasing = sib;
  {
    int32_t first = 1000;
    // A first entry of 1000 makes the entries decrease.
    std::memcpy(decreasing.data() + 56, &first, 4);
  }
  // One change per case: a short header, NaN, zero or huge values in the header fields, zero or
  // negative counts, decreasing entries, four bytes too many or too few, and a first entry of 0 or
  // of 3 + 5 + 1.
  const std::string cases[] = {
      sib.substr(0, 40),
      with(0, &nan, 8),
      with(32, &zero, 8),
      with(40, &nan, 8),
      with(16, &big, 8) + "",  // max x huge is fine for the reader but see below
      with(48, &zero_i, 4),
      with(52, &neg, 4),
      with(48, &huge, 4),
      decreasing,
      sib + "xxxx",
      sib.substr(0, sib.size() - 4),
      with(entries, &zero_i, 4),
      with(entries, &link_plus_nodes, 4),
  };
  int index = 0;
  for (const std::string& bad : cases) {
    const std::string dir = fresh_dir("spatial/bad" + std::to_string(index));
    std::map<std::string, std::string> files = good.files;
    files["spatialindex.bin"] = bad;
    write_fixture_files(dir, files);
    TKorvoBase b;
    b.set_coord(XYKm);
    b.set_directory(dir);
    int32_t code = 0;
    // A FileError counts as a failed load, just like a KvError with kLoadFailed.
    try {
      load_network(b);
    } catch (const KvError& e) {
      code = e.code();
    } catch (const FileError&) {
      code = kLoadFailed;
    }
    if (index == 4) {  // a wide grid is usable: the searches clamp into it
      EXPECT_EQ(code, 0);
      NodeHit n;
      EXPECT_EQ(snap_node(b, 0, 0, n), 0);
    } else {
      EXPECT_EQ(code, kLoadFailed) << "case " << index;
      // The network must stay loaded without its grid, so snap_node then answers kNoSpatialIndex.
      ASSERT_TRUE(b.loaded()) << "case " << index;
      NodeHit n;
      EXPECT_EQ(snap_node(b, 0, 0, n), kNoSpatialIndex) << "case " << index;
    }
    ++index;
  }
}
