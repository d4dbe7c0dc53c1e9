#include "network/turns.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "base/errors.h"
#include "network/coord3.h"
#include "network/kvbase.h"
#include "network/network.h"

namespace korvo {

TTurnRestrictions::TTurnRestrictions(int32_t link_count)
    : link_count_(link_count < 0 ? 0 : link_count),
      bit_limit_(static_cast<uint32_t>(link_count_) + 2),
      bits_((static_cast<std::size_t>(bit_limit_) >> 6) + 1, 0),
      buckets_(kBuckets) {}

void TTurnRestrictions::clear() {
  std::fill(bits_.begin(), bits_.end(), 0);
  for (auto& b : buckets_) std::vector<Entry>().swap(b);
  std::vector<Record>().swap(records_);
  std::vector<int32_t>().swap(pool_);
  capacity_ = 0;
  live_ = 0;
  ++version_;
}

float TTurnRestrictions::bucket_cost(int32_t a, int32_t d) const {
  for (const Entry& e : buckets_[static_cast<std::size_t>(bucket_of(d))])
    if (e.last == d && e.first == a) return e.value;
  return 0;
}

const TTurnRestrictions::Record* TTurnRestrictions::find(const int32_t* links, int32_t count) const {
  if (count < 2 || count > kMaxLinks) return nullptr;
  const int32_t last = links[count - 1];
  if (!ends_here(last)) return nullptr;
  for (const Entry& e : buckets_[static_cast<std::size_t>(bucket_of(last))]) {
    const Record& r = records_[e.index];
    if (r.count == count && std::equal(links, links + count, pool_.begin() + r.offset)) return &r;
  }
  return nullptr;
}

// Slots grow by 4 below 9, by 16 below 65 and by a quarter beyond.
void TTurnRestrictions::grow() {
  const std::size_t c = capacity_;
  capacity_ = c < 9 ? c + 4 : c < 65 ? c + 16 : c + c / 4;
  records_.reserve(capacity_);
}

void TTurnRestrictions::set(const int32_t* links, int32_t count, float value) {
  if (count < 2 || count > kMaxLinks) throw std::invalid_argument("turn restriction length");
  for (int32_t i = 0; i < count; ++i)
    if (links[i] < 1 || links[i] > link_count_) throw std::invalid_argument("turn restriction link");
  if (count == 2 && links[0] == links[1]) return;
  ++version_;
  const int32_t last = links[count - 1];
  auto& bucket = buckets_[static_cast<std::size_t>(bucket_of(last))];
  for (std::size_t k = 0; k < bucket.size(); ++k) {
    Record& r = records_[bucket[k].index];
    if (r.count != count || !std::equal(links, links + count, pool_.begin() + r.offset)) continue;
    if (value != 0) {
      r.value = value;
      bucket[k].value = value;
      return;
    }
    r.live = false;
    bucket.erase(bucket.begin() + static_cast<std::ptrdiff_t>(k));
    --live_;
    bool other = false;
    for (const Entry& e : bucket) other = other || e.last == last;
    if (!other) bits_[static_cast<uint32_t>(last) >> 6] &= ~(uint64_t{1} << (last & 63));
    return;
  }
  if (value == 0) return;
  if (records_.size() == capacity_) grow();
  Record r{value, count, links[0], last, static_cast<int32_t>(pool_.size()), true};
  pool_.insert(pool_.end(), links, links + count);
  records_.push_back(r);
  bucket.push_back(Entry{count == 2 ? links[0] : -1, last, value, static_cast<uint32_t>(records_.size() - 1)});
  bits_[static_cast<uint32_t>(last) >> 6] |= uint64_t{1} << (last & 63);
  ++live_;
}

std::size_t TTurnRestrictions::bytes(std::size_t pointer_bytes) const {
  std::size_t b = sizeof(*this) + bits_.capacity() * sizeof(uint64_t) + records_.capacity() * sizeof(Record) +
                  pool_.capacity() * sizeof(int32_t) + buckets_.capacity() * 3 * pointer_bytes;
  for (const auto& k : buckets_) b += k.capacity() * sizeof(Entry);
  return b;
}

}  // namespace korvo

// ---- operations behind the exports ----

