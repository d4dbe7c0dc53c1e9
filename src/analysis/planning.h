// Planning on the loaded network: where to put service centres, how
// origin-destination flows load the links, how customers divide among
// capacitated centres, and which chains of links form one road.
#pragma once
#include <cstdint>
#include <string>

namespace korvo {

class TKorvoBase;
class TKVcalc;

namespace analysis {

// Location-allocation heuristic over node list entries 1..n. Mode 0 weighs
// links by length, mode 1 by the per-link values less `threshold`; exponent
// 100 minimises the largest cost instead. The objective goes to *objective
// (-1 from the start of the run until it succeeds).
int32_t network_centre(TKorvoBase& b, TKVcalc& c, int32_t n, int32_t grid, double tolerance, double exponent,
                       int32_t mode, double threshold, double* objective);

// Adds each line's flow to the per-link values of its route; returns the
// number of lines read.
int32_t assignment(TKorvoBase& b, TKVcalc& c, const std::string& path, bool coordinates, bool grouped);

// Capacitated assignment of customers to centres, written to `out_path`.
int32_t district(TKorvoBase& b, TKVcalc& c, const std::string& centres_path, const std::string& customers_path,
                 const std::string& out_path);

// Group numbers of chains through nodes of valency 2 into the per-link
// values. Names come from a name list file (names_path) or from the road-name
// layer `slot` (when slot > 0).
int32_t join_chains(TKorvoBase& b, TKVcalc& c, double max_length, const std::string& names_path, int32_t slot);

}  // namespace analysis
}  // namespace korvo
