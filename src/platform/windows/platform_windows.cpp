#ifndef _CRT_RAND_S
#define _CRT_RAND_S  // rand_s, the system's random source, from stdlib.h
#endif
#include <windows.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "base/errors.h"
#include "platform/platform.h"

namespace korvo::platform {

static HANDLE H(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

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
  DWORD access = GENERIC_READ, share = FILE_SHARE_READ, disp = OPEN_EXISTING;
  if (mode == Mode::ReadWrite) access |= GENERIC_WRITE;
  if (mode == Mode::Create) {
    access |= GENERIC_WRITE;
    disp = CREATE_ALWAYS;
  }
  HANDLE h = CreateFileA(path.c_str(), access, share, nullptr, disp, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  h_ = reinterpret_cast<intptr_t>(h);
  path_ = path;
  return true;
}

void File::open(const std::string& path, Mode mode) {
  if (!try_open(path, mode)) throw FileError("cannot open " + path);
}

void File::close() {
  if (h_ != -1) CloseHandle(H(h_));
  h_ = -1;
}

bool File::is_open() const { return h_ != -1; }

int64_t File::size() const {
  LARGE_INTEGER li;
  if (h_ == -1 || !GetFileSizeEx(H(h_), &li)) throw FileError("size of " + path_);
  return li.QuadPart;
}

std::size_t File::read_some_at(int64_t offset, void* dst, std::size_t n) const {
  if (h_ == -1) throw FileError("file not open");
  std::size_t done = 0;
  auto* p = static_cast<char*>(dst);
  while (done < n) {
    OVERLAPPED ov{};
    int64_t at = offset + static_cast<int64_t>(done);
    ov.Offset = static_cast<DWORD>(at & 0xffffffff);
    ov.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD want = static_cast<DWORD>(n - done > 0x40000000 ? 0x40000000 : n - done), got = 0;
    if (!ReadFile(H(h_), p + done, want, &got, &ov)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      throw FileError("read error in " + path_);
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

void File::read_at(int64_t offset, void* dst, std::size_t n) const {
  if (read_some_at(offset, dst, n) != n) throw FileError("short read in " + path_);
}

void File::write_at(int64_t offset, const void* src, std::size_t n) {
  if (h_ == -1) throw FileError("file not open");
  std::size_t done = 0;
  auto* p = static_cast<const char*>(src);
  while (done < n) {
    OVERLAPPED ov{};
    int64_t at = offset + static_cast<int64_t>(done);
    ov.Offset = static_cast<DWORD>(at & 0xffffffff);
    ov.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD want = static_cast<DWORD>(n - done > 0x40000000 ? 0x40000000 : n - done), put = 0;
    if (!WriteFile(H(h_), p + done, want, &put, &ov) || put == 0) throw FileError("write error in " + path_);
    done += put;
  }
}

void File::truncate(int64_t size) {
  LARGE_INTEGER li;
  li.QuadPart = size;
  if (h_ == -1 || !SetFilePointerEx(H(h_), li, nullptr, FILE_BEGIN) || !SetEndOfFile(H(h_)))
    throw FileError("truncate " + path_);
}

bool file_exists(const std::string& path) {
  DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool dir_exists(const std::string& path) {
  DWORD a = GetFileAttributesA(path.empty() ? "." : path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

void rename_file(const std::string& from, const std::string& to) {
  if (!MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) throw FileError("cannot rename " + from);
}

bool remove_file(const std::string& path) { return DeleteFileA(path.c_str()) != 0; }

std::string make_temp_file(const std::string& dir, const std::string& prefix) {
  char buf[MAX_PATH + 1];
  std::string d = dir.empty() ? "." : dir;
  if (!GetTempFileNameA(d.c_str(), prefix.substr(0, 3).c_str(), 0, buf))
    throw FileError("cannot create a temporary file in " + dir);
  return buf;
}

std::string temp_dir() {
  char buf[MAX_PATH + 1];
  DWORD n = GetTempPathA(sizeof buf, buf);
  std::string d = (n > 0 && n <= MAX_PATH) ? std::string(buf, n) : std::string(".\\");
  if (!is_separator(d.back())) d += '\\';
  return d;
}

std::string find_case_insensitive(const std::string& path) { return path; }

static void anchor() {}

std::string library_dir() {
  HMODULE mod = nullptr;
  char buf[MAX_PATH + 1];
  if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCSTR>(&anchor), &mod)) {
    DWORD n = GetModuleFileNameA(mod, buf, sizeof buf);
    if (n > 0 && n < sizeof buf) {
      std::string p(buf, n);
      std::size_t cut = p.find_last_of("\\/");
      if (cut != std::string::npos) return p.substr(0, cut + 1);
    }
  }
  return ".\\";
}

DynLib::~DynLib() { unload(); }

bool DynLib::load(const std::string& name) {
  unload();
  if (name.find_first_of("\\/") == std::string::npos) {
    std::string full = library_dir() + name;
    h_ = LoadLibraryExA(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  }
  if (!h_) h_ = LoadLibraryA(name.c_str());
  return h_ != nullptr;
}

void DynLib::unload() {
  if (h_) FreeLibrary(static_cast<HMODULE>(h_));
  h_ = nullptr;
}

void* DynLib::symbol(const char* name) const {
  return h_ ? reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(h_), name)) : nullptr;
}
void* DynLib::symbol(int ordinal) const {
  return h_ ? reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(h_), MAKEINTRESOURCEA(ordinal))) : nullptr;
}

static_assert(sizeof(CRITICAL_SECTION) <= 64, "lock storage too small");
Lock::Lock() { InitializeCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_)); }
Lock::~Lock() { DeleteCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_)); }
void Lock::lock() { EnterCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_)); }
void Lock::unlock() { LeaveCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_)); }

// Pages come on first touch there; nothing to ask for.
void prepare_pages(void*, std::size_t) noexcept {}

void release_free_memory() noexcept {
  _heapmin();
  HeapCompact(GetProcessHeap(), 0);
}

uint64_t random_u64() noexcept {
  unsigned int a = 0, b = 0;
  if (rand_s(&a) == 0 && rand_s(&b) == 0) return (static_cast<uint64_t>(a) << 32) | b;
  // Still different per process and per call, which is what the callers
  // need against a crafted file.
  static volatile LONG counter = 0;
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  const uint64_t z = static_cast<uint64_t>(t.QuadPart) ^ (static_cast<uint64_t>(GetCurrentProcessId()) << 40) ^
               reinterpret_cast<uintptr_t>(&a) ^
               (static_cast<uint64_t>(InterlockedIncrement(&counter)) * 0x9E3779B97F4A7C15ull);
  return spread_bits(z);
}

uint32_t tick_ms() { return GetTickCount(); }

char decimal_separator() {
  char buf[8] = {0};
  if (GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, buf, sizeof buf) > 1 && buf[1] == '\0') return buf[0];
  return '.';
}

LocalTime local_time() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  return {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
}

}  // namespace korvo::platform
