#include "network/link_lists.h"

#include <algorithm>
#include <vector>

#include "platform/platform.h"

namespace korvo {

namespace {

constexpr uint64_t kP = (uint64_t{1} << 61) - 1;

// Folds a value below 2^63 + 2^61 to one below 2^61 + 2, same residue.
inline uint64_t fold(uint64_t s) { return (s & kP) + (s >> 61); }

#if defined(__SIZEOF_INT128__)
inline uint64_t mul(uint64_t a, uint64_t b) {
  const unsigned __int128 z = static_cast<unsigned __int128>(a) * b;
  return fold((static_cast<uint64_t>(z) & kP) + static_cast<uint64_t>(z >> 61));
}
#else
inline uint64_t mul(uint64_t a, uint64_t b) { return detail::mul_mod61_halves(a, b); }
#endif

}  // namespace

namespace detail {

uint64_t mul_mod61(uint64_t a, uint64_t b) { return mul(a, b); }

uint64_t mul_mod61_halves(uint64_t a, uint64_t b) {
  const uint64_t a0 = a & 0xffffffffu, a1 = a >> 32, b0 = b & 0xffffffffu, b1 = b >> 32;
  const uint64_t p00 = a0 * b0, p11 = a1 * b1;
  const uint64_t mid = a0 * b1 + a1 * b0;  // a1, b1 < 2^30: no overflow
  const uint64_t lo = p00 + (mid << 32);
  const uint64_t hi = p11 + (mid >> 32) + (lo < p00 ? 1 : 0);
  return fold((lo & kP) + ((hi << 3) | (lo >> 61)));
}

}  // namespace detail

std::optional<bool> link_lists_fingerprint(const LinkLists& g, uint64_t key) {
  const int32_t N = g.nodes, L = g.links;
  if (N < 0 || L < 0) return false;
  // A pair (n, l) is coded n * M + l, below n_max * M + M.
  const uint64_t M = static_cast<uint64_t>(L) + 1;
  const uint64_t top = (static_cast<uint64_t>(N) + 1) * M;
  if (top > (uint64_t{1} << 60)) return std::nullopt;
  const uint64_t r = top + key % (kP - top);  // every factor r - x is positive and below 2^61

  // Slots: four products side by side, so the multiplications overlap.
  const int32_t* first = g.first;
  const int32_t* slot = g.slots;
  uint64_t s0 = 1, s1 = 1, s2 = 1, s3 = 1;
  uint32_t bad = 0;
  {
    int32_t n = 0, end = first[1];  // end: where node n's list ends
    uint64_t base = r;              // r - n * M
    const uint32_t l_max = static_cast<uint32_t>(L);
    auto factor = [&](int32_t i) {
      while (i >= end) {
        ++n;
        end = first[n + 1];
        base -= M;
      }
      const uint32_t l = static_cast<uint32_t>(slot[i]);
      bad |= static_cast<uint32_t>(l - 1 >= l_max);  // l outside 1..L wraps high
      return base - l;  // an l outside stays unsigned arithmetic; the result is dropped
    };
    int32_t i = first[1];
    const int32_t stop = first[N + 1];
    for (; i + 4 <= stop; i += 4) {
      s0 = mul(s0, factor(i));
      s1 = mul(s1, factor(i + 1));
      s2 = mul(s2, factor(i + 2));
      s3 = mul(s3, factor(i + 3));
    }
    for (; i < stop; ++i) s0 = mul(s0, factor(i));
  }
  if (bad != 0) return false;

  // Link ends; a deleted link contributes nothing.
  uint64_t e0 = 1, e1 = 1, e2 = 1, e3 = 1;
  {
    auto factor = [&](int32_t end, int32_t l) {
      return end == 0 ? uint64_t{1} : r - (static_cast<uint64_t>(end) * M + static_cast<uint64_t>(l));
    };
    int32_t l = 1;
    for (; l + 1 <= L; l += 2) {
      e0 = mul(e0, factor(g.from[l], l));
      e1 = mul(e1, factor(g.to[l], l));
      e2 = mul(e2, factor(g.from[l + 1], l + 1));
      e3 = mul(e3, factor(g.to[l + 1], l + 1));
    }
    if (l <= L) {
      e0 = mul(e0, factor(g.from[l], l));
      e1 = mul(e1, factor(g.to[l], l));
    }
  }
  const uint64_t a = mul(fold(mul(s0, s1)), fold(mul(s2, s3))) % kP;
  const uint64_t b = mul(fold(mul(e0, e1)), fold(mul(e2, e3))) % kP;
  return a == b;
}

bool link_lists_direct(const LinkLists& g) {
  const int32_t N = g.nodes, L = g.links;
  // Bit 1: met in the list of its from-node, bit 2: of its to-node. A loop
  // meets both in one list.
  std::vector<uint8_t> met(static_cast<std::size_t>(L) + 1, 0);
  for (int32_t n = 1; n <= N; ++n)
    for (int32_t i = g.first[n], e = g.first[n + 1]; i < e; ++i) {
      const int32_t l = g.slots[i];
      if (l < 1 || l > L) return false;
      uint8_t m = met[l];
      // Branches, not bitwise tests: when the first end matches the second
      // is never read.
      if (g.from[l] == n && (m & 1) == 0)
        m |= 1;
      else if (g.to[l] == n && (m & 2) == 0)
        m |= 2;
      else
        return false;
      met[l] = m;
    }
  for (int32_t l = 1; l <= L; ++l)
    if (met[l] != (g.from[l] == 0 ? 0 : 3)) return false;
  return true;
}

namespace {

// Whether a slot's link number mostly lies close to the one before, as when
// links were numbered along the nodes: the direct check's reads then fall
// on lines just read, and it beats the fingerprint. A sample of pairs spread
// over the slots decides.
bool numbered_along_the_slots(const LinkLists& g) {
  const int64_t lo = g.first[1], count = g.first[g.nodes + 1] - lo;
  if (count < 2) return true;
  const int64_t samples = std::min<int64_t>(count - 1, 512);
  int64_t close = 0;
  for (int64_t k = 0; k < samples; ++k) {
    const int64_t i = lo + k * (count - 1) / samples;
    const int64_t gap = static_cast<int64_t>(g.slots[i + 1]) - g.slots[i];
    close += static_cast<int64_t>(gap > -16 && gap < 16);  // within a cache line's reach
  }
  return 4 * close >= samples;
}

}  // namespace

bool link_lists_sound(const LinkLists& g) {
  if (numbered_along_the_slots(g)) return link_lists_direct(g);
  if (const std::optional<bool> r = link_lists_fingerprint(g, platform::random_u64())) return *r;
  return link_lists_direct(g);
}

}  // namespace korvo
