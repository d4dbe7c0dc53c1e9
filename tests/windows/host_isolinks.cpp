/*
 * Runs the DLL's iso-link writers and the float cost grid on the search-folder grid network from
 * start node 13, with MIF output and cost steps of 1.5 and 3.0. The checks fix the return codes:
 * -10 before the network loads, -30 with no steps or refused arguments, 0 otherwise.
 */
#include <cstdint>
#include <cstdio>
#include <string>

#include "host.h"

// Iso links and the cost grid on the 4 x 4 grid network (1 km spacing, XYKm)
// that a Linux test writes into the data folder's "search" subfolder; node 13
// is the corner (0,0).
HOST_TEST(isolinks) {
  KV(void, SetDirectory, const char*);
  KV(void, SetCoord, int32_t);
  KV(void, SetGISFormat, int32_t);
  KV(int32_t, NWLoad, const char*);
  KV(void, NWUnLoad);
  KV(void, SetShortest);
  KV(int32_t, NodeListSet, int32_t, int32_t);
  KV(void, StepsAdd, double);
  KV(void, StepsClear);
  KV(int32_t, IsoLink2, const char*, int32_t);
  KV(int32_t, IsoLink2DynA, const char*, int32_t, float);
  KV(int32_t, IsoLink4, const char*, int32_t);
  KV(int32_t, IsoGridA, int32_t, float, float, float, float, int32_t, int32_t, float);
  if (!SetDirectory || !SetCoord || !SetGISFormat || !NWLoad || !NWUnLoad || !SetShortest || !NodeListSet ||
      !StepsAdd || !StepsClear || !IsoLink2 || !IsoLink2DynA || !IsoLink4 || !IsoGridA)
    return;

  const std::string dir = host::data_dir + "search\\";
  HOST_CHECK(IsoLink2((dir + "isolinks").c_str(), 1) == -10);
  SetCoord(host::flag16(1));  // XYKm
  SetDirectory(dir.c_str());
  HOST_CHECK(NWLoad("") == 0);
  SetShortest();
  SetGISFormat(0);  // MIF
  HOST_CHECK(NodeListSet(1, 13) == 0);
  StepsClear();
  HOST_CHECK(IsoLink2((dir + "isolinks").c_str(), 1) == -30);  // no steps
  StepsAdd(1.5);
  StepsAdd(3.0);
  HOST_CHECK(IsoLink2((dir + "isolinks").c_str(), 1) == 0);
  FILE* f = std::fopen((dir + "isolinks.mif").c_str(), "rb");
  HOST_CHECK(f != nullptr);
  if (f) {
    char buf[4096];
    // Only the first 4095 bytes are read, so the Cost2 field must appear within them.
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    buf[n] = 0;
    std::fclose(f);
    HOST_CHECK(std::string(buf).find("Cost2") != std::string::npos);
  }
  HOST_CHECK(IsoLink2DynA((dir + "isolinks_dyn").c_str(), 1, 0.5f) == 0);
  // The third argument 0.5 is taken, 1.0 refused with -30.
  HOST_CHECK(IsoLink2DynA((dir + "isolinks_dyn").c_str(), 1, 1.0f) == -30);
  HOST_CHECK(IsoLink4((dir + "isolinks4").c_str(), 1) == 0);
  HOST_CHECK(IsoGridA(1, 0.0f, 0.0f, 3.0f, 3.0f, 4, 4, 0.5f) == 0);
  // Swapped x bounds (3 to 0) with a final 0 are refused.
  HOST_CHECK(IsoGridA(1, 3.0f, 0.0f, 0.0f, 3.0f, 4, 4, 0.0f) == -30);
  // Steps, format 2 and code 10 are set back for the tests that follow.
  StepsClear();
  SetGISFormat(2);
  NWUnLoad();
  SetCoord(host::flag16(10));
}
