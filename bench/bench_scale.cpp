// Scale benchmark: generates a road-like shapefile of a given number of links
// and runs creation, load, a long route, isochrones, the speed-up structure
// and a 100-stop tour through the exports only, printing time and memory per
// step. The same source is the Linux program and, through LoadLibrary, the
// Windows host korvo_scale.exe for korvo.dll under wine.
//
//   bench_scale [--links N] [--dir D] [--steps gen,create,run,speedup|stored] [--separate] [--turn]
//               [--full-precision]
//
// Steps: gen writes the shapefile, create the network files, run loads and
// runs a route and the isochrones, speedup (with run) builds the speed-up
// structure and runs a route and the tour on it; stored (instead of speedup)
// runs them on the structure file an earlier run left. Without run, speedup
// and stored follow the load directly, as in a session that only routes on
// the structure.
// --separate runs generation and creation in a child invocation, so that the
// figures of the later steps do not include creation's peak. --turn loads
// the network in turn mode. --full-precision writes the generated
// coordinates unrounded. The first row is the process before any step:
// the host's own share of the figures below it.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "korvo.h"

#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#endif

namespace {

// ---- the exports, bound at link time (Linux) or by name (Windows) ----

#define KORVO_SCALE_EXPORTS(X)                                                                                   \
  X(SetDirectory) X(SetCoord) X(SetGISFormat) X(NWCreateSHP) X(AttributeCreate2) X(NWLoad) X(NWUnLoad)          \
  X(LinkMax) X(NodeMax) X(SetSpeed) X(AttributeLoad) X(SetFastest) X(Coordinate2Node) X(Route) X(IsoCost)       \
  X(StepsClear) X(StepsAdd) X(NodeListSet) X(IsoPoly2Fast) X(SpeedupCreate) X(SetSpeedup) X(GetSpeedup)          \
  X(TSP2) X(SetProgressCallback) X(SetTurnMode)

struct Api {
#define KORVO_SCALE_FIELD(name) decltype(&::name) name = nullptr;
  KORVO_SCALE_EXPORTS(KORVO_SCALE_FIELD)
#undef KORVO_SCALE_FIELD
};

Api api;

bool bind_api() {
#ifdef _WIN32
  HMODULE dll = LoadLibraryA("korvo.dll");
  if (!dll) return false;
  bool ok = true;
#define KORVO_SCALE_BIND(name)                                                                  \
  api.name = reinterpret_cast<decltype(api.name)>(reinterpret_cast<void*>(GetProcAddress(dll, #name))); \
  ok = ok && api.name;
  KORVO_SCALE_EXPORTS(KORVO_SCALE_BIND)
#undef KORVO_SCALE_BIND
  return ok;
#else
#define KORVO_SCALE_BIND(name) api.name = &::name;
  KORVO_SCALE_EXPORTS(KORVO_SCALE_BIND)
#undef KORVO_SCALE_BIND
  return true;
#endif
}

// ---- memory and time ----

struct Memory {
  double now_mb = 0, peak_mb = 0;
};

#ifdef _WIN32
double private_mb() {
  PROCESS_MEMORY_COUNTERS_EX c{};
  c.cb = sizeof c;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&c), sizeof c)) return 0;
  // Some wine versions leave PrivateUsage at 0 for 32-bit processes;
  // PagefileUsage is the same commit charge.
  return double(c.PrivateUsage ? c.PrivateUsage : c.PagefileUsage) / 1048576.0;
}
// Windows keeps one peak per process, and wine none at all: a thread samples
// the commit charge instead, so that each step has its own peak.
volatile LONG g_peak_kb = 0;
DWORD WINAPI sample_peak(LPVOID) {
  for (;;) {
    const LONG kb = LONG(private_mb() * 1024);
    LONG seen = g_peak_kb;
    while (kb > seen) {
      const LONG was = InterlockedCompareExchange(&g_peak_kb, kb, seen);
      if (was == seen) break;
      seen = was;
    }
    Sleep(5);
  }
}
Memory memory() {
  static const HANDLE sampler = CreateThread(nullptr, 0, sample_peak, nullptr, 0, nullptr);
  (void)sampler;
  Memory m;
  m.now_mb = private_mb();
  m.peak_mb = std::max(m.now_mb, g_peak_kb / 1024.0);
  return m;
}
void reset_peak() {
  memory();
  InterlockedExchange(&g_peak_kb, LONG(private_mb() * 1024));
}
const char* const kMemoryNames = "private MB, peak private MB (sampled every 5 ms since the step began)";
#else
Memory memory() {
  Memory m;
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      long kb = 0;
      if (std::sscanf(line, "VmRSS: %ld", &kb) == 1) m.now_mb = kb / 1024.0;
      if (std::sscanf(line, "VmHWM: %ld", &kb) == 1) m.peak_mb = kb / 1024.0;
    }
    std::fclose(f);
  }
  return m;
}
// Resets VmHWM to the present RSS, so that each step reports its own peak.
void reset_peak() {
  if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}
