// Error texts and generic settings.
#include "capi/boundary.h"
#include "capi/library.h"
#include "base/numtext.h"
#include "base/random.h"
#include "korvo.h"

using namespace korvo;

KORVO_API(const char*) ErrorMsg(int32_t code) {
  char* buf = buffers().error;
  copy_to_buffer(buf, 240, error_message(code));
  return buf;
}

KORVO_API(void) ErrorMsgVB(int32_t code, char* buffer, int32_t n) {
  copy_vb(buffer, n, error_message(code));
}

KORVO_API(void) SetDirectory(const char* directory) {
  guard_void([&] { kvbase().set_directory(directory ? directory : ""); });
}

KORVO_API(void) SetGISFormat(int32_t format) {
  guard_setting([&] {
    kvbase().set_gis_format(format);
    kvcalc().set_gis_format(format);
  });
}

KORVO_API(int32_t) GetGISFormat(void) { return read_setting([&] { return kvbase().gis_format(); }); }

KORVO_API(void) SetRandomSeed(int32_t seed) { shared_random().reset(static_cast<uint32_t>(seed)); }
