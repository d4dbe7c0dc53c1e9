/*
 * Builds in-memory Network objects for the search tests, draws seeded random graphs, and computes
 * reference cheapest-path costs with a plain quadratic Dijkstra. build_network turns node
 * coordinates and LinkSpec lists into 1-based arrays plus a flat adjacency layout (first/slots) of
 * signed link numbers. reference_costs reads the same LinkSpec list and open bits, so its answers
 * can be compared with searches on the built network. random_graph takes every draw from the
 * caller's generator, so a fixed seed gives the same graph.
 */
#include "route_net.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvo::test {

std::unique_ptr<Network> build_network(const std::vector<NodeXY>& nodes, const std::vector<LinkSpec>& links) {
  auto net = std::make_unique<Network>();
  const int32_t nn = static_cast<int32_t>(nodes.size());
  const int32_t nl = static_cast<int32_t>(links.size());
  net->node_count = nn;
  net->link_count = nl;
  // Slot 0 is unused, so node v lives at index v, for v in 1..nn.
  net->x.assign(nn + 1, 0);
  net->y.assign(nn + 1, 0);
  for (int32_t i = 0; i < nn; ++i) {
    net->x.set(i + 1, nodes[i].x);
    net->y.set(i + 1, nodes[i].y);
  }
  net->from.assign(nl + 1, 0);
  net->to.assign(nl + 1, 0);
  net->length.assign(nl + 1, 0);
  net->time_store.assign(nl + 1, 0);
  std::vector<std::vector<int32_t>> lists(nn + 1);
  for (int32_t l = 1; l <= nl; ++l) {
    const LinkSpec& s = links[l - 1];
    net->from[l] = s.from;
    net->to[l] = s.to;
    net->length[l] = s.length;
    // A negative time (the LinkSpec default of -1) means the time equals the length.
    net->time_store[l] = s.time < 0 ? s.length : s.time;
    // Placeholders keep their array entries but get no adjacency slots.
    if (s.from == 0) continue;
    // A slot is negated when travel may not leave through that end: 1024 negates the from-end
    // slot, 512 the to-end slot, and 1536 both. A loop pushes twice into one list, from-end first.
    lists[s.from].push_back((s.open & 1024) ? -l : l);
    lists[s.to].push_back((s.open & 512) ? -l : l);
  }
  // The extra entry holds an end sentinel, so node v's slots are slots[first[v]] up to
  // slots[first[v+1]].
  net->first.assign(nn + 2, 0);
  int32_t maxv = 0;
  for (int32_t v = 1; v <= nn; ++v) {
    net->first[v] = static_cast<int32_t>(net->slots.size());
    net->slots.insert(net->slots.end(), lists[v].begin(), lists[v].end());
    maxv = std::max<int32_t>(maxv, static_cast<int32_t>(lists[v].size()));
  }
  net->first[nn + 1] = static_cast<int32_t>(net->slots.size());
  net->max_valency = maxv;
  net->cnt.assign(maxv + 2, 0);
  // cnt[k] counts the nodes with at least k slots; for valencies 1 and 3 this gives cnt[1]=2,
  // cnt[2]=1 and cnt[3]=1.
  for (int32_t v = 1; v <= nn; ++v)
    for (int32_t k = 1; k <= static_cast<int32_t>(lists[v].size()); ++k) ++net->cnt[k];
  if (nn > 0) {
    net->min_x = net->max_x = nodes[0].x;
    net->min_y = net->max_y = nodes[0].y;
    for (const NodeXY& p : nodes) {
      net->min_x = std::min(net->min_x, p.x);
      net->max_x = std::max(net->max_x, p.x);
      net->min_y = std::min(net->min_y, p.y);
      net->max_y = std::max(net->max_y, p.y);
    }
  }
  return net;
}

RandomGraph random_graph(std::mt19937& rng, int n, int extra, bool one_way, bool zero_times) {
  RandomGraph g;
  std::uniform_real_distribution<double> coord(0, 10);
  for (int i = 0; i < n; ++i) g.nodes.push_back({coord(rng), coord(rng)});
  auto dist = [&](int a, int b) {
    const double dx = g.nodes[a - 1].x - g.nodes[b - 1].x, dy = g.nodes[a - 1].y - g.nodes[b - 1].y;
    // The added 0.01 keeps lengths positive even when two nodes share coordinates.
    return static_cast<float>(std::sqrt(dx * dx + dy * dy) + 0.01);
  };
  std::uniform_int_distribution<int> pick(1, n);
  std::uniform_int_distribution<int> dice(0, 99);
  auto open = [&] {
    if (!one_way) return 0;
    const int r = dice(rng);
    // Of 100 dice values, 20 give 512, 15 give 1024, 3 give 1536 and 62 give two-way.
    return r < 20 ? 512 : r < 35 ? 1024 : r < 38 ? 1536 : 0;
  };
  // The time is 0.5 to 2.48 times the length, or zero on a quarter of the draws when zero_times is
  // set.
  auto time = [&](float len) { return zero_times && dice(rng) < 25 ? 0.0f : len * (0.5f + dice(rng) / 50.0f); };
  for (int v = 2; v <= n; ++v) {  // a spanning tree, so most nodes are reachable
    const int u = std::uniform_int_distribution<int>(1, v - 1)(rng);
    const float len = dist(u, v);
    g.links.push_back({u, v, len, open(), time(len)});
  }
  for (int i = 0; i < extra; ++i) {
    const int r = dice(rng);
    int a = pick(rng), b = pick(rng);
    if (r < 5) b = a;  // loop
    if (r >= 5 && r < 15 && !g.links.empty()) {  // parallel to an existing link, maybe reversed
      const LinkSpec& p = g.links[std::uniform_int_distribution<std::size_t>(0, g.links.size() - 1)(rng)];
      a = r < 10 ? p.from : p.to;
      b = r < 10 ? p.to : p.from;
    }
    // a and b were already drawn here, so the generator advances the same way whether or not a
    // placeholder is made.
    if (r >= 95) {  // placeholder
      g.links.push_back({0, 0, 0, 0, 0});
      continue;
    }
    const float len = a == b ? 0.5f : dist(a, b) * (1.0f + dice(rng) / 100.0f);
    g.links.push_back({a, b, len, open(), time(len)});
  }
  return g;
}

std::vector<double> reference_costs(int n, const std::vector<LinkSpec>& links, const std::vector<float>& cost,
                                    int source) {
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> d(n + 1, inf);
  std::vector<bool> done(n + 1, false);
  d[source] = 0;
  for (;;) {  // O(n^2) on purpose: nothing shared with the code under test
    int u = 0;
    for (int v = 1; v <= n; ++v)
      if (!done[v] && d[v] < inf && (u == 0 || d[v] < d[u])) u = v;
    if (u == 0) break;
    done[u] = true;
    for (std::size_t i = 0; i < links.size(); ++i) {
      const LinkSpec& s = links[i];
      if (s.from == 0) continue;
      // cost is indexed by the 1-based link number, hence i + 1.
      const double c = cost[i + 1];
      if (s.from == u && !(s.open & 1024)) d[s.to] = std::min(d[s.to], d[u] + c);
      if (s.to == u && !(s.open & 512)) d[s.from] = std::min(d[s.from], d[u] + c);
    }
  }
  return d;
}

}  // namespace korvo::test
