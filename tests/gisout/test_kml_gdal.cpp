// KML layers as an outside reader sees them: one layer per file, every
// feature with its attribute text.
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

TEST(KmlRead, PointLineAndRegionLayersReadAsOneLayerWithTheirAttributes) {
  if (!have_ogrinfo()) KORVO_SKIP_WITHOUT_TOOL("ogrinfo not installed");
  const std::string dir = fresh_dir("gisout_kml_gdal");
  const char* const names[] = {"Quai Antoine & Fils", "Rue <Grimaldi>", "Boulevard \"Albert\""};
  for (uint8_t type : {ft_Point, ft_Polyline, ft_Region}) {
    auto w = CreateGISWriter(gf_KML2);
    w->FileName = dir + "layer" + std::to_string(type);
    w->Begin(2, type);
    w->AddField("Name", fld_Char, 40, 0);
    w->AddField("Count", fld_Integer, 0, 0);
    for (int i = 0; i < 3; ++i) {
      std::string name = names[i];
      std::string quoted;
      for (char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
      const std::string values = "\"" + quoted + "\"," + std::to_string(100 + i);
      const double x = 7.4 + 0.01 * i, y = 43.7;
      if (type == ft_Point) {
        w->AddPoint(values, x, y);
      } else if (type == ft_Polyline) {
        w->NewRecord(2, values);
        w->AddSection(0, section({x, y, x + 0.001, y + 0.001}));
        w->AddSection(0, section({x + 0.002, y, x + 0.003, y + 0.002}));
      } else {
        w->NewRecord(1, values);
        w->AddSection(0, section({x, y, x + 0.005, y, x + 0.005, y + 0.005, x, y}));
      }
    }
    w->Close();
    const std::string info = ogrinfo(w->FileName + ".kml");
    SCOPED_TRACE(info);
    EXPECT_EQ(count(info, "Layer name:"), 1u);
    EXPECT_NE(info.find("Feature Count: 3"), std::string::npos);
    // The values stand escaped inside the description's character data.
    const char* const written[] = {"Quai Antoine &amp; Fils", "Rue &lt;Grimaldi&gt;", "Boulevard &quot;Albert&quot;"};
    for (int i = 0; i < 3; ++i) {
      const std::string text = std::string("Name : ") + written[i] + "<br>Count : " + std::to_string(100 + i) + "<br>";
      EXPECT_EQ(count(info, text), 1u) << text;
    }
    EXPECT_EQ(count(info, "escription (String) = "), 3u);
    const char* geometry = type == ft_Point ? "  POINT" : type == ft_Polyline ? "  MULTILINESTRING" : "  MULTIPOLYGON";
    EXPECT_EQ(count(info, geometry), 3u) << geometry;
  }
}

}  // namespace
}  // namespace korvo::test