const char* const kMemoryNames = "VmRSS MB, VmHWM MB (since the step began)";
#endif

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

int64_t g_links = 0;  // per-link figures, once known

void print_header() {
  std::printf("%-26s %9s %10s %10s %11s  %s\n", "step", "time s", "now MB", "peak MB", "now B/link", "result");
  std::printf("(memory: %s)\n", kMemoryNames);
}

template <class F>
void step(const char* name, F&& f) {
  reset_peak();
  const auto t0 = std::chrono::steady_clock::now();
  const std::string result = f();
  const double s = seconds_since(t0);
  const Memory m = memory();
  const double per_link = g_links > 0 ? m.now_mb * 1048576.0 / double(g_links) : 0;
  std::printf("%-26s %9.2f %10.1f %10.1f %11.1f  %s\n", name, s, m.now_mb, m.peak_mb, per_link, result.c_str());
  std::fflush(stdout);
}

// Progress of long steps on stderr, with the seconds so far: each change of
// ten, and any other change a second or more after the last line, so that a
// long silent phase shows as a gap.
std::chrono::steady_clock::time_point g_progress_t0;
int32_t g_last_percent = -1;
double g_last_print = 0;
int32_t KORVO_CALL on_progress(int32_t percent, const char* text, void*) {
  const double now = seconds_since(g_progress_t0);
  if (percent != g_last_percent && (percent / 10 != g_last_percent / 10 || g_last_percent < 0 || now - g_last_print >= 1)) {
    std::fprintf(stderr, "  %3d %% %7.1f s %s\n", percent, now, text ? text : "");
    g_last_print = now;
  }
  g_last_percent = percent;
  return 0;
}
void progress_start() {
  g_progress_t0 = std::chrono::steady_clock::now();
  g_last_percent = -1;
  g_last_print = 0;
}

// ---- the generated network ----

// Values drawn from a hash of (seed, i, j, what): each grid point and link
// gets the same draw whichever order it is written in.
uint64_t mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}
double draw(uint32_t seed, int64_t i, int64_t j, int what) {
  const uint64_t h = mix(mix(mix(seed + uint64_t(what) * 0x100000001ull) ^ uint64_t(i)) ^ uint64_t(j));
  return double(h >> 11) / 9007199254740992.0;
}

constexpr double kSpacing = 0.15;  // km between grid points
// Class of a grid line (attribute road type) and its speed in km/h.
int line_class(int64_t i) { return i % 48 == 0 ? 1 : i % 12 == 0 ? 2 : i % 4 == 0 ? 3 : 5; }
constexpr double kClassSpeed[6] = {0, 110, 80, 50, 40, 30};

struct GridPoint {
  double x, y;
};
// Map data comes to a fixed precision: coordinates are written to the
// centimetre (five decimals of a km) unless --full-precision asks for the
// raw doubles.
bool g_full_precision = false;
double stored(double km) { return g_full_precision ? km : std::round(km * 1e5) / 1e5; }
GridPoint point(uint32_t seed, int64_t i, int64_t j) {
  return {stored((double(i) + 0.6 * (draw(seed, i, j, 1) - 0.5)) * kSpacing),
          stored((double(j) + 0.6 * (draw(seed, i, j, 2) - 0.5)) * kSpacing)};
}

