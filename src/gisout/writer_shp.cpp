#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/errors.h"
#include "base/numtext.h"
#include "gisout/formats.h"
#include "gisout/tab_library.h"
#include "platform/platform.h"

namespace korvo::gis {

// ---- dBase -----------------------------------------------------------------------------

TGISWriteDBF::~TGISWriteDBF() {
  if (open_) {
    dbf_.close_quietly();
    discard_files();
  }
}

void TGISWriteDBF::Begin(int32_t field_count, uint8_t feature_type) {
  TGISWrite::Begin(field_count, feature_type);
  record_count_ = 0;
  record_length_ = 1;
  dbf_width_.assign(static_cast<size_t>(field_count) + 1, 0);
  dbf_dec_.assign(static_cast<size_t>(field_count) + 1, 0);
  dbf_.create(out_path(".dbf"));
  unsigned char h[32] = {0};
  h[0] = 3;
  platform::LocalTime t = platform::local_time();
  h[1] = static_cast<unsigned char>(t.year - 1900);
  h[2] = static_cast<unsigned char>(t.month);
  h[3] = static_cast<unsigned char>(t.day);
  put_le16(h + 8, static_cast<uint16_t>(field_count * 32 + 33));
  put_le16(h + 10, record_length_);
  dbf_.write(h, sizeof h);
  if (field_count == 0) dbf_.write("\x0D", 1);
}

void TGISWriteDBF::AddField(const std::string& name, int32_t type, int32_t width, int32_t decimals) {
  TGISWrite::AddField(name, type, width, decimals);
  const TFieldInfo& f = fields_[static_cast<size_t>(field_counter_)];
  char t = 'N';
  int w = f.width, d = 0;
  switch (f.type) {
    case fld_Char: t = 'C'; break;
    case fld_Integer: w = 11; break;
    case fld_SmallInt: w = 6; break;
    case fld_Decimal: d = f.decimals; break;
    case fld_Float:
      if (w == 0) w = 20;
      d = f.decimals == 0 ? 8 : f.decimals;
      break;
    case fld_Date: t = 'D'; w = 8; break;
    default: t = 'L'; w = 1; break;
  }
  w = std::clamp(w, 1, 100);
  if (t == 'N' && d > 0 && d > w - 2) d = std::max(0, w - 2);
  dbf_width_[static_cast<size_t>(field_counter_)] = static_cast<uint8_t>(w);
  dbf_dec_[static_cast<size_t>(field_counter_)] = static_cast<uint8_t>(d);
  unsigned char desc[32] = {0};
  std::memcpy(desc, name.data(), std::min<size_t>(name.size(), 10));
  desc[11] = static_cast<unsigned char>(t);
  desc[16] = static_cast<unsigned char>(w);
  desc[17] = static_cast<unsigned char>(d);
  dbf_.write(desc, sizeof desc);
  record_length_ = static_cast<uint16_t>(record_length_ + w);
  if (field_counter_ == field_count_) {
    dbf_.write("\x0D", 1);
    unsigned char rl[2];
    put_le16(rl, record_length_);
    dbf_.write_at(10, rl, 2);
  }
}

namespace {
// Right-aligned in the width; a number that does not fit fills the field
// with '*', so that a wrong value is never stored.
std::string right(const std::string& s, int w) {
  if (static_cast<int>(s.size()) > w) return std::string(static_cast<size_t>(w), '*');
  return std::string(static_cast<size_t>(w) - s.size(), ' ') + s;
}
}  // namespace

void TGISWriteDBF::write_dbf_record(const std::string& values) {
  std::vector<std::string> v = SplitValues(values);
  std::string rec = " ";
  for (int32_t i = 1; i <= field_count_; ++i) {
    const std::string& val = ValueAt(v, i - 1);
    const int w = dbf_width_[static_cast<size_t>(i)], d = dbf_dec_[static_cast<size_t>(i)];
    const uint8_t type = fields_[static_cast<size_t>(i)].type;
    bool blank = val.find_first_not_of(' ') == std::string::npos;
    if (type == fld_Char || type == fld_Date) {
      std::string s = val.substr(0, static_cast<size_t>(w));
      rec += s + std::string(static_cast<size_t>(w) - s.size(), ' ');
    } else if (type == fld_Logical) {
      rec += logical_true(val) ? 'T' : 'F';
    } else if (blank) {
      rec += std::string(static_cast<size_t>(w), ' ');  // no value
    } else {
      double x = 0;
      if (!parse_number(val.c_str(), x) || !std::isfinite(x))
        throw KvError(kGeneral, "Value of field " + fields_[static_cast<size_t>(i)].name + " is not a number");
      char buf[400];
      if (type == fld_Integer || type == fld_SmallInt) {
        if (std::fabs(x) >= 1e18) {
          rec += std::string(static_cast<size_t>(w), '*');
          continue;
        }
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(std::nearbyint(x)));
      } else if (std::fabs(x) < 1e100) {
        std::snprintf(buf, sizeof buf, "%.*f", d, x);
      } else {
        buf[0] = '\0';
        rec += std::string(static_cast<size_t>(w), '*');
        continue;
      }
      rec += right(buf, w);
    }
  }
  ++record_count_;
  dbf_.write(rec);
}

