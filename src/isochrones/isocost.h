// Isocost services: one-to-all costs from a start, searches that stop at
// listed targets with the list then sorted by cost, many centres, the
// nearest-target queries, the result tables and the A* weight estimate.
// Everything works on the calculation object it is handed and leaves its
// results in that object's arrays.
//
// A start is a node today; a position on a link plugs in through
// IsoState::position_search without changing the operations:
//
//   iso::IsoState s;                                   // owned beside the calc object
//   iso::iso_cost(s, calc, iso::Start::at_node(7), 0);  // one-to-all from node 7
//   iso::node_list_sorted(calc, 7, 5, 0, 10.0);            // list 1..5, sorted, within 10
//
// The location-list variants reuse sort_list with their own cost reader.
#pragma once
#include <cstdint>
#include <functional>

#include "routing/kvcalc.h"

namespace korvo::iso {

// Where a search begins: a node, or a position on a link with an approach.
struct Start {
  int32_t node = 0;
  int32_t link = 0;
  double pos = 0;
  int32_t approach = 0;
  static Start at_node(int32_t n) { return {n, 0, 0, 0}; }
  static Start at_position(int32_t l, double p, int32_t a) { return {0, l, p, a}; }
  bool on_link() const { return link != 0; }
};

// The state the isocost services keep of their own.
struct IsoState {
  // One-to-all search from a position, with the arguments of SearchAll after
  // the start; unset until locations on links exist (then starts on links
  // give -53).
  std::function<int32_t(TKVcalc&, const Start&, TStopRule, int32_t target_count, double progress_end,
                        double progress_start, double cost_limit)>
      position_search;
  // Service areas end this far (network distance unit) from the roads; 0 = off.
  double reach = 0;
};

// ---- argument checks (throw KvError) ----
// A maximum cost must be finite and not negative: -30.
void check_max_cost(double max_cost);
// Node 1..node count: -30.
void check_node(const TKVcalc& c, int32_t node);

// ---- searches ----
// One-to-all; nodes dearer than a positive maximum stay unreached. 0.
// Progress runs from 0 to progress_end.
int32_t iso_cost(IsoState& s, TKVcalc& c, const Start& start, double max_cost, double progress_end = 100);
// Stops once every node of NodeList[1..count] is settled.
int32_t node_list_all(TKVcalc& c, int32_t node, int32_t count);
// Stops after `wanted` (0: count) listed nodes, then sorts the list into
// NodeListNewPos/OldPos. The number of listed nodes found within max_cost.
int32_t node_list_sorted(TKVcalc& c, int32_t node, int32_t count, int32_t wanted, double max_cost);
// Many centres NodeList[1..n]; the search's result. Progress runs from 0 to
// progress_end.
int32_t multi(TKVcalc& c, int32_t n, double max_cost, double progress_end = 100);
// List position 1..count of the first listed node reached, 0 when none.
int32_t nearest_node(TKVcalc& c, int32_t node, int32_t count);
// Nearest link usable in some direction: its near node, the link and the cost.
int32_t nearest_open(TKVcalc& c, int32_t node, int32_t* out_node, int32_t* out_link, double* out_cost);
// ---- starts on links and the location list ----
// Link with positive length, position strictly inside it, approach 0/512/1024:
// -30; 512 or 1024 outside turn mode: -18.
void check_position(const TKVcalc& c, const Start& start);
// Stops once every position of LocationList[1..count] is reached. 0.
int32_t location_list_all(IsoState& s, TKVcalc& c, const Start& start, int32_t count);
// Stops after `wanted` (0: count) listed positions, then sorts the list into
// LocationListNewPos/OldPos. The number of listed positions found within
// max_cost, or the search's error.
int32_t location_list_sorted(IsoState& s, TKVcalc& c, const Start& start, int32_t count, int32_t wanted,
                             double max_cost);
// List position 1..count of the strictly cheapest listed position, 0 when
// none is reached.
int32_t nearest_location(IsoState& s, TKVcalc& c, const Start& start, int32_t count);
// nearest_open from a position: the start link itself when it is open.
int32_t nearest_open_dyn(TKVcalc& c, int32_t link, double pos, int32_t* out_node, int32_t* out_link,
                         double* out_cost);
// Largest useful A* weight; -10 without a network.
double optimum_alpha(TKVcalc& c);
// Top straight-line speed (km/h) of the loaded network, cached there.
double top_speed(TKVcalc& c);

// Sorts entries 1..count of a list by cost_of(entry) into new_pos/old_pos and
// returns how many of the `wanted` cheapest reached entries lie within a
// positive max_cost. Costs are read at each comparison, never copied.
int32_t sort_list(int32_t count, int32_t wanted, double max_cost, int32_t* new_pos, int32_t* old_pos,
                  const std::function<float(int32_t entry)>& cost_of);

// ---- result tables ----
// Costs into the result column of the node and/or link table. 0 or the
// code of the failing table (link table first).
int32_t save_costs(TKVcalc& c, bool links, bool nodes, bool unreached);
// Centre indices (NodeSource) / per-link values (LinkSource) into the tables.
int32_t save_node_source(TKVcalc& c);
int32_t save_link_source(TKVcalc& c);
// NodeSource[node] / LinkSource[link] as a number, -37 when absent.
double node_source(const TKVcalc& c, int32_t node);
double link_source(const TKVcalc& c, int32_t link);
void drop_sources(TKVcalc& c);

}  // namespace korvo::iso
