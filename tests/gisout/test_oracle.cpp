// Every format, every feature type and every field type, read back by GDAL.
#include <gtest/gtest.h>

#include <map>

#include "gis_test_util.h"
#include "gisout/tab_library.h"
#include "platform/platform.h"
#include "test_support.h"

namespace korvo::test {
namespace {

void write_layer(TGISFormat f, uint8_t type, const std::string& path, int32_t epsg = 4326) {
  auto w = CreateGISWriter(f);
  w->FileName = path;
  w->CoordSysText = "CoordSys Earth Projection 1, 104";
  w->EpsgCode = epsg;
  w->Begin(7, type);
  declare_all_fields(*w);
  if (type == ft_Polyline) {
    w->PenColor = 255;
    w->NewRecord(2, values_row(1));
    w->AddSection(0, section({0, 0, 1, 1, 2, 0}));
    w->AddSection(0, section({5, 5, 6, 6}));
    w->AddLine(values_row(2), 10, 10, 11, 12);
    w->NewRecord(0, values_row(2));
  } else if (type == ft_Region) {
    w->BrushForeColor = 255;
    w->NewRecord(3, values_row(1));
    w->AddSection(0, section({0, 0, 10, 0, 10, 10, 0, 10, 0, 0}));  // counter-clockwise outer ring
    w->AddSection(1, section({2, 2, 2, 4, 4, 4, 4, 2, 2, 2}));      // clockwise hole
    w->AddSection(0, section({20, 20, 30, 20, 30, 30, 20, 20}));
    w->NewRecord(1, values_row(2));
    w->AddSection(0, section({-100, 40, -99, 40, -99, 41, -100, 40.000001}));  // closed within the tolerance
  } else {
    w->AddPoint(values_row(1), 7.5, 43.75);
    w->AddPoint(values_row(2), -100.25, 40.5);
  }
  w->Close();
}

const char* ext(TGISFormat f) {
  switch (f) {
    case gf_SHP: return ".shp";
    case gf_GML2: return ".xml";
    case gf_KML2: return ".kml";
    case gf_MITAB: return ".tab";
    default: return ".mif";
  }
}

size_t count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

// The point lists "(x y,x y,...)" of every geometry in an ogrinfo listing.
std::vector<std::string> rings(const std::string& info) {
  std::vector<std::string> out;
  size_t p = 0;
  while ((p = info.find('(', p)) != std::string::npos) {
    size_t e = info.find_first_of("()", p + 1);
    if (e != std::string::npos && info[e] == ')' && info.find(' ', p) < e) out.push_back(info.substr(p, e - p + 1));
    p = p + 1;
  }
  return out;
}

// Attribute lines of the features (without the logical field, whose type
// differs between readers, and without styles).
std::vector<std::string> attribute_lines(const std::string& info) {
  std::vector<std::string> out;
  size_t p = 0;
  while (p < info.size()) {
    size_t e = info.find('\n', p);
    if (e == std::string::npos) e = info.size();
    std::string l = info.substr(p, e - p);
    for (const char* f : {"  Name (", "  Count (", "  Small (", "  Amount (", "  Ratio (", "  Day ("})
      if (l.rfind(f, 0) == 0) out.push_back(l);
    p = e + 1;
  }
  return out;
}

struct Case {
  TGISFormat format;
  const char* name;
};
const Case kFormats[] = {{gf_MIF, "MIF"}, {gf_SHP, "SHP"}, {gf_MITAB, "TAB"}, {gf_GML2, "GML"}, {gf_KML2, "KML"}};

class Oracle : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    if (!have_ogrinfo()) KORVO_SKIP_WITHOUT_TOOL("ogrinfo not installed");
    if (GetParam().format == gf_MITAB && !gis::tab_library()) KORVO_SKIP_WITHOUT_TOOL("no TAB library");
  }
  std::string write(uint8_t type, const std::string& tag) {
    std::string dir = fresh_dir(std::string("gisout_oracle_") + GetParam().name + "_" + tag);
    std::string p = dir + "roads " + tag;  // a blank in the name
    write_layer(GetParam().format, type, p);
    std::string file = p + ext(GetParam().format);
    if (GetParam().format == gf_GML2 || GetParam().format == gf_KML2) {
      EXPECT_TRUE(well_formed_xml(file)) << file;
      if (GetParam().format == gf_GML2) {
        EXPECT_TRUE(well_formed_xml(p + ".xsd"));
      }
    }
    return ogrinfo(file);
  }
  bool kml() const { return GetParam().format == gf_KML2; }
};

