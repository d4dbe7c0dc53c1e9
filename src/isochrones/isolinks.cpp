#include "isochrones/isolinks.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "base/bounds.h"
#include "base/errors.h"
#include "gisout/gis_writer.h"
#include "network/coord3.h"
#include "network/network.h"
#include "network/spatial.h"
#include "routing/attributes.h"
#include "routing/locations.h"

namespace korvo::iso {

namespace {

constexpr uint8_t kIdColours[15][3] = {{0, 0, 255},     {0, 255, 0},     {0, 255, 255},   {255, 255, 128},
                                       {0, 128, 255},   {77, 77, 153},   {128, 128, 64},  {255, 0, 0},
                                       {128, 128, 128}, {192, 192, 192}, {128, 0, 255},   {0, 128, 128},
                                       {192, 128, 255}, {128, 128, 0},   {255, 128, 128}};

const Network& net_of(const TKVcalc& c) {
  check(c.base() != nullptr, kNotLoaded);
  return c.base()->require_net();
}

bool turn_of(const TKVcalc& c) { return c.base()->turnmode(); }

// Costs at which link l is entered from its from-node (a) and its to-node (b).
void entry_costs(const TKVcalc& c, const Network& n, int32_t l, float L, double& a, double& b) {
  if (turn_of(c)) {
    a = c.LinkCostFwd[l] >= 1.0E36f ? kUnreached : static_cast<double>(c.LinkCostFwd[l]) - L;
    b = c.LinkCostBwd[l] >= 1.0E36f ? kUnreached : static_cast<double>(c.LinkCostBwd[l]) - L;
  } else {
    a = c.node_cost(n.from[l]);
    b = c.node_cost(n.to[l]);
  }
}

// Centre of a node; a single centre leaves no centre array behind, and then
// every reached node is its.
int32_t centre_of(const TKVcalc& c, int32_t node) {
  if (!c.NodeSource.empty()) return c.NodeSource[static_cast<std::size_t>(node)];
  return c.node_cost(node) < 1.0E36f ? 1 : 0;
}

// Progress of the writing phase: p..100 over the links, only on change.
class LinkProgress {
 public:
  LinkProgress(const TKVcalc& c, int32_t p, int32_t links) : ev_(c.OnIsoChroneProgress), p_(p), links_(links) {}
  void report(int32_t v) {
    if (!ev_ || v == last_) return;
    last_ = v;
    ev_(v);
  }
  void after_link(int32_t i) {
    report(static_cast<int32_t>(std::lround(p_ + static_cast<double>(i) * (100 - p_) / std::max(links_, 1))));
  }

