// Voronoi service areas. The area of a step is the union of the Voronoi cells
// of the sites that reach it; its boundary is made of the diagram's edges
// between an inside and an outside site plus the parts of the clip box that
// inside cells touch. Every boundary edge is oriented with its inside site on
// the left, so rings follow from the edges alone: outer rings come out
// counter-clockwise, holes clockwise, and the border is walked the way the
// inside lies. No start-point parity guess is needed and every ring closes.
#include "isochrones/isopoly.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <unordered_map>

#include "base/bounds.h"
#include "base/errors.h"
#include "base/random.h"
#include "gisout/smoothing.h"
#include "isochrones/isoreach.h"
#include "isochrones/voronoi.h"
#include "network/coord3.h"
#include "network/coords.h"
#include "network/network.h"
#include "network/spatial.h"
#include "platform/platform.h"
#include "routing/attributes.h"
#include "routing/locations.h"

namespace korvo::iso {

std::string polygon_output_name(const TKorvoBase& b, TGISFormat format, const std::string& file) {
  check(!file.empty(), kFileError);
  return output_path(b, format, file);
}

namespace {

constexpr int32_t rgb(int r, int g, int b) { return r * 65536 + g * 256 + b; }
constexpr int32_t kStepColours[4] = {rgb(255, 0, 255), rgb(255, 0, 0), rgb(255, 168, 80), rgb(255, 255, 0)};
constexpr int32_t kIdColours[15] = {rgb(0, 0, 255),     rgb(0, 255, 0),     rgb(0, 255, 255),   rgb(255, 255, 128),
                                    rgb(0, 128, 255),   rgb(77, 77, 153),   rgb(128, 128, 64),  rgb(255, 0, 0),
                                    rgb(128, 128, 128), rgb(192, 192, 192), rgb(128, 0, 255),   rgb(0, 128, 128),
                                    rgb(192, 128, 255), rgb(128, 128, 0),   rgb(255, 128, 128)};

struct Seg {
  double x1, y1, x2, y2;  // inside on the left
};

using Ring = std::vector<TFloatPoint>;

double signed_area(const Ring& r) {
  double a = 0;
  for (size_t i = 0; i + 1 < r.size(); ++i) a += r[i].x * r[i + 1].y - r[i + 1].x * r[i].y;
  return a / 2;
}

bool inside_ring(const Ring& r, double x, double y) {
  bool in = false;
  for (size_t i = 0, j = r.size() - 1; i < r.size(); j = i++) {
    if ((r[i].y > y) != (r[j].y > y) && x < (r[j].x - r[i].x) * (y - r[i].y) / (r[j].y - r[i].y) + r[i].x) in = !in;
  }
  return in;
}

// Start points of the edges, found by nearness: edges meeting at one Voronoi
// vertex end at coordinates that differ by rounding only.
class StartIndex {
 public:
  StartIndex(const std::vector<Seg>& segs, double x0, double y0, double cell) : x0_(x0), y0_(y0), cell_(cell) {
    next_.assign(segs.size(), -1);
    for (int32_t i = 0; i < static_cast<int32_t>(segs.size()); ++i) {
      const uint64_t k = key(cx(segs[i].x1), cy(segs[i].y1));
      auto [it, fresh] = head_.try_emplace(k, i);
      if (!fresh) next_[i] = it->second, it->second = i;
    }
  }
  // Unused edges starting within tol of (x, y).
  template <class F>
  void near(const std::vector<Seg>& segs, const std::vector<uint8_t>& used, double x, double y, double tol, F&& f) {
    const int64_t ix = cx(x), iy = cy(y);
    for (int64_t dx = -1; dx <= 1; ++dx)
      for (int64_t dy = -1; dy <= 1; ++dy) {
        auto it = head_.find(key(ix + dx, iy + dy));
        if (it == head_.end()) continue;
        for (int32_t i = it->second; i >= 0; i = next_[i])
          if (!used[i] && std::fabs(segs[i].x1 - x) <= tol && std::fabs(segs[i].y1 - y) <= tol) f(i);
      }
  }

