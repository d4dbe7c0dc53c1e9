// Route files assembled through the exports: the geometry of whole, cut and
// reversed links, the record bookkeeping that keeps a file consistent when a
// host miscounts, and the replacement of an open file.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "capi/library.h"
#include "dbf_fixture.h"
#include "fixture_network.h"
#include "gis_test_util.h"
#include "gisout/gis_writer.h"
#include "korvo.h"
#include "platform/platform.h"
#include "test_support.h"

namespace korvo::test {
namespace {

// Link 1 a(0,0) -> b(4,0) over (2,2); link 2 b -> c(4,3); link 3 a placeholder.
class RouteFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fresh_dir(std::string("gisout/routefile-") +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    FixtureNetwork f;
    const int32_t a = f.node(0, 0), b = f.node(4, 0), c = f.node(4, 3);
    f.link(a, b, {{2, 2}});
    f.link(b, c);
    f.placeholder();
    write_fixture_network(dir, f);
    SetCoord(XYKm);
    SetDirectory(dir.c_str());
    ASSERT_EQ(NWLoad(""), 0);
    kvcalc().GISFormat = gf_Array;
  }
  void TearDown() override {
    RouteFileClose();
    NWUnLoad();
    kvcalc().GISFormat = gf_None;
    SetGISFormat(gf_MITAB);
    SetCoord(LatLong);
  }
  // An open in-memory route file with the fields Name (text) and N (integer).
  void open_two_fields() {
    ASSERT_EQ(RouteFileCreate((dir + "route").c_str(), 2), 0);
    ASSERT_EQ(RouteFileFieldAdd("Name", fld_Char, 20, 0), 0);
    ASSERT_EQ(RouteFileFieldAdd("N", fld_Integer, 0, 0), 0);
  }
  std::string dir;
};

void expect_points(const TFloatPointArray& got, std::initializer_list<TFloatPoint> want, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  size_t i = 0;
  for (const TFloatPoint& p : want) {
    EXPECT_NEAR(got[i].x, p.x, 1e-9) << what << " point " << i;
    EXPECT_NEAR(got[i].y, p.y, 1e-9) << what << " point " << i;
    ++i;
  }
}

TEST_F(RouteFileTest, SectionsFollowTheLinkBetweenThePositionsInTravelDirection) {
  open_two_fields();
  ASSERT_EQ(RouteFileRecordAdd(4, "\"Main, \"\"North\"\"\",7"), 0);
  ASSERT_EQ(RouteFileRecordAddSection(1, 0, 1), 0);
  ASSERT_EQ(RouteFileRecordAddSection(1, 0.75, 0.25), 0);
  ASSERT_EQ(RouteFileRecordAddCustomSection(10, 10, 11, 12), 0);
  ASSERT_EQ(RouteFileRecordAddSection(2, 1, 0.5), 0);
  ASSERT_EQ(RouteFileRecordAdd(0, "\"none\",8"), 0);
  ASSERT_EQ(RouteFileRecordAdd(1, "\"b\",9"), 0);
  ASSERT_EQ(RouteFileRecordAddSection(1, 0.25, 0.75), 0);
  ASSERT_EQ(RouteFileClose(), 0);

  const TGISArray& a = CalcResultArray();
  ASSERT_EQ(a.record_count, 3);
  ASSERT_EQ(a.fields.size(), 2u);
  EXPECT_EQ(a.fields[0].name, "Name");
  const TRec& r = a.records[0];
  EXPECT_EQ(std::get<std::string>(r.values[0]), "Main, \"North\"");
  EXPECT_EQ(std::get<int32_t>(r.values[1]), 7);
  ASSERT_EQ(r.geometry.size(), 4u);
  expect_points(r.geometry[0], {{0, 0}, {2, 2}, {4, 0}}, "whole link");
  expect_points(r.geometry[1], {{3, 1}, {2, 2}, {1, 1}}, "middle half, against the link");
  expect_points(r.geometry[2], {{10, 10}, {11, 12}}, "custom");
  expect_points(r.geometry[3], {{4, 3}, {4, 1.5}}, "to-node half of link 2, backwards");
  EXPECT_TRUE(a.records[1].geometry.empty());
  EXPECT_EQ(std::get<int32_t>(a.records[1].values[1]), 8);
  expect_points(a.records[2].geometry[0], {{1, 1}, {2, 2}, {3, 1}}, "middle half");
}

TEST_F(RouteFileTest, MiscountsAndBadArgumentsAreRefusedAndLeaveTheFileConsistent) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Nothing open yet.
  EXPECT_EQ(RouteFileFieldAdd("X", fld_Char, 5, 0), -30);
  EXPECT_EQ(RouteFileRecordAdd(1, "1"), -30);
  EXPECT_EQ(RouteFileRecordAddSection(1, 0, 1), -30);
  EXPECT_EQ(RouteFileRecordAddCustomSection(0, 0, 1, 1), -30);
  EXPECT_EQ(RouteFileClose(), -30);
  for (int32_t n : {0, -1, 256}) EXPECT_EQ(RouteFileCreate((dir + "bad").c_str(), n), -30) << n;
  EXPECT_EQ(RouteFileClose(), -30) << "a refused create opens nothing";

