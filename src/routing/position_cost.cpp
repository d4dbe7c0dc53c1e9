// The cost and extra value of reaching a position inside a link after any
// search of the calculation object.
#include <algorithm>
#include <cmath>

#include "base/errors.h"
#include "network/network.h"
#include "routing/attributes.h"
#include "routing/locations.h"
#include "routing/position_steps.h"

namespace korvo {

using namespace position_steps;

namespace {
struct Arrival {
  double cost = kNoCost, extra = kNoCost;
  int32_t entry = 0;  // node the route list ends at; 0 for a direct way
  int32_t side = 0;   // 0 through the from-node, 1 through the to-node
};
}  // namespace

void install_position_hook(TKVcalc& c) {
  if (c.cost_to_position) return;
  c.cost_to_position = [&c](int32_t link, double pos, bool extra) {
    PositionRoute r;
    return static_cast<float>(extra ? ExtraToPosition(c, link, pos, 0) : CostToPosition(c, link, pos, 0, false, r));
  };
}

double CostToPosition(TKVcalc& c, int32_t l, double p, int32_t approach, bool list, PositionRoute& out) {
  const Network& n = c.base()->require_net();
  if (!n.valid_link(l) || !(p >= 0 && p <= 1) || !valid_approach(approach)) throw KvError(kOutOfBounds);
  out = PositionRoute{};
  const double cl = c.LinkCost(l), xl = c.LinkExtra(l);
  const int32_t st = attr::open_status(n, l);
  const bool turn = c.base()->turnmode();
  bool can_fwd = st == 0 || st == 512, can_bwd = st == 0 || st == 1024;
  if (approach == 512) can_bwd = false;
  if (approach == 1024) can_fwd = false;

  Arrival fwd, bwd, direct;
  fwd.entry = n.from[l];
  bwd.entry = n.to[l];
  bwd.side = 1;
  if (turn) {
    // A predecessor 0 on the start link marks a seed, not a way through it.
    auto settled = [&](int32_t pred) { return pred != kUnsettled && !(pred == 0 && l == c.StartLink); };
    if (can_fwd && settled(c.LinkPredFwd[l])) {
      fwd.cost = c.LinkCostFwd[l] - (1 - p) * cl;
      if (c.ExtraKept) fwd.extra = c.LinkExtraFwd[l] - (1 - p) * xl;
    }
    if (can_bwd && settled(c.LinkPredBwd[l])) {
      bwd.cost = c.LinkCostBwd[l] - p * cl;
      if (c.ExtraKept) bwd.extra = c.LinkExtraBwd[l] - p * xl;
    }
  } else {
    const int32_t f = n.from[l], t = n.to[l];
    if (can_fwd && c.result_cost(f) != kUnreached) {
      fwd.cost = p * cl + c.result_cost(f);
      if (c.ExtraKept) fwd.extra = p * xl + c.NodeExtra[f];
    }
    if (can_bwd && c.result_cost(t) != kUnreached) {
      bwd.cost = (1 - p) * cl + c.result_cost(t);
      if (c.ExtraKept) bwd.extra = (1 - p) * xl + c.NodeExtra[t];
    }
  }
  if (c.StartLink == l) {
    const double s = c.StartPos, d = std::fabs(p - s);
    const bool ahead_ok = (st == 0 || st == 512) && c.StartApproach != 1024;
    const bool behind_ok = (st == 0 || st == 1024) && c.StartApproach != 512;
    if (n.from[l] == n.to[l]) {
      direct.cost = std::min(d, 1 - d) * cl;
      direct.extra = std::min(d, 1 - d) * xl;
    } else if ((p >= s && ahead_ok) || (p <= s && behind_ok)) {
      direct.cost = d * cl;
      direct.extra = d * xl;
    }
  }
  Arrival best = bwd.cost <= fwd.cost ? bwd : fwd;
  if (direct.cost <= best.cost && direct.cost < kNoCost) best = direct;
  if (!(best.cost < kNoCost)) {
    out.extra = kNoCost;
    if (list) clear_route(c);
    return list ? static_cast<double>(kNode2NotFound) : kNoCost;
  }
  out.extra = best.extra;
  out.end_side = best.side;
  if (list) {
    if (best.entry == 0) {
      clear_route(c);
      out.end_side = 0;
    } else {
      if (turn)
        list_turn_route(c, n, best.entry, best.side ? c.LinkPredBwd[l] : c.LinkPredFwd[l]);
      else
        c.RouteFind(best.entry);
      out.node_count = c.RouteCount;
      if (c.StartLink != 0) out.start_side = start_side_of_route(c, n);
      if (!c.ExtraKept) out.extra = listed_extra(c, n, best.side ? (1 - p) * xl : p * xl);
    }
  }
  return best.cost;
}

double ExtraToPosition(TKVcalc& c, int32_t link, double p, int32_t approach) {
  if (!c.ExtraKept) {
    c.base()->require_net();
    return kNoExtraVar;
  }
  PositionRoute r;
  CostToPosition(c, link, p, approach, false, r);
  return r.extra;
}

}  // namespace korvo
