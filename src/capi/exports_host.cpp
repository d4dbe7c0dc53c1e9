// Host helpers. Each reports its own failures through its result.
#include "base/bounds.h"
#include "host/hosthelpers.h"
#include "capi/library.h"
#include "korvo.h"
#include "network/coords.h"
#include "platform/platform.h"

using namespace korvo;

namespace {
template <class F>
int32_t or_else(int32_t failed, F&& f) noexcept {
  try {
    return f();
  } catch (...) {
    return failed;
  }
}
std::string text_of(const char* s) { return s ? s : ""; }
}  // namespace

KORVO_API(int32_t) RegistryUnit(void) {
  return or_else(0, [] { return hosthelp::registry_unit(); });
}

KORVO_API(int32_t) CoordinateCode(const char* file) {
  return or_else(-10, [&] { return hosthelp::coordinate_code(text_of(file)); });
}

KORVO_API(int32_t) ObjectType(const char* file) {
  return or_else(-10, [&] { return hosthelp::object_type(text_of(file)); });
}

KORVO_API(int32_t) PackedTable(const char* file) {
  return or_else(2, [&] { return hosthelp::packed_table(text_of(file)); });
}

KORVO_API(int32_t) Direction3(double xa, double ya, double xn, double yn, double xc, double yc) {
  if (!all_finite(xa, ya, xn, yn, xc, yc)) return kOutOfBounds;
  return or_else(0, [&] { return hosthelp::direction3(metric_of(kvbase()).latlong, xa, ya, xn, yn, xc, yc); });
}

KORVO_API(void) OpenHelp(void) {
  or_else(0, [] { return platform::shell_open(hosthelp::help_file()) ? 1 : 0; });
}

KORVO_API(int32_t) CheckVersion(void) {
  return or_else(3, [] {
    return hosthelp::compare_version(platform::http_get(hosthelp::version_url(), hosthelp::kVersionTimeoutMs));
  });
}
