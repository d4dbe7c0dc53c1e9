// The loaded network: flat arrays indexed from 1 (slot 0 unused).
#pragma once
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "network/node_coords.h"
#include "platform/flat_array.h"

namespace korvo {

class TCoord3Read;  // network/coord3.h
struct SpatialGrid;  // network/spatial.h

// Kilometres in a mile.
inline constexpr double kMileKm = 1.609344;
// Minutes to cover km at speed (km/h), in the unit's minutes.
inline double minutes_at(double km, double speed, bool miles) {
  const double t = km / speed * 60;
  return miles ? t / kMileKm : t;
}

struct Network {
  int32_t link_count = 0;
  int32_t node_count = 0;
  int32_t max_valency = 0;          // B
  std::vector<int32_t> cnt;         // 1..B+1: nodes of valency >= v; cnt[B+1] = 0

  // Link lists: the slots of node n are slots[first[n] .. first[n+1]-1].
  // A negative slot: the link may not be left from n.
  FlatArray<int32_t> first;         // 1..node_count+1
  FlatArray<int32_t> slots;

  FlatArray<int32_t> from, to;      // 0..link_count; 0 for placeholder links
  FlatArray<float> length;          // km
  // Link times (minutes once set), read through time(): until a time is set
  // they are the lengths, and the copy is made only then, so a network
  // routed by distance holds its lengths once. After an attribute load they
  // are length / speed of the link's class, worked out when read: the class
  // (1 byte a link) stands for the time (4) until one link's time is set.
  FlatArray<float> time_store;      // empty, or 0..link_count
  FlatArray<uint8_t> time_class;    // empty, or 0..link_count: class 0..31
  float class_speed[32] = {};       // the speeds the classes had then
  bool class_miles = false;         // and the unit
  CoordColumn x, y;                 // 0..node_count

  // The searches' own node order, by place on the ground (see
  // build_node_order), so that a node's neighbours lie close in every array
  // a search reads. order[i] is the node at place i, rank[v] the place of
  // node v (1..node_count).
  FlatArray<int32_t> order, rank;
  double min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  std::string coordsys;

  std::unique_ptr<TCoord3Read> coord3;  // null when coord3.bin is missing
  std::unique_ptr<SpatialGrid> grid;    // null when spatialindex.bin is missing

  // ---- link attributes, limits and closures (attributes layer) ----
  // Per-link flags 1..link_count, empty until an attribute load sets one.
  std::vector<uint8_t> roundabout;      // attribute bit 11
  std::vector<uint8_t> uncounted_dist;  // bit 12: distance not counted in driving directions
  std::vector<uint8_t> uturn_from;      // turn mode, bit 13: no U-turn at the from-node end
  std::vector<uint8_t> uturn_to;        // turn mode, bit 14: no U-turn at the to-node end
  // Link ignore set of the snapping searches, 1..link_count (attribute bit 15
  // presets it); empty means none ignored.
  std::vector<uint8_t> link_ignore;
  // Limit layers [1..9]: empty, or link_count + 1 bytes.
  std::vector<uint8_t> limit_layer[10];
  bool limit_bit_mode[10] = {};
  int32_t limit_layer_count = 0;        // layers with data from layer 1 up to the first gap
  // Road hierarchy levels 1..5 per link, link_count + 1 bytes; empty until loaded.
  std::vector<uint8_t> hierarchy;
  // One-way flag of the last attribute load: -1 none yet, else 0 or 1.
  int32_t attr_oneway = -1;
  // Links collected by GetNumberOfRestrictedLinks, read by GetItem.
  std::vector<int32_t> restricted;
  // Changes with every change of the link entries' signs (closures, one-way
  // rules) or of the limit layers, for structures built from them.
  uint64_t cost_version = 0;
  // Cached maximum straight-line speed (0 = not computed); dropped whenever
  // link times change.
  double top_speed = 0;

  // ---- spatial search (network/spatial.h) ----
  // Node ignore set of Coordinate2Node, 1..node_count; empty means none ignored.
  std::vector<uint8_t> node_ignore;
  // Node numbers sorted by ascending x for FindNodeFast, 1..node_count;
  // empty until created.
  std::vector<int32_t> node_index;

  Network();
  ~Network();

  float time(int32_t l) const {
    if (!time_store.empty()) return time_store[l];
    if (!time_class.empty()) return class_time(l);
    return length[l];
  }
  // The time of link l from its class, as an attribute load works it out.
  float class_time(int32_t l) const {
    if (l == 0) return length[0];
    return static_cast<float>(minutes_at(length[l], class_speed[time_class[l]], class_miles));
  }
  // The times for writing, made whole on first use.
  float* times_for_write();
  // Times from the classes, replacing any set before.
  void set_class_times(FlatArray<uint8_t> classes, const float* speeds, bool miles);
  int32_t valency(int32_t n) const { return first[n + 1] - first[n]; }
  const int32_t* links_of(int32_t n) const { return slots.data() + first[n]; }
  int32_t* links_of(int32_t n) { return slots.data() + first[n]; }
  bool valid_node(int32_t n) const { return n >= 1 && n <= node_count; }
  bool valid_link_number(int32_t l) const { return l >= 1 && l <= link_count; }
  // A real link: in range and of positive length.
  bool valid_link(int32_t l) const { return valid_link_number(l) && length[l] > 0; }
};

// Fills order and rank from the node coordinates; the second form takes
// their extent from the caller.
void build_node_order(Network& n);
void build_node_order(Network& n, double min_x, double min_y, double max_x, double max_y);

}  // namespace korvo
