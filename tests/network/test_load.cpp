// Loading the file set, its validation and the topology queries.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <random>

#include "fixture_network.h"
#include "capi/library.h"
#include "korvo.h"
#include "network/coord3.h"
#include "network/network.h"
#include "test_support.h"

using namespace korvo;
using namespace korvo::test;

namespace {

// A: 4 valency classes, parallel links, a loop, a placeholder, links with
// and without vertices; the last link's vertices end the coord3 data.
FixtureNetwork sample(int32_t key = 0) {
  // The five nodes sit at A(0,0), B(1,0), C(1,1), D(0,1) and E(2,0.5), so link 1 (A to B) is 1.0
  // long and link 2 runs B, (1.2,0.5), C, which is 2 * hypot(0.2, 0.5) long; the tests below
  // expect exactly these values.
  FixtureNetwork f;
  f.key = key;
  f.coordsys = "CoordSys Earth Projection 1, 104";
  const int a = f.node(0, 0), b = f.node(1, 0), c = f.node(1, 1), d = f.node(0, 1), e = f.node(2, 0.5);
  f.link(a, b);                                  // 1
  f.link(b, c, {{1.2, 0.5}});                    // 2
  f.placeholder();                               // 3
  f.link(c, d);                                  // 4
  f.link(d, a);                                  // 5
  f.link(a, d, {{-0.2, 0.5}});                   // 6, parallel to 5
  f.link(c, c, {{1.5, 1.5}, {1.0, 1.5}});        // 7, loop
  f.link(b, e, {{1.5, -0.5}, {2.0, -0.5}});      // 8
  return f;
}

// Keeps the directory with the result of writing the fixture; r.node(d) maps the fixture's d-th
// node, counted from 1 in creation order, to its number after loading.
struct Loaded {
  std::string dir;
  FixtureResult r;
};

Loaded write_sample(const std::string& name, const FixtureNetwork& f) {
  Loaded l;
  l.dir = fresh_dir("store/" + name);
  l.r = write_fixture_network(l.dir, f);
  return l;
}

// Unloads first and sets the key before the directory, so each load starts from no network and
// reads with the given key.
int32_t load_from(const std::string& dir, int32_t key = 0) {
  NWUnLoad();
  SetEncryptionKey(key);
  SetDirectory(dir.c_str());
  return NWLoad("");
}

// Runs before and after each Load test, so a key, unit, cache or window set by one test never
// carries into the next.
void reset_settings() {
  NWUnLoad();
  SetEncryptionKey(0);
  SetCoord(XYKm);
  SetUnit(Km);
  SetCoord3Cache(0);
  SetCoordinateWindow(20);
}

// Node2Link counts slots from 1, so this walks k = 1..Valency(node) and collects links in slot
// order.
std::vector<int32_t> links_at(int32_t node) {
  std::vector<int32_t> v;
  for (int32_t k = 1; k <= Valency(node); ++k) v.push_back(Node2Link(node, k));
  return v;
}

class Load : public ::testing::Test {
 protected:
  void SetUp() override { reset_settings(); }
  void TearDown() override { reset_settings(); }
};

}  // namespace

