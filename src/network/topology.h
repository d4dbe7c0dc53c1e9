// Operations on the loaded network used by the topology exports.
#pragma once
#include <cstdint>

namespace korvo {

struct Network;

// Sum of all link lengths in km, in double precision.
double network_length(const Network& net);
// Reverses every link that may be left from exactly one of its ends.
void swap_one_way(Network& net);

}  // namespace korvo
