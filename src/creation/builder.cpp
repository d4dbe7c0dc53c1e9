#include "creation/builder.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "creation/binwriter.h"
#include "creation/geomcheck.h"
#include "creation/readers.h"
#include "base/errors.h"
#include "base/events.h"
#include "base/numtext.h"
#include "platform/usertext.h"
#include "gisout/gis_writer.h"
#include "network/coords.h"
#include "formats/encoder.h"
#include "platform/flat_array.h"

namespace korvo::creation {

// ---- the run --------------------------------------------------------------------------

namespace {

const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string two(int v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02d", v);
  return b;
}

std::string now_text() {
  const platform::LocalTime t = platform::local_time();
  const int m = std::clamp(t.month, 1, 12);
  return two(t.day) + "-" + kMonths[m - 1] + "-" + std::to_string(t.year) + " " + two(t.hour) + ":" +
         two(t.minute) + ":" + two(t.second);
}

const char* unit_name(TCoordinate c) {
  static const char* const kNames[16] = {"Miles", "Km",    "Inch", "Feet",  "Yard",           "mm",
                                         "cm",    "Meter", "Survey Feet",   "Nautical miles", "Latitude/Longitude",
                                         "Link",  "Chain", "Rod",  "dm",    "Point"};
  return kNames[std::clamp<int>(c, 0, 15)];
}

const char* explanation(int32_t v) {
  if (v <= 1) return "Explanation: All your links are isolated (error)";
  if (v == 2) return "Explanation: You have no true intersections in your data (possible error)";
  if (v <= 5) return "Explanation: Normal detailed street data";
  if (v <= 8) return "Explanation: You have some intersections with many links connected (may be worth checking)";
  return "Explanation: This is probably generalized street data (does not represent the real world)";
}

const char* const kNetworkFiles[] = {"spatialindex.bin", "coord.bin", "coord3.bin", "link.bin", "node.bin", "dist.bin"};

// Per-mille progress points of one source format.
struct ProgressPlan {
  double scan, after_scan, after_number, coord1, coord2, node_file, build0, build_span, grid;
};
constexpr ProgressPlan kPlans[4] = {
    {220, 230, 240, 245, 250, 260, 270, 470, 100},  // MIF
    {80, 90, 100, 120, 130, 140, 150, 440, 160},    // shapefile
    {110, 120, 130, 150, 160, 170, 180, 440, 150},  // TAB
    {80, 90, 100, 120, 130, 140, 150, 440, 160},    // CGF
};

// Start and end levels, one line per object.
class LevelFile {
 public:
  bool open(const std::string& path) {
    if (!platform::file_exists(platform::find_case_insensitive(path))) return false;
    lines_.open(path);
    return true;
  }
  void rewind() { lines_.rewind(); }
  void next(int32_t& a, int32_t& b) {
    a = b = 0;
    if (!lines_.next(line_)) return;
    const char* p = line_.c_str();
    char* e;
    long v = std::strtol(p, &e, 10);
    if (e == p) return;
    a = static_cast<int32_t>(std::clamp<long>(v, INT32_MIN, INT32_MAX));
    p = e;
    v = std::strtol(p, &e, 10);
    if (e == p) return;
    b = static_cast<int32_t>(std::clamp<long>(v, INT32_MIN, INT32_MAX));
  }

 private:
  TextLines lines_;
  std::string line_;
};

// The first line of spatialindex.ini: a whole number, blanks around allowed.
bool parse_int32_text(const std::string& s, int32_t& out) {
  const char* b = s.c_str();
  while (*b == ' ' || *b == '\t') ++b;
  char* e;
  errno = 0;
  const long long v = std::strtoll(b, &e, 10);
  if (e == b || errno != 0 || v < INT32_MIN || v > INT32_MAX) return false;
  while (*e == ' ' || *e == '\t') ++e;
  if (*e != 0) return false;
  out = static_cast<int32_t>(v);
  return true;
}

bool finite_xy(const std::vector<double>& xy) {
  for (double v : xy)
    if (!std::isfinite(v)) return false;
  return true;
}

// Both ends of each source object in source order: the point records while
// scanning, node numbers once they are numbered (0 for objects that are not
// lines). In chunks, so that growing never copies.
class EndStore {
 public:
  void push(uint32_t a, uint32_t b) {
    if ((n_ >> kShift) >= chunks_.size()) chunks_.emplace_back(new uint32_t[std::size_t(2) << kShift]);
    uint32_t* e = at(n_++);
    e[0] = a;
    e[1] = b;
  }
  uint32_t* at(std::size_t k) { return chunks_[k >> kShift].get() + 2 * (k & kMask); }
  std::size_t size() const { return n_; }

