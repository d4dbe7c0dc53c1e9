// Service-area output: the cost steps and polygon smoothing.
#include "capi/boundary.h"
#include "capi/library.h"
#include "gisout/smoothing.h"
#include "korvo.h"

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