// The same network scrambled with several keys, read cached and uncached.
TEST_F(Load, SampleWithKeysAndCaches) {
  struct Case {
    int32_t key;
    bool cache;
  };
  // Keys include 0, a negative key and INT32_MIN, each read once with the coord3 cache on or off.
  for (const Case c : {Case{0, false}, Case{0, true}, Case{4711, false}, Case{-99, true}, Case{INT32_MIN, false}}) {
    SCOPED_TRACE(::testing::Message() << "key " << c.key << " cache " << c.cache);
    const FixtureNetwork f = sample(c.key);
    const Loaded s = write_sample("sample", f);
    SetCoord3Cache(c.cache ? 1 : 0);
    ASSERT_EQ(load_from(s.dir, c.key), 0);
    EXPECT_EQ(NWLoaded(), 1);
    EXPECT_EQ(LinkMax(), 8);
    EXPECT_EQ(NodeMax(), 5);
    EXPECT_STREQ(GetCoordSys(), "CoordSys Earth Projection 1, 104");
    // Valencies are C: 2,4,7,7 (4); A: 1,5,6, D: 4,5,6 and B: 1,2,8 (3 each); E: 8 (1). Loaded
    // numbers go by valency, highest first, so C becomes 1 and E becomes 5.
    const int32_t A = s.r.node(1), B = s.r.node(2), C = s.r.node(3), D = s.r.node(4), E = s.r.node(5);
    // Valency classes: C (4), then A, D, B by x then y (3), then E (1).
    EXPECT_EQ(C, 1);
    EXPECT_EQ((std::vector<int32_t>{A, D, B, E}), (std::vector<int32_t>{2, 3, 4, 5}));
    EXPECT_EQ(Valency(C), 4);
    EXPECT_EQ(Valency(NodeMax()), 1);
    EXPECT_EQ(links_at(C), (std::vector<int32_t>{2, 4, 7, 7}));
    EXPECT_EQ(links_at(A), (std::vector<int32_t>{1, 5, 6}));
    EXPECT_EQ(links_at(D), (std::vector<int32_t>{4, 5, 6}));
    // Slot indices outside 1..Valency, here 5 and 0 for a node of valency 4, give -30 instead of a
    // link.
    EXPECT_EQ(Node2Link(C, 5), -30);
    EXPECT_EQ(Node2Link(C, 0), -30);
    EXPECT_EQ(Link2FromNode(6), A);
    EXPECT_EQ(Link2ToNode(6), D);
    EXPECT_EQ(Link2FromNode(7), C);
    EXPECT_EQ(Link2ToNode(7), C);
    EXPECT_EQ(NodeCoordX(E), 2.0);
    EXPECT_EQ(NodeCoordY(E), 0.5);
    EXPECT_NEAR(GetLinkDist(1), 1.0, 1e-6);
    EXPECT_NEAR(GetLinkDist(2), 2 * std::hypot(0.2, 0.5), 1e-6);
    // Parallel links both count.
    EXPECT_NEAR(NetworkLength(), [&] {
      double sum = 0;
      for (int l = 1; l <= 8; ++l) sum += s.r.length[l];
      return sum;
    }(), 1e-9);

    // Detailed geometry, including the last link whose data ends the file.
    EXPECT_EQ(CoordinateExtractCount(1), 0);
    EXPECT_EQ(CoordinateExtractCount(3), 0);
    EXPECT_EQ(CoordinateExtractCount(7), 2);
    EXPECT_EQ(CoordinateExtractCount(8), 2);
    // Link 9 lies past LinkMax (8). This query reports -46 for it, not the -30 the other queries
    // use.
    EXPECT_EQ(CoordinateExtractCount(9), -46);
    double x = 9, y = 9;
    EXPECT_EQ(CoordinateExtract(8, 2, &x, &y), 0);
    EXPECT_EQ(x, 2.0);
    EXPECT_EQ(y, -0.5);
    EXPECT_EQ(CoordinateExtract(6, 1, &x, &y), 0);
    EXPECT_EQ(x, -0.2);
    // Link 8 has two vertices, so index 3 fails. The outputs are reset to 0 on failure: x held
    // -0.2 from the call before and now reads 0.0.
    EXPECT_EQ(CoordinateExtract(8, 3, &x, &y), -30);
    EXPECT_EQ(x, 0.0);
    EXPECT_EQ(CoordinateExtract(1, 1, &x, &y), -30);

    std::vector<XY> line;
    // The full polyline is the from node, the vertices and the to node. Loop 7 gives C(1,1),
    // (1.5,1.5), (1.0,1.5), C(1,1), which is four points.
    EXPECT_EQ(full_polyline(kvbase().net(), 7, line), 0);
    ASSERT_EQ(line.size(), 4u);
    EXPECT_EQ(line[0].x, 1.0);
    EXPECT_EQ(line[1].x, 1.5);
    EXPECT_EQ(line[2].y, 1.5);
    EXPECT_EQ(line[3].y, 1.0);
    EXPECT_EQ(full_polyline(kvbase().net(), 1, line), 0);
    EXPECT_EQ(line.size(), 2u);
    // Link 3 is the placeholder, so it has no polyline and gives -30 like any invalid link.
    EXPECT_EQ(full_polyline(kvbase().net(), 3, line), -30);
  }
}

