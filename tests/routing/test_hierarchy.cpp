// Road hierarchy: level files, the search rule and the two checks, on
// hand-written networks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <sstream>
#include <utility>

#include "dbf_fixture.h"
#include "fixture_network.h"
#include "capi/library.h"
#include "korvo.h"
#include "formats/encoder.h"
#include "network/network.h"
#include "routing/hierarchy.h"
#include "test_support.h"

using namespace korvo;
using namespace korvo::test;

namespace {

// One byte per link, each passed through the encoder with the key given, as the loader reads files
// for a network with that key.
void write_levels(const std::string& dir, const std::vector<uint8_t>& levels, int32_t key = 0) {
  T32EnCoder enc(key);
  std::string bytes;
  for (uint8_t v : levels) bytes += static_cast<char>(enc.byte8(v) & 0xFF);
  write_fixture_files(dir, {{"hierarchy.bin", bytes}});
}

// Library state is global, so this resets every setting a test may have changed. The thresholds of
// 1.0E38 restrict no level, and the function returns NWLoad's code.
int32_t load(const std::string& dir, int32_t key = 0) {
  NWUnLoad();
  kvbase().set_turnmode(false);
  SetEncryptionKey(key);
  SetCoord(XYKm);
  SetUnit(0);
  SetDirectory(dir.c_str());
  SetGISFormat(0);
  SetHierarchy(0);
  HierarchyLevelSet(1.0E38, 1.0E38, 1.0E38, 1.0E38);
  SetShortest();
  return NWLoad("");
}

// The (number, level) pairs of a check's MID file.
std::set<std::pair<int, int>> records(const std::string& mid) {
  // Keeps the first two comma-separated integers of each line. Lines that do not start that way
  // are skipped, and repeated pairs collapse.
  std::set<std::pair<int, int>> out;
  std::istringstream in(read_file(mid));
  std::string line;
  while (std::getline(in, line)) {
    int a = 0, b = 0;
    char comma = 0;
    std::istringstream l(line);
    if (l >> a >> comma >> b) out.insert({a, b});
  }
  return out;
}

TEST(Hierarchy, LevelMappingPlainAndCompressed) {
  // Plain mapping keeps 1..5 and sends everything else to 5. Compressed mapping sends 0 to 5, 1..3
  // to 1, 4 to 2, 5 to 3, 6 to 4, 7 to 5, and larger values or negatives to 5.
  const int values[] = {0, 1, 2, 3, 4, 5, 6, 7, -3, 255};
  const int plain[] = {5, 1, 2, 3, 4, 5, 5, 5, 5, 5};
  const int compressed[] = {5, 1, 1, 1, 2, 3, 4, 5, 5, 5};
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(hier::map_level(values[i], false), plain[i]) << values[i];
    EXPECT_EQ(hier::map_level(values[i], true), compressed[i]) << values[i];
  }
}

// A -1- B -2- C straight (2 km); B -3- D -4- C a detour (2.24 km); 5 a placeholder.
struct Detour {
  std::string dir;
  int32_t A, B, C;
};
Detour detour(const std::string& name, int32_t key = 0) {
  FixtureNetwork f;
  f.key = key;
  // Links 1 and 2 form the straight road, and links 3 and 4 the detour via D. Tests give link 2
  // level 5 and the detour level 1.
  const int a = f.node(0, 0), b = f.node(1, 0), c = f.node(2, 0), d = f.node(1.5, 1);
  f.link(a, b);
  f.link(b, c);
  f.link(b, d);
  f.link(d, c);
  f.placeholder();
  Detour n;
  n.dir = fresh_dir("hierarchy/" + name);
  auto r = write_fixture_network(n.dir, f);
  n.A = r.node(a), n.B = r.node(b), n.C = r.node(c);
  return n;
}

TEST(Hierarchy, RuleKeepsFarSearchesOnImportantRoads) {
  Detour n = detour("rule");
  write_levels(n.dir, {1, 5, 1, 1, 5});
  ASSERT_EQ(load(n.dir), 0);
  SetHierarchy(1);
  // Switching on has no effect until levels are loaded.
  EXPECT_EQ(GetHierarchy(), 0) << "no levels yet";
  ASSERT_EQ(HierarchyLoad(), 0);
  SetHierarchy(1);
  ASSERT_EQ(GetHierarchy(), 1);
  // Thresholds at 1.0E38: every level usable everywhere.
  EXPECT_NEAR(Route("", n.A, n.C), 2.0, 1e-5);
  // Reached over level 1 at B, 1 km from C: the level-5 link is out of reach.
  HierarchyLevelSet(0.5, 0.5, 0.5, 0.5);
  // The route is 1 km from A to B, plus two detour links of √(0.5² + 1²) ≈ 1.118 km each, about
  // 3.236 km in all.
  EXPECT_NEAR(Route("", n.A, n.C), 1.0 + 2 * std::sqrt(1.25), 1e-5);
  // Near enough to the target, every level is usable again.
  HierarchyLevelSet(5, 3, 2, 1.5);
  EXPECT_NEAR(Route("", n.A, n.C), 2.0, 1e-5);
  // Rising thresholds are ignored: the previous set stays.
  HierarchyLevelSet(0.5, 1, 2, 3);
  EXPECT_NEAR(Route("", n.A, n.C), 2.0, 1e-5);
  HierarchyLevelSet(0.5, 0.5, 0.5, 0.5);
  SetHierarchy(0);
  EXPECT_NEAR(Route("", n.A, n.C), 2.0, 1e-5);
  // A reload drops the levels; the switch stays but has no effect.
  SetHierarchy(1);
  ASSERT_EQ(load(n.dir), 0);
  // Set directly, because SetHierarchy refuses the switch once the levels are gone.
  kvcalc().Hierarchy = true;
  HierarchyLevelSet(0.5, 0.5, 0.5, 0.5);
  EXPECT_NEAR(Route("", n.A, n.C), 2.0, 1e-5);
  // Without levels, both checks return -63.
  EXPECT_EQ(HierarchyCheck1("h1"), -63);
  EXPECT_EQ(HierarchyCheck2("h2"), -63);
  kvcalc().Hierarchy = false;
}

