// Text files read line by line, twice when needed (a counting pass, then a
// writing pass). Lines end in LF or CR LF; the end is not part of the line.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/textlines.h"
#include "platform/platform.h"

namespace korvo {

class LineReader : public TextLines {
 public:
  // False when the file cannot be opened.
  bool open(const std::string& path) { return try_open(path); }
};

// A file that is removed on every way out unless `path` is cleared first.
struct TempFile {
  explicit TempFile(std::string p) : path(std::move(p)) {}
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  std::string path;
  platform::File file;
};

// Sequential writes through a 64 KB buffer, starting at a given offset.
class BufferedWriter {
 public:
  explicit BufferedWriter(platform::File& f, int64_t pos = 0);
  void put(const void* p, std::size_t n);
  void put32(int32_t v);  // little-endian
  void flush();

 private:
  platform::File& f_;
  int64_t pos_;
  std::vector<char> buf_;
};

void put_le32(char* p, int32_t v);
int32_t get_le32(const char* p);

// The folder part of a path, with its separator; empty for a bare name.
std::string folder_of(const std::string& path);

// Strict decimal 32-bit integer: leading blanks, an optional sign, digits and
// nothing after them. Values outside the 32-bit range are rejected.
bool parse_int32(const std::string& text, int32_t& out);

// Rounds to the nearest integer, halves to the even neighbour.
int round_half_even(double v);

}  // namespace korvo
