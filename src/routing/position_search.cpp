// Routes from a position inside a link to another position, and the steps
// the position searches share.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <type_traits>

#include "base/errors.h"
#include "network/network.h"
#include "routing/attributes.h"
#include "routing/locations.h"
#include "routing/position_steps.h"
#include "routing/search_steps.h"

namespace korvo {

namespace position_steps {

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

// An empty listing is still a listing: RouteReady stays as it was and the
// route readers see a route of no nodes.
void clear_route(TKVcalc& c) { c.RouteCount = 0; }

void push_seed(TKVcalc& c, int32_t node, double cost, double extra) {
  TPQItem it{-1, node, 0, static_cast<float>(cost), static_cast<float>(extra), static_cast<float>(cost)};
  c.PQ.Push(it);
}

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

void list_turn_route(TKVcalc& c, const Network& n, int32_t node, int32_t pred) {
  auto room = [&c](int32_t count) {
    if (static_cast<std::size_t>(count) + 1 >= c.RouteNodes.size()) {
      c.RouteCapacity = std::max(c.RouteCapacity, count + 40);
      c.RouteNodes.resize(static_cast<std::size_t>(c.RouteCapacity) + 1, 0);
      c.RouteLinks.resize(static_cast<std::size_t>(c.RouteCapacity) + 1, 0);
    }
  };
  room(1);
  c.RouteCount = 1;
  c.RouteNodes[1] = node;
  int32_t cur = pred;
  // At most one step per link direction; more means the arrays were not
  // left by one search.
  for (int32_t steps = 0; steps <= 2 * n.link_count; ++steps) {
    if (cur == 0 || cur == kUnsettled || cur == INT32_MIN || std::abs(cur) > n.link_count) break;
    const int32_t l = std::abs(cur);
    // The start link in a direction the search was seeded in: the route
    // left the start position there.
    if (l == c.StartLink && ((cur > 0 && (c.StartSeeds & 1)) || (cur < 0 && (c.StartSeeds & 2)))) break;
    room(c.RouteCount + 1);
    c.RouteLinks[c.RouteCount] = cur;
    ++c.RouteCount;
    c.RouteNodes[c.RouteCount] = cur > 0 ? n.from[l] : n.to[l];
    cur = cur > 0 ? c.LinkPredFwd[l] : c.LinkPredBwd[l];
  }
  c.RouteLinks[c.RouteCount] = 0;
  c.RouteListed = true;
}

RouteProgress route_progress(const TKVcalc& c, const Network& n, int32_t a, double s, double tx, double ty) {
  const Metric m = metric_of(*c.base());
  const int32_t f = n.from[a], t = n.to[a];
  const double x = n.x[f] + s * (n.x[t] - n.x[f]), y = n.y[f] + s * (n.y[t] - n.y[f]);
  return RouteProgress{c, n, m, tx, ty, network_distance(m, x, y, tx, ty)};
}

}  // namespace position_steps

using namespace position_steps;

namespace {
void report_route(const TKVcalc& c) {
  if (c.OnRouteProgress) c.OnRouteProgress(0);
}
double node_route_from_position(TKVcalc& c, const Network& n, int32_t a, int32_t b, double s, double e,
                                const Usable& u, PositionRoute& out);
}  // namespace

// ---- position to position ----

double SearchRouteFromPosition(TKVcalc& c, int32_t a, int32_t b, double s, double e, int32_t sa, int32_t ea,
                               PositionRoute& out) {
  const Network& n = c.base()->require_net();
  if (!n.valid_link(a) || !n.valid_link(b) || !(s > 0 && s < 1) || !(e > 0 && e < 1) || !valid_approach(sa) ||
      !valid_approach(ea))
    throw KvError(kOutOfBounds);
  out = PositionRoute{};
  c.StartLink = a;
  c.StartPos = s;
  c.StartApproach = sa;
  c.apply_cost_defaults();
  c.closest_reset();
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

  double result;
  if (c.base()->turnmode())
    result = turn_route_from_position(c, n, a, b, s, e, u, out);
  else
    result = node_route_from_position(c, n, a, b, s, e, u, out);
  if (direct >= 0 && (result < 0 || direct <= result)) {
    clear_route(c);
    out = PositionRoute{};
    out.extra = direct_extra;
    result = direct;
  }
  report_route(c);
  return result;
}

namespace {
double node_route_from_position(TKVcalc& c, const Network& n, int32_t a, int32_t b, double s, double e,
                                const Usable& u, PositionRoute& out) {
  const double ca = c.LinkCost(a), xa = c.LinkExtra(a);
  const int32_t bf = n.from[b], bt = n.to[b];
  const double tx = n.x[bf] + e * (n.x[bt] - n.x[bf]), ty = n.y[bf] + e * (n.y[bt] - n.y[bf]);
  c.reset_results();
  c.slot_edges();
  c.PQ.Clear();
  if (u.bwd) push_seed(c, n.from[a], s * ca, s * xa);
  if (u.fwd) push_seed(c, n.to[a], (1 - s) * ca, (1 - s) * xa);
  auto entry_done = [&](bool usable, int32_t node) { return !usable || c.NodePred[node] != kUnsettled; };
  TPQItem it;
  search_steps::Ctx k = search_steps::make_ctx(c, n);
  RouteProgress progress = route_progress(c, n, a, s, tx, ty);
  // With keys equal to costs (Alpha 0, no negative link costs, no hierarchy
  // or limits) nodes settle in cost order: the relaxation of the node search
  // with settled bits applies, and the closest queued node is found after
  // the search from the queued nodes.
  if (c.Alpha == 0 && c.slot_costs_nonnegative() && !c.hierarchy_on() && !c.limits_active()) {
    thread_local std::vector<uint64_t> bits;
    thread_local std::vector<int32_t> queued;
    thread_local TPQnode compact;  // same order, smaller items, while no extras are kept
    bits.assign((static_cast<std::size_t>(n.node_count) >> 6) + 1, 0);
    queued.clear();
    k.settled = bits.data();
    k.queued = &queued;
    k.pqn = &compact;
    const Metric m = metric_of(*c.base());
    auto run = [&](auto& pq) {
      constexpr bool kCompact = std::is_same_v<std::decay_t<decltype(pq)>, TPQnode>;
      while (search_steps::pop_unsettled(pq, k.settled, it)) {
        const int32_t v = it.ToNode;
        search_steps::mark_settled(k.settled, v);
        c.NodeCost[v] = it.Cost;
        if (c.ExtraKept) c.NodeExtra[v] = it.Extra;
        c.NodePred[v] = it.FromNode < 0 ? 0 : it.FromNode;
        c.NodeLink[v] = it.FromNode < 0 ? 0 : it.Link;
        progress.at(v);
        if (entry_done(u.arr_fwd, bf) && entry_done(u.arr_bwd, bt)) break;
        search_steps::expand_node<search_steps::Expand{.bits = true, .record = true, .compact = kCompact}>(
            c, k, m, v, false, 5, tx, ty);
      }
    };
    if (c.ExtraKept) {
      run(c.PQ);
    } else {
      compact.Clear();
      for (TPQItem seed; c.PQ.Count() > 0;) {
        c.PQ.Pop(seed);
        compact.Push(TPQnodeItem{seed.FromNode, seed.ToNode, seed.Link, seed.Cost});
      }
      run(compact);
    }
    for (const int32_t v : queued) {
      const double d = network_distance(m, n.x[v], n.y[v], tx, ty);
      if (d < c.ClosestAirDist) {
        c.ClosestAirDist = d;
        c.ClosestNode = v;
      }
    }
  } else {
    while (settle_next(c, it)) {
      progress.at(it.ToNode);
      if (entry_done(u.arr_fwd, bf) && entry_done(u.arr_bwd, bt)) break;
      // As in the node search; a seed is a source and keeps level 5.
      if (c.hierarchy_on()) c.HierarchyLevel = it.Link > 0 ? c.hierarchy_level(it.Link) : 5;
      c.ExpandNode(it.ToNode, true, false, tx, ty, true);
    }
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
    out.start_side = n.from[a] == n.to[a] ? (u.fwd ? 1 : 0) : start_side_of_route(c, n);
    out.extra = c.ExtraKept ? (back ? c.NodeExtra[bt] + (1 - e) * xb : c.NodeExtra[bf] + e * xb)
                            : listed_extra(c, n, back ? (1 - e) * xb : e * xb);
  }
  return result;
}
}  // namespace


}  // namespace korvo
