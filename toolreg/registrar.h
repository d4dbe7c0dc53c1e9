// Enters the add-in into the Tools list of every installed MapInfo
// Professional version of the current user.
#pragma once
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "registry.h"

namespace toolreg {

// MapInfo Professional versions visited, in this order.
inline constexpr std::array<const char*, 13> kMapInfoVersions = {
    "750", "780", "800", "850", "900", "950", "1000", "1050", "1100", "1150", "1200", "1250", "1500"};

inline constexpr int kFirstTool = 10000;
inline constexpr int kToolLimit = 30000;  // tool numbers stay below this

// Tools key of one MapInfo version, with its trailing backslash.
std::string tools_key(const std::string& mapinfo_version);

// The major version the entries are marked with: the first character of
// the version text as a digit; empty when it is not one.
std::optional<int> marker_of(const std::string& version);

// Removes this major version's old entries below `tools` and writes the new
// one at the lowest free number. Throws RegistryError when a write fails.
void register_version(Registry& reg, const std::string& tools, const std::string& folder,
                      const std::string& version, int marker);

// The whole program: returns the exit status; messages go to `err`. The
// registry is opened only after the version text was accepted.
int run(const std::function<std::unique_ptr<Registry>()>& open_registry, const std::string& folder,
        const std::string& version, std::ostream& err);
int run(Registry& reg, const std::string& folder, const std::string& version, std::ostream& err);

}  // namespace toolreg
