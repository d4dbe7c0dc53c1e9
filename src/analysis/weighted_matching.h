// Maximum-weight matching on a general graph (Edmonds' blossom method with
// dual variables, O(k^3)). Shared by the postman and the network centres.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

namespace korvo::analysis {

// One half of an undirected edge, kept in the list of the vertex it leaves.
struct TEdge {
  int32_t to = 0;
  int64_t weight = 0;
};

// A vertex and its half-edges.
struct TNodeEntry {
  std::vector<TEdge> edges;
};

class TWeightedGraph {
 public:
  // Vertices 1..k.
  explicit TWeightedGraph(int32_t k);
  // Undirected edge of positive weight; other edges and self-loops are ignored.
  void add_edge(int32_t i, int32_t j, int64_t weight);
  int32_t vertex_count() const { return k_; }

  // mate[i] (1..k) is the vertex matched to i, or 0. With max_cardinality the
  // matching has maximum weight among those of maximum size. `stage` is told
  // the number of augmentations so far and may throw to cancel.
  std::vector<int32_t> match(bool max_cardinality, const std::function<void(int32_t stage)>& stage = {}) const;

 private:
  int32_t k_;
  std::vector<TNodeEntry> nodes_;  // 1..k
};

}  // namespace korvo::analysis
