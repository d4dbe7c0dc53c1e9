// The TAB writer's calls into the TAB library, recorded by a fake library.
#include <gtest/gtest.h>

#include "gis_test_util.h"
#include "gisout/tab_library.h"
#include "platform/platform.h"
#include "test_support.h"

namespace korvo::test {
namespace {

class Recorder final : public gis::TabLibrary {
 public:
  std::vector<std::string> calls;
  bool fail_create = false;
  void* create(const std::string& tab, const std::string& cs, double n, double s, double e, double w) override {
    // The table is made beside the final one, under a temporary mark.
    std::string name = tab.substr(tab.find_last_of('/') + 1);
    const std::size_t mark = name.find(".~");
    if (mark != std::string::npos) name.erase(mark, name.find('.', mark + 1) - mark);
    calls.push_back("create " + name + "|" + cs + "|" + fmt(n) + " " + fmt(s) +
                    " " + fmt(e) + " " + fmt(w));
    if (fail_create) return nullptr;
    std::string base = tab.substr(0, tab.size() - 4);
    for (const char* x : {".tab", ".map", ".dat", ".id"}) write_file(base + x, "x");
    return this;
  }
  void add_field(void*, const std::string& name, int type, int width, int dec) override {
    calls.push_back("field " + name + " " + std::to_string(type) + " " + std::to_string(width) + " " + std::to_string(dec));
  }
  void* create_feature(void*, int cls) override {
    calls.push_back("feature " + std::to_string(cls));
    return this;
  }
  void set_field(void*, int i, const std::string& v) override { calls.push_back("set " + std::to_string(i) + " " + v); }
  void set_points(void*, int part, int count, const double*, const double*) override {
    calls.push_back("points " + std::to_string(part) + " " + std::to_string(count));
  }
  void set_pen(void*, int w, int p, int c) override {
    calls.push_back("pen " + std::to_string(w) + " " + std::to_string(p) + " " + std::to_string(c));
  }
  void set_brush(void*, int fc, int bc, int p, int t) override {
    calls.push_back("brush " + std::to_string(fc) + " " + std::to_string(bc) + " " + std::to_string(p) + " " +
                    std::to_string(t));
  }
  void set_symbol(void*, int shape, int size, int color) override {
    calls.push_back("symbol " + std::to_string(shape) + " " + std::to_string(size) + " " + std::to_string(color));
  }
  bool write_feature(void*, void*) override {
    calls.push_back("write");
    return true;
  }
  void destroy_feature(void*) override { calls.push_back("destroy"); }
  void close(void*) override { calls.push_back("close"); }
  static std::string fmt(double v) { return std::to_string(static_cast<long long>(v)); }
};

class MitabWriter : public ::testing::Test {
 protected:
  Recorder rec;
  void SetUp() override { gis::set_tab_library_for_tests(&rec, 0); }
  void TearDown() override { gis::reset_tab_library_for_tests(); }
};

TEST_F(MitabWriter, RegionsCarryBoundsPartsAndStyles) {
  std::string dir = fresh_dir("gisout_mitab_calls");
  auto w = CreateGISWriter(gf_MITAB);
  w->FileName = dir + "r";
  w->CoordSysText = "CoordSys Earth Projection 1, 104 bounds (-180, -90) (180, 90)";
  w->PenWidth = 9;  // widths 8 to 10 are not handed over
  w->Begin(1, ft_Region);
  w->AddField("Name", fld_Char, 10, 0);
  w->NewRecord(3, "\"a b\"");
  w->AddSection(0, section({0, 0, 1, 0, 1, 1, 0, 0}));
  w->AddSection(1, section({5, 5, 6, 5, 6, 6, 5, 5}));
  w->AddSection(-1, section({9, 9, 8, 9, 8, 8, 9, 9}));  // a further polygon
  w->Close();
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"create r.tab|CoordSys Earth Projection 1, 104 |90 -90 180 -180",
                                                 "field Name 1 10 0", "feature 7", "set 0 a b",
                                                 "brush 16777215 0 2 1", "points 0 4", "points 1 4", "points -2 4",
                                                 "write", "destroy", "close"}));
}

