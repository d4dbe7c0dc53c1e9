/*
 * Helpers for the file writers: a temporary file that is removed unless kept, a buffered writer
 * that appends at a running offset, little-endian 32-bit conversion, path and number parsing, and
 * rounding.
 */
#include "network/linesource.h"

#include <cmath>
#include <cstring>

namespace korvo {

namespace {
constexpr std::size_t kBufferSize = 1 << 16;
}

TempFile::~TempFile() {
  file.close();
  if (!path.empty()) platform::remove_file(path);
}

BufferedWriter::BufferedWriter(platform::File& f, int64_t pos) : f_(f), pos_(pos) { buf_.reserve(kBufferSize); }

void BufferedWriter::put(const void* p, std::size_t n) {
  // Buffered bytes are flushed before a block larger than the buffer is written straight to the
  // file, so the output keeps its order.
  if (buf_.size() + n > buf_.capacity()) flush();
  if (n > buf_.capacity()) {
    f_.write_at(pos_, p, n);
    pos_ += static_cast<int64_t>(n);
    return;
  }
  const char* c = static_cast<const char*>(p);
  buf_.insert(buf_.end(), c, c + n);
}

void BufferedWriter::put32(int32_t v) {
  char b[4];
  put_le32(b, v);
  put(b, 4);
}

void BufferedWriter::flush() {
  if (buf_.empty()) return;
  f_.write_at(pos_, buf_.data(), buf_.size());
  pos_ += static_cast<int64_t>(buf_.size());
  buf_.clear();
}

void put_le32(char* p, int32_t v) {
  // Bytes are built by shifting, so the layout is little-endian on any host.
  auto u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((u >> (8 * i)) & 0xFF);
}

int32_t get_le32(const char* p) {
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  return static_cast<int32_t>(u);
}

std::string folder_of(const std::string& path) {
  std::size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

bool parse_int32(const std::string& text, int32_t& out) {
  std::size_t i = 0, n = text.size();
  while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool neg = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
  if (i == n) return false;
  int64_t v = 0;
  for (; i < n; ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
    // The running value may reach 2147483648 so that "-2147483648" parses; the same digits without
    // the minus are rejected below.
    if (v > 2147483648LL) return false;
  }
  if (neg) v = -v;
  if (v > 2147483647LL) return false;
  out = static_cast<int32_t>(v);
  return true;
}

// Relies on the default round-to-nearest mode: 2.5 gives 2 and 3.5 gives 4.
int round_half_even(double v) { return static_cast<int>(std::nearbyint(v)); }

}  // namespace korvo
