// Two checks of the road hierarchy: nodes where a level ends in a single
// link (points), and links of a level reached only through less important
// roads (polylines).
#pragma once
#include <cstdint>
#include <string>

namespace korvo {

class TKorvoBase;
class TKVcalc;

namespace analysis {

// Output paths are taken as given when absolute, else inside Directory;
// a trailing extension is dropped (the writer adds its own).
int32_t hierarchy_check1(TKorvoBase& b, const std::string& path);
int32_t hierarchy_check2(TKorvoBase& b, TKVcalc& c, const std::string& path);

}  // namespace analysis
}  // namespace korvo
