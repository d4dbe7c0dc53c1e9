// The best-first searches of the calculation object over the TPQ queues with
// lazy deletion: nothing is updated in place, and a state is settled the first
// time it is popped while still unsettled.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <type_traits>

#include "base/errors.h"
#include "network/network.h"
#include "routing/kvcalc.h"
#include "routing/search_steps.h"

namespace korvo {

using namespace search_steps;

// The closest of the nodes a route search queued, in queueing order (the
// first of equally close ones wins, as when tracked at each push).
void TKVcalc::fold_queued() {
  const Network& n = net();
  const CoordColumn::Reader x = n.x.reader(), y = n.y.reader();
  const int32_t* order = n.order.data();
  double best = ClosestAirDist;
  int32_t node = ClosestNode;
  for (int32_t v : queued_) {
    if (queued_internal_) v = order[v];
    const double a = network_distance(closest_metric_, x[v], y[v], closest_tx_, closest_ty_);
    if (a < best) {
      best = a;
      node = v;
    }
  }
  ClosestAirDist = best;
  ClosestNode = node;
  queued_.clear();
}

void TKVcalc::resolve_closest() {
  if (!closest_pending_) return;
  closest_pending_ = false;
  if (closest_replay_) {
    // The same search on the same records queues the same nodes in the same
    // order; measured in batches this time, its results left alone.
    closest_replay_ = false;
    int32_t settled = 0;
    lean_route(closest_from_, closest_to_, false, true, &settled, {});
  }
  fold_queued();
}

void TKVcalc::closest_reset() {
  closest_pending_ = false;
  closest_replay_ = false;
  ClosestAirDist = 1.0E38;
  ClosestNode = 0;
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
  const bool clean = clean_epoch_ == result_epoch;
  ++result_epoch;
  results_local_ = false;
  if (turn_mode()) {
    std::fill(LinkCostFwd.begin(), LinkCostFwd.end(), kUnreached);
    std::fill(LinkCostBwd.begin(), LinkCostBwd.end(), kUnreached);
    std::fill(LinkPredFwd.begin(), LinkPredFwd.end(), kUnsettled);
    std::fill(LinkPredBwd.begin(), LinkPredBwd.end(), kUnsettled);
    if (ExtraKept) {
      std::fill(LinkExtraFwd.begin(), LinkExtraFwd.end(), kUnreached);
      std::fill(LinkExtraBwd.begin(), LinkExtraBwd.end(), kUnreached);
    }
  } else if (!clean) {
    std::fill(NodeCost.begin(), NodeCost.end(), kUnreached);
    std::fill(NodePred.begin(), NodePred.end(), kUnsettled);
    std::fill(NodeLink.begin(), NodeLink.end(), 0);
    if (ExtraKept) std::fill(NodeExtra.begin(), NodeExtra.end(), kUnreached);
  }
  clean_epoch_ = result_epoch;
}

void TKVcalc::ExpandNode(int32_t node, bool hierarchy, bool ignore_direction, double tx, double ty, bool estimate) {
  resolve_closest();
  const Network& n = net();
  metric_ = metric_of(*base_);
  const Ctx k = make_ctx(*this, n);
  const bool hier = hierarchy && hierarchy_on();
  const int32_t usable = hier ? usable_level(node, tx, ty) : 5;
  if (ignore_direction) {
    if (estimate)
      expand_node<Expand{.ignore_direction = true, .estimate = true}>(*this, k, metric_, node, false, usable, tx, ty);
    else
      expand_node<Expand{.ignore_direction = true}>(*this, k, metric_, node, false, usable, tx, ty);
  } else if (estimate) {
    expand_node<Expand{.checks = true, .estimate = true}>(*this, k, metric_, node, hier, usable, tx, ty);
  } else {
    expand_node<Expand{.checks = true}>(*this, k, metric_, node, hier, usable, tx, ty);
  }
}

// ---- turn mode ----

void TKVcalc::ExpandLink(int32_t node, int32_t arrival, float cost, float extra, bool hierarchy, bool ignore_direction,
                         double tx, double ty, bool estimate, int32_t special) {
  resolve_closest();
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

}  // namespace korvo
