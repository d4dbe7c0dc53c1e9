// A stand-in for MapInfo's feature access library, bound by ordinal: each
// call appended to "mfal_calls.log" beside the DLL.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

HMODULE self() {
  HMODULE h = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCSTR>(&self), &h);
  return h;
}

void log(const std::string& line) {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(self(), path, MAX_PATH);
  std::string p(path, n);
  p = p.substr(0, p.find_last_of("\\/") + 1) + "mfal_calls.log";
  if (FILE* f = std::fopen(p.c_str(), "ab")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

// The library writes beside the final table under a temporary mark
// (name.~xxxxxxxx.tab); the log names the final table.
std::string final_name(std::string f) {
  const std::size_t mark = f.find(".~");
  if (mark != std::string::npos) f.erase(mark, f.find('.', mark + 1) - mark);
  return f;
}

std::string num(double v) {
  char b[64];
  std::snprintf(b, sizeof b, "%.15g", v);
  return b;
}
template <class T>
T at(const void* base, int off) {
  T v;
  std::memcpy(&v, static_cast<const char*>(base) + off, sizeof v);
  return v;
}

}  // namespace

extern "C" {

int mfal_init(int interface_number) {
  log("init " + std::to_string(interface_number));
  return 1;
}

int mfal_coordsys(const char* text, void* value) {
  log(std::string("coordsys ") + text);
  std::memcpy(value, "CS", 3);
  return 1;
}

void* mfal_create(const char* file, void* defs, int count, void* cs, int mode) {
  std::string l = "create " + final_name(file) + " " + std::to_string(count);
  for (int i = 0; i < count; ++i) {
    const unsigned char* d = static_cast<const unsigned char*>(defs) + 40 * i;
    l += " " + std::string(reinterpret_cast<const char*>(d)) + ":" + std::to_string(d[32]) + ":" +
         std::to_string(d[33]) + ":" + std::to_string(d[34]);
  }
  l += std::string(" ") + static_cast<const char*>(cs) + " " + std::to_string(mode);
  log(l);
  FILE* f = std::fopen(file, "wb");
  if (!f) return nullptr;
  std::fclose(f);
  static int table;
  return &table;
}

int mfal_write(void*, const char* values, void* g, int* id) {
  int32_t kind = at<int32_t>(g, 0);
  std::string l = "write " + std::to_string(kind) + " [" + values + "]";
  if (kind == 201) {
    l += " " + num(at<double>(g, 8)) + "," + num(at<double>(g, 16)) + " symbol " + std::to_string(at<int16_t>(g, 24)) +
         "," + std::to_string(at<int32_t>(g, 28)) + "," + std::to_string(at<int16_t>(g, 32));
  }
  log(l);
  *id = 1;
  return 1;
}

int mfal_close(void*) {
  log("close");
  return 1;
}

}  // extern "C"