TEST_F(Load, PlaceholdersAndValidity) {
  const Loaded s = write_sample("validity", sample());
  ASSERT_EQ(load_from(s.dir), 0);
  struct Case {
    int32_t link, check, from;
  };
  // Links 0, 3 (the placeholder), 9 (past LinkMax) and -1 all fail CheckLink, and Link2FromNode
  // gives -30 for each.
  for (const Case c : {Case{0, 0, -30}, Case{1, 1, s.r.node(1)}, Case{3, 0, -30}, Case{8, 1, s.r.node(2)},
                       Case{9, 0, -30}, Case{-1, 0, -30}}) {
    EXPECT_EQ(CheckLink(c.link), c.check) << c.link;
    EXPECT_EQ(Link2FromNode(c.link), c.from) << c.link;
  }
  EXPECT_EQ(CheckNode(0), 0);
  EXPECT_EQ(CheckNode(5), 1);
  EXPECT_EQ(CheckNode(6), 0);
  EXPECT_EQ(Valency(6), -30);
  EXPECT_EQ(NodeCoordX(0), -30.0);
  // The text forms return the same codes as strings, so a bad node gives "-30".
  EXPECT_STREQ(NodeCoordXA(0), "-30");
  EXPECT_STREQ(NodeCoordYA(s.r.node(5)), "0.5");
  EXPECT_EQ(GetLinkDist(3), -30.0);
  EXPECT_EQ(GetLinkDistA(3), -30.0f);
  // With miles as the unit, the 1 km link 1 reads 1 / 1.609344, in both the double and the float
  // query.
  SetUnit(Miles);
  EXPECT_NEAR(GetLinkDist(1), 1 / 1.609344, 1e-6);
  EXPECT_NEAR(GetLinkDistA(1), 1 / 1.609344, 1e-6);
}

TEST_F(Load, WithoutNetworkEveryQueryIsNotLoaded) {
  double x = 5, y = 5;
  EXPECT_EQ(NWLoaded(), 0);
  EXPECT_EQ(LinkMax(), -10);
  EXPECT_EQ(NodeMax(), -10);
  EXPECT_EQ(Link2FromNode(1), -10);
  EXPECT_EQ(Link2ToNode(1), -10);
  EXPECT_EQ(Valency(1), -10);
  EXPECT_EQ(Node2Link(1, 1), -10);
  EXPECT_EQ(NodeCoordX(1), -10.0);
  EXPECT_STREQ(NodeCoordYA(1), "-10");
  EXPECT_EQ(GetLinkDist(1), -10.0);
  EXPECT_EQ(NetworkLength(), -10.0);
  EXPECT_EQ(CoordinateExtractCount(1), -10);
  EXPECT_EQ(CoordinateExtract(1, 1, &x, &y), -10);
  EXPECT_EQ(x, 0.0);
  EXPECT_EQ(SwapOneWay(), -10);
  EXPECT_EQ(CheckLink(1), 0);
  EXPECT_EQ(CheckNode(1), 0);
  EXPECT_EQ(AirDistNode(1, 2), -10.0);
}

TEST_F(Load, OptionalFilesMissing) {
  FixtureNetwork f = sample();
  // With coord3 and the spatial index left out, loading still succeeds; only the detailed-geometry
  // queries report -46.
  f.coord3 = false;
  f.spatial_index = false;
  const Loaded s = write_sample("optional", f);
  ASSERT_EQ(load_from(s.dir), 0);
  EXPECT_EQ(CoordinateExtractCount(2), -46);
  double x, y;
  EXPECT_EQ(CoordinateExtract(2, 1, &x, &y), -46);
  std::vector<XY> line;
  // full_polyline returns -46 but still fills the two end nodes. Link 2 runs B(1,0) to C(1,1), so
  // line[1].y is 1.0.
  EXPECT_EQ(full_polyline(kvbase().net(), 2, line), -46);
  ASSERT_EQ(line.size(), 2u);
  EXPECT_EQ(line[1].y, 1.0);
}

TEST_F(Load, OnlyValencyOneNodes) {
  FixtureNetwork f;
  f.link(f.node(0, 0), f.node(1, 0));
  f.link(f.node(5, 5), f.node(5, 6));
  const Loaded s = write_sample("valency1", f);
  ASSERT_EQ(load_from(s.dir), 0);
  // Two separate links give four nodes of valency 1, so the count table has one class: cnt[1] is
  // 4.
  EXPECT_EQ(kvbase().net().max_valency, 1);
  EXPECT_EQ(kvbase().net().cnt[1], 4);
  for (int n = 1; n <= 4; ++n) EXPECT_EQ(Valency(n), 1);
}

TEST_F(Load, LoadingTwiceEqualsOnceAndProgressEnds) {
  const Loaded s = write_sample("twice", sample());
  std::vector<int> seen;
  // The callback sees both loads. Each run must report 0 first and last and never more than 100 in
  // between.
  kvbase().OnNWLoadProgress = [&](int p) { seen.push_back(p); };
  ASSERT_EQ(load_from(s.dir), 0);
  SetDirectory(s.dir.c_str());
  ASSERT_EQ(NWLoad(nullptr), 0);
  kvbase().OnNWLoadProgress = nullptr;
  EXPECT_EQ(LinkMax(), 8);
  EXPECT_EQ(links_at(1), (std::vector<int32_t>{2, 4, 7, 7}));
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front(), 0);
  EXPECT_EQ(seen.back(), 0);
  for (std::size_t i = 1; i + 1 < seen.size(); ++i) EXPECT_LE(seen[i], 100);
}

