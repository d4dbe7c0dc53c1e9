// The network file set: what its writer (creation) and its reader (network)
// must agree on, stated once.
#pragma once
#include <cstdint>

namespace korvo::netfile {

// First value of node.bin.
constexpr int32_t kVersion = 20202020;
// Most links at one node; a larger valency is -14 when building and a bad
// file when loading.
constexpr int32_t kMaxValency = 1900;
// node.bin: version, text length, 239-character text, valency bound B.
constexpr int64_t kNodeHeaderBytes = 248;

}  // namespace korvo::netfile