TEST_P(Oracle, FieldsOfEveryTypeReadBack) {
  std::string info = write(ft_Point, "fields");
  if (kml()) {
    EXPECT_EQ(count(info, "OGRFeature("), 2u) << info;
    return;  // KML carries the values in the description only
  }
  EXPECT_NE(info.find("Feature Count: 2"), std::string::npos) << info;
  for (const char* field : {"Name: String", "Count: Integer", "Small: Integer", "Amount: Real", "Ratio: Real",
                            "Day: Date", "Flag: "})
    EXPECT_NE(info.find(field), std::string::npos) << field << "\n" << info;
  if (GetParam().format != gf_GML2) {
    EXPECT_NE(info.find("Name: String (30.0)"), std::string::npos) << info;
    EXPECT_NE(info.find("Amount: Real (10.2)"), std::string::npos) << info;
  }
  std::string street = GetParam().format == gf_GML2 ? "Bahnhofstra\xC3\x9F" "e, \"Nord\"" : "Bahnhofstra\xDF" "e, \"Nord\"";
  EXPECT_NE(info.find("Name (String) = " + street + "\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Name (String) = Plain & <simple>\n"), std::string::npos) << info;
  EXPECT_NE(info.find(") = 11\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Amount (Real) = 1234.5"), std::string::npos) << info;
  EXPECT_NE(info.find("Amount (Real) = -7.25"), std::string::npos) << info;
  // dBase holds the floating field as N(20, 8)
  EXPECT_NE(info.find(GetParam().format == gf_SHP ? "Ratio (Real) = 0.00000010" : "Ratio (Real) = 1e-07"),
            std::string::npos)
      << info;
  EXPECT_NE(info.find("Day (Date) = 2024/01/31"), std::string::npos) << info;
  EXPECT_NE(info.find("Day (Date) = 1999/12/31"), std::string::npos) << info;
  bool flag_text = GetParam().format == gf_MIF || GetParam().format == gf_SHP;
  EXPECT_NE(info.find(flag_text ? "Flag (String) = T" : ") = 1\n"), std::string::npos) << info;
}

TEST_P(Oracle, PolylinesWithSeveralParts) {
  std::string info = write(ft_Polyline, "plines");
  EXPECT_EQ(count(info, "OGRFeature("), 3u) << info;
  std::string a = kml() ? "(0 0 0,1 1 0,2 0 0),(5 5 0,6 6 0)" : "(0 0,1 1,2 0),(5 5,6 6)";
  std::string b = kml() ? "(10 10 0,11 12 0)" : "(10 10,11 12)";
  EXPECT_NE(info.find(a), std::string::npos) << info;
  EXPECT_NE(info.find(b), std::string::npos) << info;
}

TEST_P(Oracle, RegionsWithHoles) {
  std::string info = write(ft_Region, "regions");
  EXPECT_EQ(count(info, "OGRFeature("), 2u) << info;
  if (kml()) {
    EXPECT_NE(info.find("(((0 0 0,10 0 0,10 10 0,0 10 0,0 0 0),(2 2 0,2 4 0,4 4 0,4 2 0,2 2 0)),((20 20 0"),
              std::string::npos)
        << info;
    return;
  }
  if (GetParam().format == gf_SHP) {
    // outer rings clockwise, holes counter-clockwise, whatever the producer handed over
    EXPECT_NE(info.find("MULTIPOLYGON (((0 0,0 10,10 10,10 0,0 0),(2 2,4 2,4 4,2 4,2 2)),((20 20,30 30,30 20,20 20)))"),
              std::string::npos)
        << info;
    EXPECT_NE(info.find("POLYGON ((-100 40,-99 41,-99 40,-100 40))"), std::string::npos) << info;
  } else {
    EXPECT_NE(info.find("(0 0,10 0,10 10,0 10,0 0),(2 2,2 4,4 4,4 2,2 2)"), std::string::npos) << info;
    EXPECT_NE(info.find("(20 20,30 20,30 30,20 20)"), std::string::npos) << info;
    EXPECT_NE(info.find("(-100 40,-99 40,-99 41,-100 40)"), std::string::npos) << info;
  }
}

