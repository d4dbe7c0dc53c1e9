// Iso links, links split between centres and the cost grid, checked against
// the isocost results of the same start: every written piece's costs and
// step, how much of each link is covered, each part's centre and each grid
// cell's cost and centre; and the files read back through GDAL.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "../gisout/gis_test_util.h"
#include "capi/library.h"
#include "fixture_network.h"
#include "gisout/gis_writer.h"
#include "korvo.h"
#include "test_support.h"

using namespace korvo;
using namespace korvo::test;

namespace {

double number(const TGISValue& v) {
  if (auto* i = std::get_if<int32_t>(&v)) return *i;
  if (auto* d = std::get_if<double>(&v)) return *d;
  if (auto* s = std::get_if<std::string>(&v)) return std::stod(*s);
  return std::nan("");
}

struct Piece {
  int32_t link = 0;
  int32_t value = 0;  // step (iso links) or centre (split links)
  double cost1 = 0, cost2 = 0;
  std::vector<TFloatPoint> pts;
};

std::vector<Piece> pieces(bool costs) {
  const TGISArray& a = CalcResultArray();
  std::vector<Piece> out;
  for (int32_t i = 0; i < a.record_count; ++i) {
    const TRec& r = a.records[static_cast<size_t>(i)];
    Piece p;
    p.link = static_cast<int32_t>(number(r.values[0]));
    p.value = static_cast<int32_t>(number(r.values[1]));
    if (costs) {
      p.cost1 = number(r.values[2]);
      p.cost2 = number(r.values[3]);
    }
    for (const auto& s : r.geometry) p.pts.insert(p.pts.end(), s.begin(), s.end());
    out.push_back(p);
  }
  return out;
}

// A network with its geometry kept for the fraction of a point along a link.
struct Net {
  std::string dir;
  FixtureNetwork f;
  FixtureResult r;
  int32_t node(int32_t desc) const { return r.node(desc); }
  std::vector<FixturePoint> polyline(int32_t l) const {
    const FixtureLink& k = f.links[static_cast<size_t>(l - 1)];
    std::vector<FixturePoint> p{f.nodes[static_cast<size_t>(k.from - 1)]};
    p.insert(p.end(), k.vertices.begin(), k.vertices.end());
    p.push_back(f.nodes[static_cast<size_t>(k.to - 1)]);
    return p;
  }
  // Fraction of the link's length at which point q lies; NaN when off it.
  double fraction(int32_t l, TFloatPoint q) const {
    const auto p = polyline(l);
    double total = 0;
    for (size_t i = 1; i < p.size(); ++i) total += std::hypot(p[i].x - p[i - 1].x, p[i].y - p[i - 1].y);
    double cum = 0;
    for (size_t i = 1; i < p.size(); ++i) {
      const double sx = p[i].x - p[i - 1].x, sy = p[i].y - p[i - 1].y, len = std::hypot(sx, sy);
      const double t = ((q.x - p[i - 1].x) * sx + (q.y - p[i - 1].y) * sy) / (len * len);
      const double ex = p[i - 1].x + t * sx - q.x, ey = p[i - 1].y + t * sy - q.y;
      if (t >= -1e-9 && t <= 1 + 1e-9 && std::hypot(ex, ey) < 1e-6) return (cum + t * len) / total;
      cum += len;
    }
    return std::nan("");
  }
};

void load(Net& n, bool turn) {
  SetCoord(XYKm);
  SetUnit(Km);
  SetDirectory(n.dir.c_str());
  ASSERT_EQ(SetTurnMode(turn ? 1 : 0), 0);
  ASSERT_EQ(NWLoad(""), 0);
  SetShortest();
}

std::string test_name() {
  std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::replace(name.begin(), name.end(), '/', '-');
  return name;
}

// 1 -5- 2 -10- 3 -5- 4 along x, and an isolated link 5 - 6.
Net path_net(bool coord3 = true) {
  Net n;
  n.dir = fresh_dir("isolinks/" + test_name());
  auto& f = n.f;
  f.coord3 = coord3;
  const int32_t a = f.node(0, 0), b = f.node(5, 0), c = f.node(15, 0), d = f.node(20, 0);
  f.link(a, b);
  f.link(b, c);
  f.link(c, d);
  f.link(f.node(100, 100), f.node(101, 100));
  n.r = write_fixture_network(n.dir, f);
  return n;
}

// A 4 x 4 grid of 10 km cells with bent links, unequal detours and one-way
// streets, plus an isolated link.
Net grid_net() {
  Net n;
  n.dir = fresh_dir("isolinks/" + test_name());
  auto& f = n.f;
  auto at = [](int i, int j) { return 1 + i * 4 + j; };
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) f.node(10.0 * j + (i % 2) * 1.5, 10.0 * i + (j % 3) * 0.7);
  int k = 0;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      if (j < 3) {
        const FixturePoint& p = f.nodes[static_cast<size_t>(at(i, j) - 1)];
        // Every third link bends through a vertex.
        if (k++ % 3 == 0) f.link(at(i, j), at(i, j + 1), {{p.x + 4, p.y + 2.5}});
        else f.link(at(i, j), at(i, j + 1));
      }
      if (i < 3) f.link(at(i, j), at(i + 1, j));
    }
  // A long detour beside the first link: from near its from-node, its far
  // end is cheaper around the network.
  f.link(at(0, 0), at(0, 1), {{2, -12}, {8, -12}});
  f.link(f.node(200, 200), f.node(203, 204));
  n.r = write_fixture_network(n.dir, f);
  return n;
}

class IsoLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StepsClear();
    kvcalc().GISFormat = gf_Array;
  }
  void TearDown() override {
    StepsClear();
    kvcalc().GISFormat = gf_None;
    NWUnLoad();
    SetTurnMode(0);
    SetCoord(LatLong);
  }
  void steps(std::initializer_list<double> v) {
    StepsClear();
    for (double s : v) StepsAdd(s);
  }
  void centres(const std::vector<int32_t>& nodes) {
    for (size_t i = 0; i < nodes.size(); ++i) ASSERT_EQ(NodeListSet(static_cast<int32_t>(i + 1), nodes[i]), 0);
  }
};
// Node and turn mode.
class IsoLinks : public IsoLinkTest, public ::testing::WithParamInterface<bool> {};

// ---- exact cuts on a path ----

struct Want {
  int32_t link, step;
  double x1, x2, cost1, cost2;
};
struct PathCase {
  const char* what;
  std::vector<double> steps;
  std::vector<int32_t> centres;  // description nodes; none: from position q of link 2
  std::vector<Want> want;
  double q = 0;
};

TEST_P(IsoLinks, PiecesAreCutExactlyAtTheSteps) {
  Net n = path_net();
  load(n, GetParam());
  const std::vector<PathCase> cases = {
      {"entered at 5 over 10 with steps 10, 20: cut in the middle; an exit equal to the last step stays in it",
       {10, 20},
       {1},
       {{1, 1, 0, 5, 0, 5}, {2, 1, 5, 10, 5, 10}, {2, 2, 10, 15, 10, 15}, {3, 2, 15, 20, 15, 20}}},
      {"exits and entries equal to steps give no empty pieces",
       {5, 15, 20},
       {1},
       {{1, 1, 0, 5, 0, 5}, {2, 2, 5, 15, 5, 15}, {3, 3, 15, 20, 15, 20}}},
      {"a link entered at the largest step or beyond is left out", {12}, {1}, {{1, 1, 0, 5, 0, 5}, {2, 1, 5, 12, 5, 12}}},
      {"a link entered from both ends at equal cost is split in the middle",
       {4, 30},
       {2, 3},
       {{1, 1, 5, 1, 0, 4}, {1, 2, 1, 0, 4, 5}, {2, 1, 5, 9, 0, 4}, {2, 2, 9, 10, 4, 5},
        {2, 1, 15, 11, 0, 4}, {2, 2, 11, 10, 4, 5}, {3, 1, 15, 19, 0, 4}, {3, 2, 19, 20, 4, 5}}},
      {"from a position: the start link is left both ways at cost 0, its neighbours from their nodes",
       {3, 10},
       {},
       {{1, 1, 5, 4.5, 2.5, 3}, {1, 2, 4.5, 0, 3, 7.5}, {2, 1, 7.5, 10.5, 0, 3}, {2, 2, 10.5, 15, 3, 7.5},
        {2, 1, 7.5, 5, 0, 2.5}, {3, 2, 15, 17.5, 7.5, 10}},
       0.25},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.what);
    StepsClear();
    for (double s : c.steps) StepsAdd(s);
    std::vector<int32_t> nodes;
    for (int32_t d : c.centres) nodes.push_back(n.node(d));
    if (nodes.empty()) {
      ASSERT_EQ(IsoLink2Dyn("unused", 2, c.q), 0);
    } else {
      centres(nodes);
      ASSERT_EQ(IsoLink2("unused", static_cast<int32_t>(nodes.size())), 0);
    }
    auto got = pieces(true);
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      const Want& w = c.want[i];
      const Piece& p = got[i];
      SCOPED_TRACE(i);
      EXPECT_EQ(p.link, w.link);
      EXPECT_EQ(p.value, w.step);
      EXPECT_NEAR(p.cost1, w.cost1, 1e-4);
      EXPECT_NEAR(p.cost2, w.cost2, 1e-4);
      ASSERT_EQ(p.pts.size(), 2u);
      EXPECT_NEAR(p.pts.front().x, w.x1, 1e-6);
      EXPECT_NEAR(p.pts.back().x, w.x2, 1e-6);
      EXPECT_EQ(p.pts.front().y, 0);
    }
  }
}

