// Tour solvers on cost matrices: brute force on small instances, the tie
// rules on tables where they decide, time limits and cancelling.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <random>

#include "optimisation/tsp.h"

using namespace korvo::optimisation;

namespace {

CostMatrix random_matrix(int32_t n, bool symmetric, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(1, 100);
  CostMatrix c(n);
  for (int32_t i = 1; i <= n; ++i)
    for (int32_t j = 1; j <= n; ++j)
      if (i != j) c.at(i, j) = static_cast<float>(d(rng));
  if (symmetric)
    for (int32_t i = 1; i <= n; ++i)
      for (int32_t j = 1; j < i; ++j) c.at(i, j) = c.at(j, i);
  return c;
}

CostMatrix symmetrised(const CostMatrix& c) {
  CostMatrix s = c;
  for (int32_t i = 1; i <= c.size(); ++i)
    for (int32_t j = 1; j <= c.size(); ++j)
      if (i != j) s.at(i, j) = static_cast<float>((static_cast<double>(c.at(i, j)) + c.at(j, i)) / 2);
  return s;
}

// Cost of visiting order[1..n] under the mode's rules (closing leg only for closed tours).
double path_cost(const CostMatrix& c, const std::vector<int32_t>& order, int32_t mode) {
  const int32_t n = c.size();
  double sum = 0;
  for (int32_t p = 1; p < n; ++p) sum += c.at(order[p], order[p + 1]);
  if (mode % 10 == 1) sum += c.at(order[n], order[1]);
  return sum;
}

double brute_force(const CostMatrix& c, int32_t mode) {
  const int32_t n = c.size();
  std::vector<int32_t> order(static_cast<std::size_t>(n) + 1);
  std::iota(order.begin(), order.end(), 0);
  const auto last = mode % 10 == 0 ? order.end() - 1 : order.end();
  double best = 1e300;
  do {
    best = std::min(best, path_cost(c, order, mode));
  } while (std::next_permutation(order.begin() + 2, last));
  return best;
}

void expect_valid_order(const std::vector<int32_t>& order, int32_t n, int32_t mode) {
  ASSERT_EQ(static_cast<int32_t>(order.size()), n + 1);
  std::vector<int32_t> sorted(order.begin() + 1, order.end());
  std::sort(sorted.begin(), sorted.end());
  for (int32_t i = 0; i < n; ++i) ASSERT_EQ(sorted[static_cast<std::size_t>(i)], i + 1);
  EXPECT_EQ(order[1], 1);
  if (mode % 10 == 0) {
    EXPECT_EQ(order[static_cast<std::size_t>(n)], n);
  }
}

struct Config {
  TourSolver solver;
  bool asymmetric;
  const char* name;
};
const Config kConfigs[] = {
    {TourSolver::Tsp, false, "TSP"},
    {TourSolver::Tsp2, false, "TSP2"},
    {TourSolver::Tsp2, true, "ATSP"},
};

TEST(TourSolvers, SmallInstancesMatchBruteForceInEveryMode) {
  int total = 0, optimal = 0;
  for (const Config& cfg : kConfigs)
    for (bool sym_input : {true, false})
      for (int32_t mode : {0, 1, 2, 10, 11, 12})
        for (int32_t n = 2; n <= 9; ++n)
          for (uint32_t seed = 1; seed <= 4; ++seed) {
            SCOPED_TRACE(std::string(cfg.name) + " mode " + std::to_string(mode) + " n " + std::to_string(n) +
                         " seed " + std::to_string(seed) + (sym_input ? " sym" : " asym"));
            const CostMatrix c = random_matrix(n, sym_input, seed * 100 + static_cast<uint32_t>(n));
            TourOptions opt;
            opt.solver = cfg.solver;
            opt.asymmetric = cfg.asymmetric;
            opt.mode = mode;
            const TourResult r = solve_tour(c, opt);
            expect_valid_order(r.order, n, mode);
            EXPECT_FALSE(r.stopped);
            // Symmetric solvers see the mean of both directions.
            const CostMatrix& seen = cfg.asymmetric ? c : symmetrised(c);
            const double got = path_cost(seen, r.order, mode);
            EXPECT_NEAR(r.cost, got, 1e-3 * std::max(1.0, got));
            const double best = brute_force(seen, mode);
            EXPECT_GE(got, best - 1e-3);
            ++total;
            if (got <= best + 1e-3) ++optimal;
            // Few stops: nothing to miss.
            if (n <= 4) {
              EXPECT_NEAR(got, best, 1e-3);
            }
            // Reproducible, the random generator included.
            EXPECT_EQ(solve_tour(c, opt).order, r.order);
          }
  // The local searches are heuristics, but on up to 9 stops they rarely miss.
  EXPECT_GE(optimal, total * 95 / 100) << optimal << " of " << total;
  std::printf("optimal %d of %d\n", optimal, total);
}

TEST(TourSolvers, ModeOutsideTheTableIsAClosedTour) {
  const CostMatrix c = random_matrix(7, true, 42);
  for (const Config& cfg : kConfigs) {
    TourOptions a, b;
    a.solver = b.solver = cfg.solver;
    a.asymmetric = b.asymmetric = cfg.asymmetric;
    a.mode = 7;
    b.mode = 1;
    EXPECT_EQ(solve_tour(c, a).order, solve_tour(c, b).order) << cfg.name;
  }
}

// Equal costs everywhere: every tie rule decides.
TEST(TourSolvers, TieRulesOnUniformCosts) {
  const int32_t n = 5;
  CostMatrix c(n, 10);
  for (const Config& cfg : kConfigs) {
    TourOptions opt;
    opt.solver = cfg.solver;
    opt.asymmetric = cfg.asymmetric;
    opt.mode = 1;
    const std::vector<int32_t> order = solve_tour(c, opt).order;
    if (cfg.asymmetric)  // each city goes in at the first cheapest place: right after city 0
      EXPECT_EQ(order, (std::vector<int32_t>{0, 1, 5, 4, 3, 2})) << cfg.name;
    else  // the lowest-numbered neighbour, and no move without a gain
      EXPECT_EQ(order, (std::vector<int32_t>{0, 1, 2, 3, 4, 5})) << cfg.name;
  }
  // Mode 2: the first candidate end wins ties; the path through the dummy is
  // found backwards and turned round.
  for (const Config& cfg : {kConfigs[0], kConfigs[1]}) {
    TourOptions opt;
    opt.solver = cfg.solver;
    opt.mode = 2;
    CostMatrix c4(4, 10);
    EXPECT_EQ(solve_tour(c4, opt).order, (std::vector<int32_t>{0, 1, 4, 3, 2})) << cfg.name;
  }
}

// A closed tour found in descending order is turned round.
TEST(TourSolvers, ClosedTourOrientation) {
  CostMatrix c(4, 10);
  c.at(1, 4) = c.at(4, 1) = 1;
  for (const Config& cfg : {kConfigs[0], kConfigs[1]}) {
    TourOptions opt;
    opt.solver = cfg.solver;
    opt.mode = 11;
    const TourResult r = solve_tour(c, opt);
    EXPECT_EQ(r.order, (std::vector<int32_t>{0, 1, 3, 2, 4})) << cfg.name;
    EXPECT_FLOAT_EQ(static_cast<float>(r.cost), 31) << cfg.name;
  }
}

// One-way costs: only the asymmetric solver keeps the direction.
TEST(TourSolvers, AsymmetricSolverKeepsDirection) {
  const int32_t n = 6;
  CostMatrix c(n, 50);
  for (int32_t i = 1; i <= n; ++i) c.at(i, i % n + 1) = 1;  // cheap only 1 -> 2 -> ... -> 6 -> 1
  TourOptions opt;
  opt.asymmetric = true;
  opt.mode = 1;
  const TourResult r = solve_tour(c, opt);
  EXPECT_EQ(r.order, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_DOUBLE_EQ(r.cost, 6);
  // Open path from 1 ending at the best stop: the ring broken before 1.
  opt.mode = 2;
  EXPECT_EQ(solve_tour(c, opt).order, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6}));
}

