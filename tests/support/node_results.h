// The node-mode results of a calculation's last search as whole arrays
// (1..node count, entry 0 as unreached), whichever arrays hold them.
#pragma once
#include <cstdint>
#include <vector>

#include "network/kvbase.h"
#include "network/network.h"
#include "routing/kvcalc.h"

namespace test {

template <class T, class F>
std::vector<T> per_node(const korvo::TKVcalc& c, F read) {
  const int32_t n = c.base() && c.base()->loaded() ? c.base()->net().node_count : 0;
  std::vector<T> out(static_cast<std::size_t>(n) + 1);
  out[0] = read(0);
  for (int32_t v = 1; v <= n; ++v) out[static_cast<std::size_t>(v)] = read(v);
  return out;
}

inline std::vector<float> node_costs(const korvo::TKVcalc& c) {
  return per_node<float>(c, [&](int32_t v) { return v ? c.result_cost(v) : korvo::kUnreached; });
}
inline std::vector<int32_t> node_preds(const korvo::TKVcalc& c) {
  return per_node<int32_t>(c, [&](int32_t v) { return v ? c.result_pred(v) : korvo::kUnsettled; });
}
inline std::vector<int32_t> node_links(const korvo::TKVcalc& c) {
  return per_node<int32_t>(c, [&](int32_t v) { return v ? c.result_link(v) : 0; });
}

}  // namespace test
