// Corner cutting and vertex thinning for the closed rings of polygon output.
#pragma once

#include <cstdint>

#include "gisout/gis_writer.h"

namespace korvo {

// Ring growth is capped so one output polygon cannot exhaust memory.
constexpr int64_t kMaxSmoothedPoints = 1000000;

// Points of a closed ring of n points after k rounds of corner cutting:
// (n - 1) * 2^k + 1, or 0 when that exceeds kMaxSmoothedPoints.
int64_t SmoothedPointCount(int64_t n, int32_t k);

// Replaces the closed ring (first point repeated last) by its smoothed and
// thinned form. iterations rounds of cutting with divisor (3..6), then
// thinning of points whose turn stays within tolerance degrees. planar:
// the coordinates are not latitude/longitude.
void SmoothRing(TFloatPointArray& ring, int32_t iterations, int32_t divisor, bool planar, int32_t tolerance);

// The settings check of SetSmoothing: all off, or iterations 1..5,
// divisor 3..6 and tolerance 0..15.
bool SmoothingSettingsValid(int32_t iterations, int32_t divisor, int32_t tolerance);

}  // namespace korvo
