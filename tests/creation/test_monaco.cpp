// Networks built from the real Monaco road data in its three formats.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <set>

#include "capi/library.h"
#include "creation_support.h"
#include "korvo.h"
#include "network/network.h"

using namespace korvo::test;

namespace {

struct Topology {
  int32_t nodes = 0, links = 0;
  std::vector<int32_t> from, to, valency;
  std::vector<double> x, y;
  std::vector<double> length;
  double total = 0;
  bool packed = false;  // node coordinates held as whole numbers of a decimal unit
};

// Creates the network of <table> from format <fmt> in a fresh folder and loads it.
// The folder is named after the running test too: ctest runs tests as parallel
// processes, and two tests building the same table must not share a folder.
Topology build(const std::string& fmt, const std::string& table) {
  std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::replace(test.begin(), test.end(), '/', '_');
  const std::string dir = fresh_dir("creation/monaco_" + fmt + "_" + table + "_" + test);
  copy_table(fmt, table, dir);
  SetDirectory(dir.c_str());
  SetCoord(10);
  int32_t rc = -999;
  if (fmt == "shp") rc = NWCreateSHP(table.c_str(), 1, "");
  if (fmt == "mif") rc = NWCreateMIF(table.c_str(), 1);
  if (fmt == "tab") rc = NWCreateTAB(table.c_str(), 1);
  EXPECT_EQ(rc, 0) << fmt << " " << table;
  EXPECT_EQ(NWLoad(""), 0);
  Topology t;
  t.nodes = NodeMax();
  t.links = LinkMax();
  t.from.resize(t.links + 1);
  t.to.resize(t.links + 1);
  t.length.resize(t.links + 1);
  for (int32_t l = 1; l <= t.links; ++l) {
    t.from[l] = Link2FromNode(l);
    t.to[l] = Link2ToNode(l);
    t.length[l] = GetLinkDist(l);
  }
  t.valency.resize(t.nodes + 1);
  t.x.resize(t.nodes + 1);
  t.y.resize(t.nodes + 1);
  for (int32_t n = 1; n <= t.nodes; ++n) {
    t.valency[n] = Valency(n);
    t.x[n] = NodeCoordX(n);
    t.y[n] = NodeCoordY(n);
  }
  t.total = NetworkLength();
  t.packed = korvo::kvbase().net().x.packed() && korvo::kvbase().net().y.packed();
  NWUnLoad();
  return t;
}

int components(const Topology& t) {
  std::vector<int32_t> parent(t.nodes + 1);
  std::iota(parent.begin(), parent.end(), 0);
  auto root = [&](int32_t a) {
    while (parent[a] != a) a = parent[a] = parent[parent[a]];
    return a;
  };
  for (int32_t l = 1; l <= t.links; ++l)
    if (t.from[l] > 0) parent[root(t.from[l])] = root(t.to[l]);
  int c = 0;
  for (int32_t n = 1; n <= t.nodes; ++n) c += root(n) == n;
  return c;
}

class Monaco : public ::testing::TestWithParam<std::string> {};

// Distinct end points by exact equality, their valencies and the great-circle
// length, counted from the shapefile without the library.
TEST_P(Monaco, ShapefileMatchesIndependentCount) {
  const std::string table = GetParam();
  const auto recs = read_shp_records(monaco("shp/" + table + ".shp"));
  std::map<std::pair<double, double>, int> ends;
  double length = 0;
  for (const auto& r : recs) {
    const std::size_t m = r.xy.size();
    ++ends[{r.xy[0], r.xy[1]}];
    ++ends[{r.xy[m - 2], r.xy[m - 1]}];
    for (std::size_t i = 2; i < m; i += 2) length += haversine_km(r.xy[i - 2], r.xy[i - 1], r.xy[i], r.xy[i + 1]);
  }
  std::map<int, int> histogram;
  int top = 0;
  for (const auto& e : ends) {
    ++histogram[e.second];
    top = std::max(top, e.second);
  }

  const Topology t = build("shp", table);
  EXPECT_EQ(t.links, static_cast<int32_t>(recs.size()));
  EXPECT_EQ(t.nodes, static_cast<int32_t>(ends.size()));
  std::map<int, int> got;
  for (int32_t n = 1; n <= t.nodes; ++n) ++got[t.valency[n]];
  EXPECT_EQ(got, histogram);
  EXPECT_EQ(t.valency[1], top);
  // Every node sits at an end point with the valency counted for it.
  for (int32_t n = 1; n <= t.nodes; ++n) {
    auto it = ends.find({t.x[n], t.y[n]});
    ASSERT_NE(it, ends.end()) << n;
    EXPECT_EQ(it->second, t.valency[n]) << n;
  }
  // And every link joins the nodes at its own two end points.
  for (int32_t l = 1; l <= t.links; ++l) {
    const auto& xy = recs[l - 1].xy;
    EXPECT_EQ(t.x[t.from[l]], xy[0]);
    EXPECT_EQ(t.y[t.from[l]], xy[1]);
    EXPECT_EQ(t.x[t.to[l]], xy[xy.size() - 2]);
    EXPECT_EQ(t.y[t.to[l]], xy[xy.size() - 1]);
  }
  EXPECT_NEAR(t.total, length, length * 1e-6);
}

// The same table in the three formats gives the same topology.
TEST_P(Monaco, ThreeFormatsSameTopology) {
  const std::string table = GetParam();
  const Topology s = build("shp", table), m = build("mif", table), t = build("tab", table);
  for (const Topology* o : {&m, &t}) {
    ASSERT_EQ(o->nodes, s.nodes);
    ASSERT_EQ(o->links, s.links);
    EXPECT_EQ(o->valency, s.valency);
    int differ = 0;
    for (int32_t l = 1; l <= s.links; ++l) {
      // Node numbers follow coordinates, which the TAB grid may move by ~1e-7
      // degree; compare the end points' positions instead of their numbers.
      const bool same = std::fabs(o->x[o->from[l]] - s.x[s.from[l]]) < 2e-7 &&
                        std::fabs(o->y[o->from[l]] - s.y[s.from[l]]) < 2e-7 &&
                        std::fabs(o->x[o->to[l]] - s.x[s.to[l]]) < 2e-7 &&
                        std::fabs(o->y[o->to[l]] - s.y[s.to[l]]) < 2e-7;
      differ += !same;
      EXPECT_NEAR(o->length[l], s.length[l], 1e-4) << l;
    }
    EXPECT_EQ(differ, 0);
    EXPECT_NEAR(o->total, s.total, 1e-3);
  }
  // MIF keeps the decimal text of the coordinates: the numbering is identical.
  EXPECT_EQ(m.from, s.from);
  EXPECT_EQ(m.to, s.to);
  // OSM's seven decimals: both keep their node coordinates in 4 bytes each
  // (and ShapefileMatchesIndependentCount reads them back bit for bit).
  EXPECT_TRUE(s.packed);
  EXPECT_TRUE(m.packed);
}

INSTANTIATE_TEST_SUITE_P(Tables, Monaco, ::testing::Values("monaco_links", "monaco_ways"));

// Ways are joined only where one ends on another's end: many fragments. The
// links table, cut at every shared vertex, is routable.
TEST(MonacoSubnetworks, WaysFallApartLinksHoldTogether) {
  const int ways = components(build("shp", "monaco_ways"));
  const int links = components(build("shp", "monaco_links"));
  EXPECT_EQ(ways, 183);
  EXPECT_EQ(links, 9);
}

}  // namespace

namespace {
// The wine host builds networks from these copies (tests/windows/host_creation.cpp,
// host_isoreach.cpp).
TEST(MonacoWine, CopySourceForWineHost) {
  for (const char* sub : {"wine/creation", "wine/isoreach", "wine/geojson"}) {
    const std::string dir = fresh_dir(sub);
    copy_table("mif", "monaco_links", dir);
    EXPECT_TRUE(std::filesystem::exists(dir + "monaco_links.mif"));
  }
}
}  // namespace
