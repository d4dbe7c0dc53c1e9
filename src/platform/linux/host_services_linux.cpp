// Registry, shell and web access for the host helpers, on Linux.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#ifdef KORVO_HAVE_CURL
#include <curl/curl.h>
#endif

#include "platform/platform.h"

namespace korvo::platform {

namespace {

// ---- the Wine prefix's user.reg -------------------------------------------------
// Keys are "[path] time" lines with escaped text, values follow as
// "name"="text" (or another type) until the next key.

void put_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Escaped text from s[pos] to the unescaped `end`, which is consumed.
bool unescape(const std::string& s, std::size_t& pos, char end, std::string& out) {
  static const char from[] = "abefnrtv";
  static const char to[] = "\a\b\x1b\f\n\r\t\v";
  out.clear();
  while (pos < s.size()) {
    char c = s[pos++];
    if (c == end) return true;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (pos >= s.size()) return false;
    c = s[pos++];
    if (const char* k = c ? std::strchr(from, c) : nullptr) {
      out += to[k - from];
    } else if (c == 'x') {
      uint32_t v = 0;
      int n = 0;
      while (n < 4 && pos < s.size() && hexval(s[pos]) >= 0) v = v * 16 + static_cast<uint32_t>(hexval(s[pos++])), ++n;
      if (n == 0) out += 'x';
      else put_utf8(out, v);
    } else if (c >= '0' && c <= '7') {
      uint32_t v = static_cast<uint32_t>(c - '0');
      for (int n = 1; n < 3 && pos < s.size() && s[pos] >= '0' && s[pos] <= '7'; ++n) v = v * 8 + static_cast<uint32_t>(s[pos++] - '0');
      put_utf8(out, v);
    } else {
      out += c;
    }
  }
  return false;
}

std::string fold(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\' && (out.empty() || out.back() == '\\')) continue;  // no empty components
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  while (!out.empty() && out.back() == '\\') out.pop_back();
  return out;
}

std::string user_reg_path() {
  std::optional<std::string> prefix = env_var("WINEPREFIX");
  std::string dir;
  if (prefix && !prefix->empty()) {
    dir = *prefix;
  } else {
    std::optional<std::string> home = env_var("HOME");
    dir = (home ? *home : std::string()) + "/.wine";
  }
  return dir + "/user.reg";
}

}  // namespace

std::optional<std::string> user_registry_text(const std::string& key, const std::string& name) {
  std::ifstream in(user_reg_path(), std::ios::binary);
  if (!in) return std::nullopt;
  const std::string want_key = fold(key), want_name = fold(name);
  std::optional<std::string> found;
  bool in_key = false;
  std::string line, text;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::size_t p = line.find_first_not_of(" \t");
    if (p == std::string::npos) continue;
    if (line[p] == '[') {
      ++p;
      in_key = unescape(line, p, ']', text) && fold(text) == want_key;
    } else if (in_key && (line[p] == '"' || line[p] == '@')) {
      if (line[p] == '@') {
        text.clear();
        ++p;
      } else if (!unescape(line, ++p, '"', text)) {
        continue;
      }
      if (fold(text) != want_name || p >= line.size() || line[p] != '=') continue;
      ++p;
      // A later definition wins, as when wine loads the file.
      if (p < line.size() && line[p] == '"' && unescape(line, ++p, '"', text))
        found = text;
      else
        found.reset();
    }
  }
  return found;
}

bool shell_open(const std::string& path) {
  // Everything the children need is prepared before fork.
  const char* argv[] = {"xdg-open", path.c_str(), nullptr};
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  pid_t child = ::fork();
  if (child < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return false;
  }
  if (child == 0) {
    // The grandchild runs the opener; the child ends at once, so the opener
    // belongs to init and leaves no zombie behind in the host.
    ::close(fds[0]);
    pid_t opener = ::fork();
    if (opener == 0) {
      // The viewer gets none of the host's files; the report pipe closes on exec.
      if (fds[1] > 3) ::close_range(3, static_cast<unsigned>(fds[1]) - 1, 0);
      ::close_range(static_cast<unsigned>(fds[1]) + 1, ~0u, 0);
      ::execvp(argv[0], const_cast<char* const*>(argv));
      int e = errno;
      ssize_t ignored = ::write(fds[1], &e, sizeof e);
      (void)ignored;
      ::_exit(127);
    }
    ::_exit(opener < 0 ? 1 : 0);
  }
  ::close(fds[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // The pipe closes without data when exec succeeded.
  int e = 0;
  ssize_t n;
  while ((n = ::read(fds[0], &e, sizeof e)) < 0 && errno == EINTR) {
  }
  ::close(fds[0]);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && n == 0;
}

#ifdef KORVO_HAVE_CURL
namespace {
constexpr std::size_t kMaxBody = 1 << 20;

size_t collect(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  size_t n = size * count;
  if (body->size() + n > kMaxBody) return 0;  // aborts the transfer
  body->append(data, n);
  return n;
}
}  // namespace

std::optional<std::string> http_get(const std::string& url, int timeout_ms) {
  CURL* curl = curl_easy_init();
  if (!curl) return std::nullopt;
  std::string body;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);  // the host's signals are its own
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_ms));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout_ms));
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 3L);
#if LIBCURL_VERSION_NUM >= 0x075500
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#endif
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK || status != 200) return std::nullopt;
  return body;
}
#else
std::optional<std::string> http_get(const std::string&, int) { return std::nullopt; }
#endif

std::optional<std::string> env_var(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

}  // namespace korvo::platform
