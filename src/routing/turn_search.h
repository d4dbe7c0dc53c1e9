// The searches of turn mode: states are links entered in a direction, and the
// movement from the arrival link into the next one may cost extra or be
// forbidden (network/turns.h) or be a U-turn. The calculation object
// dispatches here whenever the network was loaded in turn mode.
#pragma once
#include <cstddef>
#include <cstdint>

#include "routing/kvcalc.h"

namespace korvo {

// Points the calculation object's turn-cost hook at the network's store
// (for relaxations made outside these searches, such as location routing).
void install_turn_rule(TKVcalc& c);

// Bodies of SearchRoute, the one-to-all loop of SearchAll (after the target
// count is known) and RouteFind in turn mode.
float turn_search_route(TKVcalc& c, int32_t from, int32_t to);
int32_t turn_search_all(TKVcalc& c, int32_t source, TStopRule rule, int32_t remaining, double E, double F, double G,
                        bool tour);
int32_t turn_route_find(TKVcalc& c, int32_t node);

// Memory the turn searches keep between searches (c.turn_scratch).
std::size_t turn_scratch_bytes(const TKVcalc& c);

}  // namespace korvo
