// A scratch file that memory waits in while a long computation holds the
// rest: blocks appended once, read back by their offsets.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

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

}  // namespace korvo