 private:
  // Keys hold 32 bits a side; a point off the box cannot push the index past them.
  int64_t cx(double x) const { return clamped_index(std::floor((x - x0_) / cell_), -kKeyRange, kKeyRange); }
  int64_t cy(double y) const { return clamped_index(std::floor((y - y0_) / cell_), -kKeyRange, kKeyRange); }
  static constexpr int64_t kKeyRange = int64_t{1} << 30;
  static uint64_t key(int64_t a, int64_t b) { return (static_cast<uint64_t>(a) << 32) ^ static_cast<uint32_t>(b); }
  double x0_, y0_, cell_;
  std::unordered_map<uint64_t, int32_t> head_;
  std::vector<int32_t> next_;
};

}  // namespace

int32_t capped_smoothing(const std::vector<int64_t>& ring_points, int32_t iterations) {
  while (iterations > 0) {
    int64_t sum = 0;
    bool over = false;
    for (int64_t n : ring_points) {
      const int64_t k = SmoothedPointCount(n, iterations);
      if (k == 0 || (sum += k) >= kMaxSmoothedPoints) {
        over = true;
        break;
      }
    }
    if (!over) break;
    --iterations;
  }
  return iterations;
}

// ---- the diagram fed from a calculation ------------------------------------------

class TKVVoronoi final : public TVoronoi {
 public:
  explicit TKVVoronoi(TKVcalc& c) : c_(c) {}

  // Prepared before Run; LoadSites hands them over.
  std::vector<double> sx, sy, sc;
  std::vector<int32_t> sid;
  double bx0 = 0, by0 = 0, bx1 = 0, by1 = 0;
  std::vector<double> steps;
  int32_t groups = 0;
  std::vector<TFloatPoint> starts;
  bool randomise = true;
  Metric metric;

  void LoadSites() override {
    XMin = bx0, YMin = by0, XMax = bx1, YMax = by1;
    const double jx = (bx1 - bx0) / 1e6, jy = (by1 - by0) / 1e6;
    TRandom& r = shared_random();
    for (int32_t i = 0; i < SiteCount; ++i) {
      X[i] = sx[i];
      Y[i] = sy[i];
      if (!Cost.empty()) Cost[i] = sc[i];
      ID[i] = sid[i];
      if (randomise) {
        X[i] += (r.next() - 0.5) * jx;
        Y[i] += (r.next() - 0.5) * jy;
      }
    }
    // The box of the diagram keeps every moved site inside.
    for (int32_t i = 0; i < SiteCount; ++i) {
      XMin = std::min(XMin, X[i]), XMax = std::max(XMax, X[i]);
      YMin = std::min(YMin, Y[i]), YMax = std::max(YMax, Y[i]);
    }
  }
  void StartPoint(int32_t i, double& x, double& y) override {
    if (i >= 1 && i <= static_cast<int32_t>(starts.size())) x = starts[i - 1].x, y = starts[i - 1].y;
  }
  int32_t StartPointCount() override { return static_cast<int32_t>(starts.size()); }
  int32_t GroupCount() override { return groups; }
  double StepValue(int32_t i) override { return static_cast<float>(c_.Step(i - 1)); }
  double Distance(double x1, double y1, double x2, double y2) override {
    return static_cast<float>(guarded_distance(metric, x1, y1, x2, y2));
  }
  void Progress(int32_t p) override {
    if (p == last_progress_) return;
    last_progress_ = p;
    if (c_.OnIsoChroneProgress) c_.OnIsoChroneProgress(p);
  }

 protected:
  void OpenGroups(TGISWrite& out) override {
    if (OutputMode == vm_StepPolygons) {
      out.Begin(2, ft_Region);
      out.AddField(CostFieldName + "_start", fld_Float, 20, 5);
      out.AddField(CostFieldName + "_end", fld_Float, 20, 5);
    } else {
      out.Begin(1, ft_Region);
      out.AddField(CostFieldName, fld_Float, 20, 5);
    }
    segs_.assign(static_cast<size_t>(groups) + 1, {});
    smooth_iterations_ = SmoothIterations;
  }