// ---- the grid network against isocost ----

// Cost of reaching fraction t of link l after the last search, from the node
// costs and, for a start on a link, the start itself.
struct Reference {
  const Net& n;
  std::vector<double> node_cost;  // by node number
  std::vector<int32_t> status;    // by link
  int32_t start = 0;
  double q = 0;
  double at(int32_t l, double t) const {
    const FixtureLink& k = n.f.links[static_cast<size_t>(l - 1)];
    const double L = n.r.length[static_cast<size_t>(l)];
    const int32_t s = status[static_cast<size_t>(l)];
    double best = 1e38;
    const double a = node_cost[static_cast<size_t>(n.node(k.from))], b = node_cost[static_cast<size_t>(n.node(k.to))];
    if ((s == 0 || s == 512) && a < 1e36) best = std::min(best, a + t * L);
    if ((s == 0 || s == 1024) && b < 1e36) best = std::min(best, b + (1 - t) * L);
    if (l == start) {
      if (t >= q && s != 1024) best = std::min(best, (t - q) * L);
      if (t <= q && s != 512) best = std::min(best, (q - t) * L);
    }
    return best;
  }
};

Reference reference_after_search(const Net& n, const std::vector<int32_t>& closed) {
  Reference r{n, {}, std::vector<int32_t>(n.f.links.size() + 1, 0)};
  r.node_cost.assign(static_cast<size_t>(NodeMax()) + 1, 1e38);
  for (int32_t v = 1; v <= NodeMax(); ++v) r.node_cost[static_cast<size_t>(v)] = GetNodeCost(v);
  for (size_t i = 0; i + 1 < closed.size(); i += 2) r.status[static_cast<size_t>(closed[i])] = closed[i + 1];
  return r;
}

