/*
 * Loads a uniform grid index over links and nodes and answers nearest-node and nearest-location
 * queries with it. load_spatial_index reads spatialindex.bin into per-cell start offsets and one
 * entries array, checking bounds, counts and every entry. A query takes a fresh stamp, scans rings
 * of cells outward from the start cell until a candidate appears, then scans every cell that could
 * still hold something nearer. The grid's visited marks, examined set and polyline buffer are
 * shared, so the snaps hold the base lock. project_segment gives the nearest point on one segment,
 * planar or spherical.
 */
#include "network/spatial.h"
#include "network/spatial_steps.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/errors.h"
#include "network/coords.h"
#include "network/kvbase.h"
#include "network/network.h"
#include "platform/platform.h"

namespace korvo {

using namespace spatial_steps;

namespace {
constexpr double kFar = 1.0E38;  // the distance reported when nothing is found
// Searches start from infinity rather than kFar, so that a query far outside
// the network (window check off) still finds its nearest element.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Clamps to 0..count-1; for example, v = 25, lo = 0, size = 10 and count = 2 give t = 2, clamped
// to 1. Values left of lo and NaN go to cell 0.
int32_t cell_index(double v, double lo, double size, int32_t count) {
  const double t = std::trunc((v - lo) / size);
  if (!(t > 0)) return 0;  // also NaN
  if (t >= count - 1) return count - 1;
  return static_cast<int32_t>(t);
}

// The clamp keeps rounding from pushing asin's argument past 1 for nearly antipodal points.
double haversine_rad(double x1, double y1, double x2, double y2) {  // degrees in, radians out
  const double p1 = y1 * kRad, p2 = y2 * kRad;
  const double sy = std::sin((p2 - p1) / 2), sx = std::sin((x2 - x1) * kRad / 2);
  const double a = sy * sy + std::cos(p1) * std::cos(p2) * sx * sx;
  return 2 * std::asin(std::clamp(std::sqrt(a), -1.0, 1.0));
}

// Checks common to the grid searches; 0 when the query may run.
int32_t check_query(const TKorvoBase& base, double x, double y, bool need_coord3) {
  // The order of the checks decides which error a bad query reports: not loaded, no grid, no third
  // coordinates, outside the window, then non-finite or out-of-range coordinates.
  if (!base.loaded()) return kNotLoaded;
  const Network& n = base.net();
  if (!n.grid) return kNoSpatialIndex;
  if (need_coord3 && !n.coord3) return kNoCoord3;
  if (!base.in_window(x, y)) return kOutsideWindow;
  if (!std::isfinite(x) || !std::isfinite(y)) return kOutOfBounds;
  if (base.coord() == LatLong && !latlong_in_range(x, y)) return kOutOfBounds;
  return 0;
}

void next_stamp(SpatialGrid& g) {
  // Stamps let each query mark cells without clearing the array. Marks are reset only when the
  // stamp wraps to 0, since an old mark could otherwise equal a reused stamp.
  if (++g.stamp == 0) {  // wrapped: forget every old mark
    std::fill(g.visited.begin(), g.visited.end(), 0u);
    g.stamp = 1;
  }
}

// Scans the cell (i, j) once per query.
template <class Scan>
void visit(SpatialGrid& g, int32_t i, int32_t j, Scan& scan) {
  // Cells off the grid are skipped, so rings may run past its edges.
  if (i < 0 || j < 0 || i >= g.nx || j >= g.ny) return;
  // Cells are column-major: cell (i, j) is i * ny + j, and its entries lie in
  // start[c]..start[c+1].
  const std::size_t c = static_cast<std::size_t>(i) * g.ny + j;
  if (g.visited[c] == g.stamp) return;
  g.visited[c] = g.stamp;
  scan(g.entries.data() + g.start[c], g.entries.data() + g.start[c + 1]);
}

// Rings around (c, r) until one after which `found()` holds, or until the
// rings have covered the whole grid.
template <class Scan, class Found>
void ring_search(SpatialGrid& g, int32_t c, int32_t r, Scan& scan, Found found) {
  // last is the ring distance to the farthest grid edge; for example, nx = 10 and c = 2 give 7, so
  // ring 7 reaches column 9.
  const int32_t last = std::max({c, g.nx - 1 - c, r, g.ny - 1 - r});
  for (int32_t k = 0; k <= last; ++k) {
    if (k == 0) {
      visit(g, c, r, scan);
    } else {
      // Ring k is the border of the square of side 2k + 1: the top and bottom rows in full, then
      // the side columns without their corners.
      for (int32_t i = c - k; i <= c + k; ++i) visit(g, i, r - k, scan);
      for (int32_t j = r - k + 1; j <= r + k - 1; ++j) visit(g, c - k, j, scan);
      for (int32_t j = r - k + 1; j <= r + k - 1; ++j) visit(g, c + k, j, scan);
      for (int32_t i = c - k; i <= c + k; ++i) visit(g, i, r + k, scan);
    }
    // The check runs after each whole ring, so the ring is scanned completely even once something
    // is found.
    if (found()) return;
  }
}

template <class Scan>
void scan_block(SpatialGrid& g, int32_t c0, int32_t c1, int32_t r0, int32_t r1, Scan& scan) {
  for (int32_t i = c0; i <= c1; ++i)
    for (int32_t j = r0; j <= r1; ++j) visit(g, i, j, scan);
}

// Scans every cell that can hold a point nearer than the current best.
// Planar: the box of half-size `best` (coordinate units) around the start
// point. LatLong: `f` degrees of latitude around the query and the longitude
// range those can reach, with the poles and the date line.
template <class Scan>
void completion(SpatialGrid& g, bool latlong, double sx, double sy, double x, double y, double best_planar,
                double f, Scan& scan) {
  // Planar: a square of half-size best around the clamped start point.
  if (!latlong) {
    scan_block(g, g.column(sx - best_planar), g.column(sx + best_planar), g.row(sy - best_planar),
               g.row(sy + best_planar), scan);
    return;
  }
  // A circle reaching past a pole covers every longitude, so whole rows from that pole are
  // scanned.
  if (y - f < -90) {
    scan_block(g, 0, g.nx - 1, 0, g.row(y + f), scan);
    return;
  }
  if (y + f > 90) {
    scan_block(g, 0, g.nx - 1, g.row(y - f), g.ny - 1, scan);
    return;
  }
  // pe is the latitude nearest the pole that the circle reaches, kept short of ±90 so that gdeg is
  // not 0 there.
  const double pe = y > 0 ? std::min(y + f, 89.99) : std::max(y - f, -89.99);
  const double gdeg = haversine_rad(f, pe, 0, pe) / kRad;
  // h widens the longitude span as circles of latitude shrink: h = f * f / gdeg. For example, f =
  // 1 at latitude 60 gives gdeg ≈ 0.5, so h ≈ 2 degrees. A zero gdeg falls back to all 360
  // degrees.
  const double h = gdeg > 0 ? f * f / gdeg : 360;
  const int32_t r0 = g.row(y - f), r1 = g.row(y + f);
  // A span past ±180 is split into two blocks across the date line; a span past both sides covers
  // every column.
  const bool below = x - h < -180, above = x + h > 180;
  if (below && above) {
    scan_block(g, 0, g.nx - 1, r0, r1, scan);
  } else if (above) {
    scan_block(g, g.column(x - h), g.nx - 1, r0, r1, scan);
    scan_block(g, 0, g.column(x + h - 360), r0, r1, scan);
  } else if (below) {
    scan_block(g, g.column(x - h + 360), g.nx - 1, r0, r1, scan);
    scan_block(g, 0, g.column(x + h), r0, r1, scan);
  } else {
    scan_block(g, g.column(x - h), g.column(x + h), r0, r1, scan);
  }
}

}  // namespace

// ---- the grid ----

int32_t SpatialGrid::column(double x) const { return cell_index(x, min_x, cell_w, nx); }
int32_t SpatialGrid::row(double y) const { return cell_index(y, min_y, cell_h, ny); }

void SpatialGrid::prepare() {
  visited.assign(static_cast<std::size_t>(nx) * ny, 0u);
  examined.clear();
  stamp = 0;
}

bool LinkSet::insert(int32_t l) {
  // Open addressing kept at most half full: growth doubles the table, to at least 64 slots, and
  // re-inserts the values listed in used_.
  if (used_.size() * 2 >= table_.size()) {
    // Grow and put back what is there.
    std::vector<int32_t> old;
    old.reserve(used_.size());
    for (int32_t p : used_) old.push_back(table_[static_cast<std::size_t>(p)]);
    table_.assign(std::max<std::size_t>(64, table_.size() * 2), 0);
    used_.clear();
    for (int32_t v : old) insert(v);
  }
  const std::size_t mask = table_.size() - 1;
  // Multiplicative hash masked to the power-of-two table size. 0 marks an empty slot, so 0 itself
  // is never stored.
  std::size_t p = (static_cast<uint32_t>(l) * 2654435761u) & mask;
  // Linear probing; finding the value already present returns false.
  while (table_[p] != 0) {
    if (table_[p] == l) return false;
    p = (p + 1) & mask;
  }
  table_[p] = l;
  used_.push_back(static_cast<int32_t>(p));
  return true;
}

void LinkSet::clear() {
  // Only the used slots are cleared, so clearing costs the number of entries, not the table size.
  for (int32_t p : used_) table_[static_cast<std::size_t>(p)] = 0;
  used_.clear();
}

void load_spatial_index(const TKorvoBase& base, Network& net) {
  // The ignore sets start empty (nothing ignored) and are sized on first use.
  net.node_ignore.clear();
  net.link_ignore.clear();
  // A missing file or a failed load leaves the network without a grid, and queries then report
  // kNoSpatialIndex.
  net.grid.reset();
  const std::string path = platform::find_case_insensitive(base.file("spatialindex.bin"));
  if (!platform::file_exists(path)) return;
  platform::File f(path, platform::File::Mode::Read);
  const int64_t size = f.size();
  // The header holds six doubles (min x, min y, max x, max y, cell width, cell height) in bytes
  // 0..47, then two int32 cell counts in bytes 48..55.
  if (size < 56) throw KvError(kNoSpatialIndex, "spatialindex.bin is too short");
  unsigned char head[56];
  f.read_at(0, head, sizeof head);
  auto g = std::make_unique<SpatialGrid>();
  double d[6];
  std::memcpy(d, head, sizeof d);
  int32_t dims[2];
  std::memcpy(dims, head + 48, sizeof dims);
  g->min_x = d[0];
  g->min_y = d[1];
  g->max_x = d[2];
  g->max_y = d[3];
  g->cell_w = d[4];
  g->cell_h = d[5];
  g->nx = dims[0];
  g->ny = dims[1];
  g->link_count = net.link_count;
  for (double v : d)
    if (!std::isfinite(v)) throw KvError(kNoSpatialIndex, "spatialindex.bin: bounds not finite");
  if (g->min_x > g->max_x || g->min_y > g->max_y || !(g->cell_w > 0) || !(g->cell_h > 0))
    throw KvError(kNoSpatialIndex, "spatialindex.bin: bad bounds or cell size");
  const int64_t cells = static_cast<int64_t>(g->nx) * g->ny;
  // Each cell needs a 4-byte count after the header, which also bounds the size of the start
  // array.
  if (g->nx < 1 || g->ny < 1 || cells > (size - 56) / 4)
    throw KvError(kNoSpatialIndex, "spatialindex.bin: bad cell counts");

  // The file's running counts are the cell starts from the second on.
  g->start.resize(static_cast<std::size_t>(cells) + 1);
  // start gets a leading 0, so cell c spans start[c]..start[c+1].
  g->start[0] = 0;
  f.read_at(56, g->start.data() + 1, static_cast<std::size_t>(cells) * 4);
  // The test ORs over every pair without an early exit, then fails once.
  uint32_t decreasing = 0;
  for (std::size_t c = 1; c <= static_cast<std::size_t>(cells); ++c)
    decreasing |= static_cast<uint32_t>(g->start[c] < g->start[c - 1]);
  if (decreasing != 0) throw KvError(kNoSpatialIndex, "spatialindex.bin: running counts decrease");
  const int64_t total = g->start[static_cast<std::size_t>(cells)];
  // The file size must match exactly; for example, 4 cells and 10 entries need 56 + 16 + 40 = 112
  // bytes.
  if (56 + 4 * cells + 4 * total != size) throw KvError(kNoSpatialIndex, "spatialindex.bin: size does not match");

  g->entries.resize(static_cast<std::size_t>(total));
  // Entries 1..link_count are links; entries above that are nodes, with the node number being the
  // entry minus link_count.
  const uint32_t limit = static_cast<uint32_t>(std::min<int64_t>(int64_t{net.link_count} + net.node_count, INT32_MAX));
  Progress1 progress(const_cast<TKorvoBase&>(base).OnNWLoadProgress);
  int last = -1;
  const int64_t base_offset = 56 + 4 * cells;
  // Entries are read one column of cells at a time, and each column is checked before the next is
  // read.
  for (int32_t i = 0; i < g->nx; ++i) {
    const std::size_t c0 = static_cast<std::size_t>(i) * g->ny, c1 = c0 + g->ny;
    const int32_t b = g->start[c0], e = g->start[c1];
    if (e > b) f.read_at(base_offset + 4 * static_cast<int64_t>(b), g->entries.data() + b, static_cast<std::size_t>(e - b) * 4);
    // Bitwise tests over the column: an entry outside 1..limit wraps to at
    // least limit as unsigned.
    const int32_t* ent = g->entries.data();
    uint32_t out_of_range = 0;
    for (int32_t k = b; k < e; ++k)
      out_of_range |= static_cast<uint32_t>(static_cast<uint32_t>(ent[k]) - 1u >= limit);
    if (out_of_range != 0) throw KvError(kNoSpatialIndex, "spatialindex.bin: entry out of range");
    // Link entries come first: the link scan stops at the first node entry.
    uint32_t link_after_node = 0;
    for (std::size_t c = c0; c < c1; ++c)
      for (int32_t k = g->start[c] + 1; k < g->start[c + 1]; ++k)
        link_after_node |= static_cast<uint32_t>(ent[k - 1] > net.link_count) & static_cast<uint32_t>(ent[k] <= net.link_count);
    if (link_after_node != 0) throw KvError(kNoSpatialIndex, "spatialindex.bin: link entry after a node entry");
    // Loading the index covers progress 47..100; for example, column 5 of 10 gives 73.5, rounded
    // to 74. A value is reported only when it changes.
    const int p = static_cast<int>(std::nearbyint(47 + 53.0 * i / g->nx));
    if (p != last && p != 47) progress.report(p);
    last = p;
  }
  g->prepare();
  // The network's bounds are taken from the index.
  net.min_x = g->min_x;
  net.min_y = g->min_y;
  net.max_x = g->max_x;
  net.max_y = g->max_y;
  net.grid = std::move(g);
}

// ---- segment projection ----

SegmentProjection project_segment(bool latlong, double x1, double y1, double x2, double y2, double px, double py) {
  SegmentProjection r;
  if (!latlong) {
    const double ex = x2 - x1, ey = y2 - y1;
    const double l2 = ex * ex + ey * ey;
    // Squared distances to both ends choose the case through the law of cosines: the foot of the
    // perpendicular lies inside the segment only when neither end angle is obtuse.
    const double ds2 = (px - x1) * (px - x1) + (py - y1) * (py - y1);
    const double de2 = (px - x2) * (px - x2) + (py - y2) * (py - y2);
    const double c = ex * (py - y1) - ey * (px - x1);
    r.len = std::sqrt(l2);
    // side is 1 when the cross product of the segment and the vector to the point is positive.
    r.side = c > 0 ? 1 : 0;
    // A degenerate segment, or a point on the start, projects to the start.
    if (l2 == 0 || ds2 == 0) {
      r.x = x1, r.y = y1, r.d = std::sqrt(ds2), r.a = 0;
    } else if (de2 == 0) {
      r.x = x2, r.y = y2, r.d = 0, r.a = r.len;
    } else if (de2 <= l2 + ds2 && ds2 <= l2 + de2) {
      const double t = (ex * (px - x1) + ey * (py - y1)) / l2;
      r.x = x1 + t * ex, r.y = y1 + t * ey, r.d = std::fabs(c) / r.len, r.a = t * r.len;
    } else if (de2 <= l2 + ds2) {
      r.x = x2, r.y = y2, r.d = std::sqrt(de2), r.a = r.len;
    } else {
      r.x = x1, r.y = y1, r.d = std::sqrt(ds2), r.a = 0;
    }
    return r;
  }
  const double R = kEarthRadiusKm;
  // These are the sides of the spherical triangle in radians: b is the segment, s runs from the
  // start to the point, and e from the point to the end.
  const double b = haversine_rad(x1, y1, x2, y2), s = haversine_rad(x1, y1, px, py), e = haversine_rad(px, py, x2, y2);
  r.len = R * b;
  // Direction from P to T counter-clockwise from north: the initial bearing negated.
  auto alpha = [](double xa, double ya, double xb, double yb) {
    const double p1 = ya * kRad, p2 = yb * kRad, dl = (xb - xa) * kRad;
    return -std::atan2(std::sin(dl) * std::cos(p2), std::cos(p1) * std::sin(p2) - std::sin(p1) * std::cos(p2) * std::cos(dl));
  };
  double diff = std::fmod(alpha(x1, y1, x2, y2) - alpha(x1, y1, px, py), 2 * kPi);
  if (diff < 0) diff += 2 * kPi;
  // diff is the segment's direction minus the point's, taken in 0..2π; side is 1 when it is π or
  // more.
  r.side = diff >= kPi ? 1 : 0;
  if (b == 0 || s == 0) {
    r.x = x1, r.y = y1, r.d = R * s, r.a = 0;
    return r;
  }
  if (e == 0) {
    r.x = x2, r.y = y2, r.d = 0, r.a = r.len;
    return r;
  }
  // The spherical law of cosines gives the angle A at the start; A of 90 degrees or more puts the
  // point behind the start.
  const double cos_a = std::clamp((std::cos(e) - std::cos(s) * std::cos(b)) / (std::sin(s) * std::sin(b)), -1.0, 1.0);
  const double A = std::acos(cos_a);
  if (A >= kPi / 2) {
    r.x = x1, r.y = y1, r.d = R * s, r.a = 0;
    return r;
  }
  // The same test at the end: a non-positive cosine there puts the point beyond the end.
  if ((std::cos(s) - std::cos(e) * std::cos(b)) / (std::sin(e) * std::sin(b)) <= 0) {
    r.x = x2, r.y = y2, r.d = R * e, r.a = r.len;
    return r;
  }
  // xt is the cross-track angle and at the along-track angle, the spherical counterparts of d and
  // a.
  const double xt = std::asin(std::clamp(std::sin(A) * std::sin(s), -1.0, 1.0));
  const double at = std::acos(std::clamp(std::cos(s) / std::cos(xt), -1.0, 1.0));
  r.d = R * xt;
  r.a = R * at;
  // The point `at` along the great circle from the start towards the end.
  const double p1 = y1 * kRad, l1 = x1 * kRad, dl = (x2 - x1) * kRad, p2 = y2 * kRad;
  const double th = std::atan2(std::sin(dl) * std::cos(p2), std::cos(p1) * std::sin(p2) - std::sin(p1) * std::cos(p2) * std::cos(dl));
  const double ps = std::asin(std::clamp(std::sin(p1) * std::cos(at) + std::cos(p1) * std::sin(at) * std::cos(th), -1.0, 1.0));
  double ls = l1 + std::atan2(std::sin(th) * std::sin(at) * std::cos(p1), std::cos(at) - std::sin(p1) * std::sin(ps));
  // The longitude is folded into -180..180; an exact -180 reached from a positive longitude
  // becomes 180.
  double lon = std::fmod(ls / kRad + 540.0, 360.0) - 180.0;
  if (lon == -180.0 && ls > 0) lon = 180.0;
  r.x = lon;
  r.y = ps / kRad;
  return r;
}

// ---- nearest node over the grid ----

int32_t snap_node(TKorvoBase& base, double x, double y, NodeHit& out) {
  platform::Guard lock(base.lock);
  if (int32_t rc = check_query(base, x, y, false)) return rc;
  Network& n = base.net();
  SpatialGrid& g = *n.grid;
  const bool latlong = base.coord() == LatLong;
  out = NodeHit{};
  double best = kInf;
  int32_t node = 0;
  // In planar mode the search starts from the query clamped into the grid, so a far query begins
  // at the nearest edge. Latitude/longitude queries start at the query itself, and cell_index
  // clamps the cell.
  const double sx = latlong ? x : std::clamp(x, g.min_x, g.max_x);
  const double sy = latlong ? y : std::clamp(y, g.min_y, g.max_y);
  next_stamp(g);
  const int32_t lc = n.link_count;
  const std::vector<uint8_t>& ign = n.node_ignore;
  auto scan = [&](const int32_t* b, const int32_t* e) {
    for (; b != e; ++b) {
      // Entries up to link_count are links and are skipped here.
      if (*b <= lc) continue;
      const int32_t v = *b - lc;
      if (ignored(ign, v)) continue;
      double d;
      if (latlong) {
        // best is kept in radians for latitude/longitude and in coordinate units for planar; the
        // reported distance is recomputed afterwards.
        d = haversine_rad(x, y, n.x[v], n.y[v]);
      } else {
        d = std::hypot(n.x[v] - x, n.y[v] - y);
      }
      if (d < best) {
        best = d;
        node = v;
      }
    }
  };
  // The ring search stops at the first ring that yields any node, which need not be the nearest
  // yet; the completion below settles that.
  ring_search(g, g.column(sx), g.row(sy), scan, [&] { return node != 0; });
  if (node == 0) return kNoLinkFound;
  // best / kRad turns radians into degrees of latitude for the spherical completion, while planar
  // mode uses best directly. A zero distance cannot be beaten.
  if (best > 0) completion(g, latlong, sx, sy, x, y, best, best / kRad, scan);
  out.node = node;
  out.distance = guarded_distance(metric_of(base), x, y, n.x[node], n.y[node]);
  return 0;
}

// ---- nearest location over the grid ----

int32_t snap_location(TKorvoBase& base, double x, double y, LocationHit& out) {
  platform::Guard lock(base.lock);
  out = LocationHit{};
  // The far distance is set before the checks, so a failed query reports it.
  out.distance = kFar;
  if (int32_t rc = check_query(base, x, y, true)) return rc;
  Network& n = base.net();
  SpatialGrid& g = *n.grid;
  const bool latlong = base.coord() == LatLong;
  const double sx = latlong ? x : std::clamp(x, g.min_x, g.max_x);
  const double sy = latlong ? y : std::clamp(y, g.min_y, g.max_y);
  next_stamp(g);
  g.examined.clear();
  // Ignored links are honoured only when the base enables it.
  const std::vector<uint8_t>* ign = base.link_ignore_enabled ? &n.link_ignore : nullptr;
  const int32_t lc = n.link_count;
  double best = kInf, along_best = 0, total_best = 0;
  int32_t link = 0;
  std::vector<XY>& poly = g.polyline;
  auto scan = [&](const int32_t* b, const int32_t* e) {
    for (; b != e; ++b) {
      const int32_t l = *b;
      if (l > lc) break;  // node entries follow the links
      // A link can sit in several cells; the examined set lets it be scanned once per query.
      if (!g.examined.insert(l)) continue;
      if (ign && ignored(*ign, l)) continue;
      if (!n.valid_link(l)) continue;
      // Without vertices for this link the list still holds its two ends.
      if (full_polyline(n, l, poly) == kOutOfBounds) continue;
      // sum runs over the whole polyline, so along is the distance from the link's start to the
      // projected point.
      double sum = 0, along = 0;
      bool won = false;
      for (std::size_t k = 0; k + 1 < poly.size(); ++k) {
        const SegmentProjection p = project_segment(latlong, poly[k].x, poly[k].y, poly[k + 1].x, poly[k + 1].y, x, y);
        // Strict less-than: on a tie, the first segment scanned keeps the hit.
        if (p.d < best) {
          best = p.d;
          won = true;
          out.side = p.side;
          out.x = p.x;
          out.y = p.y;
          along = sum + p.a;
        }
        sum += p.len;
      }
      // A link wins only if one of its segments beat the best so far; its along and total are kept
      // for the position.
      if (won) {
        link = l;
        along_best = along;
        total_best = sum;
      }
    }
  };
  ring_search(g, g.column(sx), g.row(sy), scan, [&] { return link != 0; });
  if (link == 0) {
    out.link = 0;
    return kNoLinkFound;
  }
  const Metric m = metric_of(base);
  // In latitude/longitude mode best is in km: divided by the Earth's circumference and multiplied
  // by 360, it becomes degrees.
  if (best > 0) completion(g, latlong, sx, sy, x, y, best, best / (2 * kPi * kEarthRadiusKm) * 360, scan);
  out.link = link;
  // The position is along / total, capped at 1; for example, 30 along a 120-long polyline gives
  // 0.25. A zero-length link gives 0.
  out.position = total_best > 0 ? std::min(along_best / total_best, 1.0) : 0;
  if (best == 0)
    out.distance = 0;
  else if (latlong)
    out.distance = best / m.unit_factor;
  else
    out.distance = guarded_distance(m, out.x, out.y, x, y);
  return 0;
}

int32_t snap_location_simple(TKorvoBase& base, double x, double y, LocationHit& out) {
  const int32_t rc = snap_location(base, x, y, out);
  // Keeps the position strictly inside the link, including when the query failed: 0 becomes
  // 0.00001 and 1 becomes 0.99999.
  if (out.position <= 0) out.position = 0.00001;
  if (out.position >= 1) out.position = 0.99999;
  return rc;
}

// ---- point of a location ----

int32_t location_point(const TKorvoBase& base, int32_t link, double position, double& x, double& y) {
  if (!base.loaded()) return kNotLoaded;
  const Network& n = base.net();
  if (!n.valid_link(link)) return kOutOfBounds;
  // Also rejects NaN, since every comparison with NaN is false.
  if (!(position >= 0 && position <= 1)) return kOutOfBounds;
  // The link's ends come straight from its nodes and need no vertices.
  if (position == 0) {
    x = n.x[n.from[link]];
    y = n.y[n.from[link]];
    return 0;
  }
  if (position == 1) {
    x = n.x[n.to[link]];
    y = n.y[n.to[link]];
    return 0;
  }
  if (!n.coord3) return kNoCoord3;
  std::vector<XY> poly;
  full_polyline(n, link, poly);
  const Metric m = metric_of(base);
  // t is the target distance along the polyline: the link length times the position, divided by
  // the metric's unit factor to match the segment lengths.
  const double t = position * n.length[link] / m.unit_factor;
  double sum = 0;
  for (std::size_t k = 0; k + 1 < poly.size(); ++k) {
    const double seg = std::max(0.0, guarded_distance(m, poly[k].x, poly[k].y, poly[k + 1].x, poly[k + 1].y));
    // The segment holding t is interpolated linearly; for example, t = 15 with two segments of 10
    // gives f = 0.5 on the second. A zero-length segment never matches, because sum never exceeds
    // t, so f never divides by zero.
    if (sum + seg > t) {
      const double f = (t - sum) / seg;
      x = poly[k].x + f * (poly[k + 1].x - poly[k].x);
      y = poly[k].y + f * (poly[k + 1].y - poly[k].y);
      return 0;
    }
    sum += seg;
  }
  // When rounding leaves t at or past the summed length, the end node is used.
  x = n.x[n.to[link]];
  y = n.y[n.to[link]];
  return 0;
}

double LocationAirDistance(const TKorvoBase& base, int32_t link1, double pos1, int32_t link2, double pos2) {
  double x1, y1, x2, y2;
  // Error codes from location_point are returned as the distance itself.
  if (int32_t rc = location_point(base, link1, pos1, x1, y1)) return rc;
  if (int32_t rc = location_point(base, link2, pos2, x2, y2)) return rc;
  return network_distance(metric_of(base), x1, y1, x2, y2);
}

}  // namespace korvo
