// The export boundary: every export runs its operation through one of these
// guards, so that no exception reaches the host. Inside, operations throw.
#pragma once
#include <cstdint>
#include <new>
#include <utility>

#include "base/errors.h"

namespace korvo {

template <class F>
int32_t guard_int(F&& f, int32_t file_code = kFileError) noexcept {
  try {
    return static_cast<int32_t>(std::forward<F>(f)());
  } catch (...) {
    return code_of_current_exception(file_code);
  }
}

template <class F>
double guard_double(F&& f, int32_t file_code = kFileError) noexcept {
  try {
    return static_cast<double>(std::forward<F>(f)());
  } catch (...) {
    return static_cast<double>(code_of_current_exception(file_code));
  }
}

template <class F>
float guard_single(F&& f, int32_t file_code = kFileError) noexcept {
  try {
    return static_cast<float>(std::forward<F>(f)());
  } catch (...) {
    return static_cast<float>(code_of_current_exception(file_code));
  }
}

// For exports without a result: failures are swallowed.
template <class F>
void guard_void(F&& f) noexcept {
  try {
    std::forward<F>(f)();
  } catch (...) {
  }
}

// For exports that return a text buffer: on failure the fallback is returned.
template <class F>
const char* guard_text(F&& f, const char* fallback = "") noexcept {
  try {
    return std::forward<F>(f)();
  } catch (...) {
    return fallback;
  }
}

}  // namespace korvo
