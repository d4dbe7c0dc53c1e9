#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>

#include "host/hosthelpers.h"
#include "capi/library.h"
#include "korvo.h"
#include "platform/platform.h"
#include "test_support.h"

using namespace korvo;
using korvo::test::fresh_dir;
using korvo::test::read_file;
using korvo::test::write_file;

namespace {

// Sets an environment variable for the life of the object.
class EnvGuard {
 public:
  EnvGuard(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~EnvGuard() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }
 private:
  const char* name_;
  std::optional<std::string> old_;
};

std::string bytes_at(std::size_t size, std::initializer_list<std::pair<std::size_t, uint8_t>> set) {
  std::string s(size, '\0');
  for (auto [at, v] : set) s[at] = static_cast<char>(v);
  return s;
}

void put32(std::string& s, std::size_t at, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((u >> (8 * i)) & 0xFF);
}

}  // namespace

// ---- RegistryUnit ---------------------------------------------------------------

TEST(HostRegistryUnit, ReadsIMeasureFromTheWinePrefix) {
  const std::string head =
      "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000\n\n#arch=win32\n\n";
  struct Case {
    const char* name;
    std::string user_reg;  // empty: no file at all
    int32_t expected;
  } cases[] = {
      {"US", head + "[Control Panel\\\\International] 1\n#time=1\n\"iCountry\"=\"1\"\n\"iMeasure\"=\"1\"\n", 1},
      {"metric", head + "[Control Panel\\\\International] 1\n\"iMeasure\"=\"0\"\n", 0},
      {"other case and blanks", head + "[control panel\\\\INTERNATIONAL] 1\n\"IMEASURE\"=\" 1 \"\n", 1},
      {"in another key", head + "[Control Panel\\\\International\\\\Geo] 1\n\"iMeasure\"=\"1\"\n", 0},
      {"not an integer", head + "[Control Panel\\\\International] 1\n\"iMeasure\"=\"1x\"\n", 0},
      {"not text", head + "[Control Panel\\\\International] 1\n\"iMeasure\"=dword:00000001\n", 0},
      {"missing value", head + "[Control Panel\\\\International] 1\n\"iCountry\"=\"1\"\n", 0},
      {"no user.reg", "", 0},
  };
  for (const auto& c : cases) {
    std::string dir = fresh_dir(std::string("host_registry_unit"));
    if (!c.user_reg.empty()) write_file(dir + "user.reg", c.user_reg);
    EnvGuard prefix("WINEPREFIX", dir);
    EXPECT_EQ(RegistryUnit(), c.expected) << c.name;
  }
}

