// Shapefile and dBase bytes.
#include <gtest/gtest.h>

#include <cstring>

#include "gis_test_util.h"
#include "test_support.h"

namespace korvo::test {
namespace {

uint32_t be32(const std::string& s, size_t o) {
  return (uint32_t(uint8_t(s[o])) << 24) | (uint32_t(uint8_t(s[o + 1])) << 16) | (uint32_t(uint8_t(s[o + 2])) << 8) |
         uint8_t(s[o + 3]);
}
uint32_t le32(const std::string& s, size_t o) {
  return uint8_t(s[o]) | (uint32_t(uint8_t(s[o + 1])) << 8) | (uint32_t(uint8_t(s[o + 2])) << 16) |
         (uint32_t(uint8_t(s[o + 3])) << 24);
}
uint16_t le16(const std::string& s, size_t o) { return uint16_t(uint8_t(s[o]) | (uint8_t(s[o + 1]) << 8)); }
double led(const std::string& s, size_t o) {
  double d;
  std::memcpy(&d, s.data() + o, 8);
  return d;
}

TEST(Shp, PolylinePartsNullRecordsAndHeaders) {
  std::string dir = fresh_dir("gisout_shp_records");
  auto w = CreateGISWriter(gf_SHP);
  w->FileName = dir + "p";
  w->Begin(1, ft_Polyline);
  w->AddField("N", fld_Integer, 0, 0);
  w->NewRecord(2, "1");
  w->AddSection(0, section({0, 0, 1, 1, 2, 0}));
  w->AddSection(0, section({5, 5, 6, 7}));
  w->NewRecord(0, "2");
  w->Close();
  std::string shp = read_file(dir + "p.shp"), shx = read_file(dir + "p.shx"), dbf = read_file(dir + "p.dbf");
  ASSERT_EQ(shp.size(), 100u + 8 + 132 + 8 + 4);
  EXPECT_EQ(be32(shp, 0), 9994u);
  EXPECT_EQ(be32(shp, 24), shp.size() / 2);
  EXPECT_EQ(le32(shp, 28), 1000u);
  EXPECT_EQ(le32(shp, 32), 3u);
  EXPECT_EQ(led(shp, 36), 0);
  EXPECT_EQ(led(shp, 52), 6);
  EXPECT_EQ(led(shp, 60), 7);
  // record 1: 2 parts, part index 0 and 3, 5 points, content 132 bytes
  EXPECT_EQ(be32(shp, 100), 1u);
  EXPECT_EQ(be32(shp, 104), 132u / 2);
  EXPECT_EQ(le32(shp, 108), 3u);
  EXPECT_EQ(le32(shp, 144), 2u);
  EXPECT_EQ(le32(shp, 148), 5u);
  EXPECT_EQ(le32(shp, 152), 0u);
  EXPECT_EQ(le32(shp, 156), 3u);
  EXPECT_EQ(led(shp, 160 + 16 * 4 + 8), 7);
  // record 2: a Null shape of content length 4, still in the .dbf
  EXPECT_EQ(be32(shp, 240), 2u);
  EXPECT_EQ(be32(shp, 244), 2u);
  EXPECT_EQ(le32(shp, 248), 0u);
  ASSERT_EQ(shx.size(), 100u + 16);
  EXPECT_EQ(be32(shx, 24), 116u / 2);
  EXPECT_EQ(be32(shx, 100), 50u);
  EXPECT_EQ(be32(shx, 104), 66u);
  EXPECT_EQ(be32(shx, 108), 120u);
  EXPECT_EQ(be32(shx, 112), 2u);
  EXPECT_EQ(le32(dbf, 4), 2u);
  EXPECT_EQ(dbf.back(), '\x1A');
}

TEST(Dbf, ColumnsAndValues) {
  std::string dir = fresh_dir("gisout_dbf_values");
  auto w = CreateGISWriter(gf_SHP);
  w->FileName = dir + "t";
  w->Begin(6, ft_None);
  w->AddField("AVeryLongFieldName", fld_Char, 4, 0);
  w->AddField("Num", fld_Decimal, 5, 0);
  w->AddField("F", fld_Float, 0, 0);
  w->AddField("L", fld_Logical, 0, 0);
  w->AddField("I", fld_Integer, 0, 0);
  w->AddField("D", fld_Date, 0, 0);
  w->NewRecord(0, "\"ab cd\",123456,0.5,,42,20240131");  // too wide for N(5): stars, not 12345
  w->NewRecord(0, "\"ab cd\",-1.5,,y,,");
  w->Close();
  EXPECT_FALSE(platform::file_exists(dir + "t.shp"));     // attribute table only
  EXPECT_FALSE(platform::file_exists(dir + "t.shx"));
  std::string dbf = read_file(dir + "t.dbf");
  const size_t header = 6 * 32 + 33;
  EXPECT_EQ(le16(dbf, 8), header);
  const size_t reclen = 1 + 4 + 5 + 20 + 1 + 11 + 8;
  EXPECT_EQ(le16(dbf, 10), reclen);
  EXPECT_EQ(std::string(dbf.data() + 32, 11), std::string("AVeryLongF\0", 11));  // cut to 10
  EXPECT_EQ(dbf[32 + 11], 'C');
  EXPECT_EQ(dbf[64 + 11], 'N');
  EXPECT_EQ(dbf[96 + 11], 'N');
  EXPECT_EQ(uint8_t(dbf[96 + 16]), 20);  // floating N(20, 8)
  EXPECT_EQ(uint8_t(dbf[96 + 17]), 8);
  EXPECT_EQ(dbf[128 + 11], 'L');
  EXPECT_EQ(dbf[header - 1], '\x0D');
  ASSERT_EQ(dbf.size(), header + 2 * reclen + 1);
  EXPECT_EQ(dbf.substr(header, reclen),
            std::string(" ab c*****") + "          0.50000000" + "F" + "         42" + "20240131");
  EXPECT_EQ(dbf.substr(header + reclen, reclen),
            std::string(" ab c") + "   -2" /* N(5,0) rounds */ + std::string(20, ' ') + "T" + std::string(11, ' ') +
                "        ");
}

TEST(Dbf, UnquotedBlankSplitsAValue) {
  std::string dir = fresh_dir("gisout_dbf_split");
  auto w = CreateGISWriter(gf_SHP);
  w->FileName = dir + "t";
  w->Begin(2, ft_None);
  w->AddField("A", fld_Char, 5, 0);
  w->AddField("B", fld_Char, 5, 0);
  w->NewRecord(0, "ab cd");
  w->NewRecord(0, "\"ab cd\"");
  w->Close();
  std::string dbf = read_file(dir + "t.dbf");
  EXPECT_EQ(dbf.substr(2 * 32 + 33, 2 * 11), " ab   cd    ab cd     ");
}

TEST(Shp, RingOrientationIsEnforced) {
  std::string dir = fresh_dir("gisout_shp_rings");
  auto w = CreateGISWriter(gf_SHP);
  w->FileName = dir + "r";
  w->Begin(0, ft_Region);
  w->NewRecord(2, "");
  w->AddSection(0, section({0, 0, 10, 0, 10, 10, 0, 0}));  // counter-clockwise outer
  w->AddSection(1, section({2, 1, 3, 2, 3, 1, 2, 1}));     // clockwise hole
  w->Close();
  std::string shp = read_file(dir + "r.shp");
  auto area = [&](size_t first, int n) {
    double a = 0;
    for (int i = 0; i + 1 < n; ++i) {
      size_t p = 100 + 8 + 44 + 8 + 16 * (first + i);
      a += led(shp, p) * led(shp, p + 24) - led(shp, p + 16) * led(shp, p + 8);
    }
    return a;
  };
  EXPECT_LT(area(0, 4), 0);  // outer clockwise
  EXPECT_GT(area(4, 4), 0);  // hole counter-clockwise
}

}  // namespace
}  // namespace korvo::test
