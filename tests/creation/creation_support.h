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

#include "korvo.h"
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

// The Monaco roads created as a node-mode network in dir (latitude and
// longitude, kilometres); NWCreateSHP's code.
inline int32_t create_monaco_network(const std::string& dir) {
  copy_table("shp", "monaco_links", dir);
  NWUnLoad();
  SetTurnMode(0);
  SetDirectory(dir.c_str());
  SetCoord(10);
  SetUnit(0);
  return NWCreateSHP("monaco_links", 1, "");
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

// A TAB (.map + .id) in a non-earth metre system with scale 1000 (stored
// integer = coordinate x 1000). Objects: type 5 (line), 4 (compressed line),
// 8 (polyline) or 7 (compressed polyline); type 0 writes a deleted row.
struct TabObject {
  uint8_t type = 8;
  std::vector<double> xy;
};
inline void write_tab(const std::string& base, const std::vector<TabObject>& objs, int bs = 512) {
  Bytes map, id;
  map.zeros(bs);
  map.set<int32_t>(0x100, 42424242);
  map.set<int16_t>(0x104, 500);
  map.set<uint16_t>(0x106, static_cast<uint16_t>(bs));
  map.b[352] = 3;
  map.b[353] = 1;
  map.b[365] = 0;  // non-earth
  map.b[367] = 7;  // metres
  map.set<double>(368, 1000.0);
  map.set<double>(376, 1000.0);
  map.set<double>(384, 0.0);
  map.set<double>(392, 0.0);
  // Block 1 holds the objects, coordinate blocks follow from block 2.
  const std::size_t obj_block = bs;
  map.b.resize(2 * bs, '\0');
  map.b[obj_block] = 2;
  const int32_t base_x = 5000, base_y = 7000;
  map.set<int32_t>(obj_block + 4, base_x);
  map.set<int32_t>(obj_block + 8, base_y);
  std::size_t at = obj_block + 20;
  auto c = [](double v) { return static_cast<int32_t>(std::lround(v * 1000)); };
  int32_t row = 0;
  for (const auto& o : objs) {
    ++row;
    if (o.type == 0) {
      id.put<int32_t>(0);
      continue;
    }
    id.put<int32_t>(static_cast<int32_t>(at));
    map.b[at] = static_cast<char>(o.type);
    map.set<int32_t>(at + 1, row);
    const std::size_t n = o.xy.size() / 2;
    if (o.type == 5) {
      for (int i = 0; i < 4; ++i) map.set<int32_t>(at + 5 + 4 * i, c(o.xy[i]));
    } else if (o.type == 4) {
      map.set<int16_t>(at + 5, static_cast<int16_t>(c(o.xy[0]) - base_x));
      map.set<int16_t>(at + 7, static_cast<int16_t>(c(o.xy[1]) - base_y));
      map.set<int16_t>(at + 9, static_cast<int16_t>(c(o.xy[2]) - base_x));
      map.set<int16_t>(at + 11, static_cast<int16_t>(c(o.xy[3]) - base_y));
    } else {
      const bool comp = o.type == 7;
      const int vs = comp ? 4 : 8;
      const int32_t bx = 1000, by = 2000;
      // Coordinates in a chain of new blocks, 8-byte header each.
      std::size_t blk = map.b.size();
      map.b.resize(blk + bs, '\0');
      map.b[blk] = 3;
      map.set<int32_t>(at + 5, static_cast<int32_t>(blk + 8));
      map.set<int32_t>(at + 9, static_cast<int32_t>(n * vs));
      if (comp) {
        map.set<int32_t>(at + 17, bx);
        map.set<int32_t>(at + 21, by);
      }
      std::size_t q = blk + 8;
      for (std::size_t i = 0; i < n; ++i) {
        if (q == blk + bs) {
          const std::size_t nb = map.b.size();
          map.b.resize(nb + bs, '\0');
          map.b[nb] = 3;
          map.set<int32_t>(blk + 4, static_cast<int32_t>(nb));
          blk = nb;
          q = blk + 8;
        }
        if (comp) {
          map.set<int16_t>(q, static_cast<int16_t>(c(o.xy[2 * i]) - bx));
          map.set<int16_t>(q + 2, static_cast<int16_t>(c(o.xy[2 * i + 1]) - by));
        } else {
          map.set<int32_t>(q, c(o.xy[2 * i]));
          map.set<int32_t>(q + 4, c(o.xy[2 * i + 1]));
        }
        q += vs;
      }
    }
    at += 41;
  }
  write_file(base + ".map", map.b);
  write_file(base + ".id", id.b);
}

// A CGF file: header, a chain of 52-byte object headers and the geometries.
struct CgfObject {
  std::vector<double> xy;
  int32_t parts = 1;
  uint8_t type = 1;
  bool deleted = false;
};
inline std::string cgf_bytes(const std::vector<CgfObject>& objs, int32_t count = -1) {
  Bytes f;
  f.zeros(603);
  f.set<int32_t>(39, count < 0 ? static_cast<int32_t>(objs.size()) : count);
  for (int i = 51; i < 62; ++i) f.b[i] = '\xFF';
  f.set<double>(62, 0.0);
  f.set<double>(70, 100.0);
  f.set<double>(78, 100.0);
  f.set<double>(86, 0.0);
  f.set<int32_t>(110, objs.empty() ? 0 : 603);
  const std::size_t heads = 603, geo0 = 603 + 52 * objs.size();
  std::size_t g = geo0;
  for (std::size_t i = 0; i < objs.size(); ++i) {
    const std::size_t h = heads + 52 * i;
    f.set<uint8_t>(h + 4, objs[i].type);
    f.set<int32_t>(h + 7, i + 1 < objs.size() ? static_cast<int32_t>(h + 52) : 0);
    f.set<uint8_t>(h + 43, objs[i].deleted ? 1 : 0);
    f.set<int32_t>(h + 48, static_cast<int32_t>(g));
    f.set<int32_t>(g, objs[i].parts);
    f.set<int32_t>(g + 4, static_cast<int32_t>(objs[i].xy.size() / 2));
    for (std::size_t k = 0; k < objs[i].xy.size(); ++k) f.set<double>(g + 8 + 8 * k, objs[i].xy[k]);
    g += 8 + 8 * objs[i].xy.size();
  }
  return f.b;
}

}  // namespace korvo::test
