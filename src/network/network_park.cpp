#include "network/network_park.h"

#include <type_traits>
#include <utility>

#include "network/network.h"
#include "network/spatial.h"

namespace korvo {

namespace {

template <class F>
void for_each_array(Network& n, NetworkParking::Part part, F&& f) {
  if (part == NetworkParking::Part::NotForCosts) {
    n.x.for_each_array(f);
    n.y.for_each_array(f);
    f(n.order);
    f(n.rank);
    f(n.node_ignore);
    f(n.link_ignore);
    f(n.node_index);
    f(n.restricted);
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

void NetworkParking::park(Network& n, Part part) {
  for_each_array(n, part, [&](auto& v) {
    using V = std::remove_reference_t<decltype(v)>;
    const std::size_t count = v.size(), bytes = count * sizeof(typename V::value_type);
    if (bytes == 0) return;
    const int64_t at = spill_.put(v.data(), bytes);
    V().swap(v);
    back_.push_back([this, &v, at, count, bytes] {
      v.resize(count);
      spill_.get(at, v.data(), bytes);
    });
    bytes_ += static_cast<int64_t>(bytes);
  });
}

void NetworkParking::restore() {
  // Back in the order parked; each is taken off the list once whole, so a
  // failed read leaves the rest listed.
  while (!back_.empty()) {
    back_.front()();
    back_.erase(back_.begin());
  }
  bytes_ = 0;
}

}  // namespace korvo
