#include "platform/textlines.h"

#include <cstring>

#include "base/errors.h"

namespace korvo {

bool TextLines::try_open(const std::string& path) {
  if (!f_.try_open(platform::find_case_insensitive(path), platform::File::Mode::Read)) return false;
  size_ = f_.size();
  buf_.resize(1 << 16);
  rewind();
  return true;
}

void TextLines::open(const std::string& path) {
  if (!try_open(path)) throw FileError("cannot open " + path);
}

void TextLines::rewind() {
  pos_ = len_ = 0;
  file_pos_ = 0;
}

bool TextLines::fill() {
  if (file_pos_ >= size_) return false;
  len_ = f_.read_some_at(file_pos_, buf_.data(), buf_.size());
  pos_ = 0;
  file_pos_ += static_cast<int64_t>(len_);
  return len_ > 0;
}

bool TextLines::next(std::string& line) {
  line.clear();
  bool any = false;
  for (;;) {
    if (pos_ == len_ && !fill()) break;
    any = true;
    const char* start = buf_.data() + pos_;
    const void* nl = std::memchr(start, '\n', len_ - pos_);
    if (nl) {
      const std::size_t n = static_cast<std::size_t>(static_cast<const char*>(nl) - start);
      line.append(start, n);
      pos_ += n + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      ended_ = true;
      return true;
    }
    line.append(start, len_ - pos_);
    pos_ = len_;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  ended_ = false;
  return any;
}

}  // namespace korvo
