// Link attributes, speeds, limits and closures, through the exports on
// hand-written network file sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>

#include "dbf_fixture.h"
#include "fixture_network.h"
#include "capi/library.h"
#include "korvo.h"
#include "formats/encoder.h"
#include "network/network.h"
#include "routing/attributes.h"
#include "test_support.h"

using namespace korvo;
using namespace korvo::test;

namespace {

// A(0,0) -1- B(1,0) -2- C(2,0): the short way from A to C (2 km);
// A -3- D(0,1) -4- E(2,1) -5- C: the long way (4 km); 6 a placeholder; 7 a loop at C.
enum { L_AB = 1, L_BC, L_AD, L_DE, L_EC, L_PLACE, L_LOOP, kLinks = 7 };

struct Net {
  std::string dir;
  FixtureResult r;
  int32_t A, B, C, D, E;
};

Net write_net(const std::string& name, int32_t key = 0) {
  FixtureNetwork f;
  f.key = key;
  const int a = f.node(0, 0), b = f.node(1, 0), c = f.node(2, 0), d = f.node(0, 1), e = f.node(2, 1);
  f.link(a, b);
  f.link(b, c);
  f.link(a, d);
  f.link(d, e);
  f.link(e, c);
  f.placeholder();
  f.link(c, c, {{2.5, -0.5}, {2.5, 0.5}});
  Net n;
  n.dir = fresh_dir(name.find('/') == std::string::npos ? "attributes/" + name : name);
  n.r = write_fixture_network(n.dir, f);
  n.A = n.r.node(a), n.B = n.r.node(b), n.C = n.r.node(c), n.D = n.r.node(d), n.E = n.r.node(e);
  return n;
}

void reset_all() {
  NWUnLoad();
  kvbase().set_turnmode(false);
  SetEncryptionKey(0);
  SetCoord(XYKm);
  SetUnit(Km);
  for (int m = 1; m <= 4; ++m) {
    SetMode(m);
    for (int t = 0; t < 32; ++t) kvbase().speed[m - 1][t] = 1.0f;
  }
  SetMode(1);
  for (int i = 1; i <= 9; ++i) SetLimit(i, 0);
  kvbase().OnAttributeLoadProgress = nullptr;
  kvbase().OnAttributeCreateProgress = nullptr;
  SetShortest();
}

int32_t load(const Net& n, int32_t key = 0) {
  NWUnLoad();
  SetEncryptionKey(key);
  SetDirectory(n.dir.c_str());
  return NWLoad("");
}

std::string lines(const std::vector<long long>& v) {
  std::string s;
  for (long long x : v) s += std::to_string(x) + "\r\n";
  return s;
}

std::string words_le(const std::vector<uint16_t>& w) {
  std::string s;
  for (uint16_t x : w) {
    s += static_cast<char>(x & 0xFF);
    s += static_cast<char>(x >> 8);
  }
  return s;
}

std::vector<uint16_t> read_words(const std::string& path) {
  std::string s = read_file(path);
  std::vector<uint16_t> w;
  for (std::size_t i = 0; i + 1 < s.size(); i += 2)
    w.push_back(static_cast<uint16_t>(static_cast<unsigned char>(s[i]) | (static_cast<unsigned char>(s[i + 1]) << 8)));
  return w;
}

std::vector<float> times() {
  std::vector<float> t;
  for (int32_t l = 1; l <= kLinks; ++l) t.push_back(kvbase().net().time(l));
  return t;
}

class Attributes : public ::testing::Test {
 protected:
  void SetUp() override { reset_all(); }
  void TearDown() override { reset_all(); }
};

// Road types 1 (links 1, 2: 30 km/h) and 2 (links 3-5: 120 km/h); link 4 one-way
// against its direction, link 2 closed in mode 2, the loop with a one-way bit.
const std::vector<long long> kWords = {1, 1 | 64, 2, 2 | 1024, 2, 0, 1 | 512 | 2048};

// Writes network `name` and its attribute file from kWords, and loads it.
void load_with_words(const std::string& name, Net& n) {
  n = write_net(name);
  write_file(n.dir + "types.txt", lines(kWords));
  SetDirectory(n.dir.c_str());
  ASSERT_EQ(AttributeCreate("types.txt"), 0);
  ASSERT_EQ(load(n), 0);
}

}  // namespace

TEST_F(Attributes, NeedANetwork) {
  EXPECT_EQ(AttributeLoad(1), -10);
  EXPECT_EQ(AttributeLoad2(1, "x"), -10);
  EXPECT_EQ(GetLinkSpeed(1), -10.0);
  EXPECT_EQ(GetLinkTimeA(1), -10.0f);
  EXPECT_EQ(SetLinkSpeed(1, 50), -10);
  EXPECT_EQ(SetLinkTime(1, 5), -10);
  EXPECT_EQ(SetLinkSpeedDefault(1), -10);
  EXPECT_EQ(CloseLink(1, 1536), -10);
  EXPECT_EQ(CloseLinkFixed(1, 512), -10);
  EXPECT_EQ(GetOpenStatus(1), -10);
  EXPECT_EQ(GetNumberOfRestrictedLinks(0), -10);
  EXPECT_EQ(GetItem(0), -10);
  EXPECT_EQ(ReadSpeed("x.dbf", "", 1), -10);
  EXPECT_EQ(LimitLoad(1, 1), -10);
  EXPECT_EQ(LimitSet(1, 1, 1), -10);
  EXPECT_EQ(SetLinkResult(1, 2), -10);
}

