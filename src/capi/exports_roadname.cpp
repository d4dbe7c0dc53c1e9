// Road names and numbers.
#include <functional>

#include "capi/boundary.h"
#include "capi/library.h"
#include "analysis/road_name_checks.h"
#include "base/numtext.h"
#include "base/random.h"
#include "host/progress.h"
#include "korvo.h"
#include "network/roadname.h"

using namespace korvo;

namespace {
std::string text_of(const char* s) { return s ? s : ""; }

// The name text of a get export: empty with the code in *error on failure.
const char* name_result(int32_t* error, const std::function<std::string()>& op) {
  char* buf = buffers().road_name;
  buf[0] = '\0';
  int32_t code = guard_int([&] {
    copy_to_buffer(buf, 240, op());
    return 0;
  });
  if (code != 0) buf[0] = '\0';
  if (error) *error = code;
  return buf;
}
}  // namespace

KORVO_API(int32_t) RoadNameCreate(int32_t layer, const char* file) {
  return guard_int([&] {
    host::ProgressOwner progress(host::Event::RoadNameCreate);
    road_name_create(kvbase(), layer, text_of(file));
    return 0;
  });
}

KORVO_API(int32_t) RoadNameCreate2(int32_t layer, const char* table, const char* main_field,
                                   const char* alt_field, int32_t main_number, int32_t alt_number) {
  return guard_int([&] {
    host::ProgressOwner progress(host::Event::RoadNameCreate);
    road_name_create2(kvbase(), layer, text_of(table), text_of(main_field), text_of(alt_field), main_number,
                      alt_number);
    return 0;
  });
}

KORVO_API(int32_t) RoadNameLoad(int32_t layer, int32_t flag) {
  return guard_int([&] {
    road_name_load(kvbase(), layer, static_cast<int16_t>(flag) == 1);
    return 0;
  }, kLoadFailed);
}

KORVO_API(void) RoadNameClose(int32_t layer) {
  guard_void([&] { road_name_close(kvbase(), layer); });
}

KORVO_API(const char*) RoadName1_Get(int32_t layer, int32_t link, int32_t* error) {
  return name_result(error, [&] { return road_name_of_link(kvbase(), layer, link); });
}

KORVO_API(const char*) RoadName2_Get(int32_t layer, int32_t id, int32_t* error) {
  return name_result(error, [&] { return road_name_of_id(kvbase(), layer, id); });
}

KORVO_API(int32_t) RoadNameID_Get(int32_t layer, int32_t link) {
  return guard_int([&] { return road_name_id(kvbase(), layer, link); });
}

KORVO_API(int32_t) RoadNameGroupBy(int32_t slot) {
  return guard_int([&] {
    const CalcAccess c;
    return analysis::road_name_group_by(kvbase(), *c, slot);
  });
}

KORVO_API(int32_t) RoadNameTest(const char* file, int32_t slot, int32_t samples) {
  if (no_file_name(file)) return refused(kFileError);
  return guard_int([&] {
    const CalcAccess c;
    host::ProgressOwner progress(host::Event::Route);
    return analysis::road_name_test(kvbase(), *c, text_of(file), slot, samples, shared_random());
  });
}
