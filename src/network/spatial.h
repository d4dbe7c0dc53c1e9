// The spatial grid of spatialindex.bin and the searches over it.
#pragma once
#include <cstdint>

namespace korvo {

class TKorvoBase;
struct Network;

struct SpatialGrid {
  virtual ~SpatialGrid() = default;
};

// Loads spatialindex.bin from the network directory into net.grid when the
// file exists (replacing the extent by the grid's bounds); leaves it null
// when the file is absent. Throws on an unusable file.
void load_spatial_index(const TKorvoBase& base, Network& net);

}  // namespace korvo
