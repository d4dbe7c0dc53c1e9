// A 200 x 200 cost matrix from plain one-to-all searches on the generated
// network of about a million links: two threads against one, in the same
// run, with the two matrices checked equal bit for bit.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "generated_network.h"
#include "network/kvbase.h"
#include "routing/cost_matrix.h"
#include "routing/kvcalc.h"

using namespace korvo;
using namespace korvo::bench;

namespace {

using Clock = std::chrono::steady_clock;

struct Fixture {
  TKorvoBase base;
  TKVcalc calc;
  MatrixRequest req;
};

Fixture& fixture() {
  static Fixture* f = [] {
    auto* s = new Fixture;
    std::mt19937 rng(42);
    s->calc.bind(&s->base);
    s->base.set_coord(XYKm);
    s->base.install_network(generate(rng));
    s->calc.SetShortest();
    const Network& n = s->base.net();
    std::uniform_int_distribution<int32_t> node(1, n.node_count);
    for (int i = 0; i < 200; ++i) s->req.sources.push_back(MatrixPlace{node(rng), 0, 0});
    for (int i = 0; i < 200; ++i) s->req.targets.push_back(MatrixPlace{node(rng), 0, 0});
    std::fprintf(stderr, "network: %d nodes, %d links\n", n.node_count, n.link_count);
    return s;
  }();
  return *f;
}

double timed(Fixture& f, int32_t threads, std::vector<float>& out) {
  f.calc.MaxThreads = threads;
  out.assign(f.req.sources.size() * f.req.targets.size(), 0);
  const auto t0 = Clock::now();
  const int32_t rc = cost_matrix(f.calc, f.req, out.data(), nullptr);
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  return rc == 0 ? s : -1;
}

void BM_PlainMatrix200TwoThreadsAgainstOne(benchmark::State& state) {
  Fixture& f = fixture();
  std::vector<float> one, two;
  timed(f, 2, two);  // the search records and the workers' arrays built once, outside the timing
  double t1 = 0, t2 = 0;
  for (auto _ : state) {
    const double a = timed(f, 1, one), b = timed(f, 2, two);
    if (a < 0 || b < 0) state.SkipWithError("matrix failed");
    if (std::memcmp(one.data(), two.data(), one.size() * sizeof(float)) != 0) state.SkipWithError("matrices differ");
    t1 += a;
    t2 += b;
  }
  state.counters["one_thread_s"] = t1 / state.iterations();
  state.counters["two_threads_s"] = t2 / state.iterations();
  state.counters["speedup"] = t1 / t2;
}
BENCHMARK(BM_PlainMatrix200TwoThreadsAgainstOne)->Unit(benchmark::kSecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
