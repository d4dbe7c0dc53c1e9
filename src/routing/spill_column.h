// Columns written once, in order, that may wait on disk: the speed-up
// contraction's output while its working graph holds the memory.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/spill.h"

namespace korvo {

// A column written once, in order, in pieces of 1 MB: nothing reserved up
// front, no copy while it grows, and handed to a vector of its exact size
// piece by piece, each freed once copied. Pieces that size are mapped and
// unmapped on their own, so freed ones go back to the system. With a spill
// file, full pieces wait there instead of in memory until handed over.
template <class T, std::size_t kBytes = std::size_t{1} << 20>
class Pieces {
 public:
  explicit Pieces(Spill& spill) : spill_(spill) {}
  void push_back(T v) {
    if (size_ % kSize == 0) {
      if (spill_.on() && !pieces_.empty()) {
        spilled_.push_back(spill_.put(pieces_.back().get(), kSize * sizeof(T)));
        pieces_.back().reset();
        pieces_.pop_back();
      }
      pieces_.emplace_back(new T[kSize]);
    }
    pieces_.back()[size_ % kSize] = v;
    ++size_;
  }
  std::size_t size() const { return size_; }
  void move_to(std::vector<T>& out) {
    std::vector<T>().swap(out);
    out.reserve(size_);
    if (!spilled_.empty()) {
      std::unique_ptr<T[]> buf(new T[kSize]);
      for (int64_t at : spilled_) {
        spill_.get(at, buf.get(), kSize * sizeof(T));
        out.insert(out.end(), buf.get(), buf.get() + kSize);
      }
    }
    for (std::size_t i = 0; i < pieces_.size(); ++i) {
      const std::size_t n = std::min(kSize, size_ - out.size());
      out.insert(out.end(), pieces_[i].get(), pieces_[i].get() + n);
      pieces_[i].reset();
    }
    pieces_.clear();
    pieces_.shrink_to_fit();
    std::vector<int64_t>().swap(spilled_);
    size_ = 0;
  }

 private:
  static constexpr std::size_t kSize = kBytes / sizeof(T);
  Spill& spill_;
  std::vector<std::unique_ptr<T[]>> pieces_;
  std::vector<int64_t> spilled_;  // offsets of the pieces in the spill file
  std::size_t size_ = 0;
};

}  // namespace korvo
