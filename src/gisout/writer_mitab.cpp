#include <cctype>
#include <cstdlib>

#include "base/errors.h"
#include "base/numtext.h"
#include "gisout/formats.h"
#include "gisout/tab_library.h"
#include "platform/platform.h"

namespace korvo::gis {

namespace {
// Splits "CoordSys ... Bounds (x1, y1) (x2, y2)" into the projection text and
// its bounds; false when there is no bounds clause (or it does not parse).
bool split_bounds(const std::string& cs, std::string& proj, double b[4]) {
  std::string upper = cs;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  size_t at = upper.find("BOUNDS");
  if (at == std::string::npos) return false;
  proj = cs.substr(0, at);
  size_t p = at + 6;
  for (int pair = 0; pair < 2; ++pair) {
    size_t open = cs.find('(', p), comma = cs.find(',', open), close = cs.find(')', comma);
    if (open == std::string::npos || comma == std::string::npos || close == std::string::npos) return false;
    std::string a = cs.substr(open + 1, comma - open - 1), c = cs.substr(comma + 1, close - comma - 1);
    while (!a.empty() && a.back() == ' ') a.pop_back();
    while (!c.empty() && c.back() == ' ') c.pop_back();
    if (!parse_number(a.c_str(), b[2 * pair]) || !parse_number(c.c_str(), b[2 * pair + 1])) return false;
    p = close + 1;
  }
  return true;
}
}  // namespace

TGISWriteMITAB::~TGISWriteMITAB() {
  if (open_) Discard();
}

void TGISWriteMITAB::Begin(int32_t field_count, uint8_t feature_type) {
  TGISWrite::Begin(field_count, feature_type);
  std::string proj;
  double b[4] = {0, 0, 0, 0};
  if (!split_bounds(CoordSysText, proj, b)) {
    proj = CoordSysText;
    b[0] = b[1] = b[2] = b[3] = 0;
  }
  // west x1, south y1, east x2, north y2
  ds_ = lib_.create(out_path(".tab"), proj, b[3], b[1], b[2], b[0]);
  if (!ds_) throw FileError("cannot create " + FileName + ".tab");
}

void TGISWriteMITAB::AddField(const std::string& name, int32_t type, int32_t width, int32_t decimals) {
  TGISWrite::AddField(name, type, width, decimals);
  const TFieldInfo& f = fields_[static_cast<size_t>(field_counter_)];
  lib_.add_field(ds_, name, f.type, f.width, f.decimals);
}

void TGISWriteMITAB::BeginRecord(int32_t n, const std::string& values) {
  std::vector<std::string> v = SplitValues(values);
  TGISWrite::BeginRecord(n, values);
  if (feature_type_ == ft_None) n = 0;  // sections of a table-only layer are ignored
  int cls = n == 0 ? 0 : feature_type_ == ft_Polyline ? 5 : feature_type_ == ft_Point ? 1 : 7;
  feature_ = lib_.create_feature(ds_, cls);
  if (!feature_) throw KvError(kGeneral, "TAB feature not created");
  for (int32_t i = 0; i < field_count_; ++i) lib_.set_field(feature_, i, ValueAt(v, i));
  if (PenWidth < 8 || PenWidth > 10) lib_.set_pen(feature_, PenWidth, PenPattern, PenColor);
  if (feature_type_ == ft_Region) lib_.set_brush(feature_, BrushForeColor, BrushBackColor, BrushPattern, 1);
  if (n == 0) write_feature();
}

void TGISWriteMITAB::WriteSection(int32_t ring, const TSegments& s) {
  TGISWrite::WriteSection(ring, s);
  if (!feature_) return;
  xs_.resize(static_cast<size_t>(s.count()));
  ys_.resize(static_cast<size_t>(s.count()));
  for (int32_t i = 0; i < s.count(); ++i) {
    xs_[static_cast<size_t>(i)] = s.points[static_cast<size_t>(i)].x;
    ys_[static_cast<size_t>(i)] = s.points[static_cast<size_t>(i)].y;
  }
  int part = ring < 0 && feature_type_ == ft_Region ? 1 - received_ : received_ - 1;
  lib_.set_points(feature_, part, s.count(), xs_.data(), ys_.data());
  if (received_ == announced_) write_feature();
}

void TGISWriteMITAB::write_feature() {
  bool ok = lib_.write_feature(ds_, feature_);
  lib_.destroy_feature(feature_);
  feature_ = nullptr;
  if (!ok) throw FileError("cannot write a feature to " + FileName + ".tab");
}

void TGISWriteMITAB::AddPoint(const std::string& values, double x, double y) {
  require_record_start();
  if (feature_type_ == ft_None) {
    BeginRecord(0, values);
    return;
  }
  BeginRecord(1, values);
  TSegments s;
  s.add(x, y);
  TGISWrite::WriteSection(0, s);
  lib_.set_points(feature_, 0, 1, &x, &y);
  lib_.set_symbol(feature_, SymbolShape, SymbolSize, SymbolColor);
  write_feature();
}

void TGISWriteMITAB::Close() {
  if (open_ && ds_) {
    if (feature_) {
      lib_.destroy_feature(feature_);
      feature_ = nullptr;
    }
    lib_.close(ds_);
    ds_ = nullptr;
    if (feature_type_ == ft_None) {
      platform::remove_file(out_path(".map"));
      platform::remove_file(out_path(".id"));
    }
  }
  TGISWrite::Close();
}

void TGISWriteMITAB::Discard() {
  if (feature_) {
    lib_.destroy_feature(feature_);
    feature_ = nullptr;
  }
  if (ds_) lib_.close(ds_);
  ds_ = nullptr;
  discard_files();
  TGISWrite::Close();
}

}  // namespace korvo::gis