// Every piece's end costs and step against the reference, and the covered
// share of every link against the share the reference puts below S.
void expect_iso_links_match(const Net& n, const Reference& ref, const std::vector<double>& steps) {
  const double S = steps.back();
  std::map<int32_t, double> covered;
  for (const Piece& p : pieces(true)) {
    SCOPED_TRACE("link " + std::to_string(p.link) + " step " + std::to_string(p.value));
    ASSERT_GE(p.value, 1);
    ASSERT_LE(p.value, static_cast<int32_t>(steps.size()));
    const double t1 = n.fraction(p.link, p.pts.front()), t2 = n.fraction(p.link, p.pts.back());
    ASSERT_FALSE(std::isnan(t1) || std::isnan(t2)) << "a piece off its link";
    EXPECT_NEAR(p.cost1, ref.at(p.link, t1), 2e-3);
    EXPECT_NEAR(p.cost2, ref.at(p.link, t2), 2e-3);
    EXPECT_LE(p.cost1, p.cost2 + 1e-9) << "pieces run in the direction of travel";
    const double lo = p.value >= 2 ? steps[static_cast<size_t>(p.value - 2)] : 0.0;
    const double hi = steps[static_cast<size_t>(p.value - 1)];
    EXPECT_GE(p.cost1, lo - 1e-4);
    EXPECT_LE(p.cost2, hi + 1e-4);
    covered[p.link] += std::fabs(t2 - t1);
  }
  constexpr int kSamples = 2000;
  for (int32_t l = 1; l <= static_cast<int32_t>(n.f.links.size()); ++l) {
    int below = 0;
    for (int i = 0; i < kSamples; ++i)
      if (ref.at(l, (i + 0.5) / kSamples) < S) ++below;
    EXPECT_NEAR(covered[l], static_cast<double>(below) / kSamples, 2e-3) << "link " << l;
  }
}

// Node mode: in turn mode a link is entered at its own cost, not its node's.
TEST_F(IsoLinkTest, IsoLinksAgreeWithIsocostFromTheSameStarts) {
  Net n = grid_net();
  load(n, false);
  const std::vector<int32_t> closed = {5, 512, 12, 1024, 20, 1536};
  for (size_t i = 0; i < closed.size(); i += 2) ASSERT_EQ(CloseLink(closed[i], closed[i + 1]), 0);
  const std::vector<double> steps = {7.5, 16, 31};
  for (double s : steps) StepsAdd(s);
  for (const std::vector<int32_t>& cs : std::vector<std::vector<int32_t>>{{1}, {6}, {16}, {1, 16}, {6, 11, 3}}) {
    std::vector<int32_t> nodes;
    for (int32_t d : cs) nodes.push_back(n.node(d));
    SCOPED_TRACE("centres from description node " + std::to_string(cs[0]) + ", " + std::to_string(cs.size()));
    centres(nodes);
    ASSERT_EQ(IsoCostMulti(static_cast<int32_t>(nodes.size()), 0), 0);
    const Reference ref = reference_after_search(n, closed);
    ASSERT_EQ(IsoLink2("unused", static_cast<int32_t>(nodes.size())), 0);
    expect_iso_links_match(n, ref, steps);
  }
}

TEST_F(IsoLinkTest, IsoLinksFromAPositionAgreeWithIsocostDyn) {
  Net n = grid_net();
  load(n, false);
  const std::vector<int32_t> closed = {5, 512, 12, 1024, 20, 1536};
  for (size_t i = 0; i < closed.size(); i += 2) ASSERT_EQ(CloseLink(closed[i], closed[i + 1]), 0);
  const std::vector<double> steps = {4, 12.5, 26};
  for (double s : steps) StepsAdd(s);
  // Two-way start links, one with a vertex, and both kinds of one-way start.
  struct Start {
    int32_t link;
    double q;
  };
  const int32_t detour = static_cast<int32_t>(n.f.links.size()) - 1;
  for (Start s : {Start{1, 0.3}, Start{8, 0.5}, Start{5, 0.6}, Start{12, 0.25}, Start{detour, 0.1}, Start{detour, 0.93}}) {
    SCOPED_TRACE("start " + std::to_string(s.link) + "@" + std::to_string(s.q));
    ASSERT_EQ(IsoCostDyn(s.link, s.q, 0), 0);
    Reference ref = reference_after_search(n, closed);
    ref.start = s.link;
    ref.q = s.q;
    // The node readers answer for the start link's own ends; the reference
    // adds the start itself.
    ASSERT_EQ(IsoLink2Dyn("unused", s.link, s.q), 0);
    expect_iso_links_match(n, ref, steps);
    bool from_start = false;
    for (const Piece& p : pieces(true))
      if (p.link == s.link && p.cost1 == 0) from_start = true;
    EXPECT_TRUE(from_start) << "the start link is left from the position at cost 0";
  }
}

