// NodeCreate: the node layer of a loaded network, in every format.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "fixture_network.h"
#include "capi/library.h"
#include "gis_test_util.h"
#include "gisout/tab_library.h"
#include "korvo.h"
#include "platform/platform.h"
#include "test_support.h"

namespace korvo::test {
namespace {

// A small star: node (0,0) with three neighbours, one of them with a tail.
FixtureResult load_star(const std::string& dir) {
  FixtureNetwork f;
  f.coord = LatLong;
  f.coordsys = "CoordSys Earth Projection 1, 104";
  int c = f.node(7.42, 43.73), a = f.node(7.43, 43.73), b = f.node(7.42, 43.74), d = f.node(7.41, 43.72),
      e = f.node(7.44, 43.735);
  f.link(c, a);
  f.link(c, b);
  f.link(c, d);
  f.link(a, e);
  auto r = write_fixture_network(dir, f);
  SetDirectory(dir.c_str());
  EXPECT_EQ(NWLoad(""), 0);
  return r;
}

const char* ext(int32_t f) {
  switch (f) {
    case gf_SHP: return ".shp";
    case gf_GML2: return ".xml";
    case gf_KML2: return ".kml";
    case gf_MITAB: return ".tab";
    default: return ".mif";
  }
}

class NodeCreateTest : public ::testing::Test {
 protected:
  void TearDown() override {
    NWUnLoad();
    SetGISFormat(gf_MITAB);
    kvbase().OnAnalyzeProgress = nullptr;
  }
};

TEST_F(NodeCreateTest, NeedsANetwork) {
  NWUnLoad();
  EXPECT_EQ(NodeCreate(), -10);
}

TEST_F(NodeCreateTest, WritesTheNodeLayerInEveryFormat) {
  if (!have_ogrinfo()) KORVO_SKIP_WITHOUT_TOOL("ogrinfo not installed");
  std::string dir = fresh_dir("gisout_nodecreate_formats");
  auto r = load_star(dir);
  int32_t centre = r.node(1);
  for (int32_t f : {gf_MIF, gf_SHP, gf_MITAB, gf_GML2, gf_KML2}) {
    if (f == gf_MITAB && !gis::tab_library()) continue;
    SetGISFormat(f);
    ASSERT_EQ(NodeCreate(), 0) << f;
    std::string file = dir + "node" + ext(f);
    std::string info = ogrinfo(file);
    for (size_t p = info.find("Integer64"); p != std::string::npos; p = info.find("Integer64")) info.erase(p + 7, 2);
    if (f == gf_KML2) {
      EXPECT_TRUE(well_formed_xml(file));
      EXPECT_NE(info.find("POINT Z (7.44 43.735 0)"), std::string::npos) << info;
      continue;
    }
    EXPECT_NE(info.find("Feature Count: 5"), std::string::npos) << f << info;
    EXPECT_NE(info.find("ID: Integer"), std::string::npos) << info;
    EXPECT_NE(info.find("Valency: Integer"), std::string::npos) << info;
    // the centre node has valency 3
    std::string rec = "ID (Integer) = " + std::to_string(centre) + "\n  Valency (Integer) = 3\n";
    EXPECT_NE(info.find(rec), std::string::npos) << f << info;
    EXPECT_NE(info.find("POINT (7.44 43.735)"), std::string::npos) << info;
    if (f == gf_MIF || f == gf_MITAB) {
      EXPECT_NE(info.find("mapinfo-sym-34"), std::string::npos) << info;
    }
  }
}

TEST_F(NodeCreateTest, CancelDeletesTheOutput) {
  std::string dir = fresh_dir("gisout_nodecreate_cancel");
  load_star(dir);
  std::vector<int> seen;
  kvbase().OnAnalyzeProgress = [&](int p, bool& stop) {
    seen.push_back(p);
    stop = p >= 40;
  };
  for (int32_t f : {gf_MIF, gf_SHP, gf_GML2, gf_KML2}) {
    SetGISFormat(f);
    seen.clear();
    EXPECT_EQ(NodeCreate(), -50) << f;
    EXPECT_EQ(seen.front(), 0);
    EXPECT_EQ(seen.back(), 40);
    for (const char* e : {".mif", ".mid", ".shp", ".shx", ".dbf", ".prj", ".xml", ".xsd", ".kml"})
      EXPECT_FALSE(platform::file_exists(dir + "node" + e)) << e;
  }
  kvbase().OnAnalyzeProgress = [&](int p, bool&) { seen.push_back(p); };
  seen.clear();
  EXPECT_EQ(NodeCreate(), 0);
  EXPECT_EQ(seen, (std::vector<int>{0, 20, 40, 60, 80, 100, 0}));
}

TEST_F(NodeCreateTest, UnwritableFolderReportsAFileError) {
  std::string dir = fresh_dir("gisout_nodecreate_unwritable");
  load_star(dir);
  std::string missing = dir + "gone/";
  SetDirectory(missing.c_str());
  for (int32_t f : {gf_MIF, gf_SHP, gf_MITAB, gf_GML2, gf_KML2}) {
    SetGISFormat(f);
    EXPECT_EQ(NodeCreate(), -32) << f;
  }
  EXPECT_FALSE(platform::dir_exists(missing));
}

// A locale whose decimal separator is a comma: built with localedef when the
// system has none, and left in place for the rest of the process only while
// the test runs.
class CommaLocale {
 public:
  CommaLocale() {
    if (use("de_DE.UTF-8") || use("de_DE.utf8")) return;
    const std::string dir = fresh_dir("gisout_locale_def");
    if (std::system(("localedef -i de_DE -f UTF-8 '" + dir + "de_DE.UTF-8' > /dev/null 2>&1").c_str()) == -1) return;
    setenv("LOCPATH", dir.c_str(), 1);
    use("de_DE.UTF-8");
    unsetenv("LOCPATH");
  }
  ~CommaLocale() { std::setlocale(LC_NUMERIC, "C"); }
  bool active() const { return active_; }

