// Road hierarchy: per-link levels 1 (most important) to 5 in hierarchy.bin
// beside the network files, the thresholds of the search rule, and two checks
// that report where a level is broken.
//
// Operations throw KvError with their code (or FileError); the exports turn
// them into results.
#pragma once
#include <cstdint>
#include <string>

namespace korvo {

class TKorvoBase;
class TKVcalc;
struct Network;

namespace hier {

constexpr const char* kHierarchyFile = "hierarchy.bin";

// Level of a table value: plain 1..5, compressed 1,1,1,2,3,4 for 1..6; others 5.
uint8_t map_level(int32_t value, bool compressed);

// Writes hierarchy.bin from a numeric field of a table (one record per link).
void hierarchy_create2(TKorvoBase& b, const std::string& table, const std::string& field, int32_t number,
                      bool compressed);
// Reads hierarchy.bin into the network's level array and points the search
// hook of `c` at it. A file whose size is not the link count is refused
// (-31) and leaves no levels.
void hierarchy_load(TKorvoBase& b, TKVcalc& c);
bool has_levels(const TKorvoBase& b);
// Ignored unless t1 >= t2 >= t3 >= t4 > 0.
void hierarchy_level_set(TKVcalc& c, double t1, double t2, double t3, double t4);
// Ignored while no levels are loaded.
void set_hierarchy(TKorvoBase& b, TKVcalc& c, bool on);

// Every real link two-way and open again, in memory.
void open_all(Network& n);

}  // namespace hier
}  // namespace korvo
