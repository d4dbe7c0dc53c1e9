/*
 * Reads a read-only file through one cached page of kPage bytes. seek only moves the position.
 * Small reads copy from the page that holds the position and load the next page when they cross
 * into it, while reads of a page or more bypass the cache. Every read is checked against the size
 * taken at open, so a short file throws rather than returning old bytes.
 */
#include "network/filebuf.h"

#include <algorithm>
#include <cstring>

#include "base/errors.h"

namespace korvo {

void TFileStreamBuffer::open(const std::string& path) {
  file_.open(path, platform::File::Mode::Read);
  size_ = file_.size();
  pos_ = 0;
  page_ = -1;
  page_len_ = 0;
}

void TFileStreamBuffer::seek(Origin origin, int64_t offset) {
  const int64_t base = origin == Origin::Start ? 0 : origin == Origin::Current ? pos_ : size_;
  const int64_t p = base + offset;
  if (p < 0) throw FileError("seek before the start of " + file_.path());
  pos_ = p;
}

void TFileStreamBuffer::load_page(int64_t page) {
  // The page number is cleared first so that, if the read throws, the old number cannot be matched
  // against a buffer holding partial new bytes.
  page_ = -1;
  page_len_ = static_cast<int64_t>(file_.read_some_at(page * kPage, buf_, kPage));
  page_ = page;
}

void TFileStreamBuffer::read(void* dst, std::size_t n) {
  if (n == 0) return;
  if (pos_ < 0 || pos_ > size_ || static_cast<int64_t>(n) > size_ - pos_)
    throw FileError("read past the end of " + file_.path());
  auto* out = static_cast<unsigned char*>(dst);
  if (static_cast<int64_t>(n) >= kPage) {
    // A page or more goes straight to the caller, from any position: a file
    // whose data starts after a header would otherwise pass every byte
    // through the buffer.
    file_.read_at(pos_, out, n);
    pos_ += static_cast<int64_t>(n);
    return;
  }
  while (n > 0) {
    const int64_t page = pos_ / kPage, off = pos_ % kPage;
    if (page != page_) load_page(page);
    const int64_t avail = page_len_ - off;
    if (avail <= 0) throw FileError("short read in " + file_.path());
    const std::size_t take = std::min<std::size_t>(n, static_cast<std::size_t>(avail));
    std::memcpy(out, buf_ + off, take);
    out += take;
    pos_ += static_cast<int64_t>(take);
    n -= take;
  }
}

std::string TFileStreamBuffer::header_text() {
  // Needs at least 244 bytes: a length byte at offset 4, then 239 text bytes. A length byte above
  // 239 is clamped to 239.
  seek(Origin::Start, 4);
  unsigned char n = 0;
  read1(&n);
  char text[239];
  read(text, sizeof text);
  return std::string(text, std::min<std::size_t>(n, sizeof text));
}

}  // namespace korvo
