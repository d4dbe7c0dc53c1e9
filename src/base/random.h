// The library's shared pseudo-random generator: a 32-bit linear congruential
// generator that starts at 0 when the library is loaded and is never reseeded.
#pragma once
#include <cstdint>

namespace korvo {

class TRandom {
 public:
  explicit TRandom(uint32_t seed = 0) : state_(seed) {}
  // Next number in [0, 1).
  double next() {
    state_ = state_ * 134775813u + 1u;
    return state_ / 4294967296.0;
  }
  uint32_t state() const { return state_; }
  void reset(uint32_t seed = 0) { state_ = seed; }

 private:
  uint32_t state_;
};

// The process-wide instance.
TRandom& shared_random();

}  // namespace korvo
