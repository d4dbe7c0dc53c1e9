#include "isochrones/voronoi.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <type_traits>

#include "base/bounds.h"
#include "base/errors.h"
#include "base/numtext.h"

namespace korvo {

// ---- block pool -----------------------------------------------------------------

TMemoryPool::TMemoryPool(size_t block_size) : block_(std::max<size_t>(block_size, sizeof(void*))) {
  // Keep every block aligned for doubles and pointers.
  block_ = (block_ + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);
  pow2_ = (block_ & (block_ - 1)) == 0;
}

TMemoryPool::~TMemoryPool() {
  for (char* c : clusters_) std::free(c);
}

void TMemoryPool::grow() {
  if (clusters_.size() == clusters_.capacity()) clusters_.reserve(clusters_.size() + 10);
  char* c = static_cast<char*>(std::calloc(kClusterBlocks, block_));
  if (!c) throw KvError(kOutOfMemory, "Can not create new memory cluster");
  clusters_.push_back(c);
  // Thread the free list so that blocks leave in address order.
  for (size_t i = kClusterBlocks; i-- > 0;) {
    void* b = c + i * block_;
    *static_cast<void**>(b) = free_;
    free_ = b;
  }
}

void* TMemoryPool::Alloc() {
  if (!free_) grow();
  void* b = free_;
  free_ = *static_cast<void**>(b);
  *static_cast<void**>(b) = nullptr;
  return b;
}

void TMemoryPool::Free(void* p) {
  auto owns = [&](size_t i) {
    const char* c = clusters_[i];
    const char* q = static_cast<const char*>(p);
    if (q < c || q >= c + kClusterBlocks * block_) return false;
    const size_t off = static_cast<size_t>(q - c);
    return pow2_ ? (off & (block_ - 1)) == 0 : off % block_ == 0;  // a division costs more than the rest of Free
  };
  bool found = last_hit_ < clusters_.size() && owns(last_hit_);
  for (size_t i = 0; !found && i < clusters_.size(); ++i)
    if (owns(i)) last_hit_ = i, found = true;
  if (!found)
    throw KvError(kGeneral, "Unknown pointer (" + std::to_string(static_cast<int32_t>(reinterpret_cast<intptr_t>(p))) + ")");
  std::memset(p, 0, block_);
  *static_cast<void**>(p) = free_;
  free_ = p;
}

// ---- records ----------------------------------------------------------------------

namespace {
constexpr int kLe = 0, kRe = 1;
}

struct TVoronoi::Site {
  double x, y;
  int32_t num;
  int32_t refcnt;
};

struct TVoronoi::Edge {
  double a, b, c;
  Site* ep[2];
  Site* reg[2];
  int32_t edgenbr;
  bool written;  // an unbounded edge has both half-edges left in the beach line
};

struct TVoronoi::HalfEdge {
  HalfEdge* left;
  HalfEdge* right;
  Edge* edge;
  int32_t refcnt;
  uint8_t pm;
  bool deleted;
  Site* vertex;
  double ystar;
  int32_t pq_pos;  // index in the heap, -1 outside
};

TVoronoi::~TVoronoi() = default;

// ---- base behaviour of the virtual operations -------------------------------

void TVoronoi::StartPoint(int32_t, double&, double&) {}
int32_t TVoronoi::StartPointCount() { return 0; }
int32_t TVoronoi::GroupCount() { return StoredGroupCount; }
double TVoronoi::StepValue(int32_t) { return 1.0; }
double TVoronoi::Distance(double, double, double, double) { return 0.0; }
void TVoronoi::Progress(int32_t) {}
void TVoronoi::OpenGroups(TGISWrite&) { throw KvError(kGeneral, "No polygon assembly for this output mode"); }
void TVoronoi::GroupEdge(int32_t, int32_t, double, double, double, double) {}
void TVoronoi::FinishGroups(TGISWrite&) {}
void TVoronoi::SmoothRing(TSegments&) {}

// ---- run ----------------------------------------------------------------------

int32_t TVoronoi::Run() {
  if (OutputMode < vm_DelaunayEdges || OutputMode > vm_IDPolygons) throw KvError(kGeneral, "Unknown Voronoi output mode");
  if (SiteCount < 0) throw KvError(kGeneral, "Negative site count");
  try {
    n_ = 0;
    report_progress(0);
    const size_t n = static_cast<size_t>(SiteCount);
    X.assign(n, 0.0);
    Y.assign(n, 0.0);
    if (OutputMode != vm_IDPolygons) Cost.assign(n, 0.0);
    ID.assign(n, 0);
    LoadSites();
    prepare_sites();

    site_pool_ = std::make_unique<TMemoryPool>(sizeof(Site));
    edge_pool_ = std::make_unique<TMemoryPool>(sizeof(Edge));
    he_pool_ = std::make_unique<TMemoryPool>(sizeof(HalfEdge));
    nvertices_ = 0;
    nedges_ = 0;
    sqrt_n_ = static_cast<int32_t>(std::sqrt(static_cast<double>(n_) + 4.0));
    deltax_ = XMax - XMin;
    deltay_ = YMax - YMin;
    degenerate_ = deltax_ == 0 || deltay_ == 0;
    open_output();
    // The sweep needs two distinct sites; with fewer the layer keeps what the
    // opening wrote (and a lone site in a real box still gets its cell).
    if (n_ >= 2) sweep();
    finish_output();
    out_->Close();
    out_.reset();
    release();
    Progress(0);
  } catch (...) {
    out_.reset();  // an open writer discards its files
    release();
    throw;
  }
  return 0;
}

void TVoronoi::release() {
  el_hash_ = {};
  pq_ = {};
  site_pool_.reset();
  edge_pool_.reset();
  he_pool_.reset();
  X = {};
  Y = {};
  Cost = {};
  ID = {};
  cell_points_ = {};
  cell_head_ = {};
  cell_tail_ = {};
}

void TVoronoi::report_progress(int32_t taken) {
  const double n = n_ > 0 ? n_ : 1;
  Progress(static_cast<int32_t>(std::nearbyint(ProgressStart + taken * (100.0 - ProgressStart) / n)));
}

// Sweep order is y then x, so that equal-y sites and duplicates meet the sweep
// in a defined order; of duplicates the cheapest survives.
namespace {

struct SiteKey {
  double y, x;
  int32_t i;
};

// Distributes the keys into buckets by y (the bucket index never decreases
// with y), then sorts each bucket, which is small unless the sites cluster.
template <class Less>
void bucket_sort_y(std::vector<SiteKey>& keys, Less less) {
  const size_t n = keys.size();
  if (n < 2) return;
  double lo = keys[0].y, hi = keys[0].y;
  for (const SiteKey& k : keys) lo = std::min(lo, k.y), hi = std::max(hi, k.y);
  const size_t buckets = n / 2 + 1;
  const double scale = hi > lo ? static_cast<double>(buckets) / (hi - lo) : 0.0;
  auto bucket = [&](double y) {
    const double f = (y - lo) * scale;
    return f >= static_cast<double>(buckets - 1) ? buckets - 1 : f > 0 ? static_cast<size_t>(f) : size_t{0};
  };
  std::vector<uint32_t> start(buckets + 1, 0);
  for (const SiteKey& k : keys) ++start[bucket(k.y) + 1];
  for (size_t b = 0; b < buckets; ++b) start[b + 1] += start[b];
  std::vector<SiteKey> out(n);
  {
    std::vector<uint32_t> fill(start.begin(), start.end() - 1);
    for (const SiteKey& k : keys) out[fill[bucket(k.y)]++] = k;
  }
  for (size_t b = 0; b < buckets; ++b)
    if (start[b + 1] - start[b] > 1) std::sort(out.begin() + start[b], out.begin() + start[b + 1], less);
  keys.swap(out);
}

}  // namespace

void TVoronoi::prepare_sites() {
  const bool costs = !Cost.empty();
  std::vector<SiteKey> keys;
  keys.reserve(static_cast<size_t>(SiteCount));
  for (int32_t i = 0; i < SiteCount; ++i)
    if (std::isfinite(X[i]) && std::isfinite(Y[i])) keys.push_back({Y[i], X[i], i});
  bucket_sort_y(keys, [&](const SiteKey& p, const SiteKey& q) {
    if (p.y != q.y) return p.y < q.y;
    if (p.x != q.x) return p.x < q.x;
    if (costs && Cost[p.i] != Cost[q.i]) return Cost[p.i] < Cost[q.i];
    return p.i < q.i;
  });
  size_t kept = 0;
  for (size_t k = 0; k < keys.size(); ++k) {
    if (kept > 0 && keys[k].x == keys[kept - 1].x && keys[k].y == keys[kept - 1].y) continue;
    keys[kept++] = keys[k];
  }
  keys.resize(kept);
  keys.shrink_to_fit();
  auto gather = [&](auto& v, auto get) {
    using V = std::remove_reference_t<decltype(v)>;
    V t(kept);
    for (size_t k = 0; k < kept; ++k) t[k] = get(keys[k]);
    v.swap(t);
  };
  gather(X, [](const SiteKey& k) { return k.x; });
  gather(Y, [](const SiteKey& k) { return k.y; });
  if (costs) gather(Cost, [&](const SiteKey& k) { return Cost[k.i]; });
  gather(ID, [&](const SiteKey& k) { return ID[k.i]; });
  n_ = static_cast<int32_t>(kept);
}

// ---- output -------------------------------------------------------------------

void TVoronoi::open_output() {
  cxmin_ = XMin - 0.001 * deltax_;
  cxmax_ = XMax + 0.001 * deltax_;
  cymin_ = YMin - 0.001 * deltay_;
  cymax_ = YMax + 0.001 * deltay_;
  out_ = CreateGISWriter(Format, ResultArray);
  out_->FileName = FileName;
  out_->CoordSysText = CoordSysText;
  out_->EpsgCode = EpsgCode;
  out_->EpsgKnown = EpsgKnown;
  out_->CompactStyle = CompactMIF;
  switch (OutputMode) {
    case vm_DelaunayEdges:
      out_->Begin(Slope ? 4 : 3, ft_Polyline);
      out_->AddField(CostFieldName, fld_Float, 20, 5);
      out_->AddField("ID1", fld_Integer, 10, 0);
      out_->AddField("ID2", fld_Integer, 10, 0);
      if (Slope) out_->AddField("Slope", fld_Float, 10, 5);
      break;
    case vm_DelaunayTriangles:
      out_->Begin(Slope ? 5 : 4, ft_Region);
      out_->AddField(CostFieldName, fld_Float, 20, 5);
      out_->AddField("ID1", fld_Integer, 10, 0);
      out_->AddField("ID2", fld_Integer, 10, 0);
      out_->AddField("ID3", fld_Integer, 10, 0);
      if (Slope) out_->AddField("Slope", fld_Float, 10, 5);
      break;
    case vm_VoronoiEdges:
      out_->Begin(3, ft_Polyline);
      out_->AddField("ID1", fld_Integer, 10, 0);
      out_->AddField("ID2", fld_Integer, 10, 0);
      out_->AddField(CostFieldName, fld_Float, 20, 5);
      out_->AddLine("0,0,0", cxmin_, cymin_, cxmin_, cymax_);
      out_->AddLine("0,0,0", cxmin_, cymax_, cxmax_, cymax_);
      out_->AddLine("0,0,0", cxmax_, cymax_, cxmax_, cymin_);
      out_->AddLine("0,0,0", cxmax_, cymin_, cxmin_, cymin_);
      break;
    case vm_Cells:
      out_->Begin(2, ft_Region);
      out_->AddField("ID", fld_Integer, 10, 0);
      out_->AddField(CostFieldName, fld_Float, 20, 5);
      cell_points_.clear();
      cell_head_.assign(static_cast<size_t>(n_), -1);
      cell_tail_.assign(static_cast<size_t>(n_), -1);
      cost_min_ = 1e38;
      cost_max_ = -1e38;
      break;
    default:
      if (OutputMode == vm_IDPolygons) StoredGroupCount = 10000;
      OpenGroups(*out_);
      break;
  }
}

void TVoronoi::finish_output() {
  if (OutputMode == vm_Cells) {
    if (!degenerate_) write_cells();
  } else if (OutputMode >= vm_StepPolygons) {
    FinishGroups(*out_);
  }
}

void TVoronoi::out_edge(Edge* e) {
  if (OutputMode == vm_DelaunayEdges || OutputMode == vm_DelaunayTriangles) return;
  Site *s1, *s2;
  if (e->a == 1.0 && e->b >= 0.0) {
    s1 = e->ep[kRe];
    s2 = e->ep[kLe];
  } else {
    s1 = e->ep[kLe];
    s2 = e->ep[kRe];
  }
  double x1, y1, x2, y2;
  if (e->a == 1.0) {
    y1 = cymin_;
    if (s1 && s1->y > cymin_) y1 = s1->y;
    if (y1 > cymax_) return;
    x1 = e->c - e->b * y1;
    y2 = cymax_;
    if (s2 && s2->y < cymax_) y2 = s2->y;
    if (y2 < cymin_) return;
    x2 = e->c - e->b * y2;
    if ((x1 > cxmax_ && x2 > cxmax_) || (x1 < cxmin_ && x2 < cxmin_)) return;
    if (x1 > cxmax_) x1 = cxmax_, y1 = (e->c - x1) / e->b;
    if (x1 < cxmin_) x1 = cxmin_, y1 = (e->c - x1) / e->b;
    if (x2 > cxmax_) x2 = cxmax_, y2 = (e->c - x2) / e->b;
    if (x2 < cxmin_) x2 = cxmin_, y2 = (e->c - x2) / e->b;
  } else {
    x1 = cxmin_;
    if (s1 && s1->x > cxmin_) x1 = s1->x;
    if (x1 > cxmax_) return;
    y1 = e->c - e->a * x1;
    x2 = cxmax_;
    if (s2 && s2->x < cxmax_) x2 = s2->x;
    if (x2 < cxmin_) return;
    y2 = e->c - e->a * x2;
    if ((y1 > cymax_ && y2 > cymax_) || (y1 < cymin_ && y2 < cymin_)) return;
    if (y1 > cymax_) y1 = cymax_, x1 = (e->c - y1) / e->a;
    if (y1 < cymin_) y1 = cymin_, x1 = (e->c - y1) / e->a;
    if (y2 > cymax_) y2 = cymax_, x2 = (e->c - y2) / e->a;
    if (y2 < cymin_) y2 = cymin_, x2 = (e->c - y2) / e->a;
  }
  const int32_t p = e->reg[kLe]->num, q = e->reg[kRe]->num;
  switch (OutputMode) {
    case vm_VoronoiEdges:
      out_->AddLine(RecordText().integer(ID[p]).integer(ID[q]).num((Cost[p] + Cost[q]) / 2), x1, y1, x2, y2);
      break;
    case vm_Cells:
      for (int32_t s : {p, q}) {
        collect_cell_point(s, x1, y1);
        collect_cell_point(s, x2, y2);
      }
      break;
    default:
      GroupEdge(p, q, x1, y1, x2, y2);
      break;
  }
}

namespace {

double slope_degrees(double x1, double y1, double c1, double x2, double y2, double c2) {
  const double l = std::sqrt((x1 - x2) * (x1 - x2) + (y1 - y2) * (y1 - y2) + (c1 - c2) * (c1 - c2));
  if (l == 0) return 0;
  return 90.0 - std::acos(std::min(1.0, std::fabs(c2 - c1) / l)) * 180.0 / std::numbers::pi;
}

// Clockwise as judged at the lowest vertex (ties to the larger x); the ring is
// closed (last point = first).
void make_clockwise(TSegments& ring) {
  const int32_t m = ring.count() - 1;  // distinct points
  if (m < 3) return;
  auto& p = ring.points;
  int32_t k = 0;
  for (int32_t i = 1; i < m; ++i)
    if (p[i].y < p[k].y || (p[i].y == p[k].y && p[i].x > p[k].x)) k = i;
  const TFloatPoint& a = p[(k + m - 1) % m];
  const TFloatPoint& b = p[k];
  const TFloatPoint& c = p[(k + 1) % m];
  const double cross = (b.x - a.x) * (c.y - b.y) - (b.y - a.y) * (c.x - b.x);
  if (cross > 0) std::reverse(p.begin(), p.begin() + m + 1);
}

double bearing(double dx, double dy) {
  if (dy == 0) return dx >= 0 ? 0.0 : 180.0;
  double a = std::atan2(dy, dx) * 180.0 / std::numbers::pi;
  if (a < 0) a += 360.0;
  if (a >= 360.0) a = 0.0;
  return a;
}

constexpr uint8_t kRamp[76][3] = {
    {255, 255, 192}, {255, 242, 154}, {255, 230, 115}, {255, 217, 77},  {255, 205, 38},  {255, 192, 0},
    {255, 179, 0},   {255, 166, 0},   {255, 154, 0},   {255, 141, 0},   {255, 128, 0},   {255, 115, 0},
    {255, 102, 0},   {255, 90, 0},    {255, 77, 0},    {255, 64, 0},    {255, 51, 51},   {255, 38, 102},
    {255, 26, 153},  {255, 13, 204},  {255, 0, 255},   {242, 13, 255},  {230, 26, 255},  {217, 38, 255},
    {205, 51, 255},  {192, 64, 255},  {179, 77, 255},  {166, 90, 255},  {154, 102, 255}, {141, 115, 255},
    {128, 128, 255}, {115, 141, 255}, {102, 154, 255}, {90, 166, 255},  {77, 179, 255},  {64, 192, 255},
    {51, 205, 255},  {38, 217, 255},  {26, 230, 255},  {13, 242, 255},  {0, 255, 255},   {0, 255, 230},
    {0, 255, 204},   {0, 255, 179},   {0, 255, 153},   {0, 255, 128},   {0, 242, 128},   {0, 230, 128},
    {0, 217, 128},   {0, 205, 128},   {0, 192, 128},   {0, 186, 102},   {0, 179, 77},    {0, 173, 51},
    {0, 166, 26},    {0, 160, 0},     {16, 156, 0},    {32, 152, 0},    {48, 148, 0},    {64, 144, 0},
    {80, 140, 0},    {96, 136, 0},    {112, 132, 0},   {128, 128, 0},   {144, 124, 0},   {160, 120, 0},
    {158, 114, 0},   {155, 108, 0},   {153, 102, 0},   {150, 96, 0},    {148, 90, 0},    {141, 84, 0},
    {134, 78, 0},    {126, 72, 0},    {119, 66, 0},    {112, 60, 0}};

}  // namespace

int32_t VoronoiRampColour(int32_t index) {
  index = std::clamp(index, 0, 75);
  return kRamp[index][0] * 65536 + kRamp[index][1] * 256 + kRamp[index][2];
}

void TVoronoi::out_triangle(Site* a, Site* b, Site* c) {
  if (OutputMode != vm_DelaunayTriangles) return;
  const Site* s[3] = {a, b, c};
  ring_.clear();
  for (int i = 0; i < 4; ++i) ring_.add(s[i % 3]->x, s[i % 3]->y);
  make_clockwise(ring_);
  RecordText t;
  t.num((Cost[a->num] + Cost[b->num] + Cost[c->num]) / 3)
      .integer(ID[a->num])
      .integer(ID[b->num])
      .integer(ID[c->num]);
  if (Slope) {
    const double ux = b->x - a->x, uy = b->y - a->y, uz = Cost[b->num] - Cost[a->num];
    const double vx = c->x - a->x, vy = c->y - a->y, vz = Cost[c->num] - Cost[a->num];
    const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
    const double len = std::sqrt(nx * nx + ny * ny + nz * nz);
    t.num(len == 0 ? 0.0 : std::acos(std::min(1.0, std::fabs(nz) / len)) * 180.0 / std::numbers::pi);
  }
  out_->NewRecord(1, t);
  out_->AddSection(0, ring_);
}

// ---- cells ------------------------------------------------------------------------

void TVoronoi::collect_cell_point(int32_t site, double x, double y) {
  const double c = Cost.empty() ? 0.0 : Cost[site];
  if (CostLimit != 0 && c > CostLimit) return;
  // Points count as equal within a 1e-12 share of the extent.
  const double tx = deltax_ / 1e12, ty = deltay_ / 1e12;
  int32_t i = cell_head_[site];
  for (; i >= 0; i = cell_points_[i].next)
    if (std::fabs(cell_points_[i].x - x) <= tx && std::fabs(cell_points_[i].y - y) <= ty) break;
  if (i < 0) {
    cell_points_.push_back({x, y, -1});
    const int32_t k = static_cast<int32_t>(cell_points_.size()) - 1;
    if (cell_tail_[site] < 0) cell_head_[site] = k;
    else cell_points_[cell_tail_[site]].next = k;
    cell_tail_[site] = k;
  }
  if (c < cost_min_) cost_min_ = c;
  if (c < 1e36 && c > cost_max_) cost_max_ = c;
}

void TVoronoi::write_cells() {
  const double corners[4][2] = {{cxmin_, cymin_}, {cxmin_, cymax_}, {cxmax_, cymax_}, {cxmax_, cymin_}};
  for (const auto& cn : corners) {
    int32_t best = -1;
    double bd = 0;
    for (int32_t i = 0; i < n_; ++i) {
      const double d = (X[i] - cn[0]) * (X[i] - cn[0]) + (Y[i] - cn[1]) * (Y[i] - cn[1]);
      if (best < 0 || d < bd) best = i, bd = d;
    }
    if (best >= 0) collect_cell_point(best, cn[0], cn[1]);
  }
  struct Pt {
    double angle, x, y;
  };
  std::vector<Pt> pts;
  for (int32_t s = 0; s < n_; ++s) {
    if (cell_head_[s] < 0 || ID[s] == 0) continue;
    pts.clear();
    for (int32_t i = cell_head_[s]; i >= 0; i = cell_points_[i].next)
      pts.push_back({bearing(cell_points_[i].x - X[s], cell_points_[i].y - Y[s]), cell_points_[i].x, cell_points_[i].y});
    if (pts.size() < 3) continue;  // no area
    std::stable_sort(pts.begin(), pts.end(), [](const Pt& a, const Pt& b) { return a.angle < b.angle; });
    ring_.clear();
    for (const Pt& p : pts) ring_.add(p.x, p.y);
    ring_.add(pts[0].x, pts[0].y);
    make_clockwise(ring_);
    SmoothRing(ring_);
    const double c = Cost.empty() ? 0.0 : Cost[s];
    if (Colour) {
      out_->PenWidth = 1;
      out_->PenPattern = 1;
      out_->PenColor = 0;
      out_->BrushPattern = 2;
      out_->BrushBackColor = 16777215;
      if (c < 1e36 && cost_max_ != cost_min_)
        out_->BrushForeColor =
            VoronoiRampColour(static_cast<int32_t>((c - cost_min_) * 75.0 / (cost_max_ - cost_min_)));
      else
        out_->BrushForeColor = 16777215;
    }
    out_->NewRecord(1, RecordText().integer(ID[s]).num(c));
    out_->AddSection(0, ring_);
  }
}

// ---- geometry of the sweep ------------------------------------------------------

void TVoronoi::ref(Site* s) { ++s->refcnt; }

void TVoronoi::deref(Site* s) {
  if (--s->refcnt == 0) site_pool_->Free(s);
}

TVoronoi::Site* TVoronoi::left_reg(HalfEdge* he) const {
  if (!he->edge) return bottom_;
  return he->pm == kLe ? he->edge->reg[kLe] : he->edge->reg[kRe];
}

TVoronoi::Site* TVoronoi::right_reg(HalfEdge* he) const {
  if (!he->edge) return bottom_;
  return he->pm == kLe ? he->edge->reg[kRe] : he->edge->reg[kLe];
}

TVoronoi::Edge* TVoronoi::bisect(Site* s1, Site* s2) {
  Edge* e = static_cast<Edge*>(edge_pool_->Alloc());
  e->reg[0] = s1;
  e->reg[1] = s2;
  ref(s1);
  ref(s2);
  e->ep[0] = e->ep[1] = nullptr;
  e->written = false;
  const double dx = s2->x - s1->x, dy = s2->y - s1->y;
  const double c = s1->x * dx + s1->y * dy + (dx * dx + dy * dy) * 0.5;
  if (std::fabs(dx) > std::fabs(dy)) {
    e->a = 1.0;
    e->b = dy / dx;
    e->c = c / dx;
  } else {
    e->b = 1.0;
    e->a = dx / dy;
    e->c = c / dy;
  }
  e->edgenbr = nedges_++;
  if (OutputMode == vm_DelaunayEdges) {
    const double c1 = Cost[s1->num], c2 = Cost[s2->num];
    RecordText t;
    t.num((c1 + c2) / 2).integer(ID[s1->num]).integer(ID[s2->num]);
    if (Slope) t.num(slope_degrees(s1->x, s1->y, c1, s2->x, s2->y, c2));
    out_->AddLine(t, s1->x, s1->y, s2->x, s2->y);
  }
  return e;
}

TVoronoi::Site* TVoronoi::intersect(HalfEdge* el1, HalfEdge* el2) {
  Edge* e1 = el1->edge;
  Edge* e2 = el2->edge;
  if (!e1 || !e2) return nullptr;
  if (e1->reg[1] == e2->reg[1]) return nullptr;
  const double d = e1->a * e2->b - e1->b * e2->a;
  if (d == 0.0) return nullptr;
  const double xint = (e1->c * e2->b - e2->c * e1->b) / d;
  const double yint = (e2->c * e1->a - e1->c * e2->a) / d;
  // Nearly parallel bisectors can overflow; such a vertex lies nowhere.
  if (!std::isfinite(xint) || !std::isfinite(yint)) return nullptr;
  HalfEdge* el;
  Edge* e;
  if (e1->reg[1]->y < e2->reg[1]->y || (e1->reg[1]->y == e2->reg[1]->y && e1->reg[1]->x < e2->reg[1]->x)) {
    el = el1;
    e = e1;
  } else {
    el = el2;
    e = e2;
  }
  const bool right = xint >= e->reg[1]->x;
  if ((right && el->pm == kLe) || (!right && el->pm == kRe)) return nullptr;
  Site* v = static_cast<Site*>(site_pool_->Alloc());
  v->refcnt = 0;
  v->x = xint;
  v->y = yint;
  return v;
}

bool TVoronoi::right_of(HalfEdge* el, double px, double py) const {
  const Edge* e = el->edge;
  const Site* top = e->reg[1];
  const bool right = px > top->x;
  if (right && el->pm == kLe) return true;
  if (!right && el->pm == kRe) return false;
  bool above;
  if (e->a == 1.0) {
    const double dyp = py - top->y, dxp = px - top->x;
    bool fast = false;
    if ((!right && e->b < 0.0) || (right && e->b >= 0.0)) {
      above = dyp >= e->b * dxp;
      fast = above;
    } else {
      above = px + py * e->b > e->c;
      if (e->b < 0.0) above = !above;
      if (!above) fast = true;
    }
    if (!fast) {
      const double dxs = top->x - e->reg[0]->x;
      above = e->b * (dxp * dxp - dyp * dyp) < dxs * dyp * (1.0 + 2.0 * dxp / dxs + e->b * e->b);
      if (e->b < 0.0) above = !above;
    }
  } else {
    const double yl = e->c - e->a * px;
    const double t1 = py - yl, t2 = px - top->x, t3 = yl - top->y;
    above = t1 * t1 > t2 * t2 + t3 * t3;
  }
  return el->pm == kLe ? above : !above;
}

void TVoronoi::end_point(Edge* e, int side, Site* s) {
  e->ep[side] = s;
  ref(s);
  if (!e->ep[kRe - side]) return;
  out_edge(e);
  deref(e->reg[kLe]);
  deref(e->reg[kRe]);
  deref(e->ep[kLe]);
  deref(e->ep[kRe]);
  edge_pool_->Free(e);
}

// ---- beach line -------------------------------------------------------------------

TVoronoi::HalfEdge* TVoronoi::he_create(Edge* e, int side) {
  HalfEdge* he = static_cast<HalfEdge*>(he_pool_->Alloc());
  he->edge = e;
  he->pm = static_cast<uint8_t>(side);
  he->pq_pos = -1;
  he->vertex = nullptr;
  he->refcnt = 0;
  he->deleted = false;
  return he;
}

void TVoronoi::el_insert(HalfEdge* lb, HalfEdge* he) {
  he->left = lb;
  he->right = lb->right;
  lb->right->left = he;
  lb->right = he;
}

void TVoronoi::el_delete(HalfEdge* he) {
  he->left->right = he->right;
  he->right->left = he->left;
  he->deleted = true;
  if (he->refcnt == 0) he_pool_->Free(he);  // no hash bucket holds it
}

TVoronoi::HalfEdge* TVoronoi::el_gethash(int32_t b) {
  if (b < 0 || b >= static_cast<int32_t>(el_hash_.size())) return nullptr;
  HalfEdge* he = el_hash_[b];
  if (!he || !he->deleted) return he;
  el_hash_[b] = nullptr;
  if (--he->refcnt == 0) he_pool_->Free(he);
  return nullptr;
}

TVoronoi::HalfEdge* TVoronoi::el_leftbnd(double px, double py) {
  const int32_t size = static_cast<int32_t>(el_hash_.size());
  int32_t bucket = 0;
  if (deltax_ != 0) {
    const double f = (px - XMin) / deltax_ * size;
    bucket = static_cast<int32_t>(clamped_index(f, 0, size - 1));
  }
  HalfEdge* he = el_gethash(bucket);
  for (int32_t i = 1; !he; ++i) {
    if ((he = el_gethash(bucket - i))) break;
    he = el_gethash(bucket + i);
  }
  if (he == el_leftend_ || (he != el_rightend_ && right_of(he, px, py))) {
    do he = he->right;
    while (he != el_rightend_ && right_of(he, px, py));
    he = he->left;
  } else {
    do he = he->left;
    while (he != el_leftend_ && !right_of(he, px, py));
  }
  if (bucket > 0 && bucket < size - 1) {
    if (el_hash_[bucket]) --el_hash_[bucket]->refcnt;  // never a deleted one: el_gethash cleared those
    el_hash_[bucket] = he;
    ++he->refcnt;
  }
  return he;
}

// ---- event queue ----------------------------------------------------------------

void TVoronoi::pq_place(size_t i, const Event& ev) {
  pq_[i] = ev;
  ev.he->pq_pos = static_cast<int32_t>(i);
}

void TVoronoi::pq_sift_up(size_t i, Event ev) {
  while (i > 0) {
    const size_t parent = (i - 1) / 2;
    if (!before(ev, pq_[parent])) break;
    pq_place(i, pq_[parent]);
    i = parent;
  }
  pq_place(i, ev);
}

void TVoronoi::pq_sift_down(size_t i, Event ev) {
  const size_t size = pq_.size();
  for (;;) {
    size_t c = 2 * i + 1;
    if (c >= size) break;
    if (c + 1 < size && before(pq_[c + 1], pq_[c])) ++c;
    if (!before(pq_[c], ev)) break;
    pq_place(i, pq_[c]);
    i = c;
  }
  pq_place(i, ev);
}

void TVoronoi::pq_insert(HalfEdge* he, Site* v, double offset) {
  he->vertex = v;
  ref(v);
  he->ystar = v->y + offset;
  pq_.push_back({});
  pq_sift_up(pq_.size() - 1, {he->ystar, v->x, pq_seq_++, he});
}

void TVoronoi::pq_delete(HalfEdge* he) {
  if (!he->vertex || he->pq_pos < 0) return;
  const size_t i = static_cast<size_t>(he->pq_pos);
  he->pq_pos = -1;
  const Event last = pq_.back();
  pq_.pop_back();
  if (i < pq_.size()) {
    if (i > 0 && before(last, pq_[(i - 1) / 2])) pq_sift_up(i, last);
    else pq_sift_down(i, last);
  }
  deref(he->vertex);
  he->vertex = nullptr;
}

TVoronoi::HalfEdge* TVoronoi::pq_extract_min() {
  HalfEdge* cur = pq_.front().he;
  cur->pq_pos = -1;
  const Event last = pq_.back();
  pq_.pop_back();
  if (!pq_.empty()) pq_sift_down(0, last);
  return cur;
}

// ---- the sweep --------------------------------------------------------------------

TVoronoi::Site* TVoronoi::next_site() {
  report_progress(taken_);
  if (taken_ >= n_) return nullptr;
  Site* s = static_cast<Site*>(site_pool_->Alloc());
  s->x = X[taken_];
  s->y = Y[taken_];
  s->num = taken_;
  s->refcnt = 0;
  ++taken_;
  return s;
}

void TVoronoi::sweep() {
  taken_ = 0;
  pq_.clear();
  pq_.reserve(static_cast<size_t>(4 * sqrt_n_));
  pq_seq_ = 0;
  el_hash_.assign(static_cast<size_t>(2 * sqrt_n_), nullptr);
  el_leftend_ = he_create(nullptr, 0);
  el_rightend_ = he_create(nullptr, 0);
  el_leftend_->left = nullptr;
  el_leftend_->right = el_rightend_;
  el_rightend_->left = el_leftend_;
  el_rightend_->right = nullptr;
  el_hash_.front() = el_leftend_;
  el_hash_.back() = el_rightend_;
  bottom_ = next_site();
  ++bottom_->refcnt;  // the beach line's ends refer to it for the whole sweep

  Site* newsite = next_site();
  for (;;) {
    double ex = 0, ey = 0;
    if (!pq_.empty()) {
      ex = pq_.front().x;
      ey = pq_.front().y;
    }
    if (newsite && (pq_.empty() || newsite->y < ey || (newsite->y == ey && newsite->x < ex))) {
      HalfEdge* lbnd = el_leftbnd(newsite->x, newsite->y);
      HalfEdge* rbnd = lbnd->right;
      Site* bot = right_reg(lbnd);
      Edge* e = bisect(bot, newsite);
      HalfEdge* bisector = he_create(e, kLe);
      el_insert(lbnd, bisector);
      if (Site* p = intersect(lbnd, bisector)) {
        pq_delete(lbnd);
        pq_insert(lbnd, p, std::hypot(p->x - newsite->x, p->y - newsite->y));
      }
      lbnd = bisector;
      bisector = he_create(e, kRe);
      el_insert(lbnd, bisector);
      if (Site* p = intersect(bisector, rbnd))
        pq_insert(bisector, p, std::hypot(p->x - newsite->x, p->y - newsite->y));
      newsite = next_site();
    } else if (!pq_.empty()) {
      HalfEdge* lbnd = pq_extract_min();
      HalfEdge* llbnd = lbnd->left;
      HalfEdge* rbnd = lbnd->right;
      HalfEdge* rrbnd = rbnd->right;
      Site* bot = left_reg(lbnd);
      Site* top = right_reg(rbnd);
      out_triangle(bot, top, right_reg(lbnd));
      Site* v = lbnd->vertex;
      v->num = nvertices_++;
      end_point(lbnd->edge, lbnd->pm, v);
      end_point(rbnd->edge, rbnd->pm, v);
      el_delete(lbnd);
      pq_delete(rbnd);
      el_delete(rbnd);
      int pm = kLe;
      if (bot->y > top->y) {
        std::swap(bot, top);
        pm = kRe;
      }
      Edge* e = bisect(bot, top);
      HalfEdge* bisector = he_create(e, pm);
      el_insert(llbnd, bisector);
      end_point(e, kRe - pm, v);
      deref(v);
      if (Site* p = intersect(llbnd, bisector)) {
        pq_delete(llbnd);
        pq_insert(llbnd, p, std::hypot(p->x - bot->x, p->y - bot->y));
      }
      if (Site* p = intersect(bisector, rrbnd)) pq_insert(bisector, p, std::hypot(p->x - bot->x, p->y - bot->y));
    } else {
      break;
    }
  }
  for (HalfEdge* he = el_leftend_->right; he != el_rightend_; he = he->right) {
    if (he->edge->written) continue;
    he->edge->written = true;
    out_edge(he->edge);
  }
  el_hash_ = {};
  pq_ = {};
}

}  // namespace korvo
