#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "routing/pq.h"

using namespace korvo;

namespace {
TPQItem item(int32_t tag, float key) { return TPQItem{tag, tag, tag, key, 0, key}; }
}  // namespace

TEST(PriorityQueue, GrowsByTwentyPercentFromTheDefault) {
  TPQ q;
  EXPECT_EQ(q.Capacity(), 12000);
  for (int i = 1; i <= 12000; ++i) q.Push(item(i, static_cast<float>(i % 97)));
  EXPECT_EQ(q.Capacity(), 12000);
  q.Push(item(12001, 1));
  EXPECT_EQ(q.Capacity(), 14400);
  q.Clear();
  EXPECT_EQ(q.Capacity(), 14400);
  TPQItem out = item(5, 5);
  q.Pop(out);
  EXPECT_EQ(out.FromNode, 0);

  TPQ tiny(1);  // 1.2 rounds back to 1: it must still grow
  for (int i = 1; i <= 5; ++i) tiny.Push(item(i, static_cast<float>(-i)));
  EXPECT_EQ(tiny.Count(), 5);
  tiny.Pop(out);
  EXPECT_EQ(out.FromNode, 5);
}

TEST(PriorityQueue, EmptyPopWritesOnlyTheSignalField) {
  TPQ q;
  TPQItem a{7, 8, 9, 1.5f, 2.5f, 3.5f};
  q.Pop(a);
  EXPECT_EQ(a.FromNode, 0);
  EXPECT_EQ(a.ToNode, 8);
  EXPECT_EQ(a.Link, 9);
  EXPECT_EQ(a.Key, 3.5f);

  TPQturn t;
  TPQturnItem b{1, 2, 3, 4, 5.f, 6.f, 7.f};
  t.Pop(b);
  EXPECT_EQ(b.Link, 0);
  EXPECT_EQ(b.ArrivalLink, 1);
  EXPECT_EQ(b.ExitNode, 4);
  EXPECT_EQ(b.Key, 7.f);
}

// Equal keys leave in the order the sift rules produce (strict comparisons on
// the way up, right child on equal children on the way down), not in
// insertion order; the predecessor trees of the searches depend on it.
TEST(PriorityQueue, TieOrderFollowsTheSiftRules) {
  struct Case {
    std::vector<float> keys;       // pushed in order, item tag = position 1..
    std::vector<int32_t> popped;   // tags in pop order
  } cases[] = {
      {{5, 3, 3, 1}, {4, 3, 2, 1}},
      {{1, 1, 1}, {1, 3, 2}},
      {{1, 1, 1, 1}, {1, 4, 3, 2}},
      {{2, 1, 1, 1, 1}, {2, 5, 3, 4, 1}},
      {{0, 0, 0, 0, 0, 0, 0}, {1, 7, 6, 5, 4, 3, 2}},
  };
  for (const Case& c : cases) {
    TPQ q;
    for (std::size_t i = 0; i < c.keys.size(); ++i) q.Push(item(static_cast<int32_t>(i + 1), c.keys[i]));
    std::vector<int32_t> got;
    TPQItem out;
    for (q.Pop(out); out.FromNode != 0; q.Pop(out)) got.push_back(out.FromNode);
    EXPECT_EQ(got, c.popped) << "keys of size " << c.keys.size();
  }
}

TEST(PriorityQueue, PopsInKeyOrderAndKeepsDuplicates) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> key(0, 50);
  TPQturn q(4);
  std::vector<float> pushed;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 500; ++i) {
      const float k = static_cast<float>(key(rng));
      pushed.push_back(k);
      q.Push(TPQturnItem{0, 1, 7, 2, k, 0, k});  // same link queued many times
    }
    // Pop half, checking order and the heap's contents.
    std::sort(pushed.begin(), pushed.end());
    TPQturnItem out;
    for (int i = 0; i < 250; ++i) {
      q.Pop(out);
      ASSERT_EQ(out.Link, 7);
      ASSERT_EQ(out.Key, pushed.front());
      pushed.erase(pushed.begin());
    }
  }
  EXPECT_EQ(q.Count(), static_cast<int32_t>(pushed.size()));
}

// The heap against a textbook one with the same rules (sift-up past strictly
// greater keys; sift-down to the smaller child, the right one on equal keys,
// stopping above a child key >= the moving one), on long mixed runs of pushes
// and pops with few distinct keys, so that ties decide nearly every step and
// the heap is deep enough for every path of the pop.
TEST(PriorityQueue, SameOrderAsTheTextbookHeapUnderHeavyTies) {
  struct Textbook {
    std::vector<std::pair<float, int32_t>> h{{0.f, 0}};
    void push(float k, int32_t tag) {
      h.push_back({k, tag});
      std::size_t p = h.size() - 1;
      while (p > 1 && h[p / 2].first > k) {
        h[p] = h[p / 2];
        p /= 2;
      }
      h[p] = {k, tag};
    }
    std::pair<float, int32_t> pop() {
      const auto top = h[1];
      const auto last = h.back();
      h.pop_back();
      const std::size_t n = h.size() - 1;
      std::size_t b = 1;
      for (std::size_t c = 2; c <= n; c = 2 * b) {
        if (c < n && h[c + 1].first <= h[c].first) ++c;
        if (h[c].first >= last.first) break;
        h[b] = h[c];
        b = c;
      }
      if (n > 0) h[b] = last;
      return top;
    }
  };
  std::mt19937 rng(2026);
  for (int distinct : {1, 3, 40}) {
    SCOPED_TRACE(distinct);
    TPQlocal q(16);
    Textbook t;
    int32_t tag = 0;
    for (int step = 0; step < 60000; ++step) {
      // Runs of pushes then of pops, so the size wanders from 0 to thousands.
      const bool pushing = (step / 3000) % 2 == 0 ? rng() % 4 != 0 : rng() % 4 == 0;
      if (pushing || t.h.size() == 1) {
        const float k = static_cast<float>(rng() % static_cast<unsigned>(distinct));
        q.Push(TPQlocalItem{++tag, 0}, k);
        t.push(k, tag);
        continue;
      }
      TPQlocalItem out;
      float key = -1;
      ASSERT_TRUE(q.Pop(out, key));
      const auto want = t.pop();
      ASSERT_EQ(out.ToNode, want.second) << "step " << step;
      ASSERT_EQ(key, want.first);
    }
    EXPECT_EQ(q.Count(), static_cast<int32_t>(t.h.size() - 1));
  }
}
