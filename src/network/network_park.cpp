/*
 * Hands each array of one part of a network to a Parking object: for_each_array walks either the
 * coordinate, order, ignore-set and grid arrays, or every other array, and park_network passes
 * each one to parking.park.
 */
#include "network/network_park.h"

#include "network/network.h"
#include "network/spatial.h"

namespace korvo {

namespace {

template <class F>
void for_each_array(Network& n, NetworkPart part, F&& f) {
  if (part == NetworkPart::NotForCosts) {
    n.x.for_each_array(f);
    n.y.for_each_array(f);
    f(n.order);
    f(n.rank);
    f(n.node_ignore);
    f(n.link_ignore);
    f(n.node_index);
    f(n.restricted);
    // The grid is optional; without one, only the network's own arrays of this part are parked.
    if (n.grid) {
      f(n.grid->start);
      f(n.grid->entries);
      f(n.grid->visited);
    }
    return;
  }
  f(n.cnt);
  f(n.first);
  f(n.slots);
  f(n.from);
  f(n.to);
  f(n.length);
  f(n.time_store);
  f(n.time_class);
  f(n.roundabout);
  f(n.uncounted_dist);
  f(n.uturn_from);
  f(n.uturn_to);
  for (auto& layer : n.limit_layer) f(layer);
  f(n.hierarchy);
}

}  // namespace

void park_network(Parking& parking, Network& n, NetworkPart part) {
  for_each_array(n, part, [&](auto& v) { parking.park(v); });
}

}  // namespace korvo
