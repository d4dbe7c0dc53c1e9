// A scratch file that memory waits in while a long computation holds the
// rest: blocks appended once, read back by their offsets; and arrays parked
// in it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace korvo {

// Without a path nothing is written: on() is false and callers keep their
// data in memory.
class Spill {
 public:
  explicit Spill(const std::string* path) {
    if (path) file_.open(*path, platform::File::Mode::Create);
  }
  bool on() const { return file_.is_open(); }
  int64_t put(const void* p, std::size_t n) {
    file_.write_at(end_, p, n);
    end_ += static_cast<int64_t>(n);
    return end_ - static_cast<int64_t>(n);
  }
  void get(int64_t at, void* p, std::size_t n) const { file_.read_at(at, p, n); }

 private:
  platform::File file_;
  int64_t end_ = 0;
};

// Arrays moved to a spill file while a long computation that reads none of
// them needs the memory, and brought back as they were (same size, same
// bytes).
class Parking {
 public:
  explicit Parking(Spill& spill) : spill_(spill) {}
  // Writes v out and frees it. On a write error v stays as it was.
  template <class V>
  void park(V& v) {
    const std::size_t count = v.size(), bytes = count * sizeof(typename V::value_type);
    if (bytes == 0) return;
    const int64_t at = spill_.put(v.data(), bytes);
    V().swap(v);
    back_.push_back([this, &v, at, count, bytes] {
      v.resize(count);
      spill_.get(at, v.data(), bytes);
    });
  }
  // Reads every parked array back; throws on a read error (then forget()).
  void restore() {
    for (const auto& back : back_) back();
    back_.clear();
  }
  // Drops the list without reading (the arrays are being thrown away).
  void forget() { back_.clear(); }

 private:
  Spill& spill_;
  std::vector<std::function<void()>> back_;
};

}  // namespace korvo
