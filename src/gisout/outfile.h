// Buffered output over platform::File for the writers: appends go through a
// buffer; patches at earlier offsets flush first. Failures throw FileError.
#pragma once
#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace korvo::gis {

class OutFile {
 public:
  OutFile() = default;
  ~OutFile() { close_quietly(); }
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;

  void create(const std::string& path);
  bool is_open() const { return f_.is_open(); }
  const std::string& path() const { return path_; }
  void write(const void* data, std::size_t n);
  void write(const std::string& s) { write(s.data(), s.size()); }
  void line(const std::string& s) {  // CR LF line end
    write(s);
    write("\r\n", 2);
  }
  void nl_line(const std::string& s) {  // LF line end
    write(s);
    write("\n", 1);
  }
  int64_t position() const { return pos_ + static_cast<int64_t>(buf_.size()); }
  void write_at(int64_t offset, const void* data, std::size_t n);
  void flush();
  void close();          // flushes; throws on failure
  void close_quietly();  // for unwinding: no throw
 private:
  platform::File f_;
  std::string path_;
  std::string buf_;
  int64_t pos_ = 0;  // file offset of buf_[0]
};

// Little- and big-endian encoders.
inline void put_le32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v); p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16); p[3] = static_cast<unsigned char>(v >> 24);
}
inline void put_be32(unsigned char* p, uint32_t v) {
  p[3] = static_cast<unsigned char>(v); p[2] = static_cast<unsigned char>(v >> 8);
  p[1] = static_cast<unsigned char>(v >> 16); p[0] = static_cast<unsigned char>(v >> 24);
}
inline void put_le16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v); p[1] = static_cast<unsigned char>(v >> 8);
}
void put_le64d(unsigned char* p, double v);

}  // namespace korvo::gis
