// The speed-up structure: a contraction hierarchy of the node-mode network.
// Its node order and the graph contracted for the cost model of the moment
// are computed once per network (SpeedupCreate) and kept in speedup.bin
// beside the network files. The graph is read when first needed under that
// cost model; under another it is rebuilt from the order ("customised"),
// before the next accelerated query. Results are those of the plain search:
// routes of equal cost, whose cost and extras are summed link by link in
// path order as the plain search sums them.
#pragma once
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/events.h"

namespace korvo {

class TKVcalc;
struct Network;

// The contracted graph on node ranks (0-based): every node keeps its arcs to
// higher-ranked nodes, sorted by head. An arc is travelled up (tail to head),
// down, or both ways at one cost over one middle; where the two ways differ
// in cost or middle they are two arcs to the same head. A mid below 0 is the
// original link -mid, else the rank of the node the shortcut was contracted
// over. 12 bytes an arc.
struct SpeedupGraph {
  static constexpr uint32_t kUp = 1u << 31, kDown = 1u << 30, kRank = kDown - 1;
  std::vector<int32_t> first;  // ranks + 1
  std::vector<uint32_t> head;  // rank | kUp | kDown
  std::vector<float> cost;
  std::vector<int32_t> mid;
  int32_t head_of(int32_t a) const { return static_cast<int32_t>(head[static_cast<std::size_t>(a)] & kRank); }
  bool goes(int32_t a, bool up) const { return (head[static_cast<std::size_t>(a)] & (up ? kUp : kDown)) != 0; }
  // The rank owning arc a (a search in `first`).
  int32_t tail_of(int32_t a) const;
  std::size_t bytes() const;
};

// The cost and arc by which one search reached each rank, in a small open
// addressing table: a search reaches a few thousand ranks, so two arrays by
// node (8 bytes a node) would mostly wait.
class SpeedupScratch {
 public:
  struct Entry {
    int32_t rank;  // -1: empty
    float dist;
    int32_t arc;
  };
  // The entry of rank r, or nullptr.
  const Entry* find(int32_t r) const {
    const Entry& e = table_[place(r)];
    return e.rank == r ? &e : nullptr;
  }
  float dist(int32_t r) const {
    const Entry* e = find(r);
    return e ? e->dist : std::numeric_limits<float>::infinity();
  }
  int32_t arc(int32_t r) const { return find(r)->arc; }
  // The entry of rank r, made (unreached) when missing.
  Entry& reach(int32_t r) {
    Entry* e = &table_[place(r)];
    if (e->rank == r) return *e;
    if (2 * (touched_.size() + 1) > table_.size()) {
      grow();
      e = &table_[place(r)];
    }
    *e = Entry{r, std::numeric_limits<float>::infinity(), -1};
    touched_.push_back(r);
    return *e;
  }
  // Ranks reached since the last clear, in the order first reached.
  const std::vector<int32_t>& touched() const { return touched_; }
  void clear();
  std::size_t bytes() const { return table_.capacity() * sizeof(Entry) + touched_.capacity() * sizeof(int32_t); }

