// Road hierarchy: creation, loading, thresholds, the switch and the checks.
#include <string>

#include "capi/boundary.h"
#include "capi/library.h"
#include "korvo.h"
#include "analysis/hierarchy_checks.h"
#include "routing/hierarchy.h"

using namespace korvo;

namespace {
std::string text(const char* s) { return s ? std::string(s) : std::string(); }
}  // namespace

KORVO_API(int32_t) HierarchyCreate2(const char* table, const char* fieldname, int32_t fieldno, int32_t compressed) {
  return guard_int([&] {
    hier::hierarchy_create2(kvbase(), text(table), text(fieldname), fieldno, static_cast<int16_t>(compressed) != 0);
    return 0;
  });
}

KORVO_API(int32_t) HierarchyLoad(void) {
  return guard_int([] {
    hier::hierarchy_load(kvbase(), kvcalc());
    return 0;
  }, kLoadFailed);
}

KORVO_API(void) HierarchyLevelSet(double t1, double t2, double t3, double t4) {
  guard_setting([&] { hier::hierarchy_level_set(kvcalc(), t1, t2, t3, t4); });
}

KORVO_API(void) HierarchyLevelSetA(float t1, float t2, float t3, float t4) {
  guard_setting([&] { hier::hierarchy_level_set(kvcalc(), t1, t2, t3, t4); });
}

KORVO_API(void) SetHierarchy(int32_t flag) {
  guard_void([&] { hier::set_hierarchy(kvbase(), kvcalc(), static_cast<int16_t>(flag) == 1); });
}

KORVO_API(int32_t) GetHierarchy(void) { return read_setting([&] { return kvcalc().Hierarchy ? 1 : 0; }); }

KORVO_API(int32_t) HierarchyCheck1(const char* filename) {
  if (no_file_name(filename)) return refused(kFileError);
  return guard_int([&] { return analysis::hierarchy_check1(kvbase(), text(filename)); });
}

KORVO_API(int32_t) HierarchyCheck2(const char* filename) {
  if (no_file_name(filename)) return refused(kFileError);
  return guard_int([&] { return analysis::hierarchy_check2(kvbase(), kvcalc(), text(filename)); });
}
