// Euler tours over the links currently open in the loaded network.
#pragma once
#include <cstdint>

namespace korvo {

class TKorvoBase;
class TKVcalc;

namespace analysis {

// Walks from start over open links, closing each one it uses, and leaves the
// tour in the route list. Returns the number of route nodes.
int32_t euler_tour(TKorvoBase& b, TKVcalc& c, int32_t start);

}  // namespace analysis
}  // namespace korvo
