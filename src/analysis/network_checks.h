// Topology and data checks of the loaded network. The link checks leave
// their classes in the calculation object's LinkSource (1..link count); the
// point checks write a layer through the writer framework.
#pragma once
#include <cstdint>
#include <string>

namespace korvo {

class TKorvoBase;
class TKVcalc;

namespace analysis {

// ---- link classes (topology_checks.cpp) ----
int32_t sub_networks(TKorvoBase& b, TKVcalc& c);
int32_t one_way_traps(TKorvoBase& b, TKVcalc& c);
int32_t unused_links(TKorvoBase& b, TKVcalc& c);
int32_t dead_ends(TKorvoBase& b, TKVcalc& c, int32_t mode);
int32_t parallel_links(TKorvoBase& b, TKVcalc& c);
// max_radius in the current distance unit.
int32_t roundabouts(TKorvoBase& b, TKVcalc& c, int32_t max_nodes, double max_radius);

// ---- point layers (geometry_checks.cpp) ----
int32_t close_nodes(TKorvoBase& b, double distance);
int32_t nodes_on_links(TKorvoBase& b, const std::string& path, double distance);
int32_t overpasses(TKorvoBase& b, const std::string& path);

}  // namespace analysis
}  // namespace korvo
