// GML 2 and KML text.
#include <gtest/gtest.h>

#include "gis_test_util.h"
#include "test_support.h"

namespace korvo::test {
namespace {

size_t count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

std::unique_ptr<TGISWrite> begin(TGISFormat f, const std::string& name, uint8_t type) {
  auto w = CreateGISWriter(f);
  w->FileName = name;
  w->EpsgCode = 4326;
  w->Begin(2, type);
  w->AddField("Name", fld_Char, 40, 0);
  w->AddField("On", fld_Logical, 0, 0);
  return w;
}

TEST(Gml, EmptyLayerKeepsThePlaceholderBox) {
  std::string dir = fresh_dir("gisout_gml_empty");
  begin(gf_GML2, dir + "e", ft_Point)->Close();
  std::string xml = read_file(dir + "e.xml");
  EXPECT_EQ(count(xml, "<gml:X>0.00000000000000</gml:X><gml:Y>0.00000000000000</gml:Y>"), 2u);
  EXPECT_TRUE(well_formed_xml(dir + "e.xml"));
  EXPECT_TRUE(well_formed_xml(dir + "e.xsd"));
  EXPECT_NE(read_file(dir + "e.xsd").find("<element name=\"_SHAPE_\" type=\"gml:PointPropertyType\"/>"),
            std::string::npos);
}

TEST(Gml, BoxCarriesExactNumbersWhateverTheirForm) {
  std::string dir = fresh_dir("gisout_gml_box");
  auto w = begin(gf_GML2, dir + "b", ft_Point);
  w->AddPoint("\"a\",1", 1.5E-7, -2.5E20);
  w->AddPoint("\"b\",0", 123456.789012345, 1E-300);
  w->Close();
  std::string xml = read_file(dir + "b.xml");
  EXPECT_NE(xml.find("<gml:Box><gml:coord><gml:X>1.5E-7</gml:X><gml:Y>-2.5E20</gml:Y></gml:coord>"
                     "<gml:coord><gml:X>123456.789012345</gml:X><gml:Y>1E-300</gml:Y></gml:coord></gml:Box>"),
            std::string::npos)
      << xml.substr(0, 600);
  EXPECT_EQ(count(xml, "<gml:featureMember>"), 2u);
  EXPECT_TRUE(well_formed_xml(dir + "b.xml"));
}

TEST(Gml, RegionRingsBecomePolygonMembers) {
  std::string dir = fresh_dir("gisout_gml_region");
  auto w = begin(gf_GML2, dir + "r", ft_Region);
  w->NewRecord(3, "\"x\",1");
  w->AddSection(0, section({0, 0, 10, 0, 10, 10, 0, 0}));
  w->AddSection(1, section({2, 1, 3, 2, 3, 1, 2, 1}));
  w->AddSection(0, section({20, 20, 30, 20, 30, 30, 20, 20}));
  w->NewRecord(1, "\"hole first\",0");
  w->AddSection(1, section({0, 0, 1, 0, 1, 1, 0, 0}));  // a hole without an outer ring stays well-formed
  w->Close();
  std::string xml = read_file(dir + "r.xml");
  EXPECT_EQ(count(xml, "<gml:polygonMember>"), 3u);
  EXPECT_EQ(count(xml, "<gml:innerBoundaryIs>"), 1u);
  size_t first = xml.find("<gml:polygonMember>"), second = xml.find("<gml:polygonMember>", first + 1);
  EXPECT_LT(xml.find("<gml:innerBoundaryIs>"), second);
  EXPECT_NE(xml.find("<gml:MultiPolygon srsName = 'epsg:4326'>"), std::string::npos);
  EXPECT_TRUE(well_formed_xml(dir + "r.xml"));
}

TEST(Xml, TextIsEscapedAndUtf8) {
  std::string dir = fresh_dir("gisout_xml_text");
  for (TGISFormat f : {gf_GML2, gf_KML2}) {
    std::string name = dir + (f == gf_GML2 ? "g" : "k");
    auto w = begin(f, name, ft_Point);
    w->AddPoint("\"Bahnhofstra\xDF" "e & <Gleis> \x80 \x01\",Y", 1, 2);
    w->Close();
    std::string file = name + (f == gf_GML2 ? ".xml" : ".kml");
    std::string text = read_file(file);
    EXPECT_NE(text.find("Bahnhofstra\xC3\x9F" "e &amp; &lt;Gleis&gt; \xE2\x82\xAC \xEF\xBF\xBD"), std::string::npos)
        << text;
    EXPECT_TRUE(well_formed_xml(file)) << file;
    EXPECT_NE(text.find(f == gf_GML2 ? "<On>1</On>" : "On : True<br>"), std::string::npos);
  }
}

TEST(Xml, LayerNameFromAnyFileNameIsAValidElementName) {
  if (!have_ogrinfo()) KORVO_SKIP_WITHOUT_TOOL("ogrinfo not installed");
  std::string dir = fresh_dir("gisout_xml_layername");
  auto w = begin(gf_GML2, dir + "3 routes \xE9t\xE9", ft_Point);
  w->AddPoint("\"a\",1", 1, 2);
  w->Close();
  std::string xml = dir + "3 routes \xE9t\xE9.xml";
  EXPECT_TRUE(well_formed_xml(xml));
  std::string info = ogrinfo(xml);
  EXPECT_NE(info.find("Feature Count: 1"), std::string::npos) << info;
  EXPECT_NE(info.find("Name (String) = a"), std::string::npos) << info;
}

TEST(Kml, StylesAndPointPlacemarks) {
  std::string dir = fresh_dir("gisout_kml_styles");
  struct Row {
    int32_t colour;
    const char* text;
  };
  for (Row r : {Row{255, "<color>FFFF0000</color>"}, Row{16711680, "<color>FF0000FF</color>"}}) {
    auto w = begin(gf_KML2, dir + "c" + std::to_string(r.colour), ft_Polyline);
    w->PenColor = r.colour;
    w->AddLine("\"a\",1", 0, 0, 1, 1);
    w->Close();
    EXPECT_NE(read_file(w->FileName + ".kml").find(r.text), std::string::npos) << r.colour;
  }
  auto w = begin(gf_KML2, dir + "p", ft_Point);
  w->AddPoint("\"a\",1", 1, 2);
  w->Close();
  std::string kml = read_file(dir + "p.kml");
  EXPECT_EQ(count(kml, "<Folder>"), 1u);
  EXPECT_LT(kml.find("<Placemark>"), kml.find("<description>"));
  EXPECT_LT(kml.find("</description>"), kml.find("</Placemark>"));
  EXPECT_NE(kml.find("<coordinates>1,2,0</coordinates>"), std::string::npos);
  EXPECT_TRUE(well_formed_xml(dir + "p.kml"));
}

}  // namespace
}  // namespace korvo::test
