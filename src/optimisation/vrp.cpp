#include "optimisation/vrp.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/bounds.h"
#include "base/errors.h"
#include "network/coords.h"
#include "optimisation/tsp.h"

namespace korvo::optimisation {

TVRP::TVRP(int32_t n) : n_(n) {
  const std::size_t p = static_cast<std::size_t>(n) + 1;
  x_.assign(p, 0);
  y_.assign(p, 0);
  q1_.assign(p, 0);
  q2_.assign(p, 0);
  s1_.assign(p, 0);
  s2_.assign(p, 0);
  c1_.assign(p * p, 0);
  c2_.assign(p * p, 0);
  assigned_.assign(p, 0);
}

int32_t TVRP::set_coordinate(int32_t point, double x, double y) {
  if (point < 0 || point > n_) return kOutOfBounds;
  x_[point] = x;
  y_[point] = y;
  return 0;
}

int32_t TVRP::set_customer(int32_t c, double q1, double q2, double s1, double s2) {
  if (c < 1 || c > n_ || !all_finite(q1, q2, s1, s2)) return kOutOfBounds;
  q1_[c] = q1;
  q2_[c] = q2;
  s1_[c] = s1;
  s2_[c] = s2;
  return 0;
}

int32_t TVRP::set_matrix(int32_t from, int32_t to, double c1, double c2) {
  if (from < 0 || from > n_ || to < 0 || to > n_) return kOutOfBounds;
  if (!(c1 >= 0) || !(c2 >= 0) || !all_finite(c1, c2)) return kOutOfBounds;
  c1_[idx(from, to)] = static_cast<float>(c1);
  c2_[idx(from, to)] = static_cast<float>(c2);
  return 0;
}

int32_t TVRP::set_vars(double cap1, double cap2, double lim1, double lim2) {
  if (!(cap1 >= 0) || !(cap2 >= 0) || !(lim1 >= 0) || !(lim2 >= 0)) return kOutOfBounds;
  if (!all_finite(cap1, cap2, lim1, lim2)) return kOutOfBounds;
  cap1_ = cap1;
  cap2_ = cap2;
  lim1_ = lim1;
  lim2_ = lim2;
  return 0;
}

bool TVRP::feasible() const {
  for (int32_t c = 1; c <= n_; ++c) {
    if (cap1_ > 0 && q1_[c] > cap1_) return false;
    if (cap2_ > 0 && q2_[c] > cap2_) return false;
    auto alone = [&](const std::vector<float>& m, const std::vector<double>& s) {
      const double out = m[idx(0, c)], back = m[idx(c, 0)];
      switch (mode_) {
        case 1: return out + s[c];
        case 2: return s[c] + back;
        default: return out + s[c] + back;
      }
    };
    if (lim1_ > 0 && alone(c1_, s1_) > lim1_) return false;
    if (lim2_ > 0 && alone(c2_, s2_) > lim2_) return false;
  }
  return true;
}

void TVRP::reset_run() {
  limits_ = lim1_ > 0 || lim2_ > 0;
  assigned_.assign(assigned_.size(), 0);
  unassigned_ = n_;
  routes_.clear();
  total1_ = total2_ = 0;
}

TVRP::Evaluation TVRP::evaluate(const std::vector<int32_t>& points, int32_t mode) const {
  const int32_t q = static_cast<int32_t>(points.size());
  Evaluation ev;
  ev.order = points;
  double tour = 0;
  if (q > 1) {
    CostMatrix m(q);
    for (int32_t i = 1; i <= q; ++i)
      for (int32_t j = 1; j <= q; ++j)
        m.at(i, j) = i == j ? kDiagonal : cost1(points[static_cast<std::size_t>(i) - 1], points[static_cast<std::size_t>(j) - 1]);
    if (mode == 1)
      for (int32_t i = 1; i <= q; ++i) m.at(i, 1) = 0;
    if (mode == 2)
      for (int32_t j = 1; j <= q; ++j) m.at(1, j) = 0;
    Tatsp solver(m, nullptr, 0, 0);
    bool stopped = false;
    const std::vector<int32_t> seq = solver.solve(tour, stopped);
    for (int32_t k = 1; k <= q; ++k)
      ev.order[static_cast<std::size_t>(k) - 1] = points[static_cast<std::size_t>(seq[k]) - 1];
  }
  double serv1 = 0, serv2 = 0, legs2 = 0;
  for (int32_t p : points) {
    serv1 += s1_[p];
    serv2 += s2_[p];
  }
  const auto& o = ev.order;
  if (q > 1) {
    if (mode != 2) legs2 += cost2(o[0], o[1]);
    for (int32_t k = 1; k + 1 < q; ++k) legs2 += cost2(o[k], o[k + 1]);
    if (mode != 1) legs2 += cost2(o[q - 1], o[0]);
  }
  ev.cost1 = tour + serv1;
  ev.cost2 = legs2 + serv2;
  return ev;
}

template <class Seed, class Next>
void TVRP::fill(Seed seed, Next next) {
  while (unassigned_ > 0) {
    const int32_t rn = static_cast<int32_t>(routes_.size()) + 1;
    Route r;
    const int32_t s = seed();
    r.points = {0, s};
    assigned_[s] = rn;
    --unassigned_;
    r.q1 = q1_[s];
    r.q2 = q2_[s];
    bool kept = false;
    Evaluation ev;
    while (unassigned_ > 0) {
      const int32_t c = next(r);
      if ((cap1_ > 0 && r.q1 + q1_[c] > cap1_) || (cap2_ > 0 && r.q2 + q2_[c] > cap2_)) break;
      r.points.push_back(c);
      assigned_[c] = rn;
      --unassigned_;
      if (limits_) {
        Evaluation e = evaluate(r.points, mode_);
        if ((lim1_ > 0 && e.cost1 > lim1_) || (lim2_ > 0 && e.cost2 > lim2_)) {
          r.points.pop_back();
          assigned_[c] = 0;
          ++unassigned_;
          break;
        }
        ev = std::move(e);
        kept = true;
      }
      r.q1 += q1_[c];
      r.q2 += q2_[c];
    }
    if (!kept) ev = evaluate(r.points, mode_);
    r.points = std::move(ev.order);
    r.cost1 = ev.cost1;
    r.cost2 = ev.cost2;
    total1_ += r.cost1;
    total2_ += r.cost2;
    routes_.push_back(std::move(r));
  }
}

int32_t TVRP::run_cut(int32_t mode) {
  if (mode < 0 || mode > 2) return kOutOfBounds;
  mode_ = mode;
  if (!feasible()) return kVrpTooTight;
  reset_run();
  std::vector<int32_t> all;
  for (int32_t c = 1; c <= n_; ++c) all.push_back(c);
  const std::vector<int32_t> order = evaluate(all, mode_).order;
  std::size_t pos = 0;
  auto scan = [&](std::size_t from) {
    for (std::size_t k = 0; k < order.size(); ++k) {
      const std::size_t i = (from + k) % order.size();
      if (!assigned_[order[i]]) {
        pos = i;
        return order[i];
      }
    }
    return 0;
  };
  fill([&] { return scan(0); }, [&](const Route&) { return scan(pos + 1); });
  finish();
  return 0;
}

namespace {

// Quicksort with the middle element as pivot.
void sort_by_angle(std::vector<int32_t>& a, const std::vector<double>& key, int32_t l, int32_t r) {
  int32_t i;
  do {
    i = l;
    int32_t j = r;
    const double p = key[a[static_cast<std::size_t>((l + r) / 2)]];
    do {
      while (key[a[i]] < p) ++i;
      while (key[a[j]] > p) --j;
      if (i <= j) {
        std::swap(a[i], a[j]);
        ++i;
        --j;
      }
    } while (i <= j);
    if (l < j) sort_by_angle(a, key, l, j);
    l = i;
  } while (i < r);
}

}  // namespace

void TVRP::fill_sweep(const std::vector<int32_t>& sorted, int32_t start) {
  const std::size_t n = sorted.size();
  std::size_t pos = static_cast<std::size_t>(start) - 1;
  auto walk = [&]() {
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t i = (pos + k) % n;
      if (!assigned_[sorted[i]]) {
        pos = i;
        return sorted[i];
      }
    }
    return 0;
  };
  fill(walk, [&](const Route&) { return walk(); });
}

