// The topology builder: turns one polyline source into the network file set,
// the spatial grid and the creation report, or, in check mode, finds the
// points where line ends of different levels meet.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "formats/netfile.h"
#include "network/kvbase.h"

namespace korvo::creation {

using netfile::kMaxValency;

// One creation or check run. format: kSourceMIF .. kSourceCGF; in check mode
// level_file names the level file (relative to Directory) and no network
// files are written. Returns 0 or a negative code; never throws.
int32_t create_network(TKorvoBase& base, int32_t format, const std::string& base_name, bool check_mode,
                       const std::string& coordsys_arg, bool node_file, const std::string& level_file = {});

// End-point store of one run: distinct points by exact (x, y) equality, with
// a link-end count (creation) or a level (check mode) each.
class TXYTree {
 public:
  struct Rec {
    double x, y;
    int32_t node;     // 0 until numbered
    int32_t valency;  // link ends, or the level in check mode
  };
  TXYTree();
  // Adds `inc` link ends at (x, y); returns the point's record number.
  uint32_t add_end(double x, double y, int32_t inc);
  // Check mode: records the level at (x, y); a different level makes it 0.
  void add_level(double x, double y, int32_t level);
  // Record number of (x, y), 0 when absent.
  uint32_t find(double x, double y) const;
  Rec& rec(uint32_t r) { return chunks_[r >> kShift][r & kMask]; }
  const Rec& rec(uint32_t r) const { return chunks_[r >> kShift][r & kMask]; }
  uint32_t count() const { return count_; }
  // Record numbers in ascending (x, y) order; `step` (0..1) is called as the
  // sort goes on.
  std::vector<uint32_t> ordered(const std::function<void(double)>& step = {}) const;
  // Frees the lookup table: find() no longer works, records stay.
  void drop_table();
  // Frees everything.
  void release();

 private:
  static constexpr uint32_t kShift = 16, kMask = (1u << kShift) - 1;
  uint32_t insert(double x, double y, bool& fresh);
  void grow();
  std::vector<std::unique_ptr<Rec[]>> chunks_;
  uint32_t count_ = 0;
  std::vector<uint32_t> table_;  // open addressing: record numbers, 0 = empty
  uint32_t mask_ = 0;
};

// Cells of a uniform grid crossed by the segment (x1, y1)-(x2, y2), in walk
// order; each cell is column * ny + row. Exposed for tests.
struct GridGeom {
  double min_x = 0, min_y = 0, cell_w = 1, cell_h = 1;
  int32_t nx = 2, ny = 2;
  int32_t col(double x) const;
  int32_t row(double y) const;
};
void grid_walk(const GridGeom& g, double x1, double y1, double x2, double y2, std::vector<int32_t>& cells);

// Grid dimensions for an extent and an object count (zero-width or
// zero-height extents are widened so that the grid stays usable).
GridGeom grid_for(double min_x, double min_y, double max_x, double max_y, int64_t objects, int32_t per_cell);

}  // namespace korvo::creation
