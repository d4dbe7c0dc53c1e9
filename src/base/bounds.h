// Bounds on what one call may allocate or compute. A host that passes a count
// beyond them gets -30 before anything is allocated: a 32-bit host has about
// 2 GB of address space, shared with its own data, so no call may ask for
// more than a few hundred MB. README.md lists these bounds; keep it in step.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace korvo {

// Memory that the large arrays of one call may take.
constexpr double kCallMemoryBudget = 256.0 * 1024 * 1024;

// Vehicle routing: two single-precision (n + 1)² matrices, 8 bytes a cell:
// 5,000 customers take 200 MB.
constexpr int32_t kMaxVrpCustomers = 5000;
// Tours: two single-precision count² cost matrices, as above.
constexpr int32_t kMaxTourStops = 5000;
// Grow trials: each one fills every route again.
constexpr int32_t kMaxVrpTrials = 10000;

// Cost grid: one nearest-node query and up to one region record per cell.
constexpr int64_t kMaxGridCells = 1000000;

// Hull polygons with even steps: one search tree walk and one layer record per step.
constexpr int32_t kMaxIsoSteps = 1000;

// Network centres: probes per side of a district's grid (g × g per centre and pass).
constexpr int32_t kMaxCentreGrid = 100;

// Node list: three 32-bit arrays (12 bytes an entry).
constexpr int32_t kNodeListMax = 10000000;
// Location and position lists (12 and 16 bytes an entry); the via list (a text
// and a value an entry) has the lower bound.
constexpr int32_t kListMax = 10000000;
constexpr int32_t kViaListMax = 1000000;

// A polygon window may reach this many network extents beyond the network on
// each side: any real window does, and coordinates stay far from overflow.
constexpr double kMaxWindowReach = 100;

// True when every value is a finite number.
template <class... T>
bool all_finite(T... v) {
  return (std::isfinite(static_cast<double>(v)) && ...);
}

// True when the window (x0, y0)-(x1, y1) is finite and lies within
// kMaxWindowReach extents of the network box (nx0, ny0)-(nx1, ny1).
inline bool window_in_reach(double x0, double y0, double x1, double y1, double nx0, double ny0, double nx1,
                            double ny1) {
  if (!all_finite(x0, y0, x1, y1, nx0, ny0, nx1, ny1)) return false;
  const double extent = std::max({nx1 - nx0, ny1 - ny0, 1.0});
  const double reach = extent * kMaxWindowReach;
  return x0 >= nx0 - reach && x1 <= nx1 + reach && y0 >= ny0 - reach && y1 <= ny1 + reach;
}

// True when count items of item_bytes each fit the budget.
constexpr bool fits_budget(double count, double item_bytes) { return count * item_bytes <= kCallMemoryBudget; }

// x truncated towards zero and clamped into [lo, hi]; NaN gives lo. For
// conversions of computed coordinates to cell indices.
inline int64_t clamped_index(double x, int64_t lo, int64_t hi) {
  if (!(x > static_cast<double>(lo))) return lo;
  if (!(x < static_cast<double>(hi))) return hi;
  return static_cast<int64_t>(x);
}

}  // namespace korvo
