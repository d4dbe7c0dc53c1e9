// The topology builder: numbering, files, grid, report, checks and failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <regex>

#include "creation/builder.h"
#include "creation_support.h"
#include "capi/library.h"
#include "korvo.h"

using namespace korvo::test;
using korvo::creation::grid_for;
using korvo::creation::grid_walk;
using korvo::creation::GridGeom;

namespace {

bool exists(const std::string& p) { return std::filesystem::exists(p); }

ShpRecord rec(std::vector<double> xy) {
  ShpRecord r;
  r.xy = std::move(xy);
  return r;
}

// Builds a metre network from the records in a fresh folder; returns the folder.
std::string build(const std::string& name, const std::vector<ShpRecord>& recs, int32_t expect = 0) {
  const std::string dir = fresh_dir("creation/" + name);
  write_shapefile(dir + "r", recs);
  SetDirectory(dir.c_str());
  SetCoord(7);
  EXPECT_EQ(NWCreateSHP("r", 0, ""), expect) << name;
  return dir;
}

struct GridFile {
  double min_x, min_y, max_x, max_y, cw, ch;
  int32_t nx, ny;
  std::vector<int32_t> ends, entries;
  std::vector<int32_t> cell(int32_t c) const {
    const int32_t b = c == 0 ? 0 : ends[c - 1];
    return {entries.begin() + b, entries.begin() + ends[c]};
  }
};
GridFile read_grid(const std::string& path) {
  const std::string d = read_file(path);
  GridFile g;
  std::memcpy(&g.min_x, d.data(), 48);
  std::memcpy(&g.nx, d.data() + 48, 4);
  std::memcpy(&g.ny, d.data() + 52, 4);
  g.ends.resize(std::size_t(g.nx) * g.ny);
  std::memcpy(g.ends.data(), d.data() + 56, g.ends.size() * 4);
  g.entries.resize(g.ends.empty() ? 0 : g.ends.back());
  std::memcpy(g.entries.data(), d.data() + 56 + g.ends.size() * 4, g.entries.size() * 4);
  return g;
}

TEST(GridWalk, CellsCrossedBySegments) {
  GridGeom g;
  g.min_x = 0, g.min_y = 0, g.cell_w = 1, g.cell_h = 1, g.nx = 4, g.ny = 4;
  auto cell = [&](int c, int r) { return c * g.ny + r; };
  struct Case {
    double x1, y1, x2, y2;
    std::vector<int32_t> cells;
  } cases[] = {
      {0.5, 0.5, 0.7, 0.2, {cell(0, 0)}},
      {0.5, 0.5, 0.5, 3.5, {cell(0, 0), cell(0, 1), cell(0, 2), cell(0, 3)}},
      {3.5, 0.5, 0.5, 0.5, {cell(3, 0), cell(2, 0), cell(1, 0), cell(0, 0)}},
      // Exactly through the corners: diagonal steps only.
      {0.5, 0.5, 3.5, 3.5, {cell(0, 0), cell(1, 1), cell(2, 2), cell(3, 3)}},
      {0.5, 0.2, 2.5, 0.9, {cell(0, 0), cell(1, 0), cell(2, 0)}},
      {0.2, 0.1, 1.9, 2.9, {cell(0, 0), cell(0, 1), cell(1, 1), cell(1, 2)}},
      {3.9, 3.9, 0.1, 2.2, {cell(3, 3), cell(2, 3), cell(1, 3), cell(1, 2), cell(0, 2)}},
      // Outside the grid: clamped to the border cells.
      {-5, 0.5, 9, 0.5, {cell(0, 0), cell(1, 0), cell(2, 0), cell(3, 0)}},
  };
  std::vector<int32_t> got;
  for (const auto& c : cases) {
    grid_walk(g, c.x1, c.y1, c.x2, c.y2, got);
    EXPECT_EQ(got, c.cells) << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2;
  }
  // Rounding can never make the walk run on: the steps are bounded by the
  // distance in cells, even for a segment that grazes every corner.
  g.nx = g.ny = 1000;
  g.cell_w = g.cell_h = 0.1;
  grid_walk(g, 0.05, 0.05 + 1e-15, 99.95, 99.95, got);
  EXPECT_LE(got.size(), 2000u);
  EXPECT_EQ(got.back(), 999 * 1000 + 999);
  grid_walk(g, std::nan(""), 0, 5, 5, got);
  EXPECT_LE(got.size(), 200u);
}

TEST(GridSize, DegenerateExtentsStayUsable) {
  struct Case {
    double x1, y1, x2, y2;
  } cases[] = {{5, 0, 5, 100}, {0, 7, 100, 7}, {3, 3, 3, 3}, {1e38, 1e38, -1e38, -1e38}, {-1e308, 0, 1e308, 1}};
  for (const auto& c : cases) {
    const GridGeom g = grid_for(c.x1, c.y1, c.x2, c.y2, 10, 50);
    EXPECT_GE(g.nx, 2);
    EXPECT_GE(g.ny, 2);
    EXPECT_TRUE(std::isfinite(g.cell_w) && g.cell_w > 0);
    EXPECT_TRUE(std::isfinite(g.cell_h) && g.cell_h > 0);
    if (c.x1 <= c.x2 && std::isfinite(c.x2 - c.x1)) {
      EXPECT_EQ(g.col(c.x1), g.col(c.x1));
      EXPECT_LE(g.min_x, c.x1);
      EXPECT_LE(g.min_y, c.y1);
      EXPECT_GE(g.min_x + g.nx * g.cell_w, c.x2);
      EXPECT_GE(g.min_y + g.ny * g.cell_h, c.y2);
    }
  }
  // The usual case follows the cell count: 1000 objects at 50 a cell, square.
  const GridGeom g = grid_for(0, 0, 100, 100, 1000, 50);
  EXPECT_EQ(g.nx, 4);
  EXPECT_EQ(g.ny, 5);
}

// The point order that numbers nodes: enough points for many sort buckets,
// with x values shared by several points, negative and far-apart values
// (which squeeze most points into one bucket), against one plain sort.
TEST(PointStore, OrderedMatchesAPlainSort) {
  using korvo::creation::TXYTree;
  struct Case {
    const char* name;
    double (*x)(int);
  } cases[] = {
      {"grid", [](int i) { return double((i * 7919LL) % 1000) * 0.25 - 100; }},
      {"outliers", [](int i) { return i == 5 ? -1e300 : i == 6 ? 1e300 : double(i % 5000); }},
      {"one x", [](int) { return 3.0; }},
  };
  for (const Case& c : cases) {
    TXYTree t;
    const int n = 300000;
    for (int i = 0; i < n; ++i) t.add_end(c.x(i), double((i * 104729LL) % 977), 1);
    std::vector<uint32_t> want(t.count());
    for (uint32_t r = 1; r <= t.count(); ++r) want[r - 1] = r;
    std::sort(want.begin(), want.end(), [&](uint32_t a, uint32_t b) {
      return t.rec(a).x < t.rec(b).x || (t.rec(a).x == t.rec(b).x && t.rec(a).y < t.rec(b).y);
    });
    double last = 0;
    bool monotone = true;
    EXPECT_EQ(t.ordered([&](double f) {
      monotone = monotone && f >= last && f <= 1;
      last = f;
    }),
              want)
        << c.name;
    EXPECT_TRUE(monotone) << c.name;
    EXPECT_EQ(last, 1.0) << c.name;
  }
}

// One vertical road: a grid of at least 2 x 2 cells around it, and spatial
// search finds its nodes.
TEST(Builder, VerticalRoadGivesUsableGrid) {
  const std::string dir = build("vertical", {rec({5, 0, 5, 50}), rec({5, 50, 5, 100})});
  const GridFile g = read_grid(dir + "spatialindex.bin");
  EXPECT_GE(g.nx, 2);
  EXPECT_GE(g.ny, 2);
  EXPECT_GT(g.cw, 0);
  EXPECT_LT(g.min_x, 5);
  EXPECT_GT(g.max_x, 5);
  ASSERT_EQ(NWLoad(""), 0);
  int32_t node = 0;
  double dist = -1;
  ASSERT_EQ(Coordinate2Node(5.2, 99, &node, &dist), 0);
  EXPECT_DOUBLE_EQ(NodeCoordY(node), 100);
  NWUnLoad();
}

// Node numbers by valency, then x, then y; slots in link order; grid entries.
TEST(Builder, NumberingSlotsAndGrid) {
  const std::string dir = build("numbering", {rec({0, 0, 10, 0}), rec({10, 0, 10, 10}), rec({10, 10, 0, 0}),
                                               rec({10, 0, 20, 0}), rec({0, 0, 0, -10}), rec({10, 10, 10, 10, 5, 15, 10, 10})});
  ASSERT_EQ(NWLoad(""), 0);
  ASSERT_EQ(NodeMax(), 5);
  // (10,0) has 3 ends... (0,0) 3, (10,10) 2 + loop 2 = 4.
  const double xs[] = {10, 0, 10, 0, 20}, ys[] = {10, 0, 0, -10, 0};
  const int32_t val[] = {4, 3, 3, 1, 1};
  for (int32_t n = 1; n <= 5; ++n) {
    EXPECT_EQ(NodeCoordX(n), xs[n - 1]) << n;
    EXPECT_EQ(NodeCoordY(n), ys[n - 1]) << n;
    EXPECT_EQ(Valency(n), val[n - 1]) << n;
  }
  // The loop link 6 occurs twice at node 1, after links 2 and 3.
  EXPECT_EQ(Node2Link(1, 1), 2);
  EXPECT_EQ(Node2Link(1, 2), 3);
  EXPECT_EQ(Node2Link(1, 3), 6);
  EXPECT_EQ(Node2Link(1, 4), 6);
  NWUnLoad();
  const auto rep = text_lines(dir + "network_report.txt");
  EXPECT_TRUE(has_line(rep, "Maximum valency: 4"));
  EXPECT_TRUE(has_line(rep, "Explanation: Normal detailed street data"));
  EXPECT_TRUE(has_line(rep, "Links in database: 6"));
  EXPECT_TRUE(has_line(rep, "Nodes created: 5"));
  EXPECT_TRUE(has_line(rep, "Return code: 0"));
  // Every link is listed in the cells of its segments and every node once.
  const GridFile g = read_grid(dir + "spatialindex.bin");
  std::vector<int> nodes_seen(6, 0);
  for (int32_t c = 0; c < g.nx * g.ny; ++c) {
    const auto e = g.cell(c);
    for (std::size_t i = 1; i < e.size(); ++i) EXPECT_LT(e[i - 1], e[i]);
    for (int32_t v : e)
      if (v > 6) ++nodes_seen[v - 6];
  }
  for (int32_t n = 1; n <= 5; ++n) EXPECT_EQ(nodes_seen[n], 1);
}

TEST(Builder, RingAndAllSkipped) {
  std::string dir = build("ring", {rec({0, 0, 10, 0, 10, 10, 0, 0})});
  auto rep = text_lines(dir + "network_report.txt");
  EXPECT_TRUE(has_line(rep, "Maximum valency: 2"));
  EXPECT_TRUE(has_line(rep, "Nodes created: 1"));
  ASSERT_EQ(NWLoad(""), 0);
  EXPECT_EQ(Valency(1), 2);
  NWUnLoad();
  ShpRecord null_shape;
  null_shape.type = 0;
  dir = build("skipped", {null_shape, null_shape});
  rep = text_lines(dir + "network_report.txt");
  EXPECT_TRUE(has_line(rep, "Maximum valency: 1"));
  EXPECT_TRUE(has_line(rep, "Explanation: All your links are isolated (error)"));
  EXPECT_TRUE(has_line(rep, "Links in database: 2"));
  EXPECT_EQ(read_file(dir + "link.bin"), std::string(16, '\0'));
}

TEST(Builder, TooManyLinksAtOnePoint) {
  std::vector<ShpRecord> recs;
  for (int i = 0; i < 1901; ++i) recs.push_back(rec({0, 0, std::cos(i * 0.01), std::sin(i * 0.01) + 2}));
  const std::string dir = build("toomany", recs, -14);
  for (const char* f : {"node.bin", "link.bin", "dist.bin", "coord.bin", "coord3.bin", "spatialindex.bin"})
    EXPECT_FALSE(exists(dir + f)) << f;
  EXPECT_TRUE(has_line(text_lines(dir + "network_report.txt"), "Return code: -14"));
  recs.pop_back();
  build("toomany", recs, 0);
}

TEST(Builder, EncryptedFilesLoadWithTheirKey) {
  const std::vector<ShpRecord> recs = {rec({0, 0, 10, 0, 10, 5}), rec({10, 5, 20, 5}), rec({20, 5, 0, 0})};
  const std::string plain = build("key0", recs);
  SetEncryptionKey(-12345);
  const std::string keyed = build("keyK", recs);
  SetEncryptionKey(0);
  for (const char* f : {"node.bin", "link.bin", "dist.bin", "coord.bin", "coord3.bin"})
    EXPECT_NE(read_file(plain + f), read_file(keyed + f)) << f;
  EXPECT_EQ(read_file(plain + "spatialindex.bin"), read_file(keyed + "spatialindex.bin"));
  SetEncryptionKey(-12345);
  ASSERT_EQ(NWLoad(""), 0);
  EXPECT_EQ(NodeMax(), 3);
  EXPECT_EQ(Link2FromNode(2), Link2ToNode(1));
  EXPECT_NEAR(NetworkLength(), 0.015 + 0.010 + std::hypot(20, 5) / 1000, 1e-7);
  double x, y;
  ASSERT_EQ(CoordinateExtract(1, 1, &x, &y), 0);
  EXPECT_EQ(x, 10);
  EXPECT_EQ(y, 0);
  NWUnLoad();
  SetEncryptionKey(0);
}

TEST(Builder, Coord2HoldsTheVerticesNextToTheEnds) {
  const std::string dir = fresh_dir("creation/coord2");
  write_shapefile(dir + "r", {rec({0, 0, 1, 1, 2, 2, 3, 3}), ShpRecord{{}, 1, 0}, rec({3, 3, 9, 9})});
  SetDirectory(dir.c_str());
  SetCoord(7);
  SetCoord2(1);
  ASSERT_EQ(NWCreateSHP("r", 0, ""), 0);
  SetCoord2(0);
  const std::string d = read_file(dir + "coord2.bin");
  ASSERT_EQ(d.size(), 96u);
  double v[12];
  std::memcpy(v, d.data(), 96);
  const double want[12] = {1, 1, 2, 2, 0, 0, 0, 0, 9, 9, 3, 3};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(v[i], want[i]) << i;
}

TEST(Builder, SpatialIndexIniValues) {
  std::vector<ShpRecord> recs;
  for (int i = 0; i < 400; ++i) recs.push_back(rec({double(i % 20), double(i / 20), i % 20 + 0.5, i / 20 + 0.5}));
  struct Case {
    const char* ini;
    int32_t cells;  // nx * ny expected: 400 objects in a square
  } cases[] = {{"0\n", 3 * 3}, {"-5\n", 3 * 3}, {"abc\n", 3 * 3}, {"", 3 * 3}, {"10\n", 6 * 7}, {"1\r\n", 20 * 20}};
  for (const auto& c : cases) {
    const std::string dir = fresh_dir("creation/ini");
    write_shapefile(dir + "r", recs);
    write_file(dir + "spatialindex.ini", c.ini);
    SetDirectory(dir.c_str());
    SetCoord(7);
    SetSpatialIndexLinksPerCell(50);
    ASSERT_EQ(NWCreateSHP("r", 0, ""), 0) << c.ini;
    const GridFile g = read_grid(dir + "spatialindex.bin");
    EXPECT_EQ(g.nx * g.ny, c.cells) << c.ini;
  }
  EXPECT_EQ(GetSpatialIndexLinksPerCell(), 1);
  SetSpatialIndexLinksPerCell(50);
}

TEST(Builder, NodeFileAndReportNumbers) {
  const std::string dir = fresh_dir("creation/nodefile");
  write_shapefile(dir + "r", {rec({0, 0, 1000, 0}), rec({1000, 0, 1000, 500})});
  SetDirectory(dir.c_str());
  SetCoord(7);
  SetGISFormat(0);
  SetZLevelFile("elevation.txt");  // the default, and absent from the folder
  ASSERT_EQ(NWCreateSHP("r", 1, ""), 0);
  SetGISFormat(2);
  const auto mif = text_lines(dir + "node.mif");
  std::vector<std::string> points;
  for (const auto& l : mif)
    if (l.rfind("Point ", 0) == 0) points.push_back(l);
  EXPECT_EQ(points, (std::vector<std::string>{"Point 1000 0", "Point 0 0", "Point 1000 500"}));
  EXPECT_TRUE(has_line(mif, "  Result Decimal(11,3)"));
  EXPECT_EQ(text_lines(dir + "node.mid"), (std::vector<std::string>{"0", "0", "0"}));
  // The outside reader of the format agrees.
  if (std::system("ogrinfo --version > /dev/null 2>&1") == 0) {
    const std::string out = dir + "ogrinfo.txt";
    ASSERT_EQ(std::system(("ogrinfo -ro -al -so " + dir + "node.mif > " + out + " 2>&1").c_str()), 0);
    EXPECT_NE(read_file(out).find("Feature Count: 3"), std::string::npos) << read_file(out);
  }
  const auto rep = text_lines(dir + "network_report.txt");
  ASSERT_GE(rep.size(), 12u);
  EXPECT_EQ(rep[0], std::string(45, '*'));
  EXPECT_EQ(rep[2], "Report for creation of network with Korvo 2.44d");
  EXPECT_TRUE(std::regex_match(rep[6], std::regex("Start: \\d\\d-[A-Z][a-z][a-z]-\\d{4} \\d\\d:\\d\\d:\\d\\d")))
      << rep[6];
  EXPECT_TRUE(std::regex_match(rep.back(), std::regex("End:   \\d\\d-[A-Z][a-z][a-z]-\\d{4} \\d\\d:\\d\\d:\\d\\d")))
      << rep.back();
  EXPECT_TRUE(has_line(rep, "Total length of streets: 1.5 km"));
  EXPECT_TRUE(has_line(rep, "Average per link: 0.75 km"));
  EXPECT_TRUE(has_line(rep, "                  750 meter"));
  EXPECT_TRUE(has_line(rep, "Coordinate unit: Meter"));
  const auto missing = std::find(rep.begin(), rep.end(), "File for Z-level modification not found:");
  ASSERT_NE(missing, rep.end());
  ASSERT_NE(missing + 1, rep.end());
  EXPECT_EQ(missing[1], dir + "elevation.txt");
  EXPECT_FALSE(has_line(rep, "No Z-level modification"));

  // Without a file name the report says so instead.
  SetZLevelFile("");
  ASSERT_EQ(NWCreateSHP("r", 0, ""), 0);
  SetZLevelFile("elevation.txt");
  const auto none = text_lines(dir + "network_report.txt");
  EXPECT_TRUE(has_line(none, "No Z-level modification"));
  EXPECT_FALSE(has_line(none, "File for Z-level modification not found:"));
}

// Findings of the geometry check, one object each.
TEST(Builder, GeometryFindings) {
  struct Case {
    std::vector<double> xy;
    const char* finding;  // nullptr: none
  } cases[] = {
      {{0, 0, 10, 0, 10, 10, 0, 0}, "(5) Object 1 is a loop link"},
      {{0, 0, 10, 0, 10, 10, 10, 0, 20, 0}, "(6) Object 1 has duplicate vertices (may mean self-intersecting)"},
      {{0, 0, 10, 0, 10, 10, 5, -5}, "(7) Object 1 is self-intersecting"},
      {{0, 0, 10, 0, 0, 1}, "(8) Object 1 has a very sharp turn"},
      {{0, 0, 10, 0, 10, 10, 20, 10}, nullptr},
      {{3, 3, 3, 3}, "(4) Object 1 has zero length"},
  };
  const char* const all[] = {"(4)", "(5)", "(6)", "(7)", "(8)"};
  for (int check : {10, 0}) {
    SetExtendedDataCheck(check);
    EXPECT_EQ(GetExtendedDataCheck(), check);
    for (const auto& c : cases) {
      const std::string dir = build("findings", {rec(c.xy)});
      const auto rep = text_lines(dir + "network_report.txt");
      for (const char* tag : all) {
        bool found = false;
        for (const auto& l : rep) found |= l.rfind(tag, 0) == 0;
        const bool want = c.finding && std::string(c.finding).rfind(tag, 0) == 0 &&
                          (check > 0 || std::string(tag) == "(4)");
        EXPECT_EQ(found, want) << tag << " check " << check << " " << (c.finding ? c.finding : "none");
      }
      if (c.finding && check > 0) {
        EXPECT_TRUE(has_line(rep, c.finding));
      }
    }
  }
  SetExtendedDataCheck(0);
}

// A Z-level file moves an end point by 0.1 m in the level's direction, so
// line ends of different levels do not join.
TEST(Builder, ZLevelShift) {
  const std::string dir = fresh_dir("creation/zlevel");
  write_shapefile(dir + "r", {rec({0, 0, 100, 0}), rec({100, 0, 100, 100}), rec({100, 0, 200, 0})});
  write_file(dir + "levels.txt", "0 0\n1 0\n0 0\n");
  SetDirectory(dir.c_str());
  SetCoord(7);
  SetZLevelFile("levels.txt");
  ASSERT_EQ(NWCreateSHP("r", 0, ""), 0);
  SetZLevelFile("elevation.txt");
  EXPECT_TRUE(has_line(text_lines(dir + "network_report.txt"), "Using Z-level modification:"));
  ASSERT_EQ(NWLoad(""), 0);
  EXPECT_EQ(NodeMax(), 5);
  const int32_t n = Link2FromNode(2);
  // 0.1 m in the single-precision metre factor.
  EXPECT_NEAR(NodeCoordX(n), 100 + 0.1 * std::sin(20 * M_PI / 180), 1e-7);
  EXPECT_NEAR(NodeCoordY(n), 0.1 * std::cos(20 * M_PI / 180), 1e-7);
  EXPECT_NE(NodeCoordY(n), 0);
  EXPECT_EQ(Link2ToNode(1), Link2FromNode(3));
  NWUnLoad();
}

TEST(Builder, ThreeDimensionalNodes) {
  const std::string dir = fresh_dir("creation/node3d");
  write_shapefile(dir + "r", {rec({0, 0, 100, 0}), rec({100, 0, 200, 0}), rec({200, 0, 300, 0}), rec({50, 50, 0, 0})});
  write_file(dir + "lv.txt", "1 1\n2 1\n1 1\n0 3\n");
  SetDirectory(dir.c_str());
  SetCoord(7);
  SetGISFormat(0);
  ASSERT_EQ(NWCreateSHP("r", 0, ""), 0);
  const std::string node_bin = read_file(dir + "node.bin");
  ASSERT_EQ(NW3DNodesSHP("r", "lv.txt"), 0);
  std::vector<std::string> points;
  for (const auto& l : text_lines(dir + "Node_3D.mif"))
    if (l.rfind("Point ", 0) == 0) points.push_back(l);
  // (100,0) meets levels 1 and 2; (0,0) meets 1 and 3; (200,0) has 1 twice.
  EXPECT_EQ(points, (std::vector<std::string>{"Point 0 0", "Point 100 0"}));
  EXPECT_TRUE(has_line(text_lines(dir + "Node_3D.mif"), "    Symbol (33,16776960,12)") ||
              has_line(text_lines(dir + "Node_3D.mif"), "    Symbol(33,16776960,12)"));
  // A failing check run leaves the network of the folder alone.
  EXPECT_EQ(NW3DNodesSHP("r", "missing.txt"), -32);
  EXPECT_EQ(NW3DNodesSHP("nothing", "lv.txt"), -32);
  EXPECT_EQ(read_file(dir + "node.bin"), node_bin);
  SetGISFormat(2);
}

// The source rewritten between the scan and the build pass (from the
// progress event once the nodes are numbered): a link end that moved,
// to a new place or onto another node, fails the run and leaves no network.
TEST(Builder, SourceChangedBetweenThePasses) {
  struct Case {
    const char* name;
    double x0;  // new start of the first record
    int32_t code;
  } cases[] = {{"same", 0, 0}, {"new place", 0.5, -40}, {"onto another node", 5, -40}};
  for (const Case& c : cases) {
    const std::string dir = fresh_dir(std::string("creation/changed_") + (c.code ? std::to_string(int(c.x0 * 10)) : "same"));
    std::vector<ShpRecord> recs;
    for (int i = 0; i < 3000; ++i) recs.push_back(rec({double(i), 0, double(i + 1), 0}));
    write_shapefile(dir + "r", recs);
    recs[0].xy[0] = c.x0;
    SetDirectory(dir.c_str());
    SetCoord(7);
    bool rewritten = false;
    korvo::kvbase().OnNWCreateProgress = [&](int p, bool&) {
      if (p >= 12 && !rewritten) {
        write_shapefile(dir + "r", recs);
        rewritten = true;
      }
    };
    EXPECT_EQ(NWCreateSHP("r", 0, ""), c.code) << c.name;
    korvo::kvbase().OnNWCreateProgress = nullptr;
    EXPECT_TRUE(rewritten) << c.name;
    EXPECT_EQ(exists(dir + "link.bin"), c.code == 0) << c.name;
  }
}

TEST(Builder, CancelDeletesTheNetwork) {
  const std::string dir = fresh_dir("creation/cancel");
  std::vector<ShpRecord> recs;
  for (int i = 0; i < 3000; ++i) recs.push_back(rec({double(i), 0, double(i + 1), 0}));
  write_shapefile(dir + "r", recs);
  SetDirectory(dir.c_str());
  SetCoord(7);
  std::vector<int> seen;
  korvo::kvbase().OnNWCreateProgress = [&](int p, bool& stop) {
    seen.push_back(p);
    stop = p >= 50;
  };
  EXPECT_EQ(NWCreateSHP("r", 0, ""), -50);
  korvo::kvbase().OnNWCreateProgress = nullptr;
  EXPECT_FALSE(exists(dir + "link.bin"));
  EXPECT_FALSE(exists(dir + "node.bin"));
  EXPECT_TRUE(has_line(text_lines(dir + "network_report.txt"), "Return code: -50"));
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), 0);
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_NE(seen[i], seen[i - 1]);

  // Without a cancel, the percentages rise to 100 and end with 0.
  seen.clear();
  korvo::kvbase().OnNWCreateProgress = [&](int p, bool&) { seen.push_back(p); };
  EXPECT_EQ(NWCreateSHP("r", 0, ""), 0);
  korvo::kvbase().OnNWCreateProgress = nullptr;
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.back(), 0);
  EXPECT_EQ(seen[seen.size() - 2], 100);
  for (std::size_t i = 1; i + 1 < seen.size(); ++i) EXPECT_GT(seen[i], seen[i - 1]);
}

}  // namespace
