// Complete predecessor trees, settling links, costs and extras of the node
// searches against a plain search kept here, on networks full of equal costs:
// any change in which of several equal-cost trees comes out shows up here.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <random>

#include "../creation/creation_support.h"
#include "capi/library.h"
#include "korvo.h"
#include "network/kvbase.h"
#include "network/network.h"
#include "route_net.h"
#include "routing/kvcalc.h"
#include "node_results.h"

using namespace korvo;
using namespace korvo::test;

namespace {

struct Tree {
  std::vector<float> cost, extra;
  std::vector<int32_t> pred, link;
};

// The queue discipline written out plainly: a 1-based binary heap of whole
// items; a push rises while the parent's key is larger; a pop moves the last
// item down from the root, taking the right child when the children's keys
// are equal, and stops when its key is not larger than the child's.
struct Item {
  int32_t from, to, link;
  float cost, extra;
};
struct PlainHeap {
  std::vector<Item> h{Item{}};
  void push(const Item& it) {
    h.push_back(it);
    std::size_t p = h.size() - 1;
    while (p > 1 && h[p / 2].cost > it.cost) {
      h[p] = h[p / 2];
      p /= 2;
    }
    h[p] = it;
  }
  bool pop(Item& out) {
    if (h.size() == 1) return false;
    out = h[1];
    const Item last = h.back();
    h.pop_back();
    const std::size_t n = h.size() - 1;
    if (n == 0) return true;
    std::size_t b = 1, c = 2;
    while (c <= n) {
      if (c < n && h[c + 1].cost <= h[c].cost) ++c;
      if (!(last.cost > h[c].cost)) break;
      h[b] = h[c];
      b = c;
      c = 2 * b;
    }
    h[b] = last;
    return true;
  }
};

// Settles from `source` until the queue runs empty, `target` is settled or a
// popped cost exceeds `limit` (when positive). Links in each node's list order.
Tree plain_search(TKVcalc& c, const Network& n, int32_t source, int32_t target, double limit,
                  const std::function<bool(int32_t)>& allowed) {
  Tree t;
  const std::size_t nodes = static_cast<std::size_t>(n.node_count) + 1;
  t.cost.assign(nodes, kUnreached);
  t.extra.assign(nodes, kUnreached);
  t.pred.assign(nodes, kUnsettled);
  t.link.assign(nodes, 0);
  t.cost[source] = 0;
  t.extra[source] = 0;
  t.pred[source] = 0;
  PlainHeap q;
  int32_t u = source;
  for (;;) {
    if (u == target) break;
    for (int32_t k = n.first[u]; k < n.first[u + 1]; ++k) {
      const int32_t d = n.slots[k];
      if (d <= 0 || (allowed && !allowed(d))) continue;
      const int32_t other = n.from[d] + n.to[d] - u;
      const float g = c.LinkCost(d) + t.cost[u];
      if (!(t.cost[other] > g)) continue;
      q.push({u, other, d, g, c.LinkExtra(d) + t.extra[u]});
    }
    Item it;
    do {
      if (!q.pop(it)) return t;
    } while (t.pred[it.to] != kUnsettled);
    if (limit > 0 && it.cost > limit) return t;
    u = it.to;
    t.cost[u] = it.cost;
    t.extra[u] = it.extra;
    t.pred[u] = it.from;
    t.link[u] = it.link;
  }
  return t;
}

// The calculation's arrays as plain vectors, for comparison with the tree's.
template <class V>
std::vector<typename V::value_type> plain(const V& v) {
  return {v.begin(), v.end()};
}

void expect_same(const TKVcalc& c, const Tree& want, bool extras, const std::string& what) {
  EXPECT_EQ(plain(::test::node_costs(c)), want.cost) << what;
  EXPECT_EQ(plain(::test::node_preds(c)), want.pred) << what;
  EXPECT_EQ(plain(::test::node_links(c)), want.link) << what;
  if (extras) {
    EXPECT_EQ(c.NodeExtra, want.extra) << what;
  }
}

// The variants that take different ways through the searches: the lean one,
// kept extras, link limits, a cost limit.
struct Variant {
  const char* name;
  bool extras;
  bool limits;
  double cost_limit;
};
const Variant kVariants[] = {
    {"lean", false, false, 0},
    {"extras", true, false, 0},
    {"limits", false, true, 0},
    {"cost limit", false, false, 7},
};

// Runs every variant from several sources, one-to-all and to several targets.
void compare_all(TKVcalc& c, const Network& n, const std::vector<int32_t>& sources, double scale) {
  const auto limit = [](int32_t l) { return l % 7 != 3; };
  for (const Variant& v : kVariants) {
    if (v.extras) c.ExtraVarCreate(); else c.ExtraVarDrop();
    c.limit_test = v.limits ? std::function<bool(int32_t)>(limit) : nullptr;
    const std::function<bool(int32_t)> allowed = v.limits ? std::function<bool(int32_t)>(limit) : nullptr;
    for (int32_t src : sources) {
      const std::string at = std::string(v.name) + " from " + std::to_string(src);
      ASSERT_EQ(c.SearchAll(src, StopAll, 0, 0, 0, v.cost_limit * scale), 0);
      expect_same(c, plain_search(c, n, src, 0, v.cost_limit * scale, allowed), v.extras, "all " + at);
      if (v.cost_limit > 0) continue;
      for (int32_t to : {n.node_count, 1 + n.node_count / 3, 2}) {
        if (to == src) continue;
        c.SearchRoute(src, to);
        expect_same(c, plain_search(c, n, src, to, 0, allowed), v.extras, "route " + at + " to " + std::to_string(to));
      }
    }
  }
  c.limit_test = nullptr;
  c.ExtraVarDrop();
}

}  // namespace

