#include <cmath>
#include <cstdio>
#include <string>

#include "host.h"

// Turn mode on the crossing a Linux test writes into the data folder's
// "turns" subfolder: W -1- X -2- E, X -4- N, and the detour W -5- NW -6- N.
HOST_TEST(turns) {
  KV(void, SetDirectory, const char*);
  KV(int32_t, NWLoad, const char*);
  KV(void, NWUnLoad);
  KV(int32_t, SetTurnMode, int32_t);
  KV(int32_t, GetTurnMode);
  KV(int32_t, SetUTurnAllowed, int32_t);
  KV(int32_t, TurnRestriction, int32_t, int32_t, double);
  KV(int32_t, TurnRestrictionA, int32_t, int32_t, float);
  KV(int32_t, TurnRestrictionComplexA, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, float);
  KV(int32_t, TurnMandatory, int32_t, int32_t);
  KV(int32_t, TurnStandard, int32_t);
  KV(int32_t, TurnReset);
  KV(int32_t, TurnExport2_BIN, const char*);
  KV(int32_t, TurnImport2_BIN, const char*);
  KV(int32_t, TurnExport2_TXT, const char*);
  KV(int32_t, TurnImport2_TXT, const char*);
  KV(double, Route, const char*, int32_t, int32_t);
  KV(float, RouteA, int32_t, int32_t, int32_t);
  KV(int32_t, RouteFind, int32_t);
  KV(int32_t, RouteGetLink, int32_t);
  KV(double, GetLinkCost, int32_t);
  KV(void, SetShortest);
  if (!SetDirectory || !NWLoad || !NWUnLoad || !SetTurnMode || !GetTurnMode || !SetUTurnAllowed ||
      !TurnRestriction || !TurnRestrictionA || !TurnRestrictionComplexA || !TurnMandatory || !TurnStandard ||
      !TurnReset || !TurnExport2_BIN || !TurnImport2_BIN || !TurnExport2_TXT || !TurnImport2_TXT || !Route ||
      !RouteA || !RouteFind || !RouteGetLink || !GetLinkCost || !SetShortest)
    return;

  const std::string dir = host::data_dir + "turns\\";
  int W = 0, X = 0, E = 0, N = 0, NW = 0;
  FILE* f = std::fopen((dir + "nodes.txt").c_str(), "r");
  HOST_CHECK(f != nullptr);
  if (!f) return;
  HOST_CHECK(std::fscanf(f, "%d %d %d %d %d", &W, &X, &E, &N, &NW) == 5);
  std::fclose(f);

  NWUnLoad();
  SetDirectory(dir.c_str());
  HOST_CHECK(TurnRestriction(1, 2, -1) == -10);
  SetTurnMode(host::flag16(1));
  HOST_CHECK(NWLoad("") == 0);
  HOST_CHECK(GetTurnMode() == 1);
  SetShortest();
  SetUTurnAllowed(host::flag16(0));
  const double sqrt2 = std::sqrt(2.0);
  HOST_CHECK(std::fabs(Route("", W, N) - 2.0) < 1e-5);
  HOST_CHECK(TurnMandatory(1, 2) == 0);
  HOST_CHECK(std::fabs(Route("", W, N) - (2 + sqrt2)) < 1e-5);
  HOST_CHECK(RouteFind(N) == 3 && RouteGetLink(1) == 6 && RouteGetLink(2) == 5);
  HOST_CHECK(std::fabs(GetLinkCost(6) - (2 + sqrt2)) < 1e-5 && GetLinkCost(-6) == 0);
  HOST_CHECK(TurnRestrictionA(5, 6, 2.5f) == 0);
  HOST_CHECK(std::fabs(RouteA(0, W, N) - static_cast<float>(4.5 + sqrt2)) < 1e-4f);
  HOST_CHECK(TurnRestriction(0, 2, -1) == -30);
  HOST_CHECK(TurnRestrictionComplexA(1, 2, 7, 0, 0, 0, -1) == 0);
  HOST_CHECK(TurnStandard(W) == -30);

  HOST_CHECK(TurnExport2_BIN("host") == 0);
  HOST_CHECK(TurnExport2_TXT((dir + "host.txt").c_str()) == 0);
  HOST_CHECK(TurnReset() == 0);
  HOST_CHECK(std::fabs(Route("", W, N) - 2.0) < 1e-5);
  HOST_CHECK(TurnImport2_BIN("host") == 0);
  HOST_CHECK(std::fabs(Route("", W, N) - (4.5 + sqrt2)) < 1e-5);
  HOST_CHECK(TurnReset() == 0);
  HOST_CHECK(TurnImport2_TXT((dir + "host.txt").c_str()) == 0);
  HOST_CHECK(std::fabs(Route("", W, N) - (4.5 + sqrt2)) < 1e-5);
  HOST_CHECK(TurnImport2_TXT((dir + "missing.txt").c_str()) == -32);

  NWUnLoad();
  SetTurnMode(host::flag16(0));
  HOST_CHECK(GetTurnMode() == 0);
}
