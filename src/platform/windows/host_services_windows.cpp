// Registry, shell and web access for the host helpers, on Windows.
#include <windows.h>
#include <shellapi.h>
#include <wininet.h>

#include <vector>

#include "platform/platform.h"

namespace korvo::platform {

std::optional<std::string> user_registry_text(const std::string& key, const std::string& name) {
  std::string rel = key;
  while (!rel.empty() && rel.front() == '\\') rel.erase(0, 1);
  while (!rel.empty() && rel.back() == '\\') rel.pop_back();
  HKEY k = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, rel.c_str(), 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS) return std::nullopt;
  std::optional<std::string> out;
  DWORD type = 0, size = 0;
  if (RegQueryValueExA(k, name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ) && size < (1u << 20)) {
    std::vector<char> buf(size + 1, '\0');
    DWORD got = size;
    if (RegQueryValueExA(k, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &got) ==
        ERROR_SUCCESS) {
      buf[got < buf.size() ? got : buf.size() - 1] = '\0';
      out = std::string(buf.data());
    }
  }
  RegCloseKey(k);
  return out;
}

bool shell_open(const std::string& path) {
  HINSTANCE r = ShellExecuteA(nullptr, "open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  return reinterpret_cast<INT_PTR>(r) > 32;
}

std::optional<std::string> http_get(const std::string& url, int timeout_ms) {
  constexpr std::size_t kMaxBody = 1 << 20;
  HINTERNET net = InternetOpenA("korvo", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  if (!net) return std::nullopt;
  DWORD t = static_cast<DWORD>(timeout_ms);
  InternetSetOptionA(net, INTERNET_OPTION_CONNECT_TIMEOUT, &t, sizeof t);
  InternetSetOptionA(net, INTERNET_OPTION_SEND_TIMEOUT, &t, sizeof t);
  InternetSetOptionA(net, INTERNET_OPTION_RECEIVE_TIMEOUT, &t, sizeof t);
  std::optional<std::string> out;
  HINTERNET req = InternetOpenUrlA(net, url.c_str(), nullptr, 0,
                                   INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_UI |
                                       INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_PRAGMA_NOCACHE,
                                   0);
  if (req) {
    DWORD status = 0, len = sizeof status;
    if (HttpQueryInfoA(req, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &len, nullptr) &&
        status == 200) {
      std::string body;
      char buf[4096];
      DWORD got = 0;
      bool ok = true;
      for (;;) {
        if (!InternetReadFile(req, buf, sizeof buf, &got)) {
          ok = false;
          break;
        }
        if (got == 0) break;
        body.append(buf, got);
        if (body.size() > kMaxBody) {
          ok = false;
          break;
        }
      }
      if (ok) out = std::move(body);
    }
    InternetCloseHandle(req);
  }
  InternetCloseHandle(net);
  return out;
}

std::optional<std::string> env_var(const std::string& name) {
  char small[512];
  DWORD n = GetEnvironmentVariableA(name.c_str(), small, sizeof small);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  if (n < sizeof small) return std::string(small, n);
  std::vector<char> big(n + 1);
  DWORD m = GetEnvironmentVariableA(name.c_str(), big.data(), n + 1);
  if (m == 0 || m > n) return std::nullopt;
  return std::string(big.data(), m);
}

}  // namespace korvo::platform
