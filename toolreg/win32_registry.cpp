/*
 * Implements the Registry interface over HKEY_CURRENT_USER through the Win32 API. open_key keeps a
 * single open HKEY in key_. value_exists, read_integer and the write methods use that handle, and
 * close_key or the destructor releases it. Paths are first trimmed of surrounding backslashes, and
 * an empty path stands for the hive root.
 */
#include "win32_registry.h"

#include <windows.h>

namespace toolreg {

static HKEY H(void* k) { return static_cast<HKEY>(k); }

// The API wants paths relative to the hive, without surrounding backslashes.
static std::string relative(const std::string& path) { return trim_key_path(path); }

Win32Registry::~Win32Registry() { close_key(); }

bool Win32Registry::key_exists(const std::string& path) {
  std::string rel = relative(path);
  // The hive root always exists.
  if (rel.empty()) return true;
  HKEY k = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, rel.c_str(), 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

bool Win32Registry::open_key(const std::string& path, bool create) {
  // Releases any earlier handle first, so at most one is held; after a failure key_ stays null.
  close_key();
  std::string rel = relative(path);
  if (rel.empty()) return false;
  HKEY k = nullptr;
  // RegCreateKeyExA also creates missing parent keys; RegOpenKeyExA fails when the key is absent.
  LONG rc = create ? RegCreateKeyExA(HKEY_CURRENT_USER, rel.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_READ | KEY_WRITE, nullptr, &k, nullptr)
                   : RegOpenKeyExA(HKEY_CURRENT_USER, rel.c_str(), 0, KEY_READ | KEY_WRITE, &k);
  if (rc != ERROR_SUCCESS) return false;
  key_ = k;
  return true;
}

void Win32Registry::close_key() {
  if (key_) RegCloseKey(H(key_));
  key_ = nullptr;
}

bool Win32Registry::value_exists(const std::string& name) {
  return key_ && RegQueryValueExA(H(key_), name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

std::optional<int32_t> Win32Registry::read_integer(const std::string& name) {
  if (!key_) return std::nullopt;
  DWORD type = 0, v = 0, size = sizeof v;
  if (RegQueryValueExA(H(key_), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&v), &size) != ERROR_SUCCESS)
    return std::nullopt;
  // Data that is too large fails the query. Four bytes of another type, such as REG_BINARY, are
  // also rejected.
  if (type != REG_DWORD || size != sizeof v) return std::nullopt;
  return static_cast<int32_t>(v);
}

void Win32Registry::write_string(const std::string& name, const std::string& text) {
  // The size counts the terminating NUL that REG_SZ data carries.
  LONG rc = key_ ? RegSetValueExA(H(key_), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                  static_cast<DWORD>(text.size() + 1))
                 : ERROR_INVALID_HANDLE;
  if (rc != ERROR_SUCCESS) throw RegistryError("Failed to set data for '" + name + "'");
}

void Win32Registry::write_integer(const std::string& name, int32_t value) {
  // Negative values are stored as two's complement, e.g. -2 becomes 0xFFFFFFFE.
  DWORD v = static_cast<DWORD>(value);
  LONG rc = key_ ? RegSetValueExA(H(key_), name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v)
                 : ERROR_INVALID_HANDLE;
  if (rc != ERROR_SUCCESS) throw RegistryError("Failed to set data for '" + name + "'");
}

bool Win32Registry::delete_key(const std::string& path) {
  std::string rel = relative(path);
  if (rel.empty()) return false;
  // Removes the key together with all its subkeys and values; an empty path or a failure gives
  // false.
  return RegDeleteTreeA(HKEY_CURRENT_USER, rel.c_str()) == ERROR_SUCCESS;
}

}  // namespace toolreg
