// One coordinate of every node. Map data is stored to a fixed precision
// (whole centimetres, 1e-7 degrees, a TAB file's grid), so where every value
// is exactly a whole number of 10^-p units (p <= 9) within a 32-bit span,
// the column keeps those numbers, 4 bytes a node, and gives back the very
// doubles it took; otherwise it keeps the doubles.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/flat_array.h"

namespace korvo {

class CoordColumn {
 public:
  // For loops: its choice of form sits in a register.
  struct Reader {
    const double* full;
    const uint32_t* packed;
    int64_t base;
    double scale;
    double operator[](std::size_t i) const {
      return full ? full[i] : static_cast<double>(base + packed[i]) / scale;
    }
  };
  Reader reader() const {
    return packed_.empty() ? Reader{full_.data(), nullptr, 0, 1} : Reader{nullptr, packed_.data(), base_, scale_};
  }
  double operator[](std::size_t i) const { return reader()[i]; }
  std::size_t size() const { return packed_.empty() ? full_.size() : packed_.size(); }
  bool empty() const { return size() == 0; }
  bool packed() const { return !packed_.empty(); }
  std::size_t bytes() const { return full_.capacity() * sizeof(double) + packed_.capacity() * sizeof(uint32_t); }

  // Takes the values, packed where they allow it.
  void take(FlatArray<double> values);
  void assign(std::size_t n, double v) { take(FlatArray<double>(n, v)); }
  // Sets one value; a value off the grid unpacks the column first.
  void set(std::size_t i, double v);
  // Each array behind the column, for code that moves memory aside.
  template <class F>
  void for_each_array(F&& f) {
    f(full_);
    f(packed_);
  }

 private:
  FlatArray<double> full_;
  FlatArray<uint32_t> packed_;
  int64_t base_ = 0;
  double scale_ = 1;  // 10^p
};

}  // namespace korvo