TEST_F(Attributes, ModeAndSpeedTableSetters) {
  SetMode(3);
  SetMode(0);
  SetMode(5);
  EXPECT_EQ(GetMode(), 3);
  SetSpeed(4, 50);
  SetSpeedA(5, 0.5f);   // below 1: ignored
  SetSpeed(32, 50);     // no such road type
  SetSpeed(-1, 50);
  SetSpeed(6, NAN);
  EXPECT_EQ(kvbase().speed[2][4], 50.0f);
  EXPECT_EQ(kvbase().speed[2][5], 1.0f);
  EXPECT_EQ(kvbase().speed[2][6], 1.0f);
  EXPECT_EQ(kvbase().speed[0][4], 1.0f);
}

TEST_F(Attributes, TimesBeforeAnyAttributesAreDistances) {
  Net n = write_net("plain");
  ASSERT_EQ(load(n), 0);
  for (int32_t l : {L_AB, L_DE, L_LOOP}) {
    EXPECT_NEAR(GetLinkSpeed(l), 60.0, 1e-4) << l;
    EXPECT_NEAR(GetLinkTime(l), GetLinkDist(l), 1e-6) << l;
  }
  SetUnit(Miles);
  EXPECT_NEAR(GetLinkSpeedA(L_AB), 60 / 1.609344, 1e-4);
  SetUnit(Km);
  EXPECT_EQ(GetLinkSpeed(L_PLACE), -30.0);
  EXPECT_EQ(GetLinkSpeed(0), -30.0);
  EXPECT_EQ(GetLinkSpeed(kLinks + 1), -30.0);
  // With the default table (all 1.0) a load gives distance x 60.
  write_file(n.dir + "attribute.bin", words_le(std::vector<uint16_t>(kLinks, 3)));
  ASSERT_EQ(AttributeLoad(0), 0);
  EXPECT_NEAR(GetLinkTime(L_DE), 2 * 60, 1e-3);
}

TEST_F(Attributes, LoadSetsTimesOneWayAndClosuresAndRoutesByTime) {
  Net n;
  ASSERT_NO_FATAL_FAILURE(load_with_words("load", n));
  SetSpeed(1, 30);
  SetSpeed(2, 120);

  std::vector<int> progress;
  kvbase().OnAttributeLoadProgress = [&](int p) { progress.push_back(p); };
  ASSERT_EQ(AttributeLoad(0), 0);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), 0);
  EXPECT_EQ(progress.back(), 0);
  EXPECT_EQ(*std::max_element(progress.begin(), progress.end()), 100);

  EXPECT_NEAR(GetLinkTime(L_AB), 2.0, 1e-5);
  EXPECT_NEAR(GetLinkTime(L_DE), 1.0, 1e-5);
  EXPECT_NEAR(GetLinkSpeed(L_EC), 120.0, 1e-3);
  for (int32_t l = 1; l <= kLinks; ++l)
    if (l != L_PLACE) {
      EXPECT_EQ(GetOpenStatus(l), 0) << l;  // one-way bits ignored
    }

  SetShortest();
  EXPECT_NEAR(Route("", n.A, n.C), 2.0, 1e-5);
  SetFastest();
  EXPECT_NEAR(Route("", n.A, n.C), 2.0, 1e-5);  // the long, fast way: 0.5 + 1 + 0.5 min

  ASSERT_EQ(AttributeLoad(1), 0);
  EXPECT_EQ(GetOpenStatus(L_DE), 1024);
  EXPECT_EQ(GetOpenStatus(L_LOOP), 0);  // loops keep both ways
  EXPECT_EQ(GetOpenStatus(L_BC), 0);    // its closure belongs to mode 2
  EXPECT_NEAR(Route("", n.A, n.C), 4.0, 1e-5);  // D -> E is now forbidden
  EXPECT_NEAR(Route("", n.C, n.A), 2.0, 1e-5);  // but E -> D is fine
  EXPECT_EQ(kvbase().net().roundabout.at(L_LOOP), 1);

  // Mode 2 closes link 2 at load time only; the speed table is mode 2's.
  SetMode(2);
  EXPECT_EQ(GetOpenStatus(L_BC), 0);
  ASSERT_EQ(AttributeLoad(1), 0);
  EXPECT_EQ(GetOpenStatus(L_BC), 1536);
  EXPECT_NEAR(GetLinkTime(L_AB), 60.0, 1e-4);
  SetMode(1);
  EXPECT_EQ(GetOpenStatus(L_BC), 1536);
  ASSERT_EQ(AttributeRead(0), 0);
  EXPECT_EQ(GetOpenStatus(L_BC), 0);

  // A load resets the cached largest link cost.
  SetFastest();
  const float before = kvcalc().MaxLinkCost();
  SetSpeed(1, 10);
  ASSERT_EQ(AttributeLoad2(0, (n.dir + "attribute.bin").c_str()), 0);
  EXPECT_GT(kvcalc().MaxLinkCost(), before);
}

