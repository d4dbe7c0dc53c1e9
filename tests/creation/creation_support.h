// Fixture helpers of the creation tests: copying sources into a network
// folder, an independent reading of shapefiles, small file builders.
#pragma once
#include <cstdint>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace korvo::test {

inline std::string monaco(const std::string& rel) { return source_path("data/roads-monaco/" + rel); }

// Copies data/roads-monaco/<sub>/<table>.* into dir.
inline void copy_table(const std::string& sub, const std::string& table, const std::string& dir) {
  namespace fs = std::filesystem;
  for (const auto& e : fs::directory_iterator(monaco(sub))) {
    const std::string name = e.path().filename().string();
    if (name.rfind(table + ".", 0) == 0) fs::copy_file(e.path(), dir + name, fs::copy_options::overwrite_existing);
  }
}

struct Polyline {
  std::vector<double> xy;
};

// Reads every record of a one-part polyline shapefile straight from the .shp,
// record after record, without the .shx.
inline std::vector<Polyline> read_shp_records(const std::string& shp) {
  const std::string d = read_file(shp);
  std::vector<Polyline> out;
  std::size_t at = 100;
  auto be = [&](std::size_t p) {
    return (uint32_t(uint8_t(d[p])) << 24) | (uint32_t(uint8_t(d[p + 1])) << 16) | (uint32_t(uint8_t(d[p + 2])) << 8) |
           uint8_t(d[p + 3]);
  };
  while (at + 8 <= d.size()) {
    const std::size_t len = std::size_t(be(at + 4)) * 2;
    const char* c = d.data() + at + 8;
    int32_t parts, points;
    std::memcpy(&parts, c + 36, 4);
    std::memcpy(&points, c + 40, 4);
    Polyline p;
    p.xy.resize(std::size_t(points) * 2);
    std::memcpy(p.xy.data(), c + 44 + 4 * parts, std::size_t(points) * 16);
    out.push_back(std::move(p));
    at += 8 + len;
  }
  return out;
}

inline double haversine_km(double x1, double y1, double x2, double y2) {
  const double r = 3.14159265358979323846 / 180;
  const double a = std::pow(std::sin((y2 - y1) * r / 2), 2) +
                   std::cos(y1 * r) * std::cos(y2 * r) * std::pow(std::sin((x2 - x1) * r / 2), 2);
  return 2 * std::asin(std::min(1.0, std::sqrt(a))) * 6378.13;
}

// Lines of a text file without their line ends.
inline std::vector<std::string> text_lines(const std::string& path) {
  std::vector<std::string> out;
  std::string s = read_file(path), cur;
  for (char c : s) {
    if (c == '\n') {
      if (!cur.empty() && cur.back() == '\r') cur.pop_back();
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

inline bool has_line(const std::vector<std::string>& lines, const std::string& l) {
  for (const auto& x : lines)
    if (x == l) return true;
  return false;
}

// Little-endian byte building.
struct Bytes {
  std::string b;
  template <class T>
  Bytes& put(T v) {
    b.append(reinterpret_cast<const char*>(&v), sizeof v);
    return *this;
  }
  Bytes& be32(uint32_t v) {
    const char c[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    b.append(c, 4);
    return *this;
  }
  Bytes& zeros(std::size_t n) {
    b.append(n, '\0');
    return *this;
  }
  template <class T>
  void set(std::size_t at, T v) {
    if (b.size() < at + sizeof v) b.resize(at + sizeof v, '\0');
    std::memcpy(&b[at], &v, sizeof v);
  }
};

// A shapefile (.shp + .shx) of the given records; shape type 3 unless given.
// A record with parts == 0 is written as a null shape.
struct ShpRecord {
  std::vector<double> xy;
  int32_t parts = 1;
  int32_t type = 3;
};
inline void write_shapefile(const std::string& base, const std::vector<ShpRecord>& recs, int32_t main_type = 3) {
  Bytes shp, shx;
  auto header = [&](Bytes& f) {
    f.be32(9994).zeros(20).be32(0).put<int32_t>(1000).put<int32_t>(main_type);
    for (int i = 0; i < 8; ++i) f.put<double>(0);
  };
  header(shp);
  header(shx);
  int32_t n = 1;
  for (const auto& r : recs) {
    Bytes c;
    c.put<int32_t>(r.type);
    if (r.type != 0) {
      const int32_t points = int32_t(r.xy.size() / 2);
      for (int i = 0; i < 4; ++i) c.put<double>(0);
      c.put<int32_t>(r.parts).put<int32_t>(points);
      for (int32_t p = 0; p < r.parts; ++p) c.put<int32_t>(0);
      for (double v : r.xy) c.put<double>(v);
    }
    shx.be32(uint32_t(shp.b.size() / 2)).be32(uint32_t(c.b.size() / 2));
    shp.be32(uint32_t(n++)).be32(uint32_t(c.b.size() / 2));
    shp.b += c.b;
  }
  auto fix = [](Bytes& f) {
    const uint32_t words = uint32_t(f.b.size() / 2);
    const char c[4] = {char(words >> 24), char(words >> 16), char(words >> 8), char(words)};
    std::memcpy(&f.b[24], c, 4);
  };
  fix(shp);
  fix(shx);
  write_file(base + ".shp", shp.b);
  write_file(base + ".shx", shx.b);
}

}  // namespace korvo::test
