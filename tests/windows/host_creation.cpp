// Network creation through the DLL: the Monaco links table as MIF (copied into
// the data folder by the Linux test MonacoWine.CopySourceForWineHost), then
// loading the new network.
#include <cmath>
#include <cstdio>
#include <string>

#include "host.h"

HOST_TEST(creation_monaco_mif) {
  KV(void, SetDirectory, const char*);
  KV(void, SetCoord, int32_t);
  KV(void, SetExtendedDataCheck, int32_t);
  KV(int32_t, GetExtendedDataCheck);
  KV(void, SetZLevelFile, const char*);
  KV(int32_t, NWCreateMIF, const char*, int32_t);
  KV(int32_t, NWCreateSHP, const char*, int32_t, const char*);
  KV(int32_t, NWCreateTAB, const char*, int32_t);
  KV(int32_t, NWCreateCGF, const char*, int32_t, const char*);
  KV(int32_t, NW3DNodesMIF, const char*, const char*);
  KV(int32_t, NWLoad, const char*);
  KV(void, NWUnLoad);
  KV(int32_t, NodeMax);
  KV(int32_t, LinkMax);
  KV(int32_t, Valency, int32_t);
  KV(double, NetworkLength);
  if (!SetDirectory || !SetCoord || !NWCreateMIF || !NWLoad || !NodeMax || !LinkMax || !SetExtendedDataCheck ||
      !GetExtendedDataCheck || !SetZLevelFile || !NWCreateSHP || !NWCreateTAB || !NWCreateCGF || !NW3DNodesMIF ||
      !NWUnLoad || !Valency || !NetworkLength)
    return;
  const std::string dir = host::data_dir + "creation\\";
  SetDirectory(dir.c_str());
  SetCoord(host::flag16(10));
  SetExtendedDataCheck(10);
  HOST_CHECK(GetExtendedDataCheck() == 10);
  SetZLevelFile("no-such-levels.txt");
  // The node-file switch arrives with garbage in its high half.
  const int32_t rc = NWCreateMIF("monaco_links", host::flag16(1));
  HOST_CHECK(rc == 0);
  SetExtendedDataCheck(0);
  SetZLevelFile("elevation.txt");
  if (rc != 0) {
    std::printf("  NWCreateMIF returned %d\n", rc);
    return;
  }
  HOST_CHECK(NWLoad("") == 0);
  HOST_CHECK(NodeMax() == 947);
  HOST_CHECK(LinkMax() == 1170);
  HOST_CHECK(Valency(1) == 5);
  HOST_CHECK(std::fabs(NetworkLength() - 68.9) < 0.1);
  NWUnLoad();
  // The 3D-node check of a missing source leaves the network alone; a failed
  // creation removes it, so that no load picks up a network the report
  // calls failed.
  HOST_CHECK(NW3DNodesMIF("monaco_links", "no-such-levels.txt") == -32);
  HOST_CHECK(NWLoad("") == 0);
  HOST_CHECK(LinkMax() == 1170);
  NWUnLoad();
  HOST_CHECK(NWCreateSHP("monaco_links", 0, "") == -32);
  HOST_CHECK(NWLoad("") == -31);
  HOST_CHECK(NWCreateTAB("monaco_links", 0) == -32);
  HOST_CHECK(NWCreateCGF("monaco_links", 0, "") == -32);
  HOST_CHECK(NWLoad("") == -31);
}
