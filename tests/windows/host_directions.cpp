#include <cmath>
#include <string>

#include "host.h"

// A route list on the 4 x 4 grid network of the route test (1 km spacing,
// XYKm) through the single-precision variant, with the angle functions and
// the POI store as a host declares them.
HOST_TEST(route_list) {
  KV(void, SetDirectory, const char*);
  KV(void, SetCoord, int32_t);
  KV(void, SetGISFormat, int32_t);
  KV(int32_t, NWLoad, const char*);
  KV(void, NWUnLoad);
  KV(void, SetShortest);
  KV(int32_t, NodeListSet, int32_t, int32_t);
  KV(float, RouteA, int32_t, int32_t, int32_t);
  KV(int32_t, RouteListA, const char*, int32_t, int32_t, int32_t, int32_t, float, float, int32_t, int32_t, int32_t,
     float*, float*);
  KV(int32_t, RouteList, const char*, int32_t, int32_t, int32_t, int32_t, double, double, int32_t, int32_t, int32_t,
     double*, double*);
  KV(int32_t, Direction0A, const char*, const char*, int32_t, const char*, const char*);
  KV(int32_t, Direction1, int32_t, int32_t, int32_t);
  KV(int32_t, Direction2, int32_t, int32_t, int32_t);
  KV(int32_t, RoundAbout, int32_t);
  KV(int16_t, RoundAboutExitNode, int32_t);
  KV(void, SetSharpTurnDrivingDirections, int32_t);
  KV(int32_t, GetSharpTurnDrivingDirections);
  KV(void, POIAddA, int32_t, float, const char*);
  KV(void, POIClear);
  if (!SetDirectory || !SetCoord || !SetGISFormat || !NWLoad || !NWUnLoad || !SetShortest || !NodeListSet ||
      !RouteA || !RouteListA || !RouteList || !Direction0A || !Direction1 || !Direction2 || !RoundAbout ||
      !RoundAboutExitNode || !SetSharpTurnDrivingDirections || !GetSharpTurnDrivingDirections || !POIAddA || !POIClear)
    return;

  SetCoord(host::flag16(1));  // XYKm
  SetGISFormat(0);
  const std::string dir = host::data_dir + "search\\";
  SetDirectory(dir.c_str());
  HOST_CHECK(NWLoad("") == 0);
  SetShortest();
  HOST_CHECK(NodeListSet(1, 1) == 0 && NodeListSet(2, 2) == 0);
  const float want = RouteA(0, 1, 2);
  float dist = -1, time = -1;
  POIAddA(1, 0.5f, "poi");
  POIAddA(1, 1.5f, "ignored");
  HOST_CHECK(RouteListA((dir + "routelist").c_str(), 3, 1, 2, 1, 0.0f, 0.0f, 0, 0, 0, &dist, &time) == 0);
  HOST_CHECK(want > 0 && std::fabs(dist - want) < 1e-4f && time == 0.0f);
  double dd = -1, dt = -1;
  HOST_CHECK(RouteList((dir + "routelist").c_str(), 3, 1, 2, 3, 0.0, 0.0, 0, 0, 0, &dd, &dt) == -30);
  HOST_CHECK(RouteList((dir + "routelist").c_str(), 3, 1, 2, 1, 0.0, 0.0, 0, 0, 5, &dd, &dt) == -49);
  POIClear();
  SetSharpTurnDrivingDirections(30);
  SetSharpTurnDrivingDirections(-1);
  HOST_CHECK(GetSharpTurnDrivingDirections() == 30);
  SetSharpTurnDrivingDirections(0);
  HOST_CHECK(Direction0A("1,5", "0", 1, "0", "0") == -51);
  HOST_CHECK(Direction1(1, 2, 1) == 180);  // back the same way
  HOST_CHECK(Direction1(1, 2, 0) == -30);
  HOST_CHECK(Direction2(0, 1, 1) == -30);
  HOST_CHECK(RoundAbout(1) == 0 && RoundAboutExitNode(1) == 0);
  NWUnLoad();
  HOST_CHECK(RouteListA((dir + "routelist").c_str(), 3, 1, 2, 1, 0.0f, 0.0f, 0, 0, 0, &dist, &time) == -10);
  SetCoord(host::flag16(10));
}