TEST_F(Attributes, ScrambledFilesReadBack) {
  const int32_t key = -123457;
  Net n = write_net("scrambled", key);
  write_file(n.dir + "types.txt", lines(kWords));
  SetEncryptionKey(key);
  SetDirectory(n.dir.c_str());
  ASSERT_EQ(AttributeCreate("types.txt"), 0);
  std::vector<uint16_t> stored = read_words(n.dir + "attribute.bin");
  ASSERT_EQ(stored.size(), kWords.size());
  T32EnCoder enc(key);
  for (std::size_t i = 0; i < stored.size(); ++i) EXPECT_EQ(enc.word16(stored[i]), kWords[i]) << i;

  ASSERT_EQ(load(n, key), 0);
  SetSpeed(2, 120);
  ASSERT_EQ(AttributeLoad(1), 0);
  EXPECT_EQ(GetOpenStatus(L_DE), 1024);
  EXPECT_NEAR(GetLinkTime(L_DE), 1.0, 1e-5);
  // The default speed of one link decodes the stream up to it.
  ASSERT_EQ(SetLinkTime(L_DE, 9), 0);
  ASSERT_EQ(SetLinkSpeedDefault(L_DE), 0);
  EXPECT_NEAR(GetLinkTime(L_DE), 1.0, 1e-5);
  // Editing a scrambled file in place is refused.
  EXPECT_EQ(AttributeSet(1, 5), -47);
  EXPECT_EQ(AttributeSetBit(1, 5, 1), -47);
  EXPECT_EQ(ChangeMode(1, 1, 1), -47);
  EXPECT_EQ(CloseLinkFixed(1, 512), -47);
  EXPECT_EQ(read_words(n.dir + "attribute.bin"), stored);

  // Limit files use the byte stream of the same key.
  write_file(n.dir + "lim.txt", lines({0, 300, 7, -4, 0, 0, 0}));
  ASSERT_EQ(LimitCreate(2, "lim.txt"), 0);
  ASSERT_EQ(LimitLoad(2, 1), 0);
  const auto& layer = kvbase().net().limit_layer[1];
  EXPECT_EQ(std::vector<uint8_t>(layer.begin() + 1, layer.end()), (std::vector<uint8_t>{0, 255, 7, 0, 0, 0, 0}));
  EXPECT_NE(read_file(n.dir + "limit2.bin"), std::string("\0\xFF\x07\0\0\0\0", 7));
}

TEST_F(Attributes, CreateKeepsTheOldFileOnBadInput) {
  Net n = write_net("create");
  SetDirectory(n.dir.c_str());
  write_file(n.dir + "good.txt", "1\n2\n\n70000\n-1\n");
  std::vector<int> progress;
  kvbase().OnAttributeCreateProgress = [&](int p) { progress.push_back(p); };
  ASSERT_EQ(AttributeCreate("good.txt"), 0);
  EXPECT_EQ(read_words(n.dir + "attribute.bin"), (std::vector<uint16_t>{1, 2, 70000 & 0xFFFF, 0xFFFF}));
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), 0);
  EXPECT_EQ(progress.back(), 0);
  const std::string good = read_file(n.dir + "attribute.bin");

  for (const char* bad : {"1\n2\nthree\n", "1\n2.5\n", "1\n99999999999999999999999\n", "1\n-\n"}) {
    write_file(n.dir + "bad.txt", bad);
    EXPECT_EQ(AttributeCreate("bad.txt"), -40) << bad;
    EXPECT_EQ(read_file(n.dir + "attribute.bin"), good) << bad;
  }
  EXPECT_EQ(AttributeCreate("missing.txt"), -32);
  EXPECT_EQ(read_file(n.dir + "attribute.bin"), good);
  // No temporary files are left behind.
  int files = 0;
  for (auto& e : std::filesystem::directory_iterator(n.dir)) files += e.path().filename().string().rfind("korvo_tmp_", 0) == 0;
  EXPECT_EQ(files, 0);
}

