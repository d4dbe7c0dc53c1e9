// The reach of service areas: a lattice over the diagram's box whose points
// either lie near a link (within the reach; they then take the cost of the
// nearest point of the nearest link) or are barriers no centre reaches.
// Added as sites, they end every reached cell near the roads: a point of a
// reached cell lies within reach + 0.71 lattice spacings of a reached link.
#pragma once
#include <cstdint>
#include <vector>

#include "network/kvbase.h"

namespace korvo::iso {

struct ReachPoint {
  double x, y;
  int32_t link;  // nearest link within the reach, 0 for a barrier
  double t;      // fraction along that link
};

// Lattice points covering [x0, x1] x [y0, y1] for a reach in the network's
// distance unit (> 0). Returns the spacing in kilometres: a quarter of the reach,
// or more when the box would need over kMaxReachLattice points.
double reach_lattice(TKorvoBase& b, double reach, double x0, double y0, double x1, double y1,
                     std::vector<ReachPoint>& out);

constexpr int64_t kMaxReachLattice = 2'000'000;

}  // namespace korvo::iso
