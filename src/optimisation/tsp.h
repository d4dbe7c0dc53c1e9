// Tour solvers on cost matrices. They know nothing of the network: a caller
// builds the stop-to-stop costs and gets back the visiting order.
#pragma once
#include <cstdint>
#include <vector>

namespace korvo::optimisation {

constexpr float kNoLink = 1.0E38f;
constexpr float kDiagonal = 1.0E38f / 2;
constexpr float kFreeLink = 1.0E-37f;

// Square single-precision matrix indexed 1..n in both directions.
class CostMatrix {
 public:
  CostMatrix() = default;
  explicit CostMatrix(int32_t n, float fill = 0) { resize(n, fill); }
  void resize(int32_t n, float fill = 0) {
    n_ = n;
    a_.assign(static_cast<std::size_t>(n + 1) * static_cast<std::size_t>(n + 1), fill);
  }
  int32_t size() const { return n_; }
  float& at(int32_t i, int32_t j) { return a_[static_cast<std::size_t>(i) * static_cast<std::size_t>(n_ + 1) + j]; }
  float at(int32_t i, int32_t j) const { return a_[static_cast<std::size_t>(i) * static_cast<std::size_t>(n_ + 1) + j]; }
  const float* row(int32_t i) const { return &a_[static_cast<std::size_t>(i) * static_cast<std::size_t>(n_ + 1)]; }

 private:
  int32_t n_ = 0;
  std::vector<float> a_;
};

// The asymmetric solver's own generator: reset for every solve.
class TRandom {
 public:
  explicit TRandom(uint32_t seed = 1) : state_(seed) {}
  void reset(uint32_t seed = 1) { state_ = seed; }
  // trunc(k * next value in [0, 1)).
  int32_t random(int32_t k) {
    state_ = state_ * 134775813u + 1u;
    return static_cast<int32_t>((static_cast<uint64_t>(state_) * static_cast<uint64_t>(k)) >> 32);
  }
  uint32_t state() const { return state_; }

 private:
  uint32_t state_;
};

// What a solve may ask of its caller: the millisecond tick and a progress
// report that can cancel. The default ticks the system clock and reports nothing.
class TourControl {
 public:
  virtual ~TourControl() = default;
  virtual uint32_t tick();
  // True asks the solver to stop.
  virtual bool report(int32_t percent) {
    (void)percent;
    return false;
  }
  // False when nobody listens to reports (the time limit still applies).
  virtual bool reporting() const { return false; }
};

// Time limit over a 32-bit tick that may wrap: only differences are used.
class Deadline {
 public:
  Deadline(TourControl& c, double limit_ms) : c_(c), limit_ms_(limit_ms > 0 ? limit_ms : 0) { start_ = c.tick(); }
  uint32_t elapsed() const { return c_.tick() - start_; }
  bool active() const { return limit_ms_ > 0; }
  bool exceeded() const { return active() && elapsed() > limit_ms_; }
  // elapsed / limit, 0 without a limit.
  double fraction() const { return active() ? elapsed() / limit_ms_ : 0; }
  double remaining_ms() const { return active() ? limit_ms_ - elapsed() : 0; }

 private:
  TourControl& c_;
  double limit_ms_;
  uint32_t start_ = 0;
};

enum class TourSolver { Tsp, Tsp2 };

struct TourOptions {
  TourSolver solver = TourSolver::Tsp2;
  int32_t mode = 1;          // 0, 1, 2, 10, 11, 12; others count as 1
  bool asymmetric = false;   // Tsp2 only: the ruin-and-recreate solver
  int32_t time_limit = 0;    // seconds, Tsp2 only; 0 none
  bool improve = false;      // opt-in: spend the remaining time limit on a stronger improvement
  TourControl* control = nullptr;
};

struct TourResult {
  std::vector<int32_t> order;  // stops 1..count in visiting order (index 0 unused)
  double cost = 0;             // the solver's tour cost, dummy links included
  bool stopped = false;        // cancelled or out of time
};

int32_t normalised_mode(int32_t mode);
inline bool closed_mode(int32_t mode) { return normalised_mode(mode) % 10 == 1; }
inline bool straight_mode(int32_t mode) { return normalised_mode(mode) >= 10; }

// costs: count x count stop costs (diagonal ignored). Symmetrised as the
// solver needs. count >= 2.
TourResult solve_tour(const CostMatrix& costs, const TourOptions& opt);

// ---- the single solvers, on a prepared m x m matrix (for tests and benchmarks) ----
// Successor-array solver: closed tour from stop 1, sequence of m stops.
std::vector<int32_t> tsp_segment_solve(const CostMatrix& c, double& cost);

// Shared state of one symmetric Tsp2 optimisation (candidates of mode 2 share it).
struct Tsp2Run {
  TourControl& control;
  Deadline deadline;
  bool stopped = false;    // out of time or cancelled
  bool cancelled = false;  // by the report
  int32_t last_reported = -1;
};
// Best closed tour over all starts, rotated to stop 1; q[1..m+1] with q[m+1] = q[1].
std::vector<int32_t> tsp2_symmetric_solve(const CostMatrix& c, Tsp2Run& run, double p_start, double p_end,
                                          double& cost);

// Asymmetric solver: cities 0..m-1 = stops 1..m; returns stops from 1.
class Tatsp {
 public:
  Tatsp(const CostMatrix& c, TourControl* control, int32_t time_limit, double progress_start)
      : c_(c), control_(control), time_limit_(time_limit), start_(progress_start) {}
  std::vector<int32_t> solve(double& cost, bool& stopped);

 private:
  double tour_cost(const std::vector<int32_t>& t) const;
  void insert_cheapest(std::vector<int32_t>& t, int32_t city) const;
  float cost(int32_t a, int32_t b) const { return c_.at(a + 1, b + 1); }
  const CostMatrix& c_;
  TourControl* control_;
  int32_t time_limit_;
  double start_;
  TRandom rnd_;
};

// Opt-in improvement of a closed symmetric sequence q[1..m+1] until the deadline
// (Or-opt and 2-opt over neighbour lists). Returns the new cost.
double improve_tour(const CostMatrix& c, std::vector<int32_t>& q, const Deadline& deadline);

// Closed-tour cost of q[1..m+1].
double sequence_cost(const CostMatrix& c, const std::vector<int32_t>& q);

}  // namespace korvo::optimisation
