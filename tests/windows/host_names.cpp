// External IDs and road names through the DLL, on the scrambled fixture
// network a Linux test wrote into <data>\names\.
#include <cstdio>
#include <cstring>
#include <string>

#include "host.h"

HOST_TEST(names_external_ids) {
  KV(void, SetDirectory, const char*);
  KV(int32_t, ExternIDimport, const char*);
  KV(int32_t, ExternIDimport2, const char*, const char*, int32_t);
  KV(int32_t, ExternIDopen, int32_t);
  KV(int32_t, ExternIDfindIndex, const char*);
  KV(const char*, ExternIDfindID, int32_t);
  KV(void, ExternIDfindIDVB, int32_t, char*, int32_t);
  if (!SetDirectory || !ExternIDimport || !ExternIDimport2 || !ExternIDopen || !ExternIDfindIndex ||
      !ExternIDfindID || !ExternIDfindIDVB)
    return;
  const std::string dir = host::data_dir + "names\\";
  SetDirectory(dir.c_str());
  HOST_CHECK(ExternIDimport((dir + "ids.txt").c_str()) == 0);
  HOST_CHECK(ExternIDfindIndex("B2") == -19);
  for (int16_t flag : {0, 1}) {
    HOST_CHECK(ExternIDopen(host::flag16(flag)) == 0);
    HOST_CHECK(ExternIDfindIndex("B2") == 2);
    HOST_CHECK(ExternIDfindIndex("A2") == 0);
    const char* id = ExternIDfindID(3);
    HOST_CHECK(id && std::strcmp(id, "A1") == 0);
    char vb[8];
    std::memset(vb, 'x', sizeof vb);
    ExternIDfindIDVB(1, vb, 2);
    HOST_CHECK(std::strcmp(vb, "A1") == 0);
  }
  HOST_CHECK(ExternIDimport((dir + "missing.txt").c_str()) == -40);

  HOST_CHECK(ExternIDimport2((dir + "roads.dbf").c_str(), "osm", 0) == 0);
  HOST_CHECK(ExternIDopen(host::flag16(0)) == 0);
  HOST_CHECK(ExternIDfindIndex("-70") == 1);
  HOST_CHECK(std::strcmp(ExternIDfindID(3), "123456") == 0);
  HOST_CHECK(ExternIDimport2((dir + "roads.dbf").c_str(), "name", 0) == 0);

  // Enough lines for a merge of two sorted chunks through temporary files.
  const std::string big = dir + "many.txt";
  if (FILE* f = std::fopen(big.c_str(), "wb")) {
    for (int i = 0; i < 150000; ++i) std::fprintf(f, "%d\r\n", (i * 7919) % 150000 - 500);
    std::fclose(f);
  }
  HOST_CHECK(ExternIDimport(big.c_str()) == 0);
  HOST_CHECK(ExternIDopen(host::flag16(0)) == 0);
  HOST_CHECK(ExternIDfindIndex("-500") == 1);
  HOST_CHECK(ExternIDfindIndex("149499") > 0);
  HOST_CHECK(std::strcmp(ExternIDfindID(2), "7419") == 0);
  std::remove(big.c_str());
}

HOST_TEST(names_road_layers) {
  KV(void, SetDirectory, const char*);
  KV(void, SetEncryptionKey, int32_t);
  KV(int32_t, NWLoad, const char*);
  KV(void, NWUnLoad);
  KV(int32_t, RoadNameCreate, int32_t, const char*);
  KV(int32_t, RoadNameCreate2, int32_t, const char*, const char*, const char*, int32_t, int32_t);
  KV(int32_t, RoadNameLoad, int32_t, int32_t);
  KV(void, RoadNameClose, int32_t);
  KV(const char*, RoadName1_Get, int32_t, int32_t, int32_t*);
  KV(const char*, RoadName2_Get, int32_t, int32_t, int32_t*);
  KV(int32_t, RoadNameID_Get, int32_t, int32_t);
  if (!SetDirectory || !SetEncryptionKey || !NWLoad || !NWUnLoad || !RoadNameCreate || !RoadNameCreate2 ||
      !RoadNameLoad || !RoadNameClose || !RoadName1_Get || !RoadName2_Get || !RoadNameID_Get)
    return;
  const std::string dir = host::data_dir + "names\\";
  NWUnLoad();
  SetDirectory(dir.c_str());
  SetEncryptionKey(99);
  HOST_CHECK(NWLoad("") == 0);
  RoadNameClose(1);
  RoadNameClose(12);
  HOST_CHECK(RoadNameCreate(1, (dir + "names.txt").c_str()) == 0);
  HOST_CHECK(RoadNameCreate2(12, (dir + "roads.dbf").c_str(), "name", "", 0, 0) == 0);
  HOST_CHECK(RoadNameLoad(100, host::flag16(0)) == -30);
  for (int16_t flag : {0, 1}) {
    HOST_CHECK(RoadNameLoad(1, host::flag16(flag)) == 0);
    HOST_CHECK(RoadNameLoad(12, host::flag16(flag)) == 0);
    int32_t err = 7;
    const char* name = RoadName1_Get(1, 3, &err);
    HOST_CHECK(err == 0 && name && std::strcmp(name, "Caf\xE9 Street") == 0);
    name = RoadName2_Get(1, 1, &err);
    HOST_CHECK(err == 0 && std::strcmp(name, " ") == 0);
    HOST_CHECK(RoadNameID_Get(1, 2) == 1);
    HOST_CHECK(RoadNameID_Get(1, 4) == -30);
    name = RoadName1_Get(12, 2, &err);
    HOST_CHECK(err == 0 && std::strcmp(name, "Oak") == 0);
    name = RoadName2_Get(12, 3, &err);
    HOST_CHECK(err == -30 && name && name[0] == '\0');
  }
  HOST_CHECK(RoadNameCreate(1, (dir + "names.txt").c_str()) == -48);
  RoadNameClose(1);
  HOST_CHECK(RoadNameID_Get(1, 1) == -49);
  NWUnLoad();
  HOST_CHECK(RoadNameID_Get(12, 1) == -10);
  SetEncryptionKey(0);
}
