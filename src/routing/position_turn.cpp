// Turn mode of the route between two positions: states are link directions,
// and the seeds leave the start link through ExpandLink so that turn costs
// and U-turn rules apply at its ends.
#include <algorithm>
#include <cmath>

#include "network/network.h"
#include "routing/locations.h"
#include "routing/position_steps.h"

namespace korvo::position_steps {

double turn_route_from_position(TKVcalc& c, const Network& n, int32_t a, int32_t b, double s, double e,
                                const Usable& u, PositionRoute& out) {
  const double ca = c.LinkCost(a), xa = c.LinkExtra(a);
  const double cb = c.LinkCost(b), xb = c.LinkExtra(b);
  const int32_t bf = n.from[b], bt = n.to[b];
  const double tx = n.x[bf] + e * (n.x[bt] - n.x[bf]), ty = n.y[bf] + e * (n.y[bt] - n.y[bf]);
  RouteProgress progress = route_progress(c, n, a, s, tx, ty);
  c.reset_results();
  c.slot_edges();
  c.PQturn.Clear();
  c.TurnSource = 0;
  c.StartSeeds = 0;
  // Unless the route ends on the start link itself, the seeded directions of
  // the start link are settled now: reaching them again through the network
  // would pass the start position. A predecessor 0 is where route lists stop.
  if (a != b) {
    if (u.fwd) {
      c.LinkPredFwd[a] = 0;
      c.LinkCostFwd[a] = static_cast<float>((1 - s) * ca);
      if (c.ExtraKept) c.LinkExtraFwd[a] = static_cast<float>((1 - s) * xa);
    }
    if (u.bwd) {
      c.LinkPredBwd[a] = 0;
      c.LinkCostBwd[a] = static_cast<float>(s * ca);
      if (c.ExtraKept) c.LinkExtraBwd[a] = static_cast<float>(s * xa);
    }
  }
  if (u.fwd) {
    c.StartSeeds |= 1;
    c.ExpandLink(n.to[a], a, static_cast<float>((1 - s) * ca), static_cast<float>((1 - s) * xa), true, false, tx, ty,
                 true, b);
  }
  if (u.bwd) {
    c.StartSeeds |= 2;
    c.ExpandLink(n.from[a], a, static_cast<float>(s * ca), static_cast<float>(s * xa), true, false, tx, ty, true, b);
  }

  const bool loop_b = bf == bt;
  bool got_f = false, got_b = false;
  double bound = kNoCost;
  bool stopped = false;
  auto past_bound = [&](const TPQturnItem& i) { return i.Cost > bound; };
  TPQturnItem it;
  while (settle_next_link(c, n, it, past_bound, stopped)) {
    progress.at(it.ExitNode);
    if (it.Link == b) {
      const bool fwd = it.EntryNode == bf && c.LinkPredFwd[b] != kUnsettled && !got_f;
      const bool usable = fwd ? u.arr_fwd : u.arr_bwd;
      (fwd ? got_f : got_b) = usable || (fwd ? got_f : got_b);
      if (usable) {
        bound = std::min(bound, static_cast<double>(it.Cost) + cb);
        if (loop_b) break;
      }
    }
    if ((!u.arr_fwd || got_f) && (!u.arr_bwd || got_b)) break;
    if (c.hierarchy_on()) c.HierarchyLevel = c.hierarchy_level(it.Link);
    c.ExpandLink(it.ExitNode, it.Link, it.Cost, it.Extra, true, false, tx, ty, true, b);
  }

  const bool fwd_ok = u.arr_fwd && c.LinkPredFwd[b] != kUnsettled;
  const bool bwd_ok = u.arr_bwd && c.LinkPredBwd[b] != kUnsettled;
  const double fwd_cost = fwd_ok ? c.LinkCostFwd[b] - (1 - e) * cb : kNoCost;
  const double bwd_cost = bwd_ok ? c.LinkCostBwd[b] - e * cb : kNoCost;
  if (!fwd_ok && !bwd_ok) return kNode2NotFound;
  const bool back = bwd_ok && (!fwd_ok || bwd_cost <= fwd_cost);
  out.end_side = back ? 1 : 0;
  list_turn_route(c, n, back ? bt : bf, back ? c.LinkPredBwd[b] : c.LinkPredFwd[b]);
  out.node_count = c.RouteCount;
  out.start_side = n.from[a] == n.to[a] ? (u.fwd ? 1 : 0) : start_side_of_route(c, n);
  out.extra = c.ExtraKept ? (back ? c.LinkExtraBwd[b] - e * xb : c.LinkExtraFwd[b] - (1 - e) * xb)
                          : listed_extra(c, n, back ? (1 - e) * xb : e * xb);
  return back ? bwd_cost : fwd_cost;
}

}  // namespace korvo::position_steps
