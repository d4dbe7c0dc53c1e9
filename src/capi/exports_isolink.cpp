// Service-area output as lines and cells: iso links cut at the cost steps,
// links split between centres, and the cost grid.
#include "capi/boundary.h"
#include "capi/library.h"
#include "host/progress.h"
#include "isochrones/isolinks.h"
#include "korvo.h"

using namespace korvo;

// A write failure of the iso links is a general failure (-40); only the
// cost grid gives the file code.
namespace {
std::string name_of(const char* file) { return file ? file : ""; }
}  // namespace

KORVO_API(int32_t) IsoLink2(const char* file, int32_t n) {
  if (no_file_name(file)) return refused(kGeneral);
  return guard_int([&] {
    host::ProgressOwner progress(host::Event::IsoChrone);
    return iso::iso_link2(*calc(), name_of(file), n);
  }, kGeneral);
}

KORVO_API(int32_t) IsoLink2Dyn(const char* file, int32_t link, double pos) {
  if (no_file_name(file)) return refused(kGeneral);
  if (!all_finite(pos)) return refused(kOutOfBounds);
  return guard_int([&] {
    host::ProgressOwner progress(host::Event::IsoChrone);
    return iso::iso_link2_dyn(*calc(), name_of(file), link, pos);
  }, kGeneral);
}
KORVO_API(int32_t) IsoLink2DynA(const char* file, int32_t link, float pos) { return IsoLink2Dyn(file, link, pos); }

KORVO_API(int32_t) IsoLink4(const char* file, int32_t n) {
  if (no_file_name(file)) return refused(kGeneral);
  return guard_int([&] {
    host::ProgressOwner progress(host::Event::IsoChrone);
    return iso::iso_link4(*calc(), name_of(file), n);
  }, kGeneral);
}

KORVO_API(int32_t) IsoGrid(int32_t n, double xmin, double ymin, double xmax, double ymax, int32_t ny, int32_t nx,
                           double rounding) {
  return guard_int([&] { return iso::iso_grid(*calc(), n, xmin, ymin, xmax, ymax, ny, nx, rounding); });
}
KORVO_API(int32_t) IsoGridA(int32_t n, float xmin, float ymin, float xmax, float ymax, int32_t ny, int32_t nx,
                            float rounding) {
  return IsoGrid(n, xmin, ymin, xmax, ymax, ny, nx, rounding);
}