TEST_P(IsoLinks, SplitLinksGoToTheCheapestCentre) {
  Net n = grid_net();
  load(n, GetParam());
  ASSERT_EQ(CloseLink(5, 512), 0);
  ASSERT_EQ(CloseLink(12, 1024), 0);
  ASSERT_EQ(CloseLink(20, 1536), 0);
  const std::vector<int32_t> cs = {n.node(1), n.node(11), n.node(4)};
  // Each centre's own costs, for the cheapest centre at a point.
  std::vector<Reference> per;
  for (int32_t c : cs) {
    ASSERT_EQ(IsoCost(c, 0), 0);
    per.push_back(reference_after_search(n, {5, 512, 12, 1024, 20, 1536}));
  }
  for (int32_t count : {1, 3}) {
    SCOPED_TRACE(count);
    centres(cs);
    ASSERT_EQ(IsoLink4("unused", count), 0);
    std::map<int32_t, double> covered;
    for (const Piece& p : pieces(false)) {
      SCOPED_TRACE("link " + std::to_string(p.link));
      const double t1 = n.fraction(p.link, p.pts.front()), t2 = n.fraction(p.link, p.pts.back());
      ASSERT_FALSE(std::isnan(t1) || std::isnan(t2));
      EXPECT_GT(t1, t2) << "parts run towards the from-node";
      covered[p.link] += t1 - t2;
      if (GetParam()) continue;  // turn mode: the centre of the node, not of the point
      const double tm = (t1 + t2) / 2;
      double best = 1e38;
      for (int32_t i = 0; i < count; ++i) best = std::min(best, per[static_cast<size_t>(i)].at(p.link, tm));
      ASSERT_GE(p.value, 1);
      ASSERT_LE(p.value, count);
      EXPECT_NEAR(per[static_cast<size_t>(p.value - 1)].at(p.link, tm), best, 1e-3) << "centre " << p.value;
    }
    for (int32_t l = 1; l <= static_cast<int32_t>(n.f.links.size()); ++l) {
      const bool whole = l != 20 && l != static_cast<int32_t>(n.f.links.size());  // closed; isolated
      EXPECT_NEAR(covered[l], whole ? 1.0 : 0.0, 1e-6) << "link " << l;
    }
  }
}

// ---- the grid ----

struct Cell {
  double cost;
  int32_t centre;
};

// The grid's records as cells (column, row), each covered once; runs must be
// maximal.
std::map<std::pair<int32_t, int32_t>, Cell> grid_cells(double x0, double y0, double x1, double y1, int32_t ny,
                                                        int32_t nx) {
  std::map<std::pair<int32_t, int32_t>, Cell> cells;
  const TGISArray& a = CalcResultArray();
  EXPECT_EQ(a.fields.size(), 2u);
  std::map<int32_t, std::vector<std::pair<int32_t, Cell>>> runs;  // column -> (first row, value)
  for (int32_t i = 0; i < a.record_count; ++i) {
    const TRec& r = a.records[static_cast<size_t>(i)];
    const Cell c{number(r.values[0]), static_cast<int32_t>(number(r.values[1]))};
    const auto& g = r.geometry.at(0);
    EXPECT_EQ(g.size(), 5u);
    // Clockwise from the lower left: lower-left, upper-left, upper-right, lower-right.
    EXPECT_TRUE(g[0].x == g[1].x && g[1].y == g[2].y && g[2].x == g[3].x && g[3].y == g[0].y && g[0].y < g[1].y &&
                g[1].x < g[2].x && g[4].x == g[0].x && g[4].y == g[0].y);
    const int32_t col = static_cast<int32_t>(std::lround((g[0].x - x0) / (x1 - x0) * nx)) + 1;
    const int32_t ra = static_cast<int32_t>(std::lround((g[0].y - y0) / (y1 - y0) * ny)) + 1;
    const int32_t rb = static_cast<int32_t>(std::lround((g[1].y - y0) / (y1 - y0) * ny));
    for (int32_t row = ra; row <= rb; ++row) EXPECT_TRUE(cells.insert({{col, row}, c}).second) << "cell covered twice";
    runs[col].push_back({ra, c});
    runs[col].push_back({rb + 1, c});
  }
  for (auto& [col, v] : runs) {
    std::sort(v.begin(), v.end(), [](auto& p, auto& q) { return p.first < q.first; });
    for (size_t i = 1; i + 1 < v.size(); i += 2)
      if (v[i].first == v[i + 1].first) {
        EXPECT_FALSE(v[i].second.cost == v[i + 1].second.cost && v[i].second.centre == v[i + 1].second.centre)
            << "equal neighbours not merged in column " << col;
      }
  }
  return cells;
}