void TGISWriteDBF::BeginRecord(int32_t n, const std::string& values) {
  write_dbf_record(values);
  TGISWrite::BeginRecord(n, values);
}

void TGISWriteDBF::Close() {
  if (open_) {
    dbf_.write("\x1A", 1);
    unsigned char c[4];
    put_le32(c, static_cast<uint32_t>(record_count_));
    dbf_.write_at(4, c, 4);
    dbf_.close();
  }
  TGISWrite::Close();
}

void TGISWriteDBF::Discard() {
  dbf_.close_quietly();
  discard_files();
  TGISWrite::Close();
}

// ---- shapefile ------------------------------------------------------------------------------

TGISWriteSHP::~TGISWriteSHP() {
  if (open_) Discard();
}

void TGISWriteSHP::Begin(int32_t field_count, uint8_t feature_type) {
  TGISWriteDBF::Begin(field_count, feature_type);
  geometry_ = false;
  next_pos_ = 100;
  fx0_ = fy0_ = 1e38;
  fx1_ = fy1_ = -1e38;
  if (feature_type == ft_None) return;
  shape_type_ = feature_type == ft_Polyline ? 3 : feature_type == ft_Region ? 5 : 1;
  shp_.create(out_path(".shp"));
  shx_.create(out_path(".shx"));
  geometry_ = true;
  unsigned char h[100] = {0};
  put_be32(h, 9994);
  put_le32(h + 28, 1000);
  put_le32(h + 32, static_cast<uint32_t>(shape_type_));
  shp_.write(h, sizeof h);
  shx_.write(h, sizeof h);
  std::string prj = EpsgKnown ? prj_text(EpsgCode) : std::string();
  if (!prj.empty()) {
    OutFile p;
    p.create(out_path(".prj"));
    p.write(prj);
    p.close();
  }
}

void TGISWriteSHP::BeginRecord(int32_t n, const std::string& values) {
  TGISWriteDBF::BeginRecord(n, values);
  if (!geometry_) return;
  parts_ = n;
  part_index_.clear();
  points_.clear();
  rx0_ = ry0_ = 1e38;
  rx1_ = ry1_ = -1e38;
  if (n == 0) finish_record();
}

namespace {
double signed_area(const TSegments& s) {
  double a = 0;
  for (int32_t i = 0; i < s.last; ++i) {
    const TFloatPoint& p = s.points[static_cast<size_t>(i)];
    const TFloatPoint& q = s.points[static_cast<size_t>(i + 1)];
    a += p.x * q.y - q.x * p.y;
  }
  return a / 2;  // > 0: counter-clockwise
}
}  // namespace

void TGISWriteSHP::WriteSection(int32_t ring, const TSegments& s) {
  TGISWrite::WriteSection(ring, s);
  if (!geometry_) return;
  if (shape_type_ == 1) {
    if (received_ == 1) points_.push_back(s.points[0]);
  } else {
    part_index_.push_back(static_cast<int32_t>(points_.size()));
    size_t start = points_.size();
    points_.insert(points_.end(), s.points.begin(), s.points.begin() + s.count());
    // Readers take clockwise rings as outer rings and counter-clockwise ones as holes.
    if (shape_type_ == 5) {
      double a = signed_area(s);
      bool hole = ring > 0;
      if ((hole && a < 0) || (!hole && a > 0)) std::reverse(points_.begin() + static_cast<ptrdiff_t>(start), points_.end());
    }
  }
  if (received_ == announced_) finish_record();
}