TEST(Hierarchy, RuleAppliesInTurnModeToo) {
  Detour n = detour("turn");
  write_levels(n.dir, {1, 5, 1, 1, 5});
  // Turn mode is switched on between unloading and loading, so the network is loaded in turn mode.
  NWUnLoad();
  kvbase().set_turnmode(true);
  SetDirectory(n.dir.c_str());
  SetEncryptionKey(0);
  SetCoord(XYKm);
  SetUnit(0);
  SetShortest();
  ASSERT_EQ(NWLoad(""), 0);
  ASSERT_EQ(HierarchyLoad(), 0);
  SetHierarchy(1);
  HierarchyLevelSet(0.5, 0.5, 0.5, 0.5);
  EXPECT_NEAR(Route("", n.A, n.C), 1.0 + 2 * std::sqrt(1.25), 1e-5);
  SetHierarchy(0);
  EXPECT_NEAR(Route("", n.A, n.C), 2.0, 1e-5);
  // Restores the thresholds and plain mode for the tests that follow.
  HierarchyLevelSet(1.0E38, 1.0E38, 1.0E38, 1.0E38);
  NWUnLoad();
  kvbase().set_turnmode(false);
}

TEST(Hierarchy, LoadRefusesFilesOfOtherNetworksAndClampsLevels) {
  Detour n = detour("load");
  ASSERT_EQ(load(n.dir), 0);
  EXPECT_EQ(HierarchyLoad(), -31) << "missing file";
  // The network has 5 links counting the placeholder, so files of 4, 6 or 0 bytes are refused.
  // After each refusal, switching the hierarchy on still fails.
  for (std::size_t size : {4u, 6u, 0u}) {
    write_levels(n.dir, std::vector<uint8_t>(size, 1));
    EXPECT_EQ(HierarchyLoad(), -31) << size;
    SetHierarchy(1);
    EXPECT_EQ(GetHierarchy(), 0) << size;
  }
  // Scrambled with the network's key, out-of-range bytes clamped to 1..5.
  Detour k = detour("load_key", 4711);
  write_levels(k.dir, {0, 9, 3, 1, 5}, 4711);
  ASSERT_EQ(load(k.dir, 4711), 0);
  ASSERT_EQ(HierarchyLoad(), 0);
  const auto& h = kvbase().net().hierarchy;
  // The first entry is skipped because levels are indexed by link from 1. Byte 0 became 1 and byte
  // 9 became 5.
  EXPECT_EQ(std::vector<uint8_t>(h.begin() + 1, h.end()), (std::vector<uint8_t>{1, 5, 3, 1, 5}));
  NWUnLoad();
  SetEncryptionKey(0);
  // Without a network, loading levels returns -10.
  EXPECT_EQ(HierarchyLoad(), -10);
}

