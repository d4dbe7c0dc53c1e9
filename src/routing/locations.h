// Routing from and to positions inside links, and the location, position and
// via lists of the calculation object.
//
// A position is a link and a fraction f of it from its from-node. Approach
// codes: 0 either direction, 512 only along the digitised direction, 1024
// only against it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "network/coord3.h"
#include "routing/kvcalc.h"

namespace korvo {

// Out values of a route that starts or ends at a position.
struct PositionRoute {
  int32_t start_side = 0;  // 1: left the start link through its to-node
  int32_t end_side = 0;    // 1: reached the end link through its to-node
  int32_t node_count = 0;  // route list length (0: direct along one link)
  double extra = 0;
};

inline bool valid_approach(int32_t a) { return a == 0 || a == 512 || a == 1024; }

// ---- lists ----
// Each returns 0 or a code: -10 without a network, -30 for a bad index, link
// or fraction; an index above 10,000,000 or one that cannot be allocated is -30.
int32_t location_list_set(TKVcalc& c, int32_t index, int32_t link, double fraction);
// -55 when the stored link no longer exists in the current network; code
// that reads the list reads it through here.
int32_t location_list_get(const TKVcalc& c, int32_t index, int32_t& link, double& fraction);
int32_t location_list_new_pos(const TKVcalc& c, int32_t index);
int32_t location_list_old_pos(const TKVcalc& c, int32_t index);
int32_t position_list_set(TKVcalc& c, int32_t index, double x, double y);
int32_t position_list_get(const TKVcalc& c, int32_t index, double& x, double& y);
int32_t via_list_set(TKVcalc& c, int32_t index, const std::string& text, double value);
void via_list_clear(TKVcalc& c);
void set_route_approach(TKVcalc& c, int32_t start, int32_t end, int32_t flag);

// ---- searches ----
// Route from position (a, s) to (b, e), both fractions strictly inside
// (0, 1). Leaves the route list to the chosen end (empty for a direct way
// along one link). Cost, -33 unreachable; throws -10 / -30.
double SearchRouteFromPosition(TKVcalc& c, int32_t a, int32_t b, double s, double e, int32_t start_approach,
                               int32_t end_approach, PositionRoute& out);

// One-to-all search started at position (link, f), for the isocost and tour
// code. The caller fills c.TargetLinkCount (sized by
// target_link_counts) with the number of target positions per link; rules
// StopFirstTarget, StopAllTargets and StopAllTargetsTour stop on them
// (n = total target count). A cost limit g > 0 is extended by MaxLinkCost so
// that positions inside links beyond it still get their final cost. Read
// the results with CostToPosition / ExtraToPosition. 0, or -50 after a
// cancel through the tour progress; throws -10 / -30.
int32_t SearchAllFromPosition(TKVcalc& c, int32_t link, double f, int32_t approach, TStopRule rule, int32_t n,
                              double progress_start, double progress_end, double g);
// The per-link target counts, sized to the current network and zeroed.
std::vector<uint8_t>& target_link_counts(TKVcalc& c);

// Cost of reaching position (link, p) (0 <= p <= 1) after the last search of
// the calculation object, arriving with the given approach. With list set
// the route list is built and out filled; unreachable: -33 when listing,
// else 1.0E38. out.extra always gets the extra value (1.0E38 unreachable).
double CostToPosition(TKVcalc& c, int32_t link, double p, int32_t approach, bool list, PositionRoute& out);
double ExtraToPosition(TKVcalc& c, int32_t link, double p, int32_t approach);

// Makes the node readers of the calculation object use CostToPosition for
// the ends of a one-way start link.
void install_position_hook(TKVcalc& c);

// ---- geometry ----
// XY: the point of network/coord3.h, so both headers can meet in one file.
// Replaces polyline pts by its part between fractions a and b of its length
// (great-circle lengths when latlong), running from a to b.
void LinkSection(std::vector<XY>& pts, double a, double b, bool latlong);

}  // namespace korvo
