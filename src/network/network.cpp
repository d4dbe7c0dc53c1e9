#include "network/network.h"

#include "network/coord3.h"
#include "network/spatial.h"

namespace korvo {

Network::Network() = default;
Network::~Network() = default;

}  // namespace korvo
