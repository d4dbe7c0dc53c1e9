#include "network/topology.h"

#include <cstdlib>

#include "network/network.h"

namespace korvo {

double network_length(const Network& net) {
  double sum = 0;
  for (int32_t l = 1; l <= net.link_count; ++l) sum += net.length[l];
  return sum;
}

namespace {
// The first slot of node n naming link l, or null.
int32_t* find_slot(Network& net, int32_t n, int32_t l) {
  if (!net.valid_node(n)) return nullptr;
  int32_t* s = net.links_of(n);
  for (int32_t i = 0, v = net.valency(n); i < v; ++i)
    if (std::abs(s[i]) == l) return s + i;
  return nullptr;
}
}  // namespace

void swap_one_way(Network& net) {
  ++net.cost_version;
  for (int32_t l = 1; l <= net.link_count; ++l) {
    int32_t* s = find_slot(net, net.from[l], l);
    int32_t* t = find_slot(net, net.to[l], l);
    const bool closed_from = s && *s < 0, closed_to = t && *t < 0;
    if (closed_from == closed_to) continue;
    // A loop finds the same slot at both ends and is left alone.
    if (s == t) continue;
    if (s) *s = -*s;
    if (t) *t = -*t;
  }
}

}  // namespace korvo