TEST(HostRegistryUnit, IntegerTextRule) {
  struct Case {
    const char* text;
    std::optional<int32_t> value;
  } cases[] = {{"0", 0},          {" 1\t", 1},         {"+2", 2}, {"-3", -3}, {"2147483647", 2147483647},
               {"-2147483648", INT32_MIN}, {"2147483648", std::nullopt}, {"", std::nullopt},
               {"1.0", std::nullopt}, {"1 2", std::nullopt}, {"-", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(hosthelp::parse_int(c.text), c.value) << "'" << c.text << "'";
}

// ---- map and table probes ------------------------------------------------------------

TEST(HostMapFiles, CoordinateCodeFromTheUnitBytes) {
  std::string dir = fresh_dir("host_coordinate_code");
  struct Case {
    const char* name;
    std::string bytes;
    int32_t expected;
  } cases[] = {
      {"lat/long whatever the unit", bytes_at(400, {{365, 1}, {367, 99}}), 10},
      {"metres", bytes_at(400, {{367, 7}}), 7},
      {"miles", bytes_at(400, {}), 0},
      {"nautical miles", bytes_at(400, {{367, 9}}), 9},
      {"links", bytes_at(400, {{367, 30}}), 11},
      {"chains", bytes_at(400, {{367, 31}}), 12},
      {"rods", bytes_at(400, {{367, 32}}), 13},
      {"unit without a match", bytes_at(400, {{367, 33}}), -1},
      {"unit 10", bytes_at(400, {{365, 2}, {367, 10}}), -1},
      {"ends before the unit", bytes_at(367, {}), -10},
      {"ends before the flag", bytes_at(100, {}), -10},
      {"lat/long in a short file", bytes_at(366, {{365, 1}}), 10},
  };
  for (const auto& c : cases) {
    write_file(dir + "t.map", c.bytes);
    EXPECT_EQ(CoordinateCode((dir + "t.map").c_str()), c.expected) << c.name;
  }
  EXPECT_EQ(CoordinateCode((dir + "missing.map").c_str()), -10);
  EXPECT_EQ(CoordinateCode(nullptr), -10);
  // The add-in may spell the name in another case than the file system has it.
  write_file(dir + "roads.map", bytes_at(400, {{367, 7}}));
  EXPECT_EQ(CoordinateCode((dir + "ROADS.MAP").c_str()), 7);
}

TEST(HostMapFiles, ObjectTypeFromTheFourCounts) {
  std::string dir = fresh_dir("host_object_type");
  struct Case {
    int32_t c[4];
    int32_t expected;
  } cases[] = {
      {{90, 5, 5, 0}, 1},       {{40, 40, 20, 0}, 0},   {{0, 0, 0, 0}, 0},      {{5, 90, 5, 0}, 2},
      {{0, 1, 9, 0}, 3},        {{0, 0, 0, 10}, 0},     {{80, 20, 0, 0}, 0},    {{81, 19, 0, 0}, 1},
      {{-5, -5, 0, 0}, 0},
      // The sum exceeds 32 bits.
      {{2000000000, 200000000, 0, 0}, 1},
  };
  for (const auto& c : cases) {
    std::string bytes(332, '\0');
    for (int i = 0; i < 4; ++i) put32(bytes, 316 + 4 * i, c.c[i]);
    write_file(dir + "t.map", bytes);
    EXPECT_EQ(ObjectType((dir + "t.map").c_str()), c.expected)
        << c.c[0] << " " << c.c[1] << " " << c.c[2] << " " << c.c[3];
  }
  write_file(dir + "short.map", std::string(331, '\x01'));
  EXPECT_EQ(ObjectType((dir + "short.map").c_str()), -10);
  EXPECT_EQ(ObjectType((dir + "missing.map").c_str()), -10);
}

TEST(HostMapFiles, PackedTableLooksForAZeroWord) {
  std::string dir = fresh_dir("host_packed_table");
  std::string big(4 * 100000, '\x07');
  std::string big_zero_last = big;
  put32(big_zero_last, big.size() - 4, 0);
  struct Case {
    const char* name;
    std::string bytes;
    int32_t expected;
  } cases[] = {
      {"three non-zero words", std::string("\x01\0\0\0\0\x02\0\0\0\0\0\x80", 12), 4},
      {"empty", "", 4},
      {"zero in the middle", std::string("\x01\0\0\0\0\0\0\0\x03\0\0\0", 12), 3},
      {"zero bytes past the last whole word", std::string("\x01\0\0\0\0\0\0", 7), 4},
      {"large, zero at the very end", big_zero_last, 3},
      {"large, no zero", big, 4},
  };
  for (const auto& c : cases) {
    write_file(dir + "t.dat", c.bytes);
    EXPECT_EQ(PackedTable((dir + "t.dat").c_str()), c.expected) << c.name;
  }
  EXPECT_EQ(PackedTable((dir + "missing.dat").c_str()), 1);
}

// ---- Direction3 ------------------------------------------------------------------------

TEST(HostDirection3, TurnsInBothCoordinateModes) {
  const int32_t saved = kvbase().coord();
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct Case {
    double p[6];
    int32_t planar, latlong;
  } cases[] = {
      {{0, 0, 1, 0, 1, 1}, 90, 90},     // left
      {{0, 0, 1, 0, 1, -1}, 270, 270},  // right
      {{0, 0, 1, 0, 2, 0}, 0, 0},       // straight on
      {{0, 0, 1, 0, 0, 0}, 180, 180},   // back
      // Coinciding points: the spherical bearing fails and gives 0.
      {{1, 1, 1, 1, 2, 2}, 45, 0},
      {{0, 0, 1, 0, 1, 0}, 0, 0},
      // Not numbers at all: out of bounds rather than "straight".
      {{nan, 0, 1, 0, 1, 1}, -30, -30},
      {{0, 0, 1, 0, inf, 1}, -30, -30},
      {{-1.7e308, 0, 1.7e308, 0, 1.7e308, 1}, 0, 0},
  };
  for (const auto& c : cases) {
    SetCoord(XYm);
    EXPECT_EQ(Direction3(c.p[0], c.p[1], c.p[2], c.p[3], c.p[4], c.p[5]), c.planar)
        << "planar " << c.p[0] << "," << c.p[1] << " " << c.p[2] << "," << c.p[3] << " " << c.p[4] << "," << c.p[5];
    SetCoord(LatLong);
    EXPECT_EQ(Direction3(c.p[0], c.p[1], c.p[2], c.p[3], c.p[4], c.p[5]), c.latlong)
        << "latlong " << c.p[0] << "," << c.p[1] << " " << c.p[2] << "," << c.p[3] << " " << c.p[4] << "," << c.p[5];
  }
  SetCoord(saved);
}

// ---- OpenHelp ----------------------------------------------------------------------------

namespace {

// A folder with a fake xdg-open that records its arguments, one per line,
// and whether it inherited the descriptor `probe_fd`.
std::string fake_opener(const std::string& dir, const std::string& record, int probe_fd = -1) {
  std::string probe = "/proc/$$/fd/" + std::to_string(probe_fd);
  write_file(dir + "xdg-open", "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; [ -e " + probe +
                                   " ] && echo inherited; } > '" + record + ".part'\n/bin/mv '" + record + ".part' '" +
                                   record + "'\n");
  chmod((dir + "xdg-open").c_str(), 0755);
  return dir;
}

std::string wait_for(const std::string& path) {
  for (int i = 0; i < 500 && !platform::file_exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return platform::file_exists(path) ? read_file(path) : std::string("(not run)");
}

}  // namespace

TEST(HostOpenHelp, PassesThePathAsOneArgumentWithoutAShell) {
  std::string dir = fresh_dir("host_open_help");
  std::string record = dir + "args.txt";
  int host_file = open((dir + "host-file").c_str(), O_CREAT | O_RDWR, 0644);  // not close-on-exec
  ASSERT_GE(host_file, 0);
  EnvGuard path("PATH", fake_opener(dir, record, host_file));

  const std::string awkward = dir + "my help; $(touch " + dir + "pwned) 'x' \"y\" `z`.chm";
  ASSERT_TRUE(platform::shell_open(awkward));
  EXPECT_EQ(wait_for(record), "1\n" + awkward + "\n");
  EXPECT_FALSE(platform::file_exists(dir + "pwned"));

  platform::remove_file(record);
  OpenHelp();
  EXPECT_EQ(wait_for(record), "1\n" + platform::library_dir() + "wendor.chm\n");
  EXPECT_EQ(hosthelp::help_file(), platform::library_dir() + "wendor.chm");
  close(host_file);
}

TEST(HostOpenHelp, MissingOpenerIsReportedAndHarmless) {
  std::string dir = fresh_dir("host_open_help_none");
  EnvGuard path("PATH", dir);
  EXPECT_FALSE(platform::shell_open(dir + "wendor.chm"));
  OpenHelp();  // nothing to start; must simply return
}

// ---- CheckVersion --------------------------------------------------------------------------

namespace {

// Answers one HTTP request on 127.0.0.1 with a canned response, then stops.
// Gives up after a few seconds when nobody comes.
class OneShotServer {
 public:
  explicit OneShotServer(std::string response, bool answer = true) : response_(std::move(response)), answer_(answer) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 4) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~OneShotServer() {
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  // The request line the client sent (after the request is over).
  std::string request_line() {
    if (thread_.joinable()) thread_.join();
    return request_.substr(0, request_.find("\r\n"));
  }

 private:
  void serve() {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 8000) != 1) return;
    int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    char buf[2048];
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    while (request_.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd q{c, POLLIN, 0};
      if (poll(&q, 1, 200) != 1) continue;
      ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      request_.append(buf, static_cast<std::size_t>(n));
    }
    if (answer_) {
      ssize_t ignored = send(c, response_.data(), response_.size(), MSG_NOSIGNAL);
      (void)ignored;
    } else {
      // Stays silent until the client gives up: its own timeout, not ours, must end the call.
      pollfd q{c, POLLIN, 0};
      poll(&q, 1, 60000);
    }
    close(c);
  }

  std::string response_;
  bool answer_;
  int fd_ = -1;
  int port_ = 0;
  std::string request_;
  std::thread thread_;
};

std::string ok_response(const std::string& body, const char* status = "200 OK") {
  return std::string("HTTP/1.1 ") + status + "\r\nContent-Type: text/plain\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace

TEST(HostCheckVersion, ComparesThePublishedText) {
  struct Case {
    const char* name;
    std::string response;
    int32_t expected;
  } cases[] = {
      {"same version", ok_response("4.14"), 1},
      {"newer version", ok_response("4.15"), 2},
      {"same with a line break", ok_response("4.14\r\n"), 2},
      {"empty body", ok_response(""), 3},
      {"not found", ok_response("4.14", "404 Not Found"), 3},
      {"server error", ok_response("4.14", "500 Internal Server Error"), 3},
      {"garbage", "this is not HTTP\r\n\r\n", 3},
  };
  for (const auto& c : cases) {
    OneShotServer server(c.response);
    ASSERT_NE(server.port(), 0);
    EnvGuard env(hosthelp::kVersionServerVariable, server.url());
    EXPECT_EQ(CheckVersion(), c.expected) << c.name;
    EXPECT_EQ(server.request_line(), "GET /versions/wendormapinfo.txt HTTP/1.1") << c.name;
  }
}

TEST(HostCheckVersion, NoAnswerGivesThreeWithinTheTimeout) {
  int closed_port;
  {
    OneShotServer probe("", false);
    closed_port = probe.port();
    // Connect once so that the server thread ends at once.
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(closed_port));
    connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    close(s);
  }
  {
    EnvGuard env(hosthelp::kVersionServerVariable, "http://127.0.0.1:" + std::to_string(closed_port) + "/");
    EXPECT_EQ(CheckVersion(), 3);
  }
  {
    OneShotServer silent("", false);
    EnvGuard env(hosthelp::kVersionServerVariable, silent.url());
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(CheckVersion(), 3);
    const auto took = std::chrono::steady_clock::now() - t0;
    // Wide upper margin: sanitizer builds on a busy machine are slow, yet a
    // client without a timeout would wait the server's full minute.
    EXPECT_GE(took, std::chrono::milliseconds(hosthelp::kVersionTimeoutMs - 500));
    EXPECT_LT(took, std::chrono::milliseconds(hosthelp::kVersionTimeoutMs) + std::chrono::seconds(25));
  }
}

TEST(HostCheckVersion, ServerAddressIsASetting) {
  {
    EnvGuard env(hosthelp::kVersionServerVariable, "http://10.1.2.3:8080");
    EXPECT_EQ(hosthelp::version_url(), "http://10.1.2.3:8080/versions/wendormapinfo.txt");
  }
  unsetenv(hosthelp::kVersionServerVariable);
  EXPECT_EQ(hosthelp::version_url(), std::string(hosthelp::kDefaultVersionServer) + "versions/wendormapinfo.txt");
}
