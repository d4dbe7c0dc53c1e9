// Route files assembled by the host, and the listed route marked in the
// network's own link and node tables.
#include "capi/boundary.h"
#include "capi/library.h"
#include "gisout/route_file.h"
#include "korvo.h"
#include "routing/result_marks.h"

using namespace korvo;

namespace {

// One route file at a time, under the calculation object's lock.
gis::RouteFile& route_file() {
  static gis::RouteFile f;
  return f;
}

std::string text(const char* s) { return s ? s : ""; }
bool yes(int32_t flag) { return (flag & 0xFFFF) != 0; }

// The route-file exports: writer input/output failures are -31.
template <class F>
int32_t route_file_call(F&& f) {
  return guard_int(
      [&] {
        auto c = calc();
        c->base()->require_net();
        f(*c);
        return 0;
      },
      kLoadFailed);
}

}  // namespace

// ---- route files ----

KORVO_API(int32_t) RouteFileCreate(const char* name, int32_t fields) {
  if (no_file_name(name)) return refused(kOutOfBounds, false);
  return route_file_call(
      [&](TKVcalc& c) { route_file().create(*c.base(), c.GISFormat, text(name), fields); });
}

KORVO_API(int32_t) RouteFileFieldAdd(const char* name, int32_t type, int32_t width, int32_t decimals) {
  return route_file_call([&](TKVcalc&) { route_file().add_field(text(name), type, width, decimals); });
}

KORVO_API(int32_t) RouteFileRecordAdd(int32_t sections, const char* values) {
  return route_file_call([&](TKVcalc&) { route_file().add_record(sections, text(values)); });
}

KORVO_API(int32_t) RouteFileRecordAddSection(int32_t link, double start, double end) {
  if (!all_finite(start, end)) return refused(kOutOfBounds, false);
  return route_file_call([&](TKVcalc& c) { route_file().add_section(*c.base(), link, start, end); });
}

KORVO_API(int32_t) RouteFileRecordAddCustomSection(double x1, double y1, double x2, double y2) {
  if (!all_finite(x1, y1, x2, y2)) return refused(kOutOfBounds, false);
  return route_file_call([&](TKVcalc&) { route_file().add_custom_section(x1, y1, x2, y2); });
}

// Without a network the file is still closed and kept, so that an unload
// between the records and this call loses nothing; the answer is then -10.
KORVO_API(int32_t) RouteFileClose(void) {
  return guard_int(
      [&] {
        auto c = calc();
        const bool loaded = c->base() != nullptr && c->base()->loaded();
        if (!loaded && !route_file().is_open()) return static_cast<int32_t>(kNotLoaded);
        const int32_t rc = route_file().close();
        return loaded ? rc : static_cast<int32_t>(kNotLoaded);
      },
      kLoadFailed);
}

// ---- result marks in the network's tables ----

KORVO_API(int32_t) RouteSave(int32_t links, int32_t nodes) {
  return guard_int([&] { return route_save(*calc(), yes(links), yes(nodes)); });
}

KORVO_API(int32_t) ResultFileClear(int32_t links, int32_t nodes) {
  return guard_int([&] { return result_file_clear(*calc(), yes(links), yes(nodes)); });
}

// Shared with the isocost result tables.
KORVO_API(int32_t) SetResultField(const char* name) {
  calc()->ResultField = text(name);
  return 0;
}
KORVO_API(int32_t) SetResultFileLink(const char* name) {
  calc()->ResultFileLink = text(name);
  return 0;
}
KORVO_API(int32_t) SetResultFileNode(const char* name) {
  calc()->ResultFileNode = text(name);
  return 0;
}
