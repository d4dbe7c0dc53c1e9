// MapInfo CoordSys clauses derived from the header block of a .MAP file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace korvo {

struct MapHeaderInfo {
  std::string coordsys;          // the CoordSys clause
  uint8_t precision = 0;         // byte 352
  uint8_t quadrant = 0;          // byte 353
  int32_t datum = 0;             // header's datum number, or the one found in the datum table (0: none)
  uint8_t projection = 0, ellipsoid = 0, unit = 0;
  double x_scale = 1, y_scale = 1;       // with the quadrant's signs
  double x_displacement = 0, y_displacement = 0;
};

// Reads the 512-byte header block at the start of a .MAP file (`size` is what
// the caller has; at least 512 bytes are needed). Returns false for a block
// that cannot describe a coordinate system: too short, a zero or non-finite
// scale, or non-finite numbers in the parts the clause uses.
bool CoordSysFromMapHeader(const unsigned char* header, std::size_t size, MapHeaderInfo& out);

// The quoted MapInfo unit name of a unit code ("\"m\"" for 7), empty when unknown.
std::string MapInfoUnitText(int code);

}  // namespace korvo
