// Cost matrices from independent one-to-all searches, spread over threads:
// each thread searches on its own calculation object, which reads the
// network and the caller's search records and copies its settings.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "routing/kvcalc.h"

namespace korvo {

// Threads a run of `rows` searches takes under calc.MaxThreads.
int32_t matrix_threads(const TKVcalc& calc, int32_t rows);

// Runs independent rows of searches. row(c, r) runs row r's search on c (the
// caller's object or a worker's copy of it) and takes what it needs from c's
// results on the same thread; it writes only its own row's output. It gives
// 0 or a code, or throws. A run ends with the code (or exception) of the
// lowest failing row, as running the rows in order would.
//
// One thread: every row on the caller's object in order, with its progress
// reports as they are. More: the caller's object takes the last row, last,
// so that it is left as an ordered run leaves it; the searches report
// nothing themselves, done(rows finished) is called on the calling thread
// between its rows, and false from it stops every search with -50.
class RowRunner {
 public:
  using Row = std::function<int32_t(TKVcalc& c, int32_t row)>;
  explicit RowRunner(TKVcalc& calc);
  ~RowRunner();
  RowRunner(const RowRunner&) = delete;
  RowRunner& operator=(const RowRunner&) = delete;

  int32_t run(int32_t rows, const Row& row, const std::function<bool(int32_t done)>& done = {});
  TKVcalc& calc() { return calc_; }

 private:
  void sync_workers(std::size_t count);
  TKVcalc& calc_;
  // Kept between runs, so that one operation's many small runs set them up once.
  std::vector<std::unique_ptr<TKVcalc>> workers_;
};

// One end of a matrix: node `node`, or the position at fraction `pos` of
// `link` when link != 0 (as the location list holds them).
struct MatrixPlace {
  int32_t node = 0;
  int32_t link = 0;
  double pos = 0;
};

struct MatrixRequest {
  // All nodes, or all positions.
  std::vector<MatrixPlace> sources, targets;
  // StopAllTargets ends each search at its last target, StopAll runs it to
  // the end, StopAllTargetsTour reports through OnTSPprogress as well.
  TStopRule rule = StopAllTargets;
  // The share of the tour progress the whole matrix covers, row by row.
  double progress_start = 0, progress_end = 0;
  // Asked of every finished row (on any thread): non-zero ends the matrix
  // with that code as a failing search would.
  std::function<int32_t(int32_t row, const float* costs)> check_row;
};

// Costs (and extra values, when extra is given) from every source to every
// target: row r of sources at cost + r * stride (stride 0: the target count).
// Unreached: 1.0E38; extras are 0 unless the calculation object keeps them.
// 0 or a code (-50 cancelled); throws what the searches throw. The runner
// given keeps its workers for the caller's next matrix.
int32_t cost_matrix(TKVcalc& calc, const MatrixRequest& req, float* cost, float* extra, std::size_t stride = 0,
                    RowRunner* runner = nullptr);

}  // namespace korvo
