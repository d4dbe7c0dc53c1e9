// Distance and angle primitives. Coordinates are in the network's coordinate
// unit; with LatLong x is longitude and y latitude, both in degrees.
#pragma once
#include <cstdint>

#include "network/kvbase.h"

namespace korvo {

constexpr double kEarthRadiusKm = 6378.13;

// What the distance functions need of the settings; cheap to copy.
struct Metric {
  bool latlong = false;
  double coordinate_factor = 1;  // km per coordinate unit
  double unit_factor = 1;        // km per result unit
  double planar_factor = 1;      // result units per coordinate unit
};
// The current settings of the network object.
Metric metric_of(const TKorvoBase& base);

// Air distance in kilometres (great circle for LatLong); no range checks.
double raw_distance(const Metric& m, double x1, double y1, double x2, double y2);
// Air distance in the current unit (km or miles).
double network_distance(const Metric& m, double x1, double y1, double x2, double y2);
// As network_distance, but -30.0 when a LatLong coordinate lies outside
// [-180, 180] x [-90, 90]. For coordinates that come from the host.
double guarded_distance(const Metric& m, double x1, double y1, double x2, double y2);
// Lower bound, in the current unit, of the distance between any two points
// with these y values.
double ns_bound(const Metric& m, double y1, double y2);
// Distance, in the current unit, between x1 and x2 along the parallel at
// latitude phi (degrees; ignored for planar coordinates).
double ew_bound(const Metric& m, double phi, double x1, double x2);

// Direction of the vector (dx, dy) in degrees [0, 360), counter-clockwise from +x.
double direction_angle(double dx, double dy);
// Bearing of P1 seen from P2 in degrees, counter-clockwise from north;
// arguments in degrees. Not finite when P1 and P2 coincide.
double bearing(double x1, double y1, double x2, double y2);
// Turn angle at N travelling A -> N -> C, whole degrees 0..359 counter-
// clockwise: 0 straight on, 90 left, 180 back, 270 right.
int32_t turn_angle(bool latlong, double ax, double ay, double nx, double ny, double cx, double cy);

}  // namespace korvo
