#include "registrar.h"

namespace toolreg {

std::string tools_key(const std::string& mapinfo_version) {
  return "\\SOFTWARE\\MapInfo\\MapInfo\\Professional\\" + mapinfo_version + "\\tools\\";
}

std::optional<int> marker_of(const std::string& version) {
  if (version.empty() || version[0] < '0' || version[0] > '9') return std::nullopt;
  return version[0] - '0';
}

void register_version(Registry& reg, const std::string& tools, const std::string& folder,
                      const std::string& version, int marker) {
  if (!reg.key_exists(tools)) return;

  // Old entries of the same major version go first, so that a rerun leaves
  // exactly one entry, at the lowest free number.
  for (int n = kFirstTool; n < kToolLimit; ++n) {
    std::string key = tools + std::to_string(n);
    if (!reg.open_key(key + "\\", false)) continue;
    bool ours = false;
    if (reg.value_exists("KovantoKey")) {
      // A value that is not an integer belongs to someone else's entry.
      std::optional<int32_t> m = reg.read_integer("KovantoKey");
      ours = m && *m == marker;
    }
    reg.close_key();
    if (ours) reg.delete_key(key);
  }

  for (int n = kFirstTool; n < kToolLimit; ++n) {
    std::string key = tools + std::to_string(n) + "\\";
    if (reg.key_exists(key)) continue;
    if (!reg.open_key(key, true)) throw RegistryError("Failed to create key " + key);
    reg.write_string("Title", "Wendor " + version);
    reg.write_string("Description", "Network Analysis System");
    reg.write_string("Owner", "USER_DEFINED");
    reg.write_integer("Autoload", 0);
    reg.write_string("Location", folder + "\\wendor.mbx");
    reg.write_integer("KovantoKey", marker);
    reg.close_key();
    break;
  }
  reg.close_key();
  reg.flush();
}

int run(const std::function<std::unique_ptr<Registry>()>& open_registry, const std::string& folder,
        const std::string& version, std::ostream& err) {
  std::optional<int> marker = marker_of(version);
  if (!marker) {
    err << "'" << version.substr(0, 1) << "' is not a valid integer value" << std::endl;
    return 1;
  }
  try {
    std::unique_ptr<Registry> reg = open_registry();
    for (const char* v : kMapInfoVersions) register_version(*reg, tools_key(v), folder, version, *marker);
  } catch (const std::exception& e) {
    err << e.what() << std::endl;
    return 1;
  }
  return 0;
}

int run(Registry& reg, const std::string& folder, const std::string& version, std::ostream& err) {
  struct Borrowed : Registry {
    Registry& r;
    explicit Borrowed(Registry& reg) : r(reg) {}
    bool key_exists(const std::string& p) override { return r.key_exists(p); }
    bool open_key(const std::string& p, bool c) override { return r.open_key(p, c); }
    void close_key() override { r.close_key(); }
    bool value_exists(const std::string& n) override { return r.value_exists(n); }
    std::optional<int32_t> read_integer(const std::string& n) override { return r.read_integer(n); }
    void write_string(const std::string& n, const std::string& t) override { r.write_string(n, t); }
    void write_integer(const std::string& n, int32_t v) override { r.write_integer(n, v); }
    bool delete_key(const std::string& p) override { return r.delete_key(p); }
    void flush() override { r.flush(); }
  };
  return run([&] { return std::unique_ptr<Registry>(new Borrowed(reg)); }, folder, version, err);
}

}  // namespace toolreg