int32_t TVRP::run_sweep(int32_t mode) {
  if (mode < 0 || mode > 2) return kOutOfBounds;
  mode_ = mode;
  if (!feasible()) return kVrpTooTight;
  std::vector<double> angle(static_cast<std::size_t>(n_) + 1, 0);
  for (int32_t c = 1; c <= n_; ++c) angle[c] = direction_angle(x_[c] - x_[0], y_[c] - y_[0]);
  std::vector<int32_t> sorted;
  for (int32_t c = 1; c <= n_; ++c) sorted.push_back(c);
  sort_by_angle(sorted, angle, 0, n_ - 1);
  int32_t best = 0;
  double best_total = std::numeric_limits<double>::infinity();
  for (int32_t k = 1; k <= n_; ++k) {
    reset_run();
    fill_sweep(sorted, k);
    if (total1_ < best_total) {
      best_total = total1_;
      best = k;
    }
  }
  if (best != n_) {
    reset_run();
    fill_sweep(sorted, best);
  }
  finish();
  return 0;
}

void TVRP::fill_grow() {
  auto seed = [&]() {
    int32_t best = 0;
    for (int32_t c = 1; c <= n_; ++c)
      if (!assigned_[c] && (best == 0 || cost1(0, c) > cost1(0, best))) best = c;
    return best;
  };
  auto next = [&](const Route& r) {
    int32_t best = 0;
    float bv = 0;
    for (int32_t c = 1; c <= n_; ++c) {
      if (assigned_[c]) continue;
      float near = std::numeric_limits<float>::infinity();
      for (std::size_t k = 1; k < r.points.size(); ++k) near = std::min(near, cost1(c, r.points[k]));
      if (best == 0 || near < bv) {
        best = c;
        bv = near;
      }
    }
    return best;
  };
  fill(seed, next);
}