TEST(TourSolvers, RandomGenerator) {
  TRandom r;
  // state 1 -> 134775814; 134775814 / 2^32 * 100 = 3.13...
  EXPECT_EQ(r.random(100), 3);
  EXPECT_EQ(r.state(), 134775814u);
  TRandom big(0xFFFFFFFFu);
  big.random(1);
  EXPECT_EQ(big.state(), static_cast<uint32_t>(0xFFFFFFFFull * 134775813ull + 1));
  TRandom z;
  for (int i = 0; i < 1000; ++i) {
    const int32_t v = z.random(7);
    ASSERT_GE(v, 0);
    ASSERT_LT(v, 7);
  }
  EXPECT_EQ(TRandom().random(0), 0);
}

// A clock that the test drives: each reading advances by step.
class FakeClock : public TourControl {
 public:
  FakeClock(uint32_t start, uint32_t step) : now_(start), step_(step) {}
  uint32_t tick() override { return now_ += step_; }
  bool report(int32_t p) override {
    reports.push_back(p);
    return cancel_at >= 0 && p >= cancel_at;
  }
  bool reporting() const override { return true; }
  std::vector<int32_t> reports;
  int32_t cancel_at = -1;

 private:
  uint32_t now_, step_;
};

TEST(TourSolvers, TimeLimitSurvivesTickWrap) {
  const CostMatrix c = random_matrix(25, true, 7);
  for (bool asym : {false, true}) {
    SCOPED_TRACE(asym ? "ATSP" : "TSP2");
    TourOptions base;
    base.asymmetric = asym;
    const TourResult unlimited = solve_tour(c, base);

    // The tick wraps right after the start but only a few ms pass: no early end.
    FakeClock slow(0xFFFFFFF0u, 1);
    TourOptions o = base;
    o.time_limit = 60;
    o.control = &slow;
    const TourResult r = solve_tour(c, o);
    EXPECT_FALSE(r.stopped);
    EXPECT_EQ(r.order, unlimited.order);

    // Across the wrap 400 ms per reading: the 1 s limit ends the search early.
    FakeClock fast(0xFFFFFF00u, 400);
    o.time_limit = 1;
    o.control = &fast;
    const TourResult s = solve_tour(c, o);
    EXPECT_TRUE(s.stopped);
    expect_valid_order(s.order, 25, 1);
    EXPECT_LT(fast.reports.size(), asym ? 10u : 5u);
  }
}

