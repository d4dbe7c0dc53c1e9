#include "network/node_coords.h"

#include <cmath>
#include <cstring>

namespace korvo {

namespace {

constexpr int kMaxDigits = 9;
constexpr double kExact = 4503599627370496.0;  // 2^52: whole numbers below it convert both ways exactly

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// v as a whole number of 1/scale units, when that gives v back bit for bit.
bool on_grid(double v, double scale, int64_t& k) {
  const double s = v * scale;
  if (!(std::fabs(s) < kExact)) return false;
  k = static_cast<int64_t>(std::nearbyint(s));
  return same_bits(static_cast<double>(k) / scale, v);
}

}  // namespace

void CoordColumn::take(FlatArray<double> values) {
  full_.clear();
  full_.shrink_to_fit();
  packed_.clear();
  packed_.shrink_to_fit();
  // The fewest decimals that hold every value: a value exact at p digits is
  // exact at every p above it, so p only grows.
  int p = 0;
  double scale = 1;
  double lo = 0, hi = 0;
  bool ok = true;
  for (std::size_t i = 0; ok && i < values.size(); ++i) {
    const double v = values[i];
    int64_t k;
    while (!on_grid(v, scale, k)) {
      if (p == kMaxDigits) {
        ok = false;
        break;
      }
      ++p;
      scale *= 10;
    }
    if (i == 0 || v < lo) lo = v;
    if (i == 0 || v > hi) hi = v;
  }
  int64_t klo = 0, khi = 0;
  ok = ok && !values.empty() && on_grid(lo, scale, klo) && on_grid(hi, scale, khi) && khi - klo <= int64_t{UINT32_MAX};
  if (ok) {
    FlatArray<uint32_t> packed;
    packed.resize(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      int64_t k;
      if (!on_grid(values[i], scale, k)) {  // cannot happen; keep the doubles if it does
        ok = false;
        break;
      }
      packed[i] = static_cast<uint32_t>(k - klo);
    }
    if (ok) {
      packed_ = std::move(packed);
      base_ = klo;
      scale_ = scale;
      return;
    }
  }
  full_ = std::move(values);
}

void CoordColumn::set(std::size_t i, double v) {
  if (!packed_.empty()) {
    int64_t k;
    if (on_grid(v, scale_, k) && k >= base_ && k - base_ <= int64_t{UINT32_MAX}) {
      packed_[i] = static_cast<uint32_t>(k - base_);
      return;
    }
    FlatArray<double> full;
    full.resize(packed_.size());
    for (std::size_t j = 0; j < packed_.size(); ++j) full[j] = (*this)[j];
    packed_.clear();
    packed_.shrink_to_fit();
    full_ = std::move(full);
  }
  full_[i] = v;
}

}  // namespace korvo