  ASSERT_EQ(RouteFileCreate((dir + "route").c_str(), 2), 0);
  for (int32_t type : {0, 8, -1}) EXPECT_EQ(RouteFileFieldAdd("X", type, 5, 0), -30) << type;
  ASSERT_EQ(RouteFileFieldAdd("Name", fld_Char, 20, 0), 0);
  EXPECT_EQ(RouteFileRecordAdd(0, "\"early\""), -30) << "a field is still missing";
  ASSERT_EQ(RouteFileFieldAdd("N", fld_Integer, 0, 0), 0);
  EXPECT_EQ(RouteFileFieldAdd("Extra", fld_Integer, 0, 0), -30) << "beyond the announced fields";

  EXPECT_EQ(RouteFileRecordAdd(-1, "\"a\",1"), -30);
  EXPECT_EQ(RouteFileRecordAdd(1, "\"a\",1,2"), -40) << "more values than fields";
  EXPECT_EQ(RouteFileRecordAddSection(1, 0, 1), -30) << "no record begun";

  ASSERT_EQ(RouteFileRecordAdd(2, "\"two\",2"), 0);
  for (int32_t link : {0, -1, 3, 4}) EXPECT_EQ(RouteFileRecordAddSection(link, 0, 1), -30) << link;
  for (double bad : {-0.01, 1.01, nan}) {
    EXPECT_EQ(RouteFileRecordAddSection(1, bad, 1), -30) << bad;
    EXPECT_EQ(RouteFileRecordAddSection(1, 0, bad), -30) << bad;
  }
  ASSERT_EQ(RouteFileRecordAddSection(1, 0, 1), 0);
  EXPECT_EQ(RouteFileRecordAdd(1, "\"next\",3"), -30) << "the last record is unfinished";
  ASSERT_EQ(RouteFileRecordAddSection(2, 0, 1), 0);
  EXPECT_EQ(RouteFileRecordAddSection(2, 0, 1), -30) << "more sections than announced";
  EXPECT_EQ(RouteFileRecordAddCustomSection(0, 0, 1, 1), -30);

  // A record left short is dropped at the close; the complete ones stay.
  ASSERT_EQ(RouteFileRecordAdd(3, "\"short\",4"), 0);
  ASSERT_EQ(RouteFileRecordAddSection(1, 0, 1), 0);
  EXPECT_EQ(RouteFileClose(), -30);
  EXPECT_EQ(RouteFileClose(), -30) << "closed all the same";
  const TGISArray& a = CalcResultArray();
  ASSERT_EQ(a.record_count, 1);
  EXPECT_EQ(std::get<std::string>(a.records[0].values[0]), "two");
  EXPECT_EQ(a.records[0].geometry.size(), 2u);