class Out {
 public:
  explicit Out(const std::string& path) : f_(std::fopen(path.c_str(), "wb")) {
    if (!f_) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      std::exit(2);
    }
    buf_.reserve(1 << 20);
  }
  ~Out() {
    flush();
    std::fclose(f_);
  }
  void bytes(const void* p, std::size_t n) {
    const auto* c = static_cast<const char*>(p);
    buf_.insert(buf_.end(), c, c + n);
    if (buf_.size() >= (1 << 20)) flush();
  }
  void le32(int32_t v) { bytes(&v, 4); }
  void be32(uint32_t v) {
    const unsigned char c[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    bytes(c, 4);
  }
  void f64(double v) { bytes(&v, 8); }
  void at(long offset, const void* p, std::size_t n) {
    flush();
    std::fseek(f_, offset, SEEK_SET);
    std::fwrite(p, 1, n, f_);
    std::fseek(f_, 0, SEEK_END);
  }
  void flush() {
    if (!buf_.empty() && std::fwrite(buf_.data(), 1, buf_.size(), f_) != buf_.size()) {
      std::fprintf(stderr, "write failed\n");
      std::exit(2);
    }
    buf_.clear();
  }

 private:
  FILE* f_;
  std::vector<char> buf_;
};

void shp_header(unsigned char* h, int64_t file_bytes, const double box[4]) {
  std::memset(h, 0, 100);
  const uint32_t words = uint32_t(file_bytes / 2);
  const unsigned char code[4] = {0, 0, 0x27, 0x0A};  // 9994
  std::memcpy(h, code, 4);
  const unsigned char len[4] = {uint8_t(words >> 24), uint8_t(words >> 16), uint8_t(words >> 8), uint8_t(words)};
  std::memcpy(h + 24, len, 4);
  const int32_t version = 1000, type = 3;
  std::memcpy(h + 28, &version, 4);
  std::memcpy(h + 32, &type, 4);
  std::memcpy(h + 36, box, 32);
}

// Writes <dir>/scale.shp, .shx and .dbf with exactly `links` polylines: a
// jittered grid whose minor streets lose 15 % of their links, with 12 %
// diagonals, one line in 4/12/48 a secondary/main road/motorway, 5 % of the
// minor links one-way each way and one link in five bent by a middle vertex.
// The .dbf field ATTR holds the attribute word (road type and one-way bits).
int64_t generate(const std::string& dir, int64_t links, uint32_t seed) {
  const int64_t side = std::max<int64_t>(2, int64_t(std::ceil(std::sqrt(double(links) / 1.85))));
  Out shp(dir + "scale.shp"), shx(dir + "scale.shx"), dbf(dir + "scale.dbf");
  unsigned char blank[100] = {};
  shp.bytes(blank, 100);
  shx.bytes(blank, 100);
  // dBase III: one numeric field ATTR of width 5.
  unsigned char dh[65] = {};
  dh[0] = 3;
  dh[1] = 125, dh[2] = 1, dh[3] = 1;
  const uint16_t header_len = 65, record_len = 6;
  std::memcpy(dh + 8, &header_len, 2);
  std::memcpy(dh + 10, &record_len, 2);
  std::memcpy(dh + 32, "ATTR", 4);
  dh[32 + 11] = 'N';
  dh[32 + 16] = 5;
  dh[64] = 0x0D;
  dbf.bytes(dh, 65);

  double box[4] = {1e300, 1e300, -1e300, -1e300};
  int64_t n = 0, offset = 100;
  auto emit = [&](GridPoint a, GridPoint b, int cls, bool bent, int oneway) {
    const int points = bent ? 3 : 2;
    GridPoint v[3] = {a, b, b};
    if (bent) {
      v[1] = {stored((a.x + b.x) / 2 + 0.1 * (b.y - a.y)), stored((a.y + b.y) / 2 - 0.1 * (b.x - a.x))};
      v[2] = b;
    }
    double rb[4] = {1e300, 1e300, -1e300, -1e300};
    for (int k = 0; k < points; ++k) {
      rb[0] = std::min(rb[0], v[k].x), rb[1] = std::min(rb[1], v[k].y);
      rb[2] = std::max(rb[2], v[k].x), rb[3] = std::max(rb[3], v[k].y);
    }
    for (int k = 0; k < 2; ++k) box[k] = std::min(box[k], rb[k]), box[k + 2] = std::max(box[k + 2], rb[k + 2]);
    const int32_t content = 4 + 32 + 4 + 4 + 4 + 16 * points;
    ++n;
    shx.be32(uint32_t(offset / 2));
    shx.be32(uint32_t(content / 2));
    shp.be32(uint32_t(n));
    shp.be32(uint32_t(content / 2));
    shp.le32(3);
    shp.bytes(rb, 32);
    shp.le32(1);
    shp.le32(points);
    shp.le32(0);
    for (int k = 0; k < points; ++k) shp.f64(v[k].x), shp.f64(v[k].y);
    offset += 8 + content;
    const int word = cls | (oneway == 1 ? 512 : oneway == 2 ? 1024 : 0);
    char rec[7];
    std::snprintf(rec, sizeof rec, " %5d", word);
    dbf.bytes(rec, 6);
  };
  for (int64_t i = 0; i < side && n < links; ++i)
    for (int64_t j = 0; j < side && n < links; ++j) {
      const GridPoint p = point(seed, i, j);
      for (int dir_k = 0; dir_k < 3 && n < links; ++dir_k) {
        const int64_t i2 = i + (dir_k != 1 ? 1 : 0), j2 = j + (dir_k != 0 ? 1 : 0);
        if (i2 >= side || j2 >= side) continue;
        // Along x the link follows row j, along y column i.
        const int cls = dir_k == 0 ? line_class(j) : dir_k == 1 ? line_class(i) : 5;
        if (dir_k == 2 ? draw(seed, i, j, 3) >= 0.12 : cls == 5 && draw(seed, i, j, 4 + dir_k) < 0.15) continue;
        const double ow = draw(seed, i, j, 7 + dir_k);
        const int oneway = cls == 5 ? (ow < 0.05 ? 1 : ow < 0.10 ? 2 : 0) : 0;
        emit(p, point(seed, i2, j2), cls, draw(seed, i, j, 10 + dir_k) < 0.2, oneway);
      }
    }
  unsigned char h[100];
  shp_header(h, offset, box);
  shp.at(0, h, 100);
  shp_header(h, 100 + 8 * n, box);
  shx.at(0, h, 100);
  const uint32_t records = uint32_t(n);
  dbf.at(4, &records, 4);
  const char eof = 0x1A;
  dbf.bytes(&eof, 1);
  return n;
}

