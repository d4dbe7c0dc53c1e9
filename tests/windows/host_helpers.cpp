// Host helpers through the DLL: registry, map-file probes, the turn angle
// with doubles on the stack, and the version check over WinINet against a
// small server in this process.
#include <winsock2.h>

#include <cstring>
#include <string>

#include "host.h"

namespace {

std::string temp_folder() {
  char buf[MAX_PATH + 1];
  DWORD n = GetTempPathA(sizeof buf, buf);
  std::string d = (n > 0 && n <= MAX_PATH) ? std::string(buf, n) : std::string(".\\");
  d += "korvo_host_helpers\\";
  CreateDirectoryA(d.c_str(), nullptr);
  return d;
}

// Replaces the file with exactly these bytes, embedded NULs included; if it cannot be opened
// nothing is written.
void write_bytes(const std::string& path, const std::string& bytes) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD put = 0;
  WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
  CloseHandle(h);
}

}  // namespace

// Sets iMeasure under HKCU in turn: "0", "metric" and an absent value must give 0 from
// RegistryUnit, "1" must give 1.
HOST_TEST(registry_unit) {
  KV(int32_t, RegistryUnit);
  if (!RegistryUnit) return;
  HKEY k = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, "Control Panel\\International", 0, nullptr, 0, KEY_READ | KEY_WRITE,
                      nullptr, &k, nullptr) != ERROR_SUCCESS) {
    HOST_CHECK(!"cannot open the international settings");
    return;
  }
  char old[64] = {0};
  // One byte is held back so the zeroed buffer stays NUL-terminated whatever the stored value.
  DWORD type = 0, size = sizeof old - 1;
  bool had = RegQueryValueExA(k, "iMeasure", nullptr, &type, reinterpret_cast<BYTE*>(old), &size) == ERROR_SUCCESS;
  auto set = [&](const char* v) { RegSetValueExA(k, "iMeasure", 0, REG_SZ, reinterpret_cast<const BYTE*>(v), static_cast<DWORD>(std::strlen(v) + 1)); };
  set("0");
  HOST_CHECK(RegistryUnit() == 0);
  set("1");
  HOST_CHECK(RegistryUnit() == 1);
  set("metric");
  HOST_CHECK(RegistryUnit() == 0);
  RegDeleteValueA(k, "iMeasure");
  HOST_CHECK(RegistryUnit() == 0);
  // The old value goes back with its own type and size; if there was none, it stays deleted.
  if (had) RegSetValueExA(k, "iMeasure", 0, type, reinterpret_cast<const BYTE*>(old), size);
  RegCloseKey(k);
}

// Writes small probe files into the temp folder; a missing .map gives -10 from the first two
// probes, a missing .dat gives 1.
HOST_TEST(map_file_probes) {
  KV(int32_t, CoordinateCode, const char*);
  KV(int32_t, ObjectType, const char*);
  KV(int32_t, PackedTable, const char*);
  if (!CoordinateCode || !ObjectType || !PackedTable) return;
  std::string dir = temp_folder();
  std::string map = dir + "t.map";

  std::string bytes(400, '\0');
  // Only single bytes at fixed offsets are set: 31 at offset 367 must give 12, and once offset 365
  // holds 1 the result is 10 even with 33 at 367.
  bytes[367] = 31;
  write_bytes(map, bytes);
  HOST_CHECK(CoordinateCode(map.c_str()) == 12);
  bytes[367] = 33;  // no such unit: -1 as a full 32-bit value
  write_bytes(map, bytes);
  HOST_CHECK(CoordinateCode(map.c_str()) == -1);
  bytes[365] = 1;
  write_bytes(map, bytes);
  HOST_CHECK(CoordinateCode(map.c_str()) == 10);
  HOST_CHECK(CoordinateCode((dir + "missing.map").c_str()) == -10);

  // One-byte values at offsets 316, 320 and 324: 90, 5, 5 must give 1 and 40, 40, 20 must give 0.
  std::string counts(332, '\0');
  counts[316] = 90;
  counts[320] = 5;
  counts[324] = 5;
  write_bytes(map, counts);
  HOST_CHECK(ObjectType(map.c_str()) == 1);
  counts[316] = 40;
  counts[320] = 40;
  counts[324] = 20;
  write_bytes(map, counts);
  HOST_CHECK(ObjectType(map.c_str()) == 0);
  HOST_CHECK(ObjectType((dir + "missing.map").c_str()) == -10);

  std::string dat = dir + "t.dat";
  // Three little-endian 32-bit integers 1, 2, 3 give 4; with the middle one 0 the result is 3. The
  // explicit length keeps the embedded NULs.
  write_bytes(dat, std::string("\x01\0\0\0\x02\0\0\0\x03\0\0\0", 12));
  HOST_CHECK(PackedTable(dat.c_str()) == 4);
  write_bytes(dat, std::string("\x01\0\0\0\0\0\0\0\x03\0\0\0", 12));
  HOST_CHECK(PackedTable(dat.c_str()) == 3);
  HOST_CHECK(PackedTable((dir + "missing.dat").c_str()) == 1);
  DeleteFileA(map.c_str());
  DeleteFileA(dat.c_str());
}