 private:
  static constexpr std::size_t kShift = 16, kMask = (std::size_t(1) << kShift) - 1;
  std::vector<std::unique_ptr<uint32_t[]>> chunks_;
  std::size_t n_ = 0;
};

class Run {
 public:
  Run(TKorvoBase& base, int32_t format, const std::string& name, bool check, const std::string& coordsys_arg,
      bool node_file, const std::string& level_file)
      : base_(base),
        format_(format),
        name_(name),
        check_(check),
        coordsys_arg_(coordsys_arg),
        node_file_(node_file),
        level_file_(level_file),
        plan_(kPlans[std::clamp(format, 0, 3)]),
        progress_(base.OnNWCreateProgress),
        metric_(metric_of(base)) {}

  int32_t go();

 private:
  void progress(double per_mille) {
    last_ = per_mille;
    progress_.report(static_cast<int>(std::nearbyint(per_mille / 10)));
  }
  void line(const std::string& s) {
    if (report_) report_->text(s + "\r\n");
  }
  void open_report();
  void zlevel_setup();
  void scan_pass();
  void number_nodes();
  void write_coord_bin();
  void write_node_file();
  void build_pass();
  void build_object(int32_t k, SourceObject& obj);
  void report_statistics();
  void write_spatial_index();
  void write_node_bin();
  void write_node_3d();
  void shift(int32_t level, double& x, double& y) const {
    if (level == 0) return;
    const double a = level * 20.0 * 3.14159265358979323846 / 180.0;
    x += shift_ * std::sin(a);
    y += shift_ * std::cos(a);
  }
  std::string path(const std::string& f) const { return base_.file(f); }

  TKorvoBase& base_;
  int32_t format_;
  std::string name_;
  bool check_;
  std::string coordsys_arg_;
  bool node_file_;
  std::string level_file_;
  ProgressPlan plan_;
  Progress2 progress_;
  Metric metric_;
  double last_ = 0;

  std::unique_ptr<BinWriter> report_;
  std::unique_ptr<TSourceReader> reader_;
  TXYTree tree_;
  LevelFile levels_;
  bool zlevel_ = false;
  double shift_ = 0;
  double min_x_ = 1.0e38, min_y_ = 1.0e38, max_x_ = -1.0e38, max_y_ = -1.0e38;
  int64_t objects_ = 0;

  EndStore ends_;

  // numbering
  int32_t max_valency_ = 1;
  int32_t nodes_ = 0;
  std::vector<int32_t> cnt_;          // 1..B+1
  std::vector<int64_t> slot_start_;   // 1..B+1
  FlatArray<double> node_x_, node_y_;

