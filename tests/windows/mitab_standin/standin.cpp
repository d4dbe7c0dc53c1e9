// A stand-in for the TAB library's C interface: the same decorated
// standard-call exports (see mitab.def), each call appended to
// "mitab_calls.log" beside the DLL. create() makes the four table files so
// that the caller's clean-up can be checked; it fails like the real library
// when the file cannot be created.
#include <windows.h>

#include <cstdio>
#include <string>

#ifndef STANDIN_VERSION
#define STANDIN_VERSION 1007000
#endif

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
  p = p.substr(0, p.find_last_of("\\/") + 1) + "mitab_calls.log";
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

struct Dataset {
  std::string base;
};
struct Feature {
  int cls;
};

bool touch(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::fclose(f);
  return true;
}

}  // namespace

extern "C" {

int __stdcall standin_getlibversion() { return STANDIN_VERSION; }

void* __stdcall standin_create(const char* file, const char* type, const char* cs, double north, double south,
                               double east, double west) {
  log("create " + final_name(file) + "|" + type + "|" + cs + "|" + num(north) + " " + num(south) + " " + num(east) +
      " " + num(west));
  std::string f = file;
  std::string base = f.size() > 4 ? f.substr(0, f.size() - 4) : f;
  if (!touch(f)) return nullptr;
  for (const char* e : {".map", ".dat", ".id"}) touch(base + e);
  return new Dataset{base};
}

int __stdcall standin_add_field(void*, const char* name, int type, int width, int dec, int indexed, int unique) {
  log(std::string("add_field ") + name + " " + std::to_string(type) + " " + std::to_string(width) + " " +
      std::to_string(dec) + " " + std::to_string(indexed) + " " + std::to_string(unique));
  return 0;
}

void* __stdcall standin_create_feature(void*, int cls) {
  log("create_feature " + std::to_string(cls));
  return new Feature{cls};
}

void __stdcall standin_set_field(void*, int i, const char* v) { log("set_field " + std::to_string(i) + " " + v); }

void __stdcall standin_set_points(void*, int part, int n, double* x, double* y) {
  std::string l = "set_points " + std::to_string(part) + " " + std::to_string(n);
  for (int i = 0; i < n; ++i) l += " " + num(x[i]) + "," + num(y[i]);
  log(l);
}

void __stdcall standin_set_pen(void*, int w, int p, int c) {
  log("set_pen " + std::to_string(w) + " " + std::to_string(p) + " " + std::to_string(c));
}

void __stdcall standin_set_brush(void*, int fc, int bc, int p, int t) {
  log("set_brush " + std::to_string(fc) + " " + std::to_string(bc) + " " + std::to_string(p) + " " + std::to_string(t));
}

void __stdcall standin_set_symbol(void*, int shape, int size, int color) {
  log("set_symbol " + std::to_string(shape) + " " + std::to_string(size) + " " + std::to_string(color));
}

int __stdcall standin_write_feature(void*, void*) {
  log("write_feature");
  return 1;
}

void __stdcall standin_destroy_feature(void* f) {
  log("destroy_feature");
  delete static_cast<Feature*>(f);
}

void __stdcall standin_close(void* d) {
  log("close");
  delete static_cast<Dataset*>(d);
}

}  // extern "C"
