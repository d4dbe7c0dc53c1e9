// Drives korvo.dll beside a stand-in TAB library: NodeCreate in the TAB
// format must go through the library's calls (current version) or fall back
// to MIF/MID (rejected version); "mfal" drives the feature access library.
// Arguments: korvo.dll path, the wine data folder of the Linux build,
// "current", "old" or "mfal".
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {
int failures = 0;
#define CHECK(c)                                                 \
  do {                                                           \
    if (!(c)) {                                                  \
      std::printf("  FAILED %s:%d: %s\n", __FILE__, __LINE__, #c); \
      ++failures;                                                \
    }                                                            \
  } while (0)

std::string slurp(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}
bool exists(const std::string& p) { return GetFileAttributesA(p.c_str()) != INVALID_FILE_ATTRIBUTES; }
size_t count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  std::string dll = argv[1], data = argv[2], mode = argv[3];
  if (data.back() != '\\') data += '\\';
  HMODULE k = LoadLibraryA(dll.c_str());
  if (!k) return 2;
  auto SetDirectory = reinterpret_cast<void(__stdcall*)(const char*)>(reinterpret_cast<void*>(GetProcAddress(k, "SetDirectory")));
  auto NWLoad = reinterpret_cast<int32_t(__stdcall*)(const char*)>(reinterpret_cast<void*>(GetProcAddress(k, "NWLoad")));
  auto SetGISFormat = reinterpret_cast<void(__stdcall*)(int32_t)>(reinterpret_cast<void*>(GetProcAddress(k, "SetGISFormat")));
  auto NodeCreate = reinterpret_cast<int32_t(__stdcall*)()>(reinterpret_cast<void*>(GetProcAddress(k, "NodeCreate")));
  if (!SetDirectory || !NWLoad || !SetGISFormat || !NodeCreate) return 2;

  char path[MAX_PATH];
  GetModuleFileNameA(k, path, MAX_PATH);
  std::string here(path);
  here = here.substr(0, here.find_last_of("\\/") + 1);
  std::string log = here + (mode == "mfal" ? "mfal_calls.log" : "mitab_calls.log");
  std::string net = data + "gisout\\";
  for (const char* e : {".tab", ".map", ".dat", ".id", ".mif", ".mid"}) DeleteFileA((net + "node" + e).c_str());
  DeleteFileA(log.c_str());

  SetDirectory(net.c_str());
  CHECK(NWLoad("") == 0);
  SetGISFormat(mode == "mfal" ? 7 : 2);
  CHECK(NodeCreate() == 0);
  std::string calls = slurp(log);
  if (mode == "current") {
    CHECK(calls.find("create " + net + "node.tab|tab|CoordSys Earth Projection 1, 104|0 0 0 0\n") == 0);
    CHECK(calls.find("add_field ID 2 8 0 0 0\nadd_field Valency 2 3 0 0 0\n") != std::string::npos);
    CHECK(count(calls, "create_feature 1\n") == 3);
    CHECK(count(calls, "set_symbol 34 5 0\n") == 3);
    CHECK(count(calls, "write_feature\ndestroy_feature\n") == 3);
    CHECK(calls.find("set_points 0 1 1,1\n") != std::string::npos);
    CHECK(calls.find("set_field 1 2\n") != std::string::npos);  // the middle node has valency 2
    CHECK(calls.size() >= 6 && calls.compare(calls.size() - 6, 6, "close\n") == 0);
    CHECK(exists(net + "node.tab"));
    CHECK(!exists(net + "node.mif"));
    // a folder that cannot be written: the library gives no dataset, the call reports -32
    std::string gone = net + "missing\\";
    SetDirectory(gone.c_str());
    CHECK(NodeCreate() == -32);
  } else if (mode == "mfal") {
    CHECK(calls.find("init 1500\ncoordsys CoordSys Earth Projection 1, 104\ncreate " + net +
                     "node.tab 2 ID:3:8:0 Valency:3:3:0 CS 5\n") == 0);
    CHECK(calls.find("write 201 [1\t2] 1,0 symbol 34,0,5\n") != std::string::npos);
    CHECK(count(calls, "write 201 ") == 3);
    CHECK(calls.size() >= 6 && calls.compare(calls.size() - 6, 6, "close\n") == 0);
    CHECK(!exists(net + "node.mif"));
  } else {
    CHECK(calls.find("create ") == std::string::npos);
    CHECK(exists(net + "node.mif"));
    CHECK(slurp(net + "node.mif").find("Point 1 1\r\n    Symbol(34,0,5)\r\n") != std::string::npos);
  }
  FreeLibrary(k);
  std::printf("gisout TAB binding (%s): %s\n", mode.c_str(), failures ? "FAILED" : "ok");
  return failures ? 1 : 0;
}
