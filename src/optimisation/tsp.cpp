#include "optimisation/tsp.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/platform.h"

namespace korvo::optimisation {

uint32_t TourControl::tick() { return platform::tick_ms(); }

int32_t normalised_mode(int32_t mode) {
  switch (mode) {
    case 0: case 1: case 2: case 10: case 11: case 12: return mode;
    default: return 1;
  }
}

namespace {

constexpr double kGain = 1e-6;
constexpr double kInf = std::numeric_limits<double>::infinity();

// Halves to even, as the default rounding mode does.
int32_t round_even(double v) { return static_cast<int32_t>(std::nearbyint(v)); }

std::vector<int32_t> nearest_neighbour(const CostMatrix& c, int32_t s, double* cost) {
  const int32_t m = c.size();
  std::vector<int32_t> q(static_cast<std::size_t>(m) + 2, 0);
  std::vector<uint8_t> seen(static_cast<std::size_t>(m) + 1, 0);
  q[1] = s;
  seen[s] = 1;
  double sum = 0;
  for (int32_t i = 1; i < m; ++i) {
    const float* row = c.row(q[i]);
    int32_t best = 0;
    float bv = 0;
    for (int32_t j = 1; j <= m; ++j) {
      if (seen[j]) continue;
      if (best == 0 || row[j] < bv) {
        best = j;
        bv = row[j];
      }
    }
    q[i + 1] = best;
    seen[best] = 1;
    sum += bv;
  }
  q[m + 1] = s;
  sum += c.at(q[m], s);
  if (cost) *cost = sum;
  return q;
}

}  // namespace

double sequence_cost(const CostMatrix& c, const std::vector<int32_t>& q) {
  const int32_t m = c.size();
  double sum = 0;
  for (int32_t j = 1; j <= m; ++j) sum += c.at(q[j], q[j + 1]);
  return sum;
}

// ---------------------------------------------------------------------------
// Successor-array solver with segment moves.

std::vector<int32_t> tsp_segment_solve(const CostMatrix& c, double& cost) {
  const int32_t m = c.size();
  auto C = [&](int32_t i, int32_t j) -> double { return c.at(i, j); };

  int32_t best_start = 1;
  double best_cost = kInf;
  for (int32_t s = 1; s <= m; ++s) {
    double t = 0;
    nearest_neighbour(c, s, &t);
    if (t < best_cost) {
      best_cost = t;
      best_start = s;
    }
  }
  const std::vector<int32_t> q = nearest_neighbour(c, best_start, nullptr);
  std::vector<int32_t> succ(static_cast<std::size_t>(m) + 1);
  for (int32_t i = 1; i <= m; ++i) succ[q[i]] = q[i + 1];
  double tour = best_cost;

  std::vector<int32_t> seg;
  int32_t a = m - 1;
  int32_t idle = 0;
  while (m >= 2 && idle < m) {
    a = succ[a];
    const int32_t b = succ[a];
    bool moved = false;
    int32_t cn = b;
    for (int32_t k = 1; k <= m - 3 && !moved; ++k) {
      const int32_t cp = succ[cn];
      int32_t e = cp;
      for (int32_t idx = k + 1; idx <= m - 2; ++idx) {
        const int32_t f = succ[e];
        const double removed = C(cn, cp) + C(a, b) + C(e, f);
        const double keep = C(e, b) + C(cn, f);
        const double rev = C(e, cn) + C(b, f);
        const double added = C(cp, a) + std::min(keep, rev);
        if (added <= 0.999999 * removed) {
          succ[a] = cp;
          if (rev < keep) {
            seg.clear();
            for (int32_t v = b;; v = succ[v]) {
              seg.push_back(v);
              if (v == cn) break;
            }
            succ[e] = cn;
            for (std::size_t i = seg.size() - 1; i >= 1; --i) succ[seg[i]] = seg[i - 1];
            succ[b] = f;
          } else {
            succ[e] = b;
            succ[cn] = f;
          }
          tour -= removed - added;
          moved = true;
          break;
        }
        e = f;
      }
      cn = cp;
    }
    idle = moved ? 0 : idle + 1;
  }

  std::vector<int32_t> seq(static_cast<std::size_t>(m) + 1);
  seq[1] = 1;
  for (int32_t i = 1; i < m; ++i) seq[i + 1] = succ[seq[i]];
  cost = tour;
  return seq;
}

// ---------------------------------------------------------------------------
// Symmetric multi-start local search.

namespace {

void local_search(const CostMatrix& c, std::vector<int32_t>& q) {
  const int32_t m = c.size();
  auto C = [&](int32_t i, int32_t j) -> double { return c.at(i, j); };
  bool changed = true;
  while (changed) {
    changed = false;
    for (int32_t j = 1; j <= m - 2; ++j)
      for (int32_t k = j + 2; k <= m; ++k)
        if (C(q[j], q[j + 1]) + C(q[k], q[k + 1]) - C(q[j], q[k]) - C(q[j + 1], q[k + 1]) > kGain) {
          std::reverse(q.begin() + j + 1, q.begin() + k + 1);
          changed = true;
        }
    for (int32_t j = 2; j <= m - 1; ++j) {
      double r = C(q[j - 1], q[j]) + C(q[j], q[j + 1]) - C(q[j - 1], q[j + 1]);
      for (int32_t k = j + 1; k <= m; ++k)
        if (r + C(q[k], q[k + 1]) - C(q[k], q[j]) - C(q[j], q[k + 1]) > kGain) {
          std::rotate(q.begin() + j, q.begin() + j + 1, q.begin() + k + 1);
          r = C(q[j - 1], q[j]) + C(q[j], q[j + 1]) - C(q[j - 1], q[j + 1]);
          changed = true;
        }
    }
    for (int32_t j = m; j >= 4; --j) {
      double r = C(q[j - 1], q[j]) + C(q[j], q[j + 1]) - C(q[j - 1], q[j + 1]);
      for (int32_t k = j - 2; k >= 2; --k)
        if (r + C(q[k - 1], q[k]) - C(q[k - 1], q[j]) - C(q[j], q[k]) > kGain) {
          std::rotate(q.begin() + k, q.begin() + j, q.begin() + j + 1);
          r = C(q[j - 1], q[j]) + C(q[j], q[j + 1]) - C(q[j - 1], q[j + 1]);
          changed = true;
        }
    }
  }
}

// q[1..m+1] closed; rotated so that stop 1 comes first.
void rotate_to_one(std::vector<int32_t>& q, int32_t m) {
  const auto it = std::find(q.begin() + 1, q.begin() + m + 1, 1);
  std::rotate(q.begin() + 1, it, q.begin() + m + 1);
  q[m + 1] = q[1];
}

}  // namespace

std::vector<int32_t> tsp2_symmetric_solve(const CostMatrix& c, Tsp2Run& run, double p_start, double p_end,
                                          double& cost) {
  const int32_t m = c.size();
  std::vector<int32_t> best;
  double best_cost = kInf;
  run.last_reported = std::max(run.last_reported, round_even(p_start));
  for (int32_t s = 1; s <= m; ++s) {
    std::vector<int32_t> q = nearest_neighbour(c, s, nullptr);
    local_search(c, q);
    const double t = sequence_cost(c, q);
    if (t < best_cost) {
      best_cost = t;
      best = q;
    }
    double f = static_cast<double>(s) / m;
    if (run.deadline.active()) f = std::max(f, run.deadline.fraction());
    const int32_t p = round_even(p_start + (p_end - p_start) * f);
    if (p > run.last_reported) {
      run.last_reported = p;
      if (run.control.report(p)) run.stopped = run.cancelled = true;
    }
    if (run.deadline.exceeded()) run.stopped = true;
    if (run.stopped) break;
  }
  rotate_to_one(best, m);
  cost = best_cost;
  return best;
}

// ---------------------------------------------------------------------------
// Asymmetric ruin and recreate.

double Tatsp::tour_cost(const std::vector<int32_t>& t) const {
  const std::size_t m = t.size();
  double sum = 0;
  for (std::size_t i = 1; i < m; ++i) sum += cost(t[i - 1], t[i]);
  if (m > 0) sum += cost(t[m - 1], t[0]);
  return sum;
}

void Tatsp::insert_cheapest(std::vector<int32_t>& t, int32_t city) const {
  const std::size_t L = t.size();
  if (L == 0) {
    t.push_back(city);
    return;
  }
  std::size_t best = 1;
  double bv = kInf;
  for (std::size_t p = 1; p <= L; ++p) {
    const int32_t prev = t[p - 1], next = t[p % L];
    const double d = static_cast<double>(cost(prev, city)) + cost(city, next) - cost(prev, next);
    if (d < bv) {
      bv = d;
      best = p;
    }
  }
  t.insert(t.begin() + static_cast<std::ptrdiff_t>(best), city);
}

std::vector<int32_t> Tatsp::solve(double& total, bool& stopped) {
  const int32_t m = c_.size();
  TourControl fallback;
  TourControl& ctl = control_ ? *control_ : fallback;
  const int32_t N = std::max(10 * m, 100);
  const Deadline dl(ctl, 1000.0 * time_limit_);
  rnd_.reset(1);
  stopped = false;

  std::vector<int32_t> tour;
  tour.reserve(static_cast<std::size_t>(m));
  for (int32_t city = 0; city < std::min(m, 2); ++city) tour.push_back(city);
  for (int32_t city = 2; city < m; ++city) insert_cheapest(tour, city);
  double best = tour_cost(tour);

  int32_t last = static_cast<int32_t>(start_);
  if (ctl.report(last)) stopped = true;
  std::vector<int32_t> t, removed;
  for (int32_t d = 0; d <= N && !stopped; ++d) {
    t = tour;
    int32_t a = rnd_.random(m), b = rnd_.random(m - 1);
    if (b < a) std::swap(a, b);
    removed.assign(t.begin() + a, t.begin() + b);
    t.erase(t.begin() + a, t.begin() + b);
    for (int32_t r = 0; r < b - a; ++r) {
      const int32_t i = rnd_.random(static_cast<int32_t>(removed.size()));
      const int32_t city = removed[static_cast<std::size_t>(i)];
      removed.erase(removed.begin() + i);
      insert_cheapest(t, city);
    }
    const double nc = tour_cost(t);
    if (nc < best) {
      best = nc;
      tour.swap(t);
    }
    double f = static_cast<double>(d) / N;
    if (dl.active()) f = std::max(f, dl.fraction());
    const int32_t p = static_cast<int32_t>(start_ + (100 - start_) * f);
    if (p != last) {
      last = p;
      if (ctl.report(p)) stopped = true;
    }
    if (dl.exceeded()) stopped = true;
    if (stopped) break;
    std::rotate(tour.begin(), tour.begin() + 1, tour.end());
  }
  const auto zero = std::find(tour.begin(), tour.end(), 0);
  std::rotate(tour.begin(), zero, tour.end());
  std::vector<int32_t> seq(static_cast<std::size_t>(m) + 1, 0);
  for (int32_t i = 0; i < m; ++i) seq[static_cast<std::size_t>(i) + 1] = tour[static_cast<std::size_t>(i)] + 1;
  ctl.report(100);
  total = best;
  return seq;
}

// ---------------------------------------------------------------------------

TourResult solve_tour(const CostMatrix& costs, const TourOptions& opt) {
  const int32_t n = costs.size();
  const int32_t mode = normalised_mode(opt.mode);
  const int32_t kind = mode % 10;
  const bool dummy = kind != 1;
  const int32_t m = dummy ? n + 1 : n;
  const bool tsp = opt.solver == TourSolver::Tsp;
  const bool symmetric = tsp || !opt.asymmetric;
  const double p0 = mode >= 10 ? 0 : 30;
  TourControl fallback;
  TourControl& ctl = opt.control ? *opt.control : fallback;

  CostMatrix c(m, kNoLink);
  for (int32_t i = 1; i <= n; ++i)
    for (int32_t j = 1; j <= n; ++j) c.at(i, j) = costs.at(i, j);
  if (symmetric)
    for (int32_t i = 1; i <= n; ++i)
      for (int32_t j = i + 1; j <= n; ++j) {
        const float v = static_cast<float>((static_cast<double>(c.at(i, j)) + c.at(j, i)) / 2);
        c.at(i, j) = c.at(j, i) = v;
      }
  for (int32_t i = 1; i <= m; ++i) c.at(i, i) = kDiagonal;

  TourResult res;
  std::vector<int32_t> seq;
  auto link = [&](int32_t i, float v) { c.at(m, i) = c.at(i, m) = v; };

  if (!symmetric) {
    if (kind == 0) {
      c.at(n, m) = kFreeLink;
      c.at(m, 1) = kFreeLink;
    } else if (kind == 2) {
      c.at(m, 1) = kFreeLink;
      for (int32_t i = 1; i <= n; ++i) c.at(i, m) = kFreeLink;
    }
    Tatsp solver(c, &ctl, opt.time_limit, p0);
    seq = solver.solve(res.cost, res.stopped);
  } else {
    if (dummy) link(1, kFreeLink);
    if (kind == 0) link(n, kFreeLink);
    // With the opt-in improvement the specified search gets half the time.
    const double limit_ms = tsp ? 0 : 1000.0 * opt.time_limit;
    const bool improve = !tsp && opt.improve && limit_ms > 0;
    Tsp2Run run{ctl, Deadline(ctl, improve ? limit_ms / 2 : limit_ms)};
    const Deadline whole(ctl, limit_ms);
    auto solve_once = [&](double a, double b, double& cost) {
      if (tsp) return tsp_segment_solve(c, cost);
      return tsp2_symmetric_solve(c, run, a, b, cost);
    };
    int32_t winner = 0;
    if (kind == 2) {
      res.cost = kInf;
      for (int32_t e = 2; e <= n; ++e) {
        link(e, kFreeLink);
        double cost = 0;
        std::vector<int32_t> s = solve_once(p0 + (e - 2) * (100 - p0) / (n - 1), p0 + (e - 1) * (100 - p0) / (n - 1), cost);
        link(e, kNoLink);
        if (e == 2 || cost < res.cost) {
          res.cost = cost;
          seq = std::move(s);
          winner = e;
        }
        if (run.stopped) break;
      }
    } else {
      seq = solve_once(p0, 100, res.cost);
    }
    res.stopped = run.stopped;
    if (improve && !run.cancelled) {
      if (winner) link(winner, kFreeLink);
      seq.resize(static_cast<std::size_t>(m) + 2);
      seq[m + 1] = seq[1];
      res.cost = improve_tour(c, seq, whole);
      res.stopped = whole.exceeded();
      rotate_to_one(seq, m);
    }
    seq.resize(static_cast<std::size_t>(m) + 1);
    if (m >= 3) {
      const bool backwards = dummy ? seq[2] == m : seq[m] < seq[2];
      if (backwards) std::reverse(seq.begin() + 2, seq.end());
    }
  }

  res.order.assign(1, 0);
  for (int32_t i = 1; i <= m; ++i)
    if (!dummy || seq[i] != m) res.order.push_back(seq[i]);
  return res;
}

}  // namespace korvo::optimisation
