/*
 * Loads wine's user.reg text into memory and keeps every line's raw bytes, so unchanged parts are
 * written back byte for byte. parse splits the text into one section per [key] line, each a list
 * of items. add_section indexes sections by case-folded path in index_, and count keeps in below_
 * how many live sections lie at or below each path prefix, so parents exist through their
 * children. Reads go through the open key's folded path. Writes choose or create a section, and
 * delete_key marks sections dead instead of removing them, so stored section positions stay valid.
 * flush refuses when the file changed since loading or a wine server holds its lock, then writes a
 * temporary file and renames it over the original.
 */
#include "wine_registry.h"
#include "wine_text.h"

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

using namespace wine_text;

namespace {

const char kSignature[] = "WINE REGISTRY Version 2";

int64_t now_seconds() { return static_cast<int64_t>(std::time(nullptr)); }

// Unix seconds become FILETIME ticks, e.g. t = 0 gives (0 + 11644473600) * 10000000 =
// 116444736000000000. The header line also carries the plain seconds.
std::string section_header(const std::string& path) {
  int64_t t = now_seconds();
  // FILETIME: 100 ns ticks since 1601.
  uint64_t ft = static_cast<uint64_t>(t + 11644473600LL) * 10000000ull;
  char buf[64];
  std::snprintf(buf, sizeof buf, "] %lld\n#time=%llx\n", static_cast<long long>(t), static_cast<unsigned long long>(ft));
  return "[" + wine_escape(path, "[]") + buf;
}

std::string value_line(const std::string& name, const std::string& data) {
  // An empty name is written as "@", the key's default value.
  return (name.empty() ? std::string("@") : "\"" + wine_escape(name, "\"\"") + "\"") + "=" + data + "\n";
}

// Cuts at the last backslash: "A\\B\\C" gives "A\\B", and "A" gives the empty string.
std::string parent_of(const std::string& path) {
  std::size_t cut = path.rfind('\\');
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

// "/x/user.reg" gives "/x", "/user.reg" gives "/", and a bare "user.reg" gives ".".
std::string dir_of(const std::string& file) {
  std::size_t cut = file.rfind('/');
  if (cut == std::string::npos) return ".";
  return cut == 0 ? "/" : file.substr(0, cut);
}

// F_GETLK asks whether a read lock on the whole file could be placed. Another process's write lock
// comes back as its lock type, while F_UNLCK means none. A missing lock file counts as not locked.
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
  // The marker's first line is accepted only as one name without a slash and not "..", so the
  // search stays inside the temporary folders.
  if (marker && std::getline(marker, folder) && !folder.empty() && folder.find('/') == std::string::npos &&
      folder != "..") {
    const char* tmp = std::getenv("TMPDIR");
    // The TMPDIR location is tried before /tmp.
    if (tmp && *tmp) places.push_back(std::string(tmp) + "/" + folder + name);
    places.push_back("/tmp/" + folder + name);
  }
  for (const auto& p : places)
    if (locked(p)) return true;
  return false;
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
    // A missing file is no error: existed_ stays false and the first flush creates the file with
    // the signature.
    if (errno != ENOENT) throw RegistryError("Cannot read " + file_ + ": " + std::strerror(errno));
    return;
  }
  struct stat st;
  std::string text;
  // Only a regular file is read; the loop retries reads interrupted by a signal.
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
  // Device, inode, size and modification time in nanoseconds; flush compares them to detect
  // another writer.
  stamp_ = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), static_cast<int64_t>(st.st_size),
            static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
  mode_ = st.st_mode & 07777;
  if (text.compare(0, sizeof kSignature - 1, kSignature) != 0)
    throw RegistryError(file_ + " is not a wine registry file");
  // Runs only after the stamp and mode are recorded, so a file that fails parsing throws without
  // being kept.
  parse(text);
}

void WineRegistry::parse(const std::string& text) {
  Section* cur = nullptr;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // A logical line: hex data continues on the next line after a backslash.
    std::size_t start = pos;
    // Joins physical lines while one ends in a backslash, before an optional \r. The Blob line and
    // its "  18,19,1a" line become one item, so the continuation is never taken for a value. The
    // end of the text stops the joining.
    for (;;) {
      std::size_t nl = text.find('\n', pos);
      std::size_t end = nl == std::string::npos ? text.size() : nl;
      std::size_t last = end;
      if (last > pos && text[last - 1] == '\r') --last;
      pos = nl == std::string::npos ? text.size() : nl + 1;
      if (!(last > start && text[last - 1] == '\\') || pos >= text.size()) break;
    }
    // raw keeps its newlines, so writing the items out again reproduces the input exactly.
    std::string raw = text.substr(start, pos - start);
    std::size_t p = skip_blanks(raw, 0);
    char first = p < raw.size() ? raw[p] : '\0';
    if (first == '[') {
      std::string path;
      ++p;
      // The path is unescaped up to the closing bracket; a missing bracket throws with the
      // offending line.
      if (!unescape(raw, p, ']', path)) throw RegistryError(file_ + ": bad key line: " + raw);
      Section s;
      s.path = trim_key_path(path);
      s.items.push_back({raw, {}, false});
      add_section(std::move(s));
      cur = &sections_.back();
    } else if (!cur) {
      // Everything before the first key, such as the signature, comments and #arch, is kept
      // verbatim as the preamble.
      preamble_ += raw;
    } else if (first == '@' || first == '"') {
      std::string name;
      if (first == '"') {
        ++p;
        if (!unescape(raw, p, '"', name)) throw RegistryError(file_ + ": bad value line: " + raw);
      }
      // Value names are stored case-folded; "@" leaves the name empty, matching the default value.
      cur->items.push_back({raw, fold_case(name), true});
    } else {
      // #time lines, blank lines and any other text stay as non-value items in their place.
      cur->items.push_back({raw, {}, false});
    }
  }
}

