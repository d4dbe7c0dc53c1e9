// CGF source: a header, then a chain of object headers, each pointing to its
// geometry and to the next object.
#include <cstring>

#include "creation/readers_impl.h"
#include "base/errors.h"

namespace korvo::creation {

CgfReader::CgfReader(const std::string& base_path, const ReaderSettings& s) : base_(base_path), settings_(s) {
  files = {base_ + ".cgf"};
}

void CgfReader::open() {
  f_.open(base_ + ".cgf", 8192);
  unsigned char h[603];
  if (!f_.read(0, h, sizeof h)) throw SourceCut("The file " + f_.path() + " is cut short");
  for (int i = 51; i < 62; ++i)
    if (h[i] != 0xFF) throw KvError(kCgfProtected);
  count_ = le32(h + 39);
  first_ = le32(h + 110);
  const double left = le64d(h + 62), top = le64d(h + 70), right = le64d(h + 78), bottom = le64d(h + 86);
  if (count_ <= 0 || first_ == 0) throw KvError(kNoObjects);
  coordsys = settings_.coordsys_arg.empty() ? default_coordsys(settings_.coord, left, bottom, right, top)
                                            : settings_.coordsys_arg;
  rewind();
}

void CgfReader::rewind() {
  next_ = first_;
  k_ = 0;
  pos_ = 0;
  seen_.clear();
}

bool CgfReader::next(SourceObject& obj) {
  // The chain ends at 0, after the announced number of objects, or where it
  // would come back to an object already visited.
  if (next_ == 0 || k_ >= count_ || !seen_.insert(next_).second) return false;
  const int64_t at = next_;
  unsigned char o[52];
  if (!f_.read(at, o, sizeof o)) throw SourceCut("The file " + f_.path() + " is cut short");
  ++k_;
  pos_ = at + 52;
  next_ = le32(o + 7);
  obj.xy.clear();
  obj.count = 0;
  if (o[43] != 0) {
    obj.kind = ObjKind::kDeleted;
    return true;
  }
  if (o[4] != 1) {
    obj.kind = ObjKind::kNotPolyline;
    return true;
  }
  obj.kind = ObjKind::kBad;
  const int64_t g = le32(o + 48);
  unsigned char gh[8];
  if (g < 0) return true;
  // Geometry past the end of the file was cut off.
  if (!f_.read(g, gh, 8)) throw SourceCut("The file " + f_.path() + " is cut short");
  const int32_t parts = le32(gh), n = le32(gh + 4);
  if (parts != 1) {
    obj.kind = ObjKind::kParts;
    obj.count = parts;
    return true;
  }
  if (n < 2) {
    obj.kind = ObjKind::kFewVertices;
    obj.count = n;
    return true;
  }
  if (int64_t(n) * 16 > f_.size() - (g + 8)) throw SourceCut("The file " + f_.path() + " is cut short");
  obj.xy.resize(static_cast<std::size_t>(n) * 2);
  f_.read(g + 8, obj.xy.data(), static_cast<std::size_t>(n) * 16);
  pos_ = g + 8 + int64_t(n) * 16;
  obj.kind = ObjKind::kLine;
  return true;
}

std::unique_ptr<TSourceReader> make_reader(int32_t format, const std::string& base_path,
                                           const ReaderSettings& settings) {
  switch (format) {
    case kSourceMIF: return std::make_unique<MifReader>(base_path);
    case kSourceSHP: return std::make_unique<ShpReader>(base_path, settings);
    case kSourceTAB: return std::make_unique<TabReader>(base_path);
    case kSourceCGF: return std::make_unique<CgfReader>(base_path, settings);
    default: throw KvError(kGeneral);
  }
}

}  // namespace korvo::creation
