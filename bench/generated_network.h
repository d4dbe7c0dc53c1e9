// The generated road-like network that the search benchmarks share.
#pragma once
#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "network/network.h"

namespace korvo::bench {

constexpr int kSide = 740;  // kSide^2 nodes, about 2 kSide^2 links before thinning

// A jittered grid with some links removed, some diagonals, 10 % one-way
// links; nodes numbered by valency class, then x, then y, as loaded networks
// are. side^2 nodes, about 2.1 side^2 links.
inline std::unique_ptr<Network> generate(std::mt19937& rng, int side = kSide) {
  std::uniform_real_distribution<double> jit(-0.3, 0.3), u(0, 1);
  const int n0 = side * side;
  std::vector<double> x(n0), y(n0);
  for (int i = 0; i < side; ++i)
    for (int j = 0; j < side; ++j) {
      x[i * side + j] = i * 0.1 + jit(rng) * 0.1;
      y[i * side + j] = j * 0.1 + jit(rng) * 0.1;
    }
  struct L {
    int a, b, open;
  };
  std::vector<L> links;
  auto add = [&](int a, int b) {
    const double r = u(rng);
    links.push_back({a, b, r < 0.05 ? 512 : r < 0.10 ? 1024 : 0});
  };
  for (int i = 0; i < side; ++i)
    for (int j = 0; j < side; ++j) {
      const int v = i * side + j;
      if (i + 1 < side && u(rng) < 0.85) add(v, v + side);
      if (j + 1 < side && u(rng) < 0.85) add(v, v + 1);
      if (i + 1 < side && j + 1 < side && u(rng) < 0.12) add(v, v + side + 1);
    }
  std::vector<int> valency(n0, 0);
  for (const L& l : links) ++valency[l.a], ++valency[l.b];
  std::vector<int> order;
  for (int v = 0; v < n0; ++v)
    if (valency[v] > 0) order.push_back(v);
  std::sort(order.begin(), order.end(), [&](int a, int b) {
    if (valency[a] != valency[b]) return valency[a] > valency[b];
    if (x[a] != x[b]) return x[a] < x[b];
    return y[a] < y[b];
  });
  std::vector<int> number(n0, 0);
  for (std::size_t k = 0; k < order.size(); ++k) number[order[k]] = static_cast<int>(k) + 1;

  auto net = std::make_unique<Network>();
  const int32_t nn = static_cast<int32_t>(order.size()), nl = static_cast<int32_t>(links.size());
  net->node_count = nn;
  net->link_count = nl;
  {
    FlatArray<double> xs(nn + 1, 0), ys(nn + 1, 0);
    for (int32_t k = 1; k <= nn; ++k) xs[k] = x[order[k - 1]], ys[k] = y[order[k - 1]];
    net->min_x = *std::min_element(xs.begin() + 1, xs.end());
    net->max_x = *std::max_element(xs.begin() + 1, xs.end());
    net->min_y = *std::min_element(ys.begin() + 1, ys.end());
    net->max_y = *std::max_element(ys.begin() + 1, ys.end());
    net->x.take(std::move(xs));
    net->y.take(std::move(ys));
  }
  net->from.assign(nl + 1, 0);
  net->to.assign(nl + 1, 0);
  net->length.assign(nl + 1, 0);
  std::vector<std::vector<int32_t>> lists(nn + 1);
  for (int32_t l = 1; l <= nl; ++l) {
    const L& s = links[l - 1];
    const int32_t a = number[s.a], b = number[s.b];
    net->from[l] = a;
    net->to[l] = b;
    net->length[l] = static_cast<float>(std::hypot(net->x[a] - net->x[b], net->y[a] - net->y[b]) + 0.001);
    lists[a].push_back((s.open & 1024) ? -l : l);
    lists[b].push_back((s.open & 512) ? -l : l);
  }
  net->first.assign(nn + 2, 0);
  for (int32_t v = 1; v <= nn; ++v) {
    net->first[v] = static_cast<int32_t>(net->slots.size());
    net->slots.insert(net->slots.end(), lists[v].begin(), lists[v].end());
  }
  net->first[nn + 1] = static_cast<int32_t>(net->slots.size());
  net->max_valency = valency[order[0]];
  net->cnt.assign(net->max_valency + 2, 0);
  for (int32_t v = 1; v <= nn; ++v)
    for (int k = 1; k <= static_cast<int>(lists[v].size()); ++k) ++net->cnt[k];
  return net;
}

constexpr int kClassSide = 750;  // kClassSide^2 nodes, 100 m apart

// Class of a grid line: every 48th a motorway, every 12th a main road, every
// 4th a secondary road, the rest minor streets.
inline int line_level(int i) { return i % 48 == 0 ? 1 : i % 12 == 0 ? 2 : i % 4 == 0 ? 3 : 5; }
constexpr double kClassSpeed[6] = {0, 110, 80, 50, 40, 30};

// A jittered grid of road classes, costs in minutes at the class speeds.
// Minor streets lose 15 % of their links, and one_way_share of the rest are
// one-way (no draw at all when 0, so such a grid stays as it always was).
// level gets each link's class.
inline std::unique_ptr<Network> road_class_grid(std::mt19937& rng, double one_way_share, std::vector<uint8_t>& level) {
  constexpr int side = kClassSide;
  std::uniform_real_distribution<double> jit(-0.02, 0.02), u(0, 1);
  auto net = std::make_unique<Network>();
  Network& n = *net;
  const int32_t nn = side * side;
  n.node_count = nn;
  {
    FlatArray<double> xs(nn + 1, 0), ys(nn + 1, 0);
    for (int i = 0; i < side; ++i)
      for (int j = 0; j < side; ++j) {
        xs[i * side + j + 1] = i * 0.1 + jit(rng);
        ys[i * side + j + 1] = j * 0.1 + jit(rng);
      }
    n.x.take(std::move(xs));
    n.y.take(std::move(ys));
  }
  n.from.push_back(0);
  n.to.push_back(0);
  level.assign(1, 5);
  auto add = [&](int32_t a, int32_t b, int lv) {
    if (lv == 5 && u(rng) < 0.15) return;
    n.from.push_back(a);
    n.to.push_back(b);
    level.push_back(static_cast<uint8_t>(lv));
  };
  for (int i = 0; i < side; ++i)
    for (int j = 0; j < side; ++j) {
      const int32_t v = i * side + j + 1;
      if (i + 1 < side) add(v, v + side, line_level(j));  // along row j
      if (j + 1 < side) add(v, v + 1, line_level(i));     // along column i
    }
  const int32_t nl = static_cast<int32_t>(n.from.size()) - 1;
  n.link_count = nl;
  n.length.assign(nl + 1, 0);
  n.time_store.assign(nl + 1, 0);
  std::vector<std::vector<int32_t>> lists(nn + 1);
  for (int32_t l = 1; l <= nl; ++l) {
    const int32_t a = n.from[l], b = n.to[l];
    n.length[l] = static_cast<float>(std::hypot(n.x[a] - n.x[b], n.y[a] - n.y[b]));
    n.time_store[l] = static_cast<float>(n.length[l] / kClassSpeed[level[l]] * 60);
    const bool one_way = one_way_share > 0 && level[l] == 5 && u(rng) < one_way_share;
    lists[a].push_back(l);
    lists[b].push_back(one_way ? -l : l);
  }
  n.first.assign(nn + 2, 0);
  int32_t maxv = 0;
  for (int32_t v = 1; v <= nn; ++v) {
    n.first[v] = static_cast<int32_t>(n.slots.size());
    n.slots.insert(n.slots.end(), lists[v].begin(), lists[v].end());
    maxv = std::max<int32_t>(maxv, static_cast<int32_t>(lists[v].size()));
  }
  n.first[nn + 1] = static_cast<int32_t>(n.slots.size());
  n.max_valency = maxv;
  n.cnt.assign(maxv + 2, 0);
  n.min_x = 0, n.min_y = 0, n.max_x = (side - 1) * 0.1, n.max_y = (side - 1) * 0.1;
  return net;
}

}  // namespace korvo::bench