TEST_F(Attributes, CreateFromTables) {
  Net n = write_net("create2");
  SetDirectory(n.dir.c_str());
  const std::string t = n.dir + "attr.dbf";
  write_file(t, make_table({{"NAME", 'C', 6}, {"CLASS", 'N', 6}, {"LIM", 'N', 8, 2}},
                           {{"a", "3", "12.6"}, {"b", "70000", "-3"}, {"c", "-2", "300"}, {"d", "", "abc"}}));
  ASSERT_EQ(AttributeCreate2(t.c_str(), "class", 0), 0);
  EXPECT_EQ(read_words(n.dir + "attribute.bin"), (std::vector<uint16_t>{3, 0, 0, 0}));
  ASSERT_EQ(AttributeCreate2(t.c_str(), "ignored", 3), 0);
  EXPECT_EQ(read_words(n.dir + "attribute.bin"), (std::vector<uint16_t>{13, 0, 300, 0}));
  ASSERT_EQ(LimitCreate2(4, t.c_str(), "LIM", 0), 0);
  EXPECT_EQ(read_file(n.dir + "limit4.bin"), std::string("\x0D\0\xFF\0", 4));

  const std::string before = read_file(n.dir + "attribute.bin");
  struct Case {
    std::string table, field;
    int32_t number;
    int32_t code;
  };
  const Case bad[] = {{t, "NAME", 0, -22}, {t, "", 1, -22}, {t, "NOPE", 0, -20}, {t, "", 4, -30},
                      {t, "", -1, -30},    {n.dir + "none.dbf", "CLASS", 0, -32}};
  for (const Case& c : bad) {
    SCOPED_TRACE(c.field + " " + std::to_string(c.number));
    EXPECT_EQ(AttributeCreate2(c.table.c_str(), c.field.c_str(), c.number), c.code);
    EXPECT_EQ(LimitCreate2(4, c.table.c_str(), c.field.c_str(), c.number), c.code);
  }
  EXPECT_EQ(read_file(n.dir + "attribute.bin"), before);
  EXPECT_EQ(LimitCreate2(0, t.c_str(), "LIM", 0), -30);
  EXPECT_EQ(LimitCreate2(10, t.c_str(), "LIM", 0), -30);
}

TEST_F(Attributes, CreateFromARealMapInfoTable) {
  // "part" is C in the .dat header and Integer (binary) in the .tab: the same
  // numbers as the dBase twin's decimal text.
  std::string dir = fresh_dir("attributes/mapinfo");
  SetDirectory(dir.c_str());
  const std::string d = source_path("data/roads-monaco/");
  ASSERT_EQ(AttributeCreate2((d + "tab/monaco_links.dat").c_str(), "part", 0), 0);
  const std::vector<uint16_t> from_dat = read_words(dir + "attribute.bin");
  ASSERT_EQ(AttributeCreate2((d + "shp/monaco_links.dbf").c_str(), "PART", 0), 0);
  const std::vector<uint16_t> from_dbf = read_words(dir + "attribute.bin");
  ASSERT_EQ(from_dat.size(), 1170u);
  EXPECT_EQ(from_dat, from_dbf);
  EXPECT_EQ(from_dat[0], 1);
  EXPECT_EQ(from_dat[2], 3);
  // Text fields are refused in both.
  EXPECT_EQ(AttributeCreate2((d + "tab/monaco_links.dat").c_str(), "highway", 0), -22);
  EXPECT_EQ(AttributeCreate2((d + "shp/monaco_links.dbf").c_str(), "", 3), -22);
}

TEST_F(Attributes, LoadRefusesShortOrMissingFilesAndKeepsTheNetwork) {
  Net n = write_net("short");
  ASSERT_EQ(load(n), 0);
  ASSERT_EQ(CloseLink(L_AB, 512), 0);
  ASSERT_EQ(SetLinkTime(L_BC, 7), 0);
  const std::vector<float> t0 = times();
  EXPECT_EQ(AttributeLoad(1), -31);  // no attribute.bin
  write_file(n.dir + "attribute.bin", words_le(std::vector<uint16_t>(kLinks - 1, 2)));
  EXPECT_EQ(AttributeLoad(1), -31);
  EXPECT_EQ(AttributeLoad2(1, ""), -31);
  EXPECT_EQ(times(), t0);
  EXPECT_EQ(GetOpenStatus(L_AB), 512);
  // A longer file (more lines than links) loads.
  write_file(n.dir + "attribute.bin", words_le(std::vector<uint16_t>(kLinks + 3, 0)));
  EXPECT_EQ(AttributeLoad(1), 0);
  EXPECT_EQ(GetOpenStatus(L_AB), 0);
}

