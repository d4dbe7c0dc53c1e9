// Road names against the network: connected stretches of one name, and
// names that interrupt an otherwise continuous name along sampled routes.
#pragma once
#include <cstdint>
#include <string>

namespace korvo {

class TKorvoBase;
class TKVcalc;
class TRandom;

namespace analysis {

// Numbers the groups into the per-link value array; the group count, or
// -10, -30 (slot outside 1..99), -49.
int32_t road_name_group_by(TKorvoBase& b, TKVcalc& c, int32_t slot);
// Samples routes between random node pairs and writes the interrupting
// links to file (used unchanged). 0, -10, -30, -49; writer failures throw.
int32_t road_name_test(TKorvoBase& b, TKVcalc& c, const std::string& file, int32_t slot, int32_t samples, TRandom& rng);

}  // namespace analysis
}  // namespace korvo
