// Point-to-point search (SearchRoute).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <type_traits>

#include "base/errors.h"
#include "network/network.h"
#include "routing/kvcalc.h"
#include "routing/search_steps.h"
#include "routing/speedup.h"
#include "routing/turn_search.h"

namespace korvo {

using namespace search_steps;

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
  closest_reset();
  if (float r; !turn_mode() && speedup && speedup_route(*this, from, to, &r)) return r;
  metric_ = metric_of(*base_);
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

  PQ.Clear();
  refresh_costs();
  const bool checks = hier || limits_active();
  // With Alpha 0 the keys are the costs and the settled bits can stand in
  // for the cost test (see expand_node); otherwise a settled node may still
  // be dearer than g, and the test reads the costs.
  const bool bits = Alpha == 0 && slot_costs_nonnegative();
  // Then the keys do not need the air distances either, and the closest
  // queued node is found after the search from the list of queued nodes,
  // off the search's critical path (the coordinates are scattered reads).
  const bool defer = bits && !checks && coords_bounded();
  const bool lean = defer && !ExtraKept;
  if (!lean) slot_edges();
  Ctx k = make_ctx(*this, n, !lean);
  if (!lean) {
    NodeCost[from] = 0;
    if (ExtraKept) NodeExtra[from] = 0;
    NodePred[from] = 0;
    NodeLink[from] = 0;
  }
  settled_bits_.assign((static_cast<std::size_t>(n.node_count) >> 6) + 1, 0);
  k.settled = settled_bits_.data();
  mark_settled(k.settled, from);
  queued_.clear();
  k.queued = &queued_;
  if (defer) {
    // Long lists are measured in batches as they grow (fold_queued).
    queued_internal_ = lean;
    closest_tx_ = tx;
    closest_ty_ = ty;
    closest_metric_ = metric_;
  }
  int32_t cur = from;
  result = kNode2NotFound;
  auto run = [&](auto& pq) {
    TPQItem it;
    for (;;) {
      if (cur == to) {
        result = NodeCost[to];
        break;
      }
      const int32_t usable = hier ? usable_level(cur, tx, ty) : 5;
      if (checks && bits)
        expand_node<Expand{.checks = true, .estimate = true, .bits = true}>(*this, k, metric_, cur, hier, usable, tx, ty);
      else if (checks)
        expand_node<Expand{.checks = true, .estimate = true}>(*this, k, metric_, cur, hier, usable, tx, ty);
      else if (defer) {
        expand_node<Expand{.bits = true, .record = true}>(*this, k, metric_, cur, false, 5, tx, ty);
        if (queued_.size() >= kQueuedCap) fold_queued();
      }
      else if (bits)
        expand_node<Expand{.estimate = true, .bits = true}>(*this, k, metric_, cur, false, 5, tx, ty);
      else
        expand_node<Expand{.estimate = true}>(*this, k, metric_, cur, false, 5, tx, ty);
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
  // Deferred keys are the costs: with no extras kept, compact items do,
  // and the search runs on the internal node order (see the one-to-all).
  if (lean) {
    refresh_local();
    closest_from_ = n.rank[static_cast<std::size_t>(from)];
    closest_to_ = n.rank[static_cast<std::size_t>(to)];
    closest_replay_ = false;
    int32_t settled = 0;
    std::function<void(int32_t)> settling;
    if (OnRouteProgress) settling = report;
    result = lean_route(closest_from_, closest_to_, true, false, &settled, settling);
    keep_local_results(closest_from_, settled);
  } else {
    run(PQ);
  }
  if (defer) closest_pending_ = true;
  progress.report(0);
  return result;
}

float TKVcalc::lean_route(int32_t ifrom, int32_t ito, bool write, bool fold, int32_t* settled_count,
                          const std::function<void(int32_t)>& settling) {
  const Network& n = net();
  const int32_t* order = n.order.data();
  Ctx lk = make_ctx(*this, n, false);
  lk.first = records_->local_first_.data();
  lk.ledges = records_->local_edges_.data();
  settled_bits_.assign((static_cast<std::size_t>(n.node_count) >> 6) + 1, 0);
  lk.settled = settled_bits_.data();
  PQlocal_.Clear();
  lk.pql = &PQlocal_;
  queued_.clear();
  std::vector<int32_t>* queued = &queued_;
  size_local_results();
  float* icost = local_cost_.data();
  int32_t* iedge = local_edge_.data();
  int32_t icur = ifrom;
  mark_settled(lk.settled, icur);
  float cur_cost = 0, result = kNode2NotFound;
  TPQlocalItem it;
  int32_t settled = 1;
  for (;;) {
    if (icur == ito) {
      result = cur_cost;
      break;
    }
    expand_local(lk, icur, cur_cost, queued);
    if (queued && queued_.size() >= kQueuedCap) {
      if (fold) {
        fold_queued();
      } else {
        // Too many to keep: a reader runs the search again.
        queued_.clear();
        queued = nullptr;
        closest_replay_ = true;
      }
    }
    prefetch_edges(PQlocal_, lk);
    if (!pop_unsettled(PQlocal_, lk.settled, it, cur_cost)) break;
    icur = it.ToNode;
    if (write) {
      icost[icur] = cur_cost;
      iedge[icur] = it.Edge;
    }
    mark_settled(lk.settled, icur);
    ++settled;
    prefetch_offsets(PQlocal_, lk);
    if (settling) settling(order[icur]);
  }
  *settled_count = settled;
  return result;
}

}  // namespace korvo