// a -1- b -2- c -3- d -4- e -6- f -7- g, levels 1 5 1 1 . 2 2 (5 a placeholder):
// the level-1 road c..e only connects to a..b through a level-5 road, and
// the level-2 road e..g hangs off the cut-off part.
TEST(Hierarchy, ChecksFindPlantedFaults) {
  FixtureNetwork f;
  int v[8];
  // Node i lies at (i, 0), so links 1..4 and 6..7 form a single line, broken only by the
  // placeholder numbering.
  for (int i = 1; i <= 7; ++i) v[i] = f.node(i, 0);
  f.link(v[1], v[2]);
  f.link(v[2], v[3]);
  f.link(v[3], v[4]);
  f.link(v[4], v[5]);
  f.placeholder();
  f.link(v[5], v[6]);
  f.link(v[6], v[7]);
  const std::string dir = fresh_dir("hierarchy/checks");
  auto r = write_fixture_network(dir, f);
  write_levels(dir, {1, 5, 1, 1, 5, 2, 2});
  ASSERT_EQ(load(dir), 0);
  ASSERT_EQ(HierarchyLoad(), 0);
  CloseLink(1, 512);  // the check opens everything again

  ASSERT_EQ(HierarchyCheck1("ends.mif"), 0);
  // The first check lists network node numbers with a level each.
  EXPECT_EQ(records(dir + "ends.mid"),
            (std::set<std::pair<int, int>>{{r.node(v[1]), 1}, {r.node(v[2]), 1}, {r.node(v[3]), 1},
                                           {r.node(v[5]), 1}, {r.node(v[7]), 2}}));

  ASSERT_EQ(HierarchyCheck2("parts"), 0);
  // The second check lists link numbers with their levels, here links 3 and 4 at level 1 and links
  // 6 and 7 at level 2. A name without an extension still gives a .mid file.
  EXPECT_EQ(records(dir + "parts.mid"), (std::set<std::pair<int, int>>{{6, 2}, {7, 2}, {3, 1}, {4, 1}}));
  EXPECT_EQ(GetOpenStatus(1), 0);
  EXPECT_EQ(GetOpenStatus(2), 0);

  kvbase().set_turnmode(true);
  NWUnLoad();
  // Turn mode is set again after the unload and before reloading.
  kvbase().set_turnmode(true);
  ASSERT_EQ(NWLoad(""), 0);
  ASSERT_EQ(HierarchyLoad(), 0);
  // In turn mode, the second check returns -16.
  EXPECT_EQ(HierarchyCheck2("parts"), -16);
  NWUnLoad();
  kvbase().set_turnmode(false);
}

TEST(Hierarchy, AllLevelFiveGivesNoDisconnectedParts) {
  Detour n = detour("flat");
  write_levels(n.dir, {5, 5, 5, 5, 5});
  ASSERT_EQ(load(n.dir), 0);
  ASSERT_EQ(HierarchyLoad(), 0);
  ASSERT_EQ(HierarchyCheck2("parts"), 0);
  EXPECT_TRUE(records(n.dir + "parts.mid").empty());
  ASSERT_EQ(HierarchyCheck1("ends"), 0);
  EXPECT_TRUE(records(n.dir + "ends.mid").empty());
}

TEST(Hierarchy, CreateFromTableWritesScrambledLevels) {
  NWUnLoad();
  const std::string dir = fresh_dir("hierarchy/create");
  SetDirectory(dir.c_str());
  const std::string table = dir + "t.dbf";
  std::vector<std::vector<std::string>> cells;
  for (const char* v : {"0", "1", "2", "3", "4", "5", "6", "7"}) cells.push_back({v, "x"});
  write_fixture_files(dir, {{"t.dbf", make_table({{"LEVEL", 'N', 4}, {"NAME", 'C', 4}}, cells)}});
  // Errors are -32 for a missing table, -20 for an unknown field and -22 for a character field.
  // With an empty name, the third argument picks the column by number, and 3 or -1 are out of
  // range for two columns (-30). No file is written for any of these failures.
  EXPECT_EQ(HierarchyCreate2((dir + "missing.dbf").c_str(), "LEVEL", 0, 0), -32);
  EXPECT_EQ(HierarchyCreate2(table.c_str(), "NOPE", 0, 0), -20);
  EXPECT_EQ(HierarchyCreate2(table.c_str(), "", 3, 0), -30);
  EXPECT_EQ(HierarchyCreate2(table.c_str(), "", -1, 0), -30);
  EXPECT_EQ(HierarchyCreate2(table.c_str(), "NAME", 0, 0), -22);
  EXPECT_FALSE(std::filesystem::exists(dir + "hierarchy.bin"));

  std::vector<int> seen;
  kvbase().OnAttributeCreateProgress = [&](int p) { seen.push_back(p); };
  ASSERT_EQ(HierarchyCreate2(table.c_str(), "", 1, 0x10000), 0) << "only the low 16 bits count";
  kvbase().OnAttributeCreateProgress = nullptr;
  // These are the plain mapping of 0..7, since 0x10000 has a low half of 0.
  EXPECT_EQ(read_file(dir + "hierarchy.bin"), std::string("\5\1\2\3\4\5\5\5", 8));
  ASSERT_GE(seen.size(), 3u);
  // Progress starts at 0, rises to 100 and ends with a final 0.
  EXPECT_EQ(seen.front(), 0);
  EXPECT_EQ(seen.back(), 0);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end() - 1));
  EXPECT_EQ(seen[seen.size() - 2], 100);

  SetEncryptionKey(99);
  // A low 16 bits of 1 selects the compressed mapping. The key is reset straight afterwards so
  // later loads are not scrambled.
  ASSERT_EQ(HierarchyCreate2(table.c_str(), "LEVEL", 0, 1), 0);
  SetEncryptionKey(0);
  const std::string got = read_file(dir + "hierarchy.bin");
  T32EnCoder enc(99);
  const uint8_t want[] = {5, 1, 1, 1, 2, 3, 4, 5};
  ASSERT_EQ(got.size(), 8u);
  // Passing each file byte through the encoder with key 99 gives back the compressed levels.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(enc.byte8(static_cast<uint8_t>(got[i])) & 0xFF, want[i]) << i;
}

}  // namespace
