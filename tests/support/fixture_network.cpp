/*
 * Builds from a hand-described network the binary files a network folder holds, as an in-memory
 * map from file name to bytes, and can write them to a folder. Nodes and links are appended in
 * description order with 1-based numbers; building renumbers nodes by valency descending, then x,
 * then y, and writes node lists, link ends, lengths and coordinates in that numbering. The node,
 * link, distance and coordinate files are scrambled word by word from the fixture's key; the
 * optional vertex file is scrambled by word position, the optional end-vertex file is left plain.
 * An optional uniform grid lists, for each cell, the links crossing it and the nodes inside it.
 */
#include "fixture_network.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <stdexcept>

#include "network/coords.h"
#include "formats/encoder.h"
#include "test_support.h"

namespace korvo::test {

// Returns the node's 1-based number in description order, not its number in the files.
int32_t FixtureNetwork::node(double x, double y) {
  nodes.push_back({x, y});
  return static_cast<int32_t>(nodes.size());
}

// A negative length asks the build to measure the link along its polyline.
int32_t FixtureNetwork::link(int32_t from, int32_t to, std::vector<FixturePoint> vertices, double length) {
  links.push_back({from, to, std::move(vertices), length});
  return static_cast<int32_t>(links.size());
}

// A link with both ends 0: the build leaves it out of valency, node lists, lengths and the grid,
// but still writes a record for it so later links keep their numbers.
int32_t FixtureNetwork::placeholder() {
  links.push_back({0, 0, {}, 0});
  return static_cast<int32_t>(links.size());
}

namespace {

// Appends the raw bytes of each value in the machine's byte order.
class Bytes {
 public:
  void u32(uint32_t v) { raw(&v, 4); }
  void i32(int32_t v) { raw(&v, 4); }
  void f32(float v) { raw(&v, 4); }
  void f64(double v) { raw(&v, 8); }
  void raw(const void* p, std::size_t n) { s.append(static_cast<const char*>(p), n); }
  std::string s;
};

// Scrambles every 32-bit word from byte offset `from` on as one keystream run.
void scramble_run(std::string& s, std::size_t from, int32_t key) {
  T32EnCoder e(key);
  // A trailing part shorter than 4 bytes is left as it is.
  for (std::size_t o = from; o + 4 <= s.size(); o += 4) {
    uint32_t w;
    std::memcpy(&w, s.data() + o, 4);
    w = e.word32(w);
    std::memcpy(s.data() + o, &w, 4);
  }
}

// Callers skip placeholders, whose end 0 would make at() throw.
std::vector<FixturePoint> polyline(const FixtureNetwork& f, const FixtureLink& l) {
  std::vector<FixturePoint> p;
  p.push_back(f.nodes.at(l.from - 1));
  p.insert(p.end(), l.vertices.begin(), l.vertices.end());
  p.push_back(f.nodes.at(l.to - 1));
  return p;
}

struct Grid {
  double minx, miny, maxx, maxy, cw, ch;
  int32_t nx, ny;
  // Each cell lists link numbers, and after them node entries.
  std::vector<std::vector<int32_t>> cells;  // column-major: c * ny + r

