#include "capi/boundary.h"

#include "capi/library.h"

namespace korvo {

NetworkLockHold::NetworkLockHold() noexcept { kvbase().lock.lock(); }
NetworkLockHold::~NetworkLockHold() { kvbase().lock.unlock(); }

CalcAccess::CalcAccess() noexcept : calc_(&kvcalc()) { calc_lock().lock(); }
CalcAccess::~CalcAccess() { calc_lock().unlock(); }

}  // namespace korvo
