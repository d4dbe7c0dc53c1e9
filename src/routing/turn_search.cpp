#include "routing/turn_search.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>

#include "base/errors.h"
#include "network/coords.h"
#include "network/network.h"
#include "network/turns.h"
#include "routing/pq.h"

namespace korvo {

namespace {
// The hook that reads the network's store; recognised by type, so that the
// searches can read the store directly instead of calling through the hook.
struct StoreTurnCost {
  const TKVcalc* calc;
  float operator()(int32_t a, int32_t, int32_t d) const {
    const TKorvoBase* b = calc->base();
    return b && b->turns ? b->turns->cost(a, d) : 0.0f;
  }
};
}  // namespace

void install_turn_rule(TKVcalc& c) {
  c.turn_cost = StoreTurnCost{&c};
  c.turn_scratch.reset();  // made for the network before
}

namespace {

// A queued state of the one-to-all search that keeps no extra values: the
// link direction (2 link + 1 when entered at its to-node), its exit node, the
// signed arrival link and the cost (the key). The same queue order as with
// TPQturnItem in less than half the memory, as the compact node-mode items.
struct TPQturnCompactItem {
  int32_t State;  // 0 signals an empty queue
  int32_t ExitNode;
  int32_t ArrivalLink;
  float Key;
};
using TPQturnCompact = THeapQueue<TPQturnCompactItem, &TPQturnCompactItem::State>;

// Per network: whether each slot's link leaves its node forward. Per search:
// one settled bit per link direction, which the relaxation reads instead of
// the scattered predecessor arrays. Per store version: its simple turns by
// last link, so that a lookup whose bit is set reads the turns into that link
// only, not its whole bucket.
struct TurnScratch {
  std::vector<uint64_t> slot_fwd;
  std::vector<uint64_t> settled;
  TPQturnCompact pq;
  const TTurnRestrictions* store = nullptr;
  uint64_t version = 0;
  std::vector<int32_t> turn_at;  // 1..link count + 1: turns into d are turns[turn_at[d] .. turn_at[d + 1] - 1]
  struct Turn {
    int32_t from;
    float value;
  };
  std::vector<Turn> turns;
  void index(const TTurnRestrictions& t, int32_t links) {
    if (store == &t && version == t.version()) return;
    turn_at.assign(static_cast<std::size_t>(links) + 2, 0);
    t.for_each([&](const TTurnRestrictions::Record& r, const int32_t* l) {
      if (r.count == 2) ++turn_at[static_cast<std::size_t>(l[1]) + 1];
    });
    for (std::size_t i = 1; i < turn_at.size(); ++i) turn_at[i] += turn_at[i - 1];
    turns.resize(static_cast<std::size_t>(turn_at.back()));
    std::vector<int32_t> fill(turn_at.begin(), turn_at.end() - 1);
    t.for_each([&](const TTurnRestrictions::Record& r, const int32_t* l) {
      if (r.count == 2) turns[static_cast<std::size_t>(fill[static_cast<std::size_t>(l[1])]++)] = Turn{l[0], r.value};
    });
    store = &t;
    version = t.version();
  }
  float cost(const TTurnRestrictions& t, int32_t a, int32_t d) const {
    if (!t.ends_in(d)) return 0;
    for (int32_t i = turn_at[static_cast<std::size_t>(d)], e = turn_at[static_cast<std::size_t>(d) + 1]; i < e; ++i)
      if (turns[static_cast<std::size_t>(i)].from == a) return turns[static_cast<std::size_t>(i)].value;
    return 0;
  }
};

TurnScratch& scratch(TKVcalc& c) {
  if (!c.turn_scratch) {
    const Network& n = c.base()->net();
    auto t = std::make_shared<TurnScratch>();
    t->slot_fwd.assign((n.slots.size() >> 6) + 1, 0);
    for (int32_t v = 1; v <= n.node_count; ++v)
      for (int32_t k = n.first[v]; k < n.first[v + 1]; ++k)
        if (n.from[std::abs(n.slots[static_cast<std::size_t>(k)])] == v)
          t->slot_fwd[static_cast<std::size_t>(k) >> 6] |= uint64_t{1} << (k & 63);
    c.turn_scratch = t;
  }
  return *static_cast<TurnScratch*>(c.turn_scratch.get());
}
inline bool bit(const uint64_t* b, int64_t i) { return (b[i >> 6] >> (i & 63)) & 1u; }
inline void set_bit(uint64_t* b, int64_t i) { b[i >> 6] |= uint64_t{1} << (i & 63); }
}  // namespace

std::size_t turn_scratch_bytes(const TKVcalc& c) {
  if (!c.turn_scratch) return 0;
  const auto& t = *static_cast<const TurnScratch*>(c.turn_scratch.get());
  return (t.slot_fwd.capacity() + t.settled.capacity()) * sizeof(uint64_t) + t.pq.Bytes() +
         t.turn_at.capacity() * sizeof(int32_t) + t.turns.capacity() * sizeof(TurnScratch::Turn);
}

namespace {

inline int rounded(double v) { return static_cast<int>(std::nearbyint(v)); }

// What one relaxation reads, gathered once per search.
struct TurnCtx {
  TKVcalc* c;
  const Network* n;
  const int32_t* first;
  const int32_t* slots;
  const int32_t* from;
  const int32_t* to;
  const float* length;
  const TKVcalc::SlotEdge* edges;  // other end and LinkCost per slot
  int32_t* pred_f;
  int32_t* pred_b;
  const TTurnRestrictions* store;  // null: no restrictions in the store
  const std::function<float(int32_t, int32_t, int32_t)>* hook;  // another turn rule, or null
  const std::function<bool(int32_t, int32_t)>* uturn_hook;      // null: the network's flags
  const uint8_t* ut_from;          // U-turn prohibitions; null when none set
  const uint8_t* ut_to;
  bool uturn;                      // UTurnAllowed
  bool limits;
  bool extra;                      // extras kept
  double extra_dist, extra_time, unit;
  // Estimate (route search only).
  Metric metric;
  CoordColumn::Reader x, y;
  double tx = 0, ty = 0;

