// The network store through the DLL: loading a scrambled fixture network that
// a Linux test wrote into <data>\store\, topology queries, coordinates and
// air distances, with every kind of result.
#include <cmath>
#include <cstring>
#include <string>

#include "host.h"

HOST_TEST(network_load_and_queries) {
  KV(void, SetDirectory, const char*);
  KV(void, SetEncryptionKey, int32_t);
  KV(int32_t, GetEncryptionKey);
  KV(void, SetCoord, int32_t);
  KV(void, SetUnit, int32_t);
  KV(void, SetCoord3Cache, int32_t);
  KV(int32_t, NWLoad, const char*);
  KV(void, NWUnLoad);
  KV(int32_t, NWLoaded);
  KV(int32_t, LinkMax);
  KV(int32_t, NodeMax);
  KV(int32_t, Valency, int32_t);
  KV(int32_t, Node2Link, int32_t, int32_t);
  KV(int32_t, Link2FromNode, int32_t);
  KV(int32_t, Link2ToNode, int32_t);
  KV(int32_t, CheckLink, int32_t);
  KV(double, NodeCoordX, int32_t);
  KV(const char*, NodeCoordYA, int32_t);
  KV(double, GetLinkDist, int32_t);
  KV(float, GetLinkDistA, int32_t);
  KV(double, NetworkLength);
  KV(int32_t, CoordinateExtract, int32_t, int32_t, double*, double*);
  KV(int32_t, CoordinateExtractCount, int32_t);
  KV(const char*, GetCoordSys);
  KV(double, AirDistNode, int32_t, int32_t);
  KV(int32_t, SwapOneWay);
  if (!SetDirectory || !NWLoad || !LinkMax || !NodeCoordYA || !GetLinkDistA || !CoordinateExtract) return;

  NWUnLoad();
  SetCoord(host::flag16(1));  // XYKm
  SetUnit(host::flag16(0));
  const std::string dir = host::data_dir + "store\\";
  SetDirectory(dir.c_str());
  SetEncryptionKey(4711);
  for (int cache = 0; cache <= 1; ++cache) {
    SetCoord3Cache(host::flag16(static_cast<int16_t>(cache)));
    HOST_CHECK(NWLoad("") == 0);
    HOST_CHECK(NWLoaded() == 1);
    HOST_CHECK(GetEncryptionKey() == 4711);
    HOST_CHECK(LinkMax() == 8);
    HOST_CHECK(NodeMax() == 5);
    HOST_CHECK(Valency(1) == 4);
    HOST_CHECK(Node2Link(1, 3) == 7 && Node2Link(1, 4) == 7);
    HOST_CHECK(Link2FromNode(7) == 1 && Link2ToNode(7) == 1);
    HOST_CHECK(CheckLink(3) == 0);
    HOST_CHECK(Link2FromNode(3) == -30);
    HOST_CHECK(NodeCoordX(5) == 2.0);
    const char* y = NodeCoordYA(5);
    HOST_CHECK(y && (std::strcmp(y, "0.5") == 0 || std::strcmp(y, "0,5") == 0));
    HOST_CHECK(std::fabs(GetLinkDist(1) - 1.0) < 1e-6);
    HOST_CHECK(std::fabs(GetLinkDistA(1) - 1.0f) < 1e-6f);
    HOST_CHECK(NetworkLength() > 7.0);
    HOST_CHECK(CoordinateExtractCount(8) == 2);
    double vx = 0, vy = 0;
    HOST_CHECK(CoordinateExtract(8, 2, &vx, &vy) == 0 && vx == 2.0 && vy == -0.5);
    HOST_CHECK(CoordinateExtract(8, 3, &vx, &vy) == -30 && vx == 0.0);
    HOST_CHECK(std::strcmp(GetCoordSys(), "CoordSys Earth Projection 1, 104") == 0);
    HOST_CHECK(std::fabs(AirDistNode(2, 5) - std::sqrt(4.25)) < 1e-6);
    HOST_CHECK(SwapOneWay() == 0);
  }
  // A wrong key is refused and leaves nothing loaded.
  NWUnLoad();
  SetEncryptionKey(4712);
  HOST_CHECK(NWLoad("") == -31);
  HOST_CHECK(NWLoaded() == 0);
  HOST_CHECK(LinkMax() == -10);
  SetEncryptionKey(0);
  SetCoord(host::flag16(10));
}

HOST_TEST(coordinates_and_air_distance) {
  KV(void, SetCoord, int32_t);
  KV(int32_t, GetCoord);
  KV(void, SetUnit, int32_t);
  KV(int32_t, GetUnit);
  KV(void, SetCoord2, int32_t);
  KV(int32_t, GetCoord2);
  KV(void, SetCoordinateWindow, double);
  KV(double, GetCoordinateWindow);
  KV(void, SetEPSG, int32_t);
  KV(int32_t, GetEPSG);
  KV(void, GetCoordSysVB, char*, int32_t);
  KV(double, AirDistPos, double, double, double, double);
  KV(float, AirDistPosA, const char*, const char*, const char*, const char*);
  if (!SetCoord || !AirDistPos || !AirDistPosA || !GetCoordinateWindow) return;
  SetCoord(host::flag16(10));
  HOST_CHECK(GetCoord() == 10);
  SetCoord(host::flag16(16));
  HOST_CHECK(GetCoord() == 10);
  HOST_CHECK(std::fabs(AirDistPos(0, 0, 1, 0) - 111.3195) < 1e-3);
  HOST_CHECK(AirDistPos(181, 0, 0, 0) == -30.0);
  HOST_CHECK(std::fabs(AirDistPosA("0", "0", "1", "0") - 111.3195f) < 1e-2f);
  HOST_CHECK(AirDistPosA("0", "0", "1,0", "0") == -51.0f);
  SetUnit(host::flag16(1));
  HOST_CHECK(GetUnit() == 1);
  HOST_CHECK(std::fabs(AirDistPos(0, 0, 1, 0) - 111.3195 / 1.609344) < 1e-3);
  SetUnit(host::flag16(0));
  SetCoord(host::flag16(7));
  HOST_CHECK(std::fabs(AirDistPos(0, 0, 3, 4) - 0.005) < 1e-9);
  SetCoord(host::flag16(10));
  SetCoord2(host::flag16(2));
  HOST_CHECK(GetCoord2() == 0);
  SetCoordinateWindow(12.5);
  HOST_CHECK(GetCoordinateWindow() == 12.5);
  SetCoordinateWindow(20);
  SetEPSG(31467);
  HOST_CHECK(GetEPSG() == 31467);
  SetEPSG(4326);
  char buf[4] = {'x', 'x', 'x', 'x'};
  GetCoordSysVB(buf, 3);
  HOST_CHECK(std::strlen(buf) <= 3);
}