HOST_TEST(direction3) {
  KV(int32_t, Direction3, double, double, double, double, double, double);
  KV(void, SetCoord, int32_t);
  KV(int32_t, GetCoord);
  if (!Direction3 || !SetCoord || !GetCoord) return;
  int32_t saved = GetCoord();
  for (int32_t coord : {7, 10}) {  // XYm, LatLong
    SetCoord(coord);
    HOST_CHECK(Direction3(0, 0, 1, 0, 1, 1) == 90);
    HOST_CHECK(Direction3(0, 0, 1, 0, 1, -1) == 270);
    HOST_CHECK(Direction3(0, 0, 1, 0, 2, 0) == 0);
  }
  // Coinciding points in LatLong: the failed bearing gives 0.
  HOST_CHECK(Direction3(1, 1, 1, 1, 2, 2) == 0);
  SetCoord(saved);
}

// ---- the version check ----------------------------------------------------------------

namespace {

// Winsock, loaded at run time so that the host needs no extra import.
struct Sockets {
  // Members initialise in declaration order, so dll is loaded before any get call below runs; if
  // loading fails every pointer is null and ok() is false.
  HMODULE dll = LoadLibraryA("ws2_32.dll");
  // GetProcAddress's pointer is cast through void* to the exact Winsock signature.
  template <class F>
  F get(const char* n) { return dll ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(dll, n))) : nullptr; }
  decltype(&::WSAStartup) startup = get<decltype(&::WSAStartup)>("WSAStartup");
  decltype(&::socket) socket_ = get<decltype(&::socket)>("socket");
  decltype(&::bind) bind_ = get<decltype(&::bind)>("bind");
  decltype(&::listen) listen_ = get<decltype(&::listen)>("listen");
  decltype(&::getsockname) getsockname_ = get<decltype(&::getsockname)>("getsockname");
  decltype(&::accept) accept_ = get<decltype(&::accept)>("accept");
  decltype(&::recv) recv_ = get<decltype(&::recv)>("recv");
  decltype(&::send) send_ = get<decltype(&::send)>("send");
  decltype(&::select) select_ = get<decltype(&::select)>("select");
  decltype(&::closesocket) close_ = get<decltype(&::closesocket)>("closesocket");
  bool ok() const {
    return startup && socket_ && bind_ && listen_ && getsockname_ && accept_ && recv_ && send_ && select_ && close_;
  }
};

// Answers one request on 127.0.0.1 with a canned response; gives up after a
// few seconds when nobody comes.
struct Server {
  Sockets* ws;
  std::string response;
  SOCKET listener = INVALID_SOCKET;
  // port stays 0 and thread null when any setup step fails, which the test checks through port.
  int port = 0;
  std::string request;
  HANDLE thread = nullptr;

