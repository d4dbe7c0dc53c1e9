#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/errors.h"
#include "platform/platform.h"

namespace korvo::platform {

File::~File() { close(); }
File::File(File&& o) noexcept : h_(o.h_), path_(std::move(o.path_)) { o.h_ = -1; }
File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    close();
    h_ = o.h_;
    path_ = std::move(o.path_);
    o.h_ = -1;
  }
  return *this;
}

bool File::try_open(const std::string& path, Mode mode) {
  close();
  int flags = O_CLOEXEC;
  switch (mode) {
    case Mode::Read: flags |= O_RDONLY; break;
    case Mode::ReadWrite: flags |= O_RDWR; break;
    case Mode::Create: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
  }
  int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return false;
  }
  h_ = fd;
  path_ = path;
  return true;
}

void File::open(const std::string& path, Mode mode) {
  if (!try_open(path, mode)) throw FileError("cannot open " + path);
}

void File::close() {
  if (h_ >= 0) ::close(static_cast<int>(h_));
  h_ = -1;
}

bool File::is_open() const { return h_ >= 0; }

int64_t File::size() const {
  struct stat st;
  if (h_ < 0 || fstat(static_cast<int>(h_), &st) != 0) throw FileError("size of " + path_);
  return st.st_size;
}

std::size_t File::read_some_at(int64_t offset, void* dst, std::size_t n) const {
  if (h_ < 0) throw FileError("file not open");
  std::size_t done = 0;
  auto* p = static_cast<char*>(dst);
  while (done < n) {
    ssize_t r = ::pread(static_cast<int>(h_), p + done, n - done, offset + static_cast<int64_t>(done));
    if (r < 0) {
      if (errno == EINTR) continue;
      throw FileError("read error in " + path_);
    }
    if (r == 0) break;
    done += static_cast<std::size_t>(r);
  }
  return done;
}

void File::read_at(int64_t offset, void* dst, std::size_t n) const {
  if (read_some_at(offset, dst, n) != n) throw FileError("short read in " + path_);
}

void File::write_at(int64_t offset, const void* src, std::size_t n) {
  if (h_ < 0) throw FileError("file not open");
  std::size_t done = 0;
  auto* p = static_cast<const char*>(src);
  while (done < n) {
    ssize_t r = ::pwrite(static_cast<int>(h_), p + done, n - done, offset + static_cast<int64_t>(done));
    if (r < 0) {
      if (errno == EINTR) continue;
      throw FileError("write error in " + path_);
    }
    done += static_cast<std::size_t>(r);
  }
}

void File::truncate(int64_t size) {
  if (h_ < 0 || ::ftruncate(static_cast<int>(h_), size) != 0) throw FileError("truncate " + path_);
}

bool file_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool dir_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.empty() ? "." : path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void rename_file(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) throw FileError("cannot rename " + from);
}

bool remove_file(const std::string& path) { return ::unlink(path.c_str()) == 0; }

std::string make_temp_file(const std::string& dir, const std::string& prefix) {
  std::string tmpl = dir + prefix + "XXXXXX";
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) throw FileError("cannot create a temporary file in " + dir);
  ::close(fd);
  return tmpl;
}

std::string temp_dir() {
  const char* t = std::getenv("TMPDIR");
  std::string d = (t && *t) ? t : "/tmp";
  if (d.back() != '/') d += '/';
  return d;
}

std::string find_case_insensitive(const std::string& path) {
  if (file_exists(path)) return path;
  std::size_t cut = path.find_last_of('/');
  std::string dir = cut == std::string::npos ? "." : path.substr(0, cut == 0 ? 1 : cut);
  std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  DIR* d = ::opendir(dir.c_str());
  if (!d) return path;
  std::string found = path;
  while (dirent* e = ::readdir(d)) {
    if (::strcasecmp(e->d_name, name.c_str()) == 0) {
      found = (cut == std::string::npos ? std::string() : path.substr(0, cut + 1)) + e->d_name;
      break;
    }
  }
  ::closedir(d);
  return found;
}

static void anchor() {}

std::string library_dir() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&anchor), &info) && info.dli_fname) {
    std::string p = info.dli_fname;
    std::size_t cut = p.find_last_of('/');
    if (cut != std::string::npos) return p.substr(0, cut + 1);
  }
  return "./";
}

DynLib::~DynLib() { unload(); }

bool DynLib::load(const std::string& name) {
  unload();
  if (name.find('/') == std::string::npos) {
    std::string full = library_dir() + name;
    h_ = ::dlopen(full.c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  if (!h_) h_ = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  return h_ != nullptr;
}

void DynLib::unload() {
  if (h_) ::dlclose(h_);
  h_ = nullptr;
}

void* DynLib::symbol(const char* name) const { return h_ ? ::dlsym(h_, name) : nullptr; }
void* DynLib::symbol(int) const { return nullptr; }

static_assert(sizeof(pthread_mutex_t) <= 64, "lock storage too small");

// Recursive like a Windows critical section: an export may call into code
// that takes the same lock again.
Lock::Lock() {
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(new (storage_) pthread_mutex_t, &a);
  pthread_mutexattr_destroy(&a);
}
Lock::~Lock() { pthread_mutex_destroy(reinterpret_cast<pthread_mutex_t*>(storage_)); }
void Lock::lock() { pthread_mutex_lock(reinterpret_cast<pthread_mutex_t*>(storage_)); }
void Lock::unlock() { pthread_mutex_unlock(reinterpret_cast<pthread_mutex_t*>(storage_)); }

void prepare_pages(void* p, std::size_t bytes) noexcept {
#ifndef MADV_POPULATE_WRITE
  constexpr int MADV_POPULATE_WRITE = 23;  // Linux 5.14; older kernels refuse it, harmlessly
#endif
  // Whole pages inside the block only: the advice needs an aligned start.
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t start = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(page - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
}

void release_free_memory() noexcept {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

uint64_t random_u64() noexcept {
  uint64_t v = 0;
  if (getrandom(&v, sizeof v, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof v)) return v;
  // No entropy yet (early boot) or no such call: still different per process
  // and per call, which is what the callers need against a crafted file.
  static uint64_t counter = 0;
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const uint64_t z = static_cast<uint64_t>(ts.tv_nsec) ^ (static_cast<uint64_t>(ts.tv_sec) << 30) ^
               (static_cast<uint64_t>(getpid()) << 40) ^ reinterpret_cast<uintptr_t>(&v) ^
               (__atomic_add_fetch(&counter, 1, __ATOMIC_RELAXED) * 0x9E3779B97F4A7C15ull);
  return spread_bits(z);
}

uint32_t tick_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

char decimal_separator() {
  const lconv* lc = std::localeconv();
  if (lc && lc->decimal_point && lc->decimal_point[0] && !lc->decimal_point[1]) return lc->decimal_point[0];
  return '.';
}

LocalTime local_time() {
  time_t t = ::time(nullptr);
  tm lt;
  localtime_r(&t, &lt);
  return {lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec};
}

}  // namespace korvo::platform
