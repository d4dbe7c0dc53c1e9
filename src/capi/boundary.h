// The export boundary: every export runs its operation through one of these
// guards, so that no exception reaches the host. Inside, operations throw.
#pragma once
#include <cmath>
#include <cstdint>
#include <new>
#include <utility>

#include "base/bounds.h"
#include "base/errors.h"

namespace korvo {

class TKVcalc;

// Held by every guarded export: the network object's lock, so that no load
// or unload frees the network under another thread's export. The locks are
// recursive: the spatial searches and host callbacks may lock again.
struct NetworkLockHold {
  NetworkLockHold() noexcept;
  ~NetworkLockHold();
  NetworkLockHold(const NetworkLockHold&) = delete;
  NetworkLockHold& operator=(const NetworkLockHold&) = delete;
};

// The calculation object for one export: the network lock, then its own, so
// that threads sharing it get their answers one after another.
class CalcAccess {
 public:
  CalcAccess() noexcept;
  ~CalcAccess();
  TKVcalc* operator->() const noexcept { return calc_; }
  TKVcalc& operator*() const noexcept { return *calc_; }

 private:
  NetworkLockHold net_;
  TKVcalc* calc_;
};
inline CalcAccess calc() noexcept { return {}; }

// Arguments refused before any work. An empty or null file name would open
// the network folder itself or write hidden files; a non-finite number would
// be stored, written or used as geometry (all_finite, base/bounds.h).
inline bool no_file_name(const char* name) noexcept { return name == nullptr || name[0] == '\0'; }
// Finite and within single precision, for values stored as singles.
inline bool fits_single(double v) noexcept { return all_finite(v) && std::fabs(v) <= 3.4028234663852886e38; }
// The code of a refused call: a missing network comes first where the export
// needs one, then the given code.
int32_t refused(int32_t code, bool needs_network = true) noexcept;

template <class F>
int32_t guard_int(F&& f, int32_t file_code = kFileError) noexcept {
  const NetworkLockHold hold;
  try {
    return static_cast<int32_t>(std::forward<F>(f)());
  } catch (...) {
    return code_of_current_exception(file_code);
  }
}

template <class F>
double guard_double(F&& f, int32_t file_code = kFileError) noexcept {
  const NetworkLockHold hold;
  try {
    return static_cast<double>(std::forward<F>(f)());
  } catch (...) {
    return static_cast<double>(code_of_current_exception(file_code));
  }
}

template <class F>
float guard_single(F&& f, int32_t file_code = kFileError) noexcept {
  const NetworkLockHold hold;
  try {
    return static_cast<float>(std::forward<F>(f)());
  } catch (...) {
    return static_cast<float>(code_of_current_exception(file_code));
  }
}

// For exports without a result: failures are swallowed.
template <class F>
void guard_void(F&& f) noexcept {
  const NetworkLockHold hold;
  try {
    std::forward<F>(f)();
  } catch (...) {
  }
}

// Settings and their readers: the locks a search holds (network, then the
// calculation object), so that no setting changes under another thread's
// search. Both are recursive: a setter called from a progress callback
// inside a search on the same thread goes through.
template <class F>
void guard_setting(F&& f) noexcept {
  const CalcAccess hold;
  try {
    std::forward<F>(f)();
  } catch (...) {
  }
}
template <class F>
auto read_setting(F&& f) noexcept {
  const CalcAccess hold;
  return std::forward<F>(f)();
}

// For exports that return a text buffer: on failure the fallback is returned.
template <class F>
const char* guard_text(F&& f, const char* fallback = "") noexcept {
  const NetworkLockHold hold;
  try {
    return std::forward<F>(f)();
  } catch (...) {
    return fallback;
  }
}

}  // namespace korvo
