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
// links; nodes numbered by valency class, then x, then y, as loaded networks are.
inline std::unique_ptr<Network> generate(std::mt19937& rng) {
  std::uniform_real_distribution<double> jit(-0.3, 0.3), u(0, 1);
  const int n0 = kSide * kSide;
  std::vector<double> x(n0), y(n0);
  for (int i = 0; i < kSide; ++i)
    for (int j = 0; j < kSide; ++j) {
      x[i * kSide + j] = i * 0.1 + jit(rng) * 0.1;
      y[i * kSide + j] = j * 0.1 + jit(rng) * 0.1;
    }
  struct L {
    int a, b, open;
  };
  std::vector<L> links;
  auto add = [&](int a, int b) {
    const double r = u(rng);
    links.push_back({a, b, r < 0.05 ? 512 : r < 0.10 ? 1024 : 0});
  };
  for (int i = 0; i < kSide; ++i)
    for (int j = 0; j < kSide; ++j) {
      const int v = i * kSide + j;
      if (i + 1 < kSide && u(rng) < 0.85) add(v, v + kSide);
      if (j + 1 < kSide && u(rng) < 0.85) add(v, v + 1);
      if (i + 1 < kSide && j + 1 < kSide && u(rng) < 0.12) add(v, v + kSide + 1);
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
  net->x.assign(nn + 1, 0);
  net->y.assign(nn + 1, 0);
  for (int32_t k = 1; k <= nn; ++k) net->x[k] = x[order[k - 1]], net->y[k] = y[order[k - 1]];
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
  net->cost = net->length;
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
  net->min_x = *std::min_element(net->x.begin() + 1, net->x.end());
  net->max_x = *std::max_element(net->x.begin() + 1, net->x.end());
  net->min_y = *std::min_element(net->y.begin() + 1, net->y.end());
  net->max_y = *std::max_element(net->y.begin() + 1, net->y.end());
  return net;
}

}  // namespace korvo::bench
