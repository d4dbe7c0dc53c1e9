// TFileStreamBuffer: a read-only file read through one 8192-byte page.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace korvo {

class TFileStreamBuffer {
 public:
  static constexpr int64_t kPage = 8192;
  enum class Origin { Start, Current, End };

  TFileStreamBuffer() = default;
  // Opens for reading, denying writes by others. Throws FileError.
  explicit TFileStreamBuffer(const std::string& path) { open(path); }
  void open(const std::string& path);
  bool is_open() const { return file_.is_open(); }

  int64_t size() const { return size_; }
  int64_t position() const { return pos_; }
  void seek(Origin origin, int64_t offset);

  // Read n bytes at the position and advance it. A read past the end of the
  // file throws FileError: never stale bytes.
  void read1(void* dst) { read(dst, 1); }
  void read2(void* dst) { read(dst, 2); }
  void read4(void* dst) { read(dst, 4); }
  void read8(void* dst) { read(dst, 8); }
  int32_t read_int32() {
    int32_t v;
    read(&v, 4);
    return v;
  }
  // Any length; large blocks go straight from the file.
  void read(void* dst, std::size_t n);

  // The coordinate system text of node.bin (at most 239 characters).
  std::string header_text();

 private:
  void load_page(int64_t page);

  platform::File file_;
  int64_t size_ = 0, pos_ = 0;
  int64_t page_ = -1, page_len_ = 0;
  unsigned char buf_[kPage];
};

}  // namespace korvo
