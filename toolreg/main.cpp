// toolreg <folder of wendor.mbx> <add-in version>
#include <iostream>
#include <memory>
#include <string>

#include "registrar.h"
#ifdef _WIN32
#include "win32_registry.h"
#else
#include "wine_registry.h"
#endif

int main(int argc, char** argv) {
  std::string folder = argc > 1 ? argv[1] : "";
  std::string version = argc > 2 ? argv[2] : "";
  auto open = []() -> std::unique_ptr<toolreg::Registry> {
#ifdef _WIN32
    return std::make_unique<toolreg::Win32Registry>();
#else
    return std::make_unique<toolreg::WineRegistry>(toolreg::WineRegistry::default_file());
#endif
  };
  return toolreg::run(open, folder, version, std::cerr);
}
