// The GIS form of the turn-restriction store: one polyline per restriction,
// from the middle of its first link through the links between to the middle
// of its last link.
#pragma once
#include <cstdint>
#include <string>

namespace korvo {

class TKorvoBase;

// 0; throws KvError (-10, -18, -40) or FileError (-32).
int32_t turn_export2_gis(TKorvoBase& base, const std::string& path);

}  // namespace korvo
