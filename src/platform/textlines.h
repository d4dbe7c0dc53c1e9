// Lines of a text file ending in LF or CR LF, read through one 64 KiB buffer.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace korvo {

class TextLines {
 public:
  void open(const std::string& path);            // throws FileError
  bool try_open(const std::string& path);        // false when it cannot be opened
  void rewind();
  bool next(std::string& line);                  // false at the end
  bool eof() const { return pos_ == len_ && file_pos_ >= size_; }
  // Whether the line next() gave last ended in a line feed (false for a
  // last line that stops at the end of the file).
  bool ended() const { return ended_; }
  // Byte position of the next unread character.
  int64_t position() const { return file_pos_ - static_cast<int64_t>(len_ - pos_); }
  int64_t size() const { return size_; }

 private:
  bool fill();
  platform::File f_;
  std::vector<char> buf_;
  std::size_t pos_ = 0, len_ = 0;
  int64_t file_pos_ = 0, size_ = 0;
  bool ended_ = false;
};

}  // namespace korvo
