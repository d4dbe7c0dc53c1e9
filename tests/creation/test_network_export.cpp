// NWExport on a small fixture: the refusals, the fields and values of the
// layer (gaps for empty links, one-way codes, names with quotes and commas,
// widths a character field can hold) as GDAL reads them, and the progress.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capi/library.h"
#include "fixture_network.h"
#include "korvo.h"
#include "network/network.h"
#include "platform/platform.h"
#include "test_support.h"

namespace korvo::test {
namespace {

// Merges the command's error stream into the captured text, so ogrinfo's complaints appear in the
// failure messages that print the listing.
std::string run(const std::string& cmd) { return korvo::test::command_output(cmd + " 2>&1"); }
bool have_ogrinfo() { return run("command -v ogrinfo").find("ogrinfo") != std::string::npos; }
// Read-only listing of every layer with all its features; the tests search this text for field
// declarations such as "ID: Integer (11.0)" and values such as "ID (Integer) = 1".
std::string ogrinfo(const std::string& path) { return run("ogrinfo -ro -al '" + path + "'"); }
bool has(const std::string& s, const std::string& what) { return s.find(what) != std::string::npos; }

// a(0,0) -> b(2,0) over (1,1); 2 placeholder; 3 b -> c(2,2); 4 c -> a; 5 a -> c.
FixtureNetwork triangle() {
  // Link 1 carries the interior vertex (1,1), so its geometry is LINESTRING (0 0,1 1,2 0); link 2
  // is a placeholder the export leaves out, which is why five links give four features.
  FixtureNetwork f;
  const int32_t a = f.node(0, 0), b = f.node(2, 0), c = f.node(2, 2);
  f.link(a, b, {{1, 1}});
  f.placeholder();
  f.link(b, c);
  f.link(c, a);
  f.link(a, c);
  return f;
}

// Marks the link as not to be left from the node.
void close_at(int32_t node, int32_t link) {
  // Negates the link's entry in the node's list of links, which the export turns into a one-way
  // code; an entry already negative no longer equals link, so a second call at the same node
  // changes nothing.
  Network& n = kvbase().net();
  int32_t* s = n.links_of(node);
  for (int32_t k = 0; k < n.valency(node); ++k)
    if (s[k] == link) s[k] = -link;
}

// Each test gets its own folder named after it, in coordinate mode XYKm; TearDown restores
// LatLong, MITAB, no key, no name layers and no progress callback, since the library keeps these
// between calls and the next test would inherit them.
class NetworkExport : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fresh_dir(std::string("creation/nwexport-") +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    SetCoord(XYKm);
    SetDirectory(dir.c_str());
  }
  void TearDown() override {
    for (int32_t k = 1; k <= 99; ++k) RoadNameClose(k);
    NWUnLoad();
    SetEncryptionKey(0);
    SetGISFormat(gf_MITAB);
    SetCoord(LatLong);
    kvbase().OnNWexportProgress = nullptr;
  }
  void load(const FixtureNetwork& f) {
    write_fixture_network(dir, f);
    SetEncryptionKey(f.key);
    ASSERT_EQ(NWLoad(""), 0);
  }
  void names(int32_t layer, const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += l + "\r\n";
    write_file(dir + "names.txt", text);
    ASSERT_EQ(RoadNameCreate(layer, (dir + "names.txt").c_str()), 0);
    ASSERT_EQ(RoadNameLoad(layer, 1), 0);
  }
  // Rewrites the names file of a layer with records of `width` bytes, one
  // name replaced, as a layer made elsewhere could hold them.
  void widen_names(int32_t layer, std::size_t width, const std::string& from, const std::string& to) {
    // The layer is closed while its file is rewritten, then loaded again from the new file.
    RoadNameClose(layer);
    char file[32];
    std::snprintf(file, sizeof file, "roadname%02d.bin", static_cast<int>(layer));
    const std::string old = read_file(dir + file);
    // Five distinct names: the empty one is stored as a blank.
    ASSERT_EQ(old.size() % 5, 0u);
    // Each of the five records is len bytes: with 16-byte records the 80-byte file gives five
    // names, each cut at its first NUL (kept whole without one) and padded with NULs to width, so
    // width 300 yields a 1500-byte file.
    const std::size_t len = old.size() / 5;
    std::string out;
    for (std::size_t at = 0; at < old.size(); at += len) {
      std::string name = old.substr(at, len);
      name.resize(name.find('\0') == std::string::npos ? len : name.find('\0'));
      if (name == from) name = to;
      name.resize(width, '\0');
      out += name;
    }
    write_file(dir + file, out);
    ASSERT_EQ(RoadNameLoad(layer, 1), 0);
  }
  std::string dir;
};

TEST_F(NetworkExport, RefusesWithoutNetworkScrambledFilesOrDetailedGeometry) {
  // With no network loaded the export returns -10.
  EXPECT_EQ(NWExport((dir + "out").c_str()), -10);
  FixtureNetwork scrambled = triangle();
  scrambled.key = 4711;
  load(scrambled);
  // A network loaded with a nonzero key is refused with -47.
  EXPECT_EQ(NWExport((dir + "out").c_str()), -47);
  NWUnLoad();
  SetEncryptionKey(0);
  FixtureNetwork plain = triangle();
  plain.coord3 = false;
  // dir ends in a separator; dropping it gives a sibling folder for the network written without
  // coord3, which is refused with -46.
  const std::string other = fresh_dir(dir.substr(0, dir.size() - 1) + "-no-coord3");
  write_fixture_network(other, plain);
  SetDirectory(other.c_str());
  ASSERT_EQ(NWLoad(""), 0);
  EXPECT_EQ(NWExport((dir + "out").c_str()), -46);
  SetGISFormat(gf_MIF);
  EXPECT_FALSE(platform::file_exists(dir + "out.mif"));
  NWUnLoad();
  const std::string good = fresh_dir(dir.substr(0, dir.size() - 1) + "-plain");
  write_fixture_network(good, triangle());
  SetDirectory(good.c_str());
  ASSERT_EQ(NWLoad(""), 0);
  // Even with a valid network, an output path inside a folder that does not exist returns -32.
  EXPECT_EQ(NWExport((dir + "no/such/folder/out").c_str()), -32);
}

TEST_F(NetworkExport, OneRecordPerRealLinkWithOnewayCodesAndQuotedNames) {
  if (!have_ogrinfo()) KORVO_SKIP_WITHOUT_TOOL("ogrinfo not installed");
  load(triangle());
  const Network& n = kvbase().net();
  // Closed at the to-node alone gives 512, at the from-node alone 1024, at both 512 + 1024 = 1536;
  // link 5, left open, exports 0.
  close_at(n.to[1], 1);                       // 512
  close_at(n.from[3], 3);                     // 1024
  close_at(n.from[4], 4), close_at(n.to[4], 4);  // 1536
  names(1, {"Main \"Ave\", 5", "", "Short", "Long", "Quai"});
  // Link 4's name becomes 300 x characters in 300-byte records, wider than a character field
  // holds.
  widen_names(1, 300, "Long", std::string(300, 'x'));
  names(3, {"a", "", "b", "c", "d"});
  std::vector<int> reports;
  kvbase().OnNWexportProgress = [&](int p) { reports.push_back(p); };

  SetGISFormat(gf_SHP);
  ASSERT_EQ(NWExport((dir + "export").c_str()), 0);
  // Progress climbs from 0 to 100 in steps of 20, then a final 0 is reported.
  EXPECT_EQ(reports, (std::vector<int>{0, 20, 40, 60, 80, 100, 0}));

  std::string info = ogrinfo(dir + "export.shp");
  // Drops the 64 after each Integer so the field checks below match whichever integer width GDAL
  // reports.
  for (std::size_t p; (p = info.find("Integer64")) != std::string::npos;) info.erase(p + 7, 2);
  EXPECT_TRUE(has(info, "Feature Count: 4")) << info;
  EXPECT_TRUE(has(info, "ID: Integer (11.0)")) << info;
  EXPECT_TRUE(has(info, "Oneway: Integer (11.0)")) << info;
  EXPECT_TRUE(has(info, "Roadname01: String (")) << info;
  EXPECT_TRUE(has(info, "Roadname03: String (")) << info;
  // Layer 2 was never created, so it gets no field.
  EXPECT_FALSE(has(info, "Roadname02")) << info;
  for (const char* v : {"ID (Integer) = 1", "ID (Integer) = 3", "ID (Integer) = 4", "ID (Integer) = 5",
                        "Oneway (Integer) = 512", "Oneway (Integer) = 1024", "Oneway (Integer) = 1536",
                        "Oneway (Integer) = 0", "Roadname01 (String) = Main \"Ave\", 5",
                        "Roadname01 (String) = Quai", "Roadname03 (String) = d", "LINESTRING (0 0,1 1,2 0)"})
    EXPECT_TRUE(has(info, v)) << v << "\n" << info;
  EXPECT_FALSE(has(info, "ID (Integer) = 2")) << "the placeholder link is left out";
  // Only the start of the 300-character name is checked, since the field may cut it.
  EXPECT_TRUE(has(info, "Roadname01 (String) = xxxxx")) << info;

  // A 300-byte name record: the widest character field instead of 300 mod 256.
  SetGISFormat(gf_MIF);
  ASSERT_EQ(NWExport((dir + "wide").c_str()), 0);
  const std::string mif = ogrinfo(dir + "wide.mif");
  // Declared 254 wide, not 300 mod 256 = 44.
  EXPECT_TRUE(has(mif, "Roadname01: String (254.0)")) << mif;
  EXPECT_TRUE(has(mif, "Roadname01 (String) = Main \"Ave\", 5")) << mif;
}

// With no name layers only ID and Oneway are written, and with no link closed every Oneway is 0.
TEST_F(NetworkExport, WithoutNameLayersTheLayerHasJustIdAndOneway) {
  if (!have_ogrinfo()) KORVO_SKIP_WITHOUT_TOOL("ogrinfo not installed");
  load(triangle());
  SetGISFormat(gf_MIF);
  ASSERT_EQ(NWExport((dir + "plain").c_str()), 0);
  const std::string info = ogrinfo(dir + "plain.mif");
  EXPECT_TRUE(has(info, "Feature Count: 4")) << info;
  EXPECT_TRUE(has(info, "ID: Integer")) << info;
  EXPECT_TRUE(has(info, "Oneway: Integer")) << info;
  EXPECT_FALSE(has(info, "Roadname")) << info;
  EXPECT_TRUE(has(info, "Oneway (Integer) = 0")) << info;
}

}  // namespace
}  // namespace korvo::test
