#include "platform/progress_window.h"

namespace korvo::platform {

std::unique_ptr<ProgressWindow> create_progress_window(ProgressWindowKind, intptr_t) { return nullptr; }

// No registry here: hosts that need one run the Windows build.
std::optional<std::string> machine_registry_text(const std::string&, const std::string&) { return std::nullopt; }

}  // namespace korvo::platform
