// Geometry findings of one accepted object for the creation report: loop
// link, duplicate vertices, self-intersection, very sharp turn.
#pragma once
#include <cstdint>
#include <vector>

namespace korvo::creation {

struct GeomFindings {
  bool loop = false, duplicate = false, self_intersecting = false, sharp_turn = false;
};

class GeomChecker {
 public:
  // xy: the vertices as read (x0, y0, x1, y1, ...), at least two. A turn is
  // very sharp when its change of direction lies within angle of 180 degrees.
  GeomFindings check(const std::vector<double>& xy, int32_t angle, bool latlong);

 private:
  std::vector<uint32_t> order_;
};

}  // namespace korvo::creation
