// Progress displays: windows (a terminal bar on Linux), the Avenue relay,
// the host's own progress window and the host callback.
#include <string>

#include "capi/boundary.h"
#include "host/progress.h"
#include "korvo.h"

using namespace korvo;

namespace {
std::string text(const char* s) { return s ? std::string(s) : std::string(); }
}  // namespace

KORVO_API(void) ShowProgress(int32_t flag, intptr_t window) {
  guard_void([&] { host::show_progress(static_cast<int16_t>(flag) == 1, window); });
}

KORVO_API(int32_t) ShowProgressAvenue(int32_t flag) {
  return guard_int([&] { return host::show_progress_avenue(static_cast<int16_t>(flag) == 1); });
}

KORVO_API(void) ProgressStart(intptr_t window, const char* s, int32_t total) {
  guard_void([&] { host::progress_start(window, text(s), total); });
}

KORVO_API(void) ProgressText(intptr_t window, const char* s) {
  guard_void([&] { host::progress_text(window, text(s)); });
}

KORVO_API(int32_t) ProgressStep(intptr_t window, int32_t step) {
  return guard_int([&] { return host::progress_step(window, step); });
}

KORVO_API(void) ProgressEnd(void) {
  guard_void([] { host::progress_end(); });
}

KORVO_API(void) SetProgressCallback(KorvoProgressCallback callback, void* user) {
  host::set_callback(callback, user);
}
