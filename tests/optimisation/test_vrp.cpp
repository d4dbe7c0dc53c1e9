// Vehicle routing, judged by a checker that recomputes everything from the input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

#include "optimisation/vrp.h"

using namespace korvo::optimisation;

namespace {

struct Instance {
  int32_t n = 0;
  std::vector<double> x, y, q1, q2, s1, s2;
  std::vector<std::vector<double>> c1, c2;
  double cap1 = 0, cap2 = 0, lim1 = 0, lim2 = 0;
};

Instance random_instance(int32_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> pos(0, 100), qty(1, 10), serv(0, 5);
  Instance in;
  in.n = n;
  in.x.resize(n + 1);
  in.y.resize(n + 1);
  in.q1.assign(n + 1, 0);
  in.q2.assign(n + 1, 0);
  in.s1.assign(n + 1, 0);
  in.s2.assign(n + 1, 0);
  in.x[0] = in.y[0] = 50;
  for (int32_t i = 1; i <= n; ++i) {
    in.x[i] = pos(rng);
    in.y[i] = pos(rng);
    in.q1[i] = std::round(qty(rng));
    in.q2[i] = std::round(qty(rng));
    in.s1[i] = serv(rng);
    in.s2[i] = serv(rng);
  }
  in.c1.assign(n + 1, std::vector<double>(n + 1, 0));
  in.c2 = in.c1;
  for (int32_t i = 0; i <= n; ++i)
    for (int32_t j = 0; j <= n; ++j) {
      const double d = std::hypot(in.x[i] - in.x[j], in.y[i] - in.y[j]);
      // Slightly asymmetric, as road costs are.
      in.c1[i][j] = static_cast<float>(d * (i < j ? 1.0 : 1.1));
      in.c2[i][j] = static_cast<float>(d / 50);
    }
  return in;
}

std::unique_ptr<TVRP> load(const Instance& in) {
  auto v = std::make_unique<TVRP>(in.n);
  for (int32_t i = 0; i <= in.n; ++i) EXPECT_EQ(v->set_coordinate(i, in.x[i], in.y[i]), 0);
  for (int32_t i = 1; i <= in.n; ++i) EXPECT_EQ(v->set_customer(i, in.q1[i], in.q2[i], in.s1[i], in.s2[i]), 0);
  for (int32_t i = 0; i <= in.n; ++i)
    for (int32_t j = 0; j <= in.n; ++j) EXPECT_EQ(v->set_matrix(i, j, in.c1[i][j], in.c2[i][j]), 0);
  EXPECT_EQ(v->set_vars(in.cap1, in.cap2, in.lim1, in.lim2), 0);
  return v;
}

// Route cost under the mode: legs along the order plus services.
double route_cost(const Instance& in, const std::vector<std::vector<double>>& m, const std::vector<double>& s,
                  const std::vector<int32_t>& pts, int32_t mode) {
  double sum = 0;
  for (std::size_t k = 1; k < pts.size(); ++k) sum += s[pts[k]];
  if (mode != 2) sum += m[0][pts[1]];
  for (std::size_t k = 1; k + 1 < pts.size(); ++k) sum += m[pts[k]][pts[k + 1]];
  if (mode != 1) sum += m[pts.back()][0];
  (void)in;
  return sum;
}

// Every customer once, depot first, capacities and limits kept, costs recomputed.
void check_solution(const Instance& in, const TVRP& v, int32_t mode) {
  std::vector<int> seen(in.n + 1, 0);
  double t1 = 0, t2 = 0;
  for (int32_t r = 1; r <= v.route_count(); ++r) {
    SCOPED_TRACE("route " + std::to_string(r));
    const auto& rt = v.route(r);
    ASSERT_GE(rt.points.size(), 2u);
    EXPECT_EQ(rt.points[0], 0);
    double q1 = 0, q2 = 0;
    for (std::size_t k = 1; k < rt.points.size(); ++k) {
      const int32_t c = rt.points[k];
      ASSERT_GE(c, 1);
      ASSERT_LE(c, in.n);
      ++seen[c];
      q1 += in.q1[c];
      q2 += in.q2[c];
    }
    EXPECT_DOUBLE_EQ(rt.q1, q1);
    EXPECT_DOUBLE_EQ(rt.q2, q2);
    if (in.cap1 > 0) { EXPECT_LE(q1, in.cap1); }
    if (in.cap2 > 0) { EXPECT_LE(q2, in.cap2); }
    const double c1 = route_cost(in, in.c1, in.s1, rt.points, mode);
    const double c2 = route_cost(in, in.c2, in.s2, rt.points, mode);
    EXPECT_NEAR(rt.cost1, c1, 1e-6 * std::max(1.0, c1) + 1e-3);
    EXPECT_NEAR(rt.cost2, c2, 1e-6 * std::max(1.0, c2) + 1e-3);
    // A route of one customer may break a limit only when nothing else could serve it.
    if (in.lim1 > 0 && rt.points.size() > 2) { EXPECT_LE(c1, in.lim1 + 1e-3); }
    if (in.lim2 > 0 && rt.points.size() > 2) { EXPECT_LE(c2, in.lim2 + 1e-3); }
    t1 += c1;
    t2 += c2;
  }
  for (int32_t c = 1; c <= in.n; ++c) EXPECT_EQ(seen[c], 1) << "customer " << c;
  EXPECT_NEAR(v.total1(), t1, 1e-6 * t1 + 1e-3);
  EXPECT_NEAR(v.total2(), t2, 1e-6 * t2 + 1e-3);
}

int32_t run(TVRP& v, int heuristic, int32_t mode) {
  double best = -1;
  switch (heuristic) {
    case 0: return v.run_cut(mode);
    case 1: return v.run_sweep(mode);
    default: return v.run_grow(mode, 1, 2, 3, &best);
  }
}

TEST(VehicleRouting, CheckerAcceptsEveryHeuristicModeAndConstraint) {
  struct Limits {
    double cap1, cap2, lim1, lim2;
  };
  const Limits limits[] = {{0, 0, 0, 0}, {25, 0, 0, 0}, {0, 20, 0, 0}, {30, 30, 0, 0},
                           {0, 0, 250, 0}, {0, 0, 0, 10}, {30, 0, 260, 12}};
  for (const Limits& l : limits)
    for (int heuristic = 0; heuristic < 3; ++heuristic)
      for (int32_t mode = 0; mode <= 2; ++mode) {
        SCOPED_TRACE("heuristic " + std::to_string(heuristic) + " mode " + std::to_string(mode) + " caps " +
                     std::to_string(l.cap1) + "/" + std::to_string(l.cap2) + " limits " + std::to_string(l.lim1) +
                     "/" + std::to_string(l.lim2));
        Instance in = random_instance(14, 5);
        in.cap1 = l.cap1;
        in.cap2 = l.cap2;
        in.lim1 = l.lim1;
        in.lim2 = l.lim2;
        auto v = load(in);
        ASSERT_EQ(run(*v, heuristic, mode), 0);
        check_solution(in, *v, mode);
        if (l.cap1 == 0 && l.cap2 == 0 && l.lim1 == 0 && l.lim2 == 0) { EXPECT_EQ(v->route_count(), 1); }
        if (l.cap1 > 0 || l.lim1 > 0) { EXPECT_GT(v->route_count(), 1); }
      }
}

// A second run on the same object starts from scratch.
TEST(VehicleRouting, RepeatedRunsGiveTheSameResult) {
  Instance in = random_instance(12, 9);
  in.cap1 = 20;
  auto v = load(in);
  for (int heuristic = 0; heuristic < 3; ++heuristic) {
    ASSERT_EQ(run(*v, heuristic, 0), 0);
    const auto routes = v->routes();
    const double total = v->total1();
    ASSERT_EQ(run(*v, heuristic, 0), 0);
    ASSERT_EQ(v->route_count(), static_cast<int32_t>(routes.size()));
    for (int32_t r = 1; r <= v->route_count(); ++r) EXPECT_EQ(v->route(r).points, routes[r - 1].points);
    EXPECT_DOUBLE_EQ(v->total1(), total);
    check_solution(in, *v, 0);
  }
}

TEST(VehicleRouting, InfeasibleCustomerKeepsPreviousResults) {
  Instance in = random_instance(8, 2);
  in.cap1 = 20;
  auto v = load(in);
  ASSERT_EQ(v->run_cut(0), 0);
  const int32_t routes = v->route_count();
  // Quantity above a capacity, then a single-customer route above a limit.
  ASSERT_EQ(v->set_customer(3, 21, 0, 0, 0), 0);
  for (int h = 0; h < 3; ++h) EXPECT_EQ(run(*v, h, 0), -58);
  EXPECT_EQ(v->route_count(), routes);
  ASSERT_EQ(v->set_customer(3, 1, 0, 0, 0), 0);
  ASSERT_EQ(v->set_vars(0, 0, 0, 0.5), 0);  // every route's cost 2 is larger
  EXPECT_EQ(v->run_sweep(1), -58);
  EXPECT_EQ(v->route_count(), routes);
  // Mode 1 leaves out the way back: a limit only that way round fits.
  ASSERT_EQ(v->set_vars(0, 0, 0, 0), 0);
  for (int32_t c = 1; c <= 8; ++c) {
    ASSERT_EQ(v->set_matrix(0, c, 1, 0), 0);
    ASSERT_EQ(v->set_matrix(c, 0, 1000, 0), 0);
    ASSERT_EQ(v->set_customer(c, 1, 0, 0, 0), 0);
  }
  ASSERT_EQ(v->set_vars(0, 0, 500, 0), 0);
  EXPECT_EQ(v->run_cut(0), -58);
  EXPECT_EQ(v->run_cut(1), 0);
  EXPECT_EQ(v->run_cut(2), -58);
}

TEST(VehicleRouting, ArgumentChecks) {
  TVRP v(3);
  EXPECT_EQ(v.set_coordinate(-1, 0, 0), -30);
  EXPECT_EQ(v.set_coordinate(4, 0, 0), -30);
  EXPECT_EQ(v.set_customer(0, 1, 1, 1, 1), -30);
  EXPECT_EQ(v.set_customer(4, 1, 1, 1, 1), -30);
  EXPECT_EQ(v.set_matrix(0, 4, 1, 1), -30);
  EXPECT_EQ(v.set_matrix(1, 2, -1, 1), -30);
  EXPECT_EQ(v.set_matrix(1, 2, 1, -1), -30);
  EXPECT_EQ(v.set_matrix(1, 2, std::nan(""), 1), -30);
  EXPECT_EQ(v.set_vars(1, 1, 1, -1), -30);
  EXPECT_EQ(v.cost1(1, 2), 0);  // unchanged
  EXPECT_EQ(v.run_cut(3), -30);
  EXPECT_EQ(v.run_sweep(-1), -30);
  double best = 7;
  EXPECT_EQ(v.run_grow(0, 1, 2, 0, &best), 0);
  EXPECT_EQ(best, 0);  // no trial ran, yet routes are filled
  EXPECT_EQ(v.route_count(), 1);
}

// A customer that fits the capacity but breaks a limit starts the next route.
TEST(VehicleRouting, LimitStartsNextRoute) {
  // Customers on a line at 1, 2, 3, 4 from the depot, service 1 each; limit 10.
  TVRP v(4);
  for (int32_t i = 0; i <= 4; ++i)
    for (int32_t j = 0; j <= 4; ++j) ASSERT_EQ(v.set_matrix(i, j, std::abs(i - j), 0), 0);
  for (int32_t c = 1; c <= 4; ++c) ASSERT_EQ(v.set_customer(c, 1, 0, 1, 0), 0);
  ASSERT_EQ(v.set_vars(100, 0, 10, 0), 0);
  ASSERT_EQ(v.run_grow(0, 0, 0, 1, nullptr), 0);
  // Grow seeds at the farthest customer (4) and adds 3 (cost 10); 2 would make 11.
  ASSERT_EQ(v.route_count(), 2);
  auto sorted = [](std::vector<int32_t> p) {
    std::sort(p.begin(), p.end());
    return p;
  };
  EXPECT_EQ(sorted(v.route(1).points), (std::vector<int32_t>{0, 3, 4}));
  EXPECT_DOUBLE_EQ(v.route(1).cost1, 10);
  EXPECT_EQ(sorted(v.route(2).points), (std::vector<int32_t>{0, 1, 2}));
  EXPECT_DOUBLE_EQ(v.route(2).cost1, 6);
  EXPECT_DOUBLE_EQ(v.total1(), 16);
  EXPECT_DOUBLE_EQ(v.route(1).q1, 2);
  // Capacity 1 alone: one customer per route.
  ASSERT_EQ(v.set_vars(1, 0, 0, 0), 0);
  ASSERT_EQ(v.run_cut(0), 0);
  EXPECT_EQ(v.route_count(), 4);
}

// Renumbering the customers does not change the sweep (no equal angles here).
TEST(VehicleRouting, SweepIgnoresNumbering) {
  Instance in = random_instance(11, 21);
  in.cap1 = 18;
  auto a = load(in);
  ASSERT_EQ(a->run_sweep(0), 0);
  std::vector<int32_t> perm(in.n + 1);
  std::iota(perm.begin(), perm.end(), 0);
  std::mt19937 rng(4);
  std::shuffle(perm.begin() + 1, perm.end(), rng);  // old -> new number
  Instance re = in;
  for (int32_t i = 0; i <= in.n; ++i) {
    re.x[perm[i]] = in.x[i];
    re.y[perm[i]] = in.y[i];
    re.q1[perm[i]] = in.q1[i];
    re.q2[perm[i]] = in.q2[i];
    re.s1[perm[i]] = in.s1[i];
    re.s2[perm[i]] = in.s2[i];
    for (int32_t j = 0; j <= in.n; ++j) {
      re.c1[perm[i]][perm[j]] = in.c1[i][j];
      re.c2[perm[i]][perm[j]] = in.c2[i][j];
    }
  }
  auto b = load(re);
  ASSERT_EQ(b->run_sweep(0), 0);
  check_solution(re, *b, 0);
  EXPECT_EQ(a->route_count(), b->route_count());
  EXPECT_NEAR(a->total1(), b->total1(), 1e-3);
  for (int32_t r = 1; r <= a->route_count(); ++r) {
    std::vector<int32_t> mapped;
    for (int32_t p : a->route(r).points) mapped.push_back(perm[p]);
    std::vector<int32_t> got = b->route(r).points;
    std::sort(mapped.begin(), mapped.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(mapped, got) << "route " << r;
  }
}

// Small routes are ordered optimally under the mode's free leg.
TEST(VehicleRouting, RouteOrderMatchesBruteForce) {
  for (int32_t mode = 0; mode <= 2; ++mode) {
    Instance in = random_instance(6, 30 + mode);
    auto v = load(in);
    std::vector<int32_t> pts = {0, 1, 2, 3, 4, 5, 6};
    const TVRP::Evaluation ev = v->evaluate(pts, mode);
    EXPECT_EQ(ev.order[0], 0);
    double best = 1e300;
    std::vector<int32_t> perm = pts;
    do {
      best = std::min(best, route_cost(in, in.c1, in.s1, perm, mode));
    } while (std::next_permutation(perm.begin() + 1, perm.end()));
    EXPECT_NEAR(ev.cost1, best, 1e-3) << "mode " << mode;
    EXPECT_NEAR(ev.cost1, route_cost(in, in.c1, in.s1, ev.order, mode), 1e-3);
  }
}

}  // namespace

namespace {

// The opt-in route improvement keeps every rule and never costs more.
TEST(VehicleRouting, OptInImprovementKeepsTheRules) {
  for (int32_t mode = 0; mode <= 2; ++mode)
    for (int heuristic = 0; heuristic < 3; ++heuristic) {
      SCOPED_TRACE("heuristic " + std::to_string(heuristic) + " mode " + std::to_string(mode));
      Instance in = random_instance(16, 77);
      in.cap1 = 22;
      in.lim2 = 12;
      auto v = load(in);
      ASSERT_EQ(run(*v, heuristic, mode), 0);
      const double plain = v->total1();
      v->set_improve(true);
      ASSERT_EQ(run(*v, heuristic, mode), 0);
      check_solution(in, *v, mode);
      EXPECT_LE(v->total1(), plain + 1e-6);
    }
}

}  // namespace
