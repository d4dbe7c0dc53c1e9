// A 32-bit host that calls korvo.dll the way Visual Basic and MapBasic
// Declare statements do: LoadLibrary, GetProcAddress by plain name, and
// standard-call function types.
#pragma once
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace host {

extern HMODULE korvo;
extern std::string data_dir;  // fixture folder given on the command line, ending in '\'
extern int failures;

// Resolves an export by its undecorated name; a missing one is a failure.
FARPROC resolve(const char* name);
template <class F>
F fn(const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(resolve(name)));
}

// A 16-bit flag in a 32-bit slot whose high half holds garbage.
inline int32_t flag16(int16_t v) { return static_cast<int32_t>(0x5A5A0000u | static_cast<uint16_t>(v)); }

struct Registrar {
  Registrar(const char* name, void (*f)());
};

}  // namespace host

#define HOST_CHECK(cond)                                                              \
  do {                                                                                \
    if (!(cond)) {                                                                    \
      std::printf("  FAILED %s:%d: %s\n", __FILE__, __LINE__, #cond);                 \
      ++host::failures;                                                               \
    }                                                                                 \
  } while (0)

#define HOST_TEST(name)                                 \
  static void name();                                   \
  static host::Registrar registrar_##name(#name, name); \
  static void name()

// Declares a local pointer `name` of type ret(__stdcall*)(args) bound to the export.
#define KV(ret, name, ...) auto name = host::fn<ret(__stdcall*)(__VA_ARGS__)>(#name)