  void GroupEdge(int32_t p, int32_t q, double x1, double y1, double x2, double y2) override {
    x1 = std::clamp(x1, ClipXMin(), ClipXMax());
    x2 = std::clamp(x2, ClipXMin(), ClipXMax());
    y1 = std::clamp(y1, ClipYMin(), ClipYMax());
    y2 = std::clamp(y2, ClipYMin(), ClipYMax());
    if (x1 == x2 && y1 == y2) return;
    auto add = [&](int32_t g, int32_t inside) {
      const double cr = (x2 - x1) * (Y[inside] - y1) - (y2 - y1) * (X[inside] - x1);
      if (cr >= 0)
        segs_[g].push_back({x1, y1, x2, y2});
      else
        segs_[g].push_back({x2, y2, x1, y1});
    };
    if (OutputMode == vm_IDPolygons) {
      if (ID[p] == ID[q]) return;
      if (ID[p] > 0 && ID[p] <= groups) add(ID[p], p);
      if (ID[q] > 0 && ID[q] <= groups) add(ID[q], q);
      return;
    }
    const double cp = Cost[p], cq = Cost[q];
    for (int32_t g = 1; g <= groups; ++g) {
      const bool ip = member(g, cp), iq = member(g, cq);
      if (ip != iq) add(g, ip ? p : q);
    }
  }

  void FinishGroups(TGISWrite& out) override {
    if (ClipXMax() <= ClipXMin() || ClipYMax() <= ClipYMin()) return;  // no area to divide
    for (int32_t g = groups; g >= 1; --g) {
      std::vector<Ring> rings = assemble(g);
      segs_[g] = {};
      if (!rings.empty()) write_group(out, g, rings);
    }
  }

  void SmoothRing(TSegments& ring) override {
    if (SmoothIterations <= 0) return;
    TFloatPointArray pts(ring.points.begin(), ring.points.begin() + ring.count());
    korvo::SmoothRing(pts, SmoothIterations, static_cast<int32_t>(SmoothDivisor), Planar,
                      static_cast<int32_t>(SmoothTolerance));
    ring.clear();
    for (const auto& p : pts) ring.add(p.x, p.y);
  }

 private:
  // Whether a site of cost c lies in the area of group g.
  bool member(int32_t g, double c) const {
    if (!(c <= steps[g - 1])) return false;
    return !Bands || g == 1 || c > steps[g - 2];
  }
  bool site_member(int32_t g, int32_t s) const {
    if (OutputMode == vm_IDPolygons) return ID[s] == g;
    return member(g, Cost[s]);
  }

  // Position counter-clockwise around the clip box from its lower-left corner.
  double border_pos(double x, double y, double tol, bool& on) const {
    const double W = ClipXMax() - ClipXMin(), H = ClipYMax() - ClipYMin();
    on = true;
    if (std::fabs(y - ClipYMin()) <= tol) return std::clamp(x - ClipXMin(), 0.0, W);
    if (std::fabs(x - ClipXMax()) <= tol) return W + std::clamp(y - ClipYMin(), 0.0, H);
    if (std::fabs(y - ClipYMax()) <= tol) return W + H + std::clamp(ClipXMax() - x, 0.0, W);
    if (std::fabs(x - ClipXMin()) <= tol) {
      const double p = 2 * W + H + std::clamp(ClipYMax() - y, 0.0, H);
      return p >= 2 * (W + H) ? 0 : p;
    }
    on = false;
    return 0;
  }