void WineRegistry::add_section(Section s) {
  std::string folded = fold_case(s.path);
  // The section's position is the current size before the push. A path written twice in the file
  // gets several positions in its list.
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
  // The root always exists; other keys exist while at least one live section lies at or below
  // them.
  if (folded.empty()) return true;
  auto it = below_.find(folded);
  return it != below_.end() && it->second > 0;
}

bool WineRegistry::open_key(const std::string& path, bool create) {
  close_key();
  std::string trimmed = trim_key_path(path);
  if (trimmed.empty()) return false;
  // A missing key is created only on request, as a fresh section that flush separates from the
  // text before it.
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

// Scans every live section of the path in file order and keeps the last match, so duplicate
// sections resolve as wine would resolve them.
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
  // Only dword data counts; up to eight hex digits are read, so "dword:ffffffff" gives 0xffffffff,
  // cast to -1.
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
  // Only quoted data is a string here; hex, dword and str(2) data give no value.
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
    // Picks the newest live section, where find_value's last-wins lookup will see the write.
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
  // An existing value of that name is replaced in place, keeping its position in the file.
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
  // Eight hex digits of the two's-complement value, e.g. -2 gives "dword:fffffffe".
  std::snprintf(buf, sizeof buf, "dword:%08x", static_cast<unsigned>(static_cast<uint32_t>(value)));
  write_raw(name, buf);
}

bool WineRegistry::delete_key(const std::string& path) {
  std::string trimmed = trim_key_path(path);
  if (trimmed.empty() || !key_exists(trimmed)) return false;
  std::string folded = fold_case(trimmed);
  // The trailing backslash keeps "Tools\\100" from matching "Tools\\1000".
  std::string below = folded + '\\';
  for (auto& s : sections_) {
    if (!s.live) continue;
    std::string f = fold_case(s.path);
    if (f == folded || f.compare(0, below.size(), below) == 0) {
      s.live = false;
      count(s.path, -1);
    }
  }
  // An open key that was deleted, or one below it, is closed so that later writes cannot reach it.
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
  // Nothing changed since loading or the last flush, so no write and no checks.
  if (!dirty_) return;
  struct stat st;
  bool now = ::stat(file_.c_str(), &st) == 0;
  Stamp cur;
  if (now)
    cur = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), static_cast<int64_t>(st.st_size),
           static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
  // The file must still be absent if it was absent at load, or carry the same stamp if it existed.
  if (now != existed_ || (now && !(cur == stamp_)))
    throw RegistryError(file_ + " was changed by another program (is wine running?); nothing written");
  // The server would overwrite the file with its own copy when it stops.
  if (wine_server_running(dir_of(file_)))
    throw RegistryError("wine is running in " + dir_of(file_) +
                        "; stop it (wineserver -k) or wait for it (wineserver -w), then run again. Nothing written");

  // A file created from nothing starts with the signature that the constructor requires.
  if (!existed_) preamble_ = std::string(kSignature) + "\n";
  std::string out = preamble_;
  for (auto& s : sections_) {
    if (!s.live) continue;
    if (s.fresh) {
      // Keys are separated by a blank line, as wine writes them.
      std::string sep;
      if (out.empty() || out.back() != '\n') sep += '\n';
      // Makes the text before a new section end in "\n\n": text ending "x\n" gets one newline, and
      // text ending "x" gets two. fresh is cleared so a later flush does not insert it again.
      if (out.size() + sep.size() < 2 || (out + sep)[out.size() + sep.size() - 2] != '\n') sep += '\n';
      s.items.front().raw.insert(0, sep);
      s.fresh = false;
    }
    for (const auto& item : s.items) out += item.raw;
  }

  // The temporary file sits beside the target, so the rename stays within one file system.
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
  // The data reaches the disk before the rename makes it visible.
  ok = ok && ::fsync(fd) == 0;
  // close runs even after an earlier failure, so the descriptor is always released.
  ok = (::close(fd) == 0) && ok;
  ok = ok && ::rename(tmp.c_str(), file_.c_str()) == 0;
  if (!ok) {
    // errno is saved before unlink can change it.
    int e = errno;
    ::unlink(tmp.c_str());
    throw RegistryError("Cannot write " + file_ + ": " + std::strerror(e));
  }
  // The new stamp lets a later flush on the same object accept this write as its own.
  if (::stat(file_.c_str(), &st) == 0)
    stamp_ = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), static_cast<int64_t>(st.st_size),
              static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
  existed_ = true;
  dirty_ = false;
}

}  // namespace toolreg
