// Numbers as text handed back to the host, with the user's decimal separator;
// kept out of base because the separator comes from the system.
#pragma once
#include <string>

#include "base/numtext.h"
#include "platform/platform.h"

namespace korvo {

inline std::string format_user(double v) { return format_general(v, platform::decimal_separator()); }

}  // namespace korvo
