#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "capi/boundary.h"
#include "capi/library.h"
#include "base/numtext.h"
#include "korvo.h"

using namespace korvo;

TEST(ErrorMsg, TableAndUndefinedCodes) {
  EXPECT_STREQ(ErrorMsg(0), "No error");
  EXPECT_STREQ(ErrorMsg(-10), "Network not loaded");
  EXPECT_STREQ(ErrorMsg(-31), "Could not load network: wrong path, file not found etc.");
  EXPECT_STREQ(ErrorMsg(-64), "Call SetLinkResult first");
  for (int c : {-25, -9, 5, -1, -23, -29, -43, -65, 1000})
    EXPECT_STREQ(ErrorMsg(c), "Not defined") << c;
  EXPECT_STRNE(ErrorMsg(-12), "Not defined");
}

TEST(ErrorMsg, VbVariantCopiesAtMostN) {
  char buf[16];
  std::memset(buf, 'x', sizeof buf);
  ErrorMsgVB(-10, buf, 7);
  EXPECT_STREQ(buf, "Network");
  std::memset(buf, 'x', sizeof buf);
  ErrorMsgVB(-10, buf, -1);  // nothing written
  EXPECT_EQ(buf[0], 'x');
  ErrorMsgVB(-10, nullptr, 5);  // no crash
  ErrorMsgVB(0, buf, 0);
  EXPECT_STREQ(buf, "");
}

TEST(SetDirectory, TrimsAndEndsWithOneSeparator) {
  const char sep = platform::kSeparator;
  struct Case { const char* in; std::string want; } cases[] = {
      {"  /data/net  ", std::string("/data/net") + sep},
      {"/data/net/", "/data/net/"},
      {"C:\\net\\", "C:\\net\\"},
      {"/data/net//", "/data/net/"},
      {"", ""},
      {"   ", ""},
  };
  for (const auto& c : cases) {
    SetDirectory(c.in);
    EXPECT_EQ(kvbase().directory(), c.want) << c.in;
  }
  SetDirectory(nullptr);
  EXPECT_EQ(kvbase().directory(), "");
}

TEST(SetGISFormat, AcceptsOnlyWritableFormatsOnBothObjects) {
  EXPECT_EQ(GetGISFormat(), 2);  // initial gf_MITAB
  for (int f : {0, 1, 2, 3, 6, 8, 9, 7}) {
    SetGISFormat(f);
    EXPECT_EQ(GetGISFormat(), f);
    EXPECT_EQ(kvcalc().GISFormat, f);
  }
  for (int f : {4, 5, -1, 10, 100}) {
    SetGISFormat(f);
    EXPECT_EQ(GetGISFormat(), 7) << f;
    EXPECT_EQ(kvcalc().GISFormat, 7) << f;
  }
  SetGISFormat(2);
}