 private:
  const TProgressEvent1& ev_;
  int32_t p_, links_;
  int32_t last_ = -1;
};

std::unique_ptr<TGISWrite> open_writer(TKVcalc& c, const std::string& file) {
  if (file.empty()) throw KvError(kFileError, "No output file name");
  auto w = CreateLayerWriter(*c.base(), c.GISFormat, "");
  w->FileName = output_path(*c.base(), *w, file);
  return w;
}

// Writes the part of link l between fractions a and b, running from a to b.
struct SectionWriter {
  TGISWrite& w;
  const Network& n;
  bool latlong;
  std::vector<XY> line;
  TSegments seg;
  void write(int32_t l, double a, double b, const std::string& values) {
    full_polyline(n, l, line);
    LinkSection(line, a, b, latlong);
    seg.clear();
    for (const XY& p : line) seg.add(p.x, p.y);
    w.NewRecord(1, values);
    w.AddSection(0, seg);
  }
};

// A run of a link: from fraction u to w, entered at cost e.
struct Run {
  double u, w, e;
};

// The runs of link l that lie below S; the start link (start != 0) is left
// from position q at cost 0.
int32_t link_runs(const TKVcalc& c, const Network& net, int32_t l, int32_t start, double q, double S, Run* runs) {
  const int32_t status = attr::open_status(net, l);
  if (status == kOpenClosed) return 0;
  const float L = c.LinkCost(l);
  double a, b;
  entry_costs(c, net, l, L, a, b);
  int32_t k = 0;
  if (l == start) {
    // Re-entering the start link from one of its ends is cheapest from the
    // node there; in turn mode the link arrays hold the start's own costs.
    if (turn_of(c)) {
      a = c.node_cost(net.from[l]);
      b = c.node_cost(net.to[l]);
    }
    if (status == kOpenForward) {
      runs[k++] = {q, 1, 0};
      if (a < S) runs[k++] = {0, q, a};
    } else if (status == kOpenBackward) {
      runs[k++] = {q, 0, 0};
      if (b < S) runs[k++] = {1, q, b};
    } else {
      // Each side of the position may be reached cheaper around the network
      // through the node at its end; the side is then split where the two
      // costs meet.
      if (b + 0.001 * L < (1 - q) * L) {
        const double f = (b + L + q * L) / (2.0 * L);
        runs[k++] = {q, f, 0};
        runs[k++] = {1, f, b};
      } else {
        runs[k++] = {q, 1, 0};
      }
      if (a + 0.001 * L < q * L) {
        const double f = (q * L - a) / (2.0 * L);
        runs[k++] = {q, f, 0};
        runs[k++] = {0, f, a};
      } else {
        runs[k++] = {q, 0, 0};
      }
    }
    return k;
  }
  if (status == kOpenForward) {
    if (a < S) runs[k++] = {0, 1, a};
  } else if (status == kOpenBackward) {
    if (b < S) runs[k++] = {1, 0, b};
  } else if (status == kOpenTwoWay) {
    if (a < S && b < S) {
      if (L * 0.999 > std::fabs(a - b)) {
        const double f = (b + L - a) / (2.0 * L);
        runs[k++] = {0, f, a};
        runs[k++] = {1, f, b};
      } else if (a >= b) {
        runs[k++] = {1, 0, b};
      } else {
        runs[k++] = {0, 1, a};
      }
    } else if (a < S) {
      runs[k++] = {0, 1, a};
    } else if (b < S) {
      runs[k++] = {1, 0, b};
    }
  }
  return k;
}

// Writes every link cut at the steps after the calculation; p is the
// calculation's share of the progress.
int32_t write_iso_links(TKVcalc& c, const std::string& file, int32_t start, double q, int32_t p) {
  const Network& net = net_of(c);
  auto w = open_writer(c, file);
  w->PenWidth = 3;
  w->Begin(4, ft_Polyline);
  w->AddField("ID", fld_Integer, 10, 0);
  w->AddField("Step", fld_SmallInt, 5, 0);
  w->AddField("Cost1", fld_Float, 11, 3);
  w->AddField("Cost2", fld_Float, 11, 3);
  SectionWriter out{*w, net, c.base()->coord() == LatLong, {}, {}};
  LinkProgress progress(c, p, net.link_count);
  const double S = c.Steps.back();
  std::vector<RunPiece> pieces;
  Run runs[4];
  for (int32_t l = 1; l <= net.link_count; ++l) {
    if (net.from[l] != 0) {
      const float L = c.LinkCost(l);
      const int32_t k = link_runs(c, net, l, start, q, S, runs);
      for (int32_t j = 0; j < k; ++j) {
        cut_run(c.Steps, runs[j].u, runs[j].w, runs[j].e, L, pieces);
        for (const RunPiece& pc : pieces) {
          w->PenColor = link_colour(pc.step);
          out.write(l, pc.t1, pc.t2, RecordText().integer(l).integer(pc.step + 1).num(pc.cost1).num(pc.cost2));
        }
      }
    }
    progress.after_link(l);
  }
  progress.report(0);
  w->Close();
  return 0;
}

}  // namespace

int32_t link_colour(int32_t i) {
  const auto& c = kIdColours[((i % 15) + 15) % 15];
  return c[0] * 65536 + c[1] * 256 + c[2];
}

int32_t link_progress_share(int32_t n) { return static_cast<int32_t>(std::lround(2800.0 * n / (28.0 * n + 15))); }

void cut_run(const std::vector<double>& steps, double u, double w, double e, double L, std::vector<RunPiece>& out) {
  out.clear();
  if (steps.empty() || u == w) return;
  const int32_t m = static_cast<int32_t>(steps.size());
  const double S = steps.back();
  if (!(e < S)) return;
  const double dir = w > u ? 1.0 : -1.0;
  const double exit = e + std::fabs(w - u) * L;
  // The first step above the entry cost; the last step the exit still
  // belongs to (an exit equal to a step stays in that step).
  const int32_t r = static_cast<int32_t>(std::upper_bound(steps.begin(), steps.end(), e) - steps.begin());
  const int32_t k = std::min<int32_t>(
      static_cast<int32_t>(std::lower_bound(steps.begin(), steps.end(), exit) - steps.begin()), m - 1);
  double t = u, cost = e;
  for (int32_t i = r; i <= k; ++i) {
    double t2, cost2;
    if (i == k && exit <= steps[static_cast<std::size_t>(i)]) {
      t2 = w;
      cost2 = exit;
    } else {
      cost2 = steps[static_cast<std::size_t>(i)];
      t2 = L > 0 ? u + dir * (cost2 - e) / L : w;
      t2 = dir > 0 ? std::clamp(t2, u, w) : std::clamp(t2, w, u);
    }
    if (t2 != t) out.push_back({i, t, t2, cost, cost2});
    t = t2;
    cost = cost2;
  }
}

int32_t iso_link2(TKVcalc& c, const std::string& file, int32_t n) {
  const Network& net = net_of(c);
  check(n >= 1 && n <= c.NodeListCapacity, kOutOfBounds);
  check(net.coord3 != nullptr, kNoCoord3);
  check(!c.Steps.empty(), kOutOfBounds);
  if (c.OnIsoChroneProgress) c.OnIsoChroneProgress(0);
  const int32_t p = link_progress_share(n);
  const int32_t rc = c.SearchMulti(n, p, c.Steps.back() + c.MaxLinkCost());
  if (rc != 0) return rc;
  return write_iso_links(c, file, 0, 0, p);
}

int32_t iso_link2_dyn(TKVcalc& c, const std::string& file, int32_t link, double pos) {
  const Network& net = net_of(c);
  check(net.valid_link(link) && attr::open_status(net, link) != kOpenClosed, kOutOfBounds);
  check(pos > 0 && pos < 1, kOutOfBounds);
  check(net.coord3 != nullptr, kNoCoord3);
  check(!c.Steps.empty(), kOutOfBounds);
  if (c.OnIsoChroneProgress) c.OnIsoChroneProgress(0);
  const int32_t rc = SearchAllFromPosition(c, link, pos, 0, StopAll, 0, 0, 50, c.Steps.back());
  if (rc != 0) return rc;
  return write_iso_links(c, file, link, pos, 50);
}

int32_t iso_link4(TKVcalc& c, const std::string& file, int32_t n) {
  const Network& net = net_of(c);
  check(n >= 1 && n <= c.NodeListCapacity, kOutOfBounds);
  check(net.coord3 != nullptr, kNoCoord3);
  if (c.OnIsoChroneProgress) c.OnIsoChroneProgress(0);
  const int32_t p = link_progress_share(n);
  const int32_t rc = c.SearchMulti(n, p, 0);
  if (rc != 0) return rc;

  auto w = open_writer(c, file);
  w->PenWidth = 3;
  w->Begin(2, ft_Polyline);
  w->AddField("ID", fld_Integer, 10, 0);
  w->AddField("Center_ID", fld_SmallInt, 5, 0);
  SectionWriter out{*w, net, c.base()->coord() == LatLong, {}, {}};
  LinkProgress progress(c, p, net.link_count);
  // Parts run towards the from-node end; a part without a centre (not
  // reached from any) is left out.
  auto part = [&](int32_t l, double a, double b, int32_t centre) {
    if (centre == 0) return;
    w->PenColor = link_colour(centre);
    out.write(l, a, b, RecordText().integer(l).integer(centre));
  };
  for (int32_t l = 1; l <= net.link_count; ++l) {
    if (net.from[l] != 0) {
      const int32_t status = attr::open_status(net, l);
      const int32_t cf = centre_of(c, net.from[l]), ct = centre_of(c, net.to[l]);
      if (status == kOpenForward) {
        part(l, 1, 0, cf);
      } else if (status == kOpenBackward) {
        part(l, 1, 0, ct);
      } else if (status == kOpenTwoWay) {
        const float L = c.LinkCost(l);
        double a, b;
        entry_costs(c, net, l, L, a, b);
        if (L * 0.9999 > std::fabs(a - b)) {
          const double x = (L + b - a) / (2.0 * L);
          if (x > 1e-4) part(l, x, 0, cf);
          if (x < 0.9999) part(l, 1, x, ct);
        } else {
          part(l, 1, 0, a >= b ? ct : cf);
        }
      }
    }
    progress.after_link(l);
  }
  progress.report(0);
  w->Close();
  return 0;
}

int32_t iso_grid(TKVcalc& c, int32_t n, double xmin, double ymin, double xmax, double ymax, int32_t ny, int32_t nx,
                 double g) {
  const Network& net = net_of(c);
  check(n >= 1, kOutOfBounds);
  check(std::isfinite(xmin) && std::isfinite(ymin) && std::isfinite(xmax) && std::isfinite(ymax), kOutOfBounds);
  check(xmin <= xmax && ymin <= ymax && ny >= 2 && nx >= 2 && g >= 0 && std::isfinite(g), kOutOfBounds);
  check(static_cast<int64_t>(nx) * ny <= kMaxGridCells, kOutOfBounds);
  check(window_in_reach(xmin, ymin, xmax, ymax, net.min_x, net.min_y, net.max_x, net.max_y), kOutOfBounds);
  const int32_t rc = c.SearchMulti(n, 0, 0);
  if (rc != 0) return rc;

  TKorvoBase& base = *c.base();
  auto w = CreateLayerWriter(base, c.GISFormat, "isogrid");
  w->Begin(2, ft_Region);
  w->AddField("cost", fld_Float, 20, 8);
  w->AddField("node", fld_Integer, 5, 0);
  const bool indexed = node_index_exists(base);
  const double dx = xmax - xmin, dy = ymax - ymin;
  std::vector<double> cost(static_cast<std::size_t>(ny) + 1);
  std::vector<int32_t> centre(static_cast<std::size_t>(ny) + 1);
  TSegments ring;
  auto write_run = [&](int32_t col, int32_t a, int32_t b) {
    const std::size_t r = static_cast<std::size_t>(a);
    if (centre[r] == 0) return;
    const double x0 = xmin + dx * (col - 1) / nx, x1 = xmin + dx * col / nx;
    const double y0 = ymin + dy * (a - 1) / ny, y1 = ymin + dy * b / ny;
    ring.clear();
    ring.add(x0, y0);
    ring.add(x0, y1);
    ring.add(x1, y1);
    ring.add(x1, y0);
    ring.add(x0, y0);
    w->NewRecord(1, RecordText().num(cost[r]).integer(centre[r]));
    w->AddSection(0, ring);
  };
  for (int32_t col = 1; col <= nx; ++col) {
    const double x = xmin + dx * (col - 0.5) / nx;
    for (int32_t row = 1; row <= ny; ++row) {
      const double y = ymin + dy * (row - 0.5) / ny;
      NodeHit hit;
      const int32_t found = indexed ? nearest_node_indexed(base, x, y, hit) : nearest_node_scan(base, x, y, hit);
      double v = 0;
      int32_t s = 0;
      if (found == 0 && hit.node != 0) {
        const float nc = c.node_cost(hit.node);
        v = nc == kUnreached ? 0.0 : nc;
        if (g > 0) v = g * std::nearbyint(v / g);
        s = centre_of(c, hit.node);
      }
      cost[static_cast<std::size_t>(row)] = v;
      centre[static_cast<std::size_t>(row)] = s;
    }
    int32_t a = 1;
    for (int32_t row = 2; row <= ny; ++row) {
      const std::size_t r = static_cast<std::size_t>(row), ra = static_cast<std::size_t>(a);
      if (cost[r] != cost[ra] || centre[r] != centre[ra]) {
        write_run(col, a, row - 1);
        a = row;
      }
    }
    write_run(col, a, ny);
  }
  w->Close();
  return 0;
}

}  // namespace korvo::iso