  std::vector<Ring> assemble(int32_t g) {
    const std::vector<Seg>& segs = segs_[g];
    std::vector<Ring> rings;
    const double W = ClipXMax() - ClipXMin(), H = ClipYMax() - ClipYMin();
    const TFloatPoint corner_pt[4] = {
        {ClipXMin(), ClipYMin()}, {ClipXMax(), ClipYMin()}, {ClipXMax(), ClipYMax()}, {ClipXMin(), ClipYMax()}};
    const double corner_pos[4] = {0, W, W + H, 2 * W + H};
    if (segs.empty()) {
      // No boundary inside the box: the area is all of it or nothing.
      if (inside_corner(g)) rings.push_back({corner_pt[0], corner_pt[1], corner_pt[2], corner_pt[3], corner_pt[0]});
      return rings;
    }
    const double tol = std::max(W, H) * 1e-9;
    StartIndex index(segs, ClipXMin(), ClipYMin(), tol * 2);
    std::vector<uint8_t> used(segs.size(), 0);

    // Follows edges from the end of `chain` until none continues it; at a
    // vertex with several, the sharpest left turn keeps touching parts apart.
    auto follow = [&](Ring& chain, bool stop_on_border, bool closing) {
      for (;;) {
        const TFloatPoint e = chain.back();
        bool on = false;
        if (stop_on_border) {
          border_pos(e.x, e.y, tol, on);
          if (on && chain.size() > 1) return;
        }
        if (closing && chain.size() > 2 && std::fabs(e.x - chain[0].x) <= tol && std::fabs(e.y - chain[0].y) <= tol)
          return;
        const TFloatPoint& prev = chain[chain.size() - 2];
        const double ix = e.x - prev.x, iy = e.y - prev.y;
        int32_t best = -1;
        double best_turn = -1e9;
        index.near(segs, used, e.x, e.y, tol, [&](int32_t i) {
          const double ox = segs[i].x2 - segs[i].x1, oy = segs[i].y2 - segs[i].y1;
          const double turn = std::atan2(ix * oy - iy * ox, ix * ox + iy * oy);
          if (best < 0 || turn > best_turn) best = i, best_turn = turn;
        });
        if (best < 0) return;
        used[best] = 1;
        chain.push_back({segs[best].x2, segs[best].y2});
      }
    };

    // Open chains: from the border back to the border.
    struct Open {
      Ring pts;
      double start_pos, end_pos;
      bool end_on;
    };
    std::vector<Open> open;
    for (size_t i = 0; i < segs.size(); ++i) {
      if (used[i]) continue;
      bool on = false;
      const double sp = border_pos(segs[i].x1, segs[i].y1, tol, on);
      if (!on) continue;
      used[i] = 1;
      Open o;
      o.pts = {{segs[i].x1, segs[i].y1}, {segs[i].x2, segs[i].y2}};
      follow(o.pts, true, false);
      o.start_pos = sp;
      o.end_pos = border_pos(o.pts.back().x, o.pts.back().y, tol, o.end_on);
      open.push_back(std::move(o));
    }
    // Closed loops (and, after rounding trouble, dangling pieces closed on themselves).
    for (size_t i = 0; i < segs.size(); ++i) {
      if (used[i]) continue;
      used[i] = 1;
      Ring r = {{segs[i].x1, segs[i].y1}, {segs[i].x2, segs[i].y2}};
      follow(r, false, true);
      r.back() = r.front();
      if (r.size() >= 4) rings.push_back(std::move(r));
    }
    if (open.empty()) {
      if (inside_corner(g)) rings.push_back({corner_pt[0], corner_pt[1], corner_pt[2], corner_pt[3], corner_pt[0]});
    } else {
      // Walk: from a chain's end counter-clockwise along the border to the
      // next chain start, taking the corners passed.
      std::vector<int32_t> by_start(open.size());
      for (size_t i = 0; i < open.size(); ++i) by_start[i] = static_cast<int32_t>(i);
      std::sort(by_start.begin(), by_start.end(),
                [&](int32_t a, int32_t b) { return open[a].start_pos < open[b].start_pos; });
      std::vector<double> starts_sorted(open.size());
      for (size_t i = 0; i < open.size(); ++i) starts_sorted[i] = open[by_start[i]].start_pos;
      std::vector<uint8_t> taken(open.size(), 0);
      auto next_start = [&](double pe) {
        auto it = std::lower_bound(starts_sorted.begin(), starts_sorted.end(), pe - tol);
        const size_t k = it == starts_sorted.end() ? 0 : static_cast<size_t>(it - starts_sorted.begin());
        return by_start[k];
      };
      auto corners_between = [&](Ring& r, double from, double to) {
        if (to > from) {
          for (int k = 0; k < 4; ++k)
            if (corner_pos[k] > from && corner_pos[k] < to) r.push_back(corner_pt[k]);
        } else {
          for (int k = 0; k < 4; ++k)
            if (corner_pos[k] > from) r.push_back(corner_pt[k]);
          for (int k = 0; k < 4; ++k)
            if (corner_pos[k] < to) r.push_back(corner_pt[k]);
        }
      };
      for (size_t s = 0; s < open.size(); ++s) {
        if (taken[s]) continue;
        Ring r;
        int32_t cur = static_cast<int32_t>(s);
        for (size_t guard = 0; guard <= open.size(); ++guard) {
          taken[cur] = 1;
          r.insert(r.end(), open[cur].pts.begin(), open[cur].pts.end());
          if (!open[cur].end_on) break;  // rounding left it hanging: close as it is
          const int32_t nx = next_start(open[cur].end_pos);
          corners_between(r, open[cur].end_pos, open[nx].start_pos);
          if (taken[nx]) break;
          cur = nx;
        }
        r.push_back(r.front());
        if (r.size() >= 4) rings.push_back(std::move(r));
      }
    }
    return rings;
  }

