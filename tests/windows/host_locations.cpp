/*
 * Checks routing between snapped positions on the search-folder grid network: two coordinates
 * become link positions, then the float and double route calls, the approach variant and the
 * link-cost lookups must all give the same 5 km route. It then round-trips the location, position
 * and via lists with their refusals, and after unloading the network routing gives -10.
 */
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host.h"

// A route between two snapped positions on the 4 x 4 grid network of the
// route test (1 km spacing, XYKm), with the single-precision variants a
// host declares, and the position lists.
HOST_TEST(location_routes) {
  KV(void, SetDirectory, const char*);
  KV(void, SetCoord, int32_t);
  KV(int32_t, NWLoad, const char*);
  KV(void, NWUnLoad);
  KV(void, SetShortest);
  KV(int32_t, Coordinate2LocationA, const char*, const char*, int32_t*, float*, int32_t*, float*, char**, char**);
  KV(float, RouteDynA, int32_t, int32_t, float, float, int32_t*, int32_t*, int32_t*, float*);
  KV(double, RouteDyn, int32_t, int32_t, double, double, int32_t*, int32_t*, int32_t*, double*);
  KV(float, RouteDyn_ApproachA, int32_t, int32_t, float, float, int32_t, int32_t, int32_t*, int32_t*, int32_t*,
     float*);
  KV(float, GetLinkCostDynA, int32_t, float);
  KV(float, RouteFindDynA, int32_t, float, int32_t*, int32_t*, int32_t*, float*);
  KV(int32_t, RouteGetNode, int32_t);
  KV(int32_t, LocationListSetA, int32_t, int32_t, float);
  KV(int32_t, LocationListGetA, int32_t, int32_t*, float*);
  KV(int32_t, PositionListSetA, int32_t, const char*, const char*);
  KV(int32_t, PositionListGetA, int32_t, char**, char**);
  KV(int32_t, ViaListSetA, int32_t, const char*, float);
  KV(void, ViaListClear);
  if (!SetDirectory || !SetCoord || !NWLoad || !NWUnLoad || !SetShortest || !Coordinate2LocationA || !RouteDynA ||
      !RouteDyn || !RouteDyn_ApproachA || !GetLinkCostDynA || !RouteFindDynA || !RouteGetNode || !LocationListSetA ||
      !LocationListGetA || !PositionListSetA || !PositionListGetA || !ViaListSetA || !ViaListClear)
    return;

  SetCoord(host::flag16(1));  // XYKm
  SetDirectory((host::data_dir + "search\\").c_str());
  HOST_CHECK(NWLoad("") == 0);
  SetShortest();

  int32_t a = 0, b = 0, side = 0;
  float s = 0, e = 0, d = 0;
  char* sx = nullptr;
  char* sy = nullptr;
  // Coordinates go in as strings; side, d, sx and sy are overwritten by the second call and only
  // a, s, b and e are used later.
  HOST_CHECK(Coordinate2LocationA("0.5", "0.25", &a, &s, &side, &d, &sx, &sy) == 0);
  HOST_CHECK(Coordinate2LocationA("2.5", "2.9", &b, &e, &side, &d, &sx, &sy) == 0);
  // Half a link, one up the column at x = 1 to y = 3, one across, half a link.
  int32_t ss = -1, es = -1, count = 0;
  float extra = 0;
  const float cost = RouteDynA(a, b, s, e, &ss, &es, &count, &extra);
  // A 1e-4 tolerance absorbs float rounding of the 5 km total; extra must also be 5, with 5
  // entries, ss 1 and es 0.
  HOST_CHECK(std::fabs(cost - 5.0f) < 1e-4f);
  HOST_CHECK(std::fabs(extra - 5.0f) < 1e-4f);
  HOST_CHECK(count == 5 && ss == 1 && es == 0);
  HOST_CHECK(RouteGetNode(count) != 0);
  double dx = 0;
  HOST_CHECK(std::fabs(RouteDyn(a, b, s, e, &ss, &es, &count, &dx) - 5.0) < 1e-5);
  HOST_CHECK(std::fabs(GetLinkCostDynA(b, e) - 5.0f) < 1e-4f);
  int32_t rc = 0;
  // From the end position alone, RouteFindDynA must give the same 5 with rc 5.
  HOST_CHECK(std::fabs(RouteFindDynA(b, e, &ss, &es, &rc, &extra) - 5.0f) < 1e-4f && rc == 5);
  HOST_CHECK(std::fabs(RouteDyn_ApproachA(a, b, s, e, 0, 0, &ss, &es, &count, &extra) - 5.0f) < 1e-4f);
  // An approach value of 3, or below a start offset of 0, is refused with -30.
  HOST_CHECK(RouteDyn_ApproachA(a, b, s, e, 3, 0, &ss, &es, &count, &extra) == -30.0f);
  HOST_CHECK(RouteDynA(a, b, 0.0f, e, &ss, &es, &count, &extra) == -30.0f);

  HOST_CHECK(LocationListSetA(1, a, s) == 0);
  // The refused second set leaves entry 1 as first stored, which the read-back confirms.
  HOST_CHECK(LocationListSetA(1, a, 1.0f) == -30);
  int32_t l = 0;
  float f = 0;
  HOST_CHECK(LocationListGetA(1, &l, &f) == 0 && l == a && f == s);
  // A comma as decimal separator gives -51; "1.5" is accepted.
  HOST_CHECK(PositionListSetA(1, "1,5", "2") == -51);
  HOST_CHECK(PositionListSetA(1, "1.5", "2") == 0);
  char* px = nullptr;
  char* py = nullptr;
  HOST_CHECK(PositionListGetA(1, &px, &py) == 0 && px && py && std::strtod(px, nullptr) == 1.5);
  // A negative via value is refused with -30.
  HOST_CHECK(ViaListSetA(1, "depot", 2.5f) == 0 && ViaListSetA(1, "depot", -1.0f) == -30);
  ViaListClear();

  NWUnLoad();
  HOST_CHECK(RouteDynA(a, b, s, e, &ss, &es, &count, &extra) == -10.0f);
  SetCoord(host::flag16(10));
}
