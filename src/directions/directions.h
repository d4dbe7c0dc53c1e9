// Driving directions: turning angles between links, roundabouts, the store of
// points of interest and the route list (a route over a list of stops
// written as a GIS layer, by leg, by link or as turn-by-turn directions).
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "network/coord3.h"
#include "network/kvbase.h"
#include "platform/platform.h"

namespace korvo {
class TKVcalc;
struct Network;
}  // namespace korvo

namespace korvo::directions {

// ---- points of interest ----
struct TPOI {
  int32_t link = 0;
  double fraction = 0;  // from the from-node
  std::string text;
  int32_t value = 0;
};
using TPOIList = std::vector<TPOI>;

// POIs by link, with a bit set over links for the presence test. Sized to
// one link count; adding under another link count starts afresh.
class TPOIBinTree {
 public:
  // Ignored for a link outside 1..link_count or a fraction outside 0..1.
  void add(int32_t link_count, int32_t link, double fraction, const std::string& text);
  void clear();
  // The POIs of a link, null when none; links outside the store's count have none.
  const TPOIList* on_link(int32_t link) const;
  int32_t link_count() const { return link_count_; }
  std::size_t size() const;

 private:
  int32_t link_count_ = 0;
  std::vector<uint64_t> bits_;  // bit l: link l has POIs
  std::map<int32_t, TPOIList> tree_;
};

// Settings and state that live between calls.
struct DirectionsState {
  int32_t sharp_turn = 0;  // SharpTurnDrivingDirections, degrees
  int32_t exit_mode = 0;   // 0: an exit must have a link that may be left
  TPOIBinTree pois;
};

// ---- angles ----
// Turning angle 0..359 at node coming from (x1, y1) and going to (x2, y2).
// Throws -10 / -30 (bad node).
int32_t direction_points(const TKorvoBase& base, double x1, double y1, int32_t node, double x2, double y2);
// At node 2 on the way node 1 -> 2 -> 3; throws -10 / -30.
int32_t direction_nodes(const TKorvoBase& base, int32_t n1, int32_t n2, int32_t n3);
// From link 1 into link 2 at node, each by its vertex next to the node;
// throws -10, -30 (bad numbers), -40 (a link does not touch the node), -31
// (geometry unreadable). coord2_lock serialises reads of coord2.bin.
int32_t direction_links(const TKorvoBase& base, int32_t link1, int32_t node, int32_t link2,
                        platform::Lock& coord2_lock);
// The vertex of link next to its from-node (at_from) or to-node: from the
// detailed geometry, else coord2.bin, else the other end node. Throws -31.
XY vertex_next_to_end(const TKorvoBase& base, int32_t link, bool at_from, platform::Lock& coord2_lock);

// ---- roundabouts ----
bool is_roundabout(const Network& n, int32_t link);
// More than two links of which exactly two are roundabout links and, in mode
// 0, a non-roundabout link that may be left from the node.
bool is_exit_node(const Network& n, int32_t node, int32_t exit_mode);

// ---- the route list ----
struct RouteListArgs {
  std::string file;  // output path without extension
  int32_t tour_mode = 3;
  int32_t kind = 1;  // 1 node list, 3 position list, else location list
  int32_t count = 0;
  int32_t detail = 1;
  double speed = 0;  // off-network speed (km/h or mph)
  double start = 0;  // date-time in days
  int32_t time_format = 0;
  bool stops = false;  // write stop records
  int32_t road_layer = 0;
};
struct RouteListTotals {
  double dist = 0, time = 0;
};
// Orders stops 1..n of the list (kind 1: the node list, else the location
// list) for the tour mode; fills the list's new/old position arrays; 0 or a
// negative code.
using StopOrderer = std::function<int32_t(int32_t kind, int32_t n, int32_t tour_mode)>;

// 0 or a code (-10, -30, -38, -49, -55, -56, codes of the snap and the
// solver); writer failures throw.
int32_t route_list(TKorvoBase& base, TKVcalc& calc, DirectionsState& st, const RouteListArgs& args,
                   const StopOrderer& order, platform::Lock& coord2_lock, RouteListTotals& totals);

// Clock text of a date-time in days: format 1 "H:MM", 3 the number, others
// "h:MM AM"/"PM". Without quotes.
std::string time_stamp_text(double datetime, int32_t format);

}  // namespace korvo::directions
