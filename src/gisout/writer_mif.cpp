#include "base/errors.h"
#include "gisout/formats.h"

namespace korvo::gis {

TGISWriteMIF::~TGISWriteMIF() {
  if (open_) Discard();
}

void TGISWriteMIF::Begin(int32_t field_count, uint8_t feature_type) {
  TGISWrite::Begin(field_count, feature_type);
  CompactStyle = false;  // MIF always carries its style clauses
  mif_.create(out_path(".mif"));
  mid_.create(out_path(".mid"));
  mif_.line("Version 300");
  mif_.line("Delimiter \",\"");
  if (!CoordSysText.empty() && feature_type != ft_None) mif_.line(CoordSysText);
  mif_.line("Columns " + std::to_string(field_count));
  if (field_count == 0) mif_.line("Data");
}

void TGISWriteMIF::AddField(const std::string& name, int32_t type, int32_t width, int32_t decimals) {
  TGISWrite::AddField(name, type, width, decimals);
  const TFieldInfo& f = fields_[static_cast<size_t>(field_counter_)];
  std::string l = "  " + name;
  switch (f.type) {
    case fld_Char: l += " Char(" + std::to_string(f.width) + ")"; break;
    case fld_Integer: l += " Integer"; break;
    case fld_SmallInt: l += " Smallint"; break;
    case fld_Decimal: l += " Decimal(" + std::to_string(f.width) + "," + std::to_string(f.decimals) + ")"; break;
    case fld_Float: l += " Float"; break;
    case fld_Date: l += " Date"; break;
    default: l += " Logical"; break;
  }
  mif_.line(l);
  if (field_counter_ == field_count_) mif_.line("Data");
}

std::string TGISWriteMIF::mid_line(const std::string& values) const {
  // The text goes out byte for byte; missing values become empty ones so that
  // every line has a value for each column.
  size_t have = SplitValues(values).size();
  std::string l = values;
  if (have < static_cast<size_t>(field_count_)) {
    if (have == 0 && field_count_ > 0) l.clear();
    l.append(static_cast<size_t>(field_count_) - (have == 0 ? 1 : have), ',');
  }
  for (char& c : l)
    if (c == '\r' || c == '\n') c = ' ';
  return l;
}

void TGISWriteMIF::pen_clause() {
  if (PenWidth == 8 || PenWidth == 9 || PenWidth == 10) return;
  if (PenWidth == kDefaultPenWidth && PenPattern == kDefaultPenPattern && PenColor == kDefaultPenColor) return;
  mif_.line("    Pen(" + std::to_string(PenWidth) + "," + std::to_string(PenPattern) + "," + std::to_string(PenColor) + ")");
}

void TGISWriteMIF::brush_clause() {
  if (BrushPattern == kDefaultBrushPattern && BrushForeColor == kDefaultBrushForeColor &&
      BrushBackColor == kDefaultBrushBackColor)
    return;
  mif_.line("    Brush(" + std::to_string(BrushPattern) + "," + std::to_string(BrushForeColor) + "," +
            std::to_string(BrushBackColor) + ")");
}

void TGISWriteMIF::BeginRecord(int32_t n, const std::string& values) {
  std::string mid = mid_line(values);
  TGISWrite::BeginRecord(n, values);
  if (n == 0 || feature_type_ == ft_None) mif_.line("None");
  mid_.line(mid);
}

void TGISWriteMIF::WriteSection(int32_t ring, const TSegments& s) {
  TGISWrite::WriteSection(ring, s);
  if (feature_type_ == ft_None) return;
  const int32_t r = received_, n = announced_, k = s.count();
  auto pt = [&](int32_t i) { return fmt(s.points[static_cast<size_t>(i)].x) + " " + fmt(s.points[static_cast<size_t>(i)].y); };
  if (feature_type_ == ft_Point) {
    if (r == 1) {
      mif_.line("Point " + pt(0));
      mif_.line("    Symbol(" + std::to_string(SymbolShape) + "," + std::to_string(SymbolColor) + "," +
                std::to_string(SymbolSize) + ")");
    }
    return;
  }
  if (r == 1 && n == 1 && feature_type_ == ft_Polyline && k == 2) {
    mif_.line("Line " + pt(0) + " " + pt(1));
  } else {
    if (r == 1) {
      if (feature_type_ == ft_Polyline && n >= 2) mif_.line("Pline multiple " + std::to_string(n));
      else if (feature_type_ == ft_Polyline) mif_.write("Pline ");
      else mif_.line("Region " + std::to_string(n));
    }
    mif_.line(std::to_string(k));
    for (int32_t i = 0; i < k; ++i) mif_.line(pt(i));
  }
  if (r == n && !CompactStyle) {
    if (feature_type_ == ft_Region) brush_clause();
    pen_clause();
  }
}

void TGISWriteMIF::AddLine(const std::string& values, double x1, double y1, double x2, double y2) {
  if (feature_type_ == ft_None) return;
  require_record_start();
  std::string mid = mid_line(values);
  mif_.line("Line " + fmt(x1) + " " + fmt(y1) + " " + fmt(x2) + " " + fmt(y2));
  if (!CompactStyle) pen_clause();
  mid_.line(mid);
}

void TGISWriteMIF::AddPoint(const std::string& values, double x, double y) {
  require_record_start();
  std::string mid = mid_line(values);
  if (feature_type_ == ft_None) {
    mif_.line("None");
  } else {
    mif_.line("Point " + fmt(x) + " " + fmt(y));
    if (!CompactStyle)
      mif_.line("    Symbol(" + std::to_string(SymbolShape) + "," + std::to_string(SymbolColor) + "," +
                std::to_string(SymbolSize) + ")");
  }
  mid_.line(mid);
}

void TGISWriteMIF::Close() {
  if (open_) {
    mif_.close();
    mid_.close();
  }
  TGISWrite::Close();
}

void TGISWriteMIF::Discard() {
  mif_.close_quietly();
  mid_.close_quietly();
  discard_files();
  TGISWrite::Close();
}

}  // namespace korvo::gis
