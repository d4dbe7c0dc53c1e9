// Euler tours over the open links.
#include "analysis/euler_route.h"
#include "capi/boundary.h"
#include "capi/library.h"
#include "korvo.h"

using namespace korvo;

KORVO_API(int32_t) EulerRoute(int32_t start) {
  return guard_int([&] { return analysis::euler_tour(kvbase(), kvcalc(), start); });
}