// ---- the steps ----

std::string code_text(double v) {
  char b[64];
  std::snprintf(b, sizeof b, "%.6g", v);
  return b;
}

void create_steps(const std::string& dir) {
  api.SetDirectory(dir.c_str());
  api.SetCoord(1);  // XYKm
  step("NWCreateSHP", [&] {
    progress_start();
    const int32_t r = api.NWCreateSHP("scale", 0, "");
    return "code " + std::to_string(r);
  });
  step("AttributeCreate2", [&] { return "code " + std::to_string(api.AttributeCreate2((dir + "scale.dbf").c_str(), "ATTR", 0)); });
}

// stored: the speed-up file of an earlier run (of any build) answers; it is
// not made again.
void run_steps(const std::string& dir, bool plain, bool speedup, bool stored, bool turn) {
  api.SetDirectory(dir.c_str());
  if (turn) api.SetTurnMode(1);
  api.SetCoord(1);
  api.SetGISFormat(1);  // shapefile
  // A speed-up file of an earlier run would be read by NWLoad.
  if (!stored) std::remove((dir + "speedup.bin").c_str());
  step("NWLoad", [&] {
    progress_start();
    const int32_t r = api.NWLoad("");
    g_links = api.LinkMax();
    return "code " + std::to_string(r) + ", " + std::to_string(g_links) + " links, " +
           std::to_string(api.NodeMax()) + " nodes";
  });
  step("AttributeLoad", [&] {
    for (int c = 1; c <= 5; ++c) api.SetSpeed(c, kClassSpeed[c]);
    const int32_t r = api.AttributeLoad(1);
    api.SetFastest();
    return "code " + std::to_string(r);
  });
  // Ends and stops at crossings of unthinned two-way roads, so that every
  // one is reachable: the route from the first motorway crossing to one near
  // the far corner (the last columns may be cut off at the link count), the
  // stops at main-road crossings spread over the grid.
  const int64_t side = std::max<int64_t>(2, int64_t(std::ceil(std::sqrt(double(g_links) / 1.85))));
  double d = 0;
  auto node_at = [&](int64_t i, int64_t j) {
    int32_t node = 0;
    api.Coordinate2Node(double(i) * kSpacing, double(j) * kSpacing, &node, &d);
    return node;
  };
  const int64_t last = 48 * std::max<int64_t>(1, int64_t(0.9 * double(side)) / 48);
  const int32_t from = node_at(0, 0), to = node_at(last, last);
  std::vector<int32_t> stops;
  for (int k = 0; k < 100; ++k)
    stops.push_back(node_at(12 * int64_t(draw(7, k, 0, 20) * double(last / 12)), 12 * int64_t(draw(7, k, 0, 21) * double(last / 12))));
  if (plain) {
    step("Route (corner to corner)", [&] { return "cost " + code_text(api.Route("", from, to)); });
    step("IsoCost (30 min)", [&] { return "code " + std::to_string(api.IsoCost(from, 30)); });
    step("IsoPoly2Fast (10, 20 min)", [&] {
      api.StepsClear();
      api.StepsAdd(10);
      api.StepsAdd(20);
      api.NodeListSet(1, from);
      return "code " + std::to_string(api.IsoPoly2Fast("scale_iso", 1, 0, 0));
    });
  }
  if (!speedup && !stored) {
    api.NWUnLoad();
    return;
  }
  if (!stored)
    step("SpeedupCreate", [&] {
      progress_start();
      return "code " + std::to_string(api.SpeedupCreate());
    });
  step("Route, speed-up on", [&] {
    api.SetSpeedup(1);
    const double c = api.Route("", from, to);
    return "cost " + code_text(c) + ", speed-up " + std::to_string(api.GetSpeedup());
  });
  step("TSP2 (100 stops, speed-up)", [&] {
    for (int k = 0; k < 100; ++k) api.NodeListSet(k + 1, stops[std::size_t(k)]);
    return "cost " + code_text(api.TSP2(100, 1, 30));
  });
  api.NWUnLoad();
}

