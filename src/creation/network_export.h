// The loaded network written back out as a polyline layer: one record per
// link with its number, its one-way code and its names in the open road-name
// layers, in the network object's output format.
#pragma once
#include <cstdint>
#include <string>

#include "network/kvbase.h"
#include "network/network.h"

namespace korvo::creation {

// 0 both ways, 512 closed at the to-node, 1024 at the from-node, 1536 both:
// the attribute bits that set the same state again.
int32_t oneway_code(const Network& n, int32_t link);

// path: the output without extension, not combined with Directory. Throws
// -10, -47 (scrambled files), -46 (no coord3.bin), FileError for output
// failures.
void export_network(TKorvoBase& base, const std::string& path);

}  // namespace korvo::creation
