// Hull polygons: per cost step the reached nodes and the points where links
// cross the step, their convex hull, optionally refined by the points that
// reach farthest within an angular window.
#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "base/bounds.h"
#include "base/errors.h"
#include "gisout/smoothing.h"
#include "isochrones/isopoly.h"
#include "network/coords.h"
#include "network/network.h"

namespace korvo::iso {

namespace {

struct HullPoint {
  double x, y, angle, dist;
  bool hull;
};

double angle_of(double dx, double dy) {
  if (dx == 0) return dy > 0 ? 90 : dy < 0 ? 270 : 0;
  double a = std::atan(dy / dx) * 180 / 3.14159265358979323846;
  if (dx < 0) a += 180;
  else if (dy < 0) a += 360;
  return a;
}

double cross(const HullPoint& o, const HullPoint& a, const HullPoint& b) {
  return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

// Marks the convex hull's corners (monotone chain: no collinear points).
void mark_hull(std::vector<HullPoint>& p) {
  std::vector<int32_t> idx(p.size());
  for (size_t i = 0; i < p.size(); ++i) idx[i] = static_cast<int32_t>(i);
  std::sort(idx.begin(), idx.end(), [&](int32_t a, int32_t b) { return p[a].x < p[b].x || (p[a].x == p[b].x && p[a].y < p[b].y); });
  std::vector<int32_t> h(2 * idx.size());
  size_t k = 0;
  for (size_t i = 0; i < idx.size(); ++i) {
    while (k >= 2 && cross(p[h[k - 2]], p[h[k - 1]], p[idx[i]]) <= 0) --k;
    h[k++] = idx[i];
  }
  for (size_t i = idx.size() - 1, t = k + 1; i > 0; --i) {
    while (k >= t && cross(p[h[k - 2]], p[h[k - 1]], p[idx[i - 1]]) <= 0) --k;
    h[k++] = idx[i - 1];
  }
  for (size_t i = 0; i < k; ++i) p[h[i]].hull = true;
}

bool segments_cross(const TFloatPoint& a, const TFloatPoint& b, const TFloatPoint& c, const TFloatPoint& d) {
  const double den = (b.x - a.x) * (d.y - c.y) - (b.y - a.y) * (d.x - c.x);
  if (den == 0) return false;
  const double s = ((c.x - a.x) * (d.y - c.y) - (c.y - a.y) * (d.x - c.x)) / den;
  const double t = ((c.x - a.x) * (b.y - a.y) - (c.y - a.y) * (b.x - a.x)) / den;
  return s >= 0 && s <= 1 && t >= 0 && t <= 1;
}

bool crosses_ring(const TFloatPoint& a, const TFloatPoint& b, const TFloatPointArray& ring) {
  for (size_t i = 0; i + 1 < ring.size(); ++i)
    if (segments_cross(a, b, ring[i], ring[i + 1])) return true;
  return false;
}

void make_clockwise(TFloatPointArray& r, bool clockwise) {
  double a = 0;
  for (size_t i = 0; i + 1 < r.size(); ++i) a += r[i].x * r[i + 1].y - r[i + 1].x * r[i].y;
  if ((a > 0) == clockwise) std::reverse(r.begin(), r.end());
}

// The step polygon (closed) of the points in angle order.
TFloatPointArray step_polygon(std::vector<HullPoint>& p, double w, const TFloatPointArray* previous) {
  const int32_t c = static_cast<int32_t>(p.size());
  std::vector<uint8_t> in(p.size());
  for (int32_t i = 0; i < c; ++i) in[i] = p[i].hull;
  if (w > 0) {
    auto farther = [&](int32_t j, int32_t i) { return p[j].dist > p[i].dist; };
    for (int32_t i = 0; i < c; ++i) {
      if (p[i].hull) continue;
      bool drop = false;
      for (int32_t j = i - 1; j >= 0 && p[i].angle - p[j].angle < w && !drop; --j) drop = farther(j, i);
      for (int32_t k = i + 1; k < c && p[k].angle - p[i].angle < w && !drop; ++k) drop = farther(k, i);
      if (p[i].angle < w)
        for (int32_t j = c - 1; j > i && p[i].angle + 360 - p[j].angle < w && !drop; --j) drop = farther(j, i);
      if (p[i].angle > 360 - w)
        for (int32_t k = 0; k < i && p[k].angle + 360 - p[i].angle < w && !drop; ++k) drop = farther(k, i);
      if (drop) continue;
      if (previous) {
        int32_t nx = (i + 1) % c, pv = (i + c - 1) % c;
        while (nx != i && !in[nx]) nx = (nx + 1) % c;
        while (pv != i && !in[pv]) pv = (pv + c - 1) % c;
        const TFloatPoint me{p[i].x, p[i].y};
        if (crosses_ring(me, {p[nx].x, p[nx].y}, *previous) || crosses_ring(me, {p[pv].x, p[pv].y}, *previous))
          continue;
      }
      in[i] = 1;
    }
  }
  TFloatPointArray ring;
  for (int32_t i = 0; i < c; ++i)
    if (in[i] && (ring.empty() || ring.back().x != p[i].x || ring.back().y != p[i].y)) ring.push_back({p[i].x, p[i].y});
  if (!ring.empty()) ring.push_back(ring.front());
  return ring;
}

}  // namespace

int32_t hull_polygons(TKVcalc& c, const std::string& file, int32_t node, bool bands, double angle_window) {
  check(c.base() != nullptr && c.base()->loaded(), kNotLoaded);
  TKorvoBase& b = *c.base();
  const Network& n = b.require_net();
  check(n.valid_node(node) && all_finite(angle_window), kOutOfBounds);
  const double S = c.Steps.empty() ? 0.0 : c.Steps.back();
  const int32_t rc = c.SearchAll(node, StopAll, 0, 0, 0, S + c.MaxLinkCost());
  if (rc != 0) return rc;
  const Metric m = metric_of(b);
  const bool planar = b.coord() != LatLong;

  const int32_t steps = static_cast<int32_t>(c.Steps.size());
  std::vector<TFloatPointArray> polys(static_cast<size_t>(steps) + 1);
  std::vector<uint8_t> have(static_cast<size_t>(steps) + 1, 0);
  std::vector<TFloatPoint> centre(static_cast<size_t>(steps) + 1);
  std::vector<HullPoint> pts;
  std::set<std::pair<double, double>> seen;
  for (int32_t k = 1; k <= steps; ++k) {
    const double step = c.Steps[k - 1];
    pts.clear();
    seen.clear();
    for (int32_t v = 1; v <= n.node_count; ++v)
      if (c.node_cost(v) <= step) {
        pts.push_back({n.x[v], n.y[v], 0, 0, false});
        seen.insert({n.x[v], n.y[v]});
      }
    for (int32_t l = 1; l <= n.link_count; ++l) {
      if (!n.valid_link(l)) continue;
      const int32_t f = n.from[l], t = n.to[l];
      const double cu = c.node_cost(f), cw = c.node_cost(t);
      if (!(std::min(cu, cw) < step && step < std::max(cu, cw))) continue;
      const double r = (step - cu) / (cw - cu);
      const double x = n.x[f] + r * (n.x[t] - n.x[f]), y = n.y[f] + r * (n.y[t] - n.y[f]);
      if (seen.insert({x, y}).second) pts.push_back({x, y, 0, 0, false});
    }
    if (pts.size() <= 2) continue;
    double x0 = pts[0].x, x1 = x0, y0 = pts[0].y, y1 = y0;
    for (const auto& p : pts) x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
    const double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    centre[k] = {cx, cy};
    for (auto& p : pts) {
      p.angle = angle_of(p.x - cx, p.y - cy);
      p.dist = guarded_distance(m, cx, cy, p.x, p.y);
    }
    std::sort(pts.begin(), pts.end(), [](const HullPoint& a, const HullPoint& b) { return a.angle < b.angle; });
    mark_hull(pts);
    const TFloatPointArray* prev = nullptr;
    for (int32_t j = k - 1; j >= 1 && !prev; --j)
      if (have[j]) prev = &polys[j];
    polys[k] = step_polygon(pts, angle_window, prev);
    if (polys[k].size() < 4) continue;
    if (c.SmoothIterations > 0)
      SmoothRing(polys[k], c.SmoothIterations, c.SmoothDivisor, planar, c.SmoothTolerance);
    have[k] = 1;
  }

  std::unique_ptr<TGISWrite> w;
  int32_t written = 0;
  try {
    w = CreateGISWriter(c.GISFormat != gf_None ? c.GISFormat : b.gis_format(), &CalcResultArray());
    w->FileName = output_path(b, *w, file);
    w->CoordSysText = b.coordsys();
    w->EpsgCode = b.Epsg;
    w->EpsgKnown = b.EpsgSet || b.coord() == LatLong;
    w->CompactStyle = b.CompactMIF;
    w->Begin(2, ft_Region);
    w->AddField("cost1", fld_Float, 20, 5);
    w->AddField("cost2", fld_Float, 20, 5);
    constexpr int32_t kColours[4] = {255 * 65536 + 255, 255 * 65536 + 255 * 256, 255 * 65536 + 168 * 256 + 80,
                                     255 * 65536};
    TSegments sec;
    for (int32_t k = steps; k >= 1; --k) {
      if (!have[k]) continue;
      w->PenWidth = 1;
      w->PenPattern = 1;
      w->PenColor = 0;
      w->BrushPattern = 2;
      w->BrushForeColor = kColours[k % 4];
      w->BrushBackColor = 16777215;
      const double step = c.Steps[k - 1], lower = bands && k >= 2 ? c.Steps[k - 2] : 0.0;
      make_clockwise(polys[k], true);
      const bool hole = bands && k >= 2 && have[k - 1];
      w->NewRecord(hole ? 2 : 1, RecordText().num(lower).num(step));
      sec.clear();
      for (const auto& p : polys[k]) sec.add(p.x, p.y);
      w->AddSection(0, sec);
      if (hole) {
        // Shrunk a little towards the centre it is star-shaped around: the
        // hulls of two steps share corners, and a hole touching its outer
        // ring in two points would cut the band's interior apart.
        TFloatPointArray inner = polys[k - 1];
        for (auto& p : inner) {
          p.x = centre[k - 1].x + (p.x - centre[k - 1].x) * (1 - 1e-7);
          p.y = centre[k - 1].y + (p.y - centre[k - 1].y) * (1 - 1e-7);
        }
        make_clockwise(inner, false);
        sec.clear();
        for (const auto& p : inner) sec.add(p.x, p.y);
        w->AddSection(1, sec);
      }
      ++written;
    }
    if (written == 0) {
      w->Discard();
      return kIsoStepsTooBig;
    }
    w->Close();
  } catch (const FileError&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    throw KvError(kGeneral);
  }
  return 0;
}

int32_t hull_polygons_even(TKVcalc& c, const std::string& file, int32_t node, double max_cost, int32_t steps,
                           bool bands, double angle_window) {
  check(c.base() != nullptr && c.base()->loaded(), kNotLoaded);
  // Checked before the step list is replaced, so that a refused call changes nothing.
  check(all_finite(max_cost, angle_window), kOutOfBounds);
  if (!(max_cost > 0) || steps <= 0) return kNoResults;
  check(steps <= kMaxIsoSteps, kOutOfBounds);
  check(c.base()->require_net().valid_node(node), kOutOfBounds);
  c.Steps.clear();
  for (int32_t i = 1; i <= steps; ++i) c.StepsAdd(max_cost * i / steps);
  return hull_polygons(c, file, node, bands, angle_window);
}

}  // namespace korvo::iso
