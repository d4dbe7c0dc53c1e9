// Service-area output: the cost steps, polygon smoothing and the polygons.
#include "capi/boundary.h"
#include "capi/library.h"
#include "gisout/smoothing.h"
#include "host/progress.h"
#include "isochrones/isopoly.h"
#include "korvo.h"
#include "routing/locations.h"

using namespace korvo;

KORVO_API(void) StepsAdd(double value) {
  guard_void([&] { calc()->StepsAdd(value); });
}
KORVO_API(void) StepsAddA(float value) {
  guard_void([&] { calc()->StepsAdd(value); });
}
KORVO_API(void) StepsClear(void) {
  guard_void([&] { calc()->Steps.clear(); });
}

KORVO_API(int32_t) SetSmoothing(int32_t iterations, int32_t divisor, int32_t tolerance) {
  return guard_int([&] {
    if (!SmoothingSettingsValid(iterations, divisor, tolerance)) return -30;
    auto c = calc();
    c->SmoothIterations = iterations;
    c->SmoothDivisor = divisor;
    c->SmoothTolerance = tolerance;
    return 0;
  });
}

KORVO_API(void) SetIsoReach(double reach) {
  guard_void([&] { iso::set_reach(iso_state(), reach); });
}
KORVO_API(void) SetIsoReachA(float reach) { SetIsoReach(reach); }
KORVO_API(double) GetIsoReach(void) { return iso_state().reach; }

// ---- Voronoi polygons ----

namespace {

int32_t run_poly(const iso::PolyRequest& r) {
  if (r.file.empty()) return refused(kGeneral);
  return guard_int([&] {
    host::ProgressOwner progress(host::Event::IsoChrone);
    return iso::voronoi_polygons(iso_state(), *calc(), r);
  });
}

iso::PolyRequest request(const char* file, iso::PolyKind kind) {
  iso::PolyRequest r;
  r.kind = kind;
  r.file = file ? file : "";
  return r;
}

void set_window(iso::PolyRequest& r, double x0, double y0, double x1, double y1) {
  r.wx0 = x0, r.wy0 = y0, r.wx1 = x1, r.wy1 = y1;
}
}  // namespace

KORVO_API(int32_t) IsoPoly2(const char* file, int32_t count, int16_t bands, double xmin, double ymin, double xmax,
                            double ymax) {
  auto r = request(file, iso::PolyKind::Steps);
  r.centres = count;
  r.bands = bands != 0;
  set_window(r, xmin, ymin, xmax, ymax);
  return run_poly(r);
}
KORVO_API(int32_t) IsoPoly2A(const char* file, int32_t count, int16_t bands, float xmin, float ymin, float xmax,
                             float ymax) {
  return IsoPoly2(file, count, bands, xmin, ymin, xmax, ymax);
}

KORVO_API(int32_t) IsoPoly2Fast(const char* file, int32_t count, int16_t bands, double margin) {
  auto r = request(file, iso::PolyKind::Steps);
  r.centres = count;
  r.bands = bands != 0;
  r.fast = true;
  r.margin = margin;
  return run_poly(r);
}
KORVO_API(int32_t) IsoPoly2FastA(const char* file, int32_t count, int16_t bands, float margin) {
  return IsoPoly2Fast(file, count, bands, margin);
}

KORVO_API(int32_t) IsoPoly2Dyn(const char* file, int32_t link, double pos, int16_t bands, double xmin, double ymin,
                               double xmax, double ymax) {
  auto r = request(file, iso::PolyKind::Steps);
  r.dyn = true;
  r.link = link;
  r.pos = pos;
  r.bands = bands != 0;
  set_window(r, xmin, ymin, xmax, ymax);
  return run_poly(r);
}
KORVO_API(int32_t) IsoPoly2DynA(const char* file, int32_t link, float pos, int16_t bands, float xmin, float ymin,
                                float xmax, float ymax) {
  return IsoPoly2Dyn(file, link, pos, bands, xmin, ymin, xmax, ymax);
}

KORVO_API(int32_t) IsoPoly2DynFast(const char* file, int32_t link, double pos, int16_t bands, double margin) {
  auto r = request(file, iso::PolyKind::Steps);
  r.dyn = true;
  r.fast = true;
  r.link = link;
  r.pos = pos;
  r.bands = bands != 0;
  r.margin = margin;
  return run_poly(r);
}
KORVO_API(int32_t) IsoPoly2DynFastA(const char* file, int32_t link, float pos, int16_t bands, float margin) {
  return IsoPoly2DynFast(file, link, pos, bands, margin);
}

KORVO_API(int32_t) IsoPoly3(const char* file, double max_cost, int32_t count, int32_t /*ignored*/, double xmin,
                            double ymin, double xmax, double ymax) {
  auto r = request(file, iso::PolyKind::Cells);
  r.max_cost = max_cost;
  r.centres = count;
  set_window(r, xmin, ymin, xmax, ymax);
  return run_poly(r);
}
KORVO_API(int32_t) IsoPoly3A(const char* file, float max_cost, int32_t count, int32_t ignored, float xmin, float ymin,
                             float xmax, float ymax) {
  return IsoPoly3(file, max_cost, count, ignored, xmin, ymin, xmax, ymax);
}

KORVO_API(int32_t) IsoPoly4(const char* file, double max_cost, int32_t count, double xmin, double ymin, double xmax,
                            double ymax) {
  auto r = request(file, iso::PolyKind::Centres);
  r.max_cost = max_cost;
  r.centres = count;
  set_window(r, xmin, ymin, xmax, ymax);
  return run_poly(r);
}
KORVO_API(int32_t) IsoPoly4A(const char* file, float max_cost, int32_t count, float xmin, float ymin, float xmax,
                             float ymax) {
  return IsoPoly4(file, max_cost, count, xmin, ymin, xmax, ymax);
}

// ---- hull polygons ----

KORVO_API(int32_t) IsoPoly1new(const char* file, int32_t node, int16_t bands, double angle) {
  if (no_file_name(file)) return refused(kFileError);
  return guard_int([&] { return iso::hull_polygons(*calc(), file ? file : "", node, bands != 0, angle); });
}
KORVO_API(int32_t) IsoPoly1Anew(const char* file, int32_t node, int16_t bands, float angle) {
  return IsoPoly1new(file, node, bands, angle);
}
KORVO_API(int32_t) IsoPoly1(const char* file, int32_t node, double /*ignored*/, double max_cost, int32_t steps,
                            int16_t bands, double angle) {
  if (no_file_name(file)) return refused(kFileError);
  return guard_int(
      [&] { return iso::hull_polygons_even(*calc(), file ? file : "", node, max_cost, steps, bands != 0, angle); });
}
KORVO_API(int32_t) IsoPoly1A(const char* file, int32_t node, float ignored, float max_cost, int32_t steps,
                             int16_t bands, float angle) {
  return IsoPoly1(file, node, ignored, max_cost, steps, bands, angle);
}