// Integer lengths of 1 to 3 and equal times: nearly every node is reached by
// several paths of the same cost. The last network is large enough for the
// results to be written out by walking the records rather than from each
// node's link ends.
TEST(SearchTrees, RandomNetworksWithTies) {
  std::mt19937 rng(77);
  for (int round = 0; round < 13; ++round) {
    const int nodes = round < 12 ? 30 + 25 * round : 40000;
    RandomGraph g = random_graph(rng, nodes, nodes * 2, round % 3 != 0);
    std::uniform_int_distribution<int> len(1, 3);
    for (LinkSpec& s : g.links)
      if (s.from != 0) s.length = s.time = static_cast<float>(len(rng));
    TKorvoBase base;
    TKVcalc c;
    c.bind(&base);
    base.set_coord(XYKm);
    base.install_network(build_network(g.nodes, g.links));
    if (round % 2) c.SetFastest(); else c.SetShortest();
    compare_all(c, base.net(), {1, nodes / 2, nodes}, 1);
    if (HasFatalFailure()) return;
    // Closures flip link-list signs between searches, with no notice.
    Network& net = base.net();
    for (std::size_t k = round % 5; k < net.slots.size(); k += 5) net.slots[k] = -net.slots[k];
    compare_all(c, base.net(), {1, nodes / 2}, 1);
    if (HasFatalFailure()) return;
  }
}

// The real roads as the loader lays them out, by distance and by time.
TEST(SearchTrees, MonacoNetwork) {
  const std::string dir = fresh_dir("routing/trees_" + std::to_string(::getpid()));
  ASSERT_EQ(create_monaco_network(dir), 0);
  ASSERT_EQ(NWLoad(""), 0);
  const Network& n = kvbase().net();
  for (int fastest = 0; fastest < 2; ++fastest) {
    if (fastest) SetFastest(); else SetShortest();
    kvcalc().apply_cost_defaults();
    // The cost limit scales with the network: a fifth of the farthest cost.
    ASSERT_EQ(kvcalc().SearchAll(1, StopAll, 0, 0, 0, 0), 0);
    float far = 0;
    for (int32_t v = 1; v <= n.node_count; ++v)
      if (kvcalc().result_cost(v) < kUnreached) far = std::max(far, kvcalc().result_cost(v));
    compare_all(kvcalc(), n, {1, n.node_count / 2, n.node_count}, far / 35);
  }
  NWUnLoad();
}