TEST(TourSolvers, ProgressAndCancel) {
  const CostMatrix c = random_matrix(12, false, 3);
  for (bool asym : {false, true})
    for (int32_t mode : {1, 2, 11}) {
      SCOPED_TRACE(std::to_string(mode) + (asym ? " ATSP" : " TSP2"));
      FakeClock clock(0, 0);
      TourOptions o;
      o.asymmetric = asym;
      o.mode = mode;
      o.control = &clock;
      solve_tour(c, o);
      ASSERT_FALSE(clock.reports.empty());
      const int32_t start = mode >= 10 ? 0 : 30;
      for (int32_t p : clock.reports) {
        EXPECT_GE(p, start);
        EXPECT_LE(p, 100);
      }
      if (!asym) {
        EXPECT_TRUE(std::is_sorted(clock.reports.begin(), clock.reports.end()));
      }
      EXPECT_EQ(clock.reports.back(), 100);

      FakeClock cancel(0, 0);
      cancel.cancel_at = start + 10;
      o.control = &cancel;
      const TourResult r = solve_tour(c, o);
      EXPECT_TRUE(r.stopped);
      expect_valid_order(r.order, 12, mode);
      EXPECT_NEAR(r.cost, path_cost(asym ? c : symmetrised(c), r.order, mode), 1e-3);
    }
}

}  // namespace

namespace {

// The opt-in improvement: a valid tour, never worse, ends by its deadline.
TEST(TourSolvers, OptInImprovementKeepsToursValid) {
  for (int32_t mode : {1, 0, 2, 11}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(0, 1000);
    // Small enough that the specified search ends within its share of the
    // limit in every build, sanitised ones included: only then is the
    // improvement's start the plain result, and "never worse" a fair claim.
    const int32_t n = 30;
    std::vector<double> x(n + 1), y(n + 1);
    for (int32_t i = 1; i <= n; ++i) {
      x[i] = u(rng);
      y[i] = u(rng);
    }
    CostMatrix c(n);
    for (int32_t i = 1; i <= n; ++i)
      for (int32_t j = 1; j <= n; ++j) c.at(i, j) = static_cast<float>(std::hypot(x[i] - x[j], y[i] - y[j]));
    TourOptions plain;
    plain.mode = mode;
    plain.time_limit = 1;
    TourOptions better = plain;
    better.improve = true;
    const auto t0 = std::chrono::steady_clock::now();
    const TourResult a = solve_tour(c, plain), b = solve_tour(c, better);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 3.0);
    expect_valid_order(b.order, n, mode);
    EXPECT_LE(b.cost, a.cost + 1e-3);
    EXPECT_NEAR(b.cost, path_cost(c, b.order, mode), 1e-3);
  }
}

}  // namespace
