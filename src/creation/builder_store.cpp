// The end-point store of the topology builder.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "base/errors.h"
#include "creation/builder.h"

namespace korvo::creation {

// ---- end-point store ----------------------------------------------------------

namespace {
// Adding 0.0 turns -0 into +0, so the memcpy'd bit patterns match whenever the two values compare
// equal as numbers, which find() and insert() rely on.
uint64_t bits_of(double v) {
  v += 0.0;  // -0 and +0 are one point
  uint64_t b;
  std::memcpy(&b, &v, 8);
  return b;
}
// Mixes the bit patterns of both coordinates into 32 bits; only the low bits under mask_ pick the
// starting slot.
uint32_t hash_xy(double x, double y) {
  uint64_t h = bits_of(x) * 0x9E3779B97F4A7C15ull;
  h ^= bits_of(y) + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
  h ^= h >> 31;
  h *= 0xD6E8FEB86659FD93ull;
  h ^= h >> 32;
  return static_cast<uint32_t>(h);
}
}  // namespace

// The table size stays a power of two so that `& mask_` wraps a probe to the start; a slot holding
// 0 is empty, which is why record numbers start at 1.
TXYTree::TXYTree() {
  table_.assign(1024, 0);
  mask_ = 1023;
}

// Doubles the table and re-places each record number by its hash under the new mask; the records
// themselves stay where they are.
void TXYTree::grow() {
  std::vector<uint32_t> t(table_.size() * 2, 0);
  const uint32_t m = static_cast<uint32_t>(t.size() - 1);
  for (uint32_t r : table_) {
    if (!r) continue;
    const Rec& p = rec(r);
    uint32_t i = hash_xy(p.x, p.y) & m;
    while (t[i]) i = (i + 1) & m;
    t[i] = r;
  }
  table_.swap(t);
  mask_ = m;
}

// Linear probing ends at the first empty slot, and one always exists because insert() keeps the
// table at most half full.
uint32_t TXYTree::find(double x, double y) const {
  uint32_t i = hash_xy(x, y) & mask_;
  for (;;) {
    const uint32_t r = table_[i];
    if (!r) return 0;
    const Rec& p = rec(r);
    if (p.x == x && p.y == y) return r;
    i = (i + 1) & mask_;
  }
}

uint32_t TXYTree::insert(double x, double y, bool& fresh) {
  uint32_t i = hash_xy(x, y) & mask_;
  for (;;) {
    const uint32_t r = table_[i];
    if (!r) break;
    const Rec& p = rec(r);
    if (p.x == x && p.y == y) {
      fresh = false;
      return r;
    }
    i = (i + 1) & mask_;
  }
  if (count_ >= 0xFFFFFFF0u) throw std::bad_alloc();
  // Record r lives in chunk r >> 16 at index r & 0xFFFF: record 65536 is chunk 1, index 0, and
  // index 0 of chunk 0 is never used.
  const uint32_t r = ++count_;
  if ((r >> kShift) >= chunks_.size()) chunks_.emplace_back(new Rec[std::size_t(1) << kShift]);  // left uninitialised
  rec(r) = Rec{x + 0.0, y + 0.0, 0, 0};
  table_[i] = r;
  fresh = true;
  // Example: the 513th record in a 1024-slot table gives 1026 > 1024, so the table grows to 2048.
  if (uint64_t(count_) * 2 > table_.size()) grow();
  return r;
}

uint32_t TXYTree::add_end(double x, double y, int32_t inc) {
  bool fresh;
  const uint32_t r = insert(x, y, fresh);
  Rec& p = rec(r);
  // Once the count has passed kMaxValency, further ends are no longer counted.
  if (p.valency <= kMaxValency) p.valency += inc;
  return r;
}

void TXYTree::add_level(double x, double y, int32_t level) {
  bool fresh;
  // A fresh record comes from insert() with valency 0, so the first level is stored as it is; any
  // disagreeing level sets it to 0, and from then on it stays 0.
  Rec& p = rec(insert(x, y, fresh));
  if (fresh)
    p.valency = level;
  else if (p.valency != level)
    p.valency = 0;
}

// Record numbers go into buckets by x first (monotone in x, so the buckets
// are in order), then each bucket is sorted: 4 bytes a point rather than a
// copy of every point, and progress between the buckets.
std::vector<uint32_t> TXYTree::ordered(const std::function<void(double)>& step) const {
  std::vector<uint32_t> out(count_);
  if (count_ == 0) return out;
  double lo = rec(1).x, hi = lo;
  for (uint32_t r = 2; r <= count_; ++r) {
    lo = std::min(lo, rec(r).x);
    hi = std::max(hi, rec(r).x);
  }
  // One bucket per 65536 points, clamped to 1..1024: 200000 points give 3 buckets.
  const uint32_t buckets = std::clamp<uint32_t>(count_ / 65536, 1, 1024);
  // When all x values are equal, scale is 0 and every point falls into bucket 0.
  const double scale = hi > lo ? buckets / (hi - lo) : 0;
  auto bucket = [&](double x) {
    const double b = (x - lo) * scale;
    return b >= buckets ? buckets - 1 : b > 0 ? static_cast<uint32_t>(b) : 0u;
  };
  std::vector<uint32_t> start(std::size_t(buckets) + 1, 0);
  // This is a counting sort: counts are stored one place to the right, and the prefix sums then
  // turn start[b] into the first output index of bucket b.
  for (uint32_t r = 1; r <= count_; ++r) ++start[bucket(rec(r).x) + 1];
  for (uint32_t b = 0; b < buckets; ++b) start[b + 1] += start[b];
  {
    std::vector<uint32_t> fill(start.begin(), start.end() - 1);
    for (uint32_t r = 1; r <= count_; ++r) out[fill[bucket(rec(r).x)]++] = r;
  }
  const auto less = [this](uint32_t a, uint32_t b) {
    const Rec &p = rec(a), &q = rec(b);
    return p.x < q.x || (p.x == q.x && p.y < q.y);
  };
  for (uint32_t b = 0; b < buckets; ++b) {
    // Buckets are already in x order, so sorting inside each one orders the whole vector.
    std::sort(out.begin() + start[b], out.begin() + start[b + 1], less);
    if (step) step(double(b + 1) / buckets);
  }
  return out;
}

void TXYTree::drop_table() {
  // Swapping with an empty vector releases the table's memory, which clear() would keep.
  std::vector<uint32_t>().swap(table_);
  mask_ = 0;
}

void TXYTree::release() {
  drop_table();
  std::vector<std::unique_ptr<Rec[]>>().swap(chunks_);
  count_ = 0;
}

}  // namespace korvo::creation