  // The lower-left corner lies in the cell of its nearest site.
  bool inside_corner(int32_t g) {
    int32_t best = -1;
    double bd = 0;
    for (int32_t i = 0; i < n(); ++i) {
      const double d = (X[i] - ClipXMin()) * (X[i] - ClipXMin()) + (Y[i] - ClipYMin()) * (Y[i] - ClipYMin());
      if (best < 0 || d < bd) best = i, bd = d;
    }
    return best >= 0 && site_member(g, best);
  }

  void write_group(TGISWrite& out, int32_t g, std::vector<Ring>& rings) {
    // Outer rings run counter-clockwise here, holes clockwise.
    std::vector<double> area(rings.size());
    for (size_t i = 0; i < rings.size(); ++i) area[i] = signed_area(rings[i]);
    std::vector<int32_t> owner(rings.size(), -1);
    for (size_t h = 0; h < rings.size(); ++h) {
      if (area[h] >= 0) continue;
      double best = 0;
      for (size_t o = 0; o < rings.size(); ++o)
        if (area[o] > 0 && inside_ring(rings[o], rings[h][0].x, rings[h][0].y) && (owner[h] < 0 || area[o] < best))
          owner[h] = static_cast<int32_t>(o), best = area[o];
    }
    std::vector<std::pair<int32_t, int32_t>> order;  // ring, flag
    for (size_t o = 0; o < rings.size(); ++o) {
      if (!(area[o] > 0)) continue;
      order.push_back({static_cast<int32_t>(o), 0});
      for (size_t h = 0; h < rings.size(); ++h)
        if (owner[h] == static_cast<int32_t>(o)) order.push_back({static_cast<int32_t>(h), 1});
    }
    if (order.empty()) return;
    std::vector<int64_t> counts;
    for (auto [r, f] : order) counts.push_back(static_cast<int64_t>(rings[r].size()));
    smooth_iterations_ = capped_smoothing(counts, smooth_iterations_);
    out.PenWidth = 1;
    out.PenPattern = 1;
    out.PenColor = 0;
    out.BrushPattern = 2;
    out.BrushBackColor = 16777215;
    RecordText text;
    if (OutputMode == vm_IDPolygons) {
      out.BrushForeColor = kIdColours[g % 15];
      text.integer(g);
    } else {
      out.BrushForeColor = kStepColours[g % 4];
      text.num(Bands && g > 1 ? StepValue(g - 1) : 0.0).num(StepValue(g));
    }
    out.NewRecord(static_cast<int32_t>(order.size()), text);
    TSegments sec;
    for (auto [r, f] : order) {
      Ring& ring = rings[r];
      std::reverse(ring.begin(), ring.end());  // outer clockwise, holes counter-clockwise
      if (smooth_iterations_ > 0)
        korvo::SmoothRing(ring, smooth_iterations_, static_cast<int32_t>(SmoothDivisor), Planar,
                          static_cast<int32_t>(SmoothTolerance));
      sec.clear();
      for (const auto& p : ring) sec.add(p.x, p.y);
      out.AddSection(f, sec);
    }
  }

