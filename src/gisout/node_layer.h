// The "node" point layer of the loaded network.
#pragma once
#include <cstdint>

#include "network/kvbase.h"

namespace korvo {

// Writes every node (ID, Valency) through a writer for the network object's
// GISFormat into Directory + "node". Returns 0, or -50 when the analysis
// progress listener asked to stop (the output is then deleted). Throws -10
// without a network; file failures throw FileError.
int32_t WriteNodeLayer(TKorvoBase& base);

}  // namespace korvo
