// One-to-all search (SearchAll) in node and turn mode.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <type_traits>

#include "base/errors.h"
#include "network/network.h"
#include "routing/kvcalc.h"
#include "routing/search_steps.h"
#include "routing/turn_search.h"

namespace korvo {

using namespace search_steps;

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
    if (c.cancel_flag && c.cancel_flag->load(std::memory_order_relaxed)) return false;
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
  PQ.Clear();
  refresh_costs();
  const bool open_rule = rule == StopOpenLink;
  const bool checks = limits_active();
  // Negative link costs (only through weights set around the setters) break
  // the order the settled bits rely on: then take the general relaxation.
  const bool bits = slot_costs_nonnegative();
  // The common case queues compact items: same order, less to move.
  const bool compact = bits && !open_rule && !checks && !ExtraKept;
  if (!compact) slot_edges();
  Ctx k = make_ctx(*this, n, !compact);
  if (!compact) {
    NodeCost[source] = 0;
    if (ExtraKept) NodeExtra[source] = 0;
    NodePred[source] = 0;
    NodeLink[source] = 0;
  }
  settled_bits_.assign((static_cast<std::size_t>(n.node_count) >> 6) + 1, 0);
  k.settled = settled_bits_.data();
  mark_settled(k.settled, source);
  const bool countdown = remaining >= 0;
  const bool iso = E != 0 && OnIsoChroneProgress && (rule == StopAll || rule == StopAllTargets);
  AllProgress progress{*this, iso, tour, E, F, G, countdown ? remaining : -1, static_cast<double>(n.node_count)};
  const uint8_t* targets = TargetSet.data();
  int32_t cur = source;
  int32_t settled = 1;
  bool found_open = false;
  if (compact) {
    // On the internal node order, translated to network numbers only at the
    // end.
    refresh_local();
    const int32_t* order = n.order.data();
    Ctx lk = k;
    lk.first = records_->local_first_.data();
    lk.ledges = records_->local_edges_.data();
    uint64_t* bits = k.settled;
    std::fill(settled_bits_.begin(), settled_bits_.end(), 0);
    int32_t icur = n.rank[static_cast<std::size_t>(source)];
    mark_settled(bits, icur);
    float cur_cost = 0;
    // Results stay on the internal order, read through the network's
    // numbering (result_cost & co.).
    size_local_results();
    float* icost = local_cost_.data();
    int32_t* iedge = local_edge_.data();
    int32_t rc = 0;
    PQlocal_.Clear();
    lk.pql = &PQlocal_;
    TPQlocalItem it;
    float key;
    do {
      expand_local(lk, icur, cur_cost, nullptr);
      prefetch_edges(PQlocal_, lk);
      if (!pop_unsettled(PQlocal_, bits, it, key)) break;
      if (G > 0 && key > G) break;
      icur = it.ToNode;
      cur_cost = key;
      icost[icur] = key;
      iedge[icur] = it.Edge;
      mark_settled(bits, icur);
      ++settled;
      prefetch_offsets(PQlocal_, lk);
      if ((countdown || rule == StopFirstTarget) && targets[order[icur]]) {
        if (rule == StopFirstTarget) break;
        --remaining;
      }
      if (!progress.report(remaining, key, settled)) {
        rc = kCancelled;
        break;
      }
    } while (remaining != 0);
    keep_local_results(n.rank[static_cast<std::size_t>(source)], settled);
    return rc;
  }
  auto run = [&](auto& pq) -> bool {
    TPQItem it;
    do {
      if (!bits) {
        if (open_rule)
          expand_node<Expand{.ignore_direction = true}>(*this, k, metric_, cur, false, 5, 0, 0);
        else
          expand_node<Expand{.checks = true}>(*this, k, metric_, cur, false, 5, 0, 0);
      } else if (open_rule)
        expand_node<Expand{.ignore_direction = true, .bits = true}>(*this, k, metric_, cur, false, 5, 0, 0);
      else if (checks)
        expand_node<Expand{.checks = true, .bits = true}>(*this, k, metric_, cur, false, 5, 0, 0);
      else
        expand_node<Expand{.bits = true}>(*this, k, metric_, cur, false, 5, 0, 0);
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
  if (!run(PQ)) return kCancelled;
  if (open_rule && !found_open) {
    OpenLink = OpenNode = 0;
    return kNoLinkFound;
  }
  return 0;
}

int32_t TKVcalc::search_all_turn(int32_t source, TStopRule rule, int32_t remaining, double E, double F, double G,
                                 bool tour) {
  return turn_search_all(*this, source, rule, remaining, E, F, G, tour);
}

}  // namespace korvo
