// The lists of the calculation object: node list, route list, via node and
// farthest pair.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/bounds.h"
#include "base/errors.h"
#include "base/random.h"
#include "network/network.h"
#include "routing/attributes.h"
#include "routing/kvcalc.h"
#include "routing/speedup.h"
#include "routing/turn_search.h"

namespace korvo {

// ---- node list ----

void TKVcalc::node_list_grow(int32_t index) {
  // Grows to at least 100 slots beyond the old capacity, or straight to index when that is larger;
  // the lists are 1-based, so each array holds cap + 1 elements. For example, capacity 3000 and
  // index 3050 give 3100.
  if (index <= NodeListCapacity) return;
  const int32_t cap = std::max(NodeListCapacity + 100, index);
  NodeList.resize(static_cast<std::size_t>(cap) + 1, 0);
  NodeListNewPos.resize(static_cast<std::size_t>(cap) + 1, 0);
  NodeListOldPos.resize(static_cast<std::size_t>(cap) + 1, 0);
  NodeListCapacity = cap;
}

int32_t TKVcalc::node_list_set(int32_t index, int32_t node) {
  // The index is checked before any growth, so this path never grows the lists past kNodeListMax.
  // The node number is stored unchecked; RouteVia checks it before use.
  if (index < 1 || index > kNodeListMax) return kOutOfBounds;
  node_list_grow(index);
  NodeList[index] = node;
  return 0;
}

// ---- route list ----

void TKVcalc::route_reserve(int32_t count) {
  // Each step grows by about 20%, but by at most 40 and at least 1: 100 becomes 120, while 300
  // becomes 340 rather than 360. Steps repeat until count fits.
  while (count > RouteCapacity) {
    const int32_t grown = static_cast<int32_t>(std::nearbyint(RouteCapacity * 1.2));
    RouteCapacity = std::max(std::min(grown, RouteCapacity + 40), RouteCapacity + 1);
  }
  if (RouteNodes.size() < static_cast<std::size_t>(RouteCapacity) + 1) {
    RouteNodes.resize(static_cast<std::size_t>(RouteCapacity) + 1, 0);
    RouteLinks.resize(static_cast<std::size_t>(RouteCapacity) + 1, 0);
  }
}

// Lists the path from node back to the search source: RouteNodes[1] is node and
// RouteNodes[RouteCount] is the source. RouteLinks[i] joins RouteNodes[i] to RouteNodes[i + 1],
// positive when its from-node is RouteNodes[i + 1]. Returns 0 when node was not settled.
int32_t TKVcalc::RouteFind(int32_t node) {
  if (turn_mode()) return turn_route_find(*this, node);
  if (!base_ || !base_->loaded()) return 0;
  const Network& n = net();
  if (!n.valid_node(node)) return 0;
  if (result_pred(node) == kUnsettled) return 0;
  RouteCount = 1;
  RouteNodes[1] = node;
  int32_t cur = node;
  // A predecessor chain has at most node count steps; more means the arrays
  // were not left by one search.
  for (int32_t steps = 0; steps < n.node_count; ++steps) {
    const int32_t p = result_pred(cur);
    // The source has predecessor 0, which ends the chain.
    if (p <= 0 || p == kUnsettled) break;
    int32_t l = result_link(cur);
    int32_t signed_link;
    if (l > 0 && l <= n.link_count &&
        ((n.from[l] == p && n.to[l] == cur) || (n.to[l] == p && n.from[l] == cur))) {
      // The link is positive when the predecessor is its from-node, that is, when it was travelled
      // along its digitised direction.
      signed_link = n.from[l] == p ? l : -l;
    } else {
      // No record of the settling link (a search that did not keep one):
      // the cheapest link that may be travelled from p into cur.
      const int32_t* s = n.links_of(cur);
      const int32_t v = n.valency(cur);
      float best = kUnreached;
      int32_t pick = 0;
      for (int32_t k = 0; k < v; ++k) {
        const int32_t d = std::abs(s[k]);
        // from + to - cur is the other end of d, so only links between p and cur that may be left
        // from p compete.
        if (n.from[d] + n.to[d] - cur != p || !link_usable_leaving(d, p)) continue;
        const float c = LinkCost(d);
        if (c > 0 && c < best) {
          best = c;
          pick = d;
        }
      }
      // When no link with a positive cost qualified, this falls back to cur's first link if it may
      // be left from p, else 0, and the route then names link 0 for that step.
      if (pick == 0 && v > 0) pick = link_usable_leaving(std::abs(s[0]), p) ? std::abs(s[0]) : 0;
      signed_link = pick == 0 ? 0 : (n.from[pick] == p ? pick : -pick);
    }
    route_reserve(RouteCount + 1);
    RouteLinks[RouteCount] = signed_link;
    ++RouteCount;
    RouteNodes[RouteCount] = p;
    cur = p;
  }
  // The source ends the list and has no link onward.
  RouteLinks[RouteCount] = 0;
  RouteListed = true;
  return RouteCount;
}

int32_t TKVcalc::RouteGetNode(int32_t i) const {
  if (!RouteListed) return kRouteNotReady;
  if (i < 1 || i > RouteCount) return kRouteIndex;
  return RouteNodes[i];
}

int32_t TKVcalc::RouteGetLink(int32_t i) const {
  // Links exist only for 1..RouteCount - 1; every other case yields 0, not an error code as
  // RouteGetNode gives.
  if (!RouteListed || i < 1 || i > RouteCount - 1) return 0;
  return RouteLinks[i];
}

// Only an entry equal to link, sign included, in node's link list counts; it must then also pass
// the vehicle limits.
bool TKVcalc::link_usable_leaving(int32_t link, int32_t node) const {
  const Network& n = net();
  const int32_t* s = n.links_of(node);
  for (int32_t k = 0, v = n.valency(node); k < v; ++k)
    if (s[k] == link) return passes_limits(link);
  return false;
}

// ---- via node and farthest pair ----

int32_t TKVcalc::RouteVia(int32_t from, int32_t to, int32_t count) {
  // Returns the 1-based NodeList index of the candidate with the lowest cost from `from` to it
  // plus from it to `to`. Ties keep the lower index.
  const Network& n = base_->require_net();
  if (!n.valid_node(from) || !n.valid_node(to)) return kOutOfBounds;
  if (count <= 0) return 0;
  if (count > NodeListCapacity) return kOutOfBounds;
  for (int32_t i = 1; i <= count; ++i)
    if (!n.valid_node(NodeList[i])) return kOutOfBounds;

  // Both legs of every candidate from the speed-up structure, when it answers.
  if (speedup) {
    std::vector<float> out(static_cast<std::size_t>(count)), back(static_cast<std::size_t>(count));
    const int32_t* list = NodeList.data() + 1;
    // Both matrices must succeed; otherwise the plain searches below run instead.
    if (speedup_matrix(*this, &from, 1, list, count, out.data(), nullptr) &&
        speedup_matrix(*this, list, count, &to, 1, back.data(), nullptr)) {
      int32_t best = 1;
      double best_v = 0;
      for (int32_t i = 1; i <= count; ++i) {
        const double v = static_cast<double>(out[static_cast<std::size_t>(i - 1)]) + back[static_cast<std::size_t>(i - 1)];
        if (i == 1 || v < best_v) {
          best = i;
          best_v = v;
        }
      }
      return best;
    }
  }

  // Stops at the first link whose open status is 512 or 1024, the one-way approach codes. Links
  // with from-node 0 are skipped.
  bool directed = false;
  for (int32_t l = 1; l <= n.link_count && !directed; ++l) {
    if (n.from[l] == 0) continue;
    directed = attr::open_status(n, l) == 512 || attr::open_status(n, l) == 1024;
  }

  std::vector<double> v(static_cast<std::size_t>(count) + 1, 0.0);
  for (int32_t i = 1; i <= count; ++i) TargetSet[NodeList[i]] = 1;
  TargetSet[from] = 1;
  SearchAll(from, StopAllTargets, 0, 0, 0, 0);
  for (int32_t i = 1; i <= count; ++i) {
    const float c = node_cost(NodeList[i]);
    // A negative cost (unreached) counts as 1.0E38.
    v[i] = c < 0 ? 1.0E38 : c;
  }
  // Without one-way links, the cost from a candidate to `to` equals the cost back, so one search
  // from `to` serves every candidate. With one-way links, each candidate needs its own route
  // search.
  if (!directed) {
    TargetSet[from] = 0;
    TargetSet[to] = 1;
    SearchAll(to, StopAllTargets, 0, 0, 0, 0);
    for (int32_t i = 1; i <= count; ++i) {
      const float c = node_cost(NodeList[i]);
      v[i] += c >= 0 ? c : 1.0E38;
    }
  } else {
    for (int32_t i = 1; i <= count; ++i) {
      const float c = SearchRoute(NodeList[i], to);
      // An unreachable target must not make the via node look cheap.
      v[i] += c >= 0 ? c : 1.0E38;
    }
  }
  int32_t best = 1;
  for (int32_t i = 2; i <= count; ++i)
    if (v[i] < v[best]) best = i;
  return best;
}

// Runs k rounds. Each round starts at a random node and searches again from the costliest node
// found, until a search finds nothing costlier than the round's best b. Returns the largest cost
// seen and stores its pair. This is 0 when nothing is reached, and kOutOfBounds when k <= 0.
double TKVcalc::RouteMaxCost(int32_t k, int32_t* out_from, int32_t* out_to) {
  const Network& n = base_->require_net();
  if (k <= 0) return kOutOfBounds;
  double overall = 0;
  for (int32_t round = 0; round < k; ++round) {
    int32_t a = static_cast<int32_t>(shared_random().next() * n.node_count + 1);
    // The clamp keeps the start node in 1..node_count whatever value the generator returns.
    a = std::clamp(a, 1, n.node_count);
    float b = 0;
    for (;;) {
      SearchAll(a, StopAll, 0, 0, 0, 0);
      int32_t c = 0;
      for (int32_t node = 1; node <= n.node_count; ++node) {
        const float cost = node_cost(node);
        // kUnreached never counts as a cost. Because b only rises, each round ends.
        if (cost > b && cost != kUnreached) {
          b = cost;
          c = node;
          if (cost > overall) {
            overall = cost;
            if (out_from) *out_from = a;
            if (out_to) *out_to = node;
          }
        }
      }
      if (c == 0) break;
      a = c;
    }
  }
  return overall;
}

}  // namespace korvo
