// One-to-all search from the node list combined (SearchMulti).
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

// ---- many sources ----

int32_t TKVcalc::SearchMulti(int32_t count, double P, double G) {
  const Network& n = base_->require_net();
  if (count < 1 || count > NodeListCapacity) return kOutOfBounds;
  for (int32_t i = 1; i <= count; ++i)
    if (!n.valid_node(NodeList[i])) return kOutOfBounds;
  StartLink = 0;  // position readers must not take the last position search's start
  StartPos = 0;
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
