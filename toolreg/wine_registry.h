// The current user's hive of a Wine prefix: the text file "user.reg" that
// wine loads at start-up. Changes are written back through a temporary file
// and a rename, leaving every other key as it was, byte for byte.
// wine keeps the registry in memory while it runs and writes the file when
// its server stops; edit the file only while no wine program of the prefix
// is running (`wineserver -w`), or the server will overwrite the change.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "registry.h"

namespace toolreg {

class WineRegistry : public Registry {
 public:
  // Loads `file`; a missing file is an empty registry. Throws RegistryError
  // for a file that cannot be read or is not a registry file.
  explicit WineRegistry(std::string file);

  // $WINEPREFIX/user.reg, with ~/.wine as the default prefix.
  static std::string default_file();

  bool key_exists(const std::string& path) override;
  bool open_key(const std::string& path, bool create) override;
  void close_key() override;
  bool value_exists(const std::string& name) override;
  std::optional<int32_t> read_integer(const std::string& name) override;
  void write_string(const std::string& name, const std::string& text) override;
  void write_integer(const std::string& name, int32_t value) override;
  bool delete_key(const std::string& path) override;
  // Writes the file when something changed. Refuses (RegistryError) when the
  // file was changed by someone else since it was loaded.
  void flush() override;

  // Reads a string value of any key, for tests and tools; empty when absent
  // or not a string.
  std::optional<std::string> read_string(const std::string& path, const std::string& name) const;

 private:
  struct Item {
    std::string raw;    // the logical line as in the file, with its line break(s)
    std::string name;   // folded value name ("" for the default value)
    bool value = false;
  };
  struct Section {
    std::string path;  // trimmed, as spelled
    std::vector<Item> items;
    bool live = true;
    bool fresh = false;  // created here, not read from the file
  };

  void parse(const std::string& text);
  void add_section(Section s);
  void count(const std::string& path, int delta);
  std::string spelled(const std::string& path) const;
  Section* section_for_write();
  const Item* find_value(const std::string& folded_path, const std::string& name) const;
  void write_raw(const std::string& name, const std::string& data);

  std::string file_;
  bool existed_ = false;
  struct Stamp {
    uint64_t dev = 0, ino = 0;
    int64_t size = 0, mtime_ns = 0;
    bool operator==(const Stamp&) const = default;
  } stamp_;
  uint32_t mode_ = 0644;
  std::string preamble_;
  std::vector<Section> sections_;
  std::unordered_map<std::string, int> below_;                 // folded key -> live sections at or below
  std::unordered_map<std::string, std::string> spelling_;     // folded key -> spelled key
  std::unordered_map<std::string, std::vector<size_t>> index_;  // folded key -> its sections
  std::string current_;  // folded path of the open key; empty when none
  bool open_ = false;
  bool dirty_ = false;
};

// Whether a wine server is running for the prefix folder.
bool wine_server_running(const std::string& prefix);

// Value and key text as the file spells it (exposed for tests).
std::string wine_escape(const std::string& utf8, const char quote[2]);

}  // namespace toolreg
