// The node and link ignore sets of the snapping searches.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "base/errors.h"
#include "network/coords.h"
#include "network/kvbase.h"
#include "network/network.h"
#include "network/spatial.h"
#include "network/spatial_steps.h"

namespace korvo {

using namespace spatial_steps;

// ---- ignore sets ----

namespace {
std::vector<uint8_t>& sized(std::vector<uint8_t>& v, int32_t count) {
  if (v.size() != static_cast<std::size_t>(count) + 1) v.assign(static_cast<std::size_t>(count) + 1, 0);
  return v;
}
}  // namespace

void node_ignore_set(TKorvoBase& base, int32_t node, bool on) {
  if (!base.loaded() || !base.net().valid_node(node)) return;
  Network& n = base.net();
  sized(n.node_ignore, n.node_count)[static_cast<std::size_t>(node)] = on ? 1 : 0;
}

int32_t node_ignore_get(const TKorvoBase& base, int32_t node) {
  if (!base.loaded() || !base.net().valid_node(node)) return 0;
  return ignored(base.net().node_ignore, node) ? 1 : 0;
}

void node_ignore_clear(TKorvoBase& base) {
  if (base.loaded()) std::fill(base.net().node_ignore.begin(), base.net().node_ignore.end(), 0);
}

void link_ignore_set(TKorvoBase& base, int32_t link, bool on) {
  if (!base.loaded() || !base.net().valid_link(link)) return;
  Network& n = base.net();
  sized(n.link_ignore, n.link_count)[static_cast<std::size_t>(link)] = on ? 1 : 0;
}

int32_t link_ignore_get(const TKorvoBase& base, int32_t link) {
  if (!base.loaded() || !base.net().valid_link(link)) return 0;
  return ignored(base.net().link_ignore, link) ? 1 : 0;
}

void link_ignore_clear(TKorvoBase& base) {
  if (base.loaded()) std::fill(base.net().link_ignore.begin(), base.net().link_ignore.end(), 0);
}

void link_ignore_closed(TKorvoBase& base) {
  if (!base.loaded()) return;
  Network& n = base.net();
  auto closed_at = [&](int32_t node, int32_t l) {
    const int32_t* s = n.links_of(node);
    for (int32_t k = 0, v = n.valency(node); k < v; ++k)
      if (std::abs(s[k]) == l) return s[k] < 0;
    return false;
  };
  std::vector<uint8_t>& set = sized(n.link_ignore, n.link_count);
  for (int32_t l = 1; l <= n.link_count; ++l)
    if (n.valid_link(l) && closed_at(n.from[l], l) && closed_at(n.to[l], l)) set[static_cast<std::size_t>(l)] = 1;
}

void link_ignore_to_nodes(TKorvoBase& base, int32_t mode) {
  if (!base.loaded() || (mode != 1 && mode != 2)) return;
  Network& n = base.net();
  std::vector<uint8_t>& nodes = sized(n.node_ignore, n.node_count);
  const std::vector<uint8_t>& links = n.link_ignore;
  if (mode == 2) {
    for (int32_t l = 1; l <= n.link_count; ++l)
      if (ignored(links, l) && n.from[l] != 0) nodes[static_cast<std::size_t>(n.from[l])] = nodes[static_cast<std::size_t>(n.to[l])] = 1;
    return;
  }
  for (int32_t v = 1; v <= n.node_count; ++v) {
    const int32_t* s = n.links_of(v);
    const int32_t val = n.valency(v);
    bool all = val > 0;
    for (int32_t k = 0; k < val && all; ++k) all = ignored(links, std::abs(s[k]));
    if (all) nodes[static_cast<std::size_t>(v)] = 1;
  }
}

}  // namespace korvo
