// The best-first searches of the calculation object over the TPQ queues with
// lazy deletion: nothing is updated in place, and a state is settled the first
// time it is popped while still unsettled.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <type_traits>

#include "frame/errors.h"
#include "network/network.h"
#include "routing/kvcalc.h"
#include "routing/turn_search.h"

namespace korvo {

namespace {

// The flat arrays one relaxation reads, gathered once per search.
struct Ctx {
  const int32_t* first;
  const int32_t* slots;
  const int32_t* from;
  const int32_t* to;
  const float* length;
  const float* time;
  const double* x;
  const double* y;
  double extra_dist, extra_time, unit;
  const TKVcalc::SlotEdge* edges;  // parallel to slots
  float* node_cost;
  float* node_extra;  // null unless extras are kept
  uint64_t* settled;  // one bit per node, set when settled (see expand_node)
  TPQ* pq;
  TPQnode* pqn;
  std::vector<int32_t>* queued;

  // Same arithmetic as TKVcalc::LinkExtra.
  float extra(int32_t l) const {
    return static_cast<float>(extra_dist * length[l] / unit + extra_time * time[l]);
  }
};

Ctx make_ctx(TKVcalc& c, const Network& n) {
  Ctx k;
  k.first = n.first.data();
  k.slots = n.slots.data();
  k.from = n.from.data();
  k.to = n.to.data();
  k.length = n.length.data();
  k.time = n.cost.data();
  k.x = n.x.data();
  k.y = n.y.data();
  k.extra_dist = c.ExtraDist;
  k.extra_time = c.ExtraTime;
  k.unit = c.base()->unit_factor();
  k.edges = c.slot_edges();
  k.node_cost = c.NodeCost.data();
  k.node_extra = c.ExtraKept ? c.NodeExtra.data() : nullptr;
  k.settled = nullptr;
  k.pq = &c.PQ;
  k.pqn = nullptr;
  k.queued = nullptr;
  return k;
}

inline bool is_settled(const uint64_t* bits, int32_t v) { return (bits[v >> 6] >> (v & 63)) & 1u; }
inline void mark_settled(uint64_t* bits, int32_t v) { bits[v >> 6] |= uint64_t{1} << (v & 63); }

// The node the next pops will most likely settle: stale items at the top are
// popped first, and each pop brings up the smaller child, so follow that
// path past settled nodes. 0 when there is none on it. Its link list offset
// is fetched while the current node is expanded, its edge records while the
// queue is sifted: the search is bound by these memory reads.
template <class Q>
inline int32_t predict_next(const Q& pq, const uint64_t* settled) {
  const int32_t n = pq.Count();
  int32_t i = 1;
  while (i <= n) {
    const int32_t v = pq.At(i).ToNode;
    if (!is_settled(settled, v)) return v;
    int32_t c = 2 * i;
    if (c < n && pq.KeyAt(c) >= pq.KeyAt(c + 1)) ++c;
    i = c;
  }
  return 0;
}
template <class Q>
inline void prefetch_offsets(const Q& pq, const Ctx& k) {
  const int32_t v = predict_next(pq, k.settled);
  if (v) __builtin_prefetch(k.first + v);
}
template <class Q>
inline void prefetch_edges(const Q& pq, const Ctx& k) {
  const int32_t v = predict_next(pq, k.settled);
  if (v) __builtin_prefetch(k.edges + k.first[v]);
}

// Node-mode relaxation of every usable link at node n. kChecks: hierarchy or
// limits may forbid links; kEstimate: keys carry the air-distance estimate and
// the queued node closest to the target is tracked.
//
// kBits: the test "NodeCost[other] > g" is made on the settled bits instead
// of the cost array. While keys are the costs themselves (no estimate, or
// Alpha 0) and link costs are not negative, nodes settle in order of cost, so
// a settled node's cost never exceeds g and an unsettled one's is 1.0E38:
// the test is the same, and the bits stay in the cache where the cost array
// does not.
// kFresh: the slot copies in the edge records are current (refresh_slots).
// kRecord: the queued nodes are appended to Ctx::queued instead of tracking
// the closest one here.
template <bool kIgnoreDirection, bool kChecks, bool kEstimate, bool kBits = false, bool kFresh = false,
          bool kRecord = false, bool kCompact = false>
void expand_node(TKVcalc& c, const Ctx& k, const Metric& m, int32_t n, bool hierarchy, int32_t usable, double tx,
                 double ty) {
  const int32_t b = k.first[n], e = k.first[n + 1];
  const float base_cost = k.node_cost[n];
  const float base_extra = k.node_extra ? k.node_extra[n] : 0.0f;
  for (int32_t s = b; s != e; ++s) {
    const TKVcalc::SlotEdge edge = k.edges[s];
    int32_t d = kFresh ? edge.slot : k.slots[s];
    if constexpr (kIgnoreDirection) {
      d = std::abs(d);
    } else {
      if (d <= 0) continue;
      if constexpr (kChecks) {
        if (hierarchy && c.hierarchy_level(d) > usable) continue;
        if (c.limits_active() && !c.limit_test(d)) continue;
      }
    }
    const int32_t other = edge.other;
    const float g = edge.cost + base_cost;
    if constexpr (kBits) {
      if (is_settled(k.settled, other) || !(g < kUnreached)) continue;
    } else {
      if (!(k.node_cost[other] > g)) continue;
    }
    if constexpr (kCompact) {
      if constexpr (kRecord) k.queued->push_back(other);
      k.pqn->Push(TPQnodeItem{n, other, d, g});
      continue;
    }
    TPQItem it;
    it.FromNode = n;
    it.ToNode = other;
    it.Link = d;
    it.Cost = g;
    it.Extra = k.node_extra ? k.extra(d) + base_extra : 0.0f;
    it.Key = g;
    if constexpr (kEstimate) {
      const double a = network_distance(m, k.x[other], k.y[other], tx, ty);
      it.Key = static_cast<float>(g + c.Alpha * a);
      if (a < c.ClosestAirDist) {
        c.ClosestAirDist = a;
        c.ClosestNode = other;
      }
    }
    if constexpr (kRecord) k.queued->push_back(other);
    k.pq->Push(it);
  }
}

// Pops until an item whose node is not yet settled; false when the queue ran empty.
inline bool pop_unsettled(TPQ& pq, const uint64_t* bits, TPQItem& it) {
  for (;;) {
    pq.Pop(it);
    if (it.FromNode == 0) return false;
    if (!is_settled(bits, it.ToNode)) return true;
  }
}
inline bool pop_unsettled(TPQnode& pq, const uint64_t* bits, TPQItem& it) {
  TPQnodeItem c;
  for (;;) {
    pq.Pop(c);
    if (c.FromNode == 0) {
      it.FromNode = 0;
      return false;
    }
    if (!is_settled(bits, c.ToNode)) {
      it.FromNode = c.FromNode;
      it.ToNode = c.ToNode;
      it.Link = c.Link;
      it.Cost = it.Key = c.Key;
      it.Extra = 0;
      return true;
    }
  }
}

inline int rounded(double v) { return static_cast<int>(std::nearbyint(v)); }

}  // namespace

// The closest of the nodes a route search queued, in queueing order (the
// first of equally close ones wins, as when tracked at each push).
void TKVcalc::closest_of_pushes(double tx, double ty) {
  const Network& n = net();
  const double* x = n.x.data();
  const double* y = n.y.data();
  double best = ClosestAirDist;
  int32_t node = ClosestNode;
  for (const int32_t v : queued_) {
    const double a = network_distance(metric_, x[v], y[v], tx, ty);
    if (a < best) {
      best = a;
      node = v;
    }
  }
  ClosestAirDist = best;
  ClosestNode = node;
}

double TKVcalc::air_to(int32_t node, double tx, double ty) const {
  const Network& n = net();
  return network_distance(metric_, n.x[node], n.y[node], tx, ty);
}

int32_t TKVcalc::usable_level(int32_t node, double tx, double ty) const {
  const double x = air_to(node, tx, ty);
  if (x > HierarchyDist[1]) return HierarchyLevel;
  if (x > HierarchyDist[2]) return std::max(HierarchyLevel, 2);
  if (x > HierarchyDist[3]) return std::max(HierarchyLevel, 3);
  if (x > HierarchyDist[4]) return std::max(HierarchyLevel, 4);
  return 5;
}

void TKVcalc::reset_results() {
  if (turn_mode()) {
    std::fill(LinkCostFwd.begin(), LinkCostFwd.end(), kUnreached);
    std::fill(LinkCostBwd.begin(), LinkCostBwd.end(), kUnreached);
    std::fill(LinkPredFwd.begin(), LinkPredFwd.end(), kUnsettled);
    std::fill(LinkPredBwd.begin(), LinkPredBwd.end(), kUnsettled);
    if (ExtraKept) {
      std::fill(LinkExtraFwd.begin(), LinkExtraFwd.end(), kUnreached);
      std::fill(LinkExtraBwd.begin(), LinkExtraBwd.end(), kUnreached);
    }
  } else {
    std::fill(NodeCost.begin(), NodeCost.end(), kUnreached);
    std::fill(NodePred.begin(), NodePred.end(), kUnsettled);
    std::fill(NodeLink.begin(), NodeLink.end(), 0);
    if (ExtraKept) std::fill(NodeExtra.begin(), NodeExtra.end(), kUnreached);
  }
}

void TKVcalc::ExpandNode(int32_t node, bool hierarchy, bool ignore_direction, double tx, double ty, bool estimate) {
  const Network& n = net();
  metric_ = metric_of(*base_);
  const Ctx k = make_ctx(*this, n);
  const bool hier = hierarchy && hierarchy_on();
  const int32_t usable = hier ? usable_level(node, tx, ty) : 5;
  if (ignore_direction) {
    if (estimate)
      expand_node<true, false, true>(*this, k, metric_, node, false, usable, tx, ty);
    else
      expand_node<true, false, false>(*this, k, metric_, node, false, usable, tx, ty);
  } else if (estimate) {
    expand_node<false, true, true>(*this, k, metric_, node, hier, usable, tx, ty);
  } else {
    expand_node<false, true, false>(*this, k, metric_, node, hier, usable, tx, ty);
  }
}

// ---- turn mode ----

void TKVcalc::ExpandLink(int32_t node, int32_t arrival, float cost, float extra, bool hierarchy, bool ignore_direction,
                         double tx, double ty, bool estimate, int32_t special) {
  const Network& n = net();
  metric_ = metric_of(*base_);
  const bool hier = hierarchy && hierarchy_on();
  const int32_t usable = hier ? usable_level(node, tx, ty) : 5;
  const int32_t* s = n.links_of(node);
  const int32_t v = n.valency(node);
  for (int32_t k = 0; k < v; ++k) {
    int32_t d = s[k];
    if (IgnoreClosedEndLink && special != 0 && d == -special) d = special;
    float t = 0;
    if (!ignore_direction) {
      if (d <= 0) continue;
      if (hier && hierarchy_level(d) > usable) continue;
      if (d == arrival && !(UTurnAllowed && !(uturn_prohibited && uturn_prohibited(arrival, node)))) continue;
      if (limits_active() && !limit_test(d)) continue;
      if (turn_cost) t = turn_cost(arrival, node, d);
      if (t < 0) continue;
    } else {
      d = std::abs(d);
    }
    int32_t exit;
    if (LinkPredFwd[d] == kUnsettled && n.from[d] == node)
      exit = n.to[d];
    else if (LinkPredBwd[d] == kUnsettled && n.to[d] == node)
      exit = n.from[d];
    else
      continue;
    TPQturnItem it;
    it.ArrivalLink = arrival == 0 ? 0 : (n.to[arrival] == node ? arrival : -arrival);
    it.EntryNode = node;
    it.Link = d;
    it.ExitNode = exit;
    it.Cost = LinkCost(d) + t + cost;
    it.Extra = ExtraKept ? LinkExtra(d) + extra : 0.0f;
    it.Key = it.Cost;
    if (estimate) {
      double a = 0;
      if (d != special) {
        a = air_to(exit, tx, ty);
        if (a < ClosestAirDist) {
          ClosestAirDist = a;
          ClosestNode = exit;
        }
      }
      it.Key = static_cast<float>(it.Cost + Alpha * a);
    }
    PQturn.Push(it);
  }
}

bool TKVcalc::pop_unsettled_link(TPQturnItem& it) {
  const Network& n = net();
  for (;;) {
    PQturn.Pop(it);
    if (it.Link == 0) return false;
    const int32_t l = it.Link;
    if (LinkPredFwd[l] == kUnsettled && it.EntryNode == n.from[l]) return true;
    if (LinkPredBwd[l] == kUnsettled && it.EntryNode == n.to[l]) return true;
  }
}

void TKVcalc::settle_link(const TPQturnItem& it, const Network& n) {
  const int32_t l = it.Link;
  if (LinkPredFwd[l] == kUnsettled && it.EntryNode == n.from[l]) {
    LinkCostFwd[l] = it.Cost;
    LinkPredFwd[l] = it.ArrivalLink;
    if (ExtraKept) LinkExtraFwd[l] = it.Extra;
  } else {
    LinkCostBwd[l] = it.Cost;
    LinkPredBwd[l] = it.ArrivalLink;
    if (ExtraKept) LinkExtraBwd[l] = it.Extra;
  }
}

// ---- point to point ----

float TKVcalc::SearchRoute(int32_t from, int32_t to) {
  if (turn_mode()) return turn_search_route(*this, from, to);
  if (!base_ || !base_->loaded()) return kNotLoaded;
  const Network& n = net();
  if (!n.valid_node(from) || !n.valid_node(to)) return kOutOfBounds;
  StartLink = 0;
  StartPos = 0;
  if (from == to) return 0;
  apply_cost_defaults();
  metric_ = metric_of(*base_);
  ClosestAirDist = 1.0E38;
  ClosestNode = 0;
  const double tx = n.x[to], ty = n.y[to];
  const double d0 = air_to(from, tx, ty);
  Progress1 progress(OnRouteProgress);
  progress.report(0);
  int last = 0;
  // Distinct nodes at one position give no meaningful percentage.
  auto report = [&](int32_t cur) {
    if (!OnRouteProgress || !(d0 > 0)) return;
    const int p = 100 - rounded(100 * air_to(cur, tx, ty) / d0);
    if (p > last) {
      last = p;
      progress.report(p);
    }
  };
  HierarchyLevel = 5;
  reset_results();
  const bool hier = hierarchy_on();
  float result;

  if (!turn_mode()) {
    NodeCost[from] = 0;
    if (ExtraKept) NodeExtra[from] = 0;
    NodePred[from] = 0;
    NodeLink[from] = 0;
    PQ.Clear();
    refresh_slots();
    Ctx k = make_ctx(*this, n);
    settled_bits_.assign((static_cast<std::size_t>(n.node_count) >> 6) + 1, 0);
    k.settled = settled_bits_.data();
    mark_settled(k.settled, from);
    const bool checks = hier || limits_active();
    // With Alpha 0 the keys are the costs and the settled bits can stand in
    // for the cost test (see expand_node); otherwise a settled node may still
    // be dearer than g, and the test reads the costs.
    const bool bits = Alpha == 0 && slot_costs_nonnegative();
    // Then the keys do not need the air distances either, and the closest
    // queued node is found after the search from the list of queued nodes,
    // off the search's critical path (the coordinates are scattered reads).
    const bool defer = bits && !checks && coords_bounded();
    queued_.clear();
    k.queued = &queued_;
    int32_t cur = from;
    result = kNode2NotFound;
    PQnode_.Clear();
    k.pqn = &PQnode_;
    auto run = [&](auto& pq) {
      constexpr bool kCompact = std::is_same_v<std::decay_t<decltype(pq)>, TPQnode>;
      TPQItem it;
      for (;;) {
        if (cur == to) {
          result = NodeCost[to];
          break;
        }
        const int32_t usable = hier ? usable_level(cur, tx, ty) : 5;
        if constexpr (kCompact)
          expand_node<false, false, false, true, true, true, true>(*this, k, metric_, cur, false, 5, tx, ty);
        else if (checks && bits)
          expand_node<false, true, true, true, true>(*this, k, metric_, cur, hier, usable, tx, ty);
        else if (checks)
          expand_node<false, true, true, false, true>(*this, k, metric_, cur, hier, usable, tx, ty);
        else if (defer)
          expand_node<false, false, false, true, true, true>(*this, k, metric_, cur, false, 5, tx, ty);
        else if (bits)
          expand_node<false, false, true, true, true>(*this, k, metric_, cur, false, 5, tx, ty);
        else
          expand_node<false, false, true, false, true>(*this, k, metric_, cur, false, 5, tx, ty);
        prefetch_edges(pq, k);
        if (!pop_unsettled(pq, k.settled, it)) break;
        cur = it.ToNode;
        if (hier) HierarchyLevel = hierarchy_level(it.Link);
        settle_node(it);
        mark_settled(k.settled, cur);
        prefetch_offsets(pq, k);
        report(cur);
      }
    };
    // Deferred keys are the costs: with no extras kept, compact items do.
    if (defer && !ExtraKept)
      run(PQnode_);
    else
      run(PQ);
    if (defer) closest_of_pushes(tx, ty);
  } else {
    TurnSource = 0;
    PQturn.Clear();
    int32_t cur = from, arrival = 0;
    float cost = 0, extra = 0;
    result = kNode2NotFound;
    TPQturnItem it;
    while (cur != to) {
      ExpandLink(cur, arrival, cost, extra, hier, false, tx, ty, true, 0);
      if (!pop_unsettled_link(it)) {
        result = kNode2NotFound;
        break;
      }
      if (hier) HierarchyLevel = hierarchy_level(it.Link);
      settle_link(it, n);
      cur = it.ExitNode;
      arrival = it.Link;
      cost = it.Cost;
      extra = it.Extra;
      result = it.Cost;
      report(cur);
    }
  }
  progress.report(0);
  return result;
}

// ---- one to all ----

int32_t TKVcalc::SearchAll(int32_t source, TStopRule rule, int32_t target_count, double E, double F, double G) {
  base_->require_net();
  StartLink = 0;
  StartPos = 0;
  apply_cost_defaults();
  metric_ = metric_of(*base_);

  const bool tour = OnTSPprogress && rule == StopAllTargetsTour;
  const bool iso = E != 0 && OnIsoChroneProgress && (rule == StopAll || rule == StopAllTargets);
  if (iso) OnIsoChroneProgress(rounded(F));
  if (tour) {
    bool stop = false;
    OnTSPprogress(rounded(F), stop);
    if (stop) return kCancelled;
  }

  int32_t remaining = -1;
  if (rule == StopAllTargets || rule == StopAllTargetsTour || rule == StopCountTargets) {
    if (rule == StopCountTargets) {
      remaining = target_count;
    } else {
      remaining = 0;
      for (std::size_t i = 1; i < TargetSet.size(); ++i) remaining += TargetSet[i] != 0;
    }
    if (!turn_mode() && TargetSet[source]) --remaining;
  }

  reset_results();
  const int32_t rc = turn_mode() ? search_all_turn(source, rule, remaining, E, F, G, tour)
                                 : search_all_node(source, rule, remaining, E, F, G, tour);
  if (iso) OnIsoChroneProgress(E != 100 ? rounded(E) : 0);
  return rc;
}

namespace {
// Progress of a one-to-all search: reported only when the rounded value changes.
struct AllProgress {
  const TKVcalc& c;
  bool iso, tour;
  double E, F, G;
  int32_t r0;
  double total;  // states counted against
  int last = -1;

