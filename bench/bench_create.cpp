// Network creation from a shapefile of about one million polylines (copies of
// the Monaco links table shifted apart), against ogr2ogr converting the same
// shapefile to another shapefile, in the same run. The counter
// "ratio_to_ogr2ogr" of BM_CreateSHP is our time over ogr2ogr's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "creation/builder.h"
#include "creation/readers.h"
#include "capi/library.h"
#include "platform/platform.h"
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

constexpr int kCopies = 855;  // x 1170 records = 1,000,350 polylines

const std::string& folder() {
  static const std::string dir = korvo::platform::temp_dir() + "korvo_bench_create/";
  return dir;
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
}

void put_be32(std::string& s, std::size_t at, uint32_t v) {
  const char c[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  std::memcpy(&s[at], c, 4);
}

// Writes big.shp/.shx/.dbf once per run.
void make_source() {
  static bool made = false;
  if (made) return;
  made = true;
  fs::create_directories(folder());
  // The repository holds the data next to bench/.
  const std::string src = fs::path(__FILE__).parent_path().parent_path().string() + "/data/roads-monaco/shp/monaco_links";
  const std::string shp = read_file(src + ".shp"), shx = read_file(src + ".shx");
  const std::size_t n = (shx.size() - 100) / 8;
  std::string out_shp = shp.substr(0, 100), out_shx = shx.substr(0, 100);
  out_shp.reserve(std::size_t(kCopies) * (shp.size() - 100) + 100);
  out_shx.reserve(std::size_t(kCopies) * n * 8 + 100);
  double box[4] = {1e300, 1e300, -1e300, -1e300};
  uint32_t number = 0;
  for (int c = 0; c < kCopies; ++c) {
    const double dx = 0.04 * (c % 30), dy = 0.04 * (c / 30);
    for (std::size_t k = 0; k < n; ++k) {
      const uint32_t off = (uint8_t(shx[100 + 8 * k]) << 24) | (uint8_t(shx[101 + 8 * k]) << 16) |
                           (uint8_t(shx[102 + 8 * k]) << 8) | uint8_t(shx[103 + 8 * k]);
      const uint32_t len = (uint8_t(shx[104 + 8 * k]) << 24) | (uint8_t(shx[105 + 8 * k]) << 16) |
                           (uint8_t(shx[106 + 8 * k]) << 8) | uint8_t(shx[107 + 8 * k]);
      std::string rec = shp.substr(std::size_t(off) * 2, 8 + std::size_t(len) * 2);
      put_be32(rec, 0, ++number);
      int32_t points;
      std::memcpy(&points, &rec[8 + 40], 4);
      double b[4];
      std::memcpy(b, &rec[8 + 4], 32);
      b[0] += dx, b[2] += dx, b[1] += dy, b[3] += dy;
      std::memcpy(&rec[8 + 4], b, 32);
      box[0] = std::min(box[0], b[0]), box[1] = std::min(box[1], b[1]);
      box[2] = std::max(box[2], b[2]), box[3] = std::max(box[3], b[3]);
      for (int32_t p = 0; p < points; ++p) {
        double xy[2];
        std::memcpy(xy, &rec[8 + 48 + 16 * p], 16);
        xy[0] += dx, xy[1] += dy;
        std::memcpy(&rec[8 + 48 + 16 * p], xy, 16);
      }
      const std::size_t at = out_shx.size();
      out_shx.resize(at + 8);
      put_be32(out_shx, at, uint32_t(out_shp.size() / 2));
      put_be32(out_shx, at + 4, len);
      out_shp += rec;
    }
  }
  std::memcpy(&out_shp[36], box, 32);
  std::memcpy(&out_shx[36], box, 32);
  put_be32(out_shp, 24, uint32_t(out_shp.size() / 2));
  put_be32(out_shx, 24, uint32_t(out_shx.size() / 2));
  write_file(folder() + "big.shp", out_shp);
  write_file(folder() + "big.shx", out_shx);
  // A table with one numeric field, so that ogr2ogr has a regular shapefile.
  std::string dbf(32 + 32 + 1, '\0');
  dbf[0] = 3;
  const uint32_t recs = number;
  std::memcpy(&dbf[4], &recs, 4);
  const uint16_t header = 65, width = 9;
  std::memcpy(&dbf[8], &header, 2);
  std::memcpy(&dbf[10], &width, 2);
  std::memcpy(&dbf[32], "ID", 2);
  dbf[32 + 11] = 'N';
  dbf[32 + 16] = 8;
  dbf[64] = 0x0D;
  dbf.reserve(dbf.size() + std::size_t(recs) * 9 + 1);
  char cell[16];
  for (uint32_t r = 1; r <= recs; ++r) {
    std::snprintf(cell, sizeof cell, " %8u", r);
    dbf.append(cell, 9);
  }
  dbf += '\x1A';
  write_file(folder() + "big.dbf", dbf);
  write_file(folder() + "big.prj",
                          "GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\",6378137.0,298.257223563]],"
                          "PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]]");
}

double ogr2ogr_seconds = 0;

double run_ogr2ogr() {
  const std::string out = folder() + "ogr_out";
  fs::remove_all(out);
  const std::string cmd = "ogr2ogr -f \"ESRI Shapefile\" \"" + out + "\" \"" + folder() + "big.shp\" 2>/dev/null";
  const auto t0 = std::chrono::steady_clock::now();
  const int rc = std::system(cmd.c_str());
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return rc == 0 ? s : -1;
}

void BM_Ogr2ogr(benchmark::State& state) {
  make_source();
  for (auto _ : state) {
    const double s = run_ogr2ogr();
    if (s < 0) {
      state.SkipWithError("ogr2ogr failed");
      return;
    }
    state.SetIterationTime(s);
    if (ogr2ogr_seconds == 0 || s < ogr2ogr_seconds) ogr2ogr_seconds = s;
  }
}

void BM_CreateSHP(benchmark::State& state) {
  make_source();
  korvo::TKorvoBase& base = korvo::kvbase();
  base.set_directory(folder());
  base.set_coord(korvo::LatLong);
  double best = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const int32_t rc = korvo::creation::create_network(base, korvo::creation::kSourceSHP, "big", false, "", false);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (rc != 0) {
      state.SkipWithError("creation failed");
      return;
    }
    state.SetIterationTime(s);
    if (best == 0 || s < best) best = s;
  }
  state.counters["polylines"] = 1170.0 * kCopies;
  if (ogr2ogr_seconds > 0) state.counters["ratio_to_ogr2ogr"] = best / ogr2ogr_seconds;
}

BENCHMARK(BM_Ogr2ogr)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreateSHP)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
