// One-to-all search from the node list combined (SearchMulti).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "base/errors.h"
#include "network/network.h"
#include "routing/kvcalc.h"
#include "routing/search_steps.h"

namespace korvo {

using namespace search_steps;

// ---- many sources ----

namespace {

// The queue key orders by (cost, list index): the bits of a float that is
// not negative sort as the float does, and the index breaks ties, so the
// lower index wins as in one search per source.
inline uint64_t multi_key(float cost, int32_t source) {
  uint32_t bits;
  std::memcpy(&bits, &cost, sizeof bits);
  return (static_cast<uint64_t>(bits) << 32) | static_cast<uint32_t>(source);
}
inline float key_cost(uint64_t key) {
  const uint32_t bits = static_cast<uint32_t>(key >> 32);
  float cost;
  std::memcpy(&cost, &bits, sizeof cost);
  return cost;
}

// Binary min-heap of (key, node), keys apart so that sifting reads dense keys.
class MultiQueue {
 public:
  void push(uint64_t key, int32_t node) {
    keys_.push_back(key);
    nodes_.push_back(node);
    std::size_t p = keys_.size() - 1;
    while (p > 1) {
      const std::size_t q = p >> 1;
      if (!(keys_[q] > key)) break;
      keys_[p] = keys_[q];
      nodes_[p] = nodes_[q];
      p = q;
    }
    keys_[p] = key;
    nodes_[p] = node;
  }
  bool empty() const { return keys_.size() <= 1; }
  // The smallest item; only while not empty.
  void pop(uint64_t& key, int32_t& node) {
    key = keys_[1];
    node = nodes_[1];
    const uint64_t lk = keys_.back();
    const int32_t ln = nodes_.back();
    keys_.pop_back();
    nodes_.pop_back();
    const std::size_t n = keys_.size() - 1;
    if (n == 0) return;
    std::size_t b = 1, c = 2;
    while (c <= n) {
      if (c != n && keys_[c + 1] < keys_[c]) ++c;
      if (!(lk > keys_[c])) break;
      keys_[b] = keys_[c];
      nodes_[b] = nodes_[c];
      b = c;
      c = b << 1;
    }
    keys_[b] = lk;
    nodes_[b] = ln;
  }

 private:
  std::vector<uint64_t> keys_{0};  // slot 0 unused
  std::vector<int32_t> nodes_{0};
};

// One pass from all listed nodes at once, ordered by (cost, list index):
// every node gets the cost and index that the searches one source at a time
// combine to. Float sums are monotone, so a node's cheapest (cost, index) is
// reached through nodes whose own pair is the cheapest. Only for node mode
// without limits, extras or offsets, with link costs not negative.
void multi_source_pass(TKVcalc& c, const Network& n, int32_t count, double G, std::vector<float>& best,
                       std::vector<int32_t>& index) {
  const TKVcalc::SlotEdge* edges = c.slot_edges();
  const int32_t* first = n.first.data();
  const int32_t* slots = n.slots.data();
  const std::size_t nodes = static_cast<std::size_t>(n.node_count) + 1;
  best.assign(nodes, kUnreached);
  index.assign(nodes, 0);
  std::vector<uint64_t> settled((nodes >> 6) + 1, 0);
  uint64_t* done = settled.data();
  MultiQueue pq;
  for (int32_t i = 1; i <= count; ++i) pq.push(multi_key(0.0f, i), c.NodeList[i]);
  while (!pq.empty()) {
    uint64_t key;
    int32_t v;
    pq.pop(key, v);
    if (is_settled(done, v)) continue;
    const float cost = key_cost(key);
    if (G > 0 && cost > G) break;
    mark_settled(done, v);
    const int32_t source = static_cast<int32_t>(static_cast<uint32_t>(key));
    best[static_cast<std::size_t>(v)] = cost;
    index[static_cast<std::size_t>(v)] = source;
    for (int32_t s = first[v], e = first[v + 1]; s != e; ++s) {
      const TKVcalc::SlotEdge edge = edges[s];
      if (slots[s] <= 0 || is_settled(done, edge.other)) continue;
      const float g = edge.cost + cost;
      if (!(g < kUnreached)) continue;
      pq.push(multi_key(g, source), edge.other);
    }
  }
}

}  // namespace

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
      auto shift = [o](auto& v) {
        for (float& c : v)
          if (c != kUnreached) c += o;
      };
      if (turn) {
        shift(LinkCostFwd);
        shift(LinkCostBwd);
      } else {
        own_node_results();
        shift(NodeCost);
      }
    }
    std::vector<int32_t>().swap(NodeSource);
    std::vector<float>().swap(LinkSource);
    return rc;
  }

  bool offsets = false;
  for (int32_t i = 1; i <= count; ++i) offsets = offsets || via_offset(i) != 0.0f;
  if (!turn && !offsets && !ExtraKept && !limits_active()) {
    apply_cost_defaults();
    slot_edges();
    if (slot_costs_nonnegative()) {
      for (int32_t i = 1; i <= count; ++i)
        if (onIsoMultiNode) onIsoMultiNode(i);
      if (P != 0 && OnIsoChroneProgress) OnIsoChroneProgress(0);
      std::vector<float> best;
      std::vector<int32_t> index;
      multi_source_pass(*this, n, count, G, best, index);
      // The predecessor arrays keep the last source's own search.
      const int32_t rc = SearchAll(NodeList[count], StopAll, 0, P, P * (count - 1) / count, G);
      if (rc != 0) return rc;
      own_node_results();
      std::copy(best.begin(), best.end(), NodeCost.begin());
      NodeSource = std::move(index);
      LinkSource.assign(static_cast<std::size_t>(n.link_count) + 1, 0.0f);
      for (int32_t l = 1; l <= n.link_count; ++l) LinkSource[l] = static_cast<float>(NodeSource[n.from[l]]);
      return 0;
    }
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
    own_node_results();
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
