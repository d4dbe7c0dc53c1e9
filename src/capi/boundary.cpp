#include "capi/boundary.h"

#include <exception>
#include <ios>
#include <system_error>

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

}  // namespace korvo
