/*
 * Checks NodeCreate through the DLL: -10 with no network, then, with the gisout fixture loaded, a
 * MIF node layer in format 2 and a shapefile in format 1.
 */
#include <cstdio>
#include <fstream>
#include <sstream>

#include "host.h"

// Without a TAB library beside korvo.dll the TAB format writes MIF/MID.
HOST_TEST(gisout_node_create) {
  KV(void, SetDirectory, const char*);
  KV(int32_t, NWLoad, const char*);
  KV(void, NWUnLoad);
  KV(void, SetGISFormat, int32_t);
  KV(int32_t, NodeCreate);
  if (!SetDirectory || !NWLoad || !NWUnLoad || !SetGISFormat || !NodeCreate) return;
  NWUnLoad();
  HOST_CHECK(NodeCreate() == -10);
  std::string dir = host::data_dir + "gisout\\";
  SetDirectory(dir.c_str());
  if (NWLoad("") != 0) {
    std::printf("  (no gisout fixture in %s)\n", dir.c_str());
    return;
  }
  // Old outputs are deleted first, so the file checks below see only what this run wrote.
  for (const char* e : {"node.mif", "node.shp", "node.tab"}) DeleteFileA((dir + e).c_str());
  SetGISFormat(2);
  HOST_CHECK(NodeCreate() == 0);
  std::ifstream f(dir + "node.mif", std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  HOST_CHECK(s.str().find("Columns 2\r\n  ID Integer\r\n  Valency Integer\r\nData\r\n") != std::string::npos);
  HOST_CHECK(s.str().find("Point 1 1\r\n    Symbol(34,0,5)\r\n") != std::string::npos);
  // Format 2 must leave no node.tab behind.
  HOST_CHECK(GetFileAttributesA((dir + "node.tab").c_str()) == INVALID_FILE_ATTRIBUTES);
  SetGISFormat(1);
  HOST_CHECK(NodeCreate() == 0);
  HOST_CHECK(GetFileAttributesA((dir + "node.shp").c_str()) != INVALID_FILE_ATTRIBUTES);
  // Back to format 2, which the other tests expect.
  SetGISFormat(2);
  NWUnLoad();
}
