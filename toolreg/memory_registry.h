// A registry held in memory, for exercising the registrar without an OS.
#pragma once
#include <map>
#include <string>
#include <variant>

#include "registry.h"

namespace toolreg {

class MemoryRegistry : public Registry {
 public:
  using Value = std::variant<std::string, int32_t>;

  bool key_exists(const std::string& path) override;
  bool open_key(const std::string& path, bool create) override;
  void close_key() override;
  bool value_exists(const std::string& name) override;
  std::optional<int32_t> read_integer(const std::string& name) override;
  void write_string(const std::string& name, const std::string& text) override;
  void write_integer(const std::string& name, int32_t value) override;
  bool delete_key(const std::string& path) override;

  // Seeding and inspection, independent of the current key.
  void put(const std::string& path, const std::string& name, const Value& v);
  void make_key(const std::string& path);
  std::optional<Value> get(const std::string& path, const std::string& name) const;
  // Paths (as spelled when created) of the direct subkeys of a key.
  std::vector<std::string> subkeys(const std::string& path) const;
  // Writes beyond this many fail from then on (negative: never).
  void fail_writes_after(int n) { writes_left_ = n; }

 private:
  struct Key {
    std::string path;                                       // as spelled
    std::map<std::string, std::pair<std::string, Value>> values;  // folded name -> (name, value)
  };
  Key& create(const std::string& path);
  void write(const std::string& name, const Value& v);

  std::map<std::string, Key> keys_;  // folded trimmed path -> key
  std::string current_;              // folded path of the open key, empty when none
  int writes_left_ = -1;
};

}  // namespace toolreg