TEST_F(Attributes, EditingTheFileChecksTheLink) {
  Net n = write_net("edit");
  const std::string file = n.dir + "attribute.bin";
  write_file(file, words_le({1, 2, 3, 4, 5, 6, 7}));
  SetDirectory(n.dir.c_str());
  // Without a network the file bounds the link numbers.
  EXPECT_EQ(AttributeSet(0, 9), -30);
  EXPECT_EQ(AttributeSet(-3, 9), -30);
  EXPECT_EQ(AttributeSet(8, 9), -30);
  EXPECT_EQ(AttributeSetBit(8, 1, 1), -30);
  EXPECT_EQ(ChangeMode(0, 1, 1), -30);
  EXPECT_EQ(ChangeMode(1, 0, 1), -30);
  EXPECT_EQ(ChangeMode(1, 5, 1), -30);
  EXPECT_EQ(read_file(file).size(), 14u);
  EXPECT_EQ(AttributeSet(7, 0x12345), 0);  // low 16 bits
  EXPECT_EQ(AttributeSetBit(1, 33, 1), 0);  // bit 33 acts as bit 1
  EXPECT_EQ(AttributeSetBit(2, 1, 0), 0);
  EXPECT_EQ(AttributeSetBit(3, 20, 1), 0);  // bits 16..31 change nothing
  EXPECT_EQ(ChangeMode(4, 3, 1), 0);        // bit 7, no network: file only
  EXPECT_EQ(read_words(file), (std::vector<uint16_t>{3, 0, 3, 4 | 128, 5, 6, 0x2345}));

  write_file(file, words_le({0, 0, 0, 0, 0, 0, 0}));
  ASSERT_EQ(load(n), 0);
  // With a network loaded the link count bounds them too, even when the file is longer.
  write_file(file, words_le(std::vector<uint16_t>(kLinks + 2, 0)));
  EXPECT_EQ(AttributeSet(kLinks + 1, 1), -30);
  EXPECT_EQ(AttributeSet(L_PLACE, 1), 0);
  EXPECT_EQ(CloseLinkFixed(L_PLACE, 512), -30);
  EXPECT_EQ(CloseLinkFixed(L_AB, 100), -30);
  ASSERT_EQ(CloseLinkFixed(L_AB, 1536), 0);
  ASSERT_EQ(CloseLinkFixed(L_BC, 512), 0);
  ASSERT_EQ(AttributeSet(L_AD, 0x0607), 0);
  ASSERT_EQ(CloseLinkFixed(L_AD, 1024), 0);
  EXPECT_EQ(read_words(file)[L_AB - 1], 0x600);
  EXPECT_EQ(read_words(file)[L_BC - 1], 0x200);
  EXPECT_EQ(read_words(file)[L_AD - 1], 0x0407);
  // The editors leave memory alone.
  EXPECT_EQ(GetOpenStatus(L_AB), 0);
  write_file(n.dir + "attribute.bin", std::string(2 * (L_AD - 1), '\0'));
  EXPECT_EQ(CloseLinkFixed(L_AD, 512), -31);
  std::filesystem::remove(file);
  EXPECT_EQ(CloseLinkFixed(L_AB, 512), -31);
  EXPECT_EQ(AttributeSet(L_AB, 1), -32);
}

TEST_F(Attributes, ChangeModeFollowsTheStateLoadingGives) {
  Net n = write_net("changemode");
  // Link 4 closed in modes 1 and 3 and one-way; link 5 one-way.
  write_file(n.dir + "attribute.bin", words_le({0, 0, 0, 32 | 128 | 512, 1024, 0, 0}));
  ASSERT_EQ(load(n), 0);
  ASSERT_EQ(AttributeLoad(1), 0);
  ASSERT_EQ(GetOpenStatus(L_DE), 1536);
  // Opening it for mode 3 must not reopen what mode 1 closes.
  ASSERT_EQ(ChangeMode(L_DE, 3, 0), 0);
  EXPECT_EQ(GetOpenStatus(L_DE), 1536);
  // Opening it for mode 1 leaves its one-way direction.
  ASSERT_EQ(ChangeMode(L_DE, 1, 0), 0);
  EXPECT_EQ(GetOpenStatus(L_DE), 512);
  ASSERT_EQ(ChangeMode(L_EC, 1, 1), 0);
  EXPECT_EQ(GetOpenStatus(L_EC), 1536);
  ASSERT_EQ(ChangeMode(L_EC, 2, 1), 0);
  ASSERT_EQ(ChangeMode(L_EC, 1, 0), 0);
  EXPECT_EQ(GetOpenStatus(L_EC), 1024);
  EXPECT_EQ(read_words(n.dir + "attribute.bin")[L_EC - 1], 1024 | 64);
  // After a load that ignored one-way bits, the state ignores them too.
  ASSERT_EQ(AttributeLoad(0), 0);
  ASSERT_EQ(ChangeMode(L_DE, 4, 1), 0);
  EXPECT_EQ(GetOpenStatus(L_DE), 0);
  // Placeholders have only a file word.
  EXPECT_EQ(ChangeMode(L_PLACE, 1, 1), 0);
  EXPECT_EQ(ChangeMode(kLinks + 1, 1, 1), -30);
}

TEST_F(Attributes, ClosuresInMemory) {
  Net n = write_net("close");
  ASSERT_EQ(load(n), 0);
  EXPECT_EQ(GetNumberOfRestrictedLinks(1536), 0);
  EXPECT_EQ(GetNumberOfRestrictedLinks(0), kLinks - 1);  // all but the placeholder
  EXPECT_EQ(CloseLink(L_AB, 100), -30);
  EXPECT_EQ(CloseLink(L_PLACE, 1536), -30);
  for (int32_t s : {512, 1024, 1536, 0}) {
    ASSERT_EQ(CloseLink(L_BC, s), 0);
    EXPECT_EQ(GetOpenStatus(L_BC), s);
  }
  ASSERT_EQ(CloseLink(L_AB, 1536), 0);
  ASSERT_EQ(CloseLink(L_EC, 512), 0);
  ASSERT_EQ(CloseLink(L_DE, 512), 0);
  ASSERT_EQ(CloseLink(L_LOOP, 1536), 0);
  EXPECT_EQ(GetOpenStatus(L_LOOP), 1536);
  EXPECT_EQ(GetNumberOfRestrictedLinks(512), 2);
  EXPECT_EQ(GetItem(0), L_DE);
  EXPECT_EQ(GetItem(1), L_EC);
  EXPECT_EQ(GetItem(2), 0);
  EXPECT_EQ(GetItem(-1), 0);
  EXPECT_EQ(GetNumberOfRestrictedLinks(1536), 2);
  EXPECT_EQ(GetItem(0), L_AB);
  EXPECT_EQ(GetNumberOfRestrictedLinks(7), 0);
  // The searches honour the signs: A -> C only the long way, C -> A not at all.
  SetShortest();
  EXPECT_NEAR(Route("", n.A, n.C), 4.0, 1e-5);
  EXPECT_EQ(Route("", n.C, n.A), -33.0);
}