  Server(Sockets* w, std::string r) : ws(w), response(std::move(r)) {
    listener = ws->socket_(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // Port 0 in the zeroed address lets the system pick a free one, read back by getsockname.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = 0x0100007F;  // 127.0.0.1, network order
    int len = sizeof a;
    if (listener == INVALID_SOCKET || ws->bind_(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ws->listen_(listener, 4) != 0 || ws->getsockname_(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    // sin_port is in network order; swapping its bytes gives the host value, e.g. 50000 (0xC350)
    // reads as 0x50C3 and swaps back to 0xC350.
    port = ((a.sin_port & 0xFF) << 8) | (a.sin_port >> 8);
    thread = CreateThread(nullptr, 0, &Server::run, this, 0, nullptr);
  }
  // Waits up to 15 s for run, which uses this object, before closing the listener.
  ~Server() {
    if (thread) {
      WaitForSingleObject(thread, 15000);
      CloseHandle(thread);
    }
    if (listener != INVALID_SOCKET) ws->close_(listener);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port); }

  // Waits 8 s for one connection, then reads until the blank line ending the headers, 5 s of
  // silence, an error or a close; the canned response is sent whatever arrived.
  static DWORD WINAPI run(void* self) {
    auto* s = static_cast<Server*>(self);
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s->listener, &set);
    timeval tv{8, 0};
    if (s->ws->select_(0, &set, nullptr, nullptr, &tv) != 1) return 0;
    SOCKET c = s->ws->accept_(s->listener, nullptr, nullptr);
    if (c == INVALID_SOCKET) return 0;
    char buf[2048];
    while (s->request.find("\r\n\r\n") == std::string::npos) {
      fd_set r;
      FD_ZERO(&r);
      FD_SET(c, &r);
      timeval t{5, 0};
      if (s->ws->select_(0, &r, nullptr, nullptr, &t) != 1) break;
      int n = s->ws->recv_(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      s->request.append(buf, static_cast<std::size_t>(n));
    }
    s->ws->send_(c, s->response.data(), static_cast<int>(s->response.size()), 0);
    s->ws->close_(c);
    return 0;
  }
};

// Builds a full HTTP/1.1 reply; for body "4.14" Content-Length is 4.
std::string response(const std::string& body, const char* status = "200 OK") {
  return std::string("HTTP/1.1 ") + status + "\r\nContent-Type: text/plain\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace

HOST_TEST(check_version) {
  KV(int32_t, CheckVersion);
  KV(void, OpenHelp);  // resolved only: it would start the help viewer
  if (!CheckVersion || !OpenHelp) return;
  // Static so ws2_32 is loaded and resolved once and outlives every Server.
  static Sockets ws;
  WSADATA wsa;
  if (!ws.ok() || ws.startup(MAKEWORD(2, 2), &wsa) != 0) {
    HOST_CHECK(!"winsock not available");
    return;
  }
  struct Case {
    std::string response;
    int32_t expected;
  } cases[] = {{response("4.14"), 1}, {response("4.2"), 2}, {response(""), 3}, {response("4.14", "404 Not Found"), 3}};
  int closed_port = 0;
  for (const auto& c : cases) {
    Server server(&ws, c.response);
    HOST_CHECK(server.port != 0);
    closed_port = server.port;
    // Each case points CheckVersion at its own server through KORVO_VERSION_SERVER.
    SetEnvironmentVariableA("KORVO_VERSION_SERVER", server.url().c_str());
    int32_t got = CheckVersion();
    HOST_CHECK(got == c.expected);
    if (got != c.expected) std::printf("  CheckVersion gave %d, expected %d\n", got, c.expected);
    // The request is complete only once the thread has ended; the destructor's wait would come too
    // late for the check.
    WaitForSingleObject(server.thread, 15000);
    // rfind at 0 is a prefix test: the request must start with this GET line.
    HOST_CHECK(server.request.rfind("GET /versions/wendormapinfo.txt HTTP/1.1\r\n", 0) == 0);
  }
  // The last server is gone: nobody listens there any more.
  SetEnvironmentVariableA("KORVO_VERSION_SERVER", ("http://127.0.0.1:" + std::to_string(closed_port) + "/").c_str());
  HOST_CHECK(CheckVersion() == 3);
  // A null value removes the variable again.
  SetEnvironmentVariableA("KORVO_VERSION_SERVER", nullptr);
}
