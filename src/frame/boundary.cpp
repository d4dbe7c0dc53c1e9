#include "frame/boundary.h"

#include <exception>
#include <ios>
#include <system_error>

#include "frame/library.h"

namespace korvo {

int32_t code_of_current_exception(int32_t file_code) noexcept {
  try {
    throw;
  } catch (const KvError& e) {
    return e.code();
  } catch (const FileError&) {
    return file_code;
  } catch (const std::ios_base::failure&) {
    return file_code;
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  } catch (const UserBreak&) {
    return kCancelled;
  } catch (...) {
    return kGeneral;
  }
}

NetworkLockHold::NetworkLockHold() noexcept { kvbase().lock.lock(); }
NetworkLockHold::~NetworkLockHold() { kvbase().lock.unlock(); }

CalcAccess::CalcAccess() noexcept : calc_(&kvcalc()) { calc_lock().lock(); }
CalcAccess::~CalcAccess() { calc_lock().unlock(); }

}  // namespace korvo
