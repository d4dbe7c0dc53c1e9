/*
 * Runs the DLL's isocost searches on the search-folder grid network from corner 13: single-start
 * costs and limits, two-start runs with their node and link results, the node-list search with its
 * nearest-node lookups, and the offset flag. The network is loaded with coordinate code 1 and code
 * 10 is set back at the end.
 */
#include <cmath>
#include <cstdint>
#include <string>

#include "host.h"

// Isocost on the 4 x 4 grid network (1 km spacing, XYKm) that a Linux test
// writes into the data folder's "search" subfolder. Corner nodes: (0,0) is
// 13, (3,3) is 16; they lie 6 km apart.
HOST_TEST(isocost) {
  KV(void, SetDirectory, const char*);
  KV(void, SetCoord, int32_t);
  KV(int32_t, NWLoad, const char*);
  KV(void, NWUnLoad);
  KV(void, SetShortest);
  KV(int32_t, NodeListSet, int32_t, int32_t);
  KV(int32_t, NodeListGetNewPos, int32_t);
  KV(double, GetNodeCost, int32_t);
  KV(int32_t, IsoCost, int32_t, double);
  KV(int32_t, IsoCostMulti, int32_t, double);
  KV(int32_t, IsoCostMultiA, int32_t, float);
  KV(int32_t, IsoCostNodeListNA, int32_t, int32_t, int32_t, float);
  KV(double, ResultGetNode, int32_t);
  KV(float, ResultGetNodeA, int32_t);
  KV(double, ResultGetLink, int32_t);
  KV(float, ResultGetLinkA, int32_t);
  KV(void, ResultDrop);
  KV(int32_t, NearestNode, int32_t, int32_t);
  KV(int32_t, NearestOpenA, int32_t, int32_t*, int32_t*, float*);
  KV(void, SetIsoCostOffSet, int32_t);  // a 16-bit flag: the high half is garbage
  KV(int32_t, GetIsoCostOffSet);
  KV(double, OptimumAlpha);
  KV(float, OptimumAlphaA);
  if (!SetDirectory || !SetCoord || !NWLoad || !NWUnLoad || !SetShortest || !NodeListSet || !NodeListGetNewPos ||
      !GetNodeCost || !IsoCost || !IsoCostMulti || !IsoCostMultiA || !IsoCostNodeListNA || !ResultGetNode ||
      !ResultGetNodeA || !ResultGetLink || !ResultGetLinkA || !ResultDrop || !NearestNode || !NearestOpenA ||
      !SetIsoCostOffSet || !GetIsoCostOffSet || !OptimumAlpha || !OptimumAlphaA)
    return;

  // -10 is what these calls give before a network is loaded.
  HOST_CHECK(IsoCost(13, 0) == -10);
  HOST_CHECK(OptimumAlpha() == -10.0);
  SetCoord(host::flag16(1));  // XYKm
  SetDirectory((host::data_dir + "search\\").c_str());
  HOST_CHECK(NWLoad("") == 0);
  SetShortest();

  HOST_CHECK(IsoCost(13, 0) == 0);
  // Limit 0 reaches corner 16 at its 6 km distance; at 2.5 it keeps 1.0E38f, compared as a double
  // because GetNodeCost returns one.
  HOST_CHECK(std::fabs(GetNodeCost(16) - 6.0) < 1e-5);
  HOST_CHECK(IsoCost(13, 2.5) == 0);
  HOST_CHECK(GetNodeCost(16) == static_cast<double>(1.0E38f));
  HOST_CHECK(IsoCost(13, -1) == -30);

  HOST_CHECK(NodeListSet(1, 13) == 0 && NodeListSet(2, 16) == 0);
  HOST_CHECK(IsoCostMulti(2, 0) == 0);
  // Each start's result is its list position, and both starts cost 0.
  HOST_CHECK(ResultGetNode(13) == 1.0 && ResultGetNodeA(16) == 2.0f);
  HOST_CHECK(GetNodeCost(16) == 0.0);
  const double l1 = ResultGetLink(1);
  // Link 1 may be credited to either start, so both values pass.
  HOST_CHECK(l1 == 1.0 || l1 == 2.0);
  // Index 0 is refused with -30.
  HOST_CHECK(ResultGetLinkA(0) == -30.0f);
  HOST_CHECK(IsoCostMultiA(1, 0.0f) == 0);
  HOST_CHECK(ResultGetNode(13) == -37.0);
  ResultDrop();

  // With node 13 as start and two list entries the call must return 2, leaving the list positions
  // as they were.
  HOST_CHECK(IsoCostNodeListNA(13, 2, 0, 0.0f) == 2);
  HOST_CHECK(NodeListGetNewPos(1) == 1 && NodeListGetNewPos(2) == 2);
  HOST_CHECK(NearestNode(16, 2) == 1);  // 13 stands first; the start (16) second

  int32_t node = -1, link = -1;
  float cost = -1;
  HOST_CHECK(NearestOpenA(13, &node, &link, &cost) == 0 && node == 13 && link > 0 && cost == 0.0f);
  // Only 0 and 1 are kept: 2 reads back as 0.
  SetIsoCostOffSet(host::flag16(2));
  HOST_CHECK(GetIsoCostOffSet() == 0);
  SetIsoCostOffSet(host::flag16(1));
  HOST_CHECK(GetIsoCostOffSet() == 1);
  SetIsoCostOffSet(host::flag16(0));
  HOST_CHECK(OptimumAlpha() == 1.0 && OptimumAlphaA() == 1.0f);  // distance only

  NWUnLoad();
  SetCoord(host::flag16(10));
}
