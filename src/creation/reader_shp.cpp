// Shapefile source: records in .shx order; PolyLine, PolyLineZ and PolyLineM
// of one part. Z and M values are ignored.
#include <cstring>

#include "creation/readers_impl.h"
#include "base/errors.h"

namespace korvo::creation {

namespace {
int32_t be32(const unsigned char* p) {
  return static_cast<int32_t>((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]);
}
bool polyline_type(int32_t t) { return t == 3 || t == 13 || t == 23; }

// Both files carry their own length in 16-bit words at offset 24; a file
// shorter than that has been cut.
void check_length(const CachedFile& f, const unsigned char* header) {
  const int64_t declared = int64_t(be32(header + 24)) * 2;
  if (declared > f.size()) throw SourceCut("The file " + f.path() + " is cut short");
}

}  // namespace

ShpReader::ShpReader(const std::string& base_path, const ReaderSettings& s) : base_(base_path), settings_(s) {
  files = {base_ + ".shp", base_ + ".shx"};
}

void ShpReader::open() {
  shx_.open(base_ + ".shx", 8192);
  shp_.open(base_ + ".shp", 8192);
  unsigned char h[100];
  if (!shp_.read(0, h, 100)) throw SourceCut("The file " + shp_.path() + " is cut short");
  check_length(shp_, h);
  unsigned char xh[100];
  if (!shx_.read(0, xh, 100) || (shx_.size() - 100) % 8 != 0)
    throw SourceCut("The file " + shx_.path() + " is cut short");
  check_length(shx_, xh);
  const int32_t type = le32(h + 32);
  if (!polyline_type(type))
    throw KvError(kInvalidShapefile, "The master shapetype is " + std::to_string(type) + " - error");
  double box[4];
  std::memcpy(box, h + 36, sizeof box);
  coordsys = settings_.coordsys_arg.empty() ? default_coordsys(settings_.coord, box[0], box[1], box[2], box[3])
                                            : settings_.coordsys_arg;
  count_ = shx_.size() >= 100 ? (shx_.size() - 100) / 8 : 0;
  if (count_ <= 0) throw KvError(kNoObjects);
  k_ = 0;
}

bool ShpReader::next(SourceObject& obj) {
  if (k_ >= count_) return false;
  ++k_;
  obj.xy.clear();
  obj.count = 0;
  obj.kind = ObjKind::kBad;
  unsigned char e[8];
  if (!shx_.read(100 + 8 * (k_ - 1), e, 8)) return true;
  const int64_t rec = int64_t(be32(e)) * 2;
  unsigned char r[52];
  // Record header, then shape type, box, parts and points: what a one-part
  // polyline needs before its points. Shorter records are only null shapes.
  // A record that starts or ends past the end of the .shp was cut off.
  if (!shp_.read(rec, r, 12)) {
    if (rec < 0) return true;
    throw SourceCut("The file " + shp_.path() + " is cut short");
  }
  const int64_t clen = int64_t(be32(r + 4)) * 2;
  if (clen < 4) return true;
  if (clen > shp_.size() - (rec + 8)) throw SourceCut("The file " + shp_.path() + " is cut short");
  const int32_t type = le32(r + 8);
  if (!polyline_type(type)) {
    obj.kind = ObjKind::kNotPolyline;
    return true;
  }
  if (clen < 44 || !shp_.read(rec, r, 52)) return true;
  const int32_t parts = le32(r + 8 + 36);
  const int32_t points = le32(r + 8 + 40);
  if (parts != 1) {
    obj.kind = ObjKind::kParts;
    obj.count = parts;
    return true;
  }
  if (points < 2) {
    obj.kind = ObjKind::kFewVertices;
    obj.count = points;
    return true;
  }
  // The record must hold its part index and every point.
  if (48 + int64_t(points) * 16 > clen) return true;
  obj.xy.resize(static_cast<std::size_t>(points) * 2);
  if (!shp_.read(rec + 8 + 48, obj.xy.data(), static_cast<std::size_t>(points) * 16)) {
    obj.xy.clear();
    return true;
  }
  obj.kind = ObjKind::kLine;
  return true;
}

}  // namespace korvo::creation
