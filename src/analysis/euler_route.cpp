#include "analysis/euler_route.h"

#include <algorithm>
#include <vector>

#include "base/errors.h"
#include "network/kvbase.h"
#include "network/network.h"
#include "routing/attributes.h"
#include "routing/kvcalc.h"

namespace korvo::analysis {

int32_t euler_tour(TKorvoBase& b, TKVcalc& c, int32_t start) {
  Network& n = b.require_net();
  check(n.valid_node(start), kOutOfBounds);
  // The tour as a linked list of node entries; an entry also holds the
  // signed link that leads into it. Sub-tours are spliced in after the entry
  // they start from, so cycles that meet an entry already passed are kept.
  std::vector<int32_t> node{start}, in_link{0}, next{-1};
  auto pick = [&](int32_t x) {
    const int32_t* s = n.links_of(x);
    int32_t last = 0;
    for (int32_t k = 0; k < n.valency(x); ++k) {
      if (s[k] <= 0) continue;
      const int32_t l = s[k];
      const int32_t st = attr::open_status(n, l);
      if ((st == kOpenForward && n.from[l] == x) || (st == kOpenBackward && n.to[l] == x)) return l;
      last = l;
    }
    return last;
  };
  for (int32_t p = 0; p != -1; p = next[p]) {
    int32_t cur = p;
    for (;;) {
      const int32_t x = node[cur];
      const int32_t l = pick(x);
      if (l == 0) break;
      const bool forward = n.from[l] == x;
      node.push_back(forward ? n.to[l] : n.from[l]);
      in_link.push_back(forward ? l : -l);
      next.push_back(next[cur]);
      const int32_t q = static_cast<int32_t>(node.size()) - 1;
      next[cur] = q;
      attr::set_open_status(n, l, kOpenClosed);
      cur = q;
    }
  }
  const int32_t m = static_cast<int32_t>(node.size());
  c.RouteCapacity = std::max(c.RouteCapacity, m);
  if (c.RouteNodes.size() < static_cast<std::size_t>(c.RouteCapacity) + 1) {
    c.RouteNodes.resize(static_cast<std::size_t>(c.RouteCapacity) + 1, 0);
    c.RouteLinks.resize(static_cast<std::size_t>(c.RouteCapacity) + 1, 0);
  }
  int32_t i = 0;
  for (int32_t e = 0; e != -1; e = next[e]) {
    ++i;
    c.RouteNodes[i] = node[e];
    if (i > 1) c.RouteLinks[i - 1] = in_link[e];
  }
  c.RouteCount = m;
  c.RouteListed = true;
  b.times_changed();
  return m;
}

}  // namespace korvo::analysis