TEST_P(IsoLinks, GridCellsTakeTheirNearestNodesCostAndCentre) {
  Net n = grid_net();
  load(n, GetParam());
  const std::vector<int32_t> cs = {n.node(1), n.node(16)};
  centres(cs);
  const double x0 = -3.3, y0 = -2.9, x1 = 41.7, y1 = 38.6;
  const int32_t ny = 13, nx = 11;
  for (bool indexed : {false, true}) {
    if (indexed) {
      ASSERT_EQ(NodeIndexCreate(), 0);
    }
    for (double g : {0.0, 5.0}) {
      SCOPED_TRACE(std::to_string(g) + (indexed ? " indexed" : " scan"));
      ASSERT_EQ(IsoGrid(2, x0, y0, x1, y1, ny, nx, g), 0);
      const auto cells = grid_cells(x0, y0, x1, y1, ny, nx);
      ASSERT_EQ(IsoCostMulti(2, 0), 0);
      size_t written = 0;
      for (int32_t c = 1; c <= nx; ++c)
        for (int32_t r = 1; r <= ny; ++r) {
          const double x = x0 + (x1 - x0) * (c - 0.5) / nx, y = y0 + (y1 - y0) * (r - 0.5) / ny;
          int32_t best = 0;
          double bd = 1e300;
          for (size_t k = 0; k < n.f.nodes.size(); ++k) {
            const double d = std::hypot(n.f.nodes[k].x - x, n.f.nodes[k].y - y);
            if (d < bd) bd = d, best = n.node(static_cast<int32_t>(k + 1));
          }
          const double cost = GetNodeCost(best);
          const double want = g > 0 ? g * std::nearbyint(cost / g) : cost;
          const int32_t centre = static_cast<int32_t>(ResultGetNode(best));
          auto it = cells.find({c, r});
          SCOPED_TRACE("cell " + std::to_string(c) + "," + std::to_string(r));
          ASSERT_NE(it, cells.end());
          ++written;
          EXPECT_NEAR(it->second.cost, want, 1e-4);
          EXPECT_EQ(it->second.centre, centre);
        }
      EXPECT_EQ(cells.size(), written);
    }
  }
}

