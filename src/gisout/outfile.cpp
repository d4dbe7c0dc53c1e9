#include "gisout/outfile.h"

#include <cstring>

#include "base/errors.h"

namespace korvo::gis {

namespace {
constexpr std::size_t kBufferSize = 1 << 16;
}

void OutFile::create(const std::string& path) {
  close_quietly();
  f_.open(path, platform::File::Mode::Create);
  path_ = path;
  pos_ = 0;
  buf_.clear();
}

void OutFile::write(const void* data, std::size_t n) {
  if (!f_.is_open()) throw FileError("write to a closed file " + path_);
  buf_.append(static_cast<const char*>(data), n);
  if (buf_.size() >= kBufferSize) flush();
}

void OutFile::flush() {
  if (buf_.empty()) return;
  f_.write_at(pos_, buf_.data(), buf_.size());
  pos_ += static_cast<int64_t>(buf_.size());
  buf_.clear();
}

void OutFile::write_at(int64_t offset, const void* data, std::size_t n) {
  if (!f_.is_open()) throw FileError("write to a closed file " + path_);
  flush();
  f_.write_at(offset, data, n);
  if (offset + static_cast<int64_t>(n) > pos_) pos_ = offset + static_cast<int64_t>(n);
}

void OutFile::close() {
  if (!f_.is_open()) return;
  flush();
  f_.close();
}

void OutFile::close_quietly() {
  try {
    close();
  } catch (...) {
    buf_.clear();
    f_.close();
  }
}

void put_le64d(unsigned char* p, double v) {
  uint64_t u;
  std::memcpy(&u, &v, 8);
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(u >> (8 * i));
}

}  // namespace korvo::gis
