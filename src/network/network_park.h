// A loaded network's arrays parked in a spill file while a long computation
// that reads none of them needs the memory (the speed-up contraction at
// national scale).
#pragma once
#include "platform/spill.h"

namespace korvo {

struct Network;

// Which arrays: those link costs and limits do not read (coordinates, node
// orders, spatial grid, snapping sets), or all the rest.
enum class NetworkPart { NotForCosts, Rest };
void park_network(Parking& parking, Network& n, NetworkPart part);

}  // namespace korvo
