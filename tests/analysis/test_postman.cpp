// The links a postman travels on hand-made networks: duplicates, the error
// codes, paths between two given nodes and the state a call borrows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "capi/library.h"
#include "fixture_network.h"
#include "korvo.h"
#include "network/network.h"
#include "routing/kvcalc.h"
#include "test_support.h"

using namespace korvo;
using namespace korvo::test;

namespace {

std::string g_dir;

FixtureResult load(const std::string& name, const FixtureNetwork& f) {
  g_dir = fresh_dir("postman/" + name);
  FixtureResult r = write_fixture_network(g_dir, f);
  NWUnLoad();
  kvbase().set_turnmode(false);
  SetEncryptionKey(0);
  SetCoord(XYKm);
  SetUnit(0);
  SetDirectory(g_dir.c_str());
  SetGISFormat(0);
  SetShortest();
  SetProgressCallback(nullptr, nullptr);
  kvcalc().LinkSource.clear();
  EXPECT_EQ(NWLoad(""), 0);
  return r;
}

struct Rec {
  int id, org;
  bool extra;
  int oneway;
  double x0, y0, x1, y1;  // first and last point
};

// Records of the MIF/MID layer `name` in the fixture's folder.
std::vector<Rec> read_records(const std::string& name) {
  std::vector<Rec> out;
  std::istringstream mif(read_file(g_dir + name + ".mif")), mid(read_file(g_dir + name + ".mid"));
  std::string word;
  while (mif >> word) {
    std::vector<double> pts;
    if (word == "Line") {
      pts.resize(4);
      mif >> pts[0] >> pts[1] >> pts[2] >> pts[3];
    } else if (word == "Pline") {
      int n = 0;
      mif >> n;
      pts.resize(2 * n);
      for (double& v : pts) mif >> v;
    } else {
      continue;
    }
    std::string row;
    std::getline(mid, row);
    if (!row.empty() && row.back() == '\r') row.pop_back();
    std::istringstream r(row);
    std::string v[4];
    for (std::string& s : v) std::getline(r, s, ',');
    out.push_back({std::stoi(v[0]), std::stoi(v[1]), v[2] == "T", std::stoi(v[3]), pts[0], pts[1],
                   pts[pts.size() - 2], pts.back()});
  }
  return out;
}

// A square a b c d with a tail b - e (link 5).
FixtureNetwork square_with_tail() {
  FixtureNetwork f;
  const int a = f.node(0, 0), b = f.node(1, 0), c = f.node(1, 1), d = f.node(0, 1), e = f.node(2, 0);
  f.link(a, b);
  f.link(b, c);
  f.link(c, d);
  f.link(d, a);
  f.link(b, e);
  return f;
}

// Four leaves around a centre: the odd nodes are the leaves.
FixtureNetwork star() {
  FixtureNetwork f;
  const int o = f.node(0, 0);
  f.link(o, f.node(1, 0));
  f.link(o, f.node(-1, 0));
  f.link(o, f.node(0, 1));
  f.link(o, f.node(0, 10));
  return f;
}

}  // namespace

TEST(Postman, DuplicatesPerMode) {
  load("modes", square_with_tail());
  // Mode 1: the tail is a cul-de-sac, travelled there and back; nothing else is odd.
  EXPECT_NEAR(CPP(1, 1, 0, 0, "cpp1.txt", "cpp1.mif"), 1.0, 1e-6);
  std::vector<Rec> r = read_records("cpp1");
  ASSERT_EQ(r.size(), 6u);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(r[i].org == i + 1 && !r[i].extra && r[i].oneway == 0) << i;
  EXPECT_TRUE(r[5].org == 5 && r[5].extra);
  EXPECT_EQ(read_file(g_dir + "cpp1.txt"), "0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n");
  EXPECT_EQ(kvcalc().LinkSource[5], 1.0f);  // the cul-de-sac classes stay
  // Mode 0: b and e are odd, joined by a straight line of link number 0.
  kvcalc().LinkSource.clear();
  EXPECT_NEAR(CPP(0, 1, 0, 0, "", "cpp0"), 1.0, 1e-6);
  r = read_records("cpp0");
  ASSERT_EQ(r.size(), 6u);
  EXPECT_TRUE(r[5].org == 0 && r[5].extra);
  EXPECT_NEAR(std::hypot(r[5].x1 - r[5].x0, r[5].y1 - r[5].y0), 1.0, 1e-9);
  // Mode 2 over two-way links: each written once per direction, all balanced.
  EXPECT_NEAR(CPP(2, 1, 0, 0, "cpp2.txt", "cpp2"), 0.0, 1e-9);
  r = read_records("cpp2");
  ASSERT_EQ(r.size(), 10u);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(r[i].org, i / 2 + 1);
    EXPECT_EQ(r[i].oneway, 512);
    EXPECT_FALSE(r[i].extra);
  }
  EXPECT_EQ(r[0].x0, r[1].x1);  // the second record runs backwards
  EXPECT_EQ(r[0].x1, r[1].x0);
}