int32_t TVRP::run_grow(int32_t mode, double first, double last, int32_t trials, double* best_value,
                       const std::function<bool(int32_t)>& report) {
  if (mode < 0 || mode > 2) return kOutOfBounds;
  mode_ = mode;
  if (!feasible()) return kVrpTooTight;
  double value = 0;
  if (trials <= 0) {
    reset_run();
    fill_grow();
  } else {
    // A cancel leaves the previous results as they were.
    const std::vector<Route> kept_routes = routes_;
    const std::vector<int32_t> kept_assigned = assigned_;
    const double kept1 = total1_, kept2 = total2_;
    int32_t last_percent = -1;
    auto cancelled = [&](int32_t percent) {
      if (!report || percent == last_percent) return false;
      last_percent = percent;
      if (!report(percent)) return false;
      routes_ = kept_routes;
      assigned_ = kept_assigned;
      total1_ = kept1, total2_ = kept2;
      return true;
    };
    if (cancelled(0)) return kCancelled;
    // The trial value does not enter the scoring, so every trial builds the
    // same routes; the first value is the one reported.
    int32_t best = 0;
    double best_total = std::numeric_limits<double>::infinity();
    for (int32_t t = 1; t <= trials; ++t) {
      const double v = trials == 1 ? first : first + (last - first) * (t - 1) / (trials - 1);
      reset_run();
      fill_grow();
      if (total1_ < best_total) {
        best_total = total1_;
        best = t;
        value = v;
      }
      if (cancelled(static_cast<int32_t>(100.0 * t / trials))) return kCancelled;
    }
    if (best != trials) {
      reset_run();
      fill_grow();
    }
    if (report) report(0);
  }
  if (best_value) *best_value = value;
  finish();
  return 0;
}

