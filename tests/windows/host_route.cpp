#include <cmath>
#include <cstring>
#include <string>

#include "host.h"

// Snaps and routes on the 4 x 4 grid network (1 km spacing, XYKm) that a
// Linux test writes into the data folder's "search" subfolder. Corner nodes:
// (0,0) is 13, (3,3) is 16.
HOST_TEST(route_search) {
  KV(void, SetDirectory, const char*);
  KV(void, SetCoord, int32_t);
  KV(int32_t, NWLoad, const char*);
  KV(void, NWUnLoad);
  KV(int32_t, Coordinate2Node, double, double, int32_t*, double*);
  KV(int32_t, Coordinate2NodeA, const char*, const char*, int32_t*, float*);
  KV(int32_t, Coordinate2LocationA, const char*, const char*, int32_t*, float*, int32_t*, float*, char**, char**);
  KV(int32_t, Location2CoordinateA, int32_t, float, char**, char**);
  KV(double, Route, const char*, int32_t, int32_t);
  KV(float, RouteA, int32_t, int32_t, int32_t);
  KV(int32_t, RouteFind, int32_t);
  KV(int32_t, RouteGetNode, int32_t);
  KV(int32_t, RouteGetLink, int32_t);
  KV(double, GetNodeCost, int32_t);
  KV(float, GetLinkCostA, int32_t);
  KV(void, SetShortest);
  KV(void, SetCostDistA, float);
  KV(double, GetCostDist);
  KV(int32_t, NodeListSet, int32_t, int32_t);
  KV(int32_t, RouteVia, int32_t, int32_t, int32_t);
  KV(double, RouteMaxCost, int32_t, int32_t*, int32_t*);
  KV(void, test2, double, double, double, double, double, double, double*, double*, double*, double*, double*);
  if (!SetDirectory || !SetCoord || !NWLoad || !NWUnLoad || !Coordinate2Node || !Coordinate2NodeA ||
      !Coordinate2LocationA || !Location2CoordinateA || !Route || !RouteA || !RouteFind || !RouteGetNode ||
      !RouteGetLink || !GetNodeCost || !GetLinkCostA || !SetShortest || !SetCostDistA || !GetCostDist ||
      !NodeListSet || !RouteVia || !RouteMaxCost || !test2)
    return;

  SetCoord(host::flag16(1));  // XYKm
  SetDirectory((host::data_dir + "search\\").c_str());
  HOST_CHECK(NWLoad("") == 0);

  int32_t node = 0;
  double dist = -1;
  HOST_CHECK(Coordinate2Node(2.9, 3.2, &node, &dist) == 0);
  HOST_CHECK(node == 16);
  HOST_CHECK(std::fabs(dist - std::sqrt(0.05)) < 1e-9);
  float fd = -1;
  HOST_CHECK(Coordinate2NodeA("0.1", "0,1", &node, &fd) == -51);
  HOST_CHECK(Coordinate2NodeA("0.1", "0.1", &node, &fd) == 0 && node == 13);

  int32_t link = 0, side = -1;
  float pos = 0;
  char* sx = nullptr;
  char* sy = nullptr;
  HOST_CHECK(Coordinate2LocationA("0.5", "0.25", &link, &pos, &side, &fd, &sx, &sy) == 0);
  HOST_CHECK(std::fabs(pos - 0.5f) < 1e-6f && side == 1 && std::fabs(fd - 0.25f) < 1e-6f);
  HOST_CHECK(sx && sy && std::strcmp(sy, "0") == 0);
  char* px = nullptr;
  char* py = nullptr;
  HOST_CHECK(Location2CoordinateA(link, 0.5f, &px, &py) == 0);
  HOST_CHECK(px && std::strtod(px, nullptr) > 0.49 && std::strtod(px, nullptr) < 0.51);

  SetShortest();
  HOST_CHECK(std::fabs(Route("", 13, 16) - 6.0) < 1e-5);
  HOST_CHECK(RouteA(0, 16, 13) == 6.0f);
  HOST_CHECK(RouteFind(13) == 7);
  HOST_CHECK(RouteGetNode(1) == 13 && RouteGetNode(7) == 16);
  HOST_CHECK(RouteGetLink(7) == 0 && RouteGetLink(1) != 0);
  HOST_CHECK(std::fabs(GetNodeCost(13) - 6.0) < 1e-5);
  HOST_CHECK(GetLinkCostA(0) == -30.0f);
  SetCostDistA(-2.0f);
  HOST_CHECK(GetCostDist() == 1.0);
  HOST_CHECK(Route("", 13, 999) == -30.0);

  HOST_CHECK(NodeListSet(1, 16) == 0);
  HOST_CHECK(RouteVia(13, 16, 1) == 1);
  int32_t a = 0, b = 0;
  HOST_CHECK(std::fabs(RouteMaxCost(1, &a, &b) - 6.0) < 1e-5);

  double r[5] = {0, 0, 0, 0, 0};
  test2(0, 0, 10, 0, 5, 3, &r[0], &r[1], &r[2], &r[3], &r[4]);
  HOST_CHECK(r[0] == 5 && r[2] == 3 && r[3] == 10 && r[4] == 5);

  NWUnLoad();
  SetCoord(host::flag16(10));
}

// The speed-up structure built and used in the 32-bit library: the same
// costs as the plain search on the grid network.
HOST_TEST(route_speedup) {
  KV(void, SetDirectory, const char*);
  KV(void, SetCoord, int32_t);
  KV(int32_t, NWLoad, const char*);
  KV(void, NWUnLoad);
  KV(void, SetShortest);
  KV(double, Route, const char*, int32_t, int32_t);
  KV(int32_t, RouteFind, int32_t);
  KV(int32_t, SpeedupCreate);
  KV(void, SetSpeedup, int32_t);
  KV(int32_t, GetSpeedup);
  if (!SetDirectory || !SetCoord || !NWLoad || !NWUnLoad || !SetShortest || !Route || !RouteFind || !SpeedupCreate ||
      !SetSpeedup || !GetSpeedup)
    return;

  SetCoord(host::flag16(1));  // XYKm
  SetDirectory((host::data_dir + "search\\").c_str());
  HOST_CHECK(NWLoad("") == 0);
  SetShortest();
  HOST_CHECK(SpeedupCreate() == 0);
  SetSpeedup(1);
  HOST_CHECK(GetSpeedup() == 1);
  for (int32_t a = 1; a <= 16; ++a)
    for (int32_t b = 1; b <= 16; ++b) {
      SetSpeedup(0);
      const double plain = Route("", a, b);
      SetSpeedup(1);
      HOST_CHECK(std::fabs(Route("", a, b) - plain) < 1e-5);
    }
  HOST_CHECK(std::fabs(Route("", 13, 16) - 6.0) < 1e-5);
  HOST_CHECK(RouteFind(16) == 7);
  SetSpeedup(0);
  NWUnLoad();
  SetCoord(host::flag16(10));
}
