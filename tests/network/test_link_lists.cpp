// The link-list check: the fingerprint and the direct form agree with what a
// sound network is, on hand-made damage and on random networks with random
// damage, for many keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "network/link_lists.h"

using namespace korvo;

namespace {

constexpr uint64_t kP = (uint64_t{1} << 61) - 1;

// Lists per node (nodes 1..n) and ends per link (links 1..m, 0/0 deleted).
struct Lists {
  std::vector<std::vector<int32_t>> of;  // of[n]
  std::vector<int32_t> from, to;         // from[l], to[l]
  std::vector<int32_t> first, slots;
  LinkLists view() {
    first.assign(of.size() + 1, 0);
    slots.clear();
    for (std::size_t n = 1; n < of.size(); ++n) {
      first[n] = static_cast<int32_t>(slots.size());
      slots.insert(slots.end(), of[n].begin(), of[n].end());
    }
    first[of.size()] = static_cast<int32_t>(slots.size());
    return {first.data(), slots.data(), static_cast<int32_t>(of.size()) - 1, from.data(), to.data(),
            static_cast<int32_t>(from.size()) - 1};
  }
};

// Nodes 1..4. Links: 1 = 1-2, 2 = 2-3, 3 deleted, 4 = 1-2 (parallel to 1),
// 5 = 3-3 (loop), 6 = 4-1.
Lists sample() {
  Lists s;
  s.from = {0, 1, 2, 0, 1, 3, 4};
  s.to = {0, 2, 3, 0, 2, 3, 1};
  s.of = {{}, {1, 4, 6}, {1, 2, 4}, {2, 5, 5}, {6}};
  return s;
}

// Random keys, as the loader draws them. A chosen key can be unlucky: key 0
// puts r just above the largest code, where a tiny network's factors are
// small numbers whose products coincide.
std::vector<uint64_t> keys() {
  std::vector<uint64_t> k;
  std::mt19937_64 rng(7);
  for (int i = 0; i < 40; ++i) k.push_back(rng());
  return k;
}

// Both forms, and the fingerprint under every key, give `expected`.
void expect_sound(Lists s, bool expected) {
  const LinkLists g = s.view();
  EXPECT_EQ(link_lists_direct(g), expected);
  EXPECT_EQ(link_lists_sound(g), expected);
  for (uint64_t key : keys()) {
    const std::optional<bool> f = link_lists_fingerprint(g, key);
    ASSERT_TRUE(f.has_value());
    ASSERT_EQ(*f, expected) << "key " << key;
  }
}

}  // namespace

