// Steps shared by the searches of the calculation object (search_*.cpp):
// the flat arrays one relaxation reads, node relaxation and queue pops.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <type_traits>
#include <vector>

#include "network/network.h"
#include "routing/kvcalc.h"

namespace korvo::search_steps {

// The flat arrays one relaxation reads, gathered once per search.
struct Ctx {
  const int32_t* first;
  const int32_t* slots;
  const int32_t* from;
  const int32_t* to;
  const float* length;
  const Network* net;
  CoordColumn::Reader x, y;
  double extra_dist, extra_time, unit;
  const TKVcalc::SlotEdge* edges;  // parallel to slots
  const TKVcalc::LocalEdge* ledges;  // the records on the node order (lean searches)
  float* node_cost;
  float* node_extra;  // null unless extras are kept
  uint64_t* settled;  // one bit per node, set when settled (see expand_node)
  TPQ* pq;
  TPQnode* pqn;
  TPQlocal* pql;  // queue of the searches on the internal node order
  std::vector<int32_t>* queued;

  // Same arithmetic as TKVcalc::LinkExtra.
  float extra(int32_t l) const {
    return static_cast<float>(extra_dist * length[l] / unit + extra_time * net->time(l));
  }
};

// Without `general`, for the lean searches: no slot records (they are made
// on first use, and the lean searches never read them) and no node result
// arrays (they keep theirs on the internal order).
inline Ctx make_ctx(TKVcalc& c, const Network& n, bool general = true) {
  if (general) c.own_node_results();
  Ctx k;
  k.first = n.first.data();
  k.slots = n.slots.data();
  k.from = n.from.data();
  k.to = n.to.data();
  k.length = n.length.data();
  k.net = &n;
  k.x = n.x.reader();
  k.y = n.y.reader();
  k.extra_dist = c.ExtraDist;
  k.extra_time = c.ExtraTime;
  k.unit = c.base()->unit_factor();
  k.edges = general ? c.slot_edges() : nullptr;
  k.ledges = nullptr;
  k.node_cost = general ? c.NodeCost.data() : nullptr;
  k.node_extra = c.ExtraKept ? c.NodeExtra.data() : nullptr;
  k.settled = nullptr;
  k.pq = &c.PQ;
  k.pqn = nullptr;
  k.pql = nullptr;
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
  if (!v) return;
  if (k.ledges) {
    __builtin_prefetch(k.ledges + k.first[v]);
  } else {
    __builtin_prefetch(k.edges + k.first[v]);
    __builtin_prefetch(k.slots + k.first[v]);
  }
}

// What one instantiation of expand_node does; a template argument, so every
// choice is made at compile time.
struct Expand {
  bool ignore_direction = false;
  // Hierarchy or limits may forbid links.
  bool checks = false;
  // Keys carry the air-distance estimate and the queued node closest to the
  // target is tracked.
  bool estimate = false;
  // The test "NodeCost[other] > g" is made on the settled bits instead of the
  // cost array. While keys are the costs themselves (no estimate, or Alpha 0)
  // and link costs are not negative, nodes settle in order of cost, so a
  // settled node's cost never exceeds g and an unsettled one's is 1.0E38: the
  // test is the same, and the bits stay in the cache where the cost array
  // does not.
  bool bits = false;
  // The queued nodes are appended to Ctx::queued instead of tracking the
  // closest one here.
  bool record = false;
  // Items go to the compact node queue (no extras, no estimate).
  bool compact = false;
};

// Node-mode relaxation of every usable link at node n.
template <Expand P>
void expand_node(TKVcalc& c, const Ctx& k, const Metric& m, int32_t n, bool hierarchy, int32_t usable, double tx,
                 double ty) {
  const int32_t b = k.first[n], e = k.first[n + 1];
  const float base_cost = k.node_cost[n];
  const float base_extra = k.node_extra ? k.node_extra[n] : 0.0f;
  for (int32_t s = b; s != e; ++s) {
    const TKVcalc::SlotEdge edge = k.edges[s];
    int32_t d = k.slots[s];
    if constexpr (P.ignore_direction) {
      d = std::abs(d);
    } else {
      if (d <= 0) continue;
      if constexpr (P.checks) {
        if (hierarchy && c.hierarchy_level(d) > usable) continue;
        if (c.limits_active() && !c.limit_test(d)) continue;
      }
    }
    const int32_t other = edge.other;
    const float g = edge.cost + base_cost;
    if constexpr (P.bits) {
      if (is_settled(k.settled, other) || !(g < kUnreached)) continue;
    } else {
      if (!(k.node_cost[other] > g)) continue;
    }
    if constexpr (P.compact) {
      if constexpr (P.record) k.queued->push_back(other);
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
    if constexpr (P.estimate) {
      const double a = network_distance(m, k.x[other], k.y[other], tx, ty);
      it.Key = static_cast<float>(g + c.Alpha * a);
      if (a < c.ClosestAirDist) {
        c.ClosestAirDist = a;
        c.ClosestNode = other;
      }
    }
    if constexpr (P.record) k.queued->push_back(other);
    k.pq->Push(it);
  }
}

// The compact relaxation of expand_node on the internal node order
// (TKVcalc's local layout, Ctx::ledges) into Ctx::pql: `base` is the cost
// node u was settled at; queued nodes (internal numbers) go to `queued` when
// given.
inline void expand_local(const Ctx& k, int32_t u, float base, std::vector<int32_t>* queued) {
  const TKVcalc::LocalEdge* const records = k.ledges;
  for (int32_t e = k.first[u], end = k.first[u + 1]; e != end; ++e) {
    const int32_t o = records[e].other;
    const float g = records[e].cost + base;
    if (is_settled(k.settled, o) || !(g < kUnreached)) continue;
    // o's own records are read when it is settled, usually much later: start
    // fetching them now, while the frontier around it is still in the cache.
    __builtin_prefetch(records + k.first[o]);
    if (queued) queued->push_back(o);
    k.pql->Push(TPQlocalItem{o, e}, g);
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
inline bool pop_unsettled(TPQlocal& pq, const uint64_t* bits, TPQlocalItem& it, float& key) {
  do {
    if (!pq.Pop(it, key)) return false;
  } while (is_settled(bits, it.ToNode));
  return true;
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

}  // namespace korvo::search_steps
