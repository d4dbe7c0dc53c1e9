// The reach of service areas and GeoJSON output through the DLL, on the
// Monaco roads (a MIF copy placed in the data folder's "isoreach" and
// "geojson" subfolders by the Linux test MonacoWine.CopySourceForWineHost).
// The files written here are read back by GDAL and shapely in
// tests/windows/gisout_readback.sh; the host checks what needs no reader.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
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

// Builds and loads the Monaco network (latitude-longitude, shortest distance
// in km) in the data folder's `sub`; false when the fixture is missing.
bool load_monaco(const char* sub) {
  KV(void, SetDirectory, const char*);
  KV(void, SetCoord, int32_t);
  KV(int32_t, NWCreateMIF, const char*, int32_t);
  KV(int32_t, NWLoad, const char*);
  KV(void, SetShortest);
  if (!SetDirectory || !SetCoord || !NWCreateMIF || !NWLoad || !SetShortest) return false;
  const std::string dir = host::data_dir + sub + "\\";
  SetDirectory(dir.c_str());
  SetCoord(host::flag16(10));
  const int32_t rc = NWCreateMIF("monaco_links", 0);
  HOST_CHECK(rc == 0);
  if (rc != 0) {
    std::printf("  (NWCreateMIF in %s gave %d)\n", dir.c_str(), rc);
    return false;
  }
  HOST_CHECK(NWLoad("") == 0);
  SetShortest();
  return true;
}

}  // namespace

