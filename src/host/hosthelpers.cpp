#include "host/hosthelpers.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "network/coords.h"
#include "platform/platform.h"

namespace korvo::hosthelp {

namespace {

constexpr int32_t kUnreadable = -10;

// A map file as the add-in names it; on Linux its case may differ.
std::string locate(const std::string& file) { return platform::find_case_insensitive(file); }

}  // namespace

std::optional<int32_t> parse_int(const std::string& text) {
  std::size_t p = text.find_first_not_of(" \t");
  if (p == std::string::npos) return std::nullopt;
  bool neg = false;
  if (text[p] == '+' || text[p] == '-') neg = text[p++] == '-';
  int64_t v = 0;
  std::size_t digits = 0;
  while (p < text.size() && text[p] >= '0' && text[p] <= '9') {
    v = v * 10 + (text[p++] - '0');
    if (v > 2147483648LL) return std::nullopt;
    ++digits;
  }
  if (digits == 0 || text.find_first_not_of(" \t", p) != std::string::npos) return std::nullopt;
  v = neg ? -v : v;
  if (v > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(v);
}

int32_t registry_unit() {
  std::optional<std::string> text = platform::user_registry_text("Control Panel\\International", "iMeasure");
  if (!text) return 0;
  return parse_int(*text).value_or(0);
}

int32_t coordinate_code(const std::string& map_file) {
  platform::File f;
  if (!f.try_open(locate(map_file), platform::File::Mode::Read)) return kUnreadable;
  try {
    unsigned char b = 0;
    f.read_at(365, &b, 1);
    if (b == 1) return 10;  // LatLong
    f.read_at(367, &b, 1);
    if (b < 10) return b;                  // XYMiles .. XYnmi
    if (b >= 30 && b <= 32) return b - 19;  // XYlink, XYchain, XYrod
    return -1;
  } catch (const std::exception&) {
    return kUnreadable;
  }
}

int32_t object_type(const std::string& map_file) {
  platform::File f;
  if (!f.try_open(locate(map_file), platform::File::Mode::Read)) return kUnreadable;
  unsigned char raw[16];
  try {
    f.read_at(316, raw, sizeof raw);
  } catch (const std::exception&) {
    return kUnreadable;
  }
  int64_t c[4], s = 0;
  for (int i = 0; i < 4; ++i) {
    uint32_t u = static_cast<uint32_t>(raw[4 * i]) | static_cast<uint32_t>(raw[4 * i + 1]) << 8 |
                 static_cast<uint32_t>(raw[4 * i + 2]) << 16 | static_cast<uint32_t>(raw[4 * i + 3]) << 24;
    c[i] = static_cast<int32_t>(u);
    s += c[i];  // 64 bits: four large counts must not wrap
  }
  if (s <= 0) return 0;
  for (int i = 0; i < 3; ++i)
    if (static_cast<double>(c[i]) / static_cast<double>(s) > 0.8) return i + 1;
  return 0;
}

int32_t packed_table(const std::string& file) {
  std::string path = locate(file);
  if (!platform::file_exists(path)) return 1;
  platform::File f;
  if (!f.try_open(path, platform::File::Mode::Read)) return 2;
  try {
    const int64_t words = f.size() / 4;
    std::vector<uint32_t> buf(16384);
    for (int64_t at = 0; at < words;) {
      std::size_t n = static_cast<std::size_t>(std::min<int64_t>(words - at, static_cast<int64_t>(buf.size())));
      f.read_at(at * 4, buf.data(), n * 4);
      for (std::size_t i = 0; i < n; ++i)
        if (buf[i] == 0) return 3;
      at += static_cast<int64_t>(n);
    }
    return 4;
  } catch (const std::exception&) {
    return 2;
  }
}

int32_t direction3(bool latlong, double xa, double ya, double xn, double yn, double xc, double yc) {
  for (double v : {xa, ya, xn, yn, xc, yc})
    if (!std::isfinite(v)) return 0;
  // Differences of huge finite values can overflow; the angle then fails too.
  if (!std::isfinite(xc - xn) || !std::isfinite(yc - yn) || !std::isfinite(xn - xa) || !std::isfinite(yn - ya))
    return 0;
  return turn_angle(latlong, xa, ya, xn, yn, xc, yc);
}

std::string help_file() { return platform::library_dir() + "wendor.chm"; }

std::string version_url() {
  std::optional<std::string> server = platform::env_var(kVersionServerVariable);
  std::string base = server && !server->empty() ? *server : kDefaultVersionServer;
  if (base.back() != '/') base += '/';
  return base + "versions/" + "wendormapinfo" + ".txt";
}

int32_t compare_version(const std::optional<std::string>& body) {
  if (!body || body->empty()) return 3;
  return *body == kAddinVersion ? 1 : 2;
}

}  // namespace korvo::hosthelp
