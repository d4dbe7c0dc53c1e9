#include "analysis/network_checks.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "base/events.h"
#include "gisout/gis_writer.h"
#include "network/coord3.h"
#include "network/coords.h"
#include "network/kvbase.h"
#include "network/network.h"
#include "network/spatial.h"
#include "platform/platform.h"

namespace korvo::analysis {

namespace {

constexpr double kPi = 3.14159265358979323846;

bool joined(const Network& n, int32_t a, int32_t z) {
  for (int32_t s = n.first[a]; s < n.first[a + 1]; ++s) {
    const int32_t l = std::abs(n.slots[s]);
    if ((n.from[l] == a && n.to[l] == z) || (n.from[l] == z && n.to[l] == a)) return true;
  }
  return false;
}

// From-node, intermediate vertices, to-node.
void full_geometry(const Network& n, int32_t l, std::vector<XY>& pts) {
  if (n.coord3->vertices(l, pts) < 0) throw KvError(kNoCoord3);
  pts.front() = {n.x[n.from[l]], n.y[n.from[l]]};
  pts.back() = {n.x[n.to[l]], n.y[n.to[l]]};
}

const Network& require_geometry(TKorvoBase& b) {
  const Network& n = b.require_net();
  check(n.grid != nullptr, kNoSpatialIndex);
  check(n.coord3 != nullptr, kNoCoord3);
  return n;
}

}  // namespace

// ---- nodes close to each other ----

int32_t close_nodes(TKorvoBase& b, double distance) {
  Network& n = b.require_net();
  const bool own_index = !node_index_exists(b);
  if (own_index) {
    const int32_t rc = node_index_create(b);
    if (rc < 0) return rc;
  }
  struct DropIndex {
    TKorvoBase& b;
    bool own;
    ~DropIndex() {
      if (own) node_index_drop(b);
    }
  } drop{b, own_index};
  const Metric m = metric_of(b);
  Progress2 progress(b.OnAnalyzeProgress);
  auto w = CreateLayerWriter(b, "closenodes");
  w->SymbolShape = 33;
  w->SymbolColor = 16776960;
  w->SymbolSize = 12;
  w->Begin(1, ft_Point);
  w->AddField("Dist", fld_Float, 20, 8);
  progress.report(0);
  const std::vector<int32_t>& idx = n.node_index;
  for (int32_t i = 1; i <= n.node_count; ++i) {
    const int32_t a = idx[i];
    for (int32_t j = i + 1; j <= n.node_count; ++j) {
      const int32_t z = idx[j];
      if (ew_bound(m, (n.y[a] + n.y[z]) / 2, n.x[a], n.x[z]) > distance) break;
      const double d = network_distance(m, n.x[a], n.y[a], n.x[z], n.y[z]);
      if (d < distance && !joined(n, a, z))
        w->AddPoint(RecordText().num(d), (n.x[a] + n.x[z]) / 2, (n.y[a] + n.y[z]) / 2);
    }
    progress.report(static_cast<int>(std::lround(100.0 * i / n.node_count)));
  }
  w->Close();
  progress.report(0);
  return 0;
}

// ---- nodes lying on links they do not belong to ----

namespace {

// Distance in km from P to segment A -> B.
double segment_distance(const Metric& m, XY p, XY a, XY bb) {
  if (!m.latlong) {
    auto sq = [](XY u, XY v) { return (u.x - v.x) * (u.x - v.x) + (u.y - v.y) * (u.y - v.y); };
    const double ab = sq(a, bb), pa = sq(p, a), pb = sq(p, bb);
    double d;
    if (ab == 0 || pa == 0) d = std::sqrt(pa);
    else if (pb == 0) d = 0;
    else if (pb > ab + pa) d = std::sqrt(pa);
    else if (pa <= ab + pb)
      d = std::fabs((a.y - bb.y) * p.x + (bb.x - a.x) * p.y + a.x * bb.y - bb.x * a.y) / std::sqrt(ab);
    else d = std::sqrt(pb);
    return d * m.coordinate_factor;
  }
  auto angle = [&](XY u, XY v) { return raw_distance(m, u.x, u.y, v.x, v.y) / kEarthRadiusKm; };
  const double s = angle(a, bb), pa = angle(p, a), pb = angle(p, bb);
  double r;
  if (s == 0 || pa == 0) r = pa;
  else if (pb == 0) r = 0;
  else {
    const double alpha =
        std::acos(std::clamp((std::cos(pb) - std::cos(pa) * std::cos(s)) / (std::sin(pa) * std::sin(s)), -1.0, 1.0));
    if (alpha >= kPi / 2) r = pa;
    else if ((std::cos(pa) - std::cos(pb) * std::cos(s)) / (std::sin(pb) * std::sin(s)) > 0)
      r = std::asin(std::sin(alpha) * std::sin(pa));
    else r = pb;
  }
  return r * kEarthRadiusKm;
}

}  // namespace

int32_t nodes_on_links(TKorvoBase& b, const std::string& path, double distance) {
  b.require_net();
  check(distance > 0, kOutOfBounds);
  const Network& n = require_geometry(b);
  const Metric m = metric_of(b);
  const SpatialGrid& g = *n.grid;
  const double k = distance * m.unit_factor;
  Progress2 progress(b.OnAnalyzeProgress);
  progress.report(0);
  auto w = CreateLayerWriter(b, "");
  w->FileName = output_path(b, *w, path);
  w->Begin(2, ft_Point);
  w->AddField("Node", fld_Integer, 8, 0);
  w->AddField("Link", fld_Integer, 8, 0);
  std::vector<int32_t> tested(static_cast<std::size_t>(n.link_count) + 1, 0);
  std::vector<XY> pts;
  int32_t written = 0;
  try {
    for (int32_t v = 1; v <= n.node_count; ++v) {
      const XY p{n.x[v], n.y[v]};
      double hw, hh;
      if (m.latlong) {
        hh = k / (2 * kPi * kEarthRadiusKm) * 360;
        const double c = std::cos(p.y * kPi / 180);
        hw = c > 1e-12 ? hh / c : 360;
      } else {
        hw = hh = k / m.coordinate_factor;
      }
      const int32_t c0 = g.column(p.x - hw), c1 = g.column(p.x + hw);
      const int32_t r0 = g.row(p.y - hh), r1 = g.row(p.y + hh);
      for (int32_t ci = c0; ci <= c1; ++ci)
        for (int32_t ri = r0; ri <= r1; ++ri) {
          const int32_t cell = ci * g.ny + ri;
          for (int32_t e = g.start[cell]; e < g.start[cell + 1]; ++e) {
            const int32_t l = g.entries[e];
            if (l > g.link_count) break;
            if (l < 1 || l > n.link_count || tested[l] == v || n.from[l] == v || n.to[l] == v) continue;
            tested[l] = v;
            if (n.from[l] == 0) continue;
            full_geometry(n, l, pts);
            for (std::size_t i = 0; i + 1 < pts.size(); ++i)
              if (segment_distance(m, p, pts[i], pts[i + 1]) < k) {
                w->AddPoint(RecordText().integer(v).integer(l), p.x, p.y);
                ++written;
                break;
              }
          }
        }
      progress.report(static_cast<int>(static_cast<int64_t>(1000) * v / n.node_count / 10));
    }
  } catch (const UserBreak&) {
    w->Discard();
    return kCancelled;
  }
  w->Close();
  progress.report(0);
  return written;
}

// ---- crossings without a node, duplicates, repeated vertices ----

namespace {

int ccw(XY p0, XY p1, XY p2) {
  const double d1x = p1.x - p0.x, d1y = p1.y - p0.y, d2x = p2.x - p0.x, d2y = p2.y - p0.y;
  const double c = d1x * d2y - d1y * d2x;
  if (c > 0) return 1;
  if (c < 0) return -1;
  if (d1x * d2x < 0 || d1y * d2y < 0) return -1;
  return d2x * d2x + d2y * d2y > d1x * d1x + d1y * d1y ? 1 : 0;
}

bool segments_meet(XY a, XY bb, XY c, XY d) {
  const int p = ccw(a, bb, c), q = ccw(a, bb, d), r = ccw(c, d, a), s = ccw(c, d, bb);
  return (p * q < 0 && r * s < 0) || p * q * r * s == 0;
}

// The threshold is relative to the segment lengths, so that parallel segments
// are recognised the same way in degrees, metres or miles.
bool meeting_point(XY a, XY bb, XY c, XY d, XY& out) {
  const double g = (c.x - d.x) * (a.y - bb.y) - (c.y - d.y) * (a.x - bb.x);
  const double lab = std::hypot(a.x - bb.x, a.y - bb.y), lcd = std::hypot(c.x - d.x, c.y - d.y);
  if (std::fabs(g) >= 1.0E-10 * lab * lcd) {
    const double t = ((a.x - bb.x) * (d.y - bb.y) - (a.y - bb.y) * (d.x - bb.x)) / g;
    out = {d.x + t * (c.x - d.x), d.y + t * (c.y - d.y)};
    return true;
  }
  const double col = (c.x - d.x) * (d.y - bb.y) - (c.y - d.y) * (d.x - bb.x);
  if (std::fabs(col) <= 1.0E-10 * lcd * std::hypot(d.x - bb.x, d.y - bb.y)) {
    out = c;
    return true;
  }
  return false;
}

bool same(XY u, XY v) { return u.x == v.x && u.y == v.y; }

// A computed meeting point counts as an end point within rounding.
bool near_point(XY u, XY v, double scale) {
  return std::fabs(u.x - v.x) <= scale && std::fabs(u.y - v.y) <= scale;
}

struct Box {
  double x0, y0, x1, y1;
  bool overlaps(const Box& o) const { return x0 <= o.x1 && o.x0 <= x1 && y0 <= o.y1 && o.y0 <= y1; }
};

}  // namespace

int32_t overpasses(TKorvoBase& b, const std::string& path) {
  const Network& n = require_geometry(b);
  const SpatialGrid& g = *n.grid;
  Progress2 progress(b.OnAnalyzeProgress);
  progress.report(0);
  std::vector<Box> box(static_cast<std::size_t>(n.link_count) + 1);
  std::vector<uint8_t> has_box(static_cast<std::size_t>(n.link_count) + 1, 0);
  std::vector<XY> pts, qts;
  auto box_of = [&](int32_t l) -> const Box& {
    if (!has_box[l]) {
      full_geometry(n, l, pts);
      Box bx{pts[0].x, pts[0].y, pts[0].x, pts[0].y};
      for (const XY& p : pts) {
        bx.x0 = std::min(bx.x0, p.x), bx.x1 = std::max(bx.x1, p.x);
        bx.y0 = std::min(bx.y0, p.y), bx.y1 = std::max(bx.y1, p.y);
      }
      box[l] = bx;
      has_box[l] = 1;
    }
    return box[l];
  };
  std::vector<std::pair<int32_t, int32_t>> pairs;
  pairs.reserve(1000);
  std::vector<int32_t> cell_links;
  const int64_t cells = static_cast<int64_t>(g.nx) * g.ny;
  int64_t done = 0;
  for (int32_t ci = 0; ci < g.nx; ++ci)
    for (int32_t ri = 0; ri < g.ny; ++ri) {
      const int32_t cell = ci * g.ny + ri;
      cell_links.clear();
      for (int32_t e = g.start[cell]; e < g.start[cell + 1]; ++e) {
        const int32_t l = g.entries[e];
        if (l > g.link_count) break;
        if (l >= 1 && l <= n.link_count && n.from[l] != 0) cell_links.push_back(l);
      }
      for (std::size_t i = 0; i < cell_links.size(); ++i)
        for (std::size_t j = i + 1; j < cell_links.size(); ++j) {
          const int32_t l1 = cell_links[i], l2 = cell_links[j];
          if (l1 != l2 && box_of(l1).overlaps(box_of(l2))) pairs.emplace_back(std::min(l1, l2), std::max(l1, l2));
        }
      ++done;
      progress.report(static_cast<int>(780 * done / cells / 10));
    }
  std::sort(pairs.begin(), pairs.end());

  auto w = CreateLayerWriter(b, "");
  w->FileName = output_path(b, *w, path);
  w->Begin(3, ft_Point);
  w->AddField("Code", fld_Integer, 8, 0);
  w->AddField("Link1", fld_Integer, 8, 0);
  w->AddField("Link2", fld_Integer, 8, 0);
  int32_t written = 0;
  auto put = [&](int code, int32_t l1, int32_t l2, XY p) {
    w->AddPoint(RecordText().integer(code).integer(l1).integer(l2), p.x, p.y);
    ++written;
  };
  try {
    for (int32_t l = 1; l <= n.link_count; ++l) {
      if (n.from[l] == 0) continue;
      full_geometry(n, l, pts);
      for (std::size_t i = 0; i + 1 < pts.size(); ++i)
        if (same(pts[i], pts[i + 1])) put(2, l, 0, pts[i]);
    }
    const double scale = 1.0E-9 * std::max({1.0, std::fabs(n.min_x), std::fabs(n.max_x), std::fabs(n.min_y),
                                            std::fabs(n.max_y)});
    for (std::size_t k = 0; k < pairs.size(); ++k) {
      progress.report(static_cast<int>((780 + 220 * static_cast<int64_t>(k) / static_cast<int64_t>(pairs.size())) / 10));
      if (k > 0 && pairs[k] == pairs[k - 1]) continue;
      const int32_t l1 = pairs[k].first, l2 = pairs[k].second;
      full_geometry(n, l1, pts);
      full_geometry(n, l2, qts);
      const std::size_t np = pts.size(), nq = qts.size();
      if (np == nq && n.length[l1] == n.length[l2]) {
        bool fwd = true, bwd = true;
        for (std::size_t i = 0; i < np; ++i) {
          fwd = fwd && same(pts[i], qts[i]);
          bwd = bwd && same(pts[i], qts[nq - 1 - i]);
        }
        if (fwd || bwd) {
          double mx = 0, my = 0;
          location_point(b, l1, 0.5, mx, my);
          put(fwd ? 3 : 4, l1, l2, {mx, my});
          continue;
        }
      }
      const XY s1 = pts.front(), e1 = pts.back(), s2 = qts.front(), e2 = qts.back();
      const bool ss = same(s1, s2), se = same(s1, e2), es = same(e1, s2), ee = same(e1, e2);
      bool found = false;
      for (std::size_t i = 0; i + 1 < np && !found; ++i) {
        if (same(pts[i], pts[i + 1])) continue;
        for (std::size_t j = 0; j + 1 < nq; ++j) {
          if (same(qts[j], qts[j + 1])) continue;
          const bool first1 = i == 0, last1 = i + 2 == np, first2 = j == 0, last2 = j + 2 == nq;
          if ((first1 && first2 && ss) || (first1 && last2 && se) || (last1 && first2 && es) ||
              (last1 && last2 && ee))
            continue;
          if (!segments_meet(pts[i], pts[i + 1], qts[j], qts[j + 1])) continue;
          XY p;
          if (!meeting_point(pts[i], pts[i + 1], qts[j], qts[j + 1], p)) continue;
          if (near_point(p, s1, scale) || near_point(p, e1, scale) || near_point(p, s2, scale) ||
              near_point(p, e2, scale))
            continue;
          put(1, l1, l2, p);
          found = true;
          break;
        }
      }
    }
  } catch (const UserBreak&) {
    w->Discard();
    return kCancelled;
  }
  w->Close();
  progress.report(0);
  return written;
}

}  // namespace korvo::analysis
