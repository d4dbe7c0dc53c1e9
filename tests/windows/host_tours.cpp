#include <cmath>

#include "host.h"

// A closed tour round the corners of the 4 x 4 grid network (1 km spacing,
// XYKm) and a small vehicle routing, through the standard-call exports.
HOST_TEST(tours) {
  KV(void, SetDirectory, const char*);
  KV(void, SetCoord, int32_t);
  KV(int32_t, NWLoad, const char*);
  KV(void, NWUnLoad);
  KV(void, SetShortest);
  KV(int32_t, Coordinate2Node, double, double, int32_t*, double*);
  KV(int32_t, NodeListSet, int32_t, int32_t);
  KV(int32_t, NodeListGetNewPos, int32_t);
  KV(double, TSP2, int32_t, int32_t, int32_t);
  KV(float, TSP2A, int32_t, int32_t, int32_t);
  KV(double, TSP, int32_t, int32_t);
  KV(void, SetATSP, int32_t);
  KV(int32_t, GetATSP);
  KV(int32_t, VRPcreate, int32_t);
  KV(int32_t, VRPmatrixA, int32_t, int32_t, float, float);
  KV(int32_t, VRPcustomer, int32_t, double, double, double, double);
  KV(int32_t, VRPvars, double, double, double, double);
  KV(int32_t, VRPrunCut, int32_t);
  KV(int32_t, VRPrunGrowA, int32_t, float, float, int32_t, float*);
  KV(int32_t, VRPresults, int32_t*, double*, double*);
  KV(int32_t, VRPresultsRouteIndex, int32_t, int32_t);
  KV(void, VRPdrop);
  if (!SetDirectory || !SetCoord || !NWLoad || !NWUnLoad || !SetShortest || !Coordinate2Node || !NodeListSet ||
      !NodeListGetNewPos || !TSP2 || !TSP2A || !TSP || !SetATSP || !GetATSP || !VRPcreate || !VRPmatrixA ||
      !VRPcustomer || !VRPvars || !VRPrunCut || !VRPrunGrowA || !VRPresults || !VRPresultsRouteIndex || !VRPdrop)
    return;

  SetCoord(host::flag16(1));  // XYKm
  SetDirectory((host::data_dir + "search\\").c_str());
  HOST_CHECK(NWLoad("") == 0);
  SetShortest();
  // Corners listed crosswise: (0,0), (3,3), (3,0), (0,3). The bottom side
  // bends through (1.5, -0.5).
  const double xy[4][2] = {{0, 0}, {3, 3}, {3, 0}, {0, 3}};
  for (int i = 0; i < 4; ++i) {
    int32_t node = 0;
    double d = 0;
    HOST_CHECK(Coordinate2Node(xy[i][0], xy[i][1], &node, &d) == 0);
    HOST_CHECK(NodeListSet(i + 1, node) == 0);
  }
  HOST_CHECK(std::fabs(TSP2(4, host::flag16(1), 0) - (11.0 + std::sqrt(2.0))) < 1e-4);
  // Entry 2, the opposite corner, is visited third.
  HOST_CHECK(NodeListGetNewPos(3) == 2);
  HOST_CHECK(TSP2A(4, host::flag16(0), 1) > 0);
  SetATSP(host::flag16(1));
  HOST_CHECK(GetATSP() == 1);
  HOST_CHECK(std::fabs(TSP2(4, host::flag16(1), 0) - (11.0 + std::sqrt(2.0))) < 1e-4);
  SetATSP(host::flag16(0));
  HOST_CHECK(TSP2(1, host::flag16(1), 0) == -30.0);

  HOST_CHECK(VRPcreate(3) == 0);
  for (int a = 0; a <= 3; ++a)
    for (int b = 0; b <= 3; ++b) HOST_CHECK(VRPmatrixA(a, b, a == b ? 0.0f : 1.0f + a + b, 0.0f) == 0);
  for (int c = 1; c <= 3; ++c) HOST_CHECK(VRPcustomer(c, 1, 0, 0, 0) == 0);
  HOST_CHECK(VRPvars(2, 0, 0, 0) == 0);
  HOST_CHECK(VRPrunCut(0) == 0);
  int32_t routes = 0;
  double t1 = 0, t2 = -1;
  HOST_CHECK(VRPresults(&routes, &t1, &t2) == 0);
  HOST_CHECK(routes == 2 && t1 > 0 && t2 == 0);
  HOST_CHECK(VRPresultsRouteIndex(1, 1) == 0);
  float best = -1;
  HOST_CHECK(VRPrunGrowA(0, 3.0f, 5.0f, 2, &best) == 0 && best == 3.0f);
  VRPdrop();
  HOST_CHECK(VRPrunCut(0) == -57);

  NWUnLoad();
  SetCoord(host::flag16(10));
}
