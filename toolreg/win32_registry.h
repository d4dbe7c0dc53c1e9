// The current user's hive through the Win32 registry API.
#pragma once
#include "registry.h"

namespace toolreg {

class Win32Registry : public Registry {
 public:
  Win32Registry() = default;
  ~Win32Registry() override;
  Win32Registry(const Win32Registry&) = delete;
  Win32Registry& operator=(const Win32Registry&) = delete;

  bool key_exists(const std::string& path) override;
  bool open_key(const std::string& path, bool create) override;
  void close_key() override;
  bool value_exists(const std::string& name) override;
  std::optional<int32_t> read_integer(const std::string& name) override;
  void write_string(const std::string& name, const std::string& text) override;
  void write_integer(const std::string& name, int32_t value) override;
  bool delete_key(const std::string& path) override;

 private:
  void* key_ = nullptr;  // HKEY of the current key
};

}  // namespace toolreg
