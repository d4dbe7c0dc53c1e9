#include "wine_registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>

namespace toolreg {

namespace {

const char kSignature[] = "WINE REGISTRY Version 2";

// ---- text: the file holds UTF-16 code units in an escaped ASCII form -------

std::u16string utf8_to_units(const std::string& s) {
  std::u16string out;
  std::size_t i = 0;
  auto cont = [&](std::size_t k) { return k < s.size() && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80; };
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp = c;
    std::size_t len = 1;
    if (c >= 0xC2 && c < 0xE0 && cont(i + 1)) {
      cp = ((c & 0x1Fu) << 6) | (s[i + 1] & 0x3F);
      len = 2;
    } else if (c >= 0xE0 && c < 0xF0 && cont(i + 1) && cont(i + 2)) {
      cp = ((c & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3F);
      len = (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) ? 3 : 1;
      if (len == 1) cp = c;
    } else if (c >= 0xF0 && c < 0xF5 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
      cp = ((c & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3F);
      len = (cp >= 0x10000 && cp <= 0x10FFFF) ? 4 : 1;
      if (len == 1) cp = c;
    }
    // A byte that starts no valid sequence stands for itself (Latin-1).
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += len;
  }
  return out;
}

void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string units_to_utf8(const std::u16string& u) {
  std::string out;
  for (std::size_t i = 0; i < u.size(); ++i) {
    uint32_t c = u[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < u.size() && u[i + 1] >= 0xDC00 && u[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (u[i + 1] - 0xDC00);
      ++i;
    }
    append_utf8(out, c);
  }
  return out;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads escaped text from s[pos] up to the unescaped `end` character, which
// is consumed. False when the text ends first.
bool unescape(const std::string& s, std::size_t& pos, char end, std::string& out) {
  std::u16string u;
  while (pos < s.size()) {
    char c = s[pos++];
    if (c == end) {
      out = units_to_utf8(u);
      return true;
    }
    if (c != '\\') {
      // The file is ASCII; anything else is taken as UTF-8 already.
      std::size_t start = pos - 1;
      while (pos < s.size() && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) ++pos;
      u += utf8_to_units(s.substr(start, pos - start));
      continue;
    }
    if (pos >= s.size()) return false;
    c = s[pos++];
    switch (c) {
      case 'a': u += u'\a'; break;
      case 'b': u += u'\b'; break;
      case 'e': u += char16_t(27); break;
      case 'f': u += u'\f'; break;
      case 'n': u += u'\n'; break;
      case 'r': u += u'\r'; break;
      case 't': u += u'\t'; break;
      case 'v': u += u'\v'; break;
      case 'x': {
        unsigned v = 0;
        int n = 0;
        while (n < 4 && pos < s.size() && hex_digit(s[pos]) >= 0) v = v * 16 + static_cast<unsigned>(hex_digit(s[pos++])), ++n;
        if (n == 0) u += u'x';
        else u += static_cast<char16_t>(v);
        break;
      }
      case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
        unsigned v = static_cast<unsigned>(c - '0');
        for (int n = 1; n < 3 && pos < s.size() && s[pos] >= '0' && s[pos] <= '7'; ++n) v = v * 8 + static_cast<unsigned>(s[pos++] - '0');
        u += static_cast<char16_t>(v);
        break;
      }
      default: u += static_cast<char16_t>(static_cast<unsigned char>(c)); break;
    }
  }
  return false;
}

std::size_t skip_blanks(const std::string& s, std::size_t pos) {
  while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
  return pos;
}

// Moves p past the value's name and '=' of a value line (name=data) to the
// first character of the data; false when the line has no '='.
bool value_data(const std::string& raw, std::size_t& p) {
  p = skip_blanks(raw, 0);
  std::string skipped;
  if (p < raw.size() && raw[p] == '"') {
    ++p;
    unescape(raw, p, '"', skipped);
  } else {
    ++p;
  }
  p = skip_blanks(raw, p);
  if (p >= raw.size() || raw[p] != '=') return false;
  p = skip_blanks(raw, p + 1);
  return true;
}

int64_t now_seconds() { return static_cast<int64_t>(std::time(nullptr)); }

std::string section_header(const std::string& path) {
  int64_t t = now_seconds();
  // FILETIME: 100 ns ticks since 1601.
  uint64_t ft = static_cast<uint64_t>(t + 11644473600LL) * 10000000ull;
  char buf[64];
  std::snprintf(buf, sizeof buf, "] %lld\n#time=%llx\n", static_cast<long long>(t), static_cast<unsigned long long>(ft));
  return "[" + wine_escape(path, "[]") + buf;
}

std::string value_line(const std::string& name, const std::string& data) {
  return (name.empty() ? std::string("@") : "\"" + wine_escape(name, "\"\"") + "\"") + "=" + data + "\n";
}

std::string parent_of(const std::string& path) {
  std::size_t cut = path.rfind('\\');
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

std::string dir_of(const std::string& file) {
  std::size_t cut = file.rfind('/');
  if (cut == std::string::npos) return ".";
  return cut == 0 ? "/" : file.substr(0, cut);
}

bool locked(const std::string& lock_file) {
  int fd = ::open(lock_file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock l {};
  l.l_type = F_RDLCK;
  l.l_whence = SEEK_SET;
  bool held = ::fcntl(fd, F_GETLK, &l) == 0 && l.l_type != F_UNLCK;
  ::close(fd);
  return held;
}

}  // namespace

// A running wine server holds a lock in a folder named after the prefix's
// device and inode: below /tmp/.wine-<uid>, or, in some distributions' builds,
// below a temporary folder whose name the prefix's "wineserver" file holds.
bool wine_server_running(const std::string& prefix) {
  struct stat st;
  if (::stat(prefix.c_str(), &st) != 0) return false;
  char name[80];
  std::snprintf(name, sizeof name, "/server-%llx-%llx/lock", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  std::vector<std::string> places = {"/tmp/.wine-" + std::to_string(::getuid()) + name};
  std::ifstream marker(prefix + "/wineserver");
  std::string folder;
  if (marker && std::getline(marker, folder) && !folder.empty() && folder.find('/') == std::string::npos &&
      folder != "..") {
    const char* tmp = std::getenv("TMPDIR");
    if (tmp && *tmp) places.push_back(std::string(tmp) + "/" + folder + name);
    places.push_back("/tmp/" + folder + name);
  }
  for (const auto& p : places)
    if (locked(p)) return true;
  return false;
}

std::string wine_escape(const std::string& utf8, const char quote[2]) {
  static const char escapes[33] = ".......abtnvfr.............e....";
  std::u16string u = utf8_to_units(utf8);
  std::string out;
  char buf[16];
  for (std::size_t i = 0; i < u.size(); ++i) {
    char16_t c = u[i];
    bool next_hex = i + 1 < u.size() && u[i + 1] < 128 && hex_digit(static_cast<char>(u[i + 1])) >= 0;
    bool next_oct = i + 1 < u.size() && u[i + 1] >= '0' && u[i + 1] <= '7';
    if (c > 127) {
      std::snprintf(buf, sizeof buf, next_hex ? "\\x%04x" : "\\x%x", static_cast<unsigned>(c));
      out += buf;
    } else if (c < 32) {
      if (escapes[c] != '.') {
        out += '\\';
        out += escapes[c];
      } else {
        std::snprintf(buf, sizeof buf, next_oct ? "\\%03o" : "\\%o", static_cast<unsigned>(c));
        out += buf;
      }
    } else {
      if (c == '\\' || c == quote[0] || c == quote[1]) out += '\\';
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string WineRegistry::default_file() {
  const char* prefix = std::getenv("WINEPREFIX");
  std::string dir;
  if (prefix && *prefix) {
    dir = prefix;
  } else {
    const char* home = std::getenv("HOME");
    dir = std::string(home ? home : "") + "/.wine";
  }
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir + "/user.reg";
}

WineRegistry::WineRegistry(std::string file) : file_(std::move(file)) {
  int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) throw RegistryError("Cannot read " + file_ + ": " + std::strerror(errno));
    return;
  }
  struct stat st;
  std::string text;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok) {
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ok = false;
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  if (!ok) throw RegistryError("Cannot read " + file_);
  existed_ = true;
  stamp_ = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), static_cast<int64_t>(st.st_size),
            static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
  mode_ = st.st_mode & 07777;
  if (text.compare(0, sizeof kSignature - 1, kSignature) != 0)
    throw RegistryError(file_ + " is not a wine registry file");
  parse(text);
}

void WineRegistry::parse(const std::string& text) {
  Section* cur = nullptr;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // A logical line: hex data continues on the next line after a backslash.
    std::size_t start = pos;
    for (;;) {
      std::size_t nl = text.find('\n', pos);
      std::size_t end = nl == std::string::npos ? text.size() : nl;
      std::size_t last = end;
      if (last > pos && text[last - 1] == '\r') --last;
      pos = nl == std::string::npos ? text.size() : nl + 1;
      if (!(last > start && text[last - 1] == '\\') || pos >= text.size()) break;
    }
    std::string raw = text.substr(start, pos - start);
    std::size_t p = skip_blanks(raw, 0);
    char first = p < raw.size() ? raw[p] : '\0';
    if (first == '[') {
      std::string path;
      ++p;
      if (!unescape(raw, p, ']', path)) throw RegistryError(file_ + ": bad key line: " + raw);
      Section s;
      s.path = trim_key_path(path);
      s.items.push_back({raw, {}, false});
      add_section(std::move(s));
      cur = &sections_.back();
    } else if (!cur) {
      preamble_ += raw;
    } else if (first == '@' || first == '"') {
      std::string name;
      if (first == '"') {
        ++p;
        if (!unescape(raw, p, '"', name)) throw RegistryError(file_ + ": bad value line: " + raw);
      }
      cur->items.push_back({raw, fold_case(name), true});
    } else {
      cur->items.push_back({raw, {}, false});
    }
  }
}

void WineRegistry::add_section(Section s) {
  std::string folded = fold_case(s.path);
  index_[folded].push_back(sections_.size());
  count(s.path, +1);
  sections_.push_back(std::move(s));
}

// Every key on the way to a section exists; keep count per prefix.
void WineRegistry::count(const std::string& path, int delta) {
  std::string prefix;
  for (const auto& part : split_key_path(path)) {
    if (!prefix.empty()) prefix += '\\';
    prefix += part;
    std::string folded = fold_case(prefix);
    below_[folded] += delta;
    if (delta > 0) spelling_.try_emplace(folded, prefix);
  }
}

// The path with each existing component spelled as the file has it.
std::string WineRegistry::spelled(const std::string& path) const {
  std::string prefix, out;
  for (const auto& part : split_key_path(path)) {
    if (!prefix.empty()) prefix += '\\';
    prefix += part;
    auto it = spelling_.find(fold_case(prefix));
    std::string piece = part;
    if (it != spelling_.end()) piece = it->second.substr(it->second.size() - part.size());
    if (!out.empty()) out += '\\';
    out += piece;
  }
  return out;
}

bool WineRegistry::key_exists(const std::string& path) {
  std::string folded = fold_case(trim_key_path(path));
  if (folded.empty()) return true;
  auto it = below_.find(folded);
  return it != below_.end() && it->second > 0;
}

bool WineRegistry::open_key(const std::string& path, bool create) {
  close_key();
  std::string trimmed = trim_key_path(path);
  if (trimmed.empty()) return false;
  if (!key_exists(trimmed)) {
    if (!create) return false;
    Section s;
    s.path = spelled(trimmed);
    s.fresh = true;
    s.items.push_back({section_header(s.path), {}, false});
    add_section(std::move(s));
    dirty_ = true;
  }
  current_ = fold_case(trimmed);
  open_ = true;
  return true;
}

void WineRegistry::close_key() {
  current_.clear();
  open_ = false;
}

const WineRegistry::Item* WineRegistry::find_value(const std::string& folded_path, const std::string& name) const {
  auto it = index_.find(folded_path);
  if (it == index_.end()) return nullptr;
  std::string folded = fold_case(name);
  const Item* found = nullptr;  // a later definition wins, as when wine loads the file
  for (std::size_t i : it->second) {
    if (!sections_[i].live) continue;
    for (const auto& item : sections_[i].items)
      if (item.value && item.name == folded) found = &item;
  }
  return found;
}

bool WineRegistry::value_exists(const std::string& name) {
  return open_ && find_value(current_, name) != nullptr;
}

std::optional<int32_t> WineRegistry::read_integer(const std::string& name) {
  if (!open_) return std::nullopt;
  const Item* item = find_value(current_, name);
  if (!item) return std::nullopt;
  const std::string& raw = item->raw;
  std::size_t p = 0;
  if (!value_data(raw, p)) return std::nullopt;
  if (raw.compare(p, 6, "dword:") != 0) return std::nullopt;
  p += 6;
  uint32_t v = 0;
  int n = 0;
  while (p < raw.size() && hex_digit(raw[p]) >= 0 && n < 8) v = v * 16 + static_cast<uint32_t>(hex_digit(raw[p++])), ++n;
  if (n == 0) return std::nullopt;
  return static_cast<int32_t>(v);
}

std::optional<std::string> WineRegistry::read_string(const std::string& path, const std::string& name) const {
  const Item* item = find_value(fold_case(trim_key_path(path)), name);
  if (!item) return std::nullopt;
  const std::string& raw = item->raw;
  std::size_t p = 0;
  if (!value_data(raw, p)) return std::nullopt;
  if (p >= raw.size() || raw[p] != '"') return std::nullopt;
  ++p;
  std::string text;
  if (!unescape(raw, p, '"', text)) return std::nullopt;
  return text;
}

WineRegistry::Section* WineRegistry::section_for_write() {
  if (!open_) return nullptr;
  auto it = index_.find(current_);
  if (it != index_.end()) {
    for (auto i = it->second.rbegin(); i != it->second.rend(); ++i)
      if (sections_[*i].live) return &sections_[*i];
  }
  // A key that exists only as the parent of others gets its own section.
  Section s;
  s.path = spelled(current_);
  s.fresh = true;
  s.items.push_back({section_header(s.path), {}, false});
  add_section(std::move(s));
  return &sections_.back();
}

void WineRegistry::write_raw(const std::string& name, const std::string& data) {
  Section* s = section_for_write();
  if (!s) throw RegistryError("Failed to set data for '" + name + "': no key open");
  std::string folded = fold_case(name);
  std::string line = value_line(name, data);
  for (auto& item : s->items) {
    if (item.value && item.name == folded) {
      item.raw = line;
      dirty_ = true;
      return;
    }
  }
  // New values go after the last one, before the blank line that ends the key.
  std::size_t at = s->items.size();
  while (at > 1 && s->items[at - 1].raw.find_first_not_of(" \t\r\n") == std::string::npos) --at;
  s->items.insert(s->items.begin() + static_cast<std::ptrdiff_t>(at), Item{line, folded, true});
  dirty_ = true;
}

void WineRegistry::write_string(const std::string& name, const std::string& text) {
  write_raw(name, "\"" + wine_escape(text, "\"\"") + "\"");
}

void WineRegistry::write_integer(const std::string& name, int32_t value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "dword:%08x", static_cast<unsigned>(static_cast<uint32_t>(value)));
  write_raw(name, buf);
}

bool WineRegistry::delete_key(const std::string& path) {
  std::string trimmed = trim_key_path(path);
  if (trimmed.empty() || !key_exists(trimmed)) return false;
  std::string folded = fold_case(trimmed);
  std::string below = folded + '\\';
  for (auto& s : sections_) {
    if (!s.live) continue;
    std::string f = fold_case(s.path);
    if (f == folded || f.compare(0, below.size(), below) == 0) {
      s.live = false;
      count(s.path, -1);
    }
  }
  if (current_ == folded || current_.compare(0, below.size(), below) == 0) close_key();
  // The parent stays, even when this key was all that made it appear.
  std::string parent = parent_of(trimmed);
  if (!parent.empty() && !key_exists(parent)) {
    Section s;
    s.path = spelled(parent);
    s.fresh = true;
    s.items.push_back({section_header(s.path), {}, false});
    add_section(std::move(s));
  }
  dirty_ = true;
  return true;
}

void WineRegistry::flush() {
  if (!dirty_) return;
  struct stat st;
  bool now = ::stat(file_.c_str(), &st) == 0;
  Stamp cur;
  if (now)
    cur = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), static_cast<int64_t>(st.st_size),
           static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
  if (now != existed_ || (now && !(cur == stamp_)))
    throw RegistryError(file_ + " was changed by another program (is wine running?); nothing written");
  // The server would overwrite the file with its own copy when it stops.
  if (wine_server_running(dir_of(file_)))
    throw RegistryError("wine is running in " + dir_of(file_) +
                        "; stop it (wineserver -k) or wait for it (wineserver -w), then run again. Nothing written");

  if (!existed_) preamble_ = std::string(kSignature) + "\n";
  std::string out = preamble_;
  for (auto& s : sections_) {
    if (!s.live) continue;
    if (s.fresh) {
      // Keys are separated by a blank line, as wine writes them.
      std::string sep;
      if (out.empty() || out.back() != '\n') sep += '\n';
      if (out.size() + sep.size() < 2 || (out + sep)[out.size() + sep.size() - 2] != '\n') sep += '\n';
      s.items.front().raw.insert(0, sep);
      s.fresh = false;
    }
    for (const auto& item : s.items) out += item.raw;
  }

  std::string tmp = file_ + ".XXXXXX";
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) throw RegistryError("Cannot create a temporary file beside " + file_ + ": " + std::strerror(errno));
  bool ok = ::fchmod(fd, static_cast<mode_t>(mode_)) == 0;
  std::size_t done = 0;
  while (ok && done < out.size()) {
    ssize_t n = ::write(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<std::size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  ok = ok && ::rename(tmp.c_str(), file_.c_str()) == 0;
  if (!ok) {
    int e = errno;
    ::unlink(tmp.c_str());
    throw RegistryError("Cannot write " + file_ + ": " + std::strerror(e));
  }
  if (::stat(file_.c_str(), &st) == 0)
    stamp_ = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), static_cast<int64_t>(st.st_size),
              static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
  existed_ = true;
  dirty_ = false;
}

}  // namespace toolreg
