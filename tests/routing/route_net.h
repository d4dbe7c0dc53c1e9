// Networks built directly in memory for the search tests.
#pragma once
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "network/network.h"

namespace korvo::test {

// Open status of a link as the attribute layer sets it: 0 two-way, 512 from
// -> to only, 1024 to -> from only, 1536 closed.
struct LinkSpec {
  int32_t from, to;
  float length;     // km; 0 makes a placeholder when from = to = 0
  int32_t open = 0;
  float time = -1;  // minutes; -1: equal to the length
};

struct NodeXY {
  double x, y;
};

// Link lists in ascending link order, a loop's from-end first; slot signs
// from the open status.
std::unique_ptr<Network> build_network(const std::vector<NodeXY>& nodes, const std::vector<LinkSpec>& links);

// A connected random graph on n nodes in a planar square (coordinates in km),
// with m extra links, some of them one-way, parallel or loops.
struct RandomGraph {
  std::vector<NodeXY> nodes;
  std::vector<LinkSpec> links;
};
RandomGraph random_graph(std::mt19937& rng, int n, int extra, bool one_way, bool zero_times = false);

// Plain reference search over the same graph: cost per node of the cheapest
// path from source using `cost` per link (index 1..), honouring open status.
std::vector<double> reference_costs(int n, const std::vector<LinkSpec>& links, const std::vector<float>& cost,
                                    int source);

}  // namespace korvo::test
