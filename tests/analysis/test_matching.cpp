// The general-graph matching against every matching of small random graphs.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

#include "analysis/weighted_matching.h"

using korvo::analysis::TWeightedGraph;

namespace {

struct Best {
  int64_t weight = -1;
  int32_t size = -1;
};

// Enumerates all matchings; keeps the best weight overall and the best weight
// among those of largest size.
void brute(const std::vector<std::vector<int64_t>>& w, int32_t k, std::vector<int32_t>& mate, int32_t v, int64_t acc,
           int32_t size, Best& any, Best& card) {
  while (v <= k && mate[v] != 0) ++v;
  if (v > k) {
    any.weight = std::max(any.weight, acc);
    if (size > card.size || (size == card.size && acc > card.weight)) card = {acc, size};
    return;
  }
  mate[v] = -1;
  brute(w, k, mate, v + 1, acc, size, any, card);
  for (int32_t u = v + 1; u <= k; ++u) {
    if (mate[u] != 0 || w[v][u] <= 0) continue;
    mate[v] = u;
    mate[u] = v;
    brute(w, k, mate, v + 1, acc + w[v][u], size + 1, any, card);
    mate[u] = 0;
  }
  mate[v] = 0;
}

}  // namespace

TEST(WeightedMatching, MaximumWeightAgainstEveryMatching) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 400; ++trial) {
    const int32_t k = 1 + static_cast<int32_t>(rng() % 10);
    const int density = 20 + static_cast<int>(rng() % 80);
    // Few distinct weights make ties and blossoms likely.
    const int64_t span = trial % 2 ? 5 : 10001;
    std::vector<std::vector<int64_t>> w(k + 1, std::vector<int64_t>(k + 1, 0));
    TWeightedGraph g(k);
    for (int32_t i = 1; i <= k; ++i)
      for (int32_t j = i + 1; j <= k; ++j)
        if (static_cast<int>(rng() % 100) < density) {
          w[i][j] = w[j][i] = 1 + static_cast<int64_t>(rng() % span);
          g.add_edge(i, j, w[i][j]);
        }
    std::vector<int32_t> scratch(k + 1, 0);
    Best any, card;
    brute(w, k, scratch, 1, 0, 0, any, card);
    for (bool maxcard : {false, true}) {
      const std::vector<int32_t> mate = g.match(maxcard);
      int64_t total = 0;
      int32_t size = 0;
      for (int32_t i = 1; i <= k; ++i) {
        if (mate[i] == 0) continue;
        ASSERT_EQ(mate[mate[i]], i) << "trial " << trial;
        ASSERT_GT(w[i][mate[i]], 0) << "trial " << trial;
        if (i < mate[i]) total += w[i][mate[i]], ++size;
      }
      if (maxcard) {
        EXPECT_EQ(size, card.size) << "trial " << trial;
        EXPECT_EQ(total, card.weight) << "trial " << trial;
      } else {
        EXPECT_EQ(total, any.weight) << "trial " << trial;
      }
    }
  }
}

TEST(WeightedMatching, StageHookCancelsAndBadEdgesAreIgnored) {
  TWeightedGraph g(4);
  g.add_edge(1, 1, 5);   // self-loop
  g.add_edge(1, 5, 5);   // no vertex 5
  g.add_edge(2, 3, 0);   // weight not positive
  EXPECT_EQ(g.match(true), std::vector<int32_t>(5, 0));
  g.add_edge(1, 2, 3);
  g.add_edge(3, 4, 3);
  EXPECT_THROW(g.match(true, [](int32_t stage) {
    if (stage == 1) throw std::runtime_error("stop");
  }),
               std::runtime_error);
  EXPECT_EQ(g.match(true), (std::vector<int32_t>{0, 2, 1, 4, 3}));
}
