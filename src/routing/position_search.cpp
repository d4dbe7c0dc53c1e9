// Searches that start at a position inside a link (node mode), and the cost
// of reaching a position after any search.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/errors.h"
#include "network/network.h"
#include "routing/attributes.h"
#include "routing/locations.h"

namespace korvo {

namespace {

constexpr double kNoCost = 1.0E38;

struct Usable {
  bool fwd = true, bwd = true;          // leaving the start towards its to-node / from-node
  bool arr_fwd = true, arr_bwd = true;  // entering the end link through its from-node / to-node
};

Usable usable_directions(const TKVcalc& c, const Network& n, int32_t a, int32_t b, double s, int32_t sa, int32_t ea) {
  Usable u;
  const int32_t so = attr::open_status(n, a), eo = attr::open_status(n, b);
  if (so == 512) u.bwd = false;
  if (so == 1024) u.fwd = false;
  if (so == 1536 && !(a == b && c.IgnoreClosedEndLink)) u.fwd = u.bwd = false;
  if (sa == 512) u.bwd = false;
  if (sa == 1024) u.fwd = false;
  if (eo == 512) u.arr_bwd = false;
  if (eo == 1024) u.arr_fwd = false;
  if (eo == 1536 && !c.IgnoreClosedEndLink) u.arr_fwd = u.arr_bwd = false;
  if (ea == 1024) u.arr_fwd = false;
  if (ea == 512) u.arr_bwd = false;
  // A loop reaches the same node either way: keep the nearer side.
  if (n.from[a] == n.to[a] && u.fwd && u.bwd) (s > 0.5 ? u.bwd : u.fwd) = false;
  return u;
}

void clear_route(TKVcalc& c) {
  c.RouteCount = 0;
  c.RouteListed = false;
}

// One queue seeded with both ends of the start link gives every node its
// lowest cost from either side; a seed item has FromNode -1 (0 marks an
// empty queue) and settles with predecessor 0.
void push_seed(TKVcalc& c, int32_t node, double cost, double extra) {
  TPQItem it{-1, node, 0, static_cast<float>(cost), static_cast<float>(extra), static_cast<float>(cost)};
  c.PQ.Push(it);
}

// Pops the next item that improves its node and settles it; false when empty.
bool settle_next(TKVcalc& c, TPQItem& it) {
  for (;;) {
    c.PQ.Pop(it);
    if (it.FromNode == 0) return false;
    if (!(it.Cost < c.NodeCost[it.ToNode])) continue;
    const int32_t v = it.ToNode;
    c.NodeCost[v] = it.Cost;
    if (c.ExtraKept) c.NodeExtra[v] = it.Extra;
    c.NodePred[v] = it.FromNode < 0 ? 0 : it.FromNode;
    c.NodeLink[v] = it.FromNode < 0 ? 0 : it.Link;
    return true;
  }
}

// Extra value of the listed route: its links, plus the part of the start
// link before its first node and part_end at the end.
double listed_extra(TKVcalc& c, const Network& n, double part_end) {
  double x = part_end;
  for (int32_t i = 1; i < c.RouteCount; ++i) x += c.LinkExtra(std::abs(c.RouteLinks[i]));
  if (c.StartLink != 0 && c.RouteCount > 0) {
    const int32_t src = c.RouteNodes[c.RouteCount];
    const double xa = c.LinkExtra(c.StartLink);
    x += src == n.from[c.StartLink] ? c.StartPos * xa : (1 - c.StartPos) * xa;
  }
  return x;
}

int32_t start_side_of_route(const TKVcalc& c, const Network& n) {
  if (c.RouteCount < 1) return 0;
  return c.RouteNodes[c.RouteCount] != n.from[c.StartLink] ? 1 : 0;
}

void report_route(const TKVcalc& c) {
  if (c.OnRouteProgress) c.OnRouteProgress(0);
}

}  // namespace

void install_position_hook(TKVcalc& c) {
  if (c.cost_to_position) return;
  c.cost_to_position = [&c](int32_t link, double pos, bool extra) {
    PositionRoute r;
    return static_cast<float>(extra ? ExtraToPosition(c, link, pos, 0) : CostToPosition(c, link, pos, 0, false, r));
  };
}

// ---- position to position ----

double SearchRouteFromPosition(TKVcalc& c, int32_t a, int32_t b, double s, double e, int32_t sa, int32_t ea,
                               PositionRoute& out) {
  const Network& n = c.base()->require_net();
  if (!n.valid_link(a) || !n.valid_link(b) || !(s > 0 && s < 1) || !(e > 0 && e < 1) || !valid_approach(sa) ||
      !valid_approach(ea))
    throw KvError(kOutOfBounds);
  if (c.base()->turnmode()) throw KvError(kNotImplemented);
  out = PositionRoute{};
  c.StartLink = a;
  c.StartPos = s;
  c.StartApproach = sa;
  c.apply_cost_defaults();
  c.ClosestAirDist = 1.0E38;
  c.ClosestNode = 0;
  c.HierarchyLevel = 5;
  install_position_hook(c);
  report_route(c);
  clear_route(c);
  Usable u = usable_directions(c, n, a, b, s, sa, ea);
  const double ca = c.LinkCost(a), xa = c.LinkExtra(a);
  const bool loop_a = n.from[a] == n.to[a];

  if (a == b && loop_a) {
    const double d = std::fabs(s - e);
    if (d < 0.5 || (d == 0.5 && s > e)) {
      out.extra = d * xa;
      report_route(c);
      return d * ca;
    }
    c.RouteCount = 1;
    c.RouteNodes.resize(std::max<std::size_t>(c.RouteNodes.size(), 2));
    c.RouteLinks.resize(std::max<std::size_t>(c.RouteLinks.size(), 2));
    c.RouteNodes[1] = n.from[a];
    c.RouteLinks[1] = 0;
    c.RouteListed = true;
    out.node_count = 1;
    (s > e ? out.start_side : out.end_side) = 1;
    out.extra = (1 - d) * xa;
    report_route(c);
    return (1 - d) * ca;
  }

  double direct = -1, direct_extra = 0;
  if (a == b) {
    if (e >= s && u.fwd && u.arr_fwd) {
      direct = (e - s) * ca;
      direct_extra = (e - s) * xa;
      u.fwd = u.arr_fwd = false;
    } else if (e <= s && u.bwd && u.arr_bwd) {
      direct = (s - e) * ca;
      direct_extra = (s - e) * xa;
      u.bwd = u.arr_bwd = false;
    }
  }
  if (!(u.fwd || u.bwd) || !(u.arr_fwd || u.arr_bwd) || (c.limits_active() && !c.passes_limits(a))) {
    out.extra = direct >= 0 ? direct_extra : 0;
    report_route(c);
    return direct >= 0 ? direct : static_cast<double>(kNode2NotFound);
  }

  const int32_t bf = n.from[b], bt = n.to[b];
  const double tx = n.x[bf] + e * (n.x[bt] - n.x[bf]), ty = n.y[bf] + e * (n.y[bt] - n.y[bf]);
  c.reset_results();
  c.refresh_slots();
  c.PQ.Clear();
  if (u.bwd) push_seed(c, n.from[a], s * ca, s * xa);
  if (u.fwd) push_seed(c, n.to[a], (1 - s) * ca, (1 - s) * xa);
  auto entry_done = [&](bool usable, int32_t node) { return !usable || c.NodePred[node] != kUnsettled; };
  TPQItem it;
  while (settle_next(c, it)) {
    if (entry_done(u.arr_fwd, bf) && entry_done(u.arr_bwd, bt)) break;
    c.ExpandNode(it.ToNode, true, false, tx, ty, true);
  }

  const double cb = c.LinkCost(b), xb = c.LinkExtra(b);
  const bool fwd_ok = u.arr_fwd && c.NodePred[bf] != kUnsettled;
  const bool bwd_ok = u.arr_bwd && c.NodePred[bt] != kUnsettled;
  const double fwd_cost = fwd_ok ? e * cb + c.NodeCost[bf] : kNoCost;
  const double bwd_cost = bwd_ok ? (1 - e) * cb + c.NodeCost[bt] : kNoCost;
  double result = kNode2NotFound;
  if (fwd_ok || bwd_ok) {
    const bool back = bwd_ok && (!fwd_ok || bwd_cost <= fwd_cost);
    result = back ? bwd_cost : fwd_cost;
    out.end_side = back ? 1 : 0;
    c.RouteFind(back ? bt : bf);
    out.node_count = c.RouteCount;
    out.start_side = loop_a ? (u.fwd ? 1 : 0) : start_side_of_route(c, n);
    out.extra = c.ExtraKept ? (back ? c.NodeExtra[bt] + (1 - e) * xb : c.NodeExtra[bf] + e * xb)
                            : listed_extra(c, n, back ? (1 - e) * xb : e * xb);
  }
  if (direct >= 0 && (result < 0 || direct <= result)) {
    clear_route(c);
    out = PositionRoute{};
    out.extra = direct_extra;
    result = direct;
  }
  report_route(c);
  return result;
}

// ---- cost to a position after a search ----

namespace {
struct Arrival {
  double cost = kNoCost, extra = kNoCost;
  int32_t entry = 0;  // node the route list ends at; 0 for a direct way
  int32_t side = 0;   // 0 through the from-node, 1 through the to-node
};
}  // namespace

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
  if (turn) {
    if (can_fwd && c.LinkCostFwd[l] != kUnreached) {
      fwd.cost = c.LinkCostFwd[l] - (1 - p) * cl;
      if (c.ExtraKept) fwd.extra = c.LinkExtraFwd[l] - (1 - p) * xl;
    }
    if (can_bwd && c.LinkCostBwd[l] != kUnreached) {
      bwd.cost = c.LinkCostBwd[l] - p * cl;
      if (c.ExtraKept) bwd.extra = c.LinkExtraBwd[l] - p * xl;
    }
  } else {
    const int32_t f = n.from[l], t = n.to[l];
    if (can_fwd && c.NodeCost[f] != kUnreached) {
      fwd.cost = p * cl + c.NodeCost[f];
      if (c.ExtraKept) fwd.extra = p * xl + c.NodeExtra[f];
    }
    if (can_bwd && c.NodeCost[t] != kUnreached) {
      bwd.cost = (1 - p) * cl + c.NodeCost[t];
      if (c.ExtraKept) bwd.extra = (1 - p) * xl + c.NodeExtra[t];
    }
  }
  fwd.entry = n.from[l];
  bwd.entry = n.to[l];
  bwd.side = 1;
  if (c.StartLink == l) {
    const double s = c.StartPos, d = std::fabs(p - s);
    const int32_t sst = attr::open_status(n, l);
    const bool ahead_ok = (sst == 0 || sst == 512) && c.StartApproach != 1024;
    const bool behind_ok = (sst == 0 || sst == 1024) && c.StartApproach != 512;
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
      c.RouteFind(best.entry);
      out.node_count = c.RouteCount;
      if (c.StartLink != 0) out.start_side = start_side_of_route(c, n);
      if (!c.ExtraKept && !turn) out.extra = listed_extra(c, n, best.side ? (1 - p) * xl : p * xl);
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

// ---- one to all from a position ----

std::vector<uint8_t>& target_link_counts(TKVcalc& c) {
  const Network& n = c.base()->require_net();
  c.TargetLinkCount.assign(static_cast<std::size_t>(n.link_count) + 1, 0);
  return c.TargetLinkCount;
}

int32_t SearchAllFromPosition(TKVcalc& c, int32_t l, double f, int32_t approach, TStopRule rule, int32_t count,
                              double F, double E, double G) {
  const Network& n = c.base()->require_net();
  if (!n.valid_link(l) || !(f >= 0 && f <= 1) || !valid_approach(approach)) throw KvError(kOutOfBounds);
  if (c.base()->turnmode()) throw KvError(kNotImplemented);
  c.StartLink = l;
  c.StartPos = f;
  c.StartApproach = approach;
  c.apply_cost_defaults();
  install_position_hook(c);
  const bool tour = c.OnTSPprogress && rule == StopAllTargetsTour;
  const bool iso = !tour && c.OnIsoChroneProgress && (rule == StopAll || rule == StopAllTargets);
  auto rounded = [](double v) { return static_cast<int>(std::nearbyint(v)); };
  bool cancel = false;
  if (tour) c.OnTSPprogress(rounded(F), cancel);
  if (iso) c.OnIsoChroneProgress(rounded(F));
  cancel = false;  // examined from the first settled state on

  const int32_t st = attr::open_status(n, l);
  bool to_side = (st == 0 || st == 512) && approach != 1024;
  bool from_side = (st == 0 || st == 1024) && approach != 512;
  if (n.from[l] == n.to[l] && to_side && from_side) (f > 0.5 ? from_side : to_side) = false;
  const double mlc = c.MaxLinkCost();
  double limit = G > 0 ? G + mlc : 0;
  c.reset_results();
  if (c.TargetLinkCount.size() != static_cast<std::size_t>(n.link_count) + 1) target_link_counts(c);
  auto finish = [&](int32_t rc) {
    if (tour) {
      bool ignored = false;
      c.OnTSPprogress(rounded(F), ignored);
    }
    if (iso) c.OnIsoChroneProgress(rounded(F));
    return rc;
  };
  if (!(to_side || from_side) || (c.limits_active() && !c.passes_limits(l))) return finish(0);

  const double cl = c.LinkCost(l), xl = c.LinkExtra(l);
  c.refresh_slots();
  c.PQ.Clear();
  if (to_side) push_seed(c, n.to[l], (1 - f) * cl, (1 - f) * xl);
  if (from_side) push_seed(c, n.from[l], f * cl, f * xl);
  const bool counting = rule == StopAllTargets || rule == StopAllTargetsTour;
  int32_t remaining = counting ? count : -1;
  uint8_t* targets = c.TargetLinkCount.data();
  auto examine = [&](int32_t link, double cost) {
    const uint8_t t = targets[link];
    if (t == 0) return;
    if (rule == StopFirstTarget) {
      if (limit == 0) limit = cost + mlc;
    } else if (counting) {
      targets[link] = 0;
      remaining -= t;
      if (remaining == 0) limit = cost + mlc;
    }
  };
  int last = -1;
  double settled = 0;
  TPQItem it;
  while (settle_next(c, it)) {
    // An item past the limit is not settled: undo it.
    if (limit > 0 && it.Cost > limit) {
      c.NodeCost[it.ToNode] = kUnreached;
      c.NodePred[it.ToNode] = kUnsettled;
      c.NodeLink[it.ToNode] = 0;
      if (c.ExtraKept) c.NodeExtra[it.ToNode] = kUnreached;
      break;
    }
    ++settled;
    if (it.FromNode < 0)
      examine(l, cl);
    else
      examine(it.Link, it.Cost);
    if (tour || iso) {
      double pct;
      const bool has_r = counting && count > 0, has_g = limit > 0 && !has_r;
      if (has_r)
        pct = (1 - static_cast<double>(std::max(remaining, 0)) / count) * 100;
      else if (has_g)
        pct = it.Cost * 100 / limit;
      else
        pct = settled * 100 / std::max(n.node_count, 1);
      const int v = rounded(F + (E - F) * rounded(pct) / 100);
      if (v > last) {
        last = v;
        if (tour) {
          c.OnTSPprogress(v, cancel);
          if (cancel) return finish(kCancelled);
        } else {
          c.OnIsoChroneProgress(v);
        }
      }
    }
    c.ExpandNode(it.ToNode, false, false, 0, 0, false);
  }
  return finish(0);
}

}  // namespace korvo
