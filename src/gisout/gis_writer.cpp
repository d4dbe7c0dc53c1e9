#include "gisout/gis_writer.h"

#include <cmath>
#include <cstdio>

#include "base/errors.h"
#include "base/numtext.h"
#include "gisout/formats.h"
#include "gisout/tab_library.h"
#include "platform/platform.h"

namespace korvo {

// ---- TGISWrite ------------------------------------------------------------------

void TGISWrite::SetOptimizePLinesSections(bool on) {
  if (on == optimize_) return;
  bool pending = received_ < announced_ || join_received_ < join_announced_;
  if (pending)
    throw KvError(kGeneral, "Can not change the OptimizePLinesSections property during processing sections.");
  optimize_ = on;
}

void TGISWrite::Begin(int32_t field_count, uint8_t feature_type) {
  if (field_count < 0 || field_count > 255 || feature_type > ft_None)
    throw KvError(kGeneral, "Invalid layer definition");
  files_.abandon();
  field_count_ = field_count;
  field_counter_ = 0;
  fields_.assign(static_cast<size_t>(field_count) + 1, TFieldInfo{});
  feature_type_ = feature_type;
  announced_ = received_ = 0;
  join_announced_ = join_received_ = 0;
  open_ = true;
}

void TGISWrite::AddField(const std::string& name, int32_t type, int32_t width, int32_t decimals) {
  if (!open_) throw KvError(kGeneral, "Writer not open");
  if (field_counter_ >= field_count_) throw KvError(kGeneral, "More fields than declared");
  if (type < fld_Char || type > fld_Logical) throw KvError(kGeneral, "Unknown field type");
  ++field_counter_;
  TFieldInfo& f = fields_[static_cast<size_t>(field_counter_)];
  f.type = static_cast<uint8_t>(type);
  f.width = static_cast<uint8_t>(width);
  f.decimals = static_cast<uint8_t>(decimals);
  f.name = name;
}

void TGISWrite::require_record_start() const {
  if (!open_) throw KvError(kGeneral, "Writer not open");
  if (field_counter_ < field_count_) throw KvError(kGeneral, "Fields missing");
  if (received_ < announced_ || join_received_ < join_announced_)
    throw KvError(kGeneral, "Previous record is incomplete");
}

void TGISWrite::NewRecord(int32_t n, const std::string& values) {
  require_record_start();
  if (n < 0) throw KvError(kGeneral, "Negative section count");
  if (!optimize_ || n < 2 || feature_type_ != ft_Polyline) BeginRecord(n, values);
  else BeginJoinedRecord(n, values);
}

void TGISWrite::BeginJoinedRecord(int32_t n, const std::string& values) {
  join_announced_ = n;
  join_received_ = 0;
  join_remaining_ = n;
  join_values_ = values;
  join_count_ = 0;
}

void TGISWrite::AddJoinedSection(const TSegments& section) {
  ++join_received_;
  TSegments* prev = join_count_ > 0 ? &join_sections_[static_cast<size_t>(join_count_ - 1)] : nullptr;
  const TFloatPoint& start = section.points[0];
  if (prev && prev->points[static_cast<size_t>(prev->last)].x == start.x &&
      prev->points[static_cast<size_t>(prev->last)].y == start.y) {
    for (int32_t i = 1; i <= section.last; ++i) prev->add(section.points[static_cast<size_t>(i)].x, section.points[static_cast<size_t>(i)].y);
    --join_remaining_;
  } else {
    if (static_cast<size_t>(join_count_) >= join_sections_.size()) join_sections_.emplace_back();
    TSegments& s = join_sections_[static_cast<size_t>(join_count_++)];
    s.clear();
    for (int32_t i = 0; i <= section.last; ++i) s.add(section.points[static_cast<size_t>(i)].x, section.points[static_cast<size_t>(i)].y);
  }
  if (join_received_ == join_announced_) {
    join_announced_ = join_received_ = 0;
    BeginRecord(join_remaining_, join_values_);
    for (int32_t i = 0; i < join_count_; ++i) WriteSection(0, join_sections_[static_cast<size_t>(i)]);
  }
}

void TGISWrite::BeginRecord(int32_t n, const std::string&) {
  announced_ = n;
  received_ = 0;
}

void TGISWrite::WriteSection(int32_t, const TSegments&) { ++received_; }

void TGISWrite::AddSection(int32_t ring, const TSegments& section) {
  if (!open_) throw KvError(kGeneral, "Writer not open");
  bool joining = join_received_ < join_announced_;
  if (!joining && received_ >= announced_) throw KvError(kGeneral, "More sections than announced");
  if (section.last < 0 || static_cast<size_t>(section.last) >= section.points.size())
    throw KvError(kGeneral, "Empty or inconsistent section");
  const TSegments* s = &section;
  if (feature_type_ == ft_Region) {
    const TFloatPoint& a = section.points[0];
    const TFloatPoint& b = section.points[static_cast<size_t>(section.last)];
    if (a.x != b.x || a.y != b.y) {
      // The gap relative to the magnitude of the coordinates; magnitudes, not
      // signed values, so that western longitudes and southern latitudes work.
      double gap = std::fabs(a.x - b.x) + std::fabs(a.y - b.y);
      double scale = (std::fabs(a.x) + std::fabs(b.x)) / 2 + (std::fabs(a.y) + std::fabs(b.y)) / 2;
      if (!(gap / scale <= 0.0001)) throw KvError(kGeneral, "Region objects must be closed");
      closed_ = section;
      closed_.points[static_cast<size_t>(closed_.last)] = a;
      s = &closed_;
    }
  }
  if (!joining) WriteSection(ring, *s);
  else AddJoinedSection(*s);
}

void TGISWrite::AddSegment(int32_t ring, double x1, double y1, double x2, double y2) {
  scratch_.clear();
  scratch_.add(x1, y1);
  scratch_.add(x2, y2);
  AddSection(ring, scratch_);
}

void TGISWrite::AddLine(const std::string& values, double x1, double y1, double x2, double y2) {
  if (feature_type_ == ft_None) return;
  NewRecord(1, values);
  AddSegment(0, x1, y1, x2, y2);
}

void TGISWrite::Close() {
  files_.commit();
  fields_.clear();
  open_ = false;
}

void TGISWrite::Discard() {
  files_.abandon();
  TGISWrite::Close();
}

std::string TGISWrite::out_path(const std::string& ext) {
  if (!files_.started()) files_.start(FileName, FileExtensions());
  return files_.staged(ext);
}

std::vector<std::string> TGISWrite::SplitValues(const std::string& values) const {
  std::vector<std::string> v = SplitValueText(values);
  if (static_cast<int32_t>(v.size()) > field_count_)
    throw KvError(kGeneral, "Record has more values than fields");
  return v;
}

const std::string& TGISWrite::ValueAt(const std::vector<std::string>& v, int32_t i) {
  static const std::string blank = " ";
  return i >= 0 && static_cast<size_t>(i) < v.size() ? v[static_cast<size_t>(i)] : blank;
}

// ---- record value text ----------------------------------------------------------------

std::vector<std::string> SplitValueText(const std::string& text) {
  std::vector<std::string> out;
  const char* p = text.c_str();
  auto blank = [](char c) { return c != '\0' && static_cast<unsigned char>(c) <= ' '; };
  while (blank(*p)) ++p;
  while (*p) {
    std::string s;
    if (*p == '"') {
      ++p;
      while (*p) {
        if (*p == '"') {
          if (p[1] == '"') {
            s += '"';
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        s += *p++;
      }
    } else {
      const char* b = p;
      while (*p && static_cast<unsigned char>(*p) > ' ' && *p != ',') ++p;
      s.assign(b, p);
    }
    out.push_back(std::move(s));
    while (blank(*p)) ++p;
    if (*p == ',') {
      if (p[1] == '\0') out.emplace_back();
      do ++p;
      while (blank(*p));
    }
  }
  return out;
}

std::string QuoteValue(const std::string& text) {
  std::string s = "\"";
  for (char c : text) {
    if (c == '"') s += '"';
    s += c;
  }
  s += '"';
  return s;
}

void RecordText::sep() {
  if (!first_) s_ += ',';
  first_ = false;
}
RecordText& RecordText::num(double v) {
  sep();
  s_ += format_file(v);
  return *this;
}
RecordText& RecordText::integer(int64_t v) {
  sep();
  s_ += std::to_string(v);
  return *this;
}
RecordText& RecordText::text(const std::string& v) {
  sep();
  s_ += QuoteValue(v);
  return *this;
}
RecordText& RecordText::date(int y, int m, int d) {
  sep();
  char b[32];
  std::snprintf(b, sizeof b, "%04d%02d%02d", y, m, d);
  s_ += b;
  return *this;
}
RecordText& RecordText::logical(bool v) {
  sep();
  s_ += v ? '1' : '0';
  return *this;
}

void TGISArray::clear() {
  feature_type = ft_None;
  min_x = min_y = 1.0E38;
  max_x = max_y = -1.0E38;
  fields.clear();
  records.clear();
  record_count = 0;
}

// ---- factory -----------------------------------------------------------------------------

std::unique_ptr<TGISWrite> CreateGISWriter(TGISFormat format, TGISArray* array) {
  switch (format) {
    case gf_SHP: return std::make_unique<gis::TGISWriteSHP>();
    case gf_GML2: return std::make_unique<gis::TGISWriteGML2>();
    case gf_KML2: return std::make_unique<gis::TGISWriteKML2>();
    case gf_GeoJSON: return std::make_unique<gis::TGISWriteGeoJSON>();
    case gf_GPKG:
      if (gis::TabLibrary* lib = gis::tab_library(); lib && lib->has_gpkg())
        return std::make_unique<gis::TGISWriteGPKG>(*lib);
      throw KvError(kNotImplemented, "GeoPackage output needs GDAL 3 with its GPKG driver");
    case gf_Array:
      if (!array) throw KvError(kInternal, "No result array for the array writer");
      return std::make_unique<gis::TGISWriteArray>(*array);
    case gf_MITAB:
      if (gis::TabLibrary* lib = gis::tab_library()) return std::make_unique<gis::TGISWriteMITAB>(*lib);
      break;
    case gf_MFAL:
#ifdef _WIN32
      if (gis::MfalLibrary* lib = gis::mfal_library()) return std::make_unique<gis::TGISWriteMFAL>(*lib);
#endif
      break;
    default: break;
  }
  return std::make_unique<gis::TGISWriteMIF>();
}

TGISArray& NetworkResultArray() {
  static TGISArray a;
  return a;
}
TGISArray& CalcResultArray() {
  static TGISArray a;
  return a;
}

namespace {
std::unique_ptr<TGISWrite> layer_writer(TKorvoBase& base, TGISFormat f, TGISArray& array, const std::string& name) {
  auto w = CreateGISWriter(f, &array);
  w->FileName = base.file(name);
  w->CoordSysText = base.coordsys();
  w->EpsgCode = base.Epsg;
  // The default 4326 would label a planar network as degrees.
  w->EpsgKnown = base.EpsgSet || base.coord() == LatLong;
  w->CompactStyle = base.CompactMIF;
  return w;
}
}  // namespace

std::unique_ptr<TGISWrite> CreateLayerWriter(TKorvoBase& base, const std::string& name) {
  return layer_writer(base, base.gis_format(), NetworkResultArray(), name);
}

std::unique_ptr<TGISWrite> CreateLayerWriter(TKorvoBase& base, TGISFormat calc_format, const std::string& name) {
  TGISFormat f = calc_format != gf_None ? calc_format : base.gis_format();
  return layer_writer(base, f, CalcResultArray(), name);
}

namespace {
bool same_text_ignoring_case(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string path_for(const TKorvoBase& base, const std::vector<std::string>& exts, const std::string& name) {
  std::string p = platform::is_absolute_path(name) ? name : base.directory() + name;
  const std::size_t dot = p.find_last_of('.');
  const std::size_t sep = p.find_last_of("/\\");
  if (dot == std::string::npos || (sep != std::string::npos && dot <= sep + 1)) return p;
  for (const std::string& e : exts)
    if (same_text_ignoring_case(p.substr(dot), e)) return p.substr(0, dot);
  return p;
}
}  // namespace

std::string output_path(const TKorvoBase& base, const TGISWrite& w, const std::string& name) {
  return path_for(base, w.FileExtensions(), name);
}

std::string output_path(const TKorvoBase& base, TGISFormat format, const std::string& name) {
  TGISArray scratch;
  return path_for(base, CreateGISWriter(format, &scratch)->FileExtensions(), name);
}

int32_t MitabBindState() { return gis::tab_bind_state(); }
int32_t MfalBindState() {
#ifdef _WIN32
  return gis::mfal_bind_state();
#else
  return -2;
#endif
}

// ---- helpers of the writers ------------------------------------------------------------

namespace gis {

std::string fmt(double v) { return format_file(v); }

bool logical_true(const std::string& v) {
  if (v.empty()) return false;
  char c = v[0];
  return c == '1' || c == 'T' || c == 't' || c == 'Y' || c == 'y';
}

std::string cp1252_to_utf8(const std::string& s) {
  static const uint16_t high[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    uint32_t u = c;
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') u = 0xFFFD;  // not allowed in XML
    else if (c >= 0x80 && c < 0xA0) u = high[c - 0x80] ? high[c - 0x80] : 0xFFFD;
    if (u < 0x80) {
      out += static_cast<char>(u);
    } else if (u < 0x800) {
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (u >> 12));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return out;
}

std::string xml_escape_utf8(const std::string& s) {
  std::string e;
  e.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '"': e += "&quot;"; break;
      case '&': e += "&amp;"; break;
      case '\'': e += "&apos;"; break;
      case '<': e += "&lt;"; break;
      case '>': e += "&gt;"; break;
      default: e += c;
    }
  }
  return cp1252_to_utf8(e);
}

std::string xml_name(const std::string& s) {
  std::string n;
  for (char c : s) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
              c == '.';
    n += ok ? c : '_';
  }
  if (n.empty() || !((n[0] >= 'A' && n[0] <= 'Z') || (n[0] >= 'a' && n[0] <= 'z') || n[0] == '_')) n = "_" + n;
  return n;
}

std::string base_name(const std::string& path) {
  size_t b = 0;
  for (size_t i = 0; i < path.size(); ++i)
    if (platform::is_separator(path[i])) b = i + 1;
  return path.substr(b);
}

}  // namespace gis
}  // namespace korvo