// ---- opt-in route improvement ----

bool TVRP::fits(const Route& r, const Evaluation& ev, double q1, double q2) const {
  (void)r;
  if (cap1_ > 0 && q1 > cap1_) return false;
  if (cap2_ > 0 && q2 > cap2_) return false;
  if (lim1_ > 0 && ev.cost1 > lim1_) return false;
  if (lim2_ > 0 && ev.cost2 > lim2_) return false;
  return true;
}

namespace {

std::vector<int32_t> without(const std::vector<int32_t>& pts, int32_t c) {
  std::vector<int32_t> out;
  for (int32_t p : pts)
    if (p != c) out.push_back(p);
  return out;
}

}  // namespace

// First improving move of one customer into another route.
bool TVRP::relocate_once() {
  for (std::size_t a = 0; a < routes_.size(); ++a)
    for (std::size_t k = 1; k < routes_[a].points.size(); ++k) {
      const int32_t c = routes_[a].points[k];
      const std::vector<int32_t> rest = without(routes_[a].points, c);
      Evaluation ea;
      if (rest.size() > 1) ea = evaluate(rest, mode_);
      const double gain = removal_gain(routes_[a], k);
      for (std::size_t b = 0; b < routes_.size(); ++b) {
        if (b == a) continue;
        Route& rb = routes_[b];
        if (insertion_cost(rb, c) - gain >= -1e-6) continue;
        std::vector<int32_t> grown = rb.points;
        grown.push_back(c);
        const Evaluation eb = evaluate(grown, mode_);
        const double delta = ea.cost1 + eb.cost1 - routes_[a].cost1 - rb.cost1;
        if (!(delta < -1e-6) || !fits(rb, eb, rb.q1 + q1_[c], rb.q2 + q2_[c])) continue;
        Route& ra = routes_[a];
        ra.q1 -= q1_[c];
        ra.q2 -= q2_[c];
        ra.points = rest.size() > 1 ? ea.order : std::vector<int32_t>{};
        ra.cost1 = ea.cost1;
        ra.cost2 = ea.cost2;
        rb.points = eb.order;
        rb.cost1 = eb.cost1;
        rb.cost2 = eb.cost2;
        rb.q1 += q1_[c];
        rb.q2 += q2_[c];
        if (ra.points.empty()) routes_.erase(routes_.begin() + static_cast<std::ptrdiff_t>(a));
        return true;
      }
    }
  return false;
}

// First improving swap of two customers of different routes.
bool TVRP::exchange_once() {
  for (std::size_t a = 0; a < routes_.size(); ++a)
    for (std::size_t b = a + 1; b < routes_.size(); ++b)
      for (std::size_t i = 1; i < routes_[a].points.size(); ++i)
        for (std::size_t j = 1; j < routes_[b].points.size(); ++j) {
          Route& ra = routes_[a];
          Route& rb = routes_[b];
          const int32_t c = ra.points[i], d = rb.points[j];
          auto swap_delta = [&](const Route& r, std::size_t k, int32_t out, int32_t in) {
            const int32_t p = r.points[k - 1], n = k + 1 < r.points.size() ? r.points[k + 1] : 0;
            return leg(p, in) + leg(in, n) - leg(p, out) - leg(out, n);
          };
          if (swap_delta(ra, i, c, d) + swap_delta(rb, j, d, c) >= -1e-6) continue;
          std::vector<int32_t> pa = ra.points, pb = rb.points;
          pa[i] = d;
          pb[j] = c;
          const double qa1 = ra.q1 - q1_[c] + q1_[d], qa2 = ra.q2 - q2_[c] + q2_[d];
          const double qb1 = rb.q1 - q1_[d] + q1_[c], qb2 = rb.q2 - q2_[d] + q2_[c];
          if ((cap1_ > 0 && (qa1 > cap1_ || qb1 > cap1_)) || (cap2_ > 0 && (qa2 > cap2_ || qb2 > cap2_))) continue;
          const Evaluation ea = evaluate(pa, mode_), eb = evaluate(pb, mode_);
          if (!(ea.cost1 + eb.cost1 - ra.cost1 - rb.cost1 < -1e-6)) continue;
          if (!fits(ra, ea, qa1, qa2) || !fits(rb, eb, qb1, qb2)) continue;
          ra.points = ea.order;
          ra.cost1 = ea.cost1;
          ra.cost2 = ea.cost2;
          ra.q1 = qa1;
          ra.q2 = qa2;
          rb.points = eb.order;
          rb.cost1 = eb.cost1;
          rb.cost2 = eb.cost2;
          rb.q1 = qb1;
          rb.q2 = qb2;
          return true;
        }
  return false;
}

