// Network load against a raw read of the same files, on a generated network
// of about one million links (a jittered lattice, fixed seed), and the memory
// the loaded network takes per link.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <algorithm>
#include <functional>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <vector>

// The bench reuses the tests' hand-written file-set writer.
#define KORVO_BINARY_DIR "/tmp/korvo-bench"
#define KORVO_SOURCE_DIR "."
#define KORVO_NO_GTEST  // benches run outside GoogleTest
#include "../tests/support/fixture_network.cpp"
#include "../tests/support/test_support.cpp"
#include "capi/library.h"
#include "korvo.h"
#include "network/load.h"
#include "network/network.h"

namespace {

constexpr int kSide = 708;  // 2 * 708 * 707 = 1,001,112 links, 501,264 nodes

struct Generated {
  std::string dir;
  int64_t links = 0, nodes = 0;
};

// Links numbered row by row follow the nodes closely; `scattered` numbers
// them in random order, as road data usually does (the Monaco roads' link
// numbers are about as far apart from slot to slot as random ones).
const Generated& network(int32_t key, bool scattered = false) {
  static Generated plain, keyed, mixed;
  Generated& g = scattered ? mixed : key ? keyed : plain;
  if (!g.dir.empty()) return g;
  korvo::test::FixtureNetwork f;
  f.key = key;
  std::mt19937 rng(12345);
  std::uniform_real_distribution<double> jitter(-0.3, 0.3);
  for (int i = 0; i < kSide; ++i)
    for (int j = 0; j < kSide; ++j) f.node(i + jitter(rng), j + jitter(rng));
  auto id = [](int i, int j) { return i * kSide + j + 1; };
  auto link = [&](int a, int b) {
    std::vector<korvo::test::FixturePoint> v;
    const int nv = static_cast<int>(rng() % 3);
    const auto& pa = f.nodes[a - 1];
    const auto& pb = f.nodes[b - 1];
    for (int k = 1; k <= nv; ++k) {
      const double t = static_cast<double>(k) / (nv + 1);
      v.push_back({pa.x + (pb.x - pa.x) * t + jitter(rng) * 0.2, pa.y + (pb.y - pa.y) * t + jitter(rng) * 0.2});
    }
    f.link(a, b, std::move(v));
  };
  for (int i = 0; i < kSide; ++i)
    for (int j = 0; j < kSide; ++j) {
      if (i + 1 < kSide) link(id(i, j), id(i + 1, j));
      if (j + 1 < kSide) link(id(i, j), id(i, j + 1));
    }
  if (scattered) std::shuffle(f.links.begin(), f.links.end(), rng);
  g.dir = korvo::test::fresh_dir(scattered ? "bench_scattered" : key ? "bench_keyed" : "bench_plain");
  korvo::test::write_fixture_network(g.dir, f);
  g.links = static_cast<int64_t>(f.links.size());
  g.nodes = static_cast<int64_t>(f.nodes.size());
  return g;
}

// What the load reads (the four required files, the grid and coord3's
// index), each into its own new buffer, all held until the end.
std::size_t raw_read(const Generated& g) {
  std::size_t total = 0;
  std::vector<std::unique_ptr<char[]>> held;
  auto read = [&](const char* name, std::size_t limit) {
    FILE* fp = std::fopen((g.dir + name).c_str(), "rb");
    if (!fp) return;
    std::fseek(fp, 0, SEEK_END);
    std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::ftell(fp)), limit);
    std::fseek(fp, 0, SEEK_SET);
    held.emplace_back(new char[n]);
    total += std::fread(held.back().get(), 1, n, fp);
    benchmark::DoNotOptimize(held.back().get());
    std::fclose(fp);
  };
  for (const char* n : {"node.bin", "link.bin", "dist.bin", "coord.bin", "spatialindex.bin"}) read(n, SIZE_MAX);
  read("coord3.bin", 4 * static_cast<std::size_t>(g.links));
  return total;
}

// Thread CPU time (user and kernel): the machine may be shared, and both
// sides spend their time on this thread.
double cpu_now() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

std::size_t heap_in_use() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// The network of the benchmark's arguments {key, links scattered}, set up
// for NWLoad("") with no network loaded.
const Generated& prepare(const benchmark::State& state) {
  const int32_t key = static_cast<int32_t>(state.range(0));
  const Generated& g = network(key, state.range(1) != 0);
  NWUnLoad();
  SetEncryptionKey(key);
  SetCoord3Cache(0);
  SetDirectory(g.dir.c_str());
  return g;
}

void report_times(benchmark::State& state, double load, double raw) {
  const double n = static_cast<double>(state.iterations());
  state.counters["load_over_raw"] = load / raw;
  state.counters["raw_ms"] = 1000 * raw / n;
  state.counters["load_ms"] = 1000 * load / n;
}

void BM_LoadOverRawRead(benchmark::State& state) {
  const Generated& g = prepare(state);
  double load = 0, raw = 0;
  for (auto _ : state) {
    double t0 = cpu_now();
    benchmark::DoNotOptimize(raw_read(g));
    raw += cpu_now() - t0;
    NWUnLoad();
    t0 = cpu_now();
    if (NWLoad("") != 0) state.SkipWithError("NWLoad failed");
    load += cpu_now() - t0;
  }
  NWUnLoad();
  // The network object alone, then with what the calculation object sizes.
  std::size_t before = heap_in_use();
  const double bytes = [&] {
    auto net = korvo::read_network(korvo::kvbase());
    return static_cast<double>(heap_in_use() - before);
  }();
  before = heap_in_use();
  NWLoad("");
  const double with_calc = static_cast<double>(heap_in_use() - before);
  NWUnLoad();
  SetEncryptionKey(0);
  report_times(state, load, raw);
  state.counters["bytes_per_link"] = bytes / static_cast<double>(g.links);
  state.counters["with_calc_per_link"] = with_calc / static_cast<double>(g.links);
  state.counters["budget_bytes_per_link"] = (40.0 * g.links + 16.0 * g.nodes) / static_cast<double>(g.links);
  state.counters["links"] = static_cast<double>(g.links);
}

// What f takes, run once in a new child process: its memory is all new
// pages, as in a host that loads a network once.
double in_child(const std::function<void()>& f) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    const double t0 = cpu_now();
    f();
    const double t = cpu_now() - t0;
    _exit(write(fds[1], &t, sizeof t) == sizeof t ? 0 : 1);
  }
  double t = -1;
  if (pid > 0) {
    if (read(fds[0], &t, sizeof t) != sizeof t) t = -1;
    waitpid(pid, nullptr, 0);
  }
  close(fds[0]);
  close(fds[1]);
  return t;
}

void BM_FirstLoadOverFirstRawRead(benchmark::State& state) {
  const Generated& g = prepare(state);
  malloc_trim(0);  // the children start without the parent's freed memory
  double load = 0, raw = 0;
  bool failed = false;
  for (auto _ : state) {
    const double r = in_child([&] { benchmark::DoNotOptimize(raw_read(g)); });
    const double l = in_child([] {
      if (NWLoad("") != 0) _exit(1);
    });
    failed |= r < 0 || l < 0;
    raw += r;
    load += l;
  }
  SetEncryptionKey(0);
  if (failed) state.SkipWithError("a child failed");
  report_times(state, load, raw);
}
// {key, links scattered}
BENCHMARK(BM_FirstLoadOverFirstRawRead)
    ->Args({0, 0})
    ->Args({4711, 0})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(9);

BENCHMARK(BM_LoadOverRawRead)
    ->Args({0, 0})
    ->Args({4711, 0})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
