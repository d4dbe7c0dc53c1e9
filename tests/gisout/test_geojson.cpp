// GeoJSON text as a JSON parser and GDAL see it; GeoPackage without GDAL.
#include <gtest/gtest.h>

#include "base/errors.h"
#include "gis_test_util.h"
#include "gisout/tab_library.h"
#include "platform/platform.h"
#include "test_support.h"

namespace korvo::test {
namespace {

// A Python expression over the parsed document `d`, printed.
std::string json_eval(const std::string& path, const std::string& expr) {
  return run("python3 -c 'import json,sys; d=json.load(open(sys.argv[1],encoding=\"utf-8\")); print(" + expr +
             ")' '" + path + "'");
}

TEST(GeoJson, RegionRingsBecomePolygonsWithHolesTurnedAsTheRfcAsks) {
  const std::string dir = fresh_dir("gisout_geojson_rings");
  auto w = CreateGISWriter(gf_GeoJSON);
  w->FileName = dir + "r";
  w->EpsgCode = 4326;
  w->Begin(1, ft_Region);
  w->AddField("Step", fld_Float, 20, 5);
  // Outer clockwise, a hole (flag 1) counter-clockwise, a second outer: as the polygon producers hand them over.
  w->NewRecord(3, "5");
  w->AddSection(0, section({0, 0, 0, 10, 10, 10, 10, 0, 0, 0}));
  w->AddSection(1, section({2, 2, 4, 2, 4, 4, 2, 4, 2, 2}));
  w->AddSection(0, section({20, 0, 20, 5, 25, 5, 25, 0, 20, 0}));
  w->Close();
  const std::string p = dir + "r.geojson";
  const std::string area = "(lambda r: sum(a[0]*b[1]-b[0]*a[1] for a,b in zip(r,r[1:]))/2)";
  EXPECT_EQ(json_eval(p, "d.get(\"crs\"), d[\"name\"], [f[\"geometry\"][\"type\"] for f in d[\"features\"]]"),
            "None r ['MultiPolygon']\n");
  // Outer rings counter-clockwise (positive area), the hole clockwise, and kept with the first polygon.
  EXPECT_EQ(json_eval(p, "[[" + area + "(r) for r in poly] for poly in d[\"features\"][0][\"geometry\"][\"coordinates\"]]"),
            "[[100.0, -4.0], [25.0]]\n");
  if (!have_ogrinfo()) KORVO_SKIP_WITHOUT_TOOL("ogrinfo not installed");
  const std::string info = ogrinfo(p);
  EXPECT_NE(info.find("Feature Count: 1"), std::string::npos) << info;
  EXPECT_NE(info.find("MULTIPOLYGON (((0 0,10 0,10 10,0 10,0 0),(2 2,2 4,4 4,4 2,2 2)),((20 0,25 0,25 5,20 5,20 0)))"),
            std::string::npos)
      << info;
}

TEST(GeoJson, ValuesOfEveryFieldTypeAndTheirTextSurviveAParser) {
  const std::string dir = fresh_dir("gisout_geojson_values");
  auto w = CreateGISWriter(gf_GeoJSON);
  w->FileName = dir + "v";
  w->Begin(7, ft_Point);
  declare_all_fields(*w);
  w->AddPoint(values_row(1), 1, 2);
  w->AddPoint(values_row(2), 3, 4);
  w->AddPoint("\"tab\there \\\\ back\",,,,,,", 5, 6);  // a control character, a backslash, blank values
  w->Close();
  const std::string p = dir + "v.geojson";
  EXPECT_EQ(json_eval(p, "[list(f[\"properties\"].values()) for f in d[\"features\"]]"),
            "[['Bahnhofstraße, \"Nord\"', 11, 1, 1234.5, 0.25, '2024-01-31', True], "
            "['Plain & <simple>', 22, 2, -7.25, 1e-07, '1999-12-31', False], "
            "['tab\\there \\\\\\\\ back', None, None, None, None, None, None]]\n");
  EXPECT_EQ(json_eval(p, "[f[\"geometry\"][\"coordinates\"] for f in d[\"features\"]]"), "[[1, 2], [3, 4], [5, 6]]\n");
}

TEST(GeoJson, PlanarDataNameTheirEpsgCodeLatLongDataDoNot) {
  const std::string dir = fresh_dir("gisout_geojson_crs");
  struct Case {
    int32_t epsg;
    bool known;
    const char* coordsys;
    const char* want;
  } cases[] = {
      {32632, true, "CoordSys Earth Projection 8, 104, \"m\", 9, 0, 0.9996, 500000, 0", "urn:ogc:def:crs:EPSG::32632"},
      {4326, true, "CoordSys Earth Projection 1, 104", "None"},
      {4258, true, "", "None"},
      {0, false, "CoordSys NonEarth Units \"m\"", "None"},
      {25832, false, "CoordSys NonEarth Units \"m\"", "None"},  // a code that may not fit stays out
  };
  int i = 0;
  for (const Case& c : cases) {
    auto w = CreateGISWriter(gf_GeoJSON);
    w->FileName = dir + "c" + std::to_string(i++);
    w->EpsgCode = c.epsg;
    w->EpsgKnown = c.known;
    w->CoordSysText = c.coordsys;
    w->Begin(0, ft_Polyline);
    w->AddLine("", 500000, 5000000, 500100, 5000100);
    w->Close();
    EXPECT_EQ(json_eval(w->FileName + ".geojson", "d.get(\"crs\", {}).get(\"properties\", {}).get(\"name\")"),
              std::string(c.want) + "\n")
        << c.epsg;
  }
}

TEST(GeoJson, AnEmptyLayerIsAValidCollectionAndDiscardLeavesNoFile) {
  const std::string dir = fresh_dir("gisout_geojson_empty");
  auto w = CreateGISWriter(gf_GeoJSON);
  w->FileName = dir + "e";
  w->Begin(1, ft_None);
  w->AddField("N", fld_Integer, 0, 0);
  w->NewRecord(0, "7");
  w->Close();
  EXPECT_EQ(json_eval(dir + "e.geojson", "[(f[\"geometry\"], f[\"properties\"]) for f in d[\"features\"]]"),
            "[(None, {'N': 7})]\n");
  {
    auto d = CreateGISWriter(gf_GeoJSON);
    d->FileName = dir + "gone";
    d->Begin(0, ft_Point);
    d->AddPoint("", 1, 1);
  }  // destroyed while open
  EXPECT_FALSE(platform::file_exists(dir + "gone.geojson"));
}

TEST(GeoPackage, WithoutGdalTheWriterRequestFailsWithNotImplemented) {
  gis::set_tab_library_for_tests(nullptr, -2);
  try {
    CreateGISWriter(gf_GPKG);
    ADD_FAILURE() << "a GeoPackage writer without GDAL";
  } catch (const KvError& e) {
    EXPECT_EQ(e.code(), kNotImplemented);
  }
  gis::reset_tab_library_for_tests();
}

}  // namespace
}  // namespace korvo::test