TEST(LinkLists, HandMadeDamageIsFoundByBothForms) {
  struct Case {
    const char* what;
    bool sound;
    void (*damage)(Lists&);
  };
  const Case cases[] = {
      {"as built", true, [](Lists&) {}},
      {"lists in another order", true, [](Lists& s) { std::reverse(s.of[2].begin(), s.of[2].end()); }},
      {"slot names a link of other nodes", false, [](Lists& s) { s.of[4][0] = 2; }},
      {"slot names a deleted link", false, [](Lists& s) { s.of[4][0] = 3; }},
      {"slot zero", false, [](Lists& s) { s.of[1][0] = 0; }},
      {"slot beyond the links", false, [](Lists& s) { s.of[1][0] = 7; }},
      {"slot negative", false, [](Lists& s) { s.of[1][0] = -1; }},
      {"slot most negative", false, [](Lists& s) { s.of[1][0] = INT32_MIN; }},
      {"slot largest", false, [](Lists& s) { s.of[1][0] = INT32_MAX; }},
      {"link missing at one end", false, [](Lists& s) { s.of[4].clear(); }},
      {"link listed once more", false, [](Lists& s) { s.of[4].push_back(6); }},
      {"loop listed once", false, [](Lists& s) { s.of[3].pop_back(); }},
      {"loop listed three times", false, [](Lists& s) { s.of[3].push_back(5); }},
      // Counts stay right and every slot touches its node: only the pairing
      // of slots with ends shows the fault.
      {"parallel links each listed twice at one end", false,
       [](Lists& s) {
         s.of[1] = {1, 1, 6};
         s.of[2] = {4, 2, 4};
       }},
      {"link listed at the other end of its neighbour", false,
       [](Lists& s) {
         s.of[2] = {1, 6, 4};
         s.of[4] = {2};
       }},
      {"all lists empty", false, [](Lists& s) { s.of = {{}, {}, {}, {}, {}}; }},
      {"all links deleted and lists empty", true,
       [](Lists& s) {
         s.of = {{}, {}, {}, {}, {}};
         std::fill(s.from.begin(), s.from.end(), 0);
         std::fill(s.to.begin(), s.to.end(), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Lists s = sample();
    c.damage(s);
    expect_sound(s, c.sound);
  }
}

// Random road-like networks: sound as built; one random damage of the kinds a
// corrupt file shows is always found.
TEST(LinkLists, RandomNetworksAndRandomDamage) {
  std::mt19937 rng(20261217);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    const int32_t n = 2 + static_cast<int32_t>(rng() % 60);
    const int32_t m = 1 + static_cast<int32_t>(rng() % 150);
    Lists s;
    s.of.assign(static_cast<std::size_t>(n) + 1, {});
    s.from.assign(static_cast<std::size_t>(m) + 1, 0);
    s.to.assign(static_cast<std::size_t>(m) + 1, 0);
    for (int32_t l = 1; l <= m; ++l) {
      if (rng() % 10 == 0) continue;  // deleted
      const int32_t a = 1 + static_cast<int32_t>(rng() % n);
      const int32_t b = rng() % 8 == 0 ? a : 1 + static_cast<int32_t>(rng() % n);  // some loops
      s.from[l] = a;
      s.to[l] = b;
      s.of[a].push_back(l);
      s.of[b].push_back(l);
    }
    for (auto& list : s.of) std::shuffle(list.begin(), list.end(), rng);
    expect_sound(s, true);

    std::vector<int32_t> busy;
    for (int32_t v = 1; v <= n; ++v)
      if (!s.of[v].empty()) busy.push_back(v);
    if (busy.size() < 2) continue;
    const int32_t a = busy[rng() % busy.size()], b = busy[rng() % busy.size()];
    const std::size_t i = rng() % s.of[a].size(), j = rng() % s.of[b].size();
    Lists d = s;
    switch (round % 3) {
      case 0:  // one slot names another link
        d.of[a][i] = 1 + static_cast<int32_t>((static_cast<uint32_t>(d.of[a][i]) + rng() % m) % m);
        break;
      case 1:  // two slots of different nodes swap
        std::swap(d.of[a][i], d.of[b][j]);
        break;
      default:  // a slot moves to another node
        d.of[b].push_back(d.of[a][i]);
        d.of[a].erase(d.of[a].begin() + static_cast<std::ptrdiff_t>(i));
        break;
    }
    // A swap between two lists holding the same link, or a renumbering to a
    // link with the same ends, damages nothing; the direct form tells.
    expect_sound(d, link_lists_direct(d.view()));
  }
}

TEST(LinkLists, SizesTooLargeForTheFingerprintAreLeftToTheDirectForm) {
  // The fingerprint declines before reading anything: (nodes + 1) * (links + 1)
  // above 2^60 leaves too few keys.
  for (auto [nodes, links] : {std::pair{INT32_MAX, INT32_MAX}, std::pair{(1 << 29) + 0, INT32_MAX}}) {
    const LinkLists huge{nullptr, nullptr, nodes, nullptr, nullptr, links};
    EXPECT_FALSE(link_lists_fingerprint(huge, 1).has_value());
  }
}

// The multiplication without 128-bit integers (32-bit builds) against the one
// with them, and both against the exact residue.
TEST(LinkLists, MultiplicationModuloTheMersennePrime) {
  std::mt19937_64 rng(61);
  std::vector<std::pair<uint64_t, uint64_t>> pairs = {
      {0, 0}, {1, 1}, {kP, kP - 1}, {kP + 1, kP - 1}, {kP + 1, kP}, {(uint64_t{1} << 61) + 1, kP - 1}, {kP - 1, 2}};
  for (int i = 0; i < 20000; ++i) pairs.push_back({rng() % (kP + 2), rng() % kP});
  for (auto [a, b] : pairs) {
    const uint64_t exact = static_cast<uint64_t>(static_cast<unsigned __int128>(a) * b % kP);
    const uint64_t x = detail::mul_mod61(a, b), y = detail::mul_mod61_halves(a, b);
    ASSERT_LT(x, kP + 2) << a << " " << b;
    ASSERT_EQ(x % kP, exact) << a << " " << b;
    ASSERT_EQ(y, x) << a << " " << b;
  }
}