TEST(NumberText, StrictParser) {
  struct Case { const char* text; bool ok; double v; } cases[] = {
      {"12.5", true, 12.5},   {"  -3", true, -3},     {"+4.25", true, 4.25},  {"1e3", true, 1000},
      {"-2.5E-2", true, -0.025}, {"7.", true, 7},     {".5", true, 0.5},      {"0", true, 0},
      {"12,5", false, 0},     {"", false, 0},         {"   ", false, 0},      {"12.5 ", false, 0},
      {"abc", false, 0},      {"1e", false, 0},       {"--1", false, 0},      {"1.2.3", false, 0},
      {"0x10", false, 0},     {"inf", false, 0},      {"nan", false, 0},      {"-", false, 0},
  };
  for (const auto& c : cases) {
    double v = -999;
    EXPECT_EQ(parse_number(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(v, c.v) << c.text;
    }
  }
  double v;
  EXPECT_FALSE(parse_number(nullptr, v));
  ASSERT_TRUE(parse_number("1e999", v));
  EXPECT_TRUE(std::isinf(v));
}

TEST(NumberText, GeneralFormat) {
  struct Case { double v; const char* want; } cases[] = {
      {0, "0"},          {1, "1"},           {-2.5, "-2.5"},       {0.1, "0.1"},
      {1.0 / 3, "0.333333333333333"},        {123456789012345.0, "123456789012345"},
      {1e15, "1E15"},    {1e20, "1E20"},     {1.5e-7, "1.5E-7"},   {0.0001, "0.0001"},
      {0.00001, "1E-5"}, {7.4213, "7.4213"}, {-1e-300, "-1E-300"}, {1e38, "1E38"},
      {static_cast<double>(0.1f), "0.100000001490116"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_general(c.v), c.want) << c.v;
  EXPECT_EQ(format_general(-2.5, ','), "-2,5");
  EXPECT_EQ(format_general(1.5e-7, ','), "1,5E-7");
}

TEST(NumberText, BufferCopiesCutAtCapacity) {
  char buf[8];
  copy_to_buffer(buf, 5, "abcdefgh");
  EXPECT_STREQ(buf, "abcde");
  copy_vb(buf, 3, "xyz123");
  EXPECT_STREQ(buf, "xyz");
}

TEST(Boundary, MapsEveryFailureToItsCode) {
  EXPECT_EQ(guard_int([] { return 7; }), 7);
  EXPECT_EQ(guard_int([]() -> int { throw KvError(kOutOfBounds); }), -30);
  EXPECT_EQ(guard_int([]() -> int { throw FileError("x"); }), -32);
  EXPECT_EQ(guard_int([]() -> int { throw FileError("x"); }, kLoadFailed), -31);
  EXPECT_EQ(guard_int([]() -> int { throw std::bad_alloc(); }), -41);
  EXPECT_EQ(guard_int([]() -> int { throw UserBreak(); }), -50);
  EXPECT_EQ(guard_int([]() -> int { throw std::runtime_error("x"); }), -40);
  EXPECT_EQ(guard_int([]() -> int { throw 42; }), -40);
  EXPECT_EQ(guard_double([]() -> double { throw KvError(kNotLoaded); }), -10.0);
  EXPECT_EQ(guard_single([]() -> float { throw KvError(kRecordCount); }), -51.0f);
}

TEST(Binding, CalcObjectFollowsItsNetworkObject) {
  TKorvoBase a, b;
  TKVcalc c;
  c.bind(&a);
  EXPECT_EQ(c.base(), &a);
  c.bind(&a);  // already bound: nothing happens
  c.bind(&b);
  EXPECT_EQ(c.base(), &b);
  c.stale = false;
  a.set_coord(7);  // no longer bound to a
  EXPECT_FALSE(c.stale);
  b.set_coord(7);
  EXPECT_TRUE(c.stale);
  c.bind(nullptr);
  EXPECT_EQ(c.base(), nullptr);
  EXPECT_EQ(kvcalc().base(), &kvbase());
}

TEST(NetworkObject, InitialValuesAndSetterRules) {
  TKorvoBase n;
  EXPECT_EQ(n.coord(), LatLong);
  EXPECT_EQ(n.units(), Km);
  EXPECT_EQ(n.gis_format(), gf_MITAB);
  EXPECT_EQ(n.mode(), 1);
  EXPECT_EQ(n.spatial_index_links_per_cell(), 50);
  EXPECT_EQ(n.Epsg, 4326);
  EXPECT_EQ(n.ZLevelFile, "elevation.txt");
  EXPECT_DOUBLE_EQ(n.coordinate_window(), 20);
  n.set_coord(16);
  EXPECT_EQ(n.coord(), LatLong);
  n.set_coord(7);
  EXPECT_FLOAT_EQ(n.coordinate_factor(), 0.001f);
  n.set_units(1);
  EXPECT_FLOAT_EQ(n.unit_factor(), 1.609344f);
  EXPECT_FLOAT_EQ(n.planar_factor(), 0.001f / 1.609344f);
  n.set_units(2);
  EXPECT_EQ(n.units(), Miles);
  n.set_mode(5);
  n.set_mode(0);
  EXPECT_EQ(n.mode(), 1);
  n.set_mode(4);
  EXPECT_EQ(n.mode(), 4);
  n.set_spatial_index_links_per_cell(0);
  EXPECT_EQ(n.spatial_index_links_per_cell(), 50);
  n.set_coordsys(std::string(300, 'c'));
  EXPECT_EQ(n.coordsys().size(), 239u);
  n.set_gis_format(4);
  EXPECT_EQ(n.gis_format(), gf_MITAB);
}
