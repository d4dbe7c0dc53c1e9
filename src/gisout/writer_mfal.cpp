// Native MapInfo tables through MapInfo's feature access library (Windows).
#ifdef _WIN32
#include <cstring>

#include "base/errors.h"
#include "gisout/formats.h"
#include "gisout/tab_library.h"

namespace korvo::gis {

namespace {
constexpr int kFieldDefSize = 40;
constexpr size_t kCoordSysValueSize = 1024;  // generous: the library fills it in

uint8_t mfal_type(uint8_t t) {
  static const uint8_t map[8] = {0, 1, 3, 4, 2, 8, 5, 6};
  return t <= 7 ? map[t] : 1;
}

struct Geometry {
  unsigned char b[128] = {0};
  void i32(int off, int32_t v) { std::memcpy(b + off, &v, 4); }
  void i16(int off, int16_t v) { std::memcpy(b + off, &v, 2); }
  void dbl(int off, double v) { std::memcpy(b + off, &v, 8); }
  void ptr(int off, const void* p) {
    uint32_t a = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
    std::memcpy(b + off, &a, 4);
  }
};

std::vector<double> interleave(const TSegments& s) {
  std::vector<double> v;
  v.reserve(static_cast<size_t>(s.count()) * 2);
  for (int32_t i = 0; i < s.count(); ++i) {
    v.push_back(s.points[static_cast<size_t>(i)].x);
    v.push_back(s.points[static_cast<size_t>(i)].y);
  }
  return v;
}
}  // namespace

TGISWriteMFAL::~TGISWriteMFAL() {
  if (open_) Discard();
}

void TGISWriteMFAL::Begin(int32_t field_count, uint8_t feature_type) {
  TGISWrite::Begin(field_count, feature_type);
  defs_.assign(static_cast<size_t>(field_count) * kFieldDefSize, 0);
  if (field_count == 0) create_table();
}

void TGISWriteMFAL::create_table() {
  std::vector<unsigned char> cs(kCoordSysValueSize, 0);
  lib_.coordsys(CoordSysText.c_str(), cs.data());
  std::string tab = out_path(".tab");
  table_ = lib_.create(tab.c_str(), defs_.data(), field_count_, cs.data(), 5);
  if (!table_) throw FileError("cannot create " + tab);
}

void TGISWriteMFAL::AddField(const std::string& name, int32_t type, int32_t width, int32_t decimals) {
  if (name.size() > 31) throw KvError(kGeneral, "Field name is longer than 31");
  TGISWrite::AddField(name, type, width, decimals);
  const TFieldInfo& f = fields_[static_cast<size_t>(field_counter_)];
  unsigned char* d = defs_.data() + static_cast<size_t>(field_counter_ - 1) * kFieldDefSize;
  std::memcpy(d, name.data(), name.size());
  d[32] = mfal_type(f.type);
  d[33] = f.width;
  d[34] = f.decimals;
  if (field_counter_ == field_count_) create_table();
}

void TGISWriteMFAL::write(const void* geometry) {
  int32_t id = 0;
  lib_.write(table_, tab_values_.c_str(), const_cast<void*>(geometry), &id);
}

void TGISWriteMFAL::BeginRecord(int32_t n, const std::string& values) {
  std::vector<std::string> v = SplitValues(values);
  TGISWrite::BeginRecord(n, values);
  tab_values_.clear();
  for (int32_t i = 0; i < field_count_; ++i) {
    if (i) tab_values_ += '\t';
    tab_values_ += ValueAt(v, i);
  }
  sections_.clear();
  points_.clear();
  if (n == 0 || feature_type_ == ft_None) {
    Geometry g;
    g.i32(0, 200);
    write(g.b);
  }
}

void TGISWriteMFAL::WriteSection(int32_t ring, const TSegments& s) {
  TGISWrite::WriteSection(ring, s);
  if (feature_type_ == ft_None) return;
  Geometry g;
  if (feature_type_ == ft_Point) {
    if (received_ == 1) {
      g.i32(0, 201);
      g.dbl(8, s.points[0].x);
      g.dbl(16, s.points[0].y);
      g.i16(24, SymbolShape);
      g.i32(28, SymbolColor);
      g.i16(32, SymbolSize);
      write(g.b);
    }
    return;
  }
  if (feature_type_ == ft_Polyline && announced_ == 1) {
    if (s.count() == 2) {
      g.i32(0, 202);
      g.dbl(8, s.points[0].x);
      g.dbl(16, s.points[0].y);
      g.dbl(24, s.points[1].x);
      g.dbl(32, s.points[1].y);
      g.i32(40, PenWidth);
      g.i32(44, PenPattern);
      g.i32(48, 2);
      g.i32(52, PenColor);
    } else {
      std::vector<double> pts = interleave(s);
      g.i32(0, 204);
      g.i32(8, s.count());
      g.i16(16, static_cast<int16_t>(PenWidth));
      g.i32(20, PenPattern);
      g.i32(24, 2);
      g.i32(28, PenColor);
      g.ptr(32, pts.data());
      write(g.b);
      return;
    }
    write(g.b);
    return;
  }
  points_.push_back(interleave(s));
  if (received_ < announced_) return;
  std::vector<unsigned char> table(static_cast<size_t>(announced_) * 12, 0);
  for (size_t i = 0; i < points_.size(); ++i) {
    int32_t k = static_cast<int32_t>(points_[i].size() / 2);
    std::memcpy(&table[i * 12], &k, 4);
    uint32_t a = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(points_[i].data()));
    std::memcpy(&table[i * 12 + 8], &a, 4);
  }
  if (feature_type_ == ft_Region) {
    g.i32(0, 205);
    g.i32(8, announced_);
    g.i16(12, static_cast<int16_t>(PenWidth));
    g.i32(16, PenPattern);
    g.i32(20, 2);
    g.i32(24, PenColor);
    g.i32(28, BrushPattern);
    g.i32(32, BrushForeColor);
    g.i32(36, BrushBackColor);
    g.ptr(64, table.data());
  } else {
    g.i32(0, 210);
    g.i32(8, announced_);
    g.i16(16, static_cast<int16_t>(PenWidth));
    g.i32(20, PenPattern);
    g.i32(24, 2);
    g.i32(28, PenColor);
    g.ptr(48, table.data());
  }
  write(g.b);
}

void TGISWriteMFAL::AddPoint(const std::string& values, double x, double y) {
  require_record_start();
  std::vector<std::string> v = SplitValues(values);
  tab_values_.clear();
  for (int32_t i = 0; i < field_count_; ++i) {
    if (i) tab_values_ += '\t';
    tab_values_ += ValueAt(v, i);
  }
  Geometry g;
  g.i32(0, 201);
  g.dbl(8, x);
  g.dbl(16, y);
  g.i16(24, SymbolShape);
  g.i32(28, SymbolColor);
  g.i16(32, SymbolSize);
  write(g.b);
}

void TGISWriteMFAL::Close() {
  if (open_ && table_) {
    lib_.close(table_);
    table_ = nullptr;
  }
  TGISWrite::Close();
}

void TGISWriteMFAL::Discard() {
  if (table_) lib_.close(table_);
  table_ = nullptr;
  discard_files();
  TGISWrite::Close();
}

}  // namespace korvo::gis
#endif
