// Steps shared by the position searches (position_*.cpp): the usable start
// and arrival directions, the seeds of one node-mode queue, route listing.
#pragma once
#include <cmath>
#include <cstdint>

#include "network/coords.h"
#include "network/network.h"
#include "routing/locations.h"

namespace korvo::position_steps {

constexpr double kNoCost = 1.0E38;

struct Usable {
  bool fwd = true, bwd = true;          // leaving the start towards its to-node / from-node
  bool arr_fwd = true, arr_bwd = true;  // entering the end link through its from-node / to-node
};
Usable usable_directions(const TKVcalc& c, const Network& n, int32_t a, int32_t b, double s, int32_t sa, int32_t ea);

void clear_route(TKVcalc& c);
// Node mode: one queue seeded with both ends of the start link gives every
// node its lowest cost from either side. A seed has FromNode -1 (0 marks an
// empty queue) and settles with predecessor 0.
void push_seed(TKVcalc& c, int32_t node, double cost, double extra);
// Pops the next item that improves its node and settles it; false when empty.
bool settle_next(TKVcalc& c, TPQItem& it);
// Turn mode: pops the next unsettled link direction and settles it; false
// when empty. stop(it) is asked first and leaves the state unsettled.
template <class Stop>
bool settle_next_link(TKVcalc& c, const Network& n, TPQturnItem& it, Stop&& stop, bool& stopped) {
  for (;;) {
    c.PQturn.Pop(it);
    if (it.Link == 0) return false;
    const int32_t l = it.Link;
    const bool fwd = c.LinkPredFwd[l] == kUnsettled && it.EntryNode == n.from[l];
    if (!fwd && !(c.LinkPredBwd[l] == kUnsettled && it.EntryNode == n.to[l])) continue;
    if (stop(it)) {
      stopped = true;
      return false;
    }
    (fwd ? c.LinkCostFwd : c.LinkCostBwd)[l] = it.Cost;
    (fwd ? c.LinkPredFwd : c.LinkPredBwd)[l] = it.ArrivalLink;
    if (c.ExtraKept) (fwd ? c.LinkExtraFwd : c.LinkExtraBwd)[l] = it.Extra;
    return true;
  }
}
// Turn mode: lists the route ending at entry node `node`, reached by signed
// link `pred`, back through the link predecessors to the source node or to
// the start link's seeded direction.
void list_turn_route(TKVcalc& c, const Network& n, int32_t node, int32_t pred);
// Extra value of the listed route: its links, the part of the start link
// before its first node, and part_end.
double listed_extra(TKVcalc& c, const Network& n, double part_end);
int32_t start_side_of_route(const TKVcalc& c, const Network& n);

// OnRouteProgress of a position route: the share of the air distance from
// the start position to the target point covered by the settled node.
struct RouteProgress {
  const TKVcalc& c;
  const Network& n;
  Metric m;
  double tx, ty, d0;
  int last = 0;
  void at(int32_t node) {
    if (!c.OnRouteProgress || !(d0 > 0)) return;
    const int p = 100 - static_cast<int>(std::nearbyint(100 * network_distance(m, n.x[node], n.y[node], tx, ty) / d0));
    if (p > last) {
      last = p;
      c.OnRouteProgress(p);
    }
  }
};
RouteProgress route_progress(const TKVcalc& c, const Network& n, int32_t a, double s, double tx, double ty);

// Turn-mode body of SearchRouteFromPosition after the direct way was taken
// out: cost or -33, with out filled.
double turn_route_from_position(TKVcalc& c, const Network& n, int32_t a, int32_t b, double s, double e,
                                const Usable& u, PositionRoute& out);

}  // namespace korvo::position_steps