TEST_P(IsoLinks, GridRoundsHalvesToEvenMergesAlongYAndSkipsUnreachedCells) {
  // Nodes along y at costs 0, 15, 25 from the first, and an isolated link.
  Net n;
  n.dir = fresh_dir("isolinks/" + test_name());
  const int32_t a = n.f.node(0, 0), b = n.f.node(0, 15), c = n.f.node(0, 25);
  n.f.link(a, b);
  n.f.link(b, c);
  n.f.link(n.f.node(40, 10), n.f.node(40, 14));
  n.r = write_fixture_network(n.dir, n.f);
  load(n, GetParam());
  centres({n.node(a)});
  // Two columns over x -1..1 (nearest: the path), two over 39..41 (the
  // isolated link, never written); rows centred at y = 0, 15, 25.
  struct Case {
    double g;
    std::vector<std::pair<double, std::pair<double, double>>> runs;  // cost, rows' y span
  };
  const double r1 = -5 + 35.0 / 3, r2 = -5 + 70.0 / 3;  // row bounds
  for (const Case& k : {Case{0, {{0, {-5, r1}}, {15, {r1, r2}}, {25, {r2, 30}}}}, Case{10, {{0, {-5, r1}}, {20, {r1, 30}}}}}) {
    SCOPED_TRACE(k.g);
    ASSERT_EQ(IsoGrid(1, -1, -5, 1, 30, 3, 2, k.g), 0);
    ASSERT_EQ(CalcResultArray().record_count, static_cast<int32_t>(2 * k.runs.size()));
    for (int32_t i = 0; i < CalcResultArray().record_count; ++i) {
      const TRec& r = CalcResultArray().records[static_cast<size_t>(i)];
      const auto& want = k.runs[static_cast<size_t>(i) % k.runs.size()];
      EXPECT_NEAR(number(r.values[0]), want.first, 1e-9);
      EXPECT_EQ(number(r.values[1]), 1);
      EXPECT_NEAR(r.geometry[0][0].y, want.second.first, 1e-9);
      EXPECT_NEAR(r.geometry[0][1].y, want.second.second, 1e-9);
    }
    ASSERT_EQ(IsoGrid(1, 39, -5, 41, 30, 3, 2, k.g), 0);
    EXPECT_EQ(CalcResultArray().record_count, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, IsoLinks, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? std::string("turn") : std::string("node"); });

// ---- errors ----

TEST(IsoLinkErrors, ArgumentsAndMissingInputs) {
  kvcalc().GISFormat = gf_Array;
  NWUnLoad();
  StepsClear();
  StepsAdd(10);
  EXPECT_EQ(IsoLink2("x", 1), -10);
  EXPECT_EQ(IsoLink2Dyn("x", 1, 0.5), -10);
  EXPECT_EQ(IsoLink4("x", 1), -10);
  EXPECT_EQ(IsoGrid(1, 0, 0, 1, 1, 2, 2, 0), -10);

  Net n = path_net();
  load(n, false);
  ASSERT_EQ(NodeListSet(1, n.node(1)), 0);
  const int32_t cap = kvcalc().NodeListCapacity;
  for (int32_t bad : {0, -1, cap + 1}) {
    EXPECT_EQ(IsoLink2("x", bad), -30) << bad;
    EXPECT_EQ(IsoLink4("x", bad), -30) << bad;
  }
  ASSERT_EQ(CloseLink(2, 1536), 0);
  for (auto [l, q] : std::vector<std::pair<int32_t, double>>{
           {0, 0.5}, {LinkMax() + 1, 0.5}, {2, 0.5}, {1, 0}, {1, 1}, {1, -0.5}, {1, std::nan("")}})
    EXPECT_EQ(IsoLink2Dyn("x", l, q), -30) << l << "@" << q;
  struct G {
    int32_t n;
    double x0, y0, x1, y1;
    int32_t ny, nx;
    double g;
  };
  for (G g : {G{0, 0, 0, 1, 1, 2, 2, 0}, G{1, 2, 0, 1, 1, 2, 2, 0}, G{1, 0, 2, 1, 1, 2, 2, 0}, G{1, 0, 0, 1, 1, 1, 2, 0},
              G{1, 0, 0, 1, 1, 2, 1, 0}, G{1, 0, 0, 1, 1, 2, 2, -1}, G{1, 0, 0, std::nan(""), 1, 2, 2, 0},
              G{cap + 1, 0, 0, 1, 1, 2, 2, 0}})
    EXPECT_EQ(IsoGrid(g.n, g.x0, g.y0, g.x1, g.y1, g.ny, g.nx, g.g), -30) << g.n << " " << g.ny << " " << g.nx;

  // An empty step list has no largest step to bound the links by.
  StepsClear();
  EXPECT_EQ(IsoLink2("x", 1), -30);
  EXPECT_EQ(IsoLink2Dyn("x", 1, 0.5), -30);
  StepsAdd(10);

  // Files that cannot be written.
  kvcalc().GISFormat = gf_MIF;
  EXPECT_EQ(IsoLink2("", 1), -40);
  // A file that cannot be written is a general failure here; only the grid has -32.
  const std::string unwritable = n.dir + "missing/dir/x";
  EXPECT_EQ(IsoLink2(unwritable.c_str(), 1), -40);
  EXPECT_EQ(IsoLink2Dyn(unwritable.c_str(), 1, 0.5), -40);
  EXPECT_EQ(IsoLink4(unwritable.c_str(), 1), -40);
  EXPECT_EQ(IsoLink2(nullptr, 1), -40);
  kvcalc().GISFormat = gf_Array;
  NWUnLoad();

  Net bare = path_net(false);
  load(bare, false);
  EXPECT_EQ(IsoLink2("x", 1), -46);
  EXPECT_EQ(IsoLink2Dyn("x", 1, 0.5), -46);
  EXPECT_EQ(IsoLink4("x", 1), -46);
  EXPECT_EQ(IsoGrid(1, 0, 0, 20, 1, 2, 2, 0), 0) << "the grid needs no link geometry";
  NWUnLoad();
  StepsClear();
  kvcalc().GISFormat = gf_None;
  SetCoord(LatLong);
}

// ---- files and progress ----

TEST(IsoLinkFiles, LayersReadBackThroughGdal) {
  if (!have_ogrinfo()) KORVO_SKIP_WITHOUT_TOOL("ogrinfo not installed");
  Net n = grid_net();
  load(n, false);
  ASSERT_EQ(NodeListSet(1, n.node(1)), 0);
  ASSERT_EQ(NodeListSet(2, n.node(16)), 0);
  StepsClear();
  StepsAdd(8);
  StepsAdd(20);
  std::vector<int> progress;
  kvcalc().OnIsoChroneProgress = [&](int p) { progress.push_back(p); };
  struct Out {
    TGISFormat f;
    const char* ext;
  };
  for (Out o : {Out{gf_MIF, ".mif"}, Out{gf_SHP, ".shp"}, Out{gf_GML2, ".xml"}}) {
    SCOPED_TRACE(o.ext);
    kvcalc().GISFormat = gf_Array;
    ASSERT_EQ(IsoLink2("unused", 2), 0);
    const int32_t links2 = CalcResultArray().record_count;
    ASSERT_EQ(IsoLink4("unused", 2), 0);
    const int32_t links4 = CalcResultArray().record_count;
    ASSERT_EQ(IsoGrid(2, 0, 0, 30, 30, 6, 5, 0), 0);
    const int32_t cells = CalcResultArray().record_count;
    ASSERT_GT(links2, 0);
    kvcalc().GISFormat = o.f;
    const std::string base = n.dir + "out" + std::to_string(o.f);
    progress.clear();
    ASSERT_EQ(IsoLink2((base + "_l2").c_str(), 2), 0);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), 0);
    EXPECT_EQ(progress.back(), 0);
    EXPECT_EQ(*std::max_element(progress.begin(), progress.end()), 100);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end() - 1));
    ASSERT_EQ(IsoLink2DynA((base + "_dyn").c_str(), 3, 0.5f), 0);
    ASSERT_EQ(IsoLink4((base + "_l4").c_str(), 2), 0);
    ASSERT_EQ(IsoGrid(2, 0, 0, 30, 30, 6, 5, 0), 0);
    auto expect = [&](const std::string& path, int32_t count, std::initializer_list<const char*> fields) {
      const std::string info = ogrinfo(path);
      EXPECT_NE(info.find("Feature Count: " + std::to_string(count)), std::string::npos) << path << "\n"
                                                                                           << info.substr(0, 1500);
      for (const char* f : fields) EXPECT_NE(info.find(std::string(f) + ":"), std::string::npos) << path << " " << f;
    };
    expect(base + "_l2" + o.ext, links2, {"ID", "Step", "Cost1", "Cost2"});
    expect(base + "_l4" + o.ext, links4, {"ID", "Center_ID"});
    expect(n.dir + "isogrid" + o.ext, cells, {"cost", "node"});
  }
  kvcalc().OnIsoChroneProgress = nullptr;
  kvcalc().GISFormat = gf_None;
  StepsClear();
  NWUnLoad();
  SetCoord(LatLong);
}

}  // namespace