// The times an attribute load gives are worked out from each link's class
// when read; they must be the float the load used to store, and stay so for
// every other link once one link's time is set.
TEST_F(Attributes, ClassTimesMatchTheStoredTimesAndSurviveSingleEdits) {
  Net n;
  ASSERT_NO_FATAL_FAILURE(load_with_words("classtimes", n));
  SetUnit(Miles);
  SetSpeed(1, 30);
  SetSpeed(2, 117);
  ASSERT_EQ(AttributeLoad(0), 0);
  const Network& net = kvbase().net();
  auto stored = [&](int32_t l, double speed) {
    const double t = static_cast<double>(net.length[l]) / speed * 60;
    return static_cast<float>(t / 1.609344);
  };
  std::vector<float> before(kLinks + 1);
  for (int32_t l = 1; l <= kLinks; ++l) before[l] = static_cast<float>(GetLinkTime(l));
  EXPECT_EQ(before[L_AB], stored(L_AB, 30));
  EXPECT_EQ(before[L_EC], stored(L_EC, 117));
  // Speeds set after the load change nothing until the next load.
  SetSpeed(1, 45);
  EXPECT_EQ(static_cast<float>(GetLinkTime(L_AB)), before[L_AB]);
  ASSERT_EQ(SetLinkTime(L_DE, 7), 0);
  for (int32_t l = 1; l <= kLinks; ++l) {
    if (l == L_DE) continue;
    EXPECT_EQ(static_cast<float>(GetLinkTime(l)), before[l]) << l;
  }
  EXPECT_NEAR(GetLinkTime(L_DE), 7.0, 1e-6);
  ASSERT_EQ(AttributeLoad(0), 0);
  EXPECT_EQ(static_cast<float>(GetLinkTime(L_AB)), stored(L_AB, 45));
  EXPECT_EQ(static_cast<float>(GetLinkTime(L_DE)), before[L_DE]);
  SetUnit(Km);
}

TEST_F(Attributes, LinkSpeedsAndTimes) {
  Net n = write_net("speeds");
  write_file(n.dir + "attribute.bin", words_le({5, 5, 5, 5, 5, 5, 5}));
  ASSERT_EQ(load(n), 0);
  EXPECT_EQ(SetLinkSpeed(L_AB, 0), -30);
  EXPECT_EQ(SetLinkSpeed(L_AB, -5), -30);
  EXPECT_EQ(SetLinkSpeedA(L_AB, NAN), -30);
  EXPECT_EQ(SetLinkSpeed(L_PLACE, 50), -30);
  ASSERT_EQ(SetLinkSpeed(L_DE, 40), 0);
  EXPECT_NEAR(GetLinkTime(L_DE), 3.0, 1e-5);
  EXPECT_NEAR(GetLinkSpeed(L_DE), 40.0, 1e-4);
  SetUnit(Miles);
  ASSERT_EQ(SetLinkSpeedA(L_DE, 40), 0);
  EXPECT_NEAR(GetLinkTime(L_DE), 3.0 / 1.609344, 1e-5);
  EXPECT_NEAR(GetLinkSpeed(L_DE), 40.0, 1e-4);
  SetUnit(Km);
  ASSERT_EQ(SetLinkSpeed(L_DE, 40), 0);

  EXPECT_EQ(SetLinkTime(L_AB, 0), 0);
  EXPECT_EQ(SetLinkTimeA(L_AB, -2), 0);
  EXPECT_NEAR(GetLinkTimeA(L_AB), 1.0f, 1e-6);
  EXPECT_EQ(SetLinkTime(0, 5), -30);

  // Every time change drops the cached largest link cost.
  SetFastest();
  EXPECT_NEAR(kvcalc().MaxLinkCost(), 3.0, 1e-5);
  ASSERT_EQ(SetLinkTime(L_AB, 11), 0);
  EXPECT_NEAR(kvcalc().MaxLinkCost(), 11.0, 1e-5);
  SetSpeed(5, 6);
  ASSERT_EQ(SetLinkSpeedDefault(L_DE), 0);
  EXPECT_NEAR(GetLinkTime(L_DE), 20.0, 1e-4);
  EXPECT_NEAR(kvcalc().MaxLinkCost(), 20.0, 1e-4);
  EXPECT_EQ(SetLinkSpeedDefault(L_PLACE), -30);
  std::filesystem::remove(n.dir + "attribute.bin");
  EXPECT_EQ(SetLinkSpeedDefault(L_DE), -31);
}

