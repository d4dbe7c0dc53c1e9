#include <cstdlib>
#include <cstring>
#include <vector>

#include "host.h"

namespace host {

HMODULE korvo = nullptr;
std::string data_dir;
int failures = 0;

namespace {
struct Entry {
  const char* name;
  void (*f)();
};
std::vector<Entry>& entries() {
  static std::vector<Entry> e;
  return e;
}
}  // namespace

Registrar::Registrar(const char* name, void (*f)()) { entries().push_back({name, f}); }

FARPROC resolve(const char* name) {
  FARPROC p = GetProcAddress(korvo, name);
  if (!p) {
    std::printf("  FAILED: export %s not found\n", name);
    ++failures;
  }
  return p;
}

}  // namespace host

int main(int argc, char** argv) {
  const char* dll = argc > 1 ? argv[1] : "korvo.dll";
  host::data_dir = argc > 2 ? argv[2] : ".";
  if (!host::data_dir.empty() && host::data_dir.back() != '\\' && host::data_dir.back() != '/') host::data_dir += '\\';
  host::korvo = LoadLibraryA(dll);
  if (!host::korvo) {
    std::printf("cannot load %s (error %lu)\n", dll, GetLastError());
    return 2;
  }
  int passed = 0, failed = 0;
  // KORVO_HOST_ONLY=<name> runs that test alone.
  const char* only = std::getenv("KORVO_HOST_ONLY");
  for (const auto& e : host::entries()) {
    if (only && *only && std::strcmp(only, e.name) != 0) continue;
    int before = host::failures;
    e.f();
    bool ok = host::failures == before;
    std::printf("%s %s\n", ok ? "ok    " : "FAILED", e.name);
    (ok ? passed : failed)++;
  }
  FreeLibrary(host::korvo);
  std::printf("%d passed, %d failed\n", passed, failed);
  if (passed + failed == 0) {
    std::printf("no checks ran\n");
    return 1;
  }
  return failed ? 1 : 0;
}
