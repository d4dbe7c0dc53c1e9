// The spatial grid of spatialindex.bin and the snapping searches: nearest node
// and nearest location over the grid, nearest node by full scan or through the
// node index sorted by x, the point of a location, and the ignore sets.
#pragma once
#include <cstdint>
#include <vector>

#include "network/coord3.h"
#include "platform/flat_array.h"

namespace korvo {

class TKorvoBase;
struct Network;

// A set of positive link numbers for one query: open addressing, emptied in
// time proportional to what was added.
class LinkSet {
 public:
  // False when l was in the set already.
  bool insert(int32_t l);
  void clear();
  std::size_t bytes() const { return (table_.capacity() + used_.capacity()) * sizeof(int32_t); }

 private:
  std::vector<int32_t> table_;  // 0 = free; size a power of two
  std::vector<int32_t> used_;   // the places filled, for clear()
};

struct SpatialGrid {
  double min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  double cell_w = 1, cell_h = 1;
  int32_t nx = 0, ny = 0;
  int32_t link_count = 0;  // entries above it are node entries (link count + node)
  // Entries of cell (i, j), c = i * ny + j: entries[start[c] .. start[c + 1] - 1].
  FlatArray<int32_t> start;
  FlatArray<int32_t> entries;

  // Scratch state of one query, guarded by the network object's lock: a cell
  // counts as visited when its stamp equals `stamp`. The links a location
  // query has examined are few, so they go in a small set rather than a
  // stamp per link (4 bytes a link).
  std::vector<uint32_t> visited;
  LinkSet examined;
  uint32_t stamp = 0;
  std::vector<XY> polyline;

  int32_t column(double x) const;
  int32_t row(double y) const;
  // Sizes the scratch state; call after filling the grid.
  void prepare();
};

// Loads spatialindex.bin from the network directory into net.grid when the
// file exists (replacing the extent by the grid's bounds); leaves it null
// when the file is absent. Also empties the ignore sets. Throws
// KvError(-44) for a file whose values are unusable, FileError when it cannot
// be read.
void load_spatial_index(const TKorvoBase& base, Network& net);

// Projection of point (px, py) onto the segment (x1, y1) -> (x2, y2).
struct SegmentProjection {
  double x = 0, y = 0;  // snapped point
  double d = 0;         // distance from the point (coordinate units; km for LatLong)
  double a = 0;         // distance along the segment from its start
  double len = 0;       // segment length
  int32_t side = 0;     // 1: the point lies left of the direction of travel
};
SegmentProjection project_segment(bool latlong, double x1, double y1, double x2, double y2, double px, double py);

struct NodeHit {
  int32_t node = 0;
  double distance = 0;  // current distance unit
};
struct LocationHit {
  int32_t link = 0;
  double position = 0;
  int32_t side = 0;
  double distance = 0;  // current distance unit
  double x = 0, y = 0;  // snapped point
};

// Each returns 0 or an error code; a search whose candidates are all ignored
// returns -45 with node / link 0.
// Grid searches, under the network object's lock.
int32_t snap_node(TKorvoBase& base, double x, double y, NodeHit& out);
int32_t snap_location(TKorvoBase& base, double x, double y, LocationHit& out);
// As snap_location, the position then kept inside 0.00001 .. 0.99999.
int32_t snap_location_simple(TKorvoBase& base, double x, double y, LocationHit& out);
// The point at a position of a link, measured along its polyline.
int32_t location_point(const TKorvoBase& base, int32_t link, double position, double& x, double& y);
// Air distance (current unit) between the points of two locations; negative codes as above.
double LocationAirDistance(const TKorvoBase& base, int32_t link1, double pos1, int32_t link2, double pos2);

// Searches without the grid (no lock).
int32_t nearest_node_scan(TKorvoBase& base, double x, double y, NodeHit& out);
int32_t nearest_node_indexed(TKorvoBase& base, double x, double y, NodeHit& out);
int32_t node_index_create(TKorvoBase& base);
void node_index_drop(TKorvoBase& base);
bool node_index_exists(const TKorvoBase& base);

// Ignore sets (no effect without a network or for a bad number).
void node_ignore_set(TKorvoBase& base, int32_t node, bool on);
int32_t node_ignore_get(const TKorvoBase& base, int32_t node);
void node_ignore_clear(TKorvoBase& base);
void link_ignore_set(TKorvoBase& base, int32_t link, bool on);
int32_t link_ignore_get(const TKorvoBase& base, int32_t link);
void link_ignore_clear(TKorvoBase& base);
// Ignores every link closed in both directions.
void link_ignore_closed(TKorvoBase& base);
// 1: nodes all of whose links are ignored; 2: both ends of every ignored link.
void link_ignore_to_nodes(TKorvoBase& base, int32_t mode);

}  // namespace korvo
