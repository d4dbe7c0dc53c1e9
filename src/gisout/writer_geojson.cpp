// GeoJSON: one FeatureCollection per layer, a feature per record, the
// attribute fields as properties. Lines and regions are always multi-part,
// so that a layer has one geometry type (readers split mixed ones); rings
// turn as RFC 7946 asks: outer counter-clockwise, holes clockwise.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "base/errors.h"
#include "base/numtext.h"
#include "gisout/formats.h"
#include "platform/platform.h"

namespace korvo::gis {

namespace {

std::string json_string(const std::string& cp1252) {
  std::string out = "\"";
  for (char c : cp1252_to_utf8(cp1252)) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", u);
      out += b;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string json_number(double v) { return std::isfinite(v) ? fmt(v) : "null"; }

std::string position(const TFloatPoint& p) { return "[" + json_number(p.x) + "," + json_number(p.y) + "]"; }

std::string point_list(const TFloatPointArray& pts) {
  std::string s = "[";
  for (size_t i = 0; i < pts.size(); ++i) {
    if (i) s += ',';
    s += position(pts[i]);
  }
  return s + "]";
}

double signed_area(const TFloatPointArray& r) {
  double a = 0;
  for (size_t i = 0; i + 1 < r.size(); ++i) a += r[i].x * r[i + 1].y - r[i + 1].x * r[i].y;
  return a / 2;
}

}  // namespace

bool latlong_data(int32_t epsg, const std::string& coordsys) {
  if (epsg == 4326 || epsg == 4258 || epsg == 4269 || epsg == 4267 || epsg == 4230 || epsg == 4283) return true;
  std::string u;
  for (char c : coordsys)
    if (c != ' ') u += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u.rfind("COORDSYSEARTHPROJECTION1,", 0) == 0;
}

TGISWriteGeoJSON::~TGISWriteGeoJSON() {
  if (open_) Discard();
}

void TGISWriteGeoJSON::Begin(int32_t field_count, uint8_t feature_type) {
  TGISWrite::Begin(field_count, feature_type);
  out_.create(out_path(".geojson"));
  first_ = true;
  std::string head = "{\"type\":\"FeatureCollection\",\"name\":" + json_string(base_name(FileName));
  if (EpsgCode > 0 && EpsgKnown && !latlong_data(EpsgCode, CoordSysText))
    head += ",\"crs\":{\"type\":\"name\",\"properties\":{\"name\":\"urn:ogc:def:crs:EPSG::" +
            std::to_string(EpsgCode) + "\"}}";
  out_.nl_line(head + ",\"features\":[");
}

void TGISWriteGeoJSON::AddField(const std::string& name, int32_t type, int32_t width, int32_t decimals) {
  TGISWrite::AddField(name, type, width, decimals);
}

void TGISWriteGeoJSON::start_feature(const std::string& values) {
  const std::vector<std::string> v = SplitValues(values);
  std::string s = first_ ? "" : ",\n";
  first_ = false;
  s += "{\"type\":\"Feature\",\"properties\":{";
  for (int32_t i = 0; i < field_count_; ++i) {
    const TFieldInfo& f = fields_[static_cast<size_t>(i) + 1];
    const std::string& val = ValueAt(v, i);
    const bool blank = val.find_first_not_of(' ') == std::string::npos;
    if (i) s += ',';
    s += json_string(f.name) + ":";
    double d = 0;
    switch (f.type) {
      case fld_Char: s += json_string(val); break;
      case fld_Date:
        if (val.size() == 8 && parse_number(val.c_str(), d))
          s += "\"" + val.substr(0, 4) + "-" + val.substr(4, 2) + "-" + val.substr(6, 2) + "\"";
        else
          s += "null";
        break;
      case fld_Logical: s += blank ? "null" : logical_true(val) ? "true" : "false"; break;
      case fld_Decimal:
      case fld_Float:
        if (!blank && parse_number(val.c_str(), d) && std::isfinite(d)) {
          std::string t = json_number(d);
          if (t.find_first_of(".eE") == std::string::npos) t += ".0";  // read back as a real, not an integer
          s += t;
        } else {
          s += "null";
        }
        break;
      default: s += !blank && parse_number(val.c_str(), d) ? json_number(d) : "null"; break;
    }
  }
  s += "},\"geometry\":";
  out_.write(s);
}

void TGISWriteGeoJSON::BeginRecord(int32_t n, const std::string& values) {
  TGISWrite::BeginRecord(n, values);
  start_feature(values);
  rings_.clear();
  if (n < 1 || feature_type_ == ft_None) {
    out_.write("null}");
    announced_ = 0;
  }
}

void TGISWriteGeoJSON::WriteSection(int32_t ring, const TSegments& s) {
  TGISWrite::WriteSection(ring, s);
  rings_.push_back({ring, TFloatPointArray(s.points.begin(), s.points.begin() + s.count())});
  if (received_ == announced_) finish_feature();
}

void TGISWriteGeoJSON::finish_feature() {
  std::string g;
  if (feature_type_ == ft_Polyline) {
    g = "{\"type\":\"MultiLineString\",\"coordinates\":[";
    for (size_t i = 0; i < rings_.size(); ++i) g += (i ? "," : "") + point_list(rings_[i].second);
    g += "]}";
  } else if (feature_type_ == ft_Point) {
    g = "{\"type\":\"Point\",\"coordinates\":" + position(rings_[0].second.at(0)) + "}";
  } else {
    // Polygons: a ring with a positive flag is a hole of the polygon before it.
    std::vector<std::string> polys;
    for (auto& [flag, pts] : rings_) {
      const bool hole = flag > 0 && !polys.empty();
      if ((signed_area(pts) > 0) == hole) std::reverse(pts.begin(), pts.end());
      if (hole)
        polys.back() += "," + point_list(pts);
      else
        polys.push_back(point_list(pts));
    }
    g = "{\"type\":\"MultiPolygon\",\"coordinates\":[";
    for (size_t i = 0; i < polys.size(); ++i) g += std::string(i ? "," : "") + "[" + polys[i] + "]";
    g += "]}";
  }
  out_.write(g + "}");
  rings_.clear();
}

void TGISWriteGeoJSON::AddPoint(const std::string& values, double x, double y) {
  require_record_start();
  if (feature_type_ == ft_None) {
    BeginRecord(0, values);
    return;
  }
  BeginRecord(1, values);
  TSegments s;
  s.add(x, y);
  WriteSection(0, s);
}

void TGISWriteGeoJSON::Close() {
  if (open_ && out_.is_open()) {
    out_.write(first_ ? "]}\n" : "\n]}\n");
    out_.close();
  }
  TGISWrite::Close();
}

void TGISWriteGeoJSON::Discard() {
  out_.close_quietly();
  discard_files();
  TGISWrite::Close();
}

}  // namespace korvo::gis