  float link_extra(int32_t l) const {
    return static_cast<float>(extra_dist * length[l] / unit + extra_time * n->time(l));
  }
  bool uturn_ok(int32_t a, int32_t node) const {
    if (!uturn) return false;
    if (uturn_hook) return !(*uturn_hook)(a, node);
    if (ut_from && from[a] == node && ut_from[a]) return false;
    return !(ut_to && to[a] == node && ut_to[a]);
  }
};

TurnCtx make_ctx(TKVcalc& c) {
  const Network& n = c.base()->net();
  c.slot_edges();
  TurnCtx k;
  k.c = &c;
  k.n = &n;
  k.first = n.first.data();
  k.slots = n.slots.data();
  k.from = n.from.data();
  k.to = n.to.data();
  k.length = n.length.data();
  k.edges = c.slot_edges();
  k.pred_f = c.LinkPredFwd.data();
  k.pred_b = c.LinkPredBwd.data();
  const TTurnRestrictions* s = c.base()->turns.get();
  const bool own = c.turn_cost.target<StoreTurnCost>() != nullptr;
  k.store = own && s && s->live_count() > 0 ? s : nullptr;
  k.hook = !own && c.turn_cost ? &c.turn_cost : nullptr;
  k.uturn_hook = c.uturn_prohibited ? &c.uturn_prohibited : nullptr;
  const std::size_t links = static_cast<std::size_t>(n.link_count) + 1;
  k.ut_from = n.uturn_from.size() >= links ? n.uturn_from.data() : nullptr;
  k.ut_to = n.uturn_to.size() >= links ? n.uturn_to.data() : nullptr;
  k.uturn = c.UTurnAllowed;
  k.limits = c.limits_active();
  k.extra = c.ExtraKept;
  k.extra_dist = c.ExtraDist;
  k.extra_time = c.ExtraTime;
  k.unit = c.base()->unit_factor();
  k.metric = metric_of(*c.base());
  k.x = n.x.reader();
  k.y = n.y.reader();
  return k;
}

// Relaxes every movement out of node from arrival link a (unsigned, 0 at the
// source) reached at cost g and extra e. kIgnore: directions, restrictions
// and U-turn rules do not apply (the open-link search). kEstimate: keys carry
// the air distance to the target and the closest queued node is tracked.
template <bool kIgnore, bool kEstimate, bool kChecks>
void expand(const TurnCtx& k, TPQturn& pq, int32_t node, int32_t a, float g, float e, int32_t usable) {
  TKVcalc& c = *k.c;
  const int32_t arrival = a == 0 ? 0 : (k.to[a] == node ? a : -a);
  for (int32_t s = k.first[node], end = k.first[node + 1]; s != end; ++s) {
    const TKVcalc::SlotEdge edge = k.edges[s];
    int32_t d = k.slots[s];
    float t = 0;
    if constexpr (kIgnore) {
      d = std::abs(d);
    } else {
      if (d <= 0) continue;
      if constexpr (kChecks) {
        if (usable < 5 && c.hierarchy_level(d) > usable) continue;
        if (k.limits && !c.limit_test(d)) continue;
      }
      if (d == a && !k.uturn_ok(a, node)) continue;
      if (k.store) {
        t = k.store->cost(a, d);
        if (t < 0) continue;
      } else if (k.hook) {
        t = (*k.hook)(a, node, d);
        if (t < 0) continue;
      }
    }
    // A loop link is entered forward first.
    if (!((k.from[d] == node && k.pred_f[d] == kUnsettled) || (k.to[d] == node && k.pred_b[d] == kUnsettled)))
      continue;
    TPQturnItem it;
    it.ArrivalLink = arrival;
    it.EntryNode = node;
    it.Link = d;
    it.ExitNode = edge.other;
    it.Cost = edge.cost + t + g;
    it.Extra = k.extra ? k.link_extra(d) + e : 0.0f;
    it.Key = it.Cost;
    if constexpr (kEstimate) {
      const double air = network_distance(k.metric, k.x[edge.other], k.y[edge.other], k.tx, k.ty);
      if (air < c.ClosestAirDist) {
        c.ClosestAirDist = air;
        c.ClosestNode = edge.other;
      }
      it.Key = static_cast<float>(it.Cost + c.Alpha * air);
    }
    pq.Push(it);
  }
}

// Pops until a link direction not yet settled, and settles it. false when the
// queue ran empty; stop(item) is asked before settling and may end the search.
template <class Stop>
bool pop_settle(const TurnCtx& k, TKVcalc& c, TPQturnItem& it, Stop&& stop, bool& stopped) {
  for (;;) {
    c.PQturn.Pop(it);
    if (it.Link == 0) return false;
    const int32_t l = it.Link;
    const bool fwd = k.pred_f[l] == kUnsettled && it.EntryNode == k.from[l];
    if (!fwd && !(k.pred_b[l] == kUnsettled && it.EntryNode == k.to[l])) continue;
    if (stop(it)) {
      stopped = true;
      return false;
    }
    if (fwd) {
      c.LinkCostFwd[l] = it.Cost;
      k.pred_f[l] = it.ArrivalLink;
      if (k.extra) c.LinkExtraFwd[l] = it.Extra;
    } else {
      c.LinkCostBwd[l] = it.Cost;
      k.pred_b[l] = it.ArrivalLink;
      if (k.extra) c.LinkExtraBwd[l] = it.Extra;
    }
    return true;
  }
}

int32_t usable_level(const TKVcalc& c, const TurnCtx& k, int32_t node) {
  const double x = network_distance(k.metric, k.x[node], k.y[node], k.tx, k.ty);
  if (x > c.HierarchyDist[1]) return c.HierarchyLevel;
  if (x > c.HierarchyDist[2]) return std::max(c.HierarchyLevel, 2);
  if (x > c.HierarchyDist[3]) return std::max(c.HierarchyLevel, 3);
  if (x > c.HierarchyDist[4]) return std::max(c.HierarchyLevel, 4);
  return 5;
}


// The one-to-all relaxation without extras, limits or an open-link rule.
// a: arrival link (unsigned, 0 at the source), arrival: a signed as the
// queued items carry it.
void expand_compact(const TurnCtx& k, TurnScratch& w, int32_t node, int32_t a, int32_t arrival, float g) {
  const uint64_t* fwd = w.slot_fwd.data();
  const uint64_t* done = w.settled.data();
  const int32_t begin = k.first[node], end = k.first[node + 1];
  // The turns into the links about to be looked up, fetched side by side.
  if (k.store)
    for (int32_t s = begin; s != end; ++s) {
      const int32_t d = k.slots[s];
      if (d > 0 && k.store->ends_in(d)) __builtin_prefetch(w.turn_at.data() + d);
    }
  for (int32_t s = begin; s != end; ++s) {
    const TKVcalc::SlotEdge edge = k.edges[s];
    const int32_t d = k.slots[s];
    if (d <= 0) continue;
    if (d == a && !k.uturn_ok(a, node)) continue;
    float t = 0;
    if (k.store) {
      t = w.cost(*k.store, a, d);
      if (t < 0) continue;
    } else if (k.hook) {
      t = (*(k.hook))(a, node, d);
      if (t < 0) continue;
    }
    int64_t st = 2 * static_cast<int64_t>(d);
    if (edge.other != node) {
      st += bit(fwd, s) ? 0 : 1;
      if (bit(done, st)) continue;
    } else if (bit(done, st)) {  // a loop link is entered forward first
      if (bit(done, ++st)) continue;
    }
    // Where the item's own expansion will start reading, well ahead of it.
    __builtin_prefetch(k.first + edge.other);
    w.pq.Push(TPQturnCompactItem{static_cast<int32_t>(st), edge.other, arrival, edge.cost + t + g});
  }
}

// The exit node of the state the next pops will most likely settle (past
// settled states at the top), 0 when none is on that path; see the node-mode
// search, which fetches its adjacency ahead in the same way.
inline int32_t predict_next(const TPQturnCompact& pq, const uint64_t* done) {
  const int32_t n = pq.Count();
  int32_t i = 1;
  while (i <= n) {
    const TPQturnCompactItem& it = pq.At(i);
    if (!bit(done, it.State)) return it.ExitNode;
    int32_t c = 2 * i;
    if (c < n && pq.KeyAt(c) >= pq.KeyAt(c + 1)) ++c;
    i = c;
  }
  return 0;
}
}  // namespace

float turn_search_route(TKVcalc& c, int32_t from, int32_t to) {
  if (!c.base() || !c.base()->loaded()) return kNotLoaded;
  const Network& n = c.base()->net();
  if (!n.valid_node(from) || !n.valid_node(to)) return kOutOfBounds;
  c.StartLink = 0;
  c.StartPos = 0;
  if (from == to) return 0;
  c.apply_cost_defaults();
  c.closest_reset();
  TurnCtx k = make_ctx(c);
  k.tx = n.x[to];
  k.ty = n.y[to];
  const double d0 = network_distance(k.metric, n.x[from], n.y[from], k.tx, k.ty);
  Progress1 progress(c.OnRouteProgress);
  progress.report(0);
  int last = 0;
  c.HierarchyLevel = 5;
  c.reset_results();
  c.TurnSource = 0;
  c.PQturn.Clear();
  const bool hier = c.hierarchy_on();
  const bool checks = hier || k.limits;
  int32_t cur = from, arrival = 0;
  float cost = 0, extra = 0, result = kNode2NotFound;
  TPQturnItem it;
  bool stopped = false;
  auto never = [](const TPQturnItem&) { return false; };
  while (cur != to) {
    if (checks)
      expand<false, true, true>(k, c.PQturn, cur, arrival, cost, extra, hier ? usable_level(c, k, cur) : 5);
    else
      expand<false, true, false>(k, c.PQturn, cur, arrival, cost, extra, 5);
    if (!pop_settle(k, c, it, never, stopped)) {
      result = kNode2NotFound;
      break;
    }
    if (hier) c.HierarchyLevel = c.hierarchy_level(it.Link);
    cur = it.ExitNode;
    arrival = it.Link;
    cost = it.Cost;
    extra = it.Extra;
    result = it.Cost;
    if (c.OnRouteProgress && d0 > 0) {
      const int p = 100 - rounded(100 * network_distance(k.metric, n.x[cur], n.y[cur], k.tx, k.ty) / d0);
      if (p > last) {
        last = p;
        progress.report(p);
      }
    }
  }
  progress.report(0);
  return result;
}

int32_t turn_search_all(TKVcalc& c, int32_t source, TStopRule rule, int32_t remaining, double E, double F, double G,
                        bool tour) {
  const Network& n = c.base()->net();
  c.TurnSource = source;
  c.PQturn.Clear();
  TurnCtx k = make_ctx(c);
  const bool open_rule = rule == StopOpenLink;
  const bool countdown = remaining >= 0;
  const bool iso = E != 0 && c.OnIsoChroneProgress && (rule == StopAll || rule == StopAllTargets);
  const int32_t r0 = countdown ? remaining : -1;
  const double total = 2.0 * n.link_count;
  int last = -1;
  const std::atomic<bool>* cancel = c.cancel_flag;
  auto report = [&](float cost, double settled) {
    if (cancel && cancel->load(std::memory_order_relaxed)) return false;
    if (!iso && !tour) return true;
    double share;
    if (r0 > 0 && remaining >= 0)
      share = static_cast<double>(r0 - remaining) / r0;
    else if (r0 >= 0)
      share = 1;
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
  };
  uint8_t* targets = c.TargetSet.data();
  int32_t cur = source, arrival = 0;
  float cost = 0, extra = 0;
  double settled = 0;
  bool found_open = false, stopped = false;
  if (!open_rule && !k.limits && !k.extra) {
    TurnScratch& w = scratch(c);
    if (k.store) w.index(*k.store, n.link_count);
    w.settled.assign((static_cast<std::size_t>(n.link_count) >> 5) + 1, 0);
    w.pq.Clear();
    uint64_t* done = w.settled.data();
    int32_t a = 0, arrival_signed = 0;
    TPQturnCompactItem ci;
    do {
      expand_compact(k, w, cur, a, arrival_signed, cost);
      if (const int32_t v = predict_next(w.pq, done)) {
        __builtin_prefetch(k.edges + k.first[v]);
        __builtin_prefetch(k.slots + k.first[v]);
      }
      for (;;) {
        w.pq.Pop(ci);
        if (ci.State == 0 || !bit(done, ci.State)) break;
      }
      if (ci.State == 0 || (G > 0 && ci.Key > G)) break;
      set_bit(done, ci.State);
      a = ci.State >> 1;
      if (ci.State & 1) {
        c.LinkCostBwd[a] = ci.Key;
        c.LinkPredBwd[a] = ci.ArrivalLink;
      } else {
        c.LinkCostFwd[a] = ci.Key;
        c.LinkPredFwd[a] = ci.ArrivalLink;
      }
      if (const int32_t v = predict_next(w.pq, done)) __builtin_prefetch(k.first + v);
      ++settled;
      cur = ci.ExitNode;
      cost = ci.Key;
      // Signed as the items carry it: + when cur is the link's to-node.
      arrival_signed = (ci.State & 1) && k.to[a] != cur ? -a : a;
      if (rule == StopFirstTarget && targets[cur]) break;
      if (countdown && targets[cur]) {
        --remaining;
        targets[cur] = 0;  // a node reached over several links counts once
      }
      if (!report(cost, settled)) return kCancelled;
    } while (remaining != 0);
    return 0;
  }
  TPQturnItem it;
  auto over_limit = [G](const TPQturnItem& i) { return G > 0 && i.Cost > G; };
  do {
    if (open_rule)
      expand<true, false, false>(k, c.PQturn, cur, arrival, cost, extra, 5);
    else if (k.limits)
      expand<false, false, true>(k, c.PQturn, cur, arrival, cost, extra, 5);
    else
      expand<false, false, false>(k, c.PQturn, cur, arrival, cost, extra, 5);
    if (!pop_settle(k, c, it, over_limit, stopped)) break;
    ++settled;
    cur = it.ExitNode;
    arrival = it.Link;
    cost = it.Cost;
    extra = it.Extra;
    if (rule == StopFirstTarget && targets[cur]) break;
    if (countdown && targets[cur]) {
      --remaining;
      targets[cur] = 0;  // a node reached over several links counts once
    }
    if (open_rule) {
      auto usable_leaving = [&](int32_t link, int32_t node) {
        const int32_t* s = n.links_of(node);
        for (int32_t j = 0, v = n.valency(node); j < v; ++j)
          if (s[j] == link) return c.passes_limits(link);
        return false;
      };
      const bool at_entry = usable_leaving(it.Link, it.EntryNode);
      if (at_entry || usable_leaving(it.Link, it.ExitNode)) {
        c.OpenLink = it.Link;
        c.OpenNode = at_entry ? it.EntryNode : it.ExitNode;
        found_open = true;
        break;
      }
    }
    if (!report(it.Cost, settled)) return kCancelled;
  } while (remaining != 0);
  if (open_rule && !found_open) {
    c.OpenLink = c.OpenNode = 0;
    return kNoLinkFound;
  }
  return 0;
}

int32_t turn_route_find(TKVcalc& c, int32_t node) {
  if (!c.base() || !c.base()->loaded()) return 0;
  const Network& n = c.base()->net();
  if (!n.valid_node(node)) return 0;
  // Sources of the last multi-source search end every route.
  std::vector<int32_t> sources;
  for (int32_t i = 1; i <= -c.TurnSource && i <= c.NodeListCapacity; ++i) sources.push_back(c.NodeList[i]);
  std::sort(sources.begin(), sources.end());
  auto is_source = [&](int32_t v) { return std::binary_search(sources.begin(), sources.end(), v); };
  auto single = [&] {
    c.RouteCount = 1;
    c.RouteNodes[1] = node;
    c.RouteLinks[1] = 0;
    c.RouteListed = true;
    return 1;
  };
  if (is_source(node)) return single();
  const int32_t* s = n.links_of(node);
  for (int32_t k = 0, v = n.valency(node); k < v; ++k) {
    const int32_t l = std::abs(s[k]);
    if ((n.from[l] == node && c.LinkPredFwd[l] == 0) || (n.to[l] == node && c.LinkPredBwd[l] == 0)) return single();
  }
  const int32_t b = c.BestIncomingLink(node);
  if (b == 0) return kRouteNotReady;
  const int32_t l0 = std::abs(s[std::abs(b) - 1]);
  int32_t cur = b > 0 ? l0 : -l0;
  c.RouteCount = 1;
  c.RouteNodes[1] = node;
  // A predecessor chain has at most one step per link direction; more means
  // the arrays were not left by one search.
  for (int32_t steps = 0; steps <= 2 * n.link_count; ++steps) {
    const int32_t l = std::abs(cur);
    const int32_t next = cur > 0 ? n.from[l] : n.to[l];
    if (c.RouteCount + 1 >= c.RouteCapacity) {
      const int32_t grown = static_cast<int32_t>(std::nearbyint(c.RouteCapacity * 1.2));
      c.RouteCapacity = std::max(std::min(grown, c.RouteCapacity + 40), c.RouteCapacity + 1);
      c.RouteNodes.resize(static_cast<std::size_t>(c.RouteCapacity) + 1, 0);
      c.RouteLinks.resize(static_cast<std::size_t>(c.RouteCapacity) + 1, 0);
    }
    c.RouteLinks[c.RouteCount] = cur;
    ++c.RouteCount;
    c.RouteNodes[c.RouteCount] = next;
    if (is_source(next)) break;
    const int32_t pred = cur < 0 ? c.LinkPredBwd[l] : c.LinkPredFwd[l];
    // 0: entered at the source; the unsettled marker (a direction another
    // source's search settled) is no link either.
    if (pred == 0 || pred == kUnsettled || pred == INT32_MIN || std::abs(pred) > n.link_count) break;
    cur = pred;
  }
  c.RouteLinks[c.RouteCount] = 0;
  c.RouteListed = true;
  return c.RouteCount;
}

}  // namespace korvo
