// The Voronoi sweep on uniform random sites, against SciPy's Qhull
// (scipy.spatial.Voronoi) on the same sites when a python3 with SciPy exists.
//
// Reported counters: "sites_per_s" of our run; "qhull_sites_per_s" and
// "speedup" = Qhull's time / ours (above 1 is faster than Qhull).
// Sweep: edges go to a sink that only counts them (the engine alone);
// Cells: one polygon per cell into the in-memory layer (engine and writer).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "isochrones/voronoi.h"

using namespace korvo;

namespace {

// The fixed seed gives the same n sites to every run and to Qhull, stored as interleaved x, y
// pairs in the 1e5 square.
std::vector<double> sites(int n) {
  std::mt19937 g(12345);
  std::uniform_real_distribution<double> u(0, 1e5);
  std::vector<double> v(2 * static_cast<size_t>(n));
  for (double& d : v) d = u(g);
  return v;
}

// Run calls LoadSites to fill the site arrays from xy and reports each edge to GroupEdge, which
// only counts it, so the Sweep timing covers the engine alone.
struct BenchSites : TVoronoi {
  const std::vector<double>* xy = nullptr;
  int64_t edges = 0;
  void LoadSites() override {
    for (int32_t i = 0; i < SiteCount; ++i) {
      X[i] = (*xy)[2 * i];
      Y[i] = (*xy)[2 * i + 1];
      // Each site's cost is its index and its ID is 1-based.
      Cost[i] = i;
      ID[i] = i + 1;
    }
    // The bounding box is the square the sites are drawn from.
    XMin = YMin = 0;
    XMax = YMax = 1e5;
  }
  // The output is one region layer with a float Cost field, where the Cells mode writes its
  // polygons.
  void OpenGroups(TGISWrite& out) override {
    out.Begin(1, ft_Region);
    out.AddField("Cost", fld_Float, 20, 5);
  }
  void GroupEdge(int32_t, int32_t, double, double, double, double) override { ++edges; }
};

std::string run_cmd(const std::string& cmd) {
  std::string out;
  // Stderr is discarded so that only the script's output is searched, and an empty string comes
  // back if the process cannot start.
  FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r");
  if (!p) return out;
  char buf[256];
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  return out;
}

// Seconds Qhull needs for the same sites (best of three), 0 without SciPy.
double qhull_seconds(int n) {
  // Results are cached per n, so Qhull runs once for each size even though both benchmarks report
  // against it.
  static std::map<int, double> cache;
  if (auto it = cache.find(n); it != cache.end()) return it->second;
  const std::vector<double> xy = sites(n);
  // Sites are written as raw doubles, which the script reads with numpy.fromfile and reshapes into
  // (x, y) rows.
  const std::string path = "/tmp/korvo_bench_voronoi_" + std::to_string(n) + ".bin";
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(xy.data(), sizeof(double), xy.size(), f);
    std::fclose(f);
  }
  const std::string script =
      "import sys,time,numpy as np\n"
      "from scipy.spatial import Voronoi\n"
      "p=np.fromfile(sys.argv[1]).reshape(-1,2)\n"
      "b=1e9\n"
      "for _ in range(3):\n"
      "  t=time.perf_counter(); Voronoi(p); b=min(b,time.perf_counter()-t)\n"
      "print('QHULL',b)\n";
  double secs = 0;
  // The first interpreter that prints a QHULL line wins. If neither does, secs stays 0, which
  // report treats as no SciPy.
  for (const char* py : {"python3", "/usr/bin/python3"}) {
    const std::string out = run_cmd(std::string(py) + " -c \"" + script + "\" " + path);
    const size_t k = out.find("QHULL ");
    if (k != std::string::npos) {
      // The number starts after the 6 characters of "QHULL ".
      secs = std::stod(out.substr(k + 6));
      break;
    }
  }
  std::remove(path.c_str());
  return cache[n] = secs;
}

void report(benchmark::State& state, int n, double ours_per_run) {
  state.counters["sites_per_s"] = n / ours_per_run;
  const double q = qhull_seconds(n);
  // Without a Qhull time, the comparison counters are left out rather than divided by zero.
  if (q > 0) {
    state.counters["qhull_sites_per_s"] = n / q;
    state.counters["speedup"] = q / ours_per_run;
  }
}

void BM_VoronoiSweep(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<double> xy = sites(n);
  double total = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    TGISArray a;
    BenchSites v;
    v.xy = &xy;
    v.SiteCount = n;
    v.OutputMode = vm_StepPolygons;
    v.Format = gf_Array;
    v.ResultArray = &a;
    const auto t0 = std::chrono::steady_clock::now();
    v.Run();
    // Only Run is timed, so building the layer and setting up the object stay outside the
    // measurement.
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ++runs;
    // This keeps the edge counting from being dropped as unused work.
    benchmark::DoNotOptimize(v.edges);
  }
  // The time passed on is the mean over all runs of this size.
  report(state, n, total / runs);
}

void BM_VoronoiCells(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<double> xy = sites(n);
  double total = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    TGISArray a;
    BenchSites v;
    v.xy = &xy;
    v.SiteCount = n;
    v.OutputMode = vm_Cells;
    v.Format = gf_Array;
    v.ResultArray = &a;
    const auto t0 = std::chrono::steady_clock::now();
    v.Run();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ++runs;
  }
  report(state, n, total / runs);
}

}  // namespace

BENCHMARK(BM_VoronoiSweep)->Arg(100000)->Arg(300000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VoronoiCells)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
