// The registry as the registrar sees it: one current key under the current
// user's hive, addressed by absolute paths such as "\SOFTWARE\A\B\".
// Leading and trailing backslashes are ignored; names compare without case.
#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace toolreg {

// A registry change that could not be made.
class RegistryError : public std::runtime_error {
 public:
  explicit RegistryError(const std::string& what) : std::runtime_error(what) {}
};

class Registry {
 public:
  virtual ~Registry() = default;

  virtual bool key_exists(const std::string& path) = 0;
  // Makes the key current; false when it is missing (and not created) or
  // cannot be opened.
  virtual bool open_key(const std::string& path, bool create) = 0;
  virtual void close_key() = 0;
  // These act on the current key; without one nothing exists.
  virtual bool value_exists(const std::string& name) = 0;
  // Empty when the value is missing or not a 32-bit integer.
  virtual std::optional<int32_t> read_integer(const std::string& name) = 0;
  // Throw RegistryError when the value cannot be written.
  virtual void write_string(const std::string& name, const std::string& text) = 0;
  virtual void write_integer(const std::string& name, int32_t value) = 0;
  // Deletes the key with its values and subkeys; false when nothing was deleted.
  virtual bool delete_key(const std::string& path) = 0;
  // Makes every change so far permanent; throws RegistryError when it cannot.
  virtual void flush() {}
};

// The components of a key path, empty ones dropped.
std::vector<std::string> split_key_path(const std::string& path);
// The path without its leading and trailing backslashes.
std::string trim_key_path(const std::string& path);
// ASCII lower case, for comparing names.
std::string fold_case(const std::string& s);

}  // namespace toolreg