// First improving exchange of the tails of two routes (after the i-th and
// j-th customers in visiting order).
bool TVRP::tails_once() {
  for (std::size_t a = 0; a < routes_.size(); ++a)
    for (std::size_t b = a + 1; b < routes_.size(); ++b) {
      const std::vector<int32_t> A = routes_[a].points, B = routes_[b].points;
      for (std::size_t i = 1; i < A.size(); ++i)
        for (std::size_t j = 1; j < B.size(); ++j) {
          if (i + 1 == A.size() && j + 1 == B.size()) continue;
          const int32_t an = i + 1 < A.size() ? A[i + 1] : 0, bn = j + 1 < B.size() ? B[j + 1] : 0;
          if (leg(A[i], bn) + leg(B[j], an) - leg(A[i], an) - leg(B[j], bn) >= -1e-6) continue;
          std::vector<int32_t> pa(A.begin(), A.begin() + static_cast<std::ptrdiff_t>(i) + 1);
          std::vector<int32_t> pb(B.begin(), B.begin() + static_cast<std::ptrdiff_t>(j) + 1);
          pa.insert(pa.end(), B.begin() + static_cast<std::ptrdiff_t>(j) + 1, B.end());
          pb.insert(pb.end(), A.begin() + static_cast<std::ptrdiff_t>(i) + 1, A.end());
          double qa1 = 0, qa2 = 0, qb1 = 0, qb2 = 0;
          for (std::size_t k = 1; k < pa.size(); ++k) {
            qa1 += q1_[pa[k]];
            qa2 += q2_[pa[k]];
          }
          for (std::size_t k = 1; k < pb.size(); ++k) {
            qb1 += q1_[pb[k]];
            qb2 += q2_[pb[k]];
          }
          if ((cap1_ > 0 && (qa1 > cap1_ || qb1 > cap1_)) || (cap2_ > 0 && (qa2 > cap2_ || qb2 > cap2_))) continue;
          Route& ra = routes_[a];
          Route& rb = routes_[b];
          const Evaluation ea = evaluate(pa, mode_), eb = evaluate(pb, mode_);
          if (!(ea.cost1 + eb.cost1 - ra.cost1 - rb.cost1 < -1e-6)) continue;
          if (!fits(ra, ea, qa1, qa2) || !fits(rb, eb, qb1, qb2)) continue;
          ra.points = ea.order;
          ra.cost1 = ea.cost1;
          ra.cost2 = ea.cost2;
          ra.q1 = qa1;
          ra.q2 = qa2;
          rb.points = eb.order;
          rb.cost1 = eb.cost1;
          rb.cost2 = eb.cost2;
          rb.q1 = qb1;
          rb.q2 = qb2;
          return true;
        }
    }
  return false;
}

// Leg cost under the route mode (the free leg costs nothing).
double TVRP::leg(int32_t i, int32_t j) const {
  if ((mode_ == 1 && j == 0) || (mode_ == 2 && i == 0)) return 0;
  return cost1(i, j);
}

double TVRP::removal_gain(const Route& r, std::size_t k) const {
  const int32_t p = r.points[k - 1], c = r.points[k], n = k + 1 < r.points.size() ? r.points[k + 1] : 0;
  return leg(p, c) + leg(c, n) - leg(p, n);
}