  // Clamped so that points at or past the extent fall into the outer cells.
  int32_t col(double x) const {
    return std::clamp(static_cast<int32_t>(std::trunc((x - minx) / cw)), 0, nx - 1);
  }
  int32_t row(double y) const {
    return std::clamp(static_cast<int32_t>(std::trunc((y - miny) / ch)), 0, ny - 1);
  }
  void add(int32_t c, int32_t r, int32_t v) {
    auto& cell = cells[static_cast<std::size_t>(c) * ny + r];
    // Drops only an immediate repeat, as when consecutive segments of one link share a cell.
    if (cell.empty() || cell.back() != v) cell.push_back(v);
  }
  void segment(FixturePoint a, FixturePoint b, int32_t link) {
    int32_t c = col(a.x), r = row(a.y);
    const int32_t ce = col(b.x), re = row(b.y);
    // Within one column or row every cell between the ends is covered.
    if (c == ce) {
      for (int32_t k = std::min(r, re); k <= std::max(r, re); ++k) add(c, k, link);
      return;
    }
    if (r == re) {
      for (int32_t k = std::min(c, ce); k <= std::max(c, ce); ++k) add(k, r, link);
      return;
    }
    const int32_t sx = ce > c ? 1 : -1, sy = re > r ? 1 : -1;
    // Steps to whichever cell boundary the segment crosses first, by its parameter along a to b; a
    // 2.0 means that axis is already at its end. Equal parameters cross a corner and step both
    // axes; the guard caps the walk at nx + ny + 2 steps.
    for (int guard = 0; (c != ce || r != re) && guard < nx + ny + 2; ++guard) {
      add(c, r, link);
      const double bx = minx + (c + (sx > 0 ? 1 : 0)) * cw;
      const double by = miny + (r + (sy > 0 ? 1 : 0)) * ch;
      const double tx = c == ce ? 2.0 : (bx - a.x) / (b.x - a.x);
      const double ty = r == re ? 2.0 : (by - a.y) / (b.y - a.y);
      if (ty <= tx && r != re) r += sy;
      if (ty >= tx && c != ce) c += sx;
    }
    // The end cell is added explicitly, since the walk stops on reaching it.
    add(ce, re, link);
  }
};

}  // namespace

FixtureResult build_fixture_network(const FixtureNetwork& f) {
  const int32_t nn = static_cast<int32_t>(f.nodes.size());
  const int32_t nl = static_cast<int32_t>(f.links.size());
  FixtureResult r;

  // Valency of every described node; a loop counts twice.
  std::vector<int32_t> val(nn + 1, 0);
  for (const FixtureLink& l : f.links) {
    // Placeholders are skipped; any other end outside 1..nn throws.
    if (l.from == 0 && l.to == 0) continue;
    if (l.from < 1 || l.from > nn || l.to < 1 || l.to > nn) throw std::invalid_argument("fixture: bad link end");
    ++val[l.from];
    ++val[l.to];
  }
  for (int32_t k = 1; k <= nn; ++k)
    if (val[k] == 0) throw std::invalid_argument("fixture: node without links");

  // Node numbers: valency descending, then x, then y.
  std::vector<int32_t> order(nn);
  std::iota(order.begin(), order.end(), 1);
  // stable_sort keeps description order for nodes equal in valency and both coordinates.
  std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
    if (val[a] != val[b]) return val[a] > val[b];
    const FixturePoint &pa = f.nodes[a - 1], &pb = f.nodes[b - 1];
    if (pa.x != pb.x) return pa.x < pb.x;
    return pa.y < pb.y;
  });
  // file_node maps a description number to a file number; desc_node maps back.
  r.file_node.assign(nn + 1, 0);
  r.desc_node.assign(nn + 1, 0);
  for (int32_t k = 0; k < nn; ++k) {
    r.desc_node[k + 1] = order[k];
    r.file_node[order[k]] = k + 1;
  }
  // B is the highest valency, held by the first node in the order. cnt[v] counts nodes of valency
  // at least v: valencies 3, 2, 1 give cnt[1] = 3, cnt[2] = 2, cnt[3] = 1.
  const int32_t B = nn ? val[order[0]] : 0;
  std::vector<int32_t> cnt(B + 2, 0);
  for (int32_t k = 1; k <= nn; ++k)
    for (int32_t v = 1; v <= val[k]; ++v) ++cnt[v];

  // Link lists in link order; a loop stores its from-end first.
  std::vector<std::vector<int32_t>> lists(nn + 1);
  // Lists are filled in link order, so each node's links appear in ascending link number.
  for (int32_t i = 1; i <= nl; ++i) {
    const FixtureLink& l = f.links[i - 1];
    if (l.from == 0 && l.to == 0) continue;
    lists[r.file_node[l.from]].push_back(i);
    lists[r.file_node[l.to]].push_back(i);
  }

  // node.bin
  {
    Bytes b;
    // The header is this int32, a one-byte length and 239 bytes of coordinate text: 4 + 1 + 239 =
    // 244 bytes, which is where scrambling starts below.
    b.i32(20202020);
    // Cut to 239 so the length fits its byte and the padded field.
    const std::string cs = f.coordsys.substr(0, 239);
    const uint8_t n = static_cast<uint8_t>(cs.size());
    b.raw(&n, 1);
    std::string pad(239, '\0');
    std::memcpy(pad.data(), cs.data(), cs.size());
    b.raw(pad.data(), pad.size());
    b.i32(B);
    for (int32_t v = B; v >= 1; --v) b.i32(cnt[v]);
    for (int32_t node = 1; node <= nn; ++node)
      for (int32_t s : lists[node]) b.i32(s);
    scramble_run(b.s, 244, f.key);
    r.files["node.bin"] = b.s;
  }

  // Lengths.
  TKorvoBase units;
  // A base set to the fixture's coordinates and kilometres, only to obtain the metric for
  // distances.
  units.set_coord(f.coord);
  units.set_units(Km);
  const Metric m = metric_of(units);
  r.length.assign(nl + 1, 0.0f);
  for (int32_t i = 1; i <= nl; ++i) {
    const FixtureLink& l = f.links[i - 1];
    if (l.from == 0 && l.to == 0) continue;
    double len = l.length;
    // Only a negative length is measured; a given length, 0 included, is written as it stands.
    if (len < 0) {
      len = 0;
      const auto p = polyline(f, l);
      for (std::size_t k = 1; k < p.size(); ++k) len += network_distance(m, p[k - 1].x, p[k - 1].y, p[k].x, p[k].y);
    }
    r.length[i] = static_cast<float>(len);
  }

  // link.bin, dist.bin, coord.bin
  {
    Bytes lb, db, cb;
    for (int32_t i = 1; i <= nl; ++i) {
      const FixtureLink& l = f.links[i - 1];
      // A placeholder writes 0 for both ends.
      lb.i32(l.from ? r.file_node[l.from] : 0);
      lb.i32(l.to ? r.file_node[l.to] : 0);
      db.f32(r.length[i]);
    }
    // Coordinates go in file node order, through desc_node.
    for (int32_t k = 1; k <= nn; ++k) {
      cb.f64(f.nodes[r.desc_node[k] - 1].x);
      cb.f64(f.nodes[r.desc_node[k] - 1].y);
    }
    // Each file is its own run, starting again from the key.
    scramble_run(lb.s, 0, f.key);
    scramble_run(db.s, 0, f.key);
    scramble_run(cb.s, 0, f.key);
    r.files["link.bin"] = lb.s;
    r.files["dist.bin"] = db.s;
    r.files["coord.bin"] = cb.s;
  }

  // coord2.bin: the vertex next to each end, not scrambled.
  if (f.coord2) {
    Bytes b;
    for (int32_t i = 1; i <= nl; ++i) {
      const FixtureLink& l = f.links[i - 1];
      if (l.from == 0 && l.to == 0) {
        for (int k = 0; k < 4; ++k) b.f64(0);
        continue;
      }
      // The second and second-last points; without vertices these are the far end's node and the
      // near end's node.
      const auto p = polyline(f, l);
      b.f64(p[1].x);
      b.f64(p[1].y);
      b.f64(p[p.size() - 2].x);
      b.f64(p[p.size() - 2].y);
    }
    r.files["coord2.bin"] = b.s;
  }

  // coord3.bin: offset index, then intermediate vertices; position-scrambled.
  if (f.coord3) {
    Bytes b;
    // Offsets are byte positions in the file: the index of nl words comes first, and each vertex
    // takes 16 bytes. Two links with one and no vertices give offsets 8 and 24.
    int64_t off = 4LL * nl;
    for (const FixtureLink& l : f.links) {
      b.i32(static_cast<int32_t>(off));
      off += 16LL * static_cast<int64_t>(l.vertices.size());
    }
    for (const FixtureLink& l : f.links)
      for (const FixturePoint& p : l.vertices) {
        b.f64(p.x);
        b.f64(p.y);
      }
    const T32EnCoderArray e(f.key);
    for (std::size_t o = 0; o + 4 <= b.s.size(); o += 4) {
      uint32_t w;
      std::memcpy(&w, b.s.data() + o, 4);
      w = e.word32(w, static_cast<int64_t>(o / 4));
      std::memcpy(b.s.data() + o, &w, 4);
    }
    r.files["coord3.bin"] = b.s;
  }

  // spatialindex.bin
  if (f.spatial_index && nn > 0) {
    // Starts from the first node, which is why the index needs at least one node.
    double minx = f.nodes[0].x, maxx = minx, miny = f.nodes[0].y, maxy = miny;
    auto widen = [&](FixturePoint p) {
      minx = std::min(minx, p.x), maxx = std::max(maxx, p.x);
      miny = std::min(miny, p.y), maxy = std::max(maxy, p.y);
    };
    for (const FixturePoint& p : f.nodes) widen(p);
    for (const FixtureLink& l : f.links)
      for (const FixturePoint& p : l.vertices) widen(p);
    // A flat extent gets some room so that the cells have a size.
    if (maxx - minx <= 0) minx -= 0.5, maxx += 0.5;
    if (maxy - miny <= 0) miny -= 0.5, maxy += 0.5;
    const double w0 = maxx - minx, h0 = maxy - miny;
    Grid g;
    // A 0.1% margin on each side keeps extreme points off the outer edge.
    g.minx = minx - w0 * 0.001;
    g.maxx = maxx + w0 * 0.001;
    g.miny = miny - h0 * 0.001;
    g.maxy = maxy + h0 * 0.001;
    const double w = g.maxx - g.minx, h = g.maxy - g.miny;
    // Aims at one cell per links_per_cell links, at least 4, and cells near square: w = 2, h = 1
    // and 8 cells give nx = 4, ny = 2, cells 0.5 by 0.5.
    const int32_t cells = std::max(4, nl / std::max(1, f.links_per_cell));
    g.nx = std::max(2, static_cast<int32_t>(std::nearbyint(std::sqrt(w * cells / h))));
    g.ny = std::max(2, static_cast<int32_t>(std::nearbyint(static_cast<double>(cells) / g.nx)));
    g.cw = w / g.nx;
    g.ch = h / g.ny;
    g.cells.assign(static_cast<std::size_t>(g.nx) * g.ny, {});
    for (int32_t i = 1; i <= nl; ++i) {
      const FixtureLink& l = f.links[i - 1];
      if (l.from == 0 && l.to == 0) continue;
      const auto p = polyline(f, l);
      for (std::size_t k = 1; k < p.size(); ++k) g.segment(p[k - 1], p[k], i);
    }
    for (int32_t k = 1; k <= nn; ++k) {
      const FixturePoint& p = f.nodes[r.desc_node[k] - 1];
      // Nodes are entered as nl + k, where k is the file node number, so they never collide with
      // link numbers.
      g.cells[static_cast<std::size_t>(g.col(p.x)) * g.ny + g.row(p.y)].push_back(nl + k);
    }
    Bytes b;
    for (double v : {g.minx, g.miny, g.maxx, g.maxy, g.cw, g.ch}) b.f64(v);
    b.i32(g.nx);
    b.i32(g.ny);
    int32_t run = 0;
    // Running totals: cell sizes 2, 0, 3 write 2, 2, 5, the end of each cell's entries.
    for (const auto& c : g.cells) b.i32(run += static_cast<int32_t>(c.size()));
    for (const auto& c : g.cells)
      for (int32_t e : c) b.i32(e);
    r.files["spatialindex.bin"] = b.s;
  }
  return r;
}

void write_fixture_files(const std::string& dir, const std::map<std::string, std::string>& files) {
  // Name is appended to dir without a separator, so dir must end with one.
  for (const auto& [name, bytes] : files) write_file(dir + name, bytes);
}

FixtureResult write_fixture_network(const std::string& dir, const FixtureNetwork& net) {
  FixtureResult r = build_fixture_network(net);
  write_fixture_files(dir, r.files);
  return r;
}

}  // namespace korvo::test