TEST_F(Load, SwapOneWayFollowsSlotSigns) {
  const Loaded s = write_sample("swap", sample());
  ASSERT_EQ(load_from(s.dir), 0);
  Network& n = kvbase().net();
  // Returns a reference to the slot of `node` whose absolute value is `link`, so a test can set or
  // read its sign in place. It throws when the node does not list the link.
  auto slot = [&](int32_t node, int32_t link) -> int32_t& {
    for (int32_t k = 0; k < n.valency(node); ++k)
      if (std::abs(n.links_of(node)[k]) == link) return n.links_of(node)[k];
    throw std::logic_error("no slot");
  };
  const int32_t A = s.r.node(1), B = s.r.node(2), C = s.r.node(3), D = s.r.node(4);
  slot(A, 1) = -1;  // link 1 one-way B -> A
  slot(D, 4) = -4;  // link 4 closed at both ends
  slot(C, 4) = -4;
  // Slots 2 and 3 of C both name loop 7 (links_at(C) is 2,4,7,7). Only the first is made negative.
  n.links_of(C)[2] = -7;  // loop closed at its first end
  // `before` is taken after the signs are set, so two SwapOneWay calls must give back exactly this
  // state.
  const auto before = n.slots;
  ASSERT_EQ(SwapOneWay(), 0);
  // A negative sign moves to the other end of the link: link 1 is now positive at A and negative
  // at B. Link 4, closed at both ends, and loop 7 keep their signs.
  EXPECT_GT(slot(A, 1), 0);
  EXPECT_LT(slot(B, 1), 0);
  EXPECT_LT(slot(D, 4), 0);
  EXPECT_LT(slot(C, 4), 0);
  EXPECT_EQ(n.links_of(C)[2], -7);
  EXPECT_EQ(n.links_of(C)[3], 7);
  // Node2Link reports the link number without its sign.
  EXPECT_EQ(Node2Link(B, 1), 1);  // the closed slot still names the link
  ASSERT_EQ(SwapOneWay(), 0);
  EXPECT_EQ(n.slots, before);
}

TEST_F(Load, ReadOnlyDirectory) {
  const Loaded s = write_sample("readonly", sample(77));
  // Read and execute only. The directory is made writable again after the load.
  ASSERT_EQ(chmod(s.dir.c_str(), 0555), 0);
  EXPECT_EQ(load_from(s.dir, 77), 0);
  EXPECT_EQ(LinkMax(), 8);
  chmod(s.dir.c_str(), 0755);
}

TEST_F(Load, EncryptionKeyIsFixedWhileLoaded) {
  const Loaded s = write_sample("keyfixed", sample(5));
  ASSERT_EQ(load_from(s.dir, 5), 0);
  // While a network is loaded, a new key is ignored: GetEncryptionKey still gives 5, and a reload
  // reads with 5.
  SetEncryptionKey(6);
  EXPECT_EQ(GetEncryptionKey(), 5);
  SetDirectory(s.dir.c_str());
  EXPECT_EQ(NWLoad(""), 0);  // a reload still uses key 5
}

TEST_F(Load, WrongKeysAreRejectedNotCrashing) {
  const Loaded s = write_sample("wrongkey", sample(4711));
  // Every key but 4711 gives -31 and leaves nothing loaded, including near keys, the negated key
  // and the extremes.
  for (int32_t key : {0, 1, 4710, 4712, -4711, INT32_MAX, INT32_MIN, 123456789}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(load_from(s.dir, key), -31);
    EXPECT_EQ(NWLoaded(), 0);
  }
  // A plain file set read with a key.
  const Loaded p = write_sample("wrongkey_plain", sample(0));
  EXPECT_EQ(load_from(p.dir, 99), -31);
  EXPECT_EQ(NWLoaded(), 0);
}

namespace {

// Writes v's four bytes in host byte order at `off`. The caller keeps off + 4 within the string.
void put32(std::string& s, std::size_t off, uint32_t v) { std::memcpy(s.data() + off, &v, 4); }
void putf(std::string& s, std::size_t off, float v) { std::memcpy(s.data() + off, &v, 4); }

}  // namespace