double TVRP::insertion_cost(const Route& r, int32_t c) const {
  double best = std::numeric_limits<double>::infinity();
  for (std::size_t k = 0; k < r.points.size(); ++k) {
    const int32_t p = r.points[k], n = k + 1 < r.points.size() ? r.points[k + 1] : 0;
    best = std::min(best, leg(p, c) + leg(c, n) - leg(p, n));
  }
  return best;
}

TVRP::Route TVRP::make_route(const std::vector<int32_t>& points) const {
  Route r;
  const Evaluation ev = evaluate(points, mode_);
  r.points = ev.order;
  r.cost1 = ev.cost1;
  r.cost2 = ev.cost2;
  for (std::size_t k = 1; k < points.size(); ++k) {
    r.q1 += q1_[points[k]];
    r.q2 += q2_[points[k]];
  }
  return r;
}

void TVRP::local_search() {
  for (int32_t pass = 0; pass < 1000; ++pass)
    if (!relocate_once() && !exchange_once() && !tails_once()) break;
}

// Takes three random customers out and puts each back where it is cheapest
// to insert and still fits, or into a route of its own.
void TVRP::perturb(TRandom& rnd) {
  std::vector<int32_t> out;
  for (int32_t t = 0; t < 3; ++t) {
    const int32_t c = 1 + rnd.random(n_);
    if (std::find(out.begin(), out.end(), c) != out.end()) continue;
    for (std::size_t r = 0; r < routes_.size(); ++r) {
      const auto it = std::find(routes_[r].points.begin() + 1, routes_[r].points.end(), c);
      if (it == routes_[r].points.end()) continue;
      std::vector<int32_t> rest = routes_[r].points;
      rest.erase(rest.begin() + (it - routes_[r].points.begin()));
      if (rest.size() > 1)
        routes_[r] = make_route(rest);
      else
        routes_.erase(routes_.begin() + static_cast<std::ptrdiff_t>(r));
      out.push_back(c);
      break;
    }
  }
  for (int32_t c : out) {
    std::vector<std::pair<double, std::size_t>> order;
    for (std::size_t r = 0; r < routes_.size(); ++r)
      if ((cap1_ <= 0 || routes_[r].q1 + q1_[c] <= cap1_) && (cap2_ <= 0 || routes_[r].q2 + q2_[c] <= cap2_))
        order.push_back({insertion_cost(routes_[r], c) + 1e-9 * rnd.random(1000), r});
    std::sort(order.begin(), order.end());
    bool placed = false;
    for (const auto& [v, r] : order) {
      std::vector<int32_t> grown = routes_[r].points;
      grown.push_back(c);
      Route nr = make_route(grown);
      if ((lim1_ > 0 && nr.cost1 > lim1_) || (lim2_ > 0 && nr.cost2 > lim2_)) continue;
      routes_[r] = std::move(nr);
      placed = true;
      break;
    }
    if (!placed) routes_.push_back(make_route({0, c}));
  }
}

void TVRP::finish() {
  if (!improve_) return;
  local_search();
  auto total = [&] {
    double t = 0;
    for (const Route& r : routes_) t += r.cost1;
    return t;
  };
  std::vector<Route> best = routes_;
  double best_total = total();
  TRandom rnd(1);
  for (int32_t it = 0; it < 10 * n_; ++it) {
    perturb(rnd);
    local_search();
    const double t = total();
    if (t < best_total - 1e-6) {
      best_total = t;
      best = routes_;
    } else {
      routes_ = best;
    }
  }
  routes_ = std::move(best);
  total1_ = total2_ = 0;
  for (std::size_t r = 0; r < routes_.size(); ++r) {
    total1_ += routes_[r].cost1;
    total2_ += routes_[r].cost2;
    for (std::size_t k = 1; k < routes_[r].points.size(); ++k) assigned_[routes_[r].points[k]] = static_cast<int32_t>(r) + 1;
  }
}

}  // namespace korvo::optimisation
