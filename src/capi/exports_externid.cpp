// External link IDs.
#include "capi/boundary.h"
#include "capi/library.h"
#include "base/numtext.h"
#include "korvo.h"
#include "network/externid.h"

using namespace korvo;

namespace {
std::string text_of(const char* s) { return s ? s : ""; }
}  // namespace

KORVO_API(int32_t) ExternIDimport(const char* file) {
  return guard_int([&] {
    extern_import_file(kvbase(), text_of(file));
    return 0;
  });
}

KORVO_API(int32_t) ExternIDimport2(const char* table, const char* field, int32_t field_number) {
  return guard_int([&] {
    extern_import_table(kvbase(), text_of(table), text_of(field), field_number);
    return 0;
  });
}

KORVO_API(int32_t) ExternIDopen(int32_t flag) {
  return guard_int([&] {
    extern_open(kvbase(), static_cast<int16_t>(flag) == 1);
    return 0;
  });
}

KORVO_API(int32_t) ExternIDfindIndex(const char* id) {
  return guard_int([&] { return kvbase().externid.find_index(text_of(id)); });
}

KORVO_API(const char*) ExternIDfindID(int32_t record) {
  char* buf = buffers().extern_id;
  buf[0] = '\0';
  return guard_text([&] {
    copy_to_buffer(buf, 100, kvbase().externid.find_id(record));
    return static_cast<const char*>(buf);
  }, buf);
}

KORVO_API(void) ExternIDfindIDVB(int32_t record, char* buffer, int32_t n) {
  guard_void([&] { copy_vb(buffer, n, kvbase().externid.find_id(record)); });
}