// Each damaged file set gives its code and leaves the network loaded before.
TEST_F(Load, DamagedFileSetsLeaveNoNetworkAndDamagedOptionalFilesAreLeftOut) {
  FixtureNetwork good = sample();
  const Loaded base = write_sample("damage_base", good);
  // The files as a name-to-bytes map, not yet written, so each case can damage its own copy.
  const auto files = build_fixture_network(good).files;
  struct Case {
    const char* what;
    int32_t code;
    std::function<void(std::map<std::string, std::string>&)> damage;
  };
  // The header is 248 bytes, with B at offset 244 (the B cases write there), so the first slot
  // starts at 248 + 16 = 264.
  const std::size_t slots = 248 + 4 * 4;  // B = 4: first slot after the count table
  const std::vector<Case> cases = {
      {"dist.bin missing", -31, [](auto& f) { f.erase("dist.bin"); }},
      {"node.bin missing", -31, [](auto& f) { f.erase("node.bin"); }},
      {"version off by one", -15, [](auto& f) { put32(f["node.bin"], 0, 20202021); }},
      {"node.bin empty", -31, [](auto& f) { f["node.bin"].clear(); }},
      {"node.bin header only", -31, [](auto& f) { f["node.bin"].resize(200); }},
      {"node.bin short by a slot", -31, [](auto& f) { f["node.bin"].resize(f["node.bin"].size() - 4); }},
      {"node.bin with a slot more", -31, [](auto& f) { f["node.bin"] += std::string(4, '\0'); }},
      {"link.bin short by a link", -31, [](auto& f) { f["link.bin"].resize(f["link.bin"].size() - 8); }},
      {"link.bin odd size", -31, [](auto& f) { f["link.bin"].resize(f["link.bin"].size() - 3); }},
      {"link.bin empty", -31, [](auto& f) { f["link.bin"].clear(); }},
      {"dist.bin short", -31, [](auto& f) { f["dist.bin"].resize(f["dist.bin"].size() - 4); }},
      {"coord.bin short", -31, [](auto& f) { f["coord.bin"].resize(f["coord.bin"].size() - 1); }},
      {"B zero", -31, [](auto& f) { put32(f["node.bin"], 244, 0); }},
      {"B too large", -31, [](auto& f) { put32(f["node.bin"], 244, 1901); }},
      {"B negative", -31, [](auto& f) { put32(f["node.bin"], 244, 0x80000000u); }},
      {"count table increasing", -31, [](auto& f) { put32(f["node.bin"], 248, 5); }},
      {"slot beyond link count", -31, [slots](auto& f) { put32(f["node.bin"], slots, 9); }},
      {"slot zero", -31, [slots](auto& f) { put32(f["node.bin"], slots, 0); }},
      {"slot names a foreign link", -31, [slots](auto& f) { put32(f["node.bin"], slots, 1); }},
      {"slot names the placeholder", -31, [slots](auto& f) { put32(f["node.bin"], slots, 3); }},
      {"slot most negative", -31, [slots](auto& f) { put32(f["node.bin"], slots, 0x80000000u); }},
      {"slot repeats the node's other link", -31,
       [slots](auto& f) { std::memcpy(f["node.bin"].data() + slots, f["node.bin"].data() + slots + 4, 4); }},
      {"end node beyond node count", -31, [](auto& f) { put32(f["link.bin"], 0, 6); }},
      {"end node negative", -31, [](auto& f) { put32(f["link.bin"], 4, 0xFFFFFFFFu); }},
      {"end node most negative", -31, [](auto& f) { put32(f["link.bin"], 0, 0x80000000u); }},
      {"half placeholder", -31, [](auto& f) { put32(f["link.bin"], 16, 1); }},
      {"length NaN", -31, [](auto& f) { putf(f["dist.bin"], 0, std::nanf("")); }},
      {"length negative", -31, [](auto& f) { putf(f["dist.bin"], 4, -1.0f); }},
      {"length infinite", -31, [](auto& f) { putf(f["dist.bin"], 4, INFINITY); }},
      {"coordinate NaN", -31, [](auto& f) { put32(f["coord.bin"], 4, 0x7FF80000u); }},
      {"coordinate infinite", -31, [](auto& f) { put32(f["coord.bin"], 12, 0x7FF00000u); }},
      {"coord3 index not ascending", -31, [](auto& f) { put32(f["coord3.bin"], 4, 64); }},
      {"coord3 index outside the file", -31, [](auto& f) { put32(f["coord3.bin"], 28, 100000); }},
      {"coord3 index not in steps of 16", -31, [](auto& f) { put32(f["coord3.bin"], 8, 52); }},
      {"coord3 first entry wrong", -31, [](auto& f) { put32(f["coord3.bin"], 0, 36); }},
      {"coord3 cut inside a vertex", -31, [](auto& f) { f["coord3.bin"].resize(f["coord3.bin"].size() - 8); }},
      {"coord3 of another link count", -31, [](auto& f) { f["coord3.bin"].resize(28); }},
      {"spatialindex.bin cut", -31, [](auto& f) { f["spatialindex.bin"].resize(f["spatialindex.bin"].size() - 4); }},
      {"spatialindex.bin entry zero", -31, [](auto& f) { put32(f["spatialindex.bin"], f["spatialindex.bin"].size() - 4, 0); }},
      {"spatialindex.bin entry most negative", -31,
       [](auto& f) { put32(f["spatialindex.bin"], f["spatialindex.bin"].size() - 4, 0x80000000u); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A case name starting with "coord3" or "spatial" marks damage to an optional file;
    // rfind(prefix, 0) == 0 is a prefix test.
    const bool optional = std::string(c.what).rfind("coord3", 0) == 0 || std::string(c.what).rfind("spatial", 0) == 0;
    auto damaged = files;
    c.damage(damaged);
    const std::string dir = fresh_dir("store/damaged");
    write_fixture_files(dir, damaged);
    // The same from nothing loaded and with another network loaded: the old
    // one is gone either way.
    for (bool preloaded : {true, false}) {
      if (preloaded) {
        ASSERT_EQ(load_from(base.dir), 0);
      }
      SetDirectory(dir.c_str());
      EXPECT_EQ(NWLoad(""), c.code);
      // For the required files, -31 or -15 leaves no network, so the counts report -10.
      if (!optional) {
        EXPECT_EQ(NWLoaded(), 0);
        EXPECT_EQ(NodeMax(), -10);
        EXPECT_EQ(LinkMax(), -10);
        continue;
      }
      // The damaged optional file counts as absent, the rest is loaded.
      EXPECT_EQ(NWLoaded(), 1);
      EXPECT_EQ(LinkMax(), 8);
      EXPECT_EQ(links_at(1), (std::vector<int32_t>{2, 4, 7, 7}));
      double x = 1, y = 1;
      int32_t node = 0;
      double dist = 0;
      // Only optional cases reach here, and only the coord3 names start with 'c'. Without coord3,
      // CoordinateExtract gives -46; without the spatial index, Coordinate2Node gives -44.
      if (c.what[0] == 'c') {
        EXPECT_EQ(CoordinateExtract(1, 1, &x, &y), -46);
      } else {
        EXPECT_EQ(Coordinate2Node(0, 0, &node, &dist), -44);
      }
      // Unloads so the second pass really starts from no network.
      NWUnLoad();
    }
  }
}

TEST_F(Load, GarbageFilesNeverCrash) {
  std::mt19937 rng(20202020);
  const auto files = build_fixture_network(sample(3)).files;
  for (int round = 0; round < 200; ++round) {
    auto f = files;
    for (auto& [name, bytes] : f) {
      // Zero to three flips per file. Each XOR uses 1..255, so every flip changes its byte. One
      // file in eight is also cut to a random length from 0 to its full size.
      const int flips = static_cast<int>(rng() % 4);
      for (int i = 0; i < flips && !bytes.empty(); ++i) bytes[rng() % bytes.size()] ^= static_cast<char>(1 + rng() % 255);
      if (rng() % 8 == 0) bytes.resize(rng() % (bytes.size() + 1));
    }
    const std::string dir = fresh_dir("store/garbage");
    write_fixture_files(dir, f);
    const int32_t code = load_from(dir, 3);
    // Random damage may load or be rejected, but only with 0, -31 or -15.
    EXPECT_TRUE(code == 0 || code == -31 || code == -15) << code;
    if (code == 0) {
      // Whatever loaded must be consistent enough to walk.
      for (int32_t n = 1; n <= NodeMax(); ++n)
        for (int32_t k = 1; k <= Valency(n); ++k) {
          const int32_t l = Node2Link(n, k);
          ASSERT_TRUE(Link2FromNode(l) == n || Link2ToNode(l) == n);
        }
      for (int32_t l = 1; l <= LinkMax(); ++l) {
        const int32_t cnt = CoordinateExtractCount(l);
        double x, y;
        for (int32_t k = 1; k <= cnt; ++k) ASSERT_EQ(CoordinateExtract(l, k, &x, &y), 0);
      }
    }
  }
}

TEST_F(Load, CoordinateWindow) {
  // Without a grid the extent is that of the nodes: 0..2 x 0..1.
  FixtureNetwork f = sample();
  f.spatial_index = false;
  const Loaded s = write_sample("window", f);
  ASSERT_EQ(load_from(s.dir), 0);
  const TKorvoBase& b = kvbase();
  // Window 0 is exactly the node extent, 0..2 by 0..1, edges included.
  SetCoordinateWindow(0);
  EXPECT_TRUE(b.in_window(0, 0));
  EXPECT_TRUE(b.in_window(2, 1));
  EXPECT_FALSE(b.in_window(2.01, 0.5));
  // The window widens each side by that percentage of the extent: 10% of 2 is 0.2 in x, 10% of 1
  // is 0.1 in y.
  SetCoordinateWindow(10);  // 0.2 in x, 0.1 in y
  EXPECT_TRUE(b.in_window(2.19, 1.09));
  EXPECT_FALSE(b.in_window(2.21, 0.5));
  EXPECT_FALSE(b.in_window(1, -0.11));
  // A negative window accepts every point, and the getter returns the value as set.
  SetCoordinateWindow(-1);
  EXPECT_TRUE(b.in_window(1e9, -1e9));
  EXPECT_EQ(GetCoordinateWindow(), -1.0);
}

// The file set the 32-bit host loads under wine.
// A network large enough that every file is read and descrambled in several
// pieces: each value must still meet its own word of the keystream, and the
// coord3 index is checked past its first piece.
TEST_F(Load, LargeNetworkAcrossReadPieces) {
  constexpr int kSide = 130;  // 33,540 links, 16,900 nodes
  auto lattice = [](int32_t key) {
    FixtureNetwork f;
    f.key = key;
    for (int i = 0; i < kSide; ++i)
      for (int j = 0; j < kSide; ++j) f.node(i + 0.01 * ((i * 7 + j * 3) % 11), j - 0.01 * ((i + j) % 5));
    auto id = [](int i, int j) { return i * kSide + j + 1; };
    for (int i = 0; i < kSide; ++i)
      for (int j = 0; j < kSide; ++j) {
        if (i + 1 < kSide) f.link(id(i, j), id(i + 1, j));
        if (j + 1 < kSide) {
          std::vector<FixturePoint> v;
          // Every third link along j gets one vertex, so coord3 has both empty and filled entries
          // all through the file.
          if ((i + j) % 3 == 0) v.push_back({i + 0.1, j + 0.5});
          f.link(id(i, j), id(i, j + 1), v);
        }
        // A single placeholder sits in the middle of the link numbering.
        if (i == kSide / 2 && j == kSide / 2) f.placeholder();
      }
    return f;
  };
  struct Case {
    int32_t key;
    bool cache;
  };
  for (const Case c : {Case{0, false}, Case{4711, false}, Case{-99, true}}) {
    SCOPED_TRACE(::testing::Message() << "key " << c.key << " cache " << c.cache);
    const FixtureNetwork f = lattice(c.key);
    const Loaded s = write_sample("large", f);
    SetCoord3Cache(c.cache ? 1 : 0);
    ASSERT_EQ(load_from(s.dir, c.key), 0);
    const int32_t L = static_cast<int32_t>(f.links.size()), N = static_cast<int32_t>(f.nodes.size());
    ASSERT_EQ(LinkMax(), L);
    ASSERT_EQ(NodeMax(), N);
    const Network& net = kvbase().net();
    int bad = 0;
    for (int32_t l = 1; l <= L; ++l) {
      const FixtureLink& e = f.links[l - 1];
      // The placeholder's ends are 0, so its expected ends are 0 and its vertex count is not
      // compared.
      const int32_t from = e.from ? s.r.node(e.from) : 0, to = e.to ? s.r.node(e.to) : 0;
      // Mismatches are counted rather than asserted one by one, so a broken read reports one
      // failure instead of thousands. In this fixture time(l) equals the length.
      bad += net.from[l] != from || net.to[l] != to || net.length[l] != s.r.length[l] ||
             net.time(l) != s.r.length[l] ||
             (from != 0 && CoordinateExtractCount(l) != static_cast<int32_t>(e.vertices.size()));
    }
    EXPECT_EQ(bad, 0);
    bad = 0;
    for (int32_t d = 1; d <= N; ++d) {
      const int32_t n = s.r.node(d);
      bad += net.x[n] != f.nodes[d - 1].x || net.y[n] != f.nodes[d - 1].y;
    }
    EXPECT_EQ(bad, 0);
    // The last links' vertices sit deep in the file.
    for (int32_t l = L; l > L - 40; --l)
      if (!f.links[l - 1].vertices.empty()) {
        double x = 0, y = 0;
        ASSERT_EQ(CoordinateExtract(l, 1, &x, &y), 0);
        EXPECT_EQ(x, f.links[l - 1].vertices[0].x);
        EXPECT_EQ(y, f.links[l - 1].vertices[0].y);
      }
  }

  // A broken coord3 index entry past the first piece still rejects the set.
  const FixtureNetwork plain = lattice(0);
  const auto files = build_fixture_network(plain).files;
  for (const bool cache : {false, true})
    for (const std::size_t link : {std::size_t{20000}, plain.links.size()}) {
      SCOPED_TRACE(::testing::Message() << "link " << link << " cache " << cache);
      auto damaged = files;
      std::string& c3 = damaged["coord3.bin"];
      uint32_t v;
      std::memcpy(&v, c3.data() + 4 * (link - 1), 4);
      // Adding 8 takes the entry off the 16-byte steps that the damage cases above require, so the
      // whole set gives -31, with and without the cache.
      put32(c3, 4 * (link - 1), v + 8);
      const std::string dir = fresh_dir("store/large_damaged");
      write_fixture_files(dir, damaged);
      SetCoord3Cache(cache ? 1 : 0);
      EXPECT_EQ(load_from(dir), -31);
    }
}

TEST(WineFixture, WritesTheHostNetwork) {
  const std::string dir = fresh_dir("wine/store");
  const FixtureResult r = write_fixture_network(dir, sample(4711));
  // E has the lowest valency, so fixture node 5 is also loaded node 5.
  EXPECT_EQ(r.node(5), 5);
  EXPECT_TRUE(std::ifstream(dir + "node.bin").good());
}

// The searches' node order is a permutation of the nodes that puts nodes
// near each other on the ground near each other in the order; with every
// node at one point it is the file's order.
TEST(NodeOrder, PermutationByPlace) {
  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> points;
  };
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-1e3, 1e3);
  Case random{"random", {}};
  for (int i = 0; i < 5000; ++i) random.points.push_back({u(rng), u(rng)});
  Case line{"one line", {}};
  for (int i = 0; i < 300; ++i) line.points.push_back({0.5 * i, 7});
  const Case cases[] = {random,
                        line,
                        {"one point", std::vector<std::pair<double, double>>(40, {3, 3})},
                        {"single node", {{1, 2}}},
                        {"extreme extent", {{-1e308, 0}, {1e308, 1}, {0, NAN}, {INFINITY, 2}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A bare Network holding only coordinates is enough for build_node_order.
    Network n;
    n.node_count = static_cast<int32_t>(c.points.size());
    n.x.assign(c.points.size() + 1, 0);
    n.y.assign(c.points.size() + 1, 0);
    for (std::size_t i = 0; i < c.points.size(); ++i) {
      n.x.set(i + 1, c.points[i].first);
      n.y.set(i + 1, c.points[i].second);
    }
    build_node_order(n);
    // order[i] is the node at position i and rank is its inverse, both indexed from 1.
    ASSERT_EQ(n.order.size(), c.points.size() + 1);
    std::vector<int> seen(c.points.size() + 1, 0);
    for (int32_t i = 1; i <= n.node_count; ++i) {
      ASSERT_GE(n.order[i], 1);
      ASSERT_LE(n.order[i], n.node_count);
      ++seen[n.order[i]];
      EXPECT_EQ(n.rank[n.order[i]], i);
    }
    for (int32_t v = 1; v <= n.node_count; ++v) EXPECT_EQ(seen[v], 1);
    // When all points coincide, or differ in x only, the order is by x with ties kept in file
    // order, so it is strictly increasing.
    if (std::string(c.name) == "one point" || std::string(c.name) == "one line") {
      // Nothing to sort by, or one coordinate only: sorted by x, ties in file order.
      for (int32_t i = 1; i < n.node_count; ++i) EXPECT_LT(n.order[i], n.order[i + 1]);
    }
    if (std::string(c.name) == "random") {
      // Consecutive places are close: far below the mean distance of two
      // random points (about 1,000 here).
      double sum = 0;
      for (int32_t i = 1; i < n.node_count; ++i)
        sum += std::hypot(n.x[n.order[i]] - n.x[n.order[i + 1]], n.y[n.order[i]] - n.y[n.order[i + 1]]);
      // 5,000 points in a 2,000-square box: the mean step along the order must stay under 100, a
      // tenth of the distance between two random points.
      EXPECT_LT(sum / (n.node_count - 1), 100);
    }
  }
}
