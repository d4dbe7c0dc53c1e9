// The small layer between korvo and the operating system. One implementation
// for Windows (the DLL) and one for Linux, chosen at build time.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace korvo::platform {

// ---- binary files ---------------------------------------------------------
// Failures throw korvo::FileError.
class File {
 public:
  enum class Mode { Read, ReadWrite, Create };  // Create truncates or makes new
  File() = default;
  File(const std::string& path, Mode mode) { open(path, mode); }
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& o) noexcept;
  File& operator=(File&& o) noexcept;

  // Read opens let others read but not write.
  void open(const std::string& path, Mode mode);
  // Like open, but returns false instead of throwing.
  bool try_open(const std::string& path, Mode mode);
  void close();
  bool is_open() const;
  int64_t size() const;
  // Reads exactly n bytes at offset; a short read throws.
  void read_at(int64_t offset, void* dst, std::size_t n) const;
  // Reads up to n bytes at offset; returns how many were read.
  std::size_t read_some_at(int64_t offset, void* dst, std::size_t n) const;
  void write_at(int64_t offset, const void* src, std::size_t n);
  void truncate(int64_t size);
  const std::string& path() const { return path_; }

 private:
  intptr_t h_ = -1;
  std::string path_;
};

bool file_exists(const std::string& path);
bool dir_exists(const std::string& path);
// Replaces `to` if present. Throws FileError on failure.
void rename_file(const std::string& from, const std::string& to);
// Returns false when the file could not be removed (or was not there).
bool remove_file(const std::string& path);
// A new, empty file with a unique name in `dir` (which ends in a separator,
// or is empty for the current folder); returns its path.
std::string make_temp_file(const std::string& dir, const std::string& prefix);
// Writes bytes to a new file beside `path` and moves it over `path` only
// once complete, so a failure never costs the file it replaces. Throws
// FileError; the temporary is then gone.
void replace_file(const std::string& path, const std::string& bytes);
// The system's temporary folder, ending in a separator.
std::string temp_dir();
// On Linux, the existing file in the same folder whose name equals the given
// one ignoring case; the path itself when it exists or nothing matches.
std::string find_case_insensitive(const std::string& path);

constexpr char kSeparator =
#ifdef _WIN32
    '\\';
#else
    '/';
#endif
inline bool is_separator(char c) { return c == '/' || c == '\\'; }
// "/x", "\\x", "C:\\x" or "C:/x": a path that does not take a folder in front.
inline bool is_absolute_path(const std::string& p) {
  if (!p.empty() && is_separator(p[0])) return true;
  return p.size() > 2 && p[1] == ':' && is_separator(p[2]) &&
         ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
}

// ---- the library itself -----------------------------------------------------
// Folder of the loaded korvo module, ending in a separator.
std::string library_dir();

// ---- dynamic libraries --------------------------------------------------------
class DynLib {
 public:
  DynLib() = default;
  ~DynLib();
  DynLib(const DynLib&) = delete;
  DynLib& operator=(const DynLib&) = delete;
  // Tries library_dir() + name first, then the name on the system path.
  bool load(const std::string& name);
  bool loaded() const { return h_ != nullptr; }
  void unload();
  void* symbol(const char* name) const;
  void* symbol(int ordinal) const;  // Windows only; nullptr elsewhere
 private:
  void* h_ = nullptr;
};

// ---- a lock -------------------------------------------------------------------------
class Lock {
 public:
  Lock();
  ~Lock();
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  void lock();
  void unlock();
 private:
  alignas(8) unsigned char storage_[64];
};
class Guard {
 public:
  explicit Guard(Lock& l) : l_(l) { l_.lock(); }
  ~Guard() { l_.unlock(); }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
 private:
  Lock& l_;
};

// ---- memory -------------------------------------------------------------------------
// Maps in the pages of a new block that the caller is about to fill, in one
// call instead of a fault per page. A hint: does nothing where the system
// cannot, and never fails.
void prepare_pages(void* p, std::size_t bytes) noexcept;
// Hands the allocator's free pages back to the system after a large working
// set is gone, so that a 32-bit host gets its address space back. A hint.
void release_free_memory() noexcept;

// ---- randomness ------------------------------------------------------------------------
// 64 bits from the system's random source, for keys no input file may guess.
// Falls back to a mix of clocks and addresses where the source fails.
uint64_t random_u64() noexcept;
// Spreads every input bit over the whole result (a fallback seed's mixer).
inline uint64_t spread_bits(uint64_t z) noexcept {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// ---- time and locale ------------------------------------------------------------------
uint32_t tick_ms();
// Decimal separator of the user's locale (Linux: the process locale as the
// host set it; the library never calls setlocale).
char decimal_separator();
struct LocalTime {
  int year, month, day, hour, minute, second;
};
LocalTime local_time();

// ---- host services (host helpers) --------------------------------------------------
// A text value of a key of the current user's registry, e.g.
// ("Control Panel\\International", "iMeasure"). On Linux the registry is the
// Wine prefix's user.reg ($WINEPREFIX, default ~/.wine). Empty when the key
// or value is missing or the value is not text.
std::optional<std::string> user_registry_text(const std::string& key, const std::string& name);
// Starts the desktop's default action on a file (the path is passed as one
// argument, never through a shell); false when it could not be started.
bool shell_open(const std::string& path);
// The body of an HTTP GET of `url`; empty when the request fails, times out
// or answers with a status other than 200.
std::optional<std::string> http_get(const std::string& url, int timeout_ms);
// An environment variable of the process; empty when unset.
std::optional<std::string> env_var(const std::string& name);

}  // namespace korvo::platform
