#include "network/network.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "network/coord3.h"
#include "network/spatial.h"

namespace korvo {

Network::Network() = default;
Network::~Network() = default;

float* Network::times_for_write() {
  if (time_store.empty()) {
    if (time_class.empty()) {
      time_store = length;
    } else {
      time_store.resize(length.size());
      for (std::size_t l = 0; l < length.size(); ++l) time_store[l] = class_time(static_cast<int32_t>(l));
      time_class = FlatArray<uint8_t>();
    }
  }
  return time_store.data();
}

void Network::set_class_times(FlatArray<uint8_t> classes, const float* speeds, bool miles) {
  time_store = FlatArray<float>();
  time_class = std::move(classes);
  std::copy(speeds, speeds + 32, class_speed);
  class_miles = miles;
}

namespace {
// The bits of v (below 2^16) spread to the even bit positions.
uint32_t spread(uint32_t v) {
  v = (v | (v << 8)) & 0x00FF00FFu;
  v = (v | (v << 4)) & 0x0F0F0F0Fu;
  v = (v | (v << 2)) & 0x33333333u;
  v = (v | (v << 1)) & 0x55555555u;
  return v;
}
}  // namespace

void build_node_order(Network& n) {
  const int32_t N = n.node_count;
  if (N < 1) {
    build_node_order(n, 0, 0, 0, 0);
    return;
  }
  const CoordColumn::Reader xs = n.x.reader(), ys = n.y.reader();
  double min_x = xs[1], max_x = xs[1], min_y = ys[1], max_y = ys[1];
  for (int32_t v = 2; v <= N; ++v) {
    min_x = std::min(min_x, xs[v]);
    max_x = std::max(max_x, xs[v]);
    min_y = std::min(min_y, ys[v]);
    max_y = std::max(max_y, ys[v]);
  }
  build_node_order(n, min_x, min_y, max_x, max_y);
}

void build_node_order(Network& n, double min_x, double min_y, double max_x, double max_y) {
  const int32_t N = n.node_count;
  const std::size_t nodes = static_cast<std::size_t>(N) + 1;
  n.order.resize(nodes);
  n.rank.resize(nodes);
  int32_t* order = n.order.data();
  int32_t* rank = n.rank.data();
  order[0] = rank[0] = 0;
  if (N < 1) return;
  const CoordColumn::Reader xs = n.x.reader(), ys = n.y.reader();
  // A square grid of 16 to 64 nodes per cell, its cells in Z order: nodes
  // close on the ground get close places, and a stable counting sort over
  // the cells costs a few passes. Within a cell the file's order stays; a
  // cell's search records take a few dozen cache lines, and finer cells
  // made the sort's counters miss the cache without speeding the searches.
  int32_t bits = 1;
  while (bits < 15 && (int64_t{1} << (2 * bits)) < N / 64) ++bits;
  const double side = static_cast<double>(int64_t{1} << bits);
  const double fx = max_x > min_x ? side / (max_x - min_x) : 0;
  const double fy = max_y > min_y ? side / (max_y - min_y) : 0;
  const double top = side - 1;
  // Clamped, points outside the extent (or coordinates set by hand) fall in
  // the border cells; NaN falls in cell 0.
  auto cell = [top](double t) { return static_cast<uint32_t>(std::max(0.0, std::min(t, top))); };
  // rank holds each node's cell code until the places replace it.
  for (int32_t v = 1; v <= N; ++v)
    rank[v] = static_cast<int32_t>(spread(cell((xs[v] - min_x) * fx)) | (spread(cell((ys[v] - min_y) * fy)) << 1));
  std::vector<int32_t> start((std::size_t{1} << (2 * bits)) + 1, 0);
  for (int32_t v = 1; v <= N; ++v) ++start[static_cast<std::size_t>(rank[v]) + 1];
  for (std::size_t c = 1; c < start.size(); ++c) start[c] += start[c - 1];
  for (int32_t v = 1; v <= N; ++v) {
    const int32_t place = ++start[static_cast<std::size_t>(rank[v])];
    order[place] = v;
    rank[v] = place;
  }
}

}  // namespace korvo
