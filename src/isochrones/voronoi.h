// TVoronoi: the Voronoi diagram of weighted sites and its Delaunay dual, by
// Fortune's sweep, streamed as GIS layers (Delaunay edges or triangles,
// Voronoi edges, one polygon per cell) or as clipped boundary edges into the
// isochrone polygon assembly of a subclass.
//
// A subclass supplies the sites and the other virtual operations; a run
// allocates, computes, writes and releases everything:
//
//   struct MySites : TVoronoi { void LoadSites() override { ... X[i] = ...; } };
//   MySites v;
//   v.SiteCount = n;  v.OutputMode = vm_Cells;  v.Format = gf_SHP;  v.FileName = "cells";
//   v.Run();
//
// Failures throw (KvError kOutOfMemory when a pool cannot grow, kGeneral for
// misuse, writer errors as the writers raise them); the export that runs the
// diagram converts them to codes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gisout/gis_writer.h"

namespace korvo {

// Fixed-size blocks handed out from clusters of 65536, released all at once.
// Freed and new blocks are zero.
class TMemoryPool {
 public:
  explicit TMemoryPool(size_t block_size);
  ~TMemoryPool();
  TMemoryPool(const TMemoryPool&) = delete;
  TMemoryPool& operator=(const TMemoryPool&) = delete;

  void* Alloc();
  void Free(void* p);  // KvError "Unknown pointer (...)" for a foreign pointer
  size_t ClusterCount() const { return clusters_.size(); }

  static constexpr size_t kClusterBlocks = 65536;

 private:
  void grow();
  size_t block_;
  bool pow2_ = false;
  std::vector<char*> clusters_;
  void* free_ = nullptr;
  size_t last_hit_ = 0;  // frees come in runs from one cluster
};

enum TVoronoiMode : int32_t {
  vm_DelaunayEdges = 0,
  vm_DelaunayTriangles = 1,
  vm_VoronoiEdges = 2,
  vm_Cells = 3,
  vm_StepPolygons = 4,  // boundary edges to the subclass
  vm_IDPolygons = 5,    // boundary edges to the subclass, no costs
};

class TVoronoi {
 public:
  TVoronoi() = default;
  virtual ~TVoronoi();
  TVoronoi(const TVoronoi&) = delete;
  TVoronoi& operator=(const TVoronoi&) = delete;

  // ---- configuration, set before Run ----
  int32_t SiteCount = 0;  // sites LoadSites will deliver
  int32_t OutputMode = vm_VoronoiEdges;
  std::string FileName;
  TGISFormat Format = gf_MIF;
  bool CompactMIF = false;
  std::string CoordSysText;
  int32_t EpsgCode = 0;
  bool EpsgKnown = true;  // only then a .prj
  TGISArray* ResultArray = nullptr;  // for gf_Array
  std::string CostFieldName = "Cost";
  double CostLimit = 0;  // 0 = none
  bool Slope = false;    // modes 0 and 1
  bool Colour = false;   // mode 3
  bool Bands = false;    // mode 4
  int32_t SmoothIterations = 0;
  double SmoothDivisor = 0;
  double SmoothTolerance = 0;
  bool Planar = true;
  int32_t ProgressStart = 0;

  // Returns 0; throws on failure, leaving no output file behind.
  int32_t Run();

  // ---- the site source ----
  // Slot 0: fill X, Y, Cost (not in mode 5) and ID for SiteCount sites, and the bounds.
  virtual void LoadSites() = 0;
  virtual void StartPoint(int32_t i, double& x, double& y);  // slot 1
  virtual int32_t StartPointCount();                        // slot 2
  virtual int32_t GroupCount();                             // slot 3
  virtual double StepValue(int32_t i);                      // slot 4, 1-based
  virtual double Distance(double x1, double y1, double x2, double y2);  // slot 5
  virtual void Progress(int32_t percent);                   // slot 6

