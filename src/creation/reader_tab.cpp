// TAB source, read from its .map and .id files: lines and polylines, plain
// and compressed, with coordinate data that may run over a chain of blocks.
#include <algorithm>
#include <cstring>

#include "creation/readers_impl.h"
#include "base/errors.h"

namespace korvo::creation {

namespace {

// Object types of the .map that can become links.
constexpr uint8_t kLineC = 4, kLine = 5, kPlineC = 7, kPline = 8;

// Reads at non-negative offsets fail only past the end of the file.
[[noreturn]] void cut(const CachedFile& f) { throw SourceCut("The file " + f.path() + " is cut short"); }
}  // namespace

TabReader::TabReader(const std::string& base_path) : base_(base_path) { files = {base_ + ".map", base_ + ".id"}; }

void TabReader::open() {
  map_.open(base_ + ".map", 512);
  id_.open(base_ + ".id", 4096);
  if (id_.size() % 4 != 0) throw SourceCut("The file " + id_.path() + " is cut short");
  count_ = id_.size() / 4;
  if (count_ <= 0) throw KvError(kNoObjects);
  unsigned char h[512];
  if (!map_.read(0, h, 512)) cut(map_);
  // Block size of the file; every block address and chain below depends on it.
  uint16_t bs;
  std::memcpy(&bs, h + 262, 2);
  block_ = bs == 0 ? 512 : bs;
  if (block_ < 512 || block_ % 8 != 0) throw KvError(kFileError);
  map_.open(base_ + ".map", static_cast<std::size_t>(block_));
  coords_.open(base_ + ".map", static_cast<std::size_t>(block_));
  coordsys = map_header_coordsys(h, t_);
  k_ = 0;
}

void TabReader::add(SourceObject& obj, int64_t x, int64_t y) const {
  obj.xy.push_back((static_cast<double>(x) - t_.x_disp) / t_.x_scale);
  obj.xy.push_back((static_cast<double>(y) - t_.y_disp) / t_.y_scale);
}

bool TabReader::read_coords(int64_t address, int64_t n, bool compressed, int64_t bx, int64_t by,
                            SourceObject& obj) {
  // Values are stored one by one, so a vertex may start in one block and end
  // in the next: gather the object's bytes from the chain first. A block's
  // data ends after the byte count in its header (its end when that count is
  // unusable).
  const int64_t size = compressed ? 4 : 8;
  const int64_t total = n * size;
  raw_.resize(static_cast<std::size_t>(total));
  int64_t q = address, got = 0;
  while (got < total) {
    const int64_t start = q / block_ * block_;
    unsigned char hb[8];
    if (q < 0) return false;
    if (!coords_.read(start, hb, 8)) cut(coords_);
    const int64_t used = le16(hb + 2);
    const int64_t end = start + (used > 0 && used <= block_ - 8 ? 8 + used : block_);
    const int64_t take = std::min(end - q, total - got);
    if (take > 0) {
      if (!coords_.read(q, raw_.data() + got, static_cast<std::size_t>(take))) cut(coords_);
      got += take;
      q += take;
    }
    if (got < total) {
      const int64_t next = le32(hb + 4);
      if (next <= 0) return false;
      q = next / block_ * block_ + 8;
    }
  }
  obj.xy.reserve(static_cast<std::size_t>(n) * 2);
  for (int64_t i = 0; i < n; ++i) {
    const unsigned char* v = raw_.data() + i * size;
    if (compressed)
      add(obj, bx + le16(v), by + le16(v + 2));
    else
      add(obj, le32(v), le32(v + 4));
  }
  return true;
}

bool TabReader::next(SourceObject& obj) {
  if (k_ >= count_) return false;
  ++k_;
  obj.xy.clear();
  obj.count = 0;
  obj.kind = ObjKind::kBad;
  unsigned char a[4];
  if (!id_.read(4 * (k_ - 1), a, 4)) return true;
  const int64_t address = le32(a);
  if (address == 0) {
    obj.kind = ObjKind::kDeleted;
    return true;
  }
  unsigned char o[25] = {};
  if (address < 0) return true;
  // An object that lies past the end of the .map was cut off.
  if (!map_.read(address, o, 1)) cut(map_);
  const uint8_t type = o[0];
  const int64_t block_start = address / block_ * block_;
  switch (type) {
    case kLineC: {
      unsigned char base[8];
      if (!map_.read(address, o, 13) || !map_.read(block_start + 4, base, 8)) cut(map_);
      const int64_t bx = le32(base), by = le32(base + 4);
      add(obj, bx + le16(o + 5), by + le16(o + 7));
      add(obj, bx + le16(o + 9), by + le16(o + 11));
      break;
    }
    case kLine:
      if (!map_.read(address, o, 21)) cut(map_);
      add(obj, le32(o + 5), le32(o + 9));
      add(obj, le32(o + 13), le32(o + 17));
      break;
    case kPlineC:
    case kPline: {
      const bool compressed = type == kPlineC;
      if (!map_.read(address, o, compressed ? 25 : 13)) cut(map_);
      const int64_t first = le32(o + 5);
      const int64_t bytes = static_cast<uint32_t>(le32(o + 9)) & 0x7FFFFFFFu;
      const int64_t n = bytes / (compressed ? 4 : 8);
      if (n < 2) {
        obj.kind = ObjKind::kFewVertices;
        obj.count = static_cast<int32_t>(n);
        return true;
      }
      // Coordinates cannot take more room than the file has.
      if (bytes > map_.size()) return true;
      const int64_t bx = compressed ? le32(o + 17) : 0, by = compressed ? le32(o + 21) : 0;
      if (!read_coords(first, n, compressed, bx, by, obj)) {
        obj.xy.clear();
        return true;
      }
      break;
    }
    default:
      obj.kind = ObjKind::kNotPolyline;
      return true;
  }
  obj.kind = ObjKind::kLine;
  return true;
}

}  // namespace korvo::creation