// The setting alone: the double and float entries, ignored values.
HOST_TEST(isoreach_setting) {
  KV(void, SetIsoReach, double);
  KV(void, SetIsoReachA, float);
  KV(double, GetIsoReach);
  if (!SetIsoReach || !SetIsoReachA || !GetIsoReach) return;
  HOST_CHECK(GetIsoReach() == 0.0);
  SetIsoReach(0.25);
  HOST_CHECK(GetIsoReach() == 0.25);
  SetIsoReachA(0.5f);
  HOST_CHECK(GetIsoReach() == 0.5);
  SetIsoReachA(0.1f);
  HOST_CHECK(GetIsoReach() == static_cast<double>(0.1f));
  for (double bad : {-1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    SetIsoReach(bad);
    SetIsoReachA(static_cast<float>(bad));
    HOST_CHECK(GetIsoReach() == static_cast<double>(0.1f));
  }
  SetIsoReach(0.0);
  HOST_CHECK(GetIsoReach() == 0.0);
}

// IsoPoly2 on Monaco without the reach, with it, and with it set back to 0:
// the last is byte for byte the first; the reached areas differ (their
// shapes are judged by shapely in gisout_readback.sh). Each call starts the
// random sequence that jitters the sites afresh, as in a new process.
HOST_TEST(isoreach_monaco) {
  KV(void, SetIsoReach, double);
  KV(void, SetIsoReachA, float);
  KV(double, GetIsoReach);
  KV(void, SetGISFormat, int32_t);
  KV(int32_t, NodeListSet, int32_t, int32_t);
  KV(void, StepsClear);
  KV(void, StepsAdd, double);
  KV(void, NWUnLoad);
  KV(int32_t, IsoPoly2, const char*, int32_t, int32_t, double, double, double, double);
  KV(int32_t, IsoPoly2Fast, const char*, int32_t, int32_t, double);
  KV(void, SetRandomSeed, int32_t);
  if (!SetIsoReach || !SetIsoReachA || !GetIsoReach || !SetGISFormat || !NodeListSet || !StepsClear || !StepsAdd ||
      !NWUnLoad || !IsoPoly2 || !IsoPoly2Fast || !SetRandomSeed)
    return;
  if (!load_monaco("isoreach")) return;
  const std::string dir = host::data_dir + "isoreach\\";
  SetGISFormat(0);  // MIF: text without dates, so equal runs give equal bytes
  StepsClear();
  StepsAdd(0.5);
  StepsAdd(1.0);
  HOST_CHECK(NodeListSet(1, 100) == 0);
  HOST_CHECK(NodeListSet(2, 900) == 0);
  auto poly2 = [&](const char* name, int16_t bands) {
    SetRandomSeed(0);
    return IsoPoly2(name, 2, host::flag16(bands), 0, 0, 0, 0);
  };
  HOST_CHECK(poly2("reach_off", 0) == 0);
  SetIsoReach(0.05);
  HOST_CHECK(poly2("reach_on", 0) == 0);
  HOST_CHECK(poly2("reach_on_bands", 1) == 0);
  SetIsoReachA(0.05f);
  HOST_CHECK(IsoPoly2Fast("reach_on_fast", 2, host::flag16(0), 0.2) == 0);
  SetIsoReach(0.0);
  HOST_CHECK(GetIsoReach() == 0.0);
  HOST_CHECK(poly2("reach_zero", 0) == 0);

  const std::string off_mif = slurp(dir + "reach_off.mif");
  HOST_CHECK(off_mif.find("Region") != std::string::npos);
  HOST_CHECK(off_mif == slurp(dir + "reach_zero.mif"));
  HOST_CHECK(slurp(dir + "reach_off.mid") == slurp(dir + "reach_zero.mid"));
  HOST_CHECK(off_mif != slurp(dir + "reach_on.mif"));
  StepsClear();
  SetGISFormat(2);
  NWUnLoad();
}

// Every layer kind as GeoJSON and, as the readers' reference, as a shapefile:
// <kind>_8.geojson and <kind>_1.shp in the data folder's "geojson".
HOST_TEST(gisout_geojson_monaco) {
  KV(void, SetGISFormat, int32_t);
  KV(int32_t, NodeListSet, int32_t, int32_t);
  KV(void, StepsClear);
  KV(void, StepsAdd, double);
  KV(void, NWUnLoad);
  KV(int32_t, NodeCreate);
  KV(int32_t, NWExport, const char*);
  KV(int32_t, RouteFileCreate, const char*, int32_t);
  KV(int32_t, RouteFileFieldAdd, const char*, int32_t, int32_t, int32_t);
  KV(int32_t, RouteFileRecordAdd, int32_t, const char*);
  KV(int32_t, RouteFileRecordAddSection, int32_t, double, double);
  KV(int32_t, RouteFileRecordAddCustomSection, double, double, double, double);
  KV(int32_t, RouteFileClose);
  KV(int32_t, IsoPoly2, const char*, int32_t, int32_t, double, double, double, double);
  KV(int32_t, IsoPoly3, const char*, double, int32_t, int32_t, double, double, double, double);
  KV(int32_t, IsoPoly4, const char*, double, int32_t, double, double, double, double);
  KV(int32_t, IsoLink2, const char*, int32_t);
  KV(int32_t, IsoGrid, int32_t, double, double, double, double, int32_t, int32_t, double);
  if (!SetGISFormat || !NodeListSet || !StepsClear || !StepsAdd || !NWUnLoad || !NodeCreate || !NWExport ||
      !RouteFileCreate || !RouteFileFieldAdd || !RouteFileRecordAdd || !RouteFileRecordAddSection ||
      !RouteFileRecordAddCustomSection || !RouteFileClose || !IsoPoly2 || !IsoPoly3 || !IsoPoly4 || !IsoLink2 ||
      !IsoGrid)
    return;
  if (!load_monaco("geojson")) return;
  const std::string dir = host::data_dir + "geojson\\";
  StepsClear();
  for (double s : {0.5, 1.0, 1.5}) StepsAdd(s);
  HOST_CHECK(NodeListSet(1, 100) == 0);
  HOST_CHECK(NodeListSet(2, 900) == 0);

  struct Layer {
    const char* kind;
    int32_t (*call)(const char* name);
    const char* fixed;  // the file name the call writes when it takes none
  };
  // Captureless calls: the exports are looked up again inside each.
  static const Layer layers[] = {
      {"nodes", [](const char*) { return host::fn<int32_t(__stdcall*)()>("NodeCreate")(); }, "node"},
      {"links", [](const char* p) { return host::fn<int32_t(__stdcall*)(const char*)>("NWExport")(p); }, nullptr},
      {"routes",
       [](const char* p) {
         KV(int32_t, RouteFileCreate, const char*, int32_t);
         KV(int32_t, RouteFileFieldAdd, const char*, int32_t, int32_t, int32_t);
         KV(int32_t, RouteFileRecordAdd, int32_t, const char*);
         KV(int32_t, RouteFileRecordAddSection, int32_t, double, double);
         KV(int32_t, RouteFileRecordAddCustomSection, double, double, double, double);
         KV(int32_t, RouteFileClose);
         int32_t rc = RouteFileCreate(p, 2);
         if (!rc) rc = RouteFileFieldAdd("Name", 1, 20, 0);
         if (!rc) rc = RouteFileFieldAdd("Km", 5, 0, 0);
         if (!rc) rc = RouteFileRecordAdd(2, "\"two links\",0.5");
         if (!rc) rc = RouteFileRecordAddSection(3, 0.0, 1.0);
         if (!rc) rc = RouteFileRecordAddSection(4, 1.0, 0.25);
         if (!rc) rc = RouteFileRecordAdd(1, "\"free\",1.5");
         if (!rc) rc = RouteFileRecordAddCustomSection(7.42, 43.73, 7.43, 43.74);
         return rc ? rc : RouteFileClose();
       },
       nullptr},
      {"polygons",
       [](const char* p) {
         return host::fn<int32_t(__stdcall*)(const char*, int32_t, int32_t, double, double, double, double)>(
             "IsoPoly2")(p, 1, host::flag16(1), 0, 0, 0, 0);
       },
       nullptr},
      {"cells",
       [](const char* p) {
         return host::fn<int32_t(__stdcall*)(const char*, double, int32_t, int32_t, double, double, double,
                                             double)>("IsoPoly3")(p, 2.0, 1, 0, 0, 0, 0, 0);
       },
       nullptr},
      {"centres",
       [](const char* p) {
         return host::fn<int32_t(__stdcall*)(const char*, double, int32_t, double, double, double, double)>(
             "IsoPoly4")(p, 3.0, 2, 0, 0, 0, 0);
       },
       nullptr},
      {"isolinks", [](const char* p) { return host::fn<int32_t(__stdcall*)(const char*, int32_t)>("IsoLink2")(p, 1); },
       nullptr},
      {"grid",
       [](const char*) {
         return host::fn<int32_t(__stdcall*)(int32_t, double, double, double, double, int32_t, int32_t, double)>(
             "IsoGrid")(1, 7.405, 43.725, 7.44, 43.755, 20, 20, 0.0);
       },
       "isogrid"},
  };
  static const char* const shp_parts[] = {".shp", ".shx", ".dbf", ".prj", ".cpg"};
  for (const Layer& l : layers) {
    for (int32_t fmt : {1, 8}) {
      SetGISFormat(fmt);
      const std::string name = dir + l.kind + "_" + std::to_string(fmt);
      const int32_t rc = l.call(name.c_str());
      if (rc != 0) std::printf("  %s in format %d gave %d\n", l.kind, fmt, rc);
      HOST_CHECK(rc == 0);
      if (!l.fixed) continue;
      // Fixed names: keep this format's files apart.
      if (fmt == 8) {
        HOST_CHECK(MoveFileExA((dir + l.fixed + ".geojson").c_str(), (name + ".geojson").c_str(),
                               MOVEFILE_REPLACE_EXISTING));
      } else {
        for (const char* e : shp_parts) {
          const std::string from = dir + l.fixed + e;
          if (GetFileAttributesA(from.c_str()) != INVALID_FILE_ATTRIBUTES)
            HOST_CHECK(MoveFileExA(from.c_str(), (name + e).c_str(), MOVEFILE_REPLACE_EXISTING));
        }
      }
    }
  }
  const std::string nodes = slurp(dir + "nodes_8.geojson");
  HOST_CHECK(nodes.rfind("{", 0) == 0 && nodes.find("\"FeatureCollection\"") != std::string::npos);
  HOST_CHECK(nodes.find("\"crs\"") == std::string::npos);  // latitude-longitude: RFC 7946
  StepsClear();
  SetGISFormat(2);
  NWUnLoad();
}