TEST_F(Attributes, ReadSpeedFromATable) {
  Net n = write_net("readspeed");
  ASSERT_EQ(load(n), 0);
  const std::string t = n.dir + "speed.dbf";
  // Link 3 closed (negative), 4 left alone (0), 6 the placeholder with a negative speed.
  write_file(t, make_table({{"SPEED", 'N', 8, 1}, {"NAME", 'C', 4}},
                           {{"30"}, {"60"}, {"-1"}, {"0"}, {"xx"}, {"-1"}, {""}}));
  const std::vector<float> t0 = times();
  ASSERT_EQ(ReadSpeed(t.c_str(), "speed", 0), 0);
  EXPECT_NEAR(GetLinkTime(L_AB), 2.0, 1e-5);
  EXPECT_NEAR(GetLinkTime(L_BC), 1.0, 1e-5);
  EXPECT_EQ(GetOpenStatus(L_AD), 1536);
  EXPECT_EQ(GetLinkTime(L_AD), t0[L_AD - 1]);
  EXPECT_EQ(GetLinkTime(L_DE), t0[L_DE - 1]);
  EXPECT_EQ(GetOpenStatus(L_DE), 0);
  EXPECT_EQ(GetOpenStatus(L_EC), 1536);  // not a number
  EXPECT_EQ(GetLinkTime(L_LOOP), t0[L_LOOP - 1]);
  // Node 1's list (the placeholder's "from-node" 0 must not reach it) is intact.
  const Network& net = kvbase().net();
  int negatives = 0;
  for (int32_t s : net.slots) negatives += s < 0;
  EXPECT_EQ(negatives, 4);  // both ends of links 3 and 5

  struct Case {
    std::string table, field;
    int32_t number, code;
  };
  const std::string shorter = n.dir + "short.dbf";
  write_file(shorter, make_numeric_table("SPEED", {"1", "2", "3", "4", "5", "6"}));
  const Case bad[] = {{shorter, "SPEED", 0, -51}, {t, "NAME", 0, -22}, {t, "", 3, -30},
                      {t, "KMH", 0, -20},         {n.dir + "no.dbf", "SPEED", 0, -32}};
  ASSERT_EQ(CloseLink(L_AD, 0), 0);
  ASSERT_EQ(CloseLink(L_EC, 0), 0);
  const std::vector<float> t1 = times();
  for (const Case& c : bad) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(ReadSpeed(c.table.c_str(), c.field.c_str(), c.number), c.code);
    EXPECT_EQ(times(), t1);
    EXPECT_EQ(GetNumberOfRestrictedLinks(0), kLinks - 1);
  }
}

TEST_F(Attributes, LimitLayersSteerTheSearch) {
  Net n = write_net("limits");
  ASSERT_EQ(load(n), 0);
  SetDirectory(n.dir.c_str());
  // Layer 1 (threshold): the short way's link 2 allows 35, link 1 allows 40.
  write_file(n.dir + "height.txt", lines({40, 35, 0, 0, 0, 0, 0}));
  // Layer 2 (bits): link 1 carries bits 2|4.
  write_file(n.dir + "bits.txt", lines({6, 0, 0, 0, 0, 0, 0}));
  ASSERT_EQ(LimitCreate(1, "height.txt"), 0);
  ASSERT_EQ(LimitCreate(2, "bits.txt"), 0);
  EXPECT_EQ(LimitLoad(1, 1), 0);
  SetShortest();

  struct Case {
    int32_t layer, value;
    double cost;
  };
  // 2 km the short way, 4 km round by D and E.
  const Case threshold[] = {{1, 0, 2}, {1, 35, 2}, {1, 36, 4}, {1, 40, 4}, {1, 300, 4}};
  for (const Case& c : threshold) {
    SetLimit(c.layer, c.value);
    EXPECT_NEAR(Route("", n.A, n.C), c.cost, 1e-5) << c.value;
  }
  SetLimit(1, 0);
  EXPECT_FALSE(kvcalc().LimitActive);

  // A layer above a gap takes no part.
  ASSERT_EQ(LimitLoad_bitpattern(2, 3), 0);
  SetLimit(3, 4);
  EXPECT_TRUE(kvcalc().LimitActive);
  EXPECT_NEAR(Route("", n.A, n.C), 2.0, 1e-5);
  ASSERT_EQ(LimitLoad_bitpattern(2, 2), 0);
  EXPECT_EQ(kvbase().net().limit_layer_count, 3);
  SetLimit(3, 0);
  const Case bits[] = {{2, 4, 4}, {2, 1, 2}, {2, 9, 2}, {2, 6, 4}};
  for (const Case& c : bits) {
    SetLimit(c.layer, c.value);
    EXPECT_NEAR(Route("", n.A, n.C), c.cost, 1e-5) << c.value;
  }
  SetLimit(2, 0);

  // In-memory edits of a layer.
  SetLimit(1, 36);
  ASSERT_EQ(LimitSet(1, L_BC, 0), 0);
  EXPECT_NEAR(Route("", n.A, n.C), 2.0, 1e-5);
  EXPECT_EQ(LimitSet(1, L_PLACE, 1), -30);
  EXPECT_EQ(LimitSet(1, 0, 1), -30);
  EXPECT_EQ(LimitSet(4, L_AB, 1), -30);  // no data
  EXPECT_EQ(LimitSet(10, L_AB, 1), -30);

  // Loading checks.
  EXPECT_EQ(LimitLoad(0, 1), -30);
  EXPECT_EQ(LimitLoad(1, 10), -30);
  EXPECT_EQ(LimitLoad(5, 1), -31);
  write_file(n.dir + "limit5.bin", std::string(kLinks - 1, '\0'));
  EXPECT_EQ(LimitLoad(5, 1), -60);
  write_file(n.dir + "limit5.bin", std::string(kLinks + 1, '\0'));
  EXPECT_EQ(LimitLoad_bitpattern(5, 1), -60);
  EXPECT_EQ(kvbase().net().limit_layer[1][L_AB], 40);  // layer untouched

  // Vehicle limits survive a reload; the layers do not.
  ASSERT_EQ(load(n), 0);
  EXPECT_EQ(kvbase().net().limit_layer_count, 0);
  EXPECT_TRUE(kvcalc().LimitActive);
  EXPECT_NEAR(Route("", n.A, n.C), 2.0, 1e-5);

  // A bad line keeps the old limit file.
  const std::string old = read_file(n.dir + "limit1.bin");
  write_file(n.dir + "bad.txt", "1\nx\n");
  EXPECT_EQ(LimitCreate(1, "bad.txt"), -40);
  EXPECT_EQ(LimitCreate(1, "none.txt"), -31);
  EXPECT_EQ(LimitCreate(0, "height.txt"), -30);
  EXPECT_EQ(read_file(n.dir + "limit1.bin"), old);
}

