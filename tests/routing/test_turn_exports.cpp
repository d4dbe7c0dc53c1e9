// Turn restrictions through the exports on a hand-written crossing: mandatory
// and standard turns, the file forms and damaged files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fixture_network.h"
#include "capi/library.h"
#include "korvo.h"
#include "test_support.h"

using namespace korvo;
using namespace korvo::test;

namespace {

//          NW(0,3)
//           |   \6
//          5|    N(1,2)
//           |    |4
//   W(0,1) -1- X(1,1) -2- E(2,1)
//                |3       |7
//              S(1,0) -8- SE(2,0)
enum { L_WX = 1, L_XE, L_SX, L_XN, L_WNW, L_NWN, L_ESE, L_SES };
const double kXE = 2 * std::hypot(0.5, 0.1);  // length of X - E over its vertex

struct Cross {
  std::string dir;
  int32_t W, X, E, S, N, NW, SE;
};

Cross write_cross(const std::string& name, const std::string& where = "") {
  FixtureNetwork f;
  const int w = f.node(0, 1), x = f.node(1, 1), e = f.node(2, 1), s = f.node(1, 0), n = f.node(1, 2),
            nw = f.node(0, 3), se = f.node(2, 0);
  f.link(w, x);
  f.link(x, e, {{1.5, 1.1}});  // its first segment, not its chord, gives its bearing
  f.link(s, x);
  f.link(x, n);
  f.link(w, nw);
  f.link(nw, n);
  f.link(e, se);
  f.link(se, s);
  Cross c;
  c.dir = fresh_dir(where.empty() ? "turns/" + name : where);
  const FixtureResult r = write_fixture_network(c.dir, f);
  c.W = r.node(w), c.X = r.node(x), c.E = r.node(e), c.S = r.node(s), c.N = r.node(n), c.NW = r.node(nw),
  c.SE = r.node(se);
  return c;
}

class TurnExports : public ::testing::Test {
 protected:
  void SetUp() override {
    NWUnLoad();
    SetCoord(XYKm);
    SetUnit(Km);
    SetShortest();
    SetUTurnAllowed(0);
    c = write_cross(::testing::UnitTest::GetInstance()->current_test_info()->name());
    SetDirectory(c.dir.c_str());
    SetTurnMode(1);
    ASSERT_EQ(NWLoad(""), 0);
  }
  void TearDown() override {
    NWUnLoad();
    SetTurnMode(0);
  }
  // The store as its text form: the order and contents of every record.
  std::string dump() {
    const std::string p = c.dir + "dump.txt";
    EXPECT_EQ(TurnExport2_TXT(p.c_str()), 0);
    return read_file(p);
  }
  Cross c;
};

TEST_F(TurnExports, SwitchesAndArgumentChecks) {
  EXPECT_EQ(GetTurnMode(), 1);
  SetTurnMode(0);  // ignored while loaded
  EXPECT_EQ(GetTurnMode(), 1);
  EXPECT_EQ(SetUTurnAllowed(0x10001), 1);  // only the low 16 bits count
  EXPECT_EQ(GetUTurnAllowed(), 1);
  EXPECT_EQ(SetUTurnAllowed(2), 0);
  for (const auto& [a, b] : std::vector<std::pair<int32_t, int32_t>>{{0, 1}, {1, 9}, {-1, 2}, {1, INT32_MIN}}) {
    EXPECT_EQ(TurnRestriction(a, b, -1), -30) << a << " " << b;
    EXPECT_EQ(TurnMandatory(a, b), -30);
  }
  EXPECT_EQ(TurnRestrictionComplex(L_WX, 99, L_XE, 0, 0, 0, -1), -30);
  EXPECT_EQ(TurnStandard(c.W), -30);  // two links
  EXPECT_EQ(TurnStandard(0), -30);
  EXPECT_EQ(TurnMandatory(L_WX, L_WX), -30);  // joins the same two nodes
  EXPECT_EQ(TurnMandatory(L_WX, L_ESE), 0);   // no common node: nothing stored
  EXPECT_EQ(dump(), "// Korvo Turn Restriction File, Version 2.33+\r\n");

  NWUnLoad();
  EXPECT_EQ(TurnRestriction(1, 2, -1), -10);
  EXPECT_EQ(TurnReset(), -10);
  EXPECT_EQ(TurnExport("x"), -10);
  SetTurnMode(0);
  ASSERT_EQ(NWLoad(""), 0);
  EXPECT_EQ(TurnRestriction(1, 2, -1), -18);
  EXPECT_EQ(TurnStandard(c.X), -18);
  EXPECT_EQ(TurnImport2_TXT((c.dir + "dump.txt").c_str()), -18);
}

TEST_F(TurnExports, MandatoryTurnForcesADetour) {
  EXPECT_NEAR(Route("", c.W, c.N), 2.0, 1e-5);
  ASSERT_EQ(TurnMandatory(L_WX, L_XE), 0);
  // W -> X may only go on to E: the way north is W - NW - N.
  EXPECT_NEAR(Route("", c.W, c.N), 2 + std::sqrt(2.0), 1e-5);
  ASSERT_EQ(RouteFind(c.N), 3);
  EXPECT_EQ(RouteGetLink(1), L_NWN);
  EXPECT_EQ(RouteGetLink(2), L_WNW);
  EXPECT_EQ(RouteGetNode(3), c.W);
  // Straight on and the other movements at X are untouched.
  EXPECT_GT(Route("", c.W, c.E), 0);
  ASSERT_EQ(RouteFind(c.E), 3);
  EXPECT_EQ(RouteGetLink(1), L_XE);
  EXPECT_NEAR(Route("", c.S, c.N), 2.0, 1e-5);
  EXPECT_NEAR(Route("", c.S, c.W), 2.0, 1e-5);
  // The store holds exactly W->S and W->N forbidden.
  const std::string d = dump();
  EXPECT_NE(d.find("1 1 3   -1.000"), std::string::npos) << d;
  EXPECT_NE(d.find("1 1 4   -1.000"), std::string::npos) << d;
  EXPECT_EQ(d.find("1 1 2 "), std::string::npos) << d;
  // A mandatory turn lifts an earlier prohibition of the same movement.
  ASSERT_EQ(TurnRestriction(L_SX, L_XN, -1), 0);
  ASSERT_EQ(TurnMandatory(L_SX, L_XN), 0);
  EXPECT_NEAR(Route("", c.S, c.N), 2.0, 1e-5);
}

TEST_F(TurnExports, StandardCrossingAllowsOnlyStraightOn) {
  ASSERT_EQ(TurnStandard(c.X), 0);
  const std::string d = dump();
  int lines = 0;
  for (char ch : d) lines += ch == '\n';
  EXPECT_EQ(lines, 1 + 8) << d;
  for (const char* straight : {"1 1 2 ", "1 2 1 ", "1 3 4 ", "1 4 3 "}) EXPECT_EQ(d.find(straight), std::string::npos) << straight;
  EXPECT_NEAR(Route("", c.W, c.E), 1 + kXE, 1e-5);
  EXPECT_NEAR(Route("", c.S, c.N), 2.0, 1e-5);
  EXPECT_NEAR(Route("", c.W, c.N), 2 + std::sqrt(2.0), 1e-5);  // no left turn at X
  // Turn-mode readers: the link in each direction, the node over its best link.
  EXPECT_NEAR(GetLinkCost(L_NWN), 2 + std::sqrt(2.0), 1e-5);
  EXPECT_EQ(GetLinkCost(-L_NWN), 0);  // that direction was not settled
  EXPECT_NEAR(GetNodeCost(c.N), 2 + std::sqrt(2.0), 1e-5);
  EXPECT_EQ(GetNodeCost(c.W), 1.0E38f);  // a point-to-point search names no source node
  // A turn from X's south arm east: S-X then X-E is forbidden, the detour
  // over SE is the only way.
  EXPECT_NEAR(Route("", c.S, c.E), 2.0, 1e-5);
  ASSERT_EQ(RouteFind(c.E), 3);
  EXPECT_EQ(RouteGetLink(1), -L_ESE);
  EXPECT_EQ(RouteGetLink(2), -L_SES);
}

TEST_F(TurnExports, FileFormsRoundTrip) {
  ASSERT_EQ(TurnStandard(c.X), 0);
  ASSERT_EQ(TurnRestrictionA(L_WNW, L_NWN, 2.5f), 0);
  ASSERT_EQ(TurnRestrictionComplex(L_WX, L_XE, L_ESE, 0, 99, L_SES, -1), 0);  // 0 and 99 skipped
  const std::string full = dump();
  EXPECT_NE(full.find("6 1 2 7 8   -1.000"), std::string::npos) << full;
  const double before = Route("", c.W, c.N);

  ASSERT_EQ(TurnExport2_BIN("a"), 0);
  ASSERT_EQ(TurnReset(), 0);
  EXPECT_NEAR(Route("", c.W, c.N), 2.0, 1e-5);
  ASSERT_EQ(TurnImport2_BIN("a"), 0);
  EXPECT_EQ(dump(), full);
  EXPECT_EQ(Route("", c.W, c.N), before);

  const std::string txt = c.dir + "copy.txt";
  ASSERT_EQ(TurnExport2_TXT(txt.c_str()), 0);
  ASSERT_EQ(TurnReset(), 0);
  ASSERT_EQ(TurnImport2_TXT(txt.c_str()), 0);
  EXPECT_EQ(dump(), full);

  // The simple-turn file keeps simple turns only.
  ASSERT_EQ(TurnExport("s"), 0);
  EXPECT_EQ(read_file(c.dir + "turns.bin").size(), 9u * 12);
  ASSERT_EQ(TurnImport("s", 1), 0);
  std::string simple = full;
  const std::size_t seq = simple.find("6 1 2 7 8");
  simple.erase(seq, simple.find('\n', seq) + 1 - seq);
  EXPECT_EQ(dump(), simple);
  EXPECT_EQ(Route("", c.W, c.N), before);
  // Without the clear flag, records are added to the store and update it.
  ASSERT_EQ(TurnReset(), 0);
  ASSERT_EQ(TurnRestriction(L_WNW, L_NWN, 9), 0);
  ASSERT_EQ(TurnImport("s", 0), 0);
  EXPECT_EQ(dump(), simple);
}

TEST_F(TurnExports, DamagedFilesLeaveTheStoreIntact) {
  ASSERT_EQ(TurnStandard(c.X), 0);
  ASSERT_EQ(TurnRestrictionComplex(L_WX, L_XE, L_ESE, 0, 0, 0, 4), 0);
  ASSERT_EQ(TurnExport2_BIN("ok"), 0);
  ASSERT_EQ(TurnExport("ok"), 0);
  const std::string good2 = read_file(c.dir + "turn2_ok.bin"), good = read_file(c.dir + "turnok.bin");
  ASSERT_EQ(TurnReset(), 0);
  ASSERT_EQ(TurnRestriction(L_WNW, L_NWN, 3), 0);
  const std::string store = dump();

  auto le = [](int32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
    return s;
  };
  const std::string one = std::string("\0\0\x80\xbf", 4);  // -1.0f
  struct Case {
    const char* what;
    bool two;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"turn2 truncated inside the links", true, good2.substr(0, good2.size() - 2)},
      {"turn2 truncated after the count", true, good2 + one + le(2)},
      {"turn2 n = 1", true, good2 + one + le(1) + le(1)},
      {"turn2 absurd n", true, good2 + one + le(1000000) + le(1) + le(2)},
      {"turn2 negative n", true, good2 + one + le(-4)},
      {"turn2 link 0", true, good2 + one + le(2) + le(0) + le(2)},
      {"turn2 link beyond the count", true, one + le(2) + le(1) + le(9)},
      {"turn2 huge link", true, one + le(3) + le(1) + le(2) + le(INT32_MAX)},
      {"turn2 negative link", true, one + le(2) + le(-5) + le(2)},
      {"turn2 not a number", true, std::string("\0\0\xc0\x7f", 4) + le(2) + le(1) + le(2)},
      {"turn truncated", false, good.substr(0, good.size() - 5)},
      {"turn negative link", false, good + le(-65003) + le(1) + one},
      {"turn link beyond the count", false, le(1) + le(9) + one},
  };
  for (const Case& k : cases) {
    write_file(c.dir + (k.two ? "turn2_bad.bin" : "turnbad.bin"), k.bytes);
    EXPECT_EQ(k.two ? TurnImport2_BIN("bad") : TurnImport("bad", 0), -30) << k.what;
    EXPECT_EQ(dump(), store) << k.what;
  }
  // Missing files: -32; the clear flag empties the store first.
  EXPECT_EQ(TurnImport2_BIN("missing"), -32);
  EXPECT_EQ(TurnImport2_TXT((c.dir + "missing.txt").c_str()), -32);
  EXPECT_EQ(dump(), store);
  EXPECT_EQ(TurnImport("missing", 1), -32);
  EXPECT_EQ(dump(), "// Korvo Turn Restriction File, Version 2.33+\r\n");
  // Unwritable targets.
  EXPECT_EQ(TurnExport2_TXT((c.dir + "no/such/dir.txt").c_str()), -32);
  // An empty file is a valid empty store.
  write_file(c.dir + "turn2_empty.bin", "");
  EXPECT_EQ(TurnImport2_BIN("empty"), 0);
}

