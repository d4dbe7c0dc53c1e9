#include <cmath>
#include <cstdlib>

#include "base/numtext.h"
#include "gisout/formats.h"

namespace korvo::gis {

void TGISWriteArray::Begin(int32_t field_count, uint8_t feature_type) {
  TGISWrite::Begin(field_count, feature_type);
  a_.clear();
  a_.feature_type = feature_type;
}

void TGISWriteArray::AddField(const std::string& name, int32_t type, int32_t width, int32_t decimals) {
  TGISWrite::AddField(name, type, width, decimals);
  a_.fields.push_back(fields_[static_cast<size_t>(field_counter_)]);
}

namespace {
TGISValue convert(uint8_t type, const std::string& v) {
  bool blank = v.find_first_not_of(' ') == std::string::npos;
  double d = 0;
  switch (type) {
    case fld_Char: return v;
    case fld_Integer:
    case fld_SmallInt:
      if (blank || !parse_number(v.c_str(), d) || !(std::fabs(d) < 2147483648.0)) return std::monostate{};
      return static_cast<int32_t>(std::nearbyint(d));
    case fld_Decimal:
    case fld_Float:
      if (blank || !parse_number(v.c_str(), d)) return std::monostate{};
      return d;
    case fld_Date: {
      if (v.size() != 8 || v.find_first_not_of("0123456789") != std::string::npos) return std::monostate{};
      TDate t{std::atoi(v.substr(0, 4).c_str()), std::atoi(v.substr(4, 2).c_str()), std::atoi(v.substr(6, 2).c_str())};
      return t;
    }
    case fld_Logical: return logical_true(v);
    default: return std::monostate{};
  }
}
}  // namespace

TRec& TGISWriteArray::append(int32_t sections, const std::string& values) {
  std::vector<std::string> v = SplitValues(values);
  ++a_.record_count;
  int32_t highest = static_cast<int32_t>(a_.records.size()) - 1;
  if (a_.record_count >= highest) {
    int32_t grow = static_cast<int32_t>(std::nearbyint(0.3 * (highest < 0 ? 0 : highest)));
    if (grow <= 50) grow = 50;
    size_t len = static_cast<size_t>((highest < 0 ? 0 : highest) + grow);
    if (len < static_cast<size_t>(a_.record_count)) len = static_cast<size_t>(a_.record_count);
    a_.records.resize(len);
  }
  TRec& r = a_.records[static_cast<size_t>(a_.record_count - 1)];
  r.values.clear();
  for (int32_t i = 0; i < field_count_; ++i) r.values.push_back(convert(fields_[static_cast<size_t>(i + 1)].type, ValueAt(v, i)));
  r.geometry.assign(static_cast<size_t>(sections), {});
  return r;
}

void TGISWriteArray::widen(double x, double y) {
  if (x < a_.min_x) a_.min_x = x;
  if (x > a_.max_x) a_.max_x = x;
  if (y < a_.min_y) a_.min_y = y;
  if (y > a_.max_y) a_.max_y = y;
}

void TGISWriteArray::BeginRecord(int32_t n, const std::string& values) {
  append(n, values);
  TGISWrite::BeginRecord(n, values);
}

void TGISWriteArray::WriteSection(int32_t ring, const TSegments& s) {
  TGISWrite::WriteSection(ring, s);
  TRec& r = a_.records[static_cast<size_t>(a_.record_count - 1)];
  TFloatPointArray& pts = r.geometry[static_cast<size_t>(received_ - 1)];
  pts.assign(s.points.begin(), s.points.begin() + s.count());
  for (const TFloatPoint& p : pts) widen(p.x, p.y);
}

void TGISWriteArray::AddPoint(const std::string& values, double x, double y) {
  require_record_start();
  TRec& r = append(1, values);
  r.geometry[0].push_back({x, y});
  widen(x, y);
}

void TGISWriteArray::Close() { TGISWrite::Close(); }

void TGISWriteArray::Discard() {
  a_.clear();
  TGISWrite::Close();
}

}  // namespace korvo::gis
