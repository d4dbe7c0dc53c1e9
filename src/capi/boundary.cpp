#include "capi/boundary.h"

#include "capi/library.h"

namespace korvo {

NetworkLockHold::NetworkLockHold() noexcept { kvbase().lock.lock(); }
NetworkLockHold::~NetworkLockHold() { kvbase().lock.unlock(); }

CalcAccess::CalcAccess() noexcept : calc_(&kvcalc()) { calc_lock().lock(); }
CalcAccess::~CalcAccess() { calc_lock().unlock(); }

int32_t refused(int32_t code, bool needs_network) noexcept {
  const NetworkLockHold hold;
  return needs_network && !kvbase().loaded() ? static_cast<int32_t>(kNotLoaded) : code;
}

}  // namespace korvo
