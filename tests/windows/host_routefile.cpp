// A route file and the result marks through the DLL, on a fixture network
// that a Linux test wrote into <data>\routefile\.
#include <fstream>
#include <sstream>
#include <string>

#include "host.h"

namespace {
std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}
}  // namespace

HOST_TEST(routefile_sections_and_marks) {
  KV(void, SetDirectory, const char*);
  KV(void, SetCoord, int32_t);
  KV(int32_t, NWLoad, const char*);
  KV(void, NWUnLoad);
  KV(void, SetGISFormat, int32_t);
  KV(int32_t, RouteFileCreate, const char*, int32_t);
  KV(int32_t, RouteFileFieldAdd, const char*, int32_t, int32_t, int32_t);
  KV(int32_t, RouteFileRecordAdd, int32_t, const char*);
  KV(int32_t, RouteFileRecordAddSection, int32_t, double, double);
  KV(int32_t, RouteFileRecordAddCustomSection, double, double, double, double);
  KV(int32_t, RouteFileClose);
  KV(int32_t, ResultFileClear, int32_t, int32_t);
  KV(int32_t, SetResultFileLink, const char*);
  if (!SetDirectory || !SetCoord || !NWLoad || !NWUnLoad || !SetGISFormat || !RouteFileCreate ||
      !RouteFileFieldAdd || !RouteFileRecordAdd || !RouteFileRecordAddSection || !RouteFileRecordAddCustomSection ||
      !RouteFileClose || !ResultFileClear || !SetResultFileLink)
    return;
  const std::string dir = host::data_dir + "routefile\\";
  NWUnLoad();
  HOST_CHECK(RouteFileCreate((dir + "route").c_str(), 1) == -10);
  SetCoord(host::flag16(1));  // XYKm
  SetDirectory(dir.c_str());
  if (NWLoad("") != 0) {
    std::printf("  (no routefile fixture in %s)\n", dir.c_str());
    return;
  }
  SetGISFormat(0);
  HOST_CHECK(RouteFileCreate((dir + "route").c_str(), 2) == 0);
  HOST_CHECK(RouteFileFieldAdd("Name", 1, 10, 0) == 0);
  HOST_CHECK(RouteFileFieldAdd("N", 2, 0, 0) == 0);
  HOST_CHECK(RouteFileFieldAdd("More", 2, 0, 0) == -30);
  HOST_CHECK(RouteFileRecordAdd(2, "\"a b\",3") == 0);
  HOST_CHECK(RouteFileRecordAddSection(1, 0.75, 0.25) == 0);
  HOST_CHECK(RouteFileRecordAddSection(1, 0, 1.5) == -30);
  HOST_CHECK(RouteFileRecordAddCustomSection(10, 10, 11, 12.5) == 0);
  HOST_CHECK(RouteFileRecordAddSection(2, 0, 1) == -30);
  HOST_CHECK(RouteFileClose() == 0);
  const std::string mif = slurp(dir + "route.mif");
  HOST_CHECK(mif.find("Pline multiple 2\r\n3\r\n3 1\r\n2 2\r\n1 1\r\n2\r\n10 10\r\n11 12.5\r\n") != std::string::npos);
  HOST_CHECK(slurp(dir + "route.mid") == "\"a b\",3\r\n");

  SetResultFileLink("links.dbf");
  HOST_CHECK(ResultFileClear(host::flag16(1), host::flag16(0)) == 0);
  const std::string table = slurp(dir + "links.dbf");
  HOST_CHECK(table.find("       0.000       0.000") != std::string::npos);
  SetResultFileLink("");
  SetGISFormat(2);
  NWUnLoad();
}
