// The one-to-all search started at a position inside a link, with target
// positions counted per link.
#include <algorithm>
#include <cmath>

#include "base/errors.h"
#include "network/network.h"
#include "routing/attributes.h"
#include "routing/locations.h"
#include "routing/position_steps.h"

namespace korvo {

using namespace position_steps;

std::vector<uint8_t>& target_link_counts(TKVcalc& c) {
  const Network& n = c.base()->require_net();
  c.TargetLinkCount.assign(static_cast<std::size_t>(n.link_count) + 1, 0);
  return c.TargetLinkCount;
}

int32_t SearchAllFromPosition(TKVcalc& c, int32_t l, double f, int32_t approach, TStopRule rule, int32_t count,
                              double F, double E, double G) {
  const Network& n = c.base()->require_net();
  if (!n.valid_link(l) || !(f >= 0 && f <= 1) || !valid_approach(approach)) throw KvError(kOutOfBounds);
  const bool turn = c.base()->turnmode();
  c.StartLink = l;
  c.StartPos = f;
  c.StartApproach = approach;
  c.StartSeeds = 0;
  c.TurnSource = 0;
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
  const double states = turn ? 2.0 * n.link_count : n.node_count;
  // false: the host cancelled.
  auto progress = [&](double cost) {
    if (c.cancel_flag && c.cancel_flag->load(std::memory_order_relaxed)) return false;
    if (!tour && !iso) return true;
    const bool has_r = counting && count > 0, has_g = limit > 0;
    double pct;
    if (has_r && !has_g)
      pct = (1 - static_cast<double>(std::max(remaining, 0)) / count) * 100;
    else if (has_g && !has_r)
      pct = cost * 100 / limit;
    else if (has_r)
      pct = std::max((1 - static_cast<double>(std::max(remaining, 0)) / count) * 100, cost * 100 / limit);
    else
      pct = settled * 100 / std::max(states, 1.0);
    int v;
    if (turn)
      v = std::min(static_cast<int>(F + (E - F) * static_cast<int>(pct) / 100), static_cast<int>(E));
    else
      v = rounded(F + (E - F) * rounded(pct) / 100);
    if (v <= last) return true;
    last = v;
    if (tour) {
      c.OnTSPprogress(v, cancel);
      return !cancel;
    }
    c.OnIsoChroneProgress(v);
    return true;
  };

  if (!turn) {
    c.own_node_results();
    c.slot_edges();
    c.PQ.Clear();
    if (to_side) push_seed(c, n.to[l], (1 - f) * cl, (1 - f) * xl);
    if (from_side) push_seed(c, n.from[l], f * cl, f * xl);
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
      examine(it.FromNode < 0 ? l : it.Link, it.FromNode < 0 ? cl : it.Cost);
      if (!progress(it.Cost)) return finish(kCancelled);
      c.ExpandNode(it.ToNode, false, false, 0, 0, false);
    }
    return finish(0);
  }

  c.PQturn.Clear();
  if (to_side) {
    c.StartSeeds |= 1;
    c.ExpandLink(n.to[l], l, static_cast<float>((1 - f) * cl), static_cast<float>((1 - f) * xl), false, false, 0, 0,
                 false, 0);
  }
  if (from_side) {
    c.StartSeeds |= 2;
    c.ExpandLink(n.from[l], l, static_cast<float>(f * cl), static_cast<float>(f * xl), false, false, 0, 0, false, 0);
  }
  if (to_side && from_side) {
    c.LinkCostFwd[l] = static_cast<float>((1 - f) * cl);
    c.LinkCostBwd[l] = static_cast<float>(f * cl);
    if (c.ExtraKept) {
      c.LinkExtraFwd[l] = static_cast<float>((1 - f) * xl);
      c.LinkExtraBwd[l] = static_cast<float>(f * xl);
    }
  }
  TPQturnItem it;
  bool stopped = false;
  auto over = [&](const TPQturnItem& i) { return limit > 0 && i.Cost > limit; };
  while (settle_next_link(c, n, it, over, stopped)) {
    ++settled;
    examine(it.Link, it.Cost);
    if (!progress(it.Cost)) return finish(kCancelled);
    c.ExpandLink(it.ExitNode, it.Link, it.Cost, it.Extra, false, false, 0, 0, false, 0);
  }
  return finish(0);
}

}  // namespace korvo
