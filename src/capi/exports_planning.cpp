// Network centres, districts, flow assignment and road chains.
#include <string>

#include "analysis/planning.h"
#include "capi/boundary.h"
#include "capi/library.h"
#include "korvo.h"

using namespace korvo;

namespace {
std::string text(const char* s) { return s ? std::string(s) : std::string(); }

int32_t centres_single(int32_t n, int32_t grid, double tolerance, double exponent, int32_t mode, double threshold,
                       float* objective) {
  double value = objective ? *objective : 0;
  const int32_t rc = guard_int([&] {
    return analysis::network_centre(kvbase(), kvcalc(), n, grid, tolerance, exponent, mode, threshold,
                                    objective ? &value : nullptr);
  });
  if (objective) *objective = static_cast<float>(value);
  return rc;
}
}  // namespace

KORVO_API(int32_t) NetworkCenter(int32_t n, int32_t grid, double tolerance, double exponent, double* objective) {
  return guard_int([&] {
    return analysis::network_centre(kvbase(), kvcalc(), n, grid, tolerance, exponent, 0, 0, objective);
  });
}

KORVO_API(int32_t) NetworkCenterA(int32_t n, int32_t grid, float tolerance, float exponent, float* objective) {
  return centres_single(n, grid, tolerance, exponent, 0, 0, objective);
}

KORVO_API(int32_t) NetworkCenter2(int32_t n, int32_t grid, double tolerance, double exponent, double threshold,
                                  double* objective) {
  return guard_int([&] {
    return analysis::network_centre(kvbase(), kvcalc(), n, grid, tolerance, exponent, 1, threshold, objective);
  });
}

KORVO_API(int32_t) NetworkCenter2A(int32_t n, int32_t grid, float tolerance, float exponent, float threshold,
                                   float* objective) {
  return centres_single(n, grid, tolerance, exponent, 1, threshold, objective);
}

KORVO_API(int32_t) Assignment(const char* file, int16_t coordinates, int16_t grouped) {
  if (no_file_name(file)) return refused(kGeneral);
  return guard_int([&] { return analysis::assignment(kvbase(), kvcalc(), text(file), coordinates == 1, grouped == 1); });
}

KORVO_API(int32_t) District(int32_t unused, const char* centres, const char* customers, const char* output) {
  (void)unused;
  if (no_file_name(centres) || no_file_name(customers) || no_file_name(output)) return refused(kFileError);
  return guard_int([&] { return analysis::district(kvbase(), kvcalc(), text(centres), text(customers), text(output)); });
}

KORVO_API(int32_t) Join(double max_length, const char* names) {
  if (!all_finite(max_length)) return refused(kOutOfBounds);
  return guard_int([&] { return analysis::join_chains(kvbase(), kvcalc(), max_length, text(names), 0); });
}

KORVO_API(int32_t) JoinA(float max_length, const char* names) { return Join(max_length, names); }

KORVO_API(int32_t) Join2(double max_length, int32_t slot) {
  if (!all_finite(max_length)) return refused(kOutOfBounds);
  return guard_int([&] {
    // Slot 0 would mean "no road-name file" inside; it is out of range here.
    if (slot == 0) return static_cast<int32_t>(kOutOfBounds);
    return analysis::join_chains(kvbase(), kvcalc(), max_length, std::string(), slot);
  });
}

KORVO_API(int32_t) Join2A(float max_length, int32_t slot) { return Join2(max_length, slot); }
