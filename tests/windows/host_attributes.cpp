// Link attributes through the DLL: a scrambled fixture network that a Linux
// test wrote into <data>\attributes\, attributes created and loaded, routes
// by time with one-way links, closures, limits and speeds from a table.
#include <cmath>
#include <cstdio>
#include <string>

#include "host.h"

namespace {
bool close_to(double a, double b) { return std::fabs(a - b) < 1e-4; }
}  // namespace

HOST_TEST(attributes_route_by_time) {
  KV(void, SetDirectory, const char*);
  KV(void, SetEncryptionKey, int32_t);
  KV(void, SetCoord, int32_t);
  KV(void, SetUnit, int32_t);
  KV(int32_t, NWLoad, const char*);
  KV(void, NWUnLoad);
  KV(void, SetMode, int32_t);
  KV(int32_t, GetMode);
  KV(void, SetSpeed, int32_t, double);
  KV(void, SetSpeedA, int32_t, float);
  KV(int32_t, AttributeCreate, const char*);
  KV(int32_t, AttributeLoad, int32_t);
  KV(int32_t, AttributeSet, int32_t, int32_t);
  KV(int32_t, GetOpenStatus, int32_t);
  KV(double, GetLinkTime, int32_t);
  KV(float, GetLinkSpeedA, int32_t);
  KV(int32_t, SetLinkTimeA, int32_t, float);
  KV(float, GetLinkTimeA, int32_t);
  KV(int32_t, CloseLink, int32_t, int32_t);
  KV(int32_t, GetNumberOfRestrictedLinks, int32_t);
  KV(int32_t, GetItem, int32_t);
  KV(int32_t, LimitCreate, int32_t, const char*);
  KV(int32_t, LimitLoad, int32_t, int32_t);
  KV(void, SetLimit, int32_t, int32_t);
  KV(int32_t, ReadSpeed, const char*, const char*, int32_t);
  KV(void, SetFastest);
  KV(double, Route, const char*, int32_t, int32_t);
  if (!SetDirectory || !NWLoad || !AttributeCreate || !AttributeLoad || !GetLinkTime || !GetLinkSpeedA ||
      !SetFastest || !Route || !ReadSpeed || !LimitLoad || !SetLimit || !CloseLink || !SetSpeed || !SetSpeedA ||
      !GetOpenStatus || !GetItem || !GetNumberOfRestrictedLinks || !SetLinkTimeA || !GetLinkTimeA || !SetMode ||
      !GetMode || !AttributeSet || !LimitCreate)
    return;

  const std::string dir = host::data_dir + "attributes\\";
  int a = 0, c = 0;
  if (FILE* f = std::fopen((dir + "nodes.txt").c_str(), "r")) {
    if (std::fscanf(f, "%d %d", &a, &c) != 2) a = c = 0;
    std::fclose(f);
  }
  HOST_CHECK(a > 0 && c > 0);

  NWUnLoad();
  SetCoord(host::flag16(1));  // XYKm
  SetUnit(host::flag16(0));
  SetEncryptionKey(2024);
  SetDirectory(dir.c_str());
  HOST_CHECK(NWLoad("") == 0);
  SetMode(5);
  HOST_CHECK(GetMode() == 1);
  SetSpeed(1, 30.0);
  SetSpeedA(2, 120.0f);
  HOST_CHECK(AttributeCreate("types.txt") == 0);

  // One-way bits applied: the fast way round by D and E is closed at D -> E.
  HOST_CHECK(AttributeLoad(host::flag16(1)) == 0);
  HOST_CHECK(GetOpenStatus(4) == 1024);
  HOST_CHECK(close_to(GetLinkTime(1), 2.0));
  HOST_CHECK(std::fabs(GetLinkSpeedA(5) - 120.0f) < 1e-3f);
  SetFastest();
  HOST_CHECK(close_to(Route("", a, c), 4.0));
  HOST_CHECK(close_to(Route("", c, a), 2.0));
  HOST_CHECK(AttributeLoad(host::flag16(0)) == 0);
  HOST_CHECK(close_to(Route("", a, c), 2.0));

  // Closures in memory.
  HOST_CHECK(CloseLink(3, 1536) == 0);
  HOST_CHECK(close_to(Route("", a, c), 4.0));
  HOST_CHECK(GetNumberOfRestrictedLinks(1536) == 1 && GetItem(0) == 3 && GetItem(1) == 0);
  HOST_CHECK(CloseLink(3, 99) == -30);
  HOST_CHECK(CloseLink(3, 0) == 0);

  // A height limit of 36 bars link 2 (35).
  HOST_CHECK(LimitCreate(1, "height.txt") == 0);
  HOST_CHECK(LimitLoad(1, 1) == 0);
  HOST_CHECK(CloseLink(4, 1536) == 0);
  SetLimit(1, 36);
  HOST_CHECK(Route("", a, c) == -33.0);
  SetLimit(1, 0);
  HOST_CHECK(close_to(Route("", a, c), 4.0));

  // Speeds from a table: 60 km/h everywhere, the loop closed.
  HOST_CHECK(ReadSpeed((dir + "speed.dbf").c_str(), "speed", 0) == 0);
  HOST_CHECK(close_to(GetLinkTime(1), 1.0));
  HOST_CHECK(GetOpenStatus(7) == 1536);
  HOST_CHECK(ReadSpeed((dir + "speed.dbf").c_str(), "nope", 0) == -20);
  HOST_CHECK(SetLinkTimeA(2, 2.5f) == 0 && GetLinkTimeA(2) == 2.5f);

  HOST_CHECK(AttributeSet(1, 5) == -47);  // scrambled files are not edited in place
  NWUnLoad();
  HOST_CHECK(GetLinkTime(1) == -10.0);
  SetEncryptionKey(0);
  SetCoord(host::flag16(10));
}
