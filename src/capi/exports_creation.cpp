// Network creation from polyline sources and the 3D-node check.
#include "creation/builder.h"
#include "creation/readers.h"
#include "capi/boundary.h"
#include "capi/library.h"
#include "host/progress.h"
#include "korvo.h"

using namespace korvo;
using namespace korvo::creation;

namespace {
std::string text(const char* s) { return s ? std::string(s) : std::string(); }

// An empty source name is refused before creation clears the folder's network.
int32_t create(int32_t format, const char* name, int32_t node_file, const char* coordsys) {
  if (no_file_name(name)) return refused(kFileError, false);
  return guard_int([&] {
    host::ProgressOwner progress(host::Event::NWCreate);
    return create_network(kvbase(), format, text(name), false, text(coordsys), static_cast<int16_t>(node_file) == 1);
  });
}

int32_t check(int32_t format, const char* name, const char* level_file) {
  if (no_file_name(name)) return refused(kFileError, false);
  return guard_int([&] {
    host::ProgressOwner progress(host::Event::NWCreate);
    return create_network(kvbase(), format, text(name), true, {}, false, text(level_file));
  });
}
}  // namespace

KORVO_API(int32_t) NWCreateMIF(const char* name, int32_t node_file) {
  return create(kSourceMIF, name, node_file, nullptr);
}
KORVO_API(int32_t) NWCreateSHP(const char* name, int32_t node_file, const char* coordsys) {
  return create(kSourceSHP, name, node_file, coordsys);
}
KORVO_API(int32_t) NWCreateTAB(const char* name, int32_t node_file) {
  return create(kSourceTAB, name, node_file, nullptr);
}
KORVO_API(int32_t) NWCreateCGF(const char* name, int32_t node_file, const char* coordsys) {
  return create(kSourceCGF, name, node_file, coordsys);
}

KORVO_API(int32_t) NW3DNodesMIF(const char* name, const char* level_file) { return check(kSourceMIF, name, level_file); }
KORVO_API(int32_t) NW3DNodesSHP(const char* name, const char* level_file) { return check(kSourceSHP, name, level_file); }
KORVO_API(int32_t) NW3DNodesTAB(const char* name, const char* level_file) { return check(kSourceTAB, name, level_file); }
KORVO_API(int32_t) NW3DNodesCGF(const char* name, const char* level_file) { return check(kSourceCGF, name, level_file); }

KORVO_API(void) SetExtendedDataCheck(int32_t angle) { guard_setting([&] { kvbase().ExtendedDataCheck = angle; }); }
KORVO_API(int32_t) GetExtendedDataCheck(void) { return read_setting([&] { return kvbase().ExtendedDataCheck; }); }

KORVO_API(void) SetZLevelFile(const char* name) {
  guard_void([&] { kvbase().ZLevelFile = text(name); });
}
