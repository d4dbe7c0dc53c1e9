// Helpers shared by the spatial search files (spatial*.cpp).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvo::spatial_steps {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRad = kPi / 180.0;

inline bool latlong_in_range(double x, double y) { return x >= -180 && x <= 180 && y >= -90 && y <= 90; }

inline bool ignored(const std::vector<uint8_t>& set, int32_t i) {
  return static_cast<std::size_t>(i) < set.size() && set[static_cast<std::size_t>(i)] != 0;
}

}  // namespace korvo::spatial_steps