void TGISWriteSHP::finish_record() {
  int32_t content;
  std::vector<unsigned char> buf;
  if (parts_ == 0) {
    content = 4;
    buf.assign(8 + 4, 0);
  } else if (shape_type_ == 1) {
    content = 20;
    buf.assign(8 + 20, 0);
    put_le32(&buf[8], 1);
    put_le64d(&buf[12], points_[0].x);
    put_le64d(&buf[20], points_[0].y);
    rx0_ = rx1_ = points_[0].x;
    ry0_ = ry1_ = points_[0].y;
  } else {
    int32_t np = static_cast<int32_t>(points_.size());
    int32_t parts = static_cast<int32_t>(part_index_.size());
    content = 44 + 4 * parts + 16 * np;
    buf.assign(8 + static_cast<size_t>(content), 0);
    unsigned char* c = &buf[8];
    put_le32(c, static_cast<uint32_t>(shape_type_));
    for (const TFloatPoint& p : points_) {
      rx0_ = std::min(rx0_, p.x);
      ry0_ = std::min(ry0_, p.y);
      rx1_ = std::max(rx1_, p.x);
      ry1_ = std::max(ry1_, p.y);
    }
    put_le64d(c + 4, rx0_);
    put_le64d(c + 12, ry0_);
    put_le64d(c + 20, rx1_);
    put_le64d(c + 28, ry1_);
    put_le32(c + 36, static_cast<uint32_t>(parts));
    put_le32(c + 40, static_cast<uint32_t>(np));
    for (int32_t i = 0; i < parts; ++i) put_le32(c + 44 + 4 * i, static_cast<uint32_t>(part_index_[static_cast<size_t>(i)]));
    unsigned char* pp = c + 44 + 4 * parts;
    for (int32_t i = 0; i < np; ++i) {
      put_le64d(pp + 16 * i, points_[static_cast<size_t>(i)].x);
      put_le64d(pp + 16 * i + 8, points_[static_cast<size_t>(i)].y);
    }
  }
  if (parts_ != 0) {
    fx0_ = std::min(fx0_, rx0_);
    fy0_ = std::min(fy0_, ry0_);
    fx1_ = std::max(fx1_, rx1_);
    fy1_ = std::max(fy1_, ry1_);
  }
  put_be32(&buf[0], static_cast<uint32_t>(record_count_));
  put_be32(&buf[4], static_cast<uint32_t>(content / 2));
  shp_.write(buf.data(), buf.size());
  unsigned char x[8];
  put_be32(x, static_cast<uint32_t>(next_pos_ / 2));
  put_be32(x + 4, static_cast<uint32_t>(content / 2));
  shx_.write(x, 8);
  next_pos_ += 8 + content;
  parts_ = 0;
}

void TGISWriteSHP::AddPoint(const std::string& values, double x, double y) {
  if (feature_type_ == ft_None) return;
  require_record_start();
  TGISWriteSHP::BeginRecord(1, values);
  TSegments s;
  s.add(x, y);
  TGISWriteSHP::WriteSection(0, s);
}

void TGISWriteSHP::Close() {
  if (open_ && geometry_) {
    bool empty = fx0_ > fx1_;
    unsigned char e[32];
    put_le64d(e, empty ? 0 : fx0_);
    put_le64d(e + 8, empty ? 0 : fy0_);
    put_le64d(e + 16, empty ? 0 : fx1_);
    put_le64d(e + 24, empty ? 0 : fy1_);
    unsigned char l[4];
    put_be32(l, static_cast<uint32_t>(next_pos_ / 2));
    shp_.write_at(24, l, 4);
    shp_.write_at(36, e, 32);
    put_be32(l, static_cast<uint32_t>((static_cast<int64_t>(record_count_) * 8 + 100) / 2));
    shx_.write_at(24, l, 4);
    shx_.write_at(36, e, 32);
    shp_.close();
    shx_.close();
  }
  TGISWriteDBF::Close();
}

void TGISWriteSHP::Discard() {
  shp_.close_quietly();
  shx_.close_quietly();
  TGISWriteDBF::Discard();
}

}  // namespace korvo::gis
