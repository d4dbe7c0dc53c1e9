// Coordinate system and coordinate transform of a .MAP header for the TAB reader.
#include "creation/readers_impl.h"
#include "base/errors.h"
#include "gisout/coordsys.h"

namespace korvo::creation {

std::string map_header_coordsys(const unsigned char* h, MapTransform& t) {
  MapHeaderInfo info;
  // Without a usable scale no coordinate could be decoded.
  if (!CoordSysFromMapHeader(h, 512, info)) throw KvError(kFileError);
  t.x_scale = info.x_scale;
  t.y_scale = info.y_scale;
  t.x_disp = info.x_displacement;
  t.y_disp = info.y_displacement;
  return info.coordsys;
}

}  // namespace korvo::creation