namespace korvo {

TTurnRestrictions& require_turns(TKorvoBase& base) {
  base.require_net();
  if (!base.turnmode() || !base.turns) throw KvError(kOnlyTurnmode);
  return *base.turns;
}

void check_turn_link(const Network& n, int32_t link) {
  if (!n.valid_link(link)) throw KvError(kOutOfBounds);
}

void turn_restriction_complex(TKorvoBase& base, int32_t l1, int32_t l2, const int32_t* rest, int32_t rest_count,
                              float value) {
  TTurnRestrictions& t = require_turns(base);
  const Network& n = base.net();
  check_turn_link(n, l1);
  check_turn_link(n, l2);
  int32_t links[TTurnRestrictions::kMaxLinks] = {l1, l2};
  int32_t k = 2;
  for (int32_t i = 0; i < rest_count && k < TTurnRestrictions::kMaxLinks; ++i)
    if (n.valid_link(rest[i])) links[k++] = rest[i];
  t.set(links, k, value);
}

int32_t turn_mandatory(TKorvoBase& base, int32_t f, int32_t t) {
  TTurnRestrictions& store = require_turns(base);
  const Network& n = base.net();
  check_turn_link(n, f);
  check_turn_link(n, t);
  if ((n.from[f] == n.from[t] && n.to[f] == n.to[t]) || (n.from[f] == n.to[t] && n.to[f] == n.from[t]))
    return kOutOfBounds;
  auto touches = [&](int32_t node) { return n.from[t] == node || n.to[t] == node; };
  int32_t node = 0;
  if (touches(n.from[f]))
    node = n.from[f];
  else if (touches(n.to[f]))
    node = n.to[f];
  if (node == 0) return 0;
  const int32_t* s = n.links_of(node);
  for (int32_t k = 0, v = n.valency(node); k < v; ++k) {
    const int32_t e = std::abs(s[k]);
    if (e != f && e != t) store.set_turn(f, e, -1);
  }
  store.set_turn(f, t, 0);
  return 0;
}

double leaving_bearing(const TKorvoBase& base, int32_t link, int32_t node) {
  const Network& n = base.net();
  std::vector<XY> p;
  full_polyline(n, link, p);
  const double x0 = n.x[node], y0 = n.y[node];
  XY q = p.size() >= 2 ? (n.from[link] == node ? p[1] : p[p.size() - 2]) : XY{x0, y0};
  const double dx = q.x - x0, dy = q.y - y0;
  if (base.coord() == LatLong) {
    constexpr double kRad = 3.14159265358979323846 / 180;
    const double p1 = y0 * kRad, p2 = q.y * kRad, dl = (q.x - x0) * kRad;
    if (std::cos(p1) < 1e-6) return y0 > 0 ? 180.0 : 0.0;
    double b = std::atan2(std::sin(dl) * std::cos(p2), std::cos(p1) * std::sin(p2) - std::sin(p1) * std::cos(p2) * std::cos(dl)) / kRad;
    if (b < 0) b += 360;
    return b >= 360 ? b - 360 : b;
  }
  if (dx == 0) return dy < 0 ? 180.0 : 0.0;
  double b = 450 - std::atan2(dy, dx) * 180 / 3.14159265358979323846;
  while (b >= 360) b -= 360;
  return b;
}

int32_t turn_standard(TKorvoBase& base, int32_t node) {
  TTurnRestrictions& store = require_turns(base);
  const Network& n = base.net();
  if (!n.coord3) return kNoCoord3;
  if (!n.valid_node(node)) return kOutOfBounds;
  const int32_t v = n.valency(node);
  if (v < 4 || v % 2 != 0) return kOutOfBounds;
  std::vector<int32_t> link(static_cast<std::size_t>(v));
  std::vector<double> b(static_cast<std::size_t>(v));
  for (int32_t k = 0; k < v; ++k) {
    link[k] = std::abs(n.links_of(node)[k]);
    b[k] = leaving_bearing(base, link[k], node);
  }
  // Exchange sort: stable for equal bearings.
  for (int32_t i = 0; i < v; ++i)
    for (int32_t j = 0; j + 1 < v - i; ++j)
      if (b[j] > b[j + 1]) {
        std::swap(b[j], b[j + 1]);
        std::swap(link[j], link[j + 1]);
      }
  for (int32_t j = 0; j < v; ++j)
    for (int32_t k = 0; k < v; ++k)
      if (j != k && std::abs(j - k) != v / 2) store.set_turn(link[j], link[k], -1);
  return 0;
}

}  // namespace korvo