 private:
  bool use(const char* name) {
    active_ = std::setlocale(LC_NUMERIC, name) != nullptr && std::string(std::localeconv()->decimal_point) == ",";
    return active_;
  }
  bool active_ = false;
};

TEST_F(NodeCreateTest, TextFollowsTheLocaleFilesKeepThePoint) {
  if (!have_ogrinfo()) KORVO_SKIP_WITHOUT_TOOL("ogrinfo not installed");
  std::string dir = fresh_dir("gisout_nodecreate_locale");
  auto r = load_star(dir);
  CommaLocale comma;
  if (!comma.active()) KORVO_SKIP_WITHOUT_TOOL("no locale with a decimal comma, and localedef could not build one");

  // A-variant text: the locale's separator.
  const int32_t e = r.node(5);
  EXPECT_STREQ(NodeCoordXA(e), "7,44");
  EXPECT_STREQ(NodeCoordYA(e), "43,735");
  char* tx = nullptr;
  char* ty = nullptr;
  int32_t link = 0;
  double pos = 0;
  ASSERT_EQ(Coordinate2LocationSimple(7.43, 43.73, &link, &pos), 0);
  ASSERT_EQ(Location2CoordinateA(link, 0.0f, &tx, &ty), 0);
  ASSERT_TRUE(tx && ty);
  EXPECT_NE(std::string(tx).find(','), std::string::npos) << tx;
  EXPECT_EQ(std::string(tx).find('.'), std::string::npos) << tx;

  // Files: '.' whatever the locale.
  for (int32_t f : {gf_MIF, gf_SHP, gf_MITAB, gf_GML2, gf_KML2}) {
    if (f == gf_MITAB && !gis::tab_library()) KORVO_SKIP_WITHOUT_TOOL("no TAB library");
    SetGISFormat(f);
    ASSERT_EQ(NodeCreate(), 0) << f;
    const std::string file = dir + "node" + ext(f);
    if (f == gf_MIF || f == gf_GML2 || f == gf_KML2) {
      const std::string text = read_file(file);
      EXPECT_NE(text.find("7.44"), std::string::npos) << f << text;
      EXPECT_EQ(text.find("7,44"), std::string::npos) << f << text;
      EXPECT_EQ(text.find("43,735"), std::string::npos) << f << text;
    }
    const std::string info = ogrinfo(file);
    EXPECT_NE(info.find("7.44 43.735"), std::string::npos) << f << info;
  }
}

// Fixture files for the 32-bit host under wine.
TEST(NodeCreateWine, WritesTheHostFixture) {
  std::string dir = fresh_dir("wine/gisout");
  FixtureNetwork f;
  f.coordsys = "CoordSys Earth Projection 1, 104";
  int a = f.node(0, 0), b = f.node(1, 0), c = f.node(1, 1);
  f.link(a, b);
  f.link(b, c);
  write_fixture_network(dir, f);
  EXPECT_TRUE(platform::file_exists(dir + "node.bin"));
}

}  // namespace
}  // namespace korvo::test
