// Euler tours: every open link exactly once, as one closed walk from the
// start node, also when cycles meet nodes the first walk already passed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "capi/library.h"
#include "fixture_network.h"
#include "korvo.h"
#include "network/network.h"
#include "test_support.h"

using namespace korvo;
using namespace korvo::test;

namespace {

FixtureResult load(const std::string& name, const FixtureNetwork& f) {
  const std::string dir = fresh_dir("euler/" + name);
  FixtureResult r = write_fixture_network(dir, f);
  NWUnLoad();
  kvbase().set_turnmode(false);
  SetEncryptionKey(0);
  SetCoord(XYKm);
  SetDirectory(dir.c_str());
  EXPECT_EQ(NWLoad(""), 0);
  return r;
}

// The listed route is a closed walk from start using every link once.
void expect_euler_circuit(int32_t start, int32_t m, const std::string& name) {
  const Network& n = kvbase().net();
  ASSERT_EQ(m, n.link_count + 1) << name;
  EXPECT_EQ(RouteGetNode(1), start) << name;
  EXPECT_EQ(RouteGetNode(m), start) << name;
  std::vector<int> used(n.link_count + 1, 0);
  for (int32_t i = 1; i < m; ++i) {
    const int32_t s = RouteGetLink(i), l = std::abs(s);
    ASSERT_TRUE(l >= 1 && l <= n.link_count) << name << " step " << i;
    ++used[l];
    const int32_t a = RouteGetNode(i), z = RouteGetNode(i + 1);
    EXPECT_EQ(s > 0 ? n.from[l] : n.to[l], a) << name << " step " << i;
    EXPECT_EQ(s > 0 ? n.to[l] : n.from[l], z) << name << " step " << i;
  }
  for (int32_t l = 1; l <= n.link_count; ++l) EXPECT_EQ(used[l], 1) << name << " link " << l;
}

}  // namespace

TEST(EulerRoute, CoversEveryLinkOnceAsAClosedWalk) {
  struct Case {
    const char* name;
    FixtureNetwork net;
    int start;  // description number
  };
  std::vector<Case> cases;
  {
    // Two cycles meeting at the start: the first walk returns before the second.
    FixtureNetwork f;
    const int s = f.node(0, 0), a = f.node(1, 0), b = f.node(1, 1), c = f.node(-1, 0), d = f.node(-1, -1);
    f.link(s, a), f.link(a, b), f.link(b, s), f.link(s, c), f.link(c, d), f.link(d, s);
    cases.push_back({"figure_eight", f, s});
  }
  {
    // Cycles hanging at nodes behind the start, and a loop.
    FixtureNetwork f;
    const int s = f.node(0, 0), a = f.node(1, 0), b = f.node(1, 1), e = f.node(2, 0), g = f.node(2, -1);
    const int h = f.node(3, 1), k = f.node(3, 2);
    f.link(s, a), f.link(a, b), f.link(b, s);
    f.link(a, e), f.link(e, g), f.link(g, a);
    f.link(e, h), f.link(h, k), f.link(k, e);
    f.link(b, b, {{0.5, 2}, {1.5, 2}});
    cases.push_back({"flower", f, s});
  }
  std::mt19937 rng(11);
  for (int t = 0; t < 5; ++t) {
    // A union of random closed walks: every degree is even.
    FixtureNetwork f;
    std::uniform_real_distribution<double> u(0, 10);
    const int nodes = 30;
    for (int i = 0; i < nodes; ++i) f.node(u(rng), u(rng));
    std::uniform_int_distribution<int> pickn(1, nodes);
    std::vector<int> touched(nodes + 1, 0);
    auto cycle = [&](std::vector<int> c) {
      for (std::size_t i = 0; i < c.size(); ++i) {
        f.link(c[i], c[(i + 1) % c.size()]);
        touched[c[i]] = 1;
      }
    };
    cycle({1, 2, 3});
    for (int c = 0; c < 25; ++c) {
      std::vector<int> walk{1 + c % 3};
      for (int len = 2 + c % 5; len > 0; --len) {
        int v;
        do v = pickn(rng);
        while (v == walk.back());
        walk.push_back(v);
      }
      while (walk.back() == walk.front()) walk.pop_back();
      if (walk.size() >= 2) cycle(walk);
    }
    // Untouched nodes get their own small cycle through node 1.
    for (int v = 4; v <= nodes; ++v)
      if (!touched[v]) cycle({1, v, 2});
    cases.push_back({"random", f, 1});
  }
  for (const Case& c : cases) {
    const FixtureResult r = load(c.name, c.net);
    const int32_t start = r.node(c.start);
    expect_euler_circuit(start, EulerRoute(start), c.name);
    // Every link is closed now.
    EXPECT_EQ(EulerRoute(start), 1) << c.name;
  }
}

TEST(EulerRoute, Errors) {
  NWUnLoad();
  EXPECT_EQ(EulerRoute(1), -10);
  FixtureNetwork f;
  f.link(f.node(0, 0), f.node(1, 0));
  load("errors", f);
  EXPECT_EQ(EulerRoute(0), -30);
  EXPECT_EQ(EulerRoute(3), -30);
}