TEST_F(Attributes, UTurnProhibitionsInTurnMode) {
  Net n = write_net("uturn");
  // Link 1: no U-turn at its from-node end; link 2: at its to-node end; the loop: at both.
  write_file(n.dir + "attribute.bin", words_le({0x2000, 0x4000, 0, 0, 0, 0x2000, 0x6000}));
  kvbase().set_turnmode(true);
  ASSERT_EQ(load(n), 0);
  ASSERT_EQ(AttributeLoad(0), 0);
  auto& rule = kvcalc().uturn_prohibited;
  ASSERT_TRUE(static_cast<bool>(rule));
  EXPECT_TRUE(rule(L_AB, n.A));
  EXPECT_FALSE(rule(L_AB, n.B));
  EXPECT_FALSE(rule(L_BC, n.B));
  EXPECT_TRUE(rule(L_BC, n.C));
  EXPECT_FALSE(rule(L_AD, n.A));
  EXPECT_TRUE(rule(L_LOOP, n.C));
  NWUnLoad();
  kvbase().set_turnmode(false);
  // Node mode keeps no prohibitions.
  ASSERT_EQ(load(n), 0);
  ASSERT_EQ(AttributeLoad(0), 0);
  EXPECT_TRUE(kvbase().net().uturn_from.empty());
}

TEST_F(Attributes, LinkResult) {
  Net n = write_net("result");
  ASSERT_EQ(load(n), 0);
  kvcalc().LinkSource.clear();
  EXPECT_EQ(SetLinkResult(0, 1), -30);
  EXPECT_EQ(SetLinkResult(L_PLACE, 1), -30);
  ASSERT_EQ(SetLinkResult(L_DE, 2.5), 0);
  ASSERT_EQ(SetLinkResultA(L_AB, 1.25f), 0);
  ASSERT_EQ(kvcalc().LinkSource.size(), static_cast<std::size_t>(kLinks + 1));
  EXPECT_EQ(kvcalc().LinkSource[L_DE], 2.5f);
  EXPECT_EQ(kvcalc().LinkSource[L_AB], 1.25f);
  EXPECT_EQ(kvcalc().LinkSource[L_BC], 0.0f);
}

// The file set the 32-bit host routes on (tests/windows/host_attributes.cpp):
// the sample network scrambled with key 2024, the attribute words as text, a
// speed table, a limit text and "nodes.txt" with the node numbers of A and C.
TEST(AttributesWine, WritesTheHostFixture) {
  Net n = write_net("wine/attributes", 2024);
  write_file(n.dir + "types.txt", lines(kWords));
  write_file(n.dir + "height.txt", lines({40, 35, 0, 0, 0, 0, 0}));
  write_file(n.dir + "speed.dbf", make_numeric_table("SPEED", {"60", "60", "60", "60", "60", "0", "-1"}));
  write_file(n.dir + "nodes.txt", std::to_string(n.A) + " " + std::to_string(n.C) + "\n");
  EXPECT_TRUE(std::filesystem::exists(n.dir + "node.bin"));
}