 private:
  // The slot holding r, or the empty slot where it would go.
  std::size_t place(int32_t r) const {
    std::size_t i = (static_cast<uint32_t>(r) * 2654435761u) >> shift_;
    while (table_[i].rank != r && table_[i].rank != -1) i = (i + 1) & (table_.size() - 1);
    return i;
  }
  void grow();
  std::vector<Entry> table_ = std::vector<Entry>(std::size_t{1} << 10, Entry{-1, 0, 0});
  uint32_t shift_ = 32 - 10;
  std::vector<int32_t> touched_;
};

// The link costs and usable directions the graph was contracted for.
struct SpeedupMetric {
  float cost_dist = 0, cost_time = 0, unit = 0;
  uint8_t limits[10] = {};
  bool limits_active = false;
  uint64_t net_version = 0, calc_epoch = 0;
  bool operator==(const SpeedupMetric&) const = default;
};

struct SpeedupState {
  bool enabled = false;
  // rank -> node and node -> rank; empty without a structure.
  std::vector<int32_t> order, rank;
  SpeedupGraph graph;
  bool customised = false;
  SpeedupMetric metric;
  // A changed cost model seen by one query, customised for at the next.
  bool pending = false;
  SpeedupMetric pending_metric;
  // A cost model the stored order could not be contracted for within the
  // memory bound: left to the plain search until the settings change.
  bool failed = false;
  SpeedupMetric failed_metric;
  // Query scratch: one search at a time uses it; a backward search is kept
  // as a sorted list of its nodes before the forward one runs.
  SpeedupScratch scratch;
  // The nodes the last accelerated route wrote into the result arrays, and
  // the result epoch it left them at.
  std::vector<int32_t> written;
  uint64_t written_epoch = 0;
  // The graph stored in the file, read when the costs match (0: none).
  bool graph_from_file = false;  // the graph in use is the file's
  int64_t file_graph_at = 0;
  uint64_t file_costs = 0;
  int64_t file_arcs = 0;
  std::size_t bytes() const;
};

// ---- building (speedup_build.cpp) ----
// Contracts the network under calc's current cost model. With `order` empty
// the order is chosen on the way (by edge difference) and stored there;
// otherwise it is followed. Progress 0..100 through `progress`, which may
// throw UserBreak. Past max_arcs arcs (0: no bound) it gives up and returns
// an empty graph: an order made for very different costs can fill up. With
// `spill`, the arcs made wait in that file (made, not removed) until the
// contraction's working graph is freed, so the two are never held together;
// so do the search results and the network's arrays, the network lent out
// of its object meanwhile (exports called from `progress` see none). When
// they cannot be read back the network is unloaded and the error thrown.
SpeedupGraph speedup_contract(TKVcalc& calc, std::vector<int32_t>& order, Progress2* progress,
                              std::size_t max_arcs = 0, const std::string* spill = nullptr);

// The settings the graph is contracted for, as they are now.
SpeedupMetric speedup_metric(TKVcalc& calc);

// A 64-bit hash of what the contraction reads: each slot's link, whether it
// may be left by it (sign, limits) and the link's cost.
uint64_t speedup_costs_fingerprint(TKVcalc& calc);

// True when every arc of g names ranks and links of the network in order and
// each finite cost is that of its link, or the sum over its middle, exactly
// as the contraction makes it: routes over g are then real routes with
// their stated costs, whatever file g came from.
bool speedup_graph_sound(TKVcalc& calc, const SpeedupGraph& g, const std::vector<int32_t>& order);

// ---- structure file and state (speedup_file.cpp, speedup.cpp) ----
std::string speedup_file(const TKVcalc& calc);
// 64-bit hash of the link ends and the node and link counts.
uint64_t speedup_fingerprint(const Network& n);
// Builds the order with progress and cancel, writes the file and keeps the
// structure. 0 or a code.
int32_t speedup_create(TKVcalc& calc, const TProgressEvent2& progress);
// Reads the file of the loaded network: 0, or -32 (missing), -15 (other
// version or another network's file), -31 (damaged or truncated). On a
// code the structure is dropped and the plain search answers. The stored
// graph is not read here (see speedup_read_graph).
int32_t speedup_load(TKVcalc& calc);
// Reads the file's graph into the state when the current costs are those it
// was contracted for and it is sound; false otherwise (the caller contracts).
bool speedup_read_graph(TKVcalc& calc);
void speedup_drop(TKVcalc& calc);
void set_speedup(TKVcalc& calc, bool on);
// True when the speed-up is on and would answer node-mode queries now.
bool get_speedup(TKVcalc& calc);

// ---- queries ----
// Accelerated SearchRoute: false when it cannot answer (then nothing was
// written); else *result is the cost, or -33 when `to` is unreachable, and
// the route's nodes carry costs, predecessors and links.
bool speedup_route(TKVcalc& calc, int32_t from, int32_t to, float* result);

// Costs from sources[i] to targets[j] (node numbers, 1-based) into
// cost[i * n_tgt + j], and the extra values along the same routes into
// extra[...] when extra != nullptr, equal to the plain search's (1e-6 relative).
// Unreachable pairs get the same value the plain one-to-all search leaves in
// NodeCost for an unreached node. Returns false, writing nothing, when the
// speed-up is off or cannot answer (turn mode, hierarchy on, structure missing
// or not matching the current cost model and not re-customisable).
// start_cost / start_extra, when given, are what each source already carries
// (a seed of a position search): every sum along its routes starts there.
bool speedup_matrix(TKVcalc& calc, const int32_t* sources, int32_t n_src, const int32_t* targets, int32_t n_tgt,
                    float* cost, float* extra, const float* start_cost = nullptr,
                    const float* start_extra = nullptr);

}  // namespace korvo