 protected:
  // ---- modes 4 and 5: the polygon assembly plugs in here ----
  // Declares the layer on the opened writer and writes anything that comes first.
  virtual void OpenGroups(TGISWrite& out);
  // A clipped Voronoi edge between sites p and q (indices into the sorted arrays).
  virtual void GroupEdge(int32_t p, int32_t q, double x1, double y1, double x2, double y2);
  // Assembles and writes the groups once the sweep is done.
  virtual void FinishGroups(TGISWrite& out);
  // Smoothing of a closed cell ring with the configured settings; the base
  // leaves the ring as it is.
  virtual void SmoothRing(TSegments& ring);

  // Site arrays, 0..n-1, valid from LoadSites to the end of the run; after the
  // sort they are in sweep order (y, then x) without duplicates.
  std::vector<double> X, Y, Cost;
  std::vector<int32_t> ID;
  double XMin = 0, XMax = 0, YMin = 0, YMax = 0;  // bounds, set by LoadSites

  // Valid from the opening of the output.
  int32_t n() const { return n_; }
  double ClipXMin() const { return cxmin_; }
  double ClipXMax() const { return cxmax_; }
  double ClipYMin() const { return cymin_; }
  double ClipYMax() const { return cymax_; }
  bool Degenerate() const { return degenerate_; }
  int32_t StoredGroupCount = 0;

 private:
  struct Site;
  struct Edge;
  struct HalfEdge;

  void prepare_sites();
  void open_output();
  void finish_output();
  void sweep();
  void release();

  Site* next_site();
  void report_progress(int32_t taken);
  Edge* bisect(Site* s1, Site* s2);
  Site* intersect(HalfEdge* el1, HalfEdge* el2);
  bool right_of(HalfEdge* el, double px, double py) const;
  void end_point(Edge* e, int side, Site* s);
  void out_edge(Edge* e);
  void out_triangle(Site* a, Site* b, Site* c);
  void ref(Site* s);
  void deref(Site* s);
  Site* left_reg(HalfEdge* he) const;
  Site* right_reg(HalfEdge* he) const;

  HalfEdge* he_create(Edge* e, int side);
  void el_insert(HalfEdge* lb, HalfEdge* he);
  void el_delete(HalfEdge* he);
  HalfEdge* el_gethash(int32_t b);
  HalfEdge* el_leftbnd(double px, double py);

  void pq_insert(HalfEdge* he, Site* v, double offset);
  void pq_delete(HalfEdge* he);
  HalfEdge* pq_extract_min();

  void collect_cell_point(int32_t site, double x, double y);
  void write_cells();

  int32_t n_ = 0;
  int32_t taken_ = 0;
  int32_t sqrt_n_ = 0;
  double deltax_ = 0, deltay_ = 0;
  double cxmin_ = 0, cxmax_ = 0, cymin_ = 0, cymax_ = 0;
  bool degenerate_ = false;
  int32_t nvertices_ = 0, nedges_ = 0;

  std::unique_ptr<TMemoryPool> site_pool_, edge_pool_, he_pool_;
  std::unique_ptr<TGISWrite> out_;
  Site* bottom_ = nullptr;

  // edge list
  std::vector<HalfEdge*> el_hash_;
  HalfEdge* el_leftend_ = nullptr;
  HalfEdge* el_rightend_ = nullptr;
  // event queue: a binary heap on (y, x); of equal keys the latest comes first
  struct Event {
    double y, x;
    uint64_t seq;
    HalfEdge* he;
  };
  static bool before(const Event& a, const Event& b) {
    if (a.y != b.y) return a.y < b.y;
    if (a.x != b.x) return a.x < b.x;
    return a.seq > b.seq;
  }
  void pq_place(size_t i, const Event& ev);
  void pq_sift_up(size_t i, Event ev);
  void pq_sift_down(size_t i, Event ev);
  std::vector<Event> pq_;
  uint64_t pq_seq_ = 0;

  // cells: per site a chain of distinct points in a shared arena
  struct CellPoint {
    double x, y;
    int32_t next;
  };
  std::vector<CellPoint> cell_points_;
  std::vector<int32_t> cell_head_, cell_tail_;
  double cost_min_ = 1e38, cost_max_ = -1e38;

  TSegments ring_;
};

// Fill colour of the cost ramp, index 0..75, as a MapInfo colour number.
int32_t VoronoiRampColour(int32_t index);

}  // namespace korvo