  TKVcalc& c_;
  int32_t last_progress_ = -1;
  std::vector<std::vector<Seg>> segs_;
  int32_t smooth_iterations_ = 0;
};

// ---- preparation ----------------------------------------------------------------

namespace {

struct Window {
  bool on = false;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool holds(double x, double y) const { return !on || (x >= x0 && x <= x1 && y >= y0 && y <= y1); }
  void take(double x, double y, double mx, double my) {
    x0 = std::min(x0, x - mx), x1 = std::max(x1, x + mx);
    y0 = std::min(y0, y - my), y1 = std::max(y1, y + my);
  }
};

// Centre of a point inside a link, for the ID of a link-point site.
int32_t link_point_centre(TKVcalc& c, const Network& n, int32_t l, double t) {
  const int32_t st = attr::open_status(n, l);
  if (st == 512) return c.NodeSource[n.from[l]];
  if (st == 1024) return c.NodeSource[n.to[l]];
  if (st != 0) return 0;
  const double lc = c.LinkCost(l);
  bool from_dearer;
  if (c.base()->turnmode())
    from_dearer = c.LinkCostBwd[l] - t * lc > c.LinkCostFwd[l] - (1 - t) * lc;
  else
    from_dearer = c.node_cost(n.to[l]) + (1 - t) * lc > c.node_cost(n.from[l]) + t * lc;
  return from_dearer ? c.NodeSource[n.from[l]] : c.NodeSource[n.to[l]];
}

void collect_sites(TKVcalc& c, TKVVoronoi& v, const Window& w, double limit, bool costs) {
  TKorvoBase& b = *c.base();
  const Network& n = b.require_net();
  const bool sources = !c.NodeSource.empty();
  auto add = [&](double x, double y, double cost, int32_t id) {
    v.sx.push_back(x);
    v.sy.push_back(y);
    v.sc.push_back(cost);
    v.sid.push_back(id);
  };
  auto add_node = [&](int32_t k) {
    const double cost = c.node_cost(k);
    int32_t id = 1;
    if (sources) id = limit > 0 && cost > limit ? 0 : c.NodeSource[k];
    add(n.x[k], n.y[k], costs ? cost : 0.0, id);
  };
  const double spacing = c.AddNodes > 0 ? c.AddNodes * b.unit_factor() : 0;  // km, as stored lengths
  std::vector<uint8_t> added;
  if (!w.on || spacing <= 0) {
    for (int32_t k = 1; k <= n.node_count; ++k)
      if (w.holds(n.x[k], n.y[k])) add_node(k);
  } else {
    added.assign(static_cast<size_t>(n.node_count) + 1, 0);
  }
  if (spacing <= 0) return;
  PositionRoute pr;
  for (int32_t l = 1; l <= n.link_count; ++l) {
    if (!n.valid_link(l)) continue;
    const int32_t f = n.from[l], t = n.to[l];
    if (w.on) {
      const bool fi = w.holds(n.x[f], n.y[f]), ti = w.holds(n.x[t], n.y[t]);
      if (!fi && !ti) continue;
      for (int32_t k : {f, t})
        if (w.holds(n.x[k], n.y[k]) && !added[k]) added[k] = 1, add_node(k);
    }
    if (!(n.length[l] > spacing)) continue;
    const int32_t q = static_cast<int32_t>(n.length[l] / spacing);
    for (int32_t k = 1; k <= q; ++k) {
      const double fr = static_cast<double>(k) / (q + 1);
      double x = 0, y = 0;
      if (location_point(b, l, fr, x, y) != 0 || !w.holds(x, y)) continue;
      const double cost = CostToPosition(c, l, fr, 0, false, pr);
      int32_t id = 1;
      if (sources) id = limit > 0 && cost > limit ? 0 : link_point_centre(c, n, l, fr);
      add(x, y, costs ? cost : 0.0, id);
    }
  }
}

// Lattice sites that keep reached cells within the reach of their roads.
void add_reach_sites(TKVcalc& c, TKVVoronoi& v, double reach, double limit, bool costs) {
  std::vector<ReachPoint> pts;
  reach_lattice(*c.base(), reach, v.bx0, v.by0, v.bx1, v.by1, pts);
  const Network& n = c.base()->require_net();
  const bool sources = !c.NodeSource.empty();
  PositionRoute pr;
  for (const ReachPoint& p : pts) {
    double cost = kUnreached;
    int32_t id = 0;
    if (p.link > 0) {
      cost = CostToPosition(c, p.link, p.t, 0, false, pr);
      id = !sources ? 1 : limit > 0 && cost > limit ? 0 : link_point_centre(c, n, p.link, p.t);
    }
    v.sx.push_back(p.x);
    v.sy.push_back(p.y);
    v.sc.push_back(costs ? cost : 0.0);
    v.sid.push_back(id);
    v.bx0 = std::min(v.bx0, p.x), v.bx1 = std::max(v.bx1, p.x);
    v.by0 = std::min(v.by0, p.y), v.by1 = std::max(v.by1, p.y);
  }
}

}  // namespace

void set_reach(IsoState& s, double reach) {
  if (reach >= 0 && std::isfinite(reach)) s.reach = reach;
}

int32_t voronoi_polygons(IsoState& s, TKVcalc& c, const PolyRequest& r) {
  check(c.base() != nullptr && c.base()->loaded(), kNotLoaded);
  TKorvoBase& b = *c.base();
  const Network& n = b.require_net();
  const double S = c.Steps.empty() ? 0.0 : c.Steps.back();
  TFloatPoint start_pt{};
  if (r.dyn) {
    if (r.fast) {
      const int32_t rc = location_point(b, r.link, r.pos, start_pt.x, start_pt.y);
      if (rc != 0) return rc;
    }
    check(n.valid_link_number(r.link), kOutOfBounds);
    check(attr::open_status(n, r.link) != 1536, kOutOfBounds);
  } else {
    check(r.centres >= 1 && r.centres <= c.NodeListCapacity, kOutOfBounds);
    if (r.fast) check(static_cast<int32_t>(c.NodeList.size()) > 1 && n.valid_node(c.NodeList[1]), kOutOfBounds);
  }
  check(r.margin >= 0 && std::isfinite(r.margin), kOutOfBounds);
  check(r.max_cost >= 0 && std::isfinite(r.max_cost), kOutOfBounds);
  const bool given_window = r.wx0 != 0 || r.wy0 != 0 || r.wx1 != 0 || r.wy1 != 0;
  if (given_window) {
    check(r.wx0 <= r.wx1 && r.wy0 <= r.wy1, kOutOfBounds);
    // Far beyond the network the diagram's arithmetic overflows.
    check(window_in_reach(r.wx0, r.wy0, r.wx1, r.wy1, n.min_x, n.min_y, n.max_x, n.max_y), kOutOfBounds);
  }
  if (r.dyn) check(all_finite(r.pos), kOutOfBounds);
  if (c.AddNodes > 0) check(n.coord3 != nullptr, kNoCoord3);

  // The search.
  double limit;
  if (r.kind == PolyKind::Steps) {
    if (c.AddNodes > 0) c.MaxLinkCost();
    limit = S + c.MaxLinkCost();
  } else {
    limit = r.max_cost > 0 ? r.max_cost + c.MaxLinkCost() : 0;
  }
  // The search takes the progress up to where the diagram's share begins.
  // Its closing report (a search from a position reports its start again)
  // would send the host back down, so only rising values pass.
  const int32_t diagram_start = r.kind == PolyKind::Cells ? 80 : 70;
  const TProgressEvent1 host_progress = c.OnIsoChroneProgress;
  struct Restore {
    TKVcalc& c;
    const TProgressEvent1& ev;
    ~Restore() { c.OnIsoChroneProgress = ev; }
  } restore{c, host_progress};
  if (host_progress)
    c.OnIsoChroneProgress = [&host_progress, last = -1](int p) mutable {
      if (p < last) return;
      last = p;
      host_progress(p);
    };
  int32_t rc;
  if (r.dyn) {
    rc = iso_cost(s, c, Start::at_position(r.link, r.pos, 0), limit, diagram_start);
    drop_sources(c);
  } else if (r.centres == 1 && static_cast<int32_t>(c.NodeList.size()) > 1 && n.valid_node(c.NodeList[1])) {
    // One centre: the plain one-to-all search, several times faster than the multi-source one.
    rc = iso_cost(s, c, Start::at_node(c.NodeList[1]), limit, diagram_start);
    drop_sources(c);
  } else {
    rc = multi(c, r.centres, limit, diagram_start);
  }
  c.OnIsoChroneProgress = host_progress;
  if (rc < 0) return rc;
  if (r.dyn && !r.fast) {
    const int32_t lc = location_point(b, r.link, r.pos, start_pt.x, start_pt.y);
    if (lc != 0) return lc;
  }

  // The window.
  std::vector<TFloatPoint> centres;
  if (r.dyn)
    centres.push_back(start_pt);
  else
    for (int32_t i = 1; i <= r.centres; ++i) {
      const int32_t k = c.NodeList[i];
      if (n.valid_node(k)) centres.push_back({n.x[k], n.y[k]});
    }
  Window w;
  if (r.kind == PolyKind::Steps && (r.fast || given_window)) {
    w.on = true;
    if (r.fast)
      w.x0 = w.x1 = centres.front().x, w.y0 = w.y1 = centres.front().y;
    else
      w.x0 = r.wx0, w.y0 = r.wy0, w.x1 = r.wx1, w.y1 = r.wy1;
    double h = 1;
    if (c.CostTime != 0) {
      const double v = top_speed(c);
      h = v > 0 ? (c.CostDist + 60.0 / v * c.CostTime) / (c.CostDist + c.CostTime) : 0;
    }
    double M = r.margin / b.planar_factor() + (h > 0 ? S / h / b.coordinate_factor() : 1e30);
    double mx = M, my = M;
    if (b.coord() == LatLong) {
      my = M / 4e4 * 360;
      mx = my / std::max(1e-9, std::cos(w.y1 * std::numbers::pi / 180));
    }
    for (const auto& p : centres) w.take(p.x, p.y, mx, my);
    w.x0 = std::max(w.x0, n.min_x), w.y0 = std::max(w.y0, n.min_y);
    w.x1 = std::min(w.x1, n.max_x), w.y1 = std::min(w.y1, n.max_y);
  } else if (r.kind != PolyKind::Steps && given_window) {
    w.on = true;
    w.x0 = r.wx0, w.y0 = r.wy0, w.x1 = r.wx1, w.y1 = r.wy1;
    for (const auto& p : centres) w.take(p.x, p.y, 0, 0);
  }

  TKVVoronoi v(c);
  v.metric = metric_of(b);
  v.randomise = c.IsopolyRandomnization;
  v.steps = c.Steps;
  collect_sites(c, v, w, r.kind == PolyKind::Steps ? S : r.max_cost, r.kind != PolyKind::Centres);
  if (r.dyn) {
    v.sx.push_back(start_pt.x);
    v.sy.push_back(start_pt.y);
    v.sc.push_back(0);
    v.sid.push_back(1);
  }
  if (w.on) {
    v.bx0 = w.x0, v.by0 = w.y0, v.bx1 = w.x1, v.by1 = w.y1;
  } else {
    v.bx0 = n.min_x, v.by0 = n.min_y, v.bx1 = n.max_x, v.by1 = n.max_y;
  }
  for (size_t i = 0; i < v.sx.size(); ++i) {
    v.bx0 = std::min(v.bx0, v.sx[i]), v.bx1 = std::max(v.bx1, v.sx[i]);
    v.by0 = std::min(v.by0, v.sy[i]), v.by1 = std::max(v.by1, v.sy[i]);
  }
  if (v.sx.empty() && r.kind == PolyKind::Cells) return 0;
  if (s.reach > 0)
    add_reach_sites(c, v, s.reach, r.kind == PolyKind::Steps ? S : r.max_cost, r.kind != PolyKind::Centres);
  v.starts = centres;
  v.SiteCount = static_cast<int32_t>(v.sx.size());
  v.Format = c.GISFormat != gf_None ? c.GISFormat : b.gis_format();
  v.FileName = polygon_output_name(b, v.Format, r.file);
  v.ResultArray = &CalcResultArray();
  v.CompactMIF = b.CompactMIF;
  v.CoordSysText = b.coordsys();
  v.EpsgCode = b.Epsg;
  v.EpsgKnown = b.EpsgSet || b.coord() == LatLong;
  v.Colour = true;
  v.Bands = r.bands;
  v.SmoothIterations = c.SmoothIterations;
  v.SmoothDivisor = c.SmoothDivisor;
  v.SmoothTolerance = c.SmoothTolerance;
  v.Planar = b.coord() != LatLong;
  v.ProgressStart = diagram_start;
  switch (r.kind) {
    case PolyKind::Steps:
      v.OutputMode = vm_StepPolygons;
      v.CostFieldName = "Cost";
      v.CostLimit = S;
      v.groups = static_cast<int32_t>(c.Steps.size());
      break;
    case PolyKind::Cells:
      v.OutputMode = vm_Cells;
      v.CostFieldName = "Cost";
      v.CostLimit = r.max_cost;
      break;
    case PolyKind::Centres:
      v.OutputMode = vm_IDPolygons;
      v.CostFieldName = "ID";
      v.CostLimit = r.max_cost;
      v.groups = r.centres;
      break;
  }
  try {
    v.Run();
  } catch (const FileError& e) {
    throw KvError(kGeneral, e.what());
  } catch (const KvError& e) {
    const bool kept = e.code() == kOutOfMemory || e.code() == kNotImplemented;  // no memory, no such format
    throw KvError(kept ? e.code() : kGeneral, e.what());
  } catch (const std::bad_alloc&) {
    throw KvError(kOutOfMemory);
  }
  return 0;
}

}  // namespace korvo::iso
