// Coordinate transform of a .MAP header for the TAB reader.
#include <cstring>

#include <string>

#include "creation/readers_impl.h"

namespace korvo::creation {

namespace {
double le64d(const unsigned char* p) {
  double v;
  std::memcpy(&v, p, 8);
  return v;
}
}  // namespace

void map_header_transform(const unsigned char* h, MapTransform& t) {
  t.x_scale = le64d(h + 368);
  t.y_scale = le64d(h + 376);
  t.x_disp = le64d(h + 384);
  t.y_disp = le64d(h + 392);
  const uint8_t quadrant = h[353];
  if (quadrant == 2 || quadrant == 3) {
    t.x_scale = -t.x_scale;
    t.x_disp = -t.x_disp;
  }
  if (quadrant == 3 || quadrant == 4) {
    t.y_scale = -t.y_scale;
    t.y_disp = -t.y_disp;
  }
}

}  // namespace korvo::creation

namespace korvo::creation {

// Until the writers' derivation is linked in: datum or projection only.
std::string map_header_coordsys(const unsigned char* h, MapTransform& t) {
  map_header_transform(h, t);
  int16_t datum;
  std::memcpy(&datum, h + 362, 2);
  const int projection = h[365];
  if (projection == 0) return "CoordSys NonEarth Units \"m\"";
  return "CoordSys Earth Projection " + std::to_string(projection) + ", " + std::to_string(datum);
}

}  // namespace korvo::creation