TEST_F(MitabWriter, TableOnlyOutputKeepsTabAndDat) {
  std::string dir = fresh_dir("gisout_mitab_none");
  auto w = CreateGISWriter(gf_MITAB);
  w->FileName = dir + "t";
  w->Begin(2, ft_None);
  w->AddField("A", fld_Integer, 0, 0);
  w->AddField("B", fld_Date, 0, 0);
  w->NewRecord(2, "1");  // sections of a table-only layer are ignored
  w->AddSegment(0, 0, 0, 1, 1);
  w->AddSegment(0, 1, 1, 2, 2);
  w->AddPoint("2,20240101", 1, 1);
  w->Close();
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"create t.tab||0 0 0 0", "field A 2 0 0", "field B 6 0 0",
                                                 "feature 0", "set 0 1", "set 1  ", "pen 1 2 0", "write", "destroy",
                                                 "feature 0", "set 0 2", "set 1 20240101", "pen 1 2 0", "write",
                                                 "destroy", "close"}));
  EXPECT_TRUE(platform::file_exists(dir + "t.tab"));
  EXPECT_TRUE(platform::file_exists(dir + "t.dat"));
  EXPECT_FALSE(platform::file_exists(dir + "t.map"));
  EXPECT_FALSE(platform::file_exists(dir + "t.id"));
}

TEST_F(MitabWriter, NoDatasetIsAFileErrorAndDiscardCleansUp) {
  std::string dir = fresh_dir("gisout_mitab_fail");
  rec.fail_create = true;
  auto w = CreateGISWriter(gf_MITAB);
  w->FileName = dir + "f";
  EXPECT_THROW(w->Begin(1, ft_Point), FileError);
  rec.fail_create = false;
  auto d = CreateGISWriter(gf_MITAB);
  d->FileName = dir + "d";
  d->Begin(1, ft_Point);
  d->AddField("A", fld_Integer, 0, 0);
  d->Discard();
  for (const char* x : {".tab", ".map", ".dat", ".id"}) EXPECT_FALSE(platform::file_exists(dir + "d" + x)) << x;
}

// Empty layers of every format still open in the outside reader.
TEST(EmptyLayers, OpenInGdal) {
  if (!have_ogrinfo()) KORVO_SKIP_WITHOUT_TOOL("ogrinfo not installed");
  std::string dir = fresh_dir("gisout_empty_layers");
  for (TGISFormat f : {gf_MIF, gf_SHP, gf_MITAB, gf_GML2}) {
    if (f == gf_MITAB && !gis::tab_library()) continue;
    auto w = CreateGISWriter(f);
    w->FileName = dir + "empty" + std::to_string(f);
    w->Begin(1, ft_Polyline);
    w->AddField("A", fld_Integer, 0, 0);
    w->Close();
    const char* e = f == gf_MIF ? ".mif" : f == gf_SHP ? ".shp" : f == gf_MITAB ? ".tab" : ".xml";
    std::string info = ogrinfo(w->FileName + e);
    EXPECT_NE(info.find("Feature Count: 0"), std::string::npos) << f << info;
  }
  if (!gis::tab_library()) return;
  // a table without geometry, through the real library
  auto w = CreateGISWriter(gf_MITAB);
  w->FileName = dir + "table";
  w->Begin(1, ft_None);
  w->AddField("A", fld_Integer, 0, 0);
  w->NewRecord(0, "42");
  w->Close();
  EXPECT_FALSE(platform::file_exists(dir + "table.map"));
  std::string info = ogrinfo(dir + "table.tab");
  EXPECT_NE(info.find("A (Integer) = 42"), std::string::npos) << info;
}

}  // namespace
}  // namespace korvo::test
