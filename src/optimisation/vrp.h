// TVRP: customers split into vehicle routes from one depot under two
// capacities and two route limits; every route ordered by the asymmetric
// tour solver. Point 0 is the depot, customers are 1..n.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "optimisation/tsp.h"

namespace korvo::optimisation {

class TVRP {
 public:
  explicit TVRP(int32_t n);

  int32_t customers() const { return n_; }

  // Setters: 0 or -30 (nothing changed).
  int32_t set_coordinate(int32_t point, double x, double y);
  int32_t set_customer(int32_t c, double q1, double q2, double s1, double s2);
  int32_t set_matrix(int32_t from, int32_t to, double c1, double c2);
  int32_t set_vars(double cap1, double cap2, double lim1, double lim2);

  // Runs: 0, -30 for a bad mode, -58 when a customer cannot be served at all.
  int32_t run_cut(int32_t mode);
  int32_t run_sweep(int32_t mode);
  // report(percent) after each trial; true cancels (-50, earlier results kept).
  int32_t run_grow(int32_t mode, double first, double last, int32_t trials, double* best_value,
                   const std::function<bool(int32_t)>& report = {});

  // Opt-in: after each run, relocate, swap and exchange tails between routes
  // while the total cost 1 falls, with restarts. Off by default.
  void set_improve(bool on) { improve_ = on; }

  // Results.
  int32_t route_count() const { return static_cast<int32_t>(routes_.size()); }
  double total1() const { return total1_; }
  double total2() const { return total2_; }
  struct Route {
    std::vector<int32_t> points;  // depot first, then the customers in visiting order
    double cost1 = 0, cost2 = 0, q1 = 0, q2 = 0;
  };
  const Route& route(int32_t r) const { return routes_[static_cast<std::size_t>(r) - 1]; }
  const std::vector<Route>& routes() const { return routes_; }

  float cost1(int32_t i, int32_t j) const { return c1_[idx(i, j)]; }
  float cost2(int32_t i, int32_t j) const { return c2_[idx(i, j)]; }
  double quantity1(int32_t c) const { return q1_[c]; }
  double quantity2(int32_t c) const { return q2_[c]; }
  double service1(int32_t c) const { return s1_[c]; }
  double service2(int32_t c) const { return s2_[c]; }
  double capacity1() const { return cap1_; }
  double capacity2() const { return cap2_; }
  double limit1() const { return lim1_; }
  double limit2() const { return lim2_; }

  // Visiting order of the points (first one fixed) under matrix 1 and the
  // route mode, with both route costs. Exposed for tests.
  struct Evaluation {
    std::vector<int32_t> order;
    double cost1 = 0, cost2 = 0;
  };
  Evaluation evaluate(const std::vector<int32_t>& points, int32_t mode) const;

 private:
  std::size_t idx(int32_t i, int32_t j) const {
    return static_cast<std::size_t>(i) * static_cast<std::size_t>(n_ + 1) + static_cast<std::size_t>(j);
  }
  bool feasible() const;
  void reset_run();
  // Fills routes until every customer is assigned; seed() and next() give
  // unassigned customers.
  template <class Seed, class Next>
  void fill(Seed seed, Next next);
  void fill_sweep(const std::vector<int32_t>& sorted, int32_t start);
  void fill_grow();
  void finish();
  bool fits(const Route& r, const Evaluation& ev, double q1, double q2) const;
  bool relocate_once();
  bool exchange_once();
  bool tails_once();
  double leg(int32_t i, int32_t j) const;
  double removal_gain(const Route& r, std::size_t k) const;
  double insertion_cost(const Route& r, int32_t c) const;
  void local_search();
  void perturb(TRandom& rnd);
  Route make_route(const std::vector<int32_t>& points) const;

  int32_t n_;
  int32_t mode_ = 0;
  std::vector<double> x_, y_, q1_, q2_, s1_, s2_;
  std::vector<float> c1_, c2_;
  double cap1_ = 0, cap2_ = 0, lim1_ = 0, lim2_ = 0;
  bool limits_ = false;
  bool improve_ = false;

  std::vector<int32_t> assigned_;  // route of each customer, 0 none
  int32_t unassigned_ = 0;
  std::vector<Route> routes_;
  double total1_ = 0, total2_ = 0;
};

}  // namespace korvo::optimisation