TEST_P(Oracle, PointsAndTheirCoordinateSystem) {
  std::string info = write(ft_Point, "points");
  std::string a = kml() ? "POINT Z (7.5 43.75 0)" : "POINT (7.5 43.75)";
  std::string b = kml() ? "POINT Z (-100.25 40.5 0)" : "POINT (-100.25 40.5)";
  EXPECT_NE(info.find(a), std::string::npos) << info;
  EXPECT_NE(info.find(b), std::string::npos) << info;
  if (GetParam().format != gf_GML2 && !kml()) {
    EXPECT_TRUE(info.find("WGS 84") != std::string::npos || info.find("WGS_1984") != std::string::npos) << info;
  }
}

INSTANTIATE_TEST_SUITE_P(AllFormats, Oracle, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// The table written through the TAB library and the MIF written by our own
// writer hold the same records.
TEST(OracleTab, SameRecordsAsMif) {
  if (!have_ogrinfo() || !gis::tab_library()) KORVO_SKIP_WITHOUT_TOOL("ogrinfo or TAB library missing");
  std::string dir = fresh_dir("gisout_oracle_tab_vs_mif");
  for (uint8_t t : {ft_Polyline, ft_Region, ft_Point}) {
    std::string m = dir + "m" + std::to_string(t), b = dir + "t" + std::to_string(t);
    write_layer(gf_MIF, t, m);
    write_layer(gf_MITAB, t, b);
    std::string mi = ogrinfo(m + ".mif"), ti = ogrinfo(b + ".tab");
    EXPECT_EQ(attribute_lines(mi), attribute_lines(ti)) << mi << ti;
    EXPECT_EQ(rings(mi.substr(mi.find("OGRFeature("))), rings(ti.substr(ti.find("OGRFeature(")))) << mi << ti;
    // the styles went through the library
    EXPECT_NE(ti.find(t == ft_Point ? "mapinfo-sym-33" : "c:#0000ff"), std::string::npos) << ti;
  }
}

TEST(OracleTab, ProjectedCoordSysWithBounds) {
  if (!have_ogrinfo() || !gis::tab_library()) KORVO_SKIP_WITHOUT_TOOL("ogrinfo or TAB library missing");
  std::string dir = fresh_dir("gisout_oracle_tab_utm");
  for (TGISFormat f : {gf_MIF, gf_MITAB}) {
    auto w = CreateGISWriter(f);
    w->FileName = dir + "utm" + std::to_string(f);
    w->CoordSysText =
        "CoordSys Earth Projection 8, 104, \"m\", 9, 0, 0.9996, 500000, 0 Bounds (-7745844.29, -9997964.94) "
        "(8745844.29, 9997964.94)";
    w->Begin(1, ft_Point);
    w->AddField("ID", fld_Integer, 0, 0);
    w->AddPoint("1", 512345.25, 5401234.5);
    w->Close();
    std::string info = ogrinfo(w->FileName + (f == gf_MIF ? ".mif" : ".tab"));
    EXPECT_NE(info.find("Transverse Mercator"), std::string::npos) << info;
    EXPECT_NE(info.find("POINT (512345.25 5401234.5)"), std::string::npos) << info;
  }
}

TEST(OracleShp, PrjFromEpsgCode) {
  if (!have_ogrinfo()) KORVO_SKIP_WITHOUT_TOOL("ogrinfo not installed");
  std::string dir = fresh_dir("gisout_oracle_prj");
  write_layer(gf_SHP, ft_Point, dir + "utm", 32632);
  std::string info = ogrinfo(dir + "utm.shp");
  EXPECT_NE(info.find("UTM zone 32N"), std::string::npos) << info;
  write_layer(gf_SHP, ft_Point, dir + "none", 0);
  EXPECT_FALSE(platform::file_exists(dir + "none.prj"));
}

}  // namespace
}  // namespace korvo::test