  // build pass
  GridGeom grid_;
  std::vector<std::vector<int32_t>> cells_;
  double total_ = 0;
  SourceObject obj_;
  std::vector<int32_t> walk_;
  BinWriter link_, dist_, coord3_, coord2_;
  T32EnCoder link_enc_, dist_enc_;
  T32EnCoderArray pos_enc_;
  std::vector<uint32_t> coord3_index_;
  int64_t coord3_off_ = 0;
  GeomChecker checker_;
};

void Run::open_report() {
  try {
    report_ = std::make_unique<BinWriter>();
    report_->create(path("network_report.txt"));
  } catch (...) {
    report_.reset();
    return;
  }
  const std::string stars(45, '*');
  line(stars);
  line("");
  line("Report for creation of network with Korvo 2.44d");
  line("Library version: Wendor 4.14 for MapInfo");
  line("Internal version date: 12-AUG-2015");
  line("");
  line("Start: " + now_text());
  line("");
  line(stars);
  line("");
  line(std::string("Coordinate unit: ") + unit_name(base_.coord()));
  line("");
}

void Run::zlevel_setup() {
  if (check_) {
    if (!levels_.open(path(level_file_))) throw KvError(kFileError);
    return;
  }
  if (base_.ZLevelFile.empty()) {
    line("No Z-level modification");
  } else if (levels_.open(path(base_.ZLevelFile))) {
    zlevel_ = true;
    shift_ = base_.coord() == LatLong ? 0.000001 : 0.1 / double(base_.coordinate_factor()) / 1000.0;
    line("Using Z-level modification:");
    line(path(base_.ZLevelFile));
  } else {
    line("File for Z-level modification not found:");
    line(path(base_.ZLevelFile));
  }
  line("");
}

void Run::scan_pass() {
  ReaderSettings rs;
  rs.coordsys_arg = coordsys_arg_;
  rs.coord = base_.coord();
  // Sources are named relative to the network directory; a full path stands as it is.
  const std::string source = platform::is_absolute_path(name_) ? name_ : base_.directory() + name_;
  reader_ = make_reader(format_, source, rs);
  line("Input files:");
  for (const std::string& f : reader_->files) line(f);
  if (format_ == kSourceCGF) line("");
  try {
    reader_->open();
  } catch (const KvError& e) {
    if (e.code() == kInvalidShapefile) line(e.what());
    throw;
  }
  base_.set_coordsys(reader_->coordsys);
  line("");
  line("Coordinate system:");
  line(base_.coordsys());
  line("");
  line("+++ Error-report +++");

  SourceObject& obj = obj_;
  int64_t k = 0;
  int64_t tick = 0;
  while (reader_->next(obj)) {
    ++k;
    int32_t l1 = 0, l2 = 0;
    if (zlevel_) levels_.next(l1, l2);
    if (obj.kind == ObjKind::kLine && !finite_xy(obj.xy)) obj.kind = ObjKind::kBad;
    const auto n = [k] { return std::to_string(k); };
    switch (obj.kind) {
      case ObjKind::kDeleted: line("(1) Object " + n() + " is deleted - skipped"); break;
      case ObjKind::kNotPolyline:
      case ObjKind::kBad: line("(2) Object " + n() + " is not a polyline - skipped"); break;
      case ObjKind::kParts: line("(3) Object " + n() + " has " + std::to_string(obj.count) + " parts - skipped"); break;
      case ObjKind::kFewVertices:
        line("(9) Object " + n() + " has only " + std::to_string(obj.count) + " vertices");
        break;
      case ObjKind::kLine: {
        const std::size_t m = obj.xy.size();
        double x1 = obj.xy[0], y1 = obj.xy[1], x2 = obj.xy[m - 2], y2 = obj.xy[m - 1];
        if (check_) {
          levels_.next(l1, l2);
          if (l1 != 0) tree_.add_level(x1, y1, l1);
          if (l2 != 0) tree_.add_level(x2, y2, l2);
          break;
        }
        shift(l1, x1, y1);
        shift(l2, x2, y2);
        const uint32_t r1 = tree_.add_end(x1, y1, 1), r2 = tree_.add_end(x2, y2, 1);
        ends_.push(r1, r2);
        auto widen = [&](double x, double y) {
          min_x_ = std::min(min_x_, x);
          max_x_ = std::max(max_x_, x);
          min_y_ = std::min(min_y_, y);
          max_y_ = std::max(max_y_, y);
        };
        widen(x1, y1);
        widen(x2, y2);
        for (std::size_t i = 2; i + 2 < m; i += 2) widen(obj.xy[i], obj.xy[i + 1]);
        break;
      }
    }
    if (!check_ && ends_.size() < std::size_t(k)) ends_.push(0, 0);
    if (++tick == 256) {
      tick = 0;
      progress(plan_.scan * reader_->fraction());
    }
  }
  objects_ = k;
  if (objects_ == 0) throw KvError(kNoObjects);
  if (objects_ > INT32_MAX / 2) throw KvError(kGeneral);
  reader_->check_complete(objects_);
  progress(plan_.after_scan);
}

void Run::number_nodes() {
  const uint32_t n = tree_.count();
  max_valency_ = 1;
  for (uint32_t r = 1; r <= n; ++r) max_valency_ = std::max(max_valency_, tree_.rec(r).valency);
  if (max_valency_ > kMaxValency) throw KvError(kTooManyLinks);
  const int32_t b = max_valency_;
  std::vector<int64_t> per(b + 2, 0);
  for (uint32_t r = 1; r <= n; ++r) ++per[tree_.rec(r).valency];
  cnt_.assign(b + 2, 0);
  slot_start_.assign(b + 2, 0);
  for (int32_t v = b; v >= 1; --v) {
    cnt_[v] = static_cast<int32_t>(cnt_[v + 1] + per[v]);
    slot_start_[v] = slot_start_[v + 1] + per[v + 1] * (v + 1);
  }
  nodes_ = cnt_[1];
  std::vector<int32_t> next(b + 2);
  for (int32_t v = 1; v <= b; ++v) next[v] = cnt_[v + 1] + 1;
  // From here on links know their end nodes: the point store goes once the
  // nodes are numbered, before the build pass needs its memory.
  tree_.drop_table();
  {
    const double from = last_, span = plan_.after_number - last_;
    const std::vector<uint32_t> order = tree_.ordered([&](double f) { progress(from + span * f); });
    for (uint32_t r : order) {
      TXYTree::Rec& p = tree_.rec(r);
      p.node = next[p.valency]++;
    }
  }
  node_x_.resize(std::size_t(nodes_) + 1);
  node_y_.resize(std::size_t(nodes_) + 1);
  node_x_[0] = node_y_[0] = 0;
  for (uint32_t r = 1; r <= n; ++r) {
    const TXYTree::Rec& p = tree_.rec(r);
    node_x_[std::size_t(p.node)] = p.x;
    node_y_[std::size_t(p.node)] = p.y;
  }
  for (std::size_t k = 0; k < ends_.size(); ++k) {
    uint32_t* e = ends_.at(k);
    if (e[0]) e[0] = static_cast<uint32_t>(tree_.rec(e[0]).node), e[1] = static_cast<uint32_t>(tree_.rec(e[1]).node);
  }
  tree_.release();
  progress(plan_.after_number);
}

void Run::write_coord_bin() {
  BinWriter w;
  w.create(path("coord.bin"));
  T32EnCoder enc(base_.encryption_key());
  for (int32_t i = 1; i <= nodes_; ++i) {
    w.f64(enc.dbl(node_x_[i]));
    w.f64(enc.dbl(node_y_[i]));
  }
  w.close();
  progress(plan_.coord1);
  progress(plan_.coord2);
}

void Run::write_node_file() {
  auto w = CreateLayerWriter(base_, "node");
  w->SymbolShape = 34;
  w->SymbolColor = 0;
  w->SymbolSize = 5;
  w->Begin(1, ft_Point);
  w->AddField("Result", fld_Decimal, 11, 3);
  for (int32_t i = 1; i <= nodes_; ++i) w->AddPoint("0", node_x_[i], node_y_[i]);
  w->Close();
}

void Run::write_node_3d() {
  auto w = CreateLayerWriter(base_, "Node_3D");
  w->SymbolShape = 33;
  w->SymbolColor = 16776960;
  w->SymbolSize = 12;
  w->Begin(1, ft_Point);
  w->AddField("Result", fld_Decimal, 11, 3);
  for (uint32_t r : tree_.ordered()) {
    const TXYTree::Rec& p = tree_.rec(r);
    if (p.valency == 0) w->AddPoint("0", p.x, p.y);
  }
  w->Close();
}

void Run::build_object(int32_t k, SourceObject& obj) {
  const std::size_t m = obj.xy.size();
  const int32_t n = static_cast<int32_t>(m / 2);
  coord3_index_[k - 1] = static_cast<uint32_t>(coord3_off_);
  int32_t l1 = 0, l2 = 0;
  if (zlevel_) levels_.next(l1, l2);
  if (obj.kind == ObjKind::kLine && !finite_xy(obj.xy)) obj.kind = ObjKind::kBad;
  uint32_t* ends = ends_.at(std::size_t(k - 1));
  if (obj.kind != ObjKind::kLine) {
    ends[0] = ends[1] = 0;
    link_.i32(link_enc_.int32(0));
    link_.i32(link_enc_.int32(0));
    dist_.f32(dist_enc_.single(0.0f));
    if (base_.Coord2)
      for (int i = 0; i < 4; ++i) coord2_.f64(0.0);
    return;
  }
  double x1 = obj.xy[0], y1 = obj.xy[1], x2 = obj.xy[m - 2], y2 = obj.xy[m - 1];
  shift(l1, x1, y1);
  shift(l2, x2, y2);
  // Inner vertices go to coord3.bin, position-scrambled by word position.
  for (std::size_t i = 2; i + 2 < m; i += 2) {
    const int64_t p = coord3_off_ / 4;
    coord3_.f64(pos_enc_.dbl(obj.xy[i], p));
    coord3_.f64(pos_enc_.dbl(obj.xy[i + 1], p + 2));
    coord3_off_ += 16;
  }
  double len = 0;
  double px = x1, py = y1;
  for (int32_t i = 1; i < n; ++i) {
    const double qx = i == n - 1 ? x2 : obj.xy[2 * i], qy = i == n - 1 ? y2 : obj.xy[2 * i + 1];
    len += raw_distance(metric_, px, py, qx, qy);
    grid_walk(grid_, px, py, qx, qy, walk_);
    for (int32_t c : walk_) {
      std::vector<int32_t>& cell = cells_[c];
      if (cell.empty() || cell.back() != k) cell.push_back(k);
    }
    px = qx;
    py = qy;
  }
  if (report_) {
    const std::string s = std::to_string(k);
    if (len == 0) {
      line("(4) Object " + s + " has zero length");
    } else if (base_.ExtendedDataCheck > 0) {
      const GeomFindings f = checker_.check(obj.xy, base_.ExtendedDataCheck, metric_.latlong);
      if (f.loop) line("(5) Object " + s + " is a loop link");
      if (f.duplicate) line("(6) Object " + s + " has duplicate vertices (may mean self-intersecting)");
      if (f.self_intersecting) line("(7) Object " + s + " is self-intersecting");
      if (f.sharp_turn) line("(8) Object " + s + " has a very sharp turn");
    }
  }
  const int32_t a = static_cast<int32_t>(ends[0]), b = static_cast<int32_t>(ends[1]);
  // The source changed between the two passes.
  if (!a || !b || node_x_[std::size_t(a)] != x1 || node_y_[std::size_t(a)] != y1 || node_x_[std::size_t(b)] != x2 ||
      node_y_[std::size_t(b)] != y2)
    throw KvError(kGeneral);
  link_.i32(link_enc_.int32(a));
  link_.i32(link_enc_.int32(b));
  const float lf = static_cast<float>(len);
  dist_.f32(dist_enc_.single(lf));
  total_ += lf;
  if (base_.Coord2) {
    // The vertices next to each end (for two vertices: the other end).
    coord2_.f64(n == 2 ? x2 : obj.xy[2]);
    coord2_.f64(n == 2 ? y2 : obj.xy[3]);
    coord2_.f64(n == 2 ? x1 : obj.xy[m - 4]);
    coord2_.f64(n == 2 ? y1 : obj.xy[m - 3]);
  }
}

void Run::build_pass() {
  const int64_t key = base_.encryption_key();
  link_.create(path("link.bin"));
  dist_.create(path("dist.bin"));
  coord3_.create(path("coord3.bin"));
  if (base_.Coord2) coord2_.create(path("coord2.bin"));
  link_enc_.create(key);
  dist_enc_.create(key);
  pos_enc_.create(key);

  // spatialindex.ini may set the links per cell; unusable values are ignored.
  {
    TextLines ini;
    const std::string ini_path = platform::find_case_insensitive(path("spatialindex.ini"));
    if (platform::file_exists(ini_path)) {
      ini.open(ini_path);
      std::string first;
      int32_t v = 0;
      if (ini.next(first) && parse_int32_text(first, v)) base_.set_spatial_index_links_per_cell(v);
    }
  }
  grid_ = grid_for(min_x_, min_y_, max_x_, max_y_, objects_, base_.spatial_index_links_per_cell());
  cells_.assign(std::size_t(grid_.nx) * std::size_t(grid_.ny), {});

  if (zlevel_) levels_.rewind();
  reader_->rewind();
  const int32_t links = static_cast<int32_t>(objects_);
  if (ends_.size() != std::size_t(links)) throw KvError(kInternal);
  coord3_index_.assign(std::size_t(links), 0);
  coord3_off_ = int64_t(links) * 4;
  coord3_.seek(coord3_off_);

  int32_t k = 0;
  int64_t tick = 0;
  while (reader_->next(obj_)) {
    if (k == links) throw KvError(kGeneral);  // the source grew between the passes
    ++k;
    build_object(k, obj_);
    if (coord3_off_ > INT32_MAX) throw KvError(kGeneral);  // offsets are 32-bit
    if (++tick == 256) {
      tick = 0;
      progress(plan_.build0 + plan_.build_span * reader_->fraction());
    }
  }
  if (k != links) throw KvError(kGeneral);
  progress(plan_.build0 + plan_.build_span);
  for (int32_t i = 0; i < links; ++i) coord3_index_[i] = pos_enc_.word32(coord3_index_[i], i);
  coord3_.write_at(0, coord3_index_.data(), coord3_index_.size() * 4);
  std::vector<uint32_t>().swap(coord3_index_);
  link_.close();
  dist_.close();
  coord3_.close();
  if (base_.Coord2) coord2_.close();
}

void Run::report_statistics() {
  line("+++ Error-report +++");
  line("");
  line("Maximum valency: " + std::to_string(max_valency_));
  line(explanation(max_valency_));
  line("");
  line("Total length of streets: " + format_user(total_) + " km");
  line("");
  const double avg = objects_ > 0 ? total_ / double(objects_) : 0;
  line("Average per link: " + format_user(avg) + " km");
  line(std::string(18, ' ') + format_user(avg * 1000) + " meter");
}

void Run::write_spatial_index() {
  const int32_t links = static_cast<int32_t>(objects_);
  for (int32_t i = 1; i <= nodes_; ++i)
    cells_[std::size_t(grid_.col(node_x_[i])) * grid_.ny + grid_.row(node_y_[i])].push_back(links + i);
  BinWriter w;
  w.create(path("spatialindex.bin"));
  w.f64(grid_.min_x);
  w.f64(grid_.min_y);
  w.f64(grid_.min_x + grid_.cell_w * grid_.nx);
  w.f64(grid_.min_y + grid_.cell_h * grid_.ny);
  w.f64(grid_.cell_w);
  w.f64(grid_.cell_h);
  w.i32(grid_.nx);
  w.i32(grid_.ny);
  int64_t running = 0;
  for (const auto& cell : cells_) {
    running += static_cast<int64_t>(cell.size());
    if (running > INT32_MAX) throw KvError(kGeneral);
    w.i32(static_cast<int32_t>(running));
  }
  const double base_pm = last_;
  for (int32_t c = 0; c < grid_.nx; ++c) {
    for (int32_t r = 0; r < grid_.ny; ++r) {
      const auto& cell = cells_[std::size_t(c) * grid_.ny + r];
      w.bytes(cell.data(), cell.size() * 4);
    }
    progress(base_pm + double(c + 1) * plan_.grid / grid_.nx);
  }
  w.close();
  std::vector<std::vector<int32_t>>().swap(cells_);
  FlatArray<double>().swap(node_x_);
  FlatArray<double>().swap(node_y_);
}

void Run::write_node_bin() {
  const int32_t b = max_valency_;
  const int32_t links = static_cast<int32_t>(objects_);
  const int64_t total_slots = slot_start_[1] + int64_t(nodes_ - cnt_[2]) * 1;
  std::vector<int32_t> slots(static_cast<std::size_t>(total_slots), 0);
  std::vector<uint16_t> filled(std::size_t(nodes_) + 1, 0);  // valencies stay below kMaxValency
  // Valency class of each node follows from its number.
  auto first_slot = [&](int32_t node, int32_t& v) {
    v = b;
    while (v > 1 && cnt_[v] < node) --v;
    return slot_start_[v] + int64_t(node - cnt_[v + 1] - 1) * v;
  };
  const double base_pm = last_;
  for (int32_t k = 1; k <= links; ++k) {
    const uint32_t* ends = ends_.at(std::size_t(k - 1));
    if (ends[0] != 0) {
      for (int32_t end = 0; end < 2; ++end) {
        const int32_t node = static_cast<int32_t>(ends[end]);
        int32_t v;
        const int64_t s = first_slot(node, v);
        if (filled[node] >= v) throw KvError(kInternal);
        slots[static_cast<std::size_t>(s + filled[node]++)] = k;
      }
    }
    progress(base_pm + double(k) / links * (1000 - base_pm));
  }
  BinWriter w;
  w.create(path("node.bin"));
  w.i32(netfile::kVersion);
  const std::string& cs = base_.coordsys();
  unsigned char head[240] = {};
  head[0] = static_cast<unsigned char>(std::min<std::size_t>(cs.size(), 239));
  std::memcpy(head + 1, cs.data(), head[0]);
  w.bytes(head, 240);
  T32EnCoder enc(base_.encryption_key());
  w.i32(enc.int32(b));
  for (int32_t v = b; v >= 1; --v) w.i32(enc.int32(cnt_[v]));
  if (enc.active()) enc.words(reinterpret_cast<uint32_t*>(slots.data()), slots.size());
  w.bytes(slots.data(), slots.size() * 4);
  w.close();
}

int32_t Run::go() {
  int32_t result = 0;
  try {
    base_.unload();
    progress(0);
    if (!check_) open_report();
    zlevel_setup();
    try {
      scan_pass();
    } catch (const SourceCut& e) {
      line(e.what());
      throw;
    }
    if (check_) {
      write_node_3d();
      progress(0);
      return 0;
    }
    number_nodes();
    write_coord_bin();
    if (node_file_) write_node_file();
    progress(plan_.node_file);
    build_pass();
    report_statistics();
    write_spatial_index();
    write_node_bin();
  } catch (...) {
    result = code_of_current_exception(kFileError);
  }
  if (report_) {
    try {
      line("");
      line("Links in database: " + std::to_string(objects_));
      line("Nodes created: " + std::to_string(nodes_));
      line("");
      line("Return code: " + std::to_string(result));
      line("");
      line("End:   " + now_text());
      report_->close();
    } catch (...) {
    }
    report_.reset();
  }
  // Any failed creation removes the network files, so that no older network
  // is loaded in place of the one the report calls failed.
  if (result != 0 && !check_) {
    link_.abandon();
    dist_.abandon();
    coord3_.abandon();
    coord2_.abandon();
    for (const char* f : kNetworkFiles) platform::remove_file(path(f));
  }
  try {
    progress(0);
  } catch (...) {
  }
  return result;
}

}  // namespace

int32_t create_network(TKorvoBase& base, int32_t format, const std::string& base_name, bool check_mode,
                       const std::string& coordsys_arg, bool node_file, const std::string& level_file) {
  int32_t result;
  try {
    Run run(base, format, base_name, check_mode, coordsys_arg, node_file, level_file);
    result = run.go();
  } catch (...) {
    result = code_of_current_exception(kFileError);
  }
  // The run's arrays are gone; the host gets their pages back before it loads.
  platform::release_free_memory();
  return result;
}

}  // namespace korvo::creation