  NWUnLoad();
  EXPECT_EQ(RouteFileCreate((dir + "route").c_str(), 1), -10);
  EXPECT_EQ(RouteFileRecordAddCustomSection(0, 0, 1, 1), -10);
  EXPECT_EQ(RouteFileClose(), -10);
}

// A file left open by its host is closed properly when the next is created,
// and one still open when the network goes is closed and kept by the close.
TEST_F(RouteFileTest, AnOpenFileIsClosedAndKeptBeforeTheNextOrAfterAnUnload) {
  if (!have_ogrinfo()) KORVO_SKIP_WITHOUT_TOOL("ogrinfo not installed");
  kvcalc().GISFormat = gf_SHP;
  ASSERT_EQ(RouteFileCreate((dir + "first").c_str(), 1), 0);
  ASSERT_EQ(RouteFileFieldAdd("N", fld_Integer, 0, 0), 0);
  ASSERT_EQ(RouteFileRecordAdd(1, "1"), 0);
  ASSERT_EQ(RouteFileRecordAddSection(1, 0, 1), 0);
  ASSERT_EQ(RouteFileRecordAdd(2, "2"), 0);  // unfinished: dropped
  ASSERT_EQ(RouteFileRecordAddSection(2, 0, 1), 0);

  ASSERT_EQ(RouteFileCreate((dir + "second").c_str(), 1), 0);
  ASSERT_EQ(RouteFileFieldAdd("N", fld_Integer, 0, 0), 0);
  ASSERT_EQ(RouteFileRecordAdd(1, "5"), 0);
  ASSERT_EQ(RouteFileRecordAddSection(2, 0, 1), 0);
  NWUnLoad();
  EXPECT_EQ(RouteFileClose(), -10);

  const std::string first = ogrinfo(dir + "first.shp");
  EXPECT_NE(first.find("Feature Count: 1"), std::string::npos) << first;
  EXPECT_NE(first.find("LINESTRING (0 0,2 2,4 0)"), std::string::npos) << first;
  const std::string second = ogrinfo(dir + "second.shp");
  EXPECT_NE(second.find("Feature Count: 1"), std::string::npos) << second;
  EXPECT_NE(second.find(") = 5"), std::string::npos) << second;
}

// A file that cannot be written is -31; the next create starts afresh.
TEST_F(RouteFileTest, AnOutputThatCannotBeWrittenGivesMinus31) {
  for (TGISFormat f : {gf_MIF, gf_SHP, gf_KML2}) {
    kvcalc().GISFormat = f;
    int32_t rc = RouteFileCreate((dir + "no/such/folder/route").c_str(), 1);
    if (rc == 0) rc = RouteFileFieldAdd("N", fld_Integer, 0, 0);
    EXPECT_EQ(rc, -31) << f;
    RouteFileClose();
    ASSERT_EQ(RouteFileCreate((dir + "route").c_str(), 1), 0) << f;
    ASSERT_EQ(RouteFileFieldAdd("N", fld_Integer, 0, 0), 0) << f;
    EXPECT_EQ(RouteFileClose(), 0) << f;
  }
}

}  // namespace
}  // namespace korvo::test

namespace korvo::test {
namespace {

// Fixture files for the 32-bit host under wine: the network of RouteFileTest
// and a link table whose result cells start at 5.
TEST(RouteFileWine, WritesTheHostFixture) {
  const std::string dir = fresh_dir("wine/routefile");
  FixtureNetwork f;
  const int32_t a = f.node(0, 0), b = f.node(4, 0), c = f.node(4, 3);
  f.link(a, b, {{2, 2}});
  f.link(b, c);
  write_fixture_network(dir, f);
  write_file(dir + "links.dbf", make_numeric_table("RESULT", {"5", "5"}));
  EXPECT_TRUE(platform::file_exists(dir + "node.bin"));
}

}  // namespace
}  // namespace korvo::test
