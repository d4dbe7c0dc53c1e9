#include "routing/cost_matrix.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "base/errors.h"
#include "network/kvbase.h"
#include "network/network.h"
#include "routing/attributes.h"
#include "routing/locations.h"
#include "routing/position_steps.h"
#include "routing/speedup.h"

namespace korvo {

namespace {

constexpr int32_t kMaxThreads = 256;
// Node-matrix cells one block of position rows may take (16 MB of costs).
constexpr std::size_t kPositionBlockCells = std::size_t{1} << 22;

// The speed-up structure, when on and current, answers node matrices whole.
bool try_accelerated_matrix(TKVcalc& calc, const int32_t* sources, int32_t n_src, const int32_t* targets,
                            int32_t n_tgt, float* cost, float* extra) {
  return speedup_matrix(calc, sources, n_src, targets, n_tgt, cost, extra);
}

// ---- positions from the speed-up structure ----
// The plain search from a position seeds the ends of its link with their
// share of the link's cost; a target position is reached through either end
// of its link, or directly along a shared link. Both are replayed here over
// the node matrix of the structure, with the plain search's rules for one-way,
// closed and limited links, so that the costs are those of SearchAllFromPosition
// and CostToPosition (approach 0).

struct PositionEnd {
  int32_t node = 0;
  double cost = 0, extra = 0;
};

// The seeds of the plain search from (l, f): to-node first, then from-node,
// at their costs as the queue holds them (single precision).
int32_t position_seeds(TKVcalc& c, const Network& n, const MatrixPlace& p, PositionEnd* out) {
  const int32_t l = p.link;
  const int32_t st = attr::open_status(n, l);
  bool to_side = st == 0 || st == 512, from_side = st == 0 || st == 1024;
  if (n.from[l] == n.to[l] && to_side && from_side) (p.pos > 0.5 ? from_side : to_side) = false;
  if (c.limits_active() && !c.passes_limits(l)) return 0;
  const double cl = c.LinkCost(l), xl = c.LinkExtra(l);
  int32_t k = 0;
  if (to_side) out[k++] = {n.to[l], static_cast<float>((1 - p.pos) * cl), static_cast<float>((1 - p.pos) * xl)};
  if (from_side) out[k++] = {n.from[l], static_cast<float>(p.pos * cl), static_cast<float>(p.pos * xl)};
  return k;
}

// The ways into (l, p): [0] through the from-node, [1] through the to-node;
// node 0 where the link may not be travelled that way.
void position_entries(TKVcalc& c, const Network& n, const MatrixPlace& p, PositionEnd* out) {
  const int32_t l = p.link;
  const int32_t st = attr::open_status(n, l);
  const double cl = c.LinkCost(l), xl = c.LinkExtra(l);
  out[0] = out[1] = PositionEnd{};
  if (st == 0 || st == 512) out[0] = {n.from[l], p.pos * cl, p.pos * xl};
  if (st == 0 || st == 1024) out[1] = {n.to[l], (1 - p.pos) * cl, (1 - p.pos) * xl};
}

// False when the structure cannot answer (nothing written); else rc is 0 or
// the code of the first row check_row refuses.
bool try_accelerated_positions(TKVcalc& calc, const MatrixRequest& req, float* cost, float* extra,
                               std::size_t stride, int32_t& rc) {
  rc = 0;
  if (!calc.speedup || !calc.speedup->enabled) return false;
  const Network& n = calc.base()->require_net();
  for (const auto* list : {&req.sources, &req.targets})
    for (const MatrixPlace& p : *list)
      // Bad places are the plain search's to refuse; a link without end nodes
      // (left over from an edit) is its to answer as it always has.
      if (!n.valid_link(p.link) || !(p.pos >= 0 && p.pos <= 1) || !n.valid_node(n.from[p.link]) ||
          !n.valid_node(n.to[p.link]))
        return false;
  calc.apply_cost_defaults();
  const std::size_t ns = req.sources.size(), nt = req.targets.size();
  // A column of the node matrix per end node of the targets.
  std::vector<PositionEnd> entries(2 * nt);
  std::vector<int32_t> tgt_nodes, entry_col(2 * nt, -1);
  std::unordered_map<int32_t, int32_t> tgt_at;
  for (std::size_t j = 0; j < nt; ++j) {
    position_entries(calc, n, req.targets[j], &entries[2 * j]);
    for (std::size_t k = 0; k < 2; ++k) {
      const int32_t v = entries[2 * j + k].node;
      if (v == 0) continue;
      auto [it, added] = tgt_at.emplace(v, static_cast<int32_t>(tgt_nodes.size()));
      if (added) tgt_nodes.push_back(v);
      entry_col[2 * j + k] = it->second;
    }
  }
  const bool extras = extra && calc.ExtraKept;
  const std::size_t mt = tgt_nodes.size();
  // Sources in blocks, so that the node matrix (up to twice as many rows and
  // columns as the result) stays small beside it in a 32-bit process.
  const std::size_t block = std::max<std::size_t>(1, kPositionBlockCells / std::max<std::size_t>(1, 2 * mt));
  PositionEnd ends[2];
  std::vector<int32_t> seed_row, src_nodes;
  std::vector<float> start_cost, start_extra, d, dx;
  using position_steps::kNoCost;
  for (std::size_t i0 = 0; i0 < ns; i0 += block) {
    const std::size_t i1 = std::min(ns, i0 + block);
    // A row per seed, starting at the seed's cost as the plain search's queue does.
    seed_row.assign(1, 0);
    src_nodes.clear();
    start_cost.clear();
    start_extra.clear();
    for (std::size_t i = i0; i < i1; ++i) {
      const int32_t k = position_seeds(calc, n, req.sources[i], ends);
      for (int32_t q = 0; q < k; ++q) {
        src_nodes.push_back(ends[q].node);
        start_cost.push_back(static_cast<float>(ends[q].cost));
        start_extra.push_back(static_cast<float>(ends[q].extra));
      }
      seed_row.push_back(static_cast<int32_t>(src_nodes.size()));
    }
    d.resize(src_nodes.size() * mt);
    dx.resize(extras ? d.size() : 0);
    if (!speedup_matrix(calc, src_nodes.data(), static_cast<int32_t>(src_nodes.size()), tgt_nodes.data(),
                        static_cast<int32_t>(mt), d.data(), extras ? dx.data() : nullptr, start_cost.data(),
                        extras ? start_extra.data() : nullptr))
      return false;  // on a later block too: the plain search then writes every row again

    for (std::size_t i = i0; i < i1; ++i) {
      const MatrixPlace& s = req.sources[i];
      float* row = cost + i * stride;
      float* xrow = extra ? extra + i * stride : nullptr;
      for (std::size_t j = 0; j < nt; ++j) {
        const MatrixPlace& t = req.targets[j];
        // [0] through the from-node, [1] through the to-node, as CostToPosition.
        double way[2] = {kNoCost, kNoCost}, way_x[2] = {kNoCost, kNoCost};
        for (std::size_t k = 0; k < 2; ++k) {
          const int32_t col = entry_col[2 * j + k];
          if (col < 0) continue;
          // The entry node's cost in the one-to-all search: its cheapest seed.
          float node = kUnreached, node_x = 0;
          for (int32_t q = seed_row[i - i0]; q < seed_row[i - i0 + 1]; ++q) {
            const std::size_t at = static_cast<std::size_t>(q) * mt + static_cast<std::size_t>(col);
            if (d[at] < node) {
              node = d[at];
              node_x = extras ? dx[at] : 0;
            }
          }
          if (node == kUnreached) continue;
          way[k] = entries[2 * j + k].cost + node;
          way_x[k] = entries[2 * j + k].extra + node_x;
        }
        const std::size_t pick = way[1] <= way[0] ? 1 : 0;
        double best = way[pick], best_x = way_x[pick];
        if (t.link == s.link) {
          const int32_t l = t.link;
          const int32_t st = attr::open_status(n, l);
          const double cl = calc.LinkCost(l), xl = calc.LinkExtra(l), dd = std::fabs(t.pos - s.pos);
          double direct = kNoCost, direct_x = kNoCost;
          if (n.from[l] == n.to[l]) {
            direct = std::min(dd, 1 - dd) * cl;
            direct_x = std::min(dd, 1 - dd) * xl;
          } else if ((t.pos >= s.pos && (st == 0 || st == 512)) || (t.pos <= s.pos && (st == 0 || st == 1024))) {
            direct = dd * cl;
            direct_x = dd * xl;
          }
          if (direct <= best && direct < kNoCost) {
            best = direct;
            best_x = direct_x;
          }
        }
        row[j] = static_cast<float>(best < kNoCost ? best : kNoCost);
        if (xrow) xrow[j] = extras ? static_cast<float>(best < kNoCost ? best_x : kNoCost) : 0;
      }
      if (req.check_row && (rc = req.check_row(static_cast<int32_t>(i), row)) != 0) return true;
    }
  }
  return true;
}

// The caller's progress hooks and cancel flag, swapped for the run and put
// back however it ends.
class QuietCalc {
 public:
  QuietCalc(TKVcalc& c, const std::atomic<bool>* cancel)
      : c_(c), tsp_(c.OnTSPprogress), iso_(c.OnIsoChroneProgress), cancel_(c.cancel_flag) {
    c.OnTSPprogress = nullptr;
    c.OnIsoChroneProgress = nullptr;
    c.cancel_flag = cancel;
  }
  ~QuietCalc() {
    c_.OnTSPprogress = tsp_;
    c_.OnIsoChroneProgress = iso_;
    c_.cancel_flag = cancel_;
  }
  QuietCalc(const QuietCalc&) = delete;
  QuietCalc& operator=(const QuietCalc&) = delete;