bool has(const std::string& list, const char* what) {
  return ("," + list + ",").find("," + std::string(what) + ",") != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  int64_t links = 1000000;
  std::string dir, steps = "gen,create,run,speedup";
  bool separate = false, turn = false;
  uint32_t seed = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--links") links = std::atoll(value().c_str());
    else if (a == "--dir") dir = value();
    else if (a == "--steps") steps = value();
    else if (a == "--seed") seed = uint32_t(std::atol(value().c_str()));
    else if (a == "--separate") separate = true;
    else if (a == "--turn") turn = true;
    else if (a == "--full-precision") g_full_precision = true;
    else {
      std::fprintf(stderr, "usage: %s [--links N] [--dir D] [--steps gen,create,run,speedup] [--separate] [--seed S] [--turn] [--full-precision]\n", argv[0]);
      return 2;
    }
  }
  if (links < 10 || links > 2000000000) {
    std::fprintf(stderr, "--links: 10 .. 2e9\n");
    return 2;
  }
  if (dir.empty()) dir = "korvo_scale_" + std::to_string(links);
  const char sep =
#ifdef _WIN32
      '\\';
#else
      '/';
#endif
  if (dir.back() != '/' && dir.back() != '\\') dir += sep;
  if (!bind_api()) {
    std::fprintf(stderr, "korvo exports not found\n");
    return 2;
  }
  api.SetProgressCallback(on_progress, nullptr);
  std::printf("%lld links requested, folder %s\n", static_cast<long long>(links), dir.c_str());
  if (separate && (has(steps, "gen") || has(steps, "create"))) {
    std::string cmd = std::string("\"") + argv[0] + "\" --links " + std::to_string(links) + " --dir \"" + dir +
                      "\" --seed " + std::to_string(seed) + " --steps " +
                      (has(steps, "gen") ? (has(steps, "create") ? "gen,create" : "gen") : "create");
    if (g_full_precision) cmd += " --full-precision";
#ifdef _WIN32
    cmd = "\"" + cmd + "\"";  // cmd.exe strips one pair of quotes
#endif
    std::fflush(stdout);
    if (std::system(cmd.c_str()) != 0) return 1;
    const std::string later = std::string(has(steps, "run") ? ",run" : "") + (has(steps, "speedup") ? ",speedup" : "") +
                              (has(steps, "stored") ? ",stored" : "");
    if (later.empty()) return 0;
    steps = later.substr(1);
  }
  print_header();
  step("start (the host alone)", [] { return std::string(); });
  if (has(steps, "gen")) {
    step("generate shapefile", [&] {
      std::error_code ec;
      std::filesystem::create_directories(dir, ec);
      const int64_t n = generate(dir, links, seed);
      return std::to_string(n) + " links";
    });
  }
  g_links = links;
  if (has(steps, "create")) create_steps(dir);
  if (has(steps, "run") || has(steps, "speedup") || has(steps, "stored"))
    run_steps(dir, has(steps, "run"), has(steps, "speedup"), has(steps, "stored"), turn);
  return 0;
}