TEST(Postman, DirectedDuplicatesFollowTheTravelDirection) {
  FixtureNetwork f;
  const int a = f.node(0, 0), b = f.node(1, 0), c = f.node(1, 1), d = f.node(0, 1);
  f.link(a, b);  // 1
  f.link(b, c);  // 2
  f.link(c, d);  // 3
  f.link(d, a);  // 4
  f.link(a, c);  // 5
  const FixtureResult fr = load("directed", f);
  for (int l = 1; l <= 5; ++l) ASSERT_EQ(CloseLink(l, 512), 0);
  // a leaves twice and enters once, c the reverse: c -> d -> a is added.
  EXPECT_NEAR(CPP(2, 1, 0, 0, "", "dir"), 2.0, 1e-6);
  const std::vector<Rec> r = read_records("dir");
  ASSERT_EQ(r.size(), 7u);
  EXPECT_TRUE(r[5].extra && r[5].org == 3 && r[5].x0 == 1 && r[5].y0 == 1 && r[5].x1 == 0 && r[5].y1 == 1);
  EXPECT_TRUE(r[6].extra && r[6].org == 4 && r[6].x0 == 0 && r[6].y0 == 1 && r[6].x1 == 0 && r[6].y1 == 0);
  EXPECT_EQ(kvcalc().NodeList[1] + kvcalc().NodeList[2], fr.node(a) + fr.node(c));
  // Against the one-way direction: nothing reaches a from c.
  ASSERT_EQ(CloseLink(3, 1024), 0);
  EXPECT_EQ(CPP(2, 1, 0, 0, "", "dir"), -53.0);
}

TEST(Postman, FactorLimitsThePairs) {
  load("factor", star());
  // The far leaf is ten times further than the near pairs: with factor 0.1
  // no pair is short enough.
  EXPECT_EQ(CPP(0, 0.1, 0, 0, "", "star"), -54.0);
  EXPECT_EQ(CPPA(0, 0.1f, 0, 0, "", "star"), -54.0f);
  // Factor 1 admits every pair; the cheapest pairing is 2 + 9.
  EXPECT_NEAR(CPP(0, 1, 0, 0, "", "star"), 11.0, 1e-6);
  EXPECT_NEAR(CPPA(0, 1.0f, 0, 0, "", "star"), 11.0f, 1e-4);
}

TEST(Postman, OddNodesThatCannotBePairedOrCoincide) {
  FixtureNetwork f;
  const int a = f.node(0, 0), b = f.node(1, 0), c = f.node(1, 1), d = f.node(0, 1);
  const int p = f.node(5, 0), q = f.node(5, 0);  // two leaves at the same place
  f.link(a, b);
  f.link(b, c);
  f.link(c, d);
  f.link(d, a);
  f.link(a, p);
  f.link(a, q);
  load("coincide", f);
  // p and q are 0 apart: still a pair, so the walk closes.
  EXPECT_NEAR(CPP(0, 1, 0, 0, "", "zero"), 0.0, 1e-9);
  EXPECT_EQ(read_records("zero").size(), 7u);
  // A diagonal makes a and c odd; no route while a vehicle limit bars every link.
  FixtureNetwork g = square_with_tail();
  g.link(1, 3);
  load("unpaired", g);
  kvcalc().limit_test = [](int32_t) { return false; };
  EXPECT_EQ(CPP(1, 1, 0, 0, "", "none"), -38.0);
  kvcalc().limit_test = nullptr;
  EXPECT_GT(CPP(1, 1, 0, 0, "", "none"), 0.0);
}

TEST(Postman, PathBetweenStartAndEnd) {
  FixtureNetwork f;
  const int a = f.node(0, 0), b = f.node(1, 0), c = f.node(3, 0);
  f.link(a, b);
  f.link(b, c);
  const FixtureResult r = load("path", f);
  // Closed: the whole chain is a cul-de-sac, travelled twice.
  EXPECT_NEAR(CPP(1, 1, 0, 0, "", "closed"), 3.0, 1e-6);
  EXPECT_EQ(read_records("closed").size(), 4u);
  // From one end to the other: nothing to add.
  EXPECT_NEAR(CPP(1, 1, r.node(a), r.node(c), "", "open"), 0.0, 1e-9);
  EXPECT_EQ(read_records("open").size(), 2u);
  // Mode 0 from a to b: the odd pair left is b (one extra) and c.
  EXPECT_NEAR(CPP(0, 1, r.node(a), r.node(b), "", "open0"), 2.0, 1e-6);
  // Mode 2 from a to c over two-way links: c -> a added once.
  EXPECT_NEAR(CPP(2, 1, r.node(c), r.node(a), "", "open2"), 3.0, 1e-6);

  // A square p q x t with two chains at p: the one the path starts on is
  // travelled once, the other one (link 7) still there and back.
  FixtureNetwork g;
  const int p = g.node(0, 0), q = g.node(1, 0), x = g.node(1, 1), t = g.node(0, 1);
  const int a1 = g.node(-1, 0), a2 = g.node(-2, 0), b1 = g.node(0, -1);
  g.link(p, q);    // 1
  g.link(q, x);    // 2
  g.link(x, t);    // 3
  g.link(t, p);    // 4
  g.link(p, a1);   // 5
  g.link(a1, a2);  // 6
  g.link(p, b1);   // 7
  const FixtureResult gr = load("chains", g);
  EXPECT_NEAR(CPP(1, 1, gr.node(a2), gr.node(x), "", "chains"), 3.0, 1e-6);
  const std::vector<Rec> rec = read_records("chains");
  ASSERT_EQ(rec.size(), 10u);
  EXPECT_TRUE(rec[7].extra && rec[7].org == 7);
  // The odd pair is p and x, not the tip of the second chain.
  EXPECT_EQ(std::min(NodeListGet(1), NodeListGet(2)), std::min(gr.node(p), gr.node(x)));
  EXPECT_EQ(std::max(NodeListGet(1), NodeListGet(2)), std::max(gr.node(p), gr.node(x)));
  for (int i = 8; i < 10; ++i) EXPECT_TRUE(rec[i].org >= 1 && rec[i].org <= 4) << "p to x over the square";
}