 private:
  TKVcalc& c_;
  TProgressEvent2 tsp_;
  TProgressEvent1 iso_;
  const std::atomic<bool>* cancel_;
};

}  // namespace

// ---- threads ----

int32_t matrix_threads(const TKVcalc& calc, int32_t rows) {
  int32_t t = calc.MaxThreads;
  if (t <= 0) t = static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
  return std::max(1, std::min({t, rows, kMaxThreads}));
}

RowRunner::RowRunner(TKVcalc& calc) : calc_(calc) {}
RowRunner::~RowRunner() = default;

void RowRunner::sync_workers(std::size_t count) {
  TKorvoBase* base = calc_.base();
  while (workers_.size() < count) {
    auto w = std::make_unique<TKVcalc>();
    w->bind(base);
    w->borrow_records(&calc_);
    workers_.push_back(std::move(w));
  }
  for (std::size_t i = 0; i < count; ++i) {
    TKVcalc& w = *workers_[i];
    // The settings are the caller's, except the state a hook keeps of the
    // object it was made for.
    std::shared_ptr<void> scratch = std::move(w.turn_scratch);
    static_cast<CalcSettings&>(w) = static_cast<const CalcSettings&>(calc_);
    w.turn_scratch = std::move(scratch);
    w.cost_to_position = nullptr;
    if (calc_.cost_to_position) install_position_hook(w);
    if (calc_.ExtraKept != w.ExtraKept) {
      if (calc_.ExtraKept)
        w.ExtraVarCreate();
      else
        w.ExtraVarDrop();
    }
  }
}

int32_t RowRunner::run(int32_t rows, const Row& row, const std::function<bool(int32_t)>& done) {
  if (rows <= 0) return 0;
  const int32_t threads = matrix_threads(calc_, rows);
  if (threads == 1) {
    for (int32_t r = 0; r < rows; ++r)
      if (const int32_t rc = row(calc_, r)) return rc;
    return 0;
  }

  calc_.prepare_records();
  sync_workers(static_cast<std::size_t>(threads) - 1);
  std::atomic<bool> cancel{false};
  std::atomic<int32_t> next{0}, finished{0}, failed{rows};
  std::vector<int32_t> codes(static_cast<std::size_t>(rows), 0);
  std::vector<std::exception_ptr> errors(static_cast<std::size_t>(rows));
  const int32_t last = rows - 1;
  auto one = [&](TKVcalc& c, int32_t r) {
    int32_t rc = 0;
    try {
      rc = row(c, r);
    } catch (...) {
      errors[static_cast<std::size_t>(r)] = std::current_exception();
      rc = kGeneral;
    }
    if (rc != 0) {
      codes[static_cast<std::size_t>(r)] = rc;
      int32_t f = failed.load();
      while (r < f && !failed.compare_exchange_weak(f, r)) {
      }
    }
    finished.fetch_add(1, std::memory_order_relaxed);
  };
  // Rows past a failed one are not needed; those before it still are.
  auto take = [&]() -> int32_t {
    if (cancel.load(std::memory_order_relaxed)) return -1;
    const int32_t r = next.fetch_add(1);
    return r < last && r < failed.load() ? r : -1;
  };
  auto work = [&](TKVcalc* c) {
    for (int32_t r = take(); r >= 0; r = take()) one(*c, r);
  };
  for (auto& w : workers_) w->cancel_flag = &cancel;

  QuietCalc quiet(calc_, &cancel);
  std::vector<std::thread> pool;
  // Leaving early (a throwing progress hook) stops the workers first.
  struct Joiner {
    std::vector<std::thread>& p;
    std::atomic<bool>& stop;
    ~Joiner() {
      for (std::thread& t : p)
        if (t.joinable()) {
          stop.store(true);
          t.join();
        }
    }
  } joiner{pool, cancel};
  for (int32_t i = 0; i + 1 < threads; ++i) {
    try {
      pool.emplace_back(work, workers_[static_cast<std::size_t>(i)].get());
    } catch (const std::system_error&) {
      break;  // fewer threads than asked: the others take the rows
    }
  }
  auto report = [&] {
    if (done && !cancel.load() && !done(finished.load(std::memory_order_relaxed))) cancel.store(true);
  };
  for (int32_t r = take(); r >= 0; r = take()) {
    one(calc_, r);
    report();
  }
  if (!cancel.load() && failed.load() > last) {
    one(calc_, last);
    report();
  }
  for (std::thread& t : pool) t.join();
  report();
  if (cancel.load()) return kCancelled;
  const int32_t f = failed.load();
  if (f >= rows) return 0;
  if (errors[static_cast<std::size_t>(f)]) std::rethrow_exception(errors[static_cast<std::size_t>(f)]);
  return codes[static_cast<std::size_t>(f)];
}

// ---- matrices ----

int32_t cost_matrix(TKVcalc& calc, const MatrixRequest& req, float* cost, float* extra, std::size_t stride,
                    RowRunner* runner) {
  const int32_t ns = static_cast<int32_t>(req.sources.size()), nt = static_cast<int32_t>(req.targets.size());
  if (stride == 0) stride = static_cast<std::size_t>(nt);
  const Network& n = calc.base()->require_net();
  const bool positions = ns > 0 && req.sources[0].link != 0;
  auto at = [&](float* m, int32_t r) { return m + static_cast<std::size_t>(r) * stride; };

  if (!positions && ns > 0 && nt > 0) {
    std::vector<int32_t> s(static_cast<std::size_t>(ns)), t(static_cast<std::size_t>(nt));
    for (int32_t i = 0; i < ns; ++i) s[static_cast<std::size_t>(i)] = req.sources[static_cast<std::size_t>(i)].node;
    for (int32_t j = 0; j < nt; ++j) t[static_cast<std::size_t>(j)] = req.targets[static_cast<std::size_t>(j)].node;
    std::vector<float> c(static_cast<std::size_t>(ns) * nt), x(extra ? c.size() : 0);
    // The speed-up structure answers node matrices whole when it can.
    if (try_accelerated_matrix(calc, s.data(), ns, t.data(), nt, c.data(), extra ? x.data() : nullptr)) {
      for (int32_t r = 0; r < ns; ++r) {
        const float* row = &c[static_cast<std::size_t>(r) * nt];
        std::copy(row, row + nt, at(cost, r));
        if (extra) std::copy(&x[static_cast<std::size_t>(r) * nt], &x[static_cast<std::size_t>(r) * nt] + nt, at(extra, r));
        if (req.check_row)
          if (const int32_t rc = req.check_row(r, at(cost, r))) return rc;
      }
      return 0;
    }
  }

  if (positions && nt > 0) {
    int32_t rc = 0;
    if (try_accelerated_positions(calc, req, cost, extra, stride, rc)) return rc;
  }

  const double p0 = req.progress_start, p1 = req.progress_end;
  const bool counted = req.rule != StopAll;
  auto node_row = [&](TKVcalc& c, int32_t r) -> int32_t {
    const double from = p0 + (p1 - p0) * r / ns, to = p0 + (p1 - p0) * (r + 1) / ns;
    if (counted) {
      c.TargetSet.assign(static_cast<std::size_t>(n.node_count) + 1, 0);
      for (const MatrixPlace& p : req.targets) c.TargetSet[static_cast<std::size_t>(p.node)] = 1;
    }
    const int32_t rc = c.SearchAll(req.sources[static_cast<std::size_t>(r)].node, req.rule, 0, to, from, 0);
    if (counted)
      for (const MatrixPlace& p : req.targets) c.TargetSet[static_cast<std::size_t>(p.node)] = 0;
    if (rc != 0) return rc;
    float* row = at(cost, r);
    float* xrow = extra ? at(extra, r) : nullptr;
    for (int32_t j = 0; j < nt; ++j) {
      const int32_t v = req.targets[static_cast<std::size_t>(j)].node;
      row[j] = c.node_cost(v);
      if (xrow) xrow[j] = c.ExtraKept ? c.node_extra(v) : 0;
    }
    return req.check_row ? req.check_row(r, row) : 0;
  };
  auto position_row = [&](TKVcalc& c, int32_t r) -> int32_t {
    const double from = p0 + (p1 - p0) * r / ns, to = p0 + (p1 - p0) * (r + 1) / ns;
    std::vector<uint8_t>& targets = target_link_counts(c);
    // Counts per link stay below 256; a fuller link simply stops the
    // count-down from ending the search early.
    int32_t count = 0;
    for (const MatrixPlace& p : req.targets)
      if (targets[static_cast<std::size_t>(p.link)] < 255) {
        ++targets[static_cast<std::size_t>(p.link)];
        ++count;
      }
    const MatrixPlace& s = req.sources[static_cast<std::size_t>(r)];
    const int32_t rc = SearchAllFromPosition(c, s.link, s.pos, 0, req.rule, count, from, to, 0);
    std::fill(targets.begin(), targets.end(), 0);
    if (rc != 0) return rc;
    float* row = at(cost, r);
    float* xrow = extra ? at(extra, r) : nullptr;
    for (int32_t j = 0; j < nt; ++j) {
      const MatrixPlace& p = req.targets[static_cast<std::size_t>(j)];
      PositionRoute pr;
      row[j] = static_cast<float>(CostToPosition(c, p.link, p.pos, 0, false, pr));
      if (xrow) xrow[j] = c.ExtraKept ? static_cast<float>(pr.extra) : 0;
    }
    return req.check_row ? req.check_row(r, row) : 0;
  };

  std::unique_ptr<RowRunner> own;
  if (!runner) {
    own = std::make_unique<RowRunner>(calc);
    runner = own.get();
  }
  // Tour progress from the calling thread, as rows finish.
  std::function<bool(int32_t)> done;
  if (req.rule == StopAllTargetsTour && calc.OnTSPprogress) {
    TProgressEvent2 report = calc.OnTSPprogress;
    auto last = std::make_shared<int>(-1);
    done = [report, last, p0, p1, ns](int32_t rows) {
      const int p = static_cast<int>(std::nearbyint(p0 + (p1 - p0) * rows / ns));
      if (p == *last) return true;
      *last = p;
      bool stop = false;
      report(p, stop);
      return !stop;
    };
  }
  if (positions) return runner->run(ns, position_row, done);
  return runner->run(ns, node_row, done);
}

}  // namespace korvo
