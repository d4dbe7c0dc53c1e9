#include "network/spatial.h"

#include "network/kvbase.h"
#include "network/network.h"

namespace korvo {

void load_spatial_index(const TKorvoBase&, Network&) {}

}  // namespace korvo