TEST_F(TurnExports, TextCommands) {
  const std::string p = c.dir + "cmd.txt";
  write_file(p,
             "// a comment\n"
             "1, 5, 6, 1.25\r\n"
             "7 5 6 -1\n"
             "-1 5 6 -1\n"
             "1 x 6 -1\n"
             "1 5 6 minus\n"
             "1 5 99 -1\n"
             "// 1 5 6 -1\n"
             "\"1\" 2 1 -2.5\n"
             "4 3 4\n"
             "6 1 2 7 -3\n"
             "6 1 2 7 8 1 2 7 -1\n"
             "\n");
  ASSERT_EQ(TurnImport2_TXT(p.c_str()), 0);
  std::string d = dump();
  EXPECT_NE(d.find("1 5 6    1.250"), std::string::npos) << d;
  EXPECT_NE(d.find("1 2 1   -2.500"), std::string::npos) << d;
  EXPECT_NE(d.find("1 3 1   -1.000"), std::string::npos) << d;  // the mandatory turn 3 -> 4
  EXPECT_NE(d.find("1 3 2   -1.000"), std::string::npos) << d;
  EXPECT_NE(d.find("6 1 2 7   -3.000"), std::string::npos) << d;
  EXPECT_EQ(d.find("1 2 7 8 1"), std::string::npos) << d;  // seven links: not a restriction
  int lines = 0;
  for (char ch : d) lines += ch == '\n';
  EXPECT_EQ(lines, 1 + 5) << d;
  // The standard crossing at the node nearest to a point.
  ASSERT_EQ(TurnReset(), 0);
  write_file(p, "2 1.0 1.02\n2 9 nine\n");
  ASSERT_EQ(TurnImport2_TXT(p.c_str()), 0);
  d = dump();
  lines = 0;
  for (char ch : d) lines += ch == '\n';
  EXPECT_EQ(lines, 1 + 8) << d;
  // External-ID lines need the open index; the other lines still count.
  write_file(p, "0 a b -1\n1 1 2 -1\n");
  EXPECT_EQ(TurnImport2_TXT(p.c_str()), -19);
  EXPECT_NE(dump().find("1 1 2   -1.000"), std::string::npos);
}

