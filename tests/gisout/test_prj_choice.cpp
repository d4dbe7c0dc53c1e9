// Layers of the network object get a .prj only when its EPSG code is known
// to fit the network.
#include <gtest/gtest.h>

#include "gis_test_util.h"
#include "network/kvbase.h"
#include "platform/platform.h"
#include "test_support.h"

namespace korvo::test {
namespace {

TEST(LayerPrj, OnlyForLatLongOrAHostChosenCode) {
  const std::string dir = fresh_dir("gisout_layer_prj");
  struct Case {
    const char* name;
    int32_t coord;
    int32_t epsg;  // 0: left at its default
    bool prj;
  };
  for (const Case& c : {Case{"latlong", LatLong, 0, true}, Case{"metres", XYm, 0, false},
                        Case{"metres_utm", XYm, 32632, true}, Case{"km_default_set", XYKm, 4326, true}}) {
    TKorvoBase b;
    b.set_directory(dir);
    b.set_coord(c.coord);
    b.set_gis_format(gf_SHP);
    if (c.epsg != 0) {
      b.Epsg = c.epsg;
      b.EpsgSet = true;
    }
    auto w = CreateLayerWriter(b, c.name);
    w->Begin(1, ft_Point);
    w->AddField("ID", fld_Integer, 0, 0);
    w->AddPoint("1", 500000, 4800000);
    w->Close();
    EXPECT_EQ(platform::file_exists(dir + c.name + ".prj"), c.prj) << c.name;
  }
  if (!have_ogrinfo()) return;
  // An outside reader then takes the planar layer for what it is, not WGS 84.
  const std::string info = ogrinfo(dir + "metres.shp");
  EXPECT_EQ(info.find("WGS 84"), std::string::npos) << info;
  EXPECT_NE(ogrinfo(dir + "metres_utm.shp").find("UTM zone 32N"), std::string::npos);
}

}  // namespace
}  // namespace korvo::test