TEST(Postman, ErrorCodes) {
  NWUnLoad();
  EXPECT_EQ(CPP(1, 1, 0, 0, "", "x"), -10.0);
  const FixtureResult r = load("errors", square_with_tail());
  struct Case {
    int16_t mode;
    double factor;
    int32_t s, e;
    double want;
  } cases[] = {
      {3, 1, 0, 0, -30}, {-1, 1, 0, 0, -30}, {1, 0.05, 0, 0, -30}, {1, 1.5, 0, 0, -30},
      {1, 1, 99, 0, -30}, {1, 1, 0, -1, -30}, {1, 0.1, 0, 0, 1},  {0, 1, r.node(1), r.node(1), 1},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(CPP(c.mode, c.factor, c.s, c.e, "", "err"), c.want, 1e-6)
        << c.mode << " " << c.factor << " " << c.s << " " << c.e;
  EXPECT_EQ(CPP(1, 1, 0, 0, "", (g_dir + "no/such/folder/x").c_str()), -32.0);
  EXPECT_EQ(CPP(1, 1, 0, 0, (g_dir + "no/such/folder/x.txt").c_str(), "x"), -32.0);

  FixtureNetwork two = square_with_tail();
  two.link(two.node(10, 10), two.node(11, 10));
  load("subnets", two);
  EXPECT_EQ(CPP(1, 1, 0, 0, "", "x"), -52.0);

  const std::string dir = fresh_dir("postman/turn");
  write_fixture_network(dir, square_with_tail());
  NWUnLoad();
  SetTurnMode(1);
  SetDirectory(dir.c_str());
  ASSERT_EQ(NWLoad(""), 0);
  EXPECT_EQ(CPP(1, 1, 0, 0, "", "x"), -16.0);
  NWUnLoad();
  SetTurnMode(0);
}

namespace {
std::string g_text;
int32_t KORVO_CALL cancel_at(int32_t percent, const char* text, void* user) {
  g_text = text ? text : "";
  return percent >= *static_cast<int*>(user) ? 1 : 0;
}
}  // namespace

TEST(Postman, OneWaysAndTargetsComeBackOnEveryWayOut) {
  load("restore", star());
  Network& n = kvbase().net();
  ASSERT_EQ(CloseLink(2, 512), 0);
  ASSERT_EQ(CloseLink(3, 1536), 0);
  const auto slots = n.slots;
  const std::vector<uint8_t> targets = kvcalc().TargetSet;
  auto unchanged = [&](const char* what) {
    EXPECT_EQ(n.slots, slots) << what;
    EXPECT_EQ(kvcalc().TargetSet, targets) << what;
  };
  EXPECT_GT(CPP(1, 1, 0, 0, "", "ok"), 0.0);
  unchanged("after success");
  EXPECT_EQ(CPP(0, 0.1, 0, 0, "", "fail"), -54.0);
  unchanged("after -54");
  for (int at : {0, 1, 40}) {
    int stop_at = at;
    SetProgressCallback(cancel_at, &stop_at);
    g_text.clear();
    EXPECT_EQ(CPP(0, 1, 0, 0, "", "cancel"), -50.0) << at;
    EXPECT_EQ(g_text, "Optimizing..");
    SetProgressCallback(nullptr, nullptr);
    unchanged("after cancel");
  }
  EXPECT_FALSE(std::filesystem::exists(g_dir + "cancel.mif"));
  kvcalc().OnCPPprogress = [](int p, bool&) {
    if (p >= 30) throw std::bad_alloc();
  };
  EXPECT_EQ(CPP(0, 1, 0, 0, "", "oom"), -41.0);
  kvcalc().OnCPPprogress = nullptr;
  unchanged("after failure");
}

TEST(Postman, WritesTheWineFixture) {
  const std::string dir = fresh_dir("wine/postman");
  write_fixture_network(dir, square_with_tail());
  EXPECT_FALSE(read_file(dir + "node.bin").empty());
}