TEST_F(TurnExports, GisExportOpensAsPolylines) {
  ASSERT_EQ(TurnRestriction(L_WX, L_XN, -1), 0);
  ASSERT_EQ(TurnRestrictionComplex(L_WX, L_XE, L_ESE, 0, 0, 0, 2.5), 0);
  for (const int32_t fmt : {0, 1}) {
    SetGISFormat(fmt);
    const std::string base = c.dir + "turns" + std::to_string(fmt);
    ASSERT_EQ(TurnExport2_GIS((base + (fmt == 0 ? ".mif" : ".shp")).c_str()), 0);
    const std::string file = base + (fmt == 0 ? ".mif" : ".shp");
    ASSERT_TRUE(std::filesystem::exists(file));
    if (std::system("ogrinfo --version > /dev/null 2>&1") != 0) continue;
    const std::string out = c.dir + "ogr.txt";
    ASSERT_EQ(std::system(("ogrinfo -al -q " + file + " > " + out + " 2>&1").c_str()), 0);
    const std::string info = read_file(out);
    EXPECT_NE(info.find("1,4"), std::string::npos) << info;
    EXPECT_NE(info.find("1,2,7"), std::string::npos) << info;
    // The first link from its middle (0.5, 1) to X, then X north to its middle.
    EXPECT_NE(info.find("LINESTRING (0.5 1.0,1 1,1.0 1.5)"), std::string::npos) << info;
  }
  SetGISFormat(0);
  EXPECT_EQ(TurnExport2_GIS((c.dir + "no/such/dir.mif").c_str()), -32);
}

// The crossing for the 32-bit host under wine, with its node numbers.
TEST(TurnWineFixture, Write) {
  const Cross c = write_cross("", "wine/turns");
  write_file(c.dir + "nodes.txt", std::to_string(c.W) + " " + std::to_string(c.X) + " " + std::to_string(c.E) + " " +
                                      std::to_string(c.N) + " " + std::to_string(c.NW) + "\n");
  EXPECT_EQ(read_file(c.dir + "nodes.txt").back(), '\n');
}

}  // namespace
