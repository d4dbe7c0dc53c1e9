// Pieces shared by the polyline readers.
#include <algorithm>
#include <charconv>
#include <cstring>

#include "creation/readers.h"
#include "base/errors.h"
#include "base/numtext.h"
#include "formats/datfile.h"

namespace korvo::creation {

void CachedFile::open(const std::string& path, std::size_t block_size) {
  f_.open(platform::find_case_insensitive(path), platform::File::Mode::Read);
  size_ = f_.size();
  block_size_ = block_size;
  buf_.assign(block_size, 0);
  block_ = -1;
  len_ = 0;
}

bool CachedFile::read(int64_t offset, void* dst, std::size_t n) {
  if (offset < 0 || static_cast<uint64_t>(n) > static_cast<uint64_t>(size_) ||
      offset > size_ - static_cast<int64_t>(n))
    return false;
  const int64_t bs = static_cast<int64_t>(block_size_);
  const int64_t b = offset / bs;
  const std::size_t in = static_cast<std::size_t>(offset - b * bs);
  if (in + n > block_size_) {  // spans a block end: read directly
    f_.read_at(offset, dst, n);
    return true;
  }
  if (b != block_) {
    block_ = -1;
    len_ = f_.read_some_at(b * bs, buf_.data(), block_size_);
    block_ = b;
  }
  if (in + n > len_) return false;
  std::memcpy(dst, buf_.data() + in, n);
  return true;
}

std::string quoted_unit(TCoordinate coord) {
  switch (coord) {
    case XYMiles: return "\"mi\"";
    case XYKm: return "\"km\"";
    case XYInch: return "\"in\"";
    case XYft:
    case XYsurveyft: return "\"ft\"";
    case XYyd: return "\"yd\"";
    case XYmm: return "\"mm\"";
    case XYcm: return "\"cm\"";
    case XYm: return "\"m\"";
    case XYnmi: return "\"nmi\"";
    case XYlink: return "\"link\"";
    case XYchain: return "\"chain\"";
    case XYrod: return "\"rod\"";
    case XYdm: return "\"dm\"";
    case XYpoint: return "\"point\"";
    default: return "";
  }
}

std::string default_coordsys(TCoordinate coord, double x1, double y1, double x2, double y2) {
  if (coord == LatLong) return "CoordSys Earth Projection 1, 0";
  return "CoordSys NonEarth Units " + quoted_unit(coord) + " Bounds (" + format_file(x1) + ", " +
         format_file(y1) + ") (" + format_file(x2) + ", " + format_file(y2) + ")";
}

void check_table_records(const std::string& path, int64_t objects) {
  const std::string real = platform::find_case_insensitive(path);
  if (!platform::file_exists(real)) return;
  TDatFile t;
  if (!t.OpenRead(real)) throw SourceCut("The table " + real + " is cut short or cannot be read");
  if (t.RecordCount() != objects)
    throw SourceCut("The table " + real + " holds " + std::to_string(t.RecordCount()) + " records for " +
                    std::to_string(objects) + " objects");
}

double mif_number(const char* begin, const char* end) {
  while (begin < end && (*begin == ' ' || *begin == '\t')) ++begin;
  if (begin < end && *begin == '+') ++begin;
  double v = 0;
  auto r = std::from_chars(begin, end, v, std::chars_format::general);
  if (r.ec != std::errc()) return 0;
  return v;
}

}  // namespace korvo::creation
