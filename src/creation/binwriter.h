// Buffered sequential writing of the network files and the report.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace korvo::creation {

class BinWriter {
 public:
  BinWriter() = default;
  ~BinWriter() { abandon(); }
  BinWriter(const BinWriter&) = delete;
  BinWriter& operator=(const BinWriter&) = delete;

  // Creates or replaces the file. Throws FileError.
  void create(const std::string& path) {
    f_.open(path, platform::File::Mode::Create);
    pos_ = 0;
    buf_.clear();
    buf_.reserve(kBuffer);
  }
  bool is_open() const { return f_.is_open(); }
  void bytes(const void* p, std::size_t n) {
    if (buf_.size() + n > kBuffer) {
      flush();
      if (n >= kBuffer) {
        f_.write_at(pos_, p, n);
        pos_ += static_cast<int64_t>(n);
        return;
      }
    }
    const auto* c = static_cast<const unsigned char*>(p);
    buf_.insert(buf_.end(), c, c + n);
  }
  void i32(int32_t v) { bytes(&v, 4); }
  void f32(float v) { bytes(&v, 4); }
  void f64(double v) { bytes(&v, 8); }
  void text(const std::string& s) { bytes(s.data(), s.size()); }
  // Continue writing at offset.
  void seek(int64_t offset) {
    flush();
    pos_ = offset;
  }
  void write_at(int64_t offset, const void* p, std::size_t n) {
    flush();
    f_.write_at(offset, p, n);
  }
  void flush() {
    if (!buf_.empty()) {
      f_.write_at(pos_, buf_.data(), buf_.size());
      pos_ += static_cast<int64_t>(buf_.size());
      buf_.clear();
    }
  }
  void close() {
    flush();
    f_.close();
  }
  // Closes without writing what is still buffered (the file is being dropped).
  void abandon() noexcept {
    buf_.clear();
    try {
      if (f_.is_open()) f_.close();
    } catch (...) {
    }
  }

 private:
  static constexpr std::size_t kBuffer = 1 << 18;
  platform::File f_;
  std::vector<unsigned char> buf_;
  int64_t pos_ = 0;
};

}  // namespace korvo::creation
