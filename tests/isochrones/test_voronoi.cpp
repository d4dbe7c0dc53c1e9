// The Voronoi engine checked by properties that do not depend on how it is
// computed: empty circumcircles, cells tiling the box, every cell point being
// nearest to its own site, and outside readers for the files.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <cmath>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include "base/errors.h"
#include "../gisout/gis_test_util.h"
#include "isochrones/voronoi.h"
#include "test_support.h"

namespace korvo::test {
namespace {

struct P {
  double x, y;
};

// The site source of the tests: fixed lists, bounds from the sites unless given.
struct ListSites : TVoronoi {
  std::vector<P> pts;
  std::vector<double> costs;
  std::vector<int32_t> ids;
  bool own_bounds = false;
  double bx0 = 0, by0 = 0, bx1 = 0, by1 = 0;
  std::vector<int32_t> progress;

  void LoadSites() override {
    XMin = YMin = 1e300;
    XMax = YMax = -1e300;
    for (size_t i = 0; i < pts.size(); ++i) {
      X[i] = pts[i].x;
      Y[i] = pts[i].y;
      if (!Cost.empty()) Cost[i] = costs.empty() ? 0.0 : costs[i];
      ID[i] = ids.empty() ? static_cast<int32_t>(i + 1) : ids[i];
      XMin = std::min(XMin, X[i]);
      XMax = std::max(XMax, X[i]);
      YMin = std::min(YMin, Y[i]);
      YMax = std::max(YMax, Y[i]);
    }
    if (own_bounds || pts.empty()) XMin = bx0, YMin = by0, XMax = bx1, YMax = by1;
  }
  void Progress(int32_t p) override { progress.push_back(p); }
};

struct Box {
  double x0, y0, x1, y1;
  double area() const { return (x1 - x0) * (y1 - y0); }
};
Box clip_box(const std::vector<P>& pts) {
  double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
  for (const P& p : pts) x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
  const double dx = x1 - x0, dy = y1 - y0;
  return {x0 - 0.001 * dx, y0 - 0.001 * dy, x1 + 0.001 * dx, y1 + 0.001 * dy};
}

// Runs the diagram into an array layer; costs default to the site index.
TGISArray diagram(ListSites& v, int32_t mode) {
  TGISArray a;
  v.SiteCount = static_cast<int32_t>(v.pts.size());
  v.OutputMode = mode;
  v.Format = gf_Array;
  v.ResultArray = &a;
  EXPECT_EQ(v.Run(), 0);
  return a;
}
TGISArray diagram(const std::vector<P>& pts, int32_t mode, std::vector<double> costs = {}) {
  ListSites v;
  v.pts = pts;
  if (costs.empty())
    for (size_t i = 0; i < pts.size(); ++i) costs.push_back(static_cast<double>(i));
  v.costs = costs;
  return diagram(v, mode);
}

int32_t ival(const TRec& r, size_t i) { return std::get<int32_t>(r.values.at(i)); }
double dval(const TRec& r, size_t i) { return std::get<double>(r.values.at(i)); }

double signed_area(const TFloatPointArray& ring) {
  double s = 0;
  for (size_t i = 0; i + 1 < ring.size(); ++i) s += ring[i].x * ring[i + 1].y - ring[i + 1].x * ring[i].y;
  return s / 2;
}
double dist2(double ax, double ay, double bx, double by) { return (ax - bx) * (ax - bx) + (ay - by) * (ay - by); }

std::vector<P> random_sites(int n, uint32_t seed, double w = 1000, double h = 600) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> ux(0, w), uy(0, h);
  std::vector<P> v;
  for (int i = 0; i < n; ++i) v.push_back({ux(g), uy(g)});
  return v;
}

// Input sets that trip sweeps: cocircular grid points given in descending x,
// duplicates, diagonal collinear sites, rows of equal y, a tight cluster.
struct Case {
  const char* name;
  std::vector<P> pts;
};
std::vector<Case> hard_cases() {
  std::vector<Case> c;
  std::vector<P> grid;
  for (int y = 0; y < 12; ++y)
    for (int x = 11; x >= 0; --x) grid.push_back({x * 10.0, y * 10.0});
  c.push_back({"grid", grid});
  std::vector<P> dup = random_sites(60, 7);
  for (int i = 0; i < 60; i += 3) dup.push_back(dup[i]);
  c.push_back({"duplicates", dup});
  std::vector<P> diag;
  for (int i = 0; i < 25; ++i) diag.push_back({i * 3.0, i * 2.0});
  c.push_back({"collinear", diag});
  // equal-y sites separated in the input by sites of other rows
  std::vector<P> rows;
  for (int i = 0; i < 40; ++i) rows.push_back({(i * 37 % 41) * 1.0, (i % 4) * 5.0});
  c.push_back({"equal_y_rows", rows});
  std::vector<P> cl = random_sites(50, 11, 1e-3, 1e-3);
  cl.push_back({0, 0});
  cl.push_back({1e3, 1e3});
  c.push_back({"cluster", cl});
  c.push_back({"three", {{0, 0}, {10, 1}, {4, 8}}});
  c.push_back({"two_equal_y", {{0, 5}, {10, 5}, {5, 0}}});
  return c;
}

size_t distinct_count(const std::vector<P>& pts) {
  std::set<std::pair<double, double>> s;
  for (const P& p : pts) s.insert({p.x, p.y});
  return s.size();
}

// Cells must tile the clip box, be clockwise, hold their site, and every cell
// point must be no farther from its site than from any other site.
void check_cells(const std::vector<P>& pts, const TGISArray& a, const std::string& what) {
  SCOPED_TRACE(what);
  const Box b = clip_box(pts);
  const double diag = std::hypot(b.x1 - b.x0, b.y1 - b.y0);
  ASSERT_EQ(static_cast<size_t>(a.record_count), distinct_count(pts));
  double total = 0;
  std::set<int32_t> seen;
  for (int32_t r = 0; r < a.record_count; ++r) {
    const TRec& rec = a.records[r];
    const int32_t id = ival(rec, 0);
    ASSERT_TRUE(seen.insert(id).second) << "two cells for ID " << id;
    const P s = pts.at(static_cast<size_t>(id - 1));
    ASSERT_EQ(rec.geometry.size(), 1u);
    const TFloatPointArray& ring = rec.geometry[0];
    ASSERT_GE(ring.size(), 4u);
    const double area = signed_area(ring);
    EXPECT_LT(area, 0) << "cell " << id << " not clockwise";
    total += -area;
    // the site lies inside (on the right of every clockwise edge)
    for (size_t i = 0; i + 1 < ring.size(); ++i) {
      const double cr = (ring[i + 1].x - ring[i].x) * (s.y - ring[i].y) - (ring[i + 1].y - ring[i].y) * (s.x - ring[i].x);
      EXPECT_LE(cr, 1e-9 * diag * diag) << "site " << id << " outside its cell";
    }
    for (const TFloatPoint& q : ring) {
      ASSERT_TRUE(std::isfinite(q.x) && std::isfinite(q.y));
      EXPECT_GE(q.x, b.x0 - 1e-9 * diag);
      EXPECT_LE(q.x, b.x1 + 1e-9 * diag);
      EXPECT_GE(q.y, b.y0 - 1e-9 * diag);
      EXPECT_LE(q.y, b.y1 + 1e-9 * diag);
      const double own = std::sqrt(dist2(q.x, q.y, s.x, s.y));
      double best = 1e300;
      for (const P& o : pts) best = std::min(best, std::sqrt(dist2(q.x, q.y, o.x, o.y)));
      EXPECT_LE(own, best + 1e-7 * diag) << "cell " << id << " point (" << q.x << "," << q.y << ")";
    }
  }
  EXPECT_NEAR(total, b.area(), 1e-9 * b.area());
}

TEST(Voronoi, CellsTileTheBoxOnRandomAndHardInputs) {
  std::vector<Case> cases = hard_cases();
  cases.push_back({"random", random_sites(400, 1)});
  cases.push_back({"random_thin", random_sites(300, 2, 1e6, 1.0)});
  for (const Case& c : cases) check_cells(c.pts, diagram(c.pts, vm_Cells), c.name);
}

// Every circumcircle of the triangulation is empty, and the triangle and edge
// counts match Euler's formula for the hull size.
size_t hull_size(std::vector<P> p) {
  std::sort(p.begin(), p.end(), [](const P& a, const P& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
  std::vector<P> h(2 * p.size());
  size_t k = 0;
  auto cross = [](const P& o, const P& a, const P& b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); };
  for (size_t i = 0; i < p.size(); ++i) {
    while (k >= 2 && cross(h[k - 2], h[k - 1], p[i]) <= 0) --k;
    h[k++] = p[i];
  }
  for (size_t i = p.size() - 1, t = k + 1; i-- > 0;) {
    while (k >= t && cross(h[k - 2], h[k - 1], p[i]) <= 0) --k;
    h[k++] = p[i];
  }
  return k - 1;
}

TEST(Voronoi, DelaunayTrianglesHaveEmptyCircumcircles) {
  for (uint32_t seed : {3u, 4u}) {
    const std::vector<P> pts = random_sites(300, seed);
    const TGISArray tri = diagram(pts, vm_DelaunayTriangles);
    const size_t n = pts.size(), h = hull_size(pts);
    ASSERT_EQ(static_cast<size_t>(tri.record_count), 2 * n - 2 - h);
    for (int32_t r = 0; r < tri.record_count; ++r) {
      const TRec& rec = tri.records[r];
      const P a = pts[ival(rec, 1) - 1], b = pts[ival(rec, 2) - 1], c = pts[ival(rec, 3) - 1];
      // mean of the costs (cost = index)
      EXPECT_NEAR(dval(rec, 0), (ival(rec, 1) + ival(rec, 2) + ival(rec, 3) - 3) / 3.0, 1e-9);
      EXPECT_LT(signed_area(rec.geometry[0]), 0) << "triangle not clockwise";
      const double d = 2 * (a.x * (b.y - c.y) + b.x * (c.y - a.y) + c.x * (a.y - b.y));
      const double ux = ((a.x * a.x + a.y * a.y) * (b.y - c.y) + (b.x * b.x + b.y * b.y) * (c.y - a.y) +
                         (c.x * c.x + c.y * c.y) * (a.y - b.y)) / d;
      const double uy = ((a.x * a.x + a.y * a.y) * (c.x - b.x) + (b.x * b.x + b.y * b.y) * (a.x - c.x) +
                         (c.x * c.x + c.y * c.y) * (b.x - a.x)) / d;
      const double r2 = dist2(ux, uy, a.x, a.y);
      for (const P& q : pts) EXPECT_GE(dist2(ux, uy, q.x, q.y), r2 * (1 - 1e-9)) << "triangle " << r;
    }
    const TGISArray edges = diagram(pts, vm_DelaunayEdges);
    EXPECT_EQ(static_cast<size_t>(edges.record_count), 3 * n - 3 - h);
  }
}

// Each Voronoi edge lies on the bisector of the two sites it names, and no
// other site is nearer to its midpoint.
void check_voronoi_edges(const std::vector<P>& pts, const TGISArray& a, const std::string& what) {
  SCOPED_TRACE(what);
  const Box b = clip_box(pts);
  const double diag = std::hypot(b.x1 - b.x0, b.y1 - b.y0);
  ASSERT_GE(a.record_count, 4);
  for (int32_t r = 0; r < 4; ++r) {
    EXPECT_EQ(ival(a.records[r], 0), 0);
    EXPECT_EQ(ival(a.records[r], 1), 0);
  }
  std::set<std::pair<int32_t, int32_t>> pairs;
  for (int32_t r = 4; r < a.record_count; ++r) {
    const TRec& rec = a.records[r];
    EXPECT_TRUE(pairs.insert(std::minmax(ival(rec, 0), ival(rec, 1))).second)
        << "edge " << ival(rec, 0) << "-" << ival(rec, 1) << " written twice";
    const P s = pts.at(ival(rec, 0) - 1), t = pts.at(ival(rec, 1) - 1);
    const TFloatPointArray& l = rec.geometry.at(0);
    for (const TFloatPoint& q : l) {
      ASSERT_TRUE(std::isfinite(q.x) && std::isfinite(q.y));
      EXPECT_NEAR(std::sqrt(dist2(q.x, q.y, s.x, s.y)), std::sqrt(dist2(q.x, q.y, t.x, t.y)), 1e-7 * diag);
    }
    const double mx = (l[0].x + l[1].x) / 2, my = (l[0].y + l[1].y) / 2;
    double best = 1e300;
    for (const P& o : pts) best = std::min(best, dist2(mx, my, o.x, o.y));
    EXPECT_LE(std::sqrt(dist2(mx, my, s.x, s.y)), std::sqrt(best) + 1e-7 * diag);
  }
}

TEST(Voronoi, SmallIntegerLatticesWithManyTies) {
  // Few distinct coordinates: duplicates, collinear runs and cocircular
  // quadruples everywhere.
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    std::mt19937 g(seed);
    const int side = 3 + static_cast<int>(seed % 15);
    std::uniform_int_distribution<int> u(0, side);
    std::vector<P> pts;
    for (int i = 0; i < 120; ++i) pts.push_back({u(g) * 1.0, u(g) * 1.0});
    if (distinct_count(pts) < 2) continue;
    const Box b = clip_box(pts);
    if (b.x0 == b.x1 || b.y0 == b.y1) continue;
    check_cells(pts, diagram(pts, vm_Cells), "seed " + std::to_string(seed));
    check_voronoi_edges(pts, diagram(pts, vm_VoronoiEdges), "edges, seed " + std::to_string(seed));
    if (::testing::Test::HasFailure()) break;
  }
}

TEST(Voronoi, EdgesLieOnBisectorsOfNearestSites) {
  std::vector<Case> cases = hard_cases();
  cases.push_back({"random", random_sites(300, 5)});
  std::vector<P> line;
  for (int i = 0; i < 10; ++i) line.push_back({i * (i % 2 ? 1.0 : 2.0), 7.0});
  cases.push_back({"horizontal_line", line});
  std::vector<P> vline;
  for (int i = 0; i < 10; ++i) vline.push_back({-3.0, 9.0 - i});
  cases.push_back({"vertical_line", vline});
  for (const Case& c : cases) check_voronoi_edges(c.pts, diagram(c.pts, vm_VoronoiEdges), c.name);
}

TEST(Voronoi, FewSitesGiveTheExpectedEdges) {
  // two sites: the box sides and one bisector across the box
  TGISArray a = diagram({{0, 0}, {10, 4}}, vm_VoronoiEdges, {2, 4});
  ASSERT_EQ(a.record_count, 5);
  EXPECT_EQ(ival(a.records[4], 0), 1);
  EXPECT_EQ(ival(a.records[4], 1), 2);
  EXPECT_DOUBLE_EQ(dval(a.records[4], 2), 3.0);
  // three sites: three edges meeting at the circumcentre (5, 5)
  a = diagram({{0, 0}, {10, 0}, {0, 10}}, vm_VoronoiEdges);
  ASSERT_EQ(a.record_count, 7);
  for (int32_t r = 4; r < 7; ++r) {
    const TFloatPointArray& l = a.records[r].geometry[0];
    const bool meets = std::hypot(l[0].x - 5, l[0].y - 5) < 1e-9 || std::hypot(l[1].x - 5, l[1].y - 5) < 1e-9;
    EXPECT_TRUE(meets) << r;
  }
  a = diagram({{0, 0}, {10, 0}, {0, 10}}, vm_DelaunayTriangles, {1, 2, 6});
  ASSERT_EQ(a.record_count, 1);
  EXPECT_DOUBLE_EQ(dval(a.records[0], 0), 3.0);
}

TEST(Voronoi, FewerThanTwoSitesGiveALayerWithoutEdges) {
  for (int32_t mode : {vm_DelaunayEdges, vm_DelaunayTriangles, vm_VoronoiEdges, vm_Cells}) {
    SCOPED_TRACE(mode);
    ListSites none;
    none.bx1 = 10, none.by1 = 10;
    TGISArray a = diagram(none, mode);
    EXPECT_EQ(a.record_count, mode == vm_VoronoiEdges ? 4 : 0);
    EXPECT_EQ(a.fields.size(), mode == vm_Cells ? 2u : 3u + (mode == vm_DelaunayTriangles));
    // a single site twice over
    ListSites one;
    one.pts = {{3, 4}, {3, 4}};
    a = diagram(one, mode);
    EXPECT_EQ(a.record_count, mode == vm_VoronoiEdges ? 4 : 0);
  }
  // a lone site in a real window owns the whole box
  ListSites lone;
  lone.pts = {{3, 4}};
  lone.own_bounds = true;
  lone.bx1 = 10, lone.by1 = 10;
  TGISArray a = diagram(lone, vm_Cells);
  ASSERT_EQ(a.record_count, 1);
  EXPECT_NEAR(-signed_area(a.records[0].geometry[0]), 10.02 * 10.02, 1e-9);
}

TEST(Voronoi, DuplicatesKeepTheCheaperSite) {
  // the dearer copy comes first in the input and in either sort order of a y-only sort
  std::vector<P> pts = {{5, 5}, {0, 0}, {10, 0}, {5, 5}, {0, 10}, {10, 10}};
  ListSites v;
  v.pts = pts;
  v.costs = {9, 1, 1, 2, 1, 1};
  v.ids = {50, 1, 2, 60, 3, 4};
  TGISArray a = diagram(v, vm_Cells);
  ASSERT_EQ(a.record_count, 5);
  std::map<int32_t, double> cost;
  for (int32_t r = 0; r < a.record_count; ++r) cost[ival(a.records[r], 0)] = dval(a.records[r], 1);
  EXPECT_EQ(cost.count(50), 0u);
  ASSERT_EQ(cost.count(60), 1u);
  EXPECT_EQ(cost[60], 2.0);
}

TEST(Voronoi, SitesOnOneHorizontalLineGiveNoCells) {
  TGISArray a = diagram({{0, 1}, {4, 1}, {2, 1}, {9, 1}}, vm_Cells);
  EXPECT_EQ(a.record_count, 0);
}

TEST(Voronoi, CostLimitDropsCellsAndCorners) {
  const std::vector<P> pts = {{0, 0}, {10, 0}, {0, 10}, {10, 10}, {5, 5}};
  ListSites v;
  v.pts = pts;
  v.costs = {1, 1, 1, 100, 1};
  v.CostLimit = 50;
  TGISArray a = diagram(v, vm_Cells);
  ASSERT_EQ(a.record_count, 4);
  for (int32_t r = 0; r < a.record_count; ++r) EXPECT_NE(ival(a.records[r], 0), 4);
  // ID 0 gets no cell either
  ListSites z;
  z.pts = pts;
  z.ids = {1, 2, 0, 4, 5};
  EXPECT_EQ(diagram(z, vm_Cells).record_count, 4);
}

TEST(Voronoi, SlopeAttributes) {
  // equal costs: flat; cost step equal to the distance: 45 degrees
  ListSites v;
  v.pts = {{0, 0}, {3, 4}};
  v.costs = {2, 2};
  v.Slope = true;
  TGISArray a = diagram(v, vm_DelaunayEdges);
  ASSERT_EQ(a.record_count, 1);
  EXPECT_NEAR(dval(a.records[0], 3), 0.0, 1e-12);
  v.costs = {2, 7};
  a = diagram(v, vm_DelaunayEdges);
  EXPECT_NEAR(dval(a.records[0], 3), 45.0, 1e-9);
  EXPECT_NEAR(dval(a.records[0], 0), 4.5, 1e-12);
  // triangles on the plane cost = x: 45 degrees
  ListSites t;
  t.pts = {{0, 0}, {10, 0}, {0, 10}, {10, 10}, {3, 6}};
  for (const P& p : t.pts) t.costs.push_back(p.x);
  t.Slope = true;
  a = diagram(t, vm_DelaunayTriangles);
  ASSERT_EQ(a.record_count, 4);
  for (int32_t r = 0; r < a.record_count; ++r) EXPECT_NEAR(dval(a.records[r], 4), 45.0, 1e-9);
}

TEST(Voronoi, ProgressRunsFromTheStartToTheEndAndBackToZero) {
  ListSites v;
  v.pts = random_sites(1000, 9);
  v.ProgressStart = 70;
  diagram(v, vm_VoronoiEdges);
  ASSERT_GE(v.progress.size(), 3u);
  EXPECT_EQ(v.progress.front(), 70);
  EXPECT_EQ(v.progress[v.progress.size() - 2], 100);
  EXPECT_EQ(v.progress.back(), 0);
  EXPECT_TRUE(std::is_sorted(v.progress.begin(), v.progress.end() - 1));
}

// The polygon assembly's view: every clipped edge with its two sites, and the
// opening and finishing hooks around them.
struct GroupSites : ListSites {
  std::vector<std::array<double, 6>> edges;
  int opened = 0, finished = 0;
  int32_t groups_at_open = -1;
  void OpenGroups(TGISWrite& out) override {
    ++opened;
    groups_at_open = GroupCount();
    out.Begin(1, ft_Region);
    out.AddField(CostFieldName, fld_Float, 20, 5);
  }
  void GroupEdge(int32_t p, int32_t q, double x1, double y1, double x2, double y2) override {
    edges.push_back({static_cast<double>(ID[p]), static_cast<double>(ID[q]), x1, y1, x2, y2});
  }
  void FinishGroups(TGISWrite&) override { ++finished; }
};

TEST(Voronoi, PolygonModesStreamTheClippedEdges) {
  const std::vector<P> pts = random_sites(200, 13);
  const TGISArray ref = diagram(pts, vm_VoronoiEdges);
  for (int32_t mode : {vm_StepPolygons, vm_IDPolygons}) {
    GroupSites g;
    g.pts = pts;
    diagram(g, mode);
    EXPECT_EQ(g.opened, 1);
    EXPECT_EQ(g.finished, 1);
    EXPECT_EQ(g.groups_at_open, mode == vm_IDPolygons ? 10000 : 0);
    ASSERT_EQ(g.edges.size(), static_cast<size_t>(ref.record_count - 4));
    for (size_t i = 0; i < g.edges.size(); ++i) {
      const TRec& r = ref.records[i + 4];
      EXPECT_EQ(g.edges[i][0], ival(r, 0));
      EXPECT_EQ(g.edges[i][1], ival(r, 1));
      EXPECT_EQ(g.edges[i][2], r.geometry[0][0].x);
      EXPECT_EQ(g.edges[i][5], r.geometry[0][1].y);
    }
  }
  // without an assembly the polygon modes are an error, not a crash
  ListSites plain;
  plain.pts = pts;
  TGISArray a;
  plain.SiteCount = static_cast<int32_t>(pts.size());
  plain.OutputMode = vm_StepPolygons;
  plain.Format = gf_Array;
  plain.ResultArray = &a;
  EXPECT_THROW(plain.Run(), KvError);
}

TEST(Voronoi, FailuresLeaveNoFile) {
  // a site source that fails half way
  struct Failing : ListSites {
    void LoadSites() override { throw KvError(kGeneral, "boom"); }
  };
  Failing f;
  f.SiteCount = 5;
  f.OutputMode = vm_Cells;
  f.Format = gf_MIF;
  f.FileName = fresh_dir("voronoi_fail") + "cells";
  EXPECT_THROW(f.Run(), KvError);
  // an unwritable output
  ListSites v;
  v.pts = random_sites(20, 1);
  v.SiteCount = 20;
  v.OutputMode = vm_Cells;
  v.Format = gf_SHP;
  v.FileName = "/nonexistent-dir/cells";
  EXPECT_ANY_THROW(v.Run());
  // an edge run that fails in the middle of writing discards its layer
  struct Cut : ListSites {
    std::string path;
    void Progress(int32_t p) override {
      if (p >= 50 && p < 100) throw KvError(kCancelled);
    }
  };
  Cut c;
  c.pts = random_sites(500, 2);
  c.SiteCount = 500;
  c.OutputMode = vm_VoronoiEdges;
  c.Format = gf_MIF;
  const std::string dir = fresh_dir("voronoi_cut");
  c.FileName = dir + "edges";
  EXPECT_THROW(c.Run(), KvError);
  EXPECT_FALSE(std::ifstream(dir + "edges.mif").good());
  EXPECT_FALSE(std::ifstream(dir + "edges.mid").good());
}

TEST(Voronoi, NonFiniteSitesAreLeftOut) {
  std::vector<P> pts = random_sites(50, 21);
  std::vector<P> with_nan = pts;
  with_nan.push_back({std::nan(""), 5});
  with_nan.push_back({5, INFINITY});
  ListSites v;
  v.pts = with_nan;
  TGISArray a;
  v.SiteCount = static_cast<int32_t>(with_nan.size());
  v.OutputMode = vm_Cells;
  v.Format = gf_Array;
  v.ResultArray = &a;
  // the test source would widen the bounds to infinity: give the finite ones
  const Box b = clip_box(pts);
  v.own_bounds = true;
  v.bx0 = b.x0 + (b.x1 - b.x0) / 1.002 * 0.001;
  v.bx1 = b.x1 - (b.x1 - b.x0) / 1.002 * 0.001;
  v.by0 = b.y0 + (b.y1 - b.y0) / 1.002 * 0.001;
  v.by1 = b.y1 - (b.y1 - b.y0) / 1.002 * 0.001;
  EXPECT_EQ(v.Run(), 0);
  EXPECT_EQ(a.record_count, 50);
}

TEST(Voronoi, ColouredCellsFollowTheCostRamp) {
  ListSites v;
  v.pts = {{0, 0}, {10, 0}, {5, 8}, {5, 3}};
  v.costs = {0, 10, 5, 1e38};
  v.Colour = true;
  v.SiteCount = 4;
  v.OutputMode = vm_Cells;
  v.Format = gf_MIF;
  const std::string dir = fresh_dir("voronoi_colour");
  v.FileName = dir + "cells";
  v.Run();
  const std::string mif = read_file(dir + "cells.mif");
  for (int32_t c : {VoronoiRampColour(0), VoronoiRampColour(75), VoronoiRampColour(37), 16777215})
    EXPECT_NE(mif.find("Brush(2," + std::to_string(c) + ",16777215)"), std::string::npos) << c << "\n" << mif;
  EXPECT_EQ(VoronoiRampColour(0), 255 * 65536 + 255 * 256 + 192);
  EXPECT_EQ(VoronoiRampColour(75), 112 * 65536 + 60 * 256);
}

TEST(Voronoi, FilesReadBackThroughGdal) {
  if (!have_ogrinfo()) KORVO_SKIP_WITHOUT_TOOL("ogrinfo not installed");
  const std::vector<P> pts = random_sites(150, 17);
  const size_t edges = static_cast<size_t>(diagram(pts, vm_VoronoiEdges).record_count);
  const std::string dir = fresh_dir("voronoi_files");
  struct Out {
    TGISFormat f;
    const char* ext;
  };
  for (Out o : {Out{gf_MIF, ".mif"}, Out{gf_SHP, ".shp"}, Out{gf_GML2, ".xml"}}) {
    for (int32_t mode : {vm_Cells, vm_VoronoiEdges, vm_DelaunayTriangles}) {
      ListSites v;
      v.pts = pts;
      v.SiteCount = static_cast<int32_t>(pts.size());
      v.OutputMode = mode;
      v.Format = o.f;
      v.FileName = dir + "m" + std::to_string(mode) + "_" + std::to_string(o.f);
      v.Run();
      const size_t want = mode == vm_Cells ? pts.size() : mode == vm_VoronoiEdges ? edges : 2 * pts.size() - 2 - hull_size(pts);
      const std::string info = ogrinfo(v.FileName + o.ext);
      EXPECT_NE(info.find("Feature Count: " + std::to_string(want)), std::string::npos)
          << o.ext << " mode " << mode << "\n" << info.substr(0, 2000);
    }
  }
}

// The first interpreter that has SciPy and shapely (a version manager's
// python3 may hide the system's packages).
std::string oracle_python() {
  for (const char* py : {"python3", "/usr/bin/python3"})
    if (run(std::string(py) + " -c 'import scipy.spatial, shapely.ops; print(\"HAVE\")'").find("HAVE") != std::string::npos)
      return py;
  return {};
}

std::string fmt17(double v) {
  char b[40];
  std::snprintf(b, sizeof b, "%.17g", v);
  return b;
}

TEST(Voronoi, AgreesWithQhullAndGeos) {
  const std::string py = oracle_python();
  if (py.empty()) KORVO_SKIP_WITHOUT_TOOL("no python3 with scipy and shapely");
  std::vector<Case> cases = hard_cases();
  cases.push_back({"random", random_sites(500, 31)});
  cases.push_back({"random_small", random_sites(12, 32)});
  std::string dirs;
  for (const Case& c : cases) {
    const std::string dir = fresh_dir(std::string("voronoi_oracle_") + c.name);
    dirs += " '" + dir + "'";
    std::string sites;
    for (size_t i = 0; i < c.pts.size(); ++i)
      sites += std::to_string(i + 1) + "," + fmt17(c.pts[i].x) + "," + fmt17(c.pts[i].y) + "\n";
    write_file(dir + "sites.csv", sites);
    const Box b = clip_box(c.pts);
    write_file(dir + "box.csv", fmt17(b.x0) + "," + fmt17(b.y0) + "," + fmt17(b.x1) + "," + fmt17(b.y1) + "\n");
    // Delaunay edges are unique only for sites in general position.
    if (std::string(c.name).rfind("random", 0) == 0) {
      const TGISArray d = diagram(c.pts, vm_DelaunayEdges);
      std::string rows;
      for (int32_t r = 0; r < d.record_count; ++r)
        rows += std::to_string(ival(d.records[r], 1)) + "," + std::to_string(ival(d.records[r], 2)) + "\n";
      write_file(dir + "delaunay.csv", rows);
      const TGISArray t = diagram(c.pts, vm_DelaunayTriangles);
      rows.clear();
      for (int32_t r = 0; r < t.record_count; ++r)
        rows += std::to_string(ival(t.records[r], 1)) + "," + std::to_string(ival(t.records[r], 2)) + "," +
                std::to_string(ival(t.records[r], 3)) + "\n";
      write_file(dir + "triangles.csv", rows);
    }
    const TGISArray ve = diagram(c.pts, vm_VoronoiEdges);
    std::string edges;
    for (int32_t r = 0; r < ve.record_count; ++r) {
      const TRec& rec = ve.records[r];
      if (ival(rec, 0) == 0) continue;  // the box sides
      const TFloatPointArray& g = rec.geometry.at(0);
      edges += std::to_string(ival(rec, 0)) + "," + std::to_string(ival(rec, 1)) + "," + fmt17(g.front().x) + "," +
               fmt17(g.front().y) + "," + fmt17(g.back().x) + "," + fmt17(g.back().y) + "\n";
    }
    write_file(dir + "vedges.csv", edges);
    const TGISArray cells = diagram(c.pts, vm_Cells);
    std::string rows;
    for (int32_t r = 0; r < cells.record_count; ++r) {
      rows += std::to_string(ival(cells.records[r], 0)) + ";";
      const TFloatPointArray& ring = cells.records[r].geometry[0];
      for (size_t k = 0; k < ring.size(); ++k) rows += (k ? "," : "") + fmt17(ring[k].x) + " " + fmt17(ring[k].y);
      rows += "\n";
    }
    write_file(dir + "cells.csv", rows);
  }
  const std::string out = run(py + " '" + source_path("tests/isochrones/voronoi_oracle.py") + "'" + dirs);
  EXPECT_NE(out.find("ORACLE OK"), std::string::npos) << out;
}

TEST(MemoryPool, BlocksAreZeroedReusedAndOwned) {
  // 24 rounds to a power-of-two block, 40 does not: the ownership check takes either path
  for (size_t size : {size_t{24}, size_t{40}}) {
    SCOPED_TRACE(size);
    TMemoryPool pool(size);
    std::vector<void*> blocks;
    for (size_t i = 0; i < TMemoryPool::kClusterBlocks + 10; ++i) {
      void* b = pool.Alloc();
      const unsigned char* c = static_cast<const unsigned char*>(b);
      ASSERT_TRUE(std::all_of(c, c + size, [](unsigned char x) { return x == 0; }));
      std::memset(b, 0xAB, size);
      blocks.push_back(b);
    }
    EXPECT_EQ(pool.ClusterCount(), 2u);
    pool.Free(blocks[5]);
    void* again = pool.Alloc();
    EXPECT_EQ(again, blocks[5]);
    const unsigned char* c = static_cast<const unsigned char*>(again);
    EXPECT_TRUE(std::all_of(c, c + size, [](unsigned char x) { return x == 0; }));
    int outside = 0;
    EXPECT_THROW(pool.Free(&outside), KvError);
    for (size_t off : {size_t{1}, size_t{8}, size_t{16}})  // inside, not a block start
      EXPECT_THROW(pool.Free(static_cast<char*>(blocks[7]) + off), KvError) << off;
    pool.Free(blocks.back());  // in the second cluster
  }
}

TEST(Voronoi, EqualEventsKeepTheirOrderOnACocircularGrid) {
  // Every cell of the grid has four cocircular corners, so its circle events
  // tie; which diagonal comes out, and the order of the edges, follow from
  // the order the queue gives equal events (the latest first).
  std::vector<P> pts;
  for (int y = 0; y < 4; ++y)
    for (int x = 3; x >= 0; --x) pts.push_back({x * 10.0, y * 10.0});
  const std::vector<std::pair<int32_t, int32_t>> expected = {
      {4, 3},   {3, 2},   {2, 1},   {4, 8},   {3, 7},   {2, 6},   {1, 5},   {4, 7},   {8, 7},
      {3, 6},   {7, 6},   {2, 5},   {6, 5},   {8, 12},  {7, 11},  {6, 10},  {5, 9},   {8, 11},
      {12, 11}, {7, 10},  {11, 10}, {6, 9},   {10, 9},  {12, 16}, {11, 15}, {10, 14}, {9, 13},
      {12, 15}, {16, 15}, {11, 14}, {15, 14}, {10, 13}, {14, 13}};
  const TGISArray a = diagram(pts, vm_DelaunayEdges);
  std::vector<std::pair<int32_t, int32_t>> got;
  for (int32_t r = 0; r < a.record_count; ++r) got.push_back({ival(a.records[r], 1), ival(a.records[r], 2)});
  EXPECT_EQ(got, expected);
}

TEST(Voronoi, LargeRandomRunTilesTheBox) {
  // many sites: the bucketed structures and the pools past one cluster
  const std::vector<P> pts = random_sites(100000, 23, 5e5, 3e5);
  const TGISArray a = diagram(pts, vm_Cells);
  ASSERT_EQ(a.record_count, 100000);
  double total = 0;
  for (int32_t r = 0; r < a.record_count; ++r) total -= signed_area(a.records[r].geometry[0]);
  const Box b = clip_box(pts);
  EXPECT_NEAR(total, b.area(), 1e-9 * b.area());
}

}  // namespace
}  // namespace korvo::test