  // false: the host asked to stop.
  bool report(int32_t remaining, float cost, double settled) {
    if (!iso && !tour) return true;
    double share;
    if (r0 > 0 && remaining >= 0)
      share = static_cast<double>(r0 - remaining) / r0;
    else if (r0 >= 0)
      share = 1;  // nothing to count down
    else if (G != 0)
      share = cost / G;
    else
      share = total > 0 ? settled / total : 1;
    const int p = rounded(F + (E - F) * share);
    if (p == last) return true;
    last = p;
    if (tour) {
      bool stop = false;
      c.OnTSPprogress(p, stop);
      return !stop;
    }
    c.OnIsoChroneProgress(p);
    return true;
  }
};
}  // namespace

int32_t TKVcalc::search_all_node(int32_t source, TStopRule rule, int32_t remaining, double E, double F, double G,
                                 bool tour) {
  const Network& n = net();
  NodeCost[source] = 0;
  if (ExtraKept) NodeExtra[source] = 0;
  NodePred[source] = 0;
  NodeLink[source] = 0;
  PQ.Clear();
  refresh_slots();
  Ctx k = make_ctx(*this, n);
  settled_bits_.assign((static_cast<std::size_t>(n.node_count) >> 6) + 1, 0);
  k.settled = settled_bits_.data();
  mark_settled(k.settled, source);
  const bool open_rule = rule == StopOpenLink;
  const bool checks = limits_active();
  // Negative link costs (only through weights set around the setters) break
  // the order the settled bits rely on: then take the general relaxation.
  const bool bits = slot_costs_nonnegative();
  const bool countdown = remaining >= 0;
  const bool iso = E != 0 && OnIsoChroneProgress && (rule == StopAll || rule == StopAllTargets);
  AllProgress progress{*this, iso, tour, E, F, G, countdown ? remaining : -1, static_cast<double>(n.node_count)};
  const uint8_t* targets = TargetSet.data();
  int32_t cur = source;
  int32_t settled = 1;
  bool found_open = false;
  // The common case queues compact items: same order, less to move.
  const bool compact = bits && !open_rule && !checks && !ExtraKept;
  PQnode_.Clear();
  k.pqn = &PQnode_;
  auto run = [&](auto& pq) -> bool {
    constexpr bool kCompact = std::is_same_v<std::decay_t<decltype(pq)>, TPQnode>;
    TPQItem it;
    do {
      if constexpr (kCompact) {
        expand_node<false, false, false, true, true, false, true>(*this, k, metric_, cur, false, 5, 0, 0);
      } else if (!bits) {
        if (open_rule)
          expand_node<true, false, false, false, true>(*this, k, metric_, cur, false, 5, 0, 0);
        else
          expand_node<false, true, false, false, true>(*this, k, metric_, cur, false, 5, 0, 0);
      } else if (open_rule)
        expand_node<true, false, false, true, true>(*this, k, metric_, cur, false, 5, 0, 0);
      else if (checks)
        expand_node<false, true, false, true, true>(*this, k, metric_, cur, false, 5, 0, 0);
      else
        expand_node<false, false, false, true, true>(*this, k, metric_, cur, false, 5, 0, 0);
      prefetch_edges(pq, k);
      if (!pop_unsettled(pq, k.settled, it)) break;
      if (G > 0 && it.Cost > G) break;
      settle_node(it);
      cur = it.ToNode;
      mark_settled(k.settled, cur);
      ++settled;
      prefetch_offsets(pq, k);
      if (rule == StopFirstTarget && targets[cur]) break;
      if (countdown && targets[cur]) --remaining;
      if (open_rule && (link_usable_leaving(it.Link, it.FromNode) || link_usable_leaving(it.Link, it.ToNode))) {
        OpenLink = it.Link;
        OpenNode = it.FromNode;
        found_open = true;
        break;
      }
      if (!progress.report(remaining, it.Cost, settled)) return false;
    } while (remaining != 0);
    return true;
  };
  if (!(compact ? run(PQnode_) : run(PQ))) return kCancelled;
  if (open_rule && !found_open) {
    OpenLink = OpenNode = 0;
    return kNoLinkFound;
  }
  return 0;
}

int32_t TKVcalc::search_all_turn(int32_t source, TStopRule rule, int32_t remaining, double E, double F, double G,
                                 bool tour) {
  return turn_search_all(*this, source, rule, remaining, E, F, G, tour);
  const Network& n = net();
  TurnSource = source;
  PQturn.Clear();
  const bool open_rule = rule == StopOpenLink;
  const bool countdown = remaining >= 0;
  const bool iso = E != 0 && OnIsoChroneProgress && (rule == StopAll || rule == StopAllTargets);
  AllProgress progress{*this, iso, tour, E, F, G, countdown ? remaining : -1, 2.0 * n.link_count};
  int32_t cur = source, arrival = 0;
  float cost = 0, extra = 0;
  double settled = 0;
  bool found_open = false;
  TPQturnItem it;
  do {
    ExpandLink(cur, arrival, cost, extra, false, open_rule, 0, 0, false, 0);
    if (!pop_unsettled_link(it)) break;
    if (G > 0 && it.Cost > G) break;
    settle_link(it, n);
    ++settled;
    cur = it.ExitNode;
    arrival = it.Link;
    cost = it.Cost;
    extra = it.Extra;
    if (rule == StopFirstTarget && TargetSet[cur]) break;
    if (countdown && TargetSet[cur]) {
      --remaining;
      TargetSet[cur] = 0;  // a node reached over several links counts once
    }
    if (open_rule) {
      const bool at_entry = link_usable_leaving(it.Link, it.EntryNode);
      if (at_entry || link_usable_leaving(it.Link, it.ExitNode)) {
        OpenLink = it.Link;
        OpenNode = at_entry ? it.EntryNode : it.ExitNode;
        found_open = true;
        break;
      }
    }
    if (!progress.report(remaining, it.Cost, settled)) return kCancelled;
  } while (remaining != 0);
  if (open_rule && !found_open) {
    OpenLink = OpenNode = 0;
    return kNoLinkFound;
  }
  return 0;
}

// ---- many sources ----

int32_t TKVcalc::SearchMulti(int32_t count, double P, double G) {
  const Network& n = base_->require_net();
  if (count < 1 || count > NodeListCapacity) return kOutOfBounds;
  for (int32_t i = 1; i <= count; ++i)
    if (!n.valid_node(NodeList[i])) return kOutOfBounds;
  const bool turn = turn_mode();
  auto via_offset = [&](int32_t i) -> float {
    if (!IsoCostOffset || i >= static_cast<int32_t>(ViaList.size())) return 0.0f;
    return static_cast<float>(ViaList[i].value);
  };

  if (count == 1) {
    const int32_t rc = SearchAll(NodeList[1], StopAll, 0, P, 0, G);
    if (IsoCostOffset && ViaList.size() > 1) {
      const float o = via_offset(1);
      auto shift = [o](std::vector<float>& v) {
        for (float& c : v)
          if (c != kUnreached) c += o;
      };
      if (turn) {
        shift(LinkCostFwd);
        shift(LinkCostBwd);
      } else {
        shift(NodeCost);
      }
    }
    std::vector<int32_t>().swap(NodeSource);
    std::vector<float>().swap(LinkSource);
    return rc;
  }

  // Best value per state: nodes in node mode, link directions in turn mode
  // (forward at 2l, backward at 2l + 1).
  const std::size_t states = turn ? 2 * (static_cast<std::size_t>(n.link_count) + 1)
                                  : static_cast<std::size_t>(n.node_count) + 1;
  std::vector<float> best(states, kUnreached), best_extra;
  std::vector<int32_t> index(states, 0);
  if (ExtraKept) best_extra.assign(states, kUnreached);
  for (int32_t i = 1; i <= count; ++i) {
    if (onIsoMultiNode) onIsoMultiNode(i);
    const int32_t rc = SearchAll(NodeList[i], StopAll, 0, P * i / count, P * (i - 1) / count, G);
    if (rc != 0) return rc;
    const float o = via_offset(i);
    auto take = [&](std::size_t s, float cost, float extra) {
      if (cost + o < best[s]) {
        best[s] = cost + o;
        index[s] = i;
        if (ExtraKept) best_extra[s] = extra;
      }
    };
    if (turn) {
      for (int32_t l = 1; l <= n.link_count; ++l) {
        take(2 * l, LinkCostFwd[l], ExtraKept ? LinkExtraFwd[l] : 0.0f);
        take(2 * l + 1, LinkCostBwd[l], ExtraKept ? LinkExtraBwd[l] : 0.0f);
      }
    } else {
      for (int32_t v = 1; v <= n.node_count; ++v) take(v, node_cost(v), ExtraKept ? NodeExtra[v] : 0.0f);
    }
  }

  NodeSource.assign(static_cast<std::size_t>(n.node_count) + 1, 0);
  LinkSource.assign(static_cast<std::size_t>(n.link_count) + 1, 0.0f);
  if (turn) {
    TurnSource = -count;
    for (int32_t l = 1; l <= n.link_count; ++l) {
      LinkCostFwd[l] = best[2 * l];
      LinkCostBwd[l] = best[2 * l + 1];
      if (ExtraKept) {
        LinkExtraFwd[l] = best_extra[2 * l];
        LinkExtraBwd[l] = best_extra[2 * l + 1];
      }
    }
    for (int32_t v = 1; v <= n.node_count; ++v) {
      const int32_t b = BestIncomingLink(v);
      if (b == 0) continue;
      const int32_t l = std::abs(n.links_of(v)[std::abs(b) - 1]);
      NodeSource[v] = index[b > 0 ? 2 * l : 2 * l + 1];
    }
    for (int32_t i = 1; i <= count; ++i) NodeSource[NodeList[i]] = i;
    for (int32_t l = 1; l <= n.link_count; ++l) {
      const int32_t f = index[2 * l], b = index[2 * l + 1];
      LinkSource[l] = static_cast<float>(f != 0 ? f : b);
    }
  } else {
    for (int32_t v = 1; v <= n.node_count; ++v) {
      NodeCost[v] = best[v];
      if (ExtraKept) NodeExtra[v] = best_extra[v];
      NodeSource[v] = index[v];
    }
    for (int32_t l = 1; l <= n.link_count; ++l) LinkSource[l] = static_cast<float>(NodeSource[n.from[l]]);
  }
  return 0;
}

}  // namespace korvo

