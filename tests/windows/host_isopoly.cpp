#include <cstdint>
#include <cstdio>
#include <string>

#include "host.h"

// One service-area polygon call through the DLL on the 4 x 4 grid network
// (1 km spacing, XYKm) in the data folder's "search" subfolder: a shapefile
// with one region per step, and a bad centre count refused.
HOST_TEST(isopoly) {
  KV(void, SetDirectory, const char*);
  KV(void, SetCoord, int32_t);
  KV(int32_t, NWLoad, const char*);
  KV(void, NWUnLoad);
  KV(void, SetShortest);
  KV(void, SetGISFormat, int32_t);
  KV(int32_t, NodeListSet, int32_t, int32_t);
  KV(void, StepsClear);
  KV(void, StepsAdd, double);
  KV(int32_t, IsoPoly2, const char*, int32_t, int32_t, double, double, double, double);
  KV(int32_t, IsoPoly2A, const char*, int32_t, int32_t, float, float, float, float);
  if (!SetDirectory || !SetCoord || !NWLoad || !NWUnLoad || !SetShortest || !SetGISFormat || !NodeListSet ||
      !StepsClear || !StepsAdd || !IsoPoly2 || !IsoPoly2A)
    return;

  HOST_CHECK(IsoPoly2("isopoly", 1, host::flag16(0), 0, 0, 0, 0) == -10);
  SetCoord(host::flag16(1));  // XYKm
  const std::string dir = host::data_dir + "search\\";
  SetDirectory(dir.c_str());
  HOST_CHECK(NWLoad("") == 0);
  SetShortest();
  StepsClear();
  StepsAdd(1.5);
  StepsAdd(3.0);
  HOST_CHECK(NodeListSet(1, 13) == 0);
  SetGISFormat(1);  // shapefile
  HOST_CHECK(IsoPoly2("isopoly", 1, host::flag16(0), 0, 0, 0, 0) == 0);
  long size = 0;
  if (FILE* f = std::fopen((dir + "isopoly.shp").c_str(), "rb")) {
    std::fseek(f, 0, SEEK_END);
    size = std::ftell(f);
    std::fclose(f);
  }
  HOST_CHECK(size > 100 + 2 * 60);  // header and two regions of at least four points
  HOST_CHECK(IsoPoly2A("isopoly_bands", 1, host::flag16(1), 0, 0, 0, 0) == 0);
  HOST_CHECK(IsoPoly2("isopoly_bad", 0, host::flag16(0), 0, 0, 0, 0) == -30);
  StepsClear();
  NWUnLoad();
  SetGISFormat(2);  // the default the other cases expect
  SetCoord(host::flag16(10));
}
