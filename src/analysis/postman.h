// Covering every link of a set: the links to travel, duplicates included.
#pragma once
#include <cstdint>
#include <string>

namespace korvo {

class TKorvoBase;
class TKVcalc;

namespace analysis {

// Mode 0: undirected, air distance pairs drawn as straight lines; 1:
// undirected over network routes, cul-de-sacs travelled there and back; 2:
// directed over the links' open directions. start and end (0 = none) make the
// covering a path between them. Writes the polyline layer `out_path` and, when
// given, the one-way text `text_path`; returns the added cost.
double postman(TKorvoBase& b, TKVcalc& c, int32_t mode, double factor, int32_t start, int32_t end,
               const std::string& text_path, const std::string& out_path);

}  // namespace analysis
}  // namespace korvo
