// The TAB reader against GDAL's own reading of TAB files that GDAL wrote
// from shapefiles of long polylines.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>

#include "creation/readers.h"
#include "creation_support.h"
#include "test_support.h"

using namespace korvo::test;
using korvo::creation::ObjKind;
using korvo::creation::SourceObject;

namespace {

std::string run(const std::string& cmd) { return korvo::test::command_output(cmd); }

using korvo::test::have_gdal;

// Geometry of each feature in ogrinfo's listing, in feature order: the
// vertices of a LINESTRING; line = false for any other geometry.
struct RefFeature {
  bool line = false;
  std::vector<double> xy;
};
std::vector<RefFeature> ogrinfo_features(const std::string& tab) {
  std::istringstream in(run("ogrinfo -ro -al -q '" + tab + "'"));
  std::vector<RefFeature> out;
  std::string l;
  while (std::getline(in, l)) {
    if (l.rfind("OGRFeature", 0) == 0) {
      out.emplace_back();
      continue;
    }
    if (out.empty() || l.rfind("  LINESTRING (", 0) != 0) continue;
    out.back().line = true;
    std::string body = l.substr(l.find('(') + 1);
    for (char& c : body)
      if (c == ',' || c == ')') c = ' ';
    std::istringstream v(body);
    double d;
    while (v >> d) out.back().xy.push_back(d);
  }
  return out;
}

// Integer grid step of a .MAP: one stored unit in x and in y.
void grid_step(const std::string& map, double& sx, double& sy) {
  const std::string h = read_file(map);
  double xs = 1, ys = 1;
  std::memcpy(&xs, h.data() + 368, 8);
  std::memcpy(&ys, h.data() + 376, 8);
  sx = 1 / std::fabs(xs);
  sy = 1 / std::fabs(ys);
}

// Random walks of the given vertex counts; step sizes alternate so that
// objects with compressed (4-byte) and full (8-byte) vertices interleave in
// the coordinate blocks.
std::string walks_csv(double x0, double y0, double extent, const std::vector<double>& steps,
                      const std::vector<int>& counts, std::size_t multi_every) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(0, 1);
  std::ostringstream csv;
  csv.precision(15);
  csv << "WKT,id\n";
  auto walk = [&](int n, double step) {
    double x = x0 + u(rng) * extent, y = y0 + u(rng) * extent;
    std::ostringstream s;
    s.precision(15);
    for (int i = 0; i < n; ++i) {
      x += (u(rng) - 0.4) * step;
      y += (u(rng) - 0.4) * step;
      s << (i ? ", " : "") << x << " " << y;
    }
    return s.str();
  };
  for (std::size_t k = 0; k < counts.size(); ++k) {
    const double step = steps[k % steps.size()];
    csv << '"';
    if (multi_every > 0 && k % multi_every == multi_every - 1)
      csv << "MULTILINESTRING ((" << walk(counts[k], step) << "), (" << walk(counts[k] / 2 + 2, step) << "))";
    else
      csv << "LINESTRING (" << walk(counts[k], step) << ")";
    csv << "\"," << k + 1 << "\n";
  }
  return csv.str();
}

// Converts csv -> shapefile -> TAB with GDAL, then compares every object
// the reader yields with ogrinfo's reading of the TAB.
void check_against_gdal(const std::string& name, const std::string& csv, const std::string& srs) {
  const std::string dir = fresh_dir("tab_gdal_" + name);
  write_file(dir + "src.csv", csv);
  const std::string quiet = " >/dev/null 2>&1";
  ASSERT_EQ(std::system(("ogr2ogr -f 'ESRI Shapefile' '" + dir + "roads.shp' '" + dir +
                         "src.csv' -oo GEOM_POSSIBLE_NAMES=WKT -oo KEEP_GEOM_COLUMNS=NO -a_srs " + srs + quiet)
                            .c_str()),
            0);
  ASSERT_EQ(
      std::system(("ogr2ogr -f 'MapInfo File' '" + dir + "roads.tab' '" + dir + "roads.shp'" + quiet).c_str()), 0);
  const std::vector<RefFeature> ref = ogrinfo_features(dir + "roads.tab");
  double sx, sy;
  grid_step(dir + "roads.map", sx, sy);

  auto reader = korvo::creation::make_reader(2, dir + "roads", {});
  reader->open();
  SourceObject obj;
  std::size_t k = 0, lines = 0;
  while (reader->next(obj)) {
    ASSERT_LT(k, ref.size());
    const RefFeature& r = ref[k++];
    if (!r.line) {
      EXPECT_NE(obj.kind, ObjKind::kLine) << "object " << k;
      EXPECT_TRUE(obj.xy.empty()) << "object " << k;
      continue;
    }
    ++lines;
    ASSERT_EQ(obj.kind, ObjKind::kLine) << "object " << k;
    ASSERT_EQ(obj.xy.size(), r.xy.size()) << "object " << k;
    int wrong = 0;
    for (std::size_t i = 0; i < r.xy.size(); i += 2) {
      if (std::fabs(obj.xy[i] - r.xy[i]) > sx || std::fabs(obj.xy[i + 1] - r.xy[i + 1]) > sy) {
        if (wrong++ == 0)
          ADD_FAILURE() << "object " << k << " vertex " << i / 2 + 1 << " of " << r.xy.size() / 2 << ": "
                        << obj.xy[i] << " " << obj.xy[i + 1] << " against " << r.xy[i] << " " << r.xy[i + 1];
      }
    }
  }
  EXPECT_EQ(k, ref.size());
  EXPECT_GT(lines, 0u);
}

std::vector<int> mixed_counts(std::size_t n) {
  // Short odd counts shift the following object's start by 4 bytes.
  const int pattern[] = {3, 500, 5, 41, 1000, 7, 63, 64, 127, 2, 200, 9, 3000, 11, 499, 13};
  std::vector<int> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(pattern[i % std::size(pattern)]);
  return out;
}

}  // namespace

TEST(TabFromGdal, LatLongPolylinesOfHundredsToThousandsOfVertices) {
  if (!have_gdal()) KORVO_SKIP_WITHOUT_TOOL("GDAL tools not installed");
  // Small steps keep an object within 16-bit offsets (compressed); large
  // ones need full integers.
  check_against_gdal("latlong", walks_csv(7.2, 43.5, 0.5, {2e-5, 1e-3, 3e-4}, mixed_counts(64), 0), "EPSG:4326");
}

TEST(TabFromGdal, MultiSectionObjectsAreSkippedAndTheirNeighboursStayRight) {
  if (!have_gdal()) KORVO_SKIP_WITHOUT_TOOL("GDAL tools not installed");
  check_against_gdal("multi", walks_csv(2.0, 42.0, 0.4, {1e-3, 2e-5}, mixed_counts(48), 5), "EPSG:4326");
}

TEST(TabFromGdal, PlanarPolylinesWithLargeCoordinates) {
  if (!have_gdal()) KORVO_SKIP_WITHOUT_TOOL("GDAL tools not installed");
  check_against_gdal("planar", walks_csv(640000, 4810000, 20000, {3.0, 150.0, 40.0}, mixed_counts(48), 7),
                     "EPSG:32631");
}
