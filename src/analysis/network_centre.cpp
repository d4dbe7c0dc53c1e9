// The centre heuristic: start positions by node density, then districts by
// nearest centre and a hill-climb of each centre inside its district.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "analysis/planning.h"
#include "analysis/weighted_matching.h"
#include "base/bounds.h"
#include "base/errors.h"
#include "network/kvbase.h"
#include "network/network.h"
#include "network/spatial.h"
#include "routing/cost_matrix.h"
#include "routing/kvcalc.h"

namespace korvo::analysis {

namespace {

constexpr double kNotReached = 1.0E38;

class Centres {
 public:
  Centres(TKorvoBase& b, TKVcalc& c, int32_t count, double exponent, int32_t mode, double threshold)
      : b_(b), c_(c), n_(b.net()), k_(count), minimax_(exponent == 100), e_(minimax_ ? 1 : exponent), mode_(mode),
        threshold_(threshold), rows_(c) {}

  void prepare();
  std::vector<int32_t> start_nodes();
  // One improvement run; returns the objective.
  double improve(std::vector<int32_t>& centre, int32_t grid, double tolerance);
  std::vector<int32_t> output_order(const std::vector<int32_t>& requested, const std::vector<int32_t>& centre);

 private:
  // Search from x on c: node terms and link terms (raised to e).
  void costs_from(TKVcalc& c, int32_t x, std::vector<double>& node_term, std::vector<double>& link_term) const;
  double term(double cost) const {
    if (cost < 0 || cost > 2.0E38) return 0;
    return e_ == 1 ? cost : std::pow(cost, e_);
  }
  double weight(int32_t l) const {
    if (mode_ == 0) return n_.length[l] / b_.unit_factor();
    return c_.LinkSource[l];
  }
  // Cost of district j with the given terms under the current assignment.
  double district_cost(int32_t j, const std::vector<double>& node_term, const std::vector<double>& link_term) const;
  double climb(int32_t j, int32_t from, std::vector<uint8_t>& tried, int32_t& best_node, double best);
  int32_t nearest(double x, double y);

  TKorvoBase& b_;
  TKVcalc& c_;
  const Network& n_;
  int32_t k_;
  bool minimax_;
  double e_;
  int32_t mode_;
  double threshold_;
  std::vector<uint8_t> link_out_, node_out_;  // excluded
  std::vector<int32_t> district_;            // per node, 1..k
  std::vector<double> node_scratch_, link_scratch_;
  RowRunner rows_;  // the searches from several nodes at once
};

void Centres::prepare() {
  const int32_t rc = c_.SearchAll(1, StopAll, 0, 0, 0, 0);
  if (rc < 0) throw KvError(rc);
  link_out_.assign(static_cast<std::size_t>(n_.link_count) + 1, 0);
  node_out_.assign(static_cast<std::size_t>(n_.node_count) + 1, 0);
  for (int32_t l = 1; l <= n_.link_count; ++l) {
    const int32_t a = n_.from[l], z = n_.to[l];
    if (!n_.valid_node(a)) {
      link_out_[l] = 1;
      continue;
    }
    if (c_.node_cost(a) > 5.0E37 || c_.node_cost(z) > 5.0E37) link_out_[l] = node_out_[a] = node_out_[z] = 1;
  }
  // Nodes without links are never reached either.
  for (int32_t v = 1; v <= n_.node_count; ++v)
    if (c_.node_cost(v) > 5.0E37) node_out_[v] = 1;
}

int32_t Centres::nearest(double x, double y) {
  NodeHit hit;
  if (snap_node(b_, x, y, hit) == 0 && n_.valid_node(hit.node)) return hit.node;
  int32_t best = 0;
  double bd = 0;
  for (int32_t v = 1; v <= n_.node_count; ++v) {
    const double d = (n_.x[v] - x) * (n_.x[v] - x) + (n_.y[v] - y) * (n_.y[v] - y);
    if (best == 0 || d < bd) best = v, bd = d;
  }
  return best;
}

std::vector<int32_t> Centres::start_nodes() {
  std::set<std::pair<double, double>> places;
  double x0 = 1e300, x1 = -1e300, y0 = 1e300, y1 = -1e300;
  for (int32_t v = 1; v <= n_.node_count; ++v) {
    x0 = std::min(x0, n_.x[v]), x1 = std::max(x1, n_.x[v]);
    y0 = std::min(y0, n_.y[v]), y1 = std::max(y1, n_.y[v]);
    if (!node_out_[v]) places.insert({n_.x[v], n_.y[v]});
  }
  // Fewer places than centres: no grid ever separates them.
  check(static_cast<int32_t>(places.size()) >= k_, kOutOfBounds);
  const double w = x1 - x0, h = y1 - y0;
  auto index = [](double v, double lo, double span, int64_t u) -> int64_t {
    if (!(span > 0)) return 0;  // a flat extent is one cell wide
    return std::min<int64_t>(static_cast<int64_t>((v - lo) * static_cast<double>(u) / span), u - 1);
  };
  int64_t u = static_cast<int64_t>(std::ceil(std::sqrt(static_cast<double>(k_))));
  std::map<std::pair<int64_t, int64_t>, std::vector<int32_t>> cells;
  for (;;) {
    cells.clear();
    for (int32_t v = 1; v <= n_.node_count; ++v)
      if (!node_out_[v]) cells[{index(n_.x[v], x0, w, u), index(n_.y[v], y0, h, u)}].push_back(v);
    if (static_cast<int32_t>(cells.size()) >= k_) break;
    // Close places need fine grids: past a thousand cells a side, grow faster.
    u += u < 1000 ? 1 : u / 2;
  }
  struct Cell {
    int64_t i, j;
    const std::vector<int32_t>* nodes;
  };
  std::vector<Cell> order;
  for (const auto& [key, nodes] : cells) order.push_back({key.first, key.second, &nodes});
  std::stable_sort(order.begin(), order.end(), [](const Cell& a, const Cell& z) {
    if (a.nodes->size() != z.nodes->size()) return a.nodes->size() > z.nodes->size();
    if (a.i != z.i) return a.i > z.i;
    return a.j > z.j;
  });
  std::vector<int32_t> out;
  std::vector<uint8_t> taken(static_cast<std::size_t>(n_.node_count) + 1, 0);
  const double cw = w > 0 ? w / static_cast<double>(u) : 0, ch = h > 0 ? h / static_cast<double>(u) : 0;
  for (const Cell& cell : order) {
    if (static_cast<int32_t>(out.size()) == k_) break;
    const double cx0 = x0 + cw * static_cast<double>(cell.i), cy0 = y0 + ch * static_cast<double>(cell.j);
    int32_t v = nearest(cx0 + cw / 2, cy0 + ch / 2);
    if (!n_.valid_node(v) || node_out_[v] || taken[v]) {
      v = 0;
      // Strictly inside the cell first, else any of its nodes.
      for (int32_t x : *cell.nodes)
        if (!taken[x] && n_.x[x] > cx0 && n_.x[x] < cx0 + cw && n_.y[x] > cy0 && n_.y[x] < cy0 + ch) {
          v = x;
          break;
        }
      for (int32_t x : *cell.nodes)
        if (v == 0 && !taken[x]) v = x;
    }
    if (v == 0) continue;
    taken[v] = 1;
    out.push_back(v);
  }
  for (int32_t v = 1; v <= n_.node_count && static_cast<int32_t>(out.size()) < k_; ++v)
    if (!node_out_[v] && !taken[v]) taken[v] = 1, out.push_back(v);
  check(static_cast<int32_t>(out.size()) == k_, kOutOfBounds);
  return out;
}

void Centres::costs_from(TKVcalc& c, int32_t x, std::vector<double>& node_term,
                         std::vector<double>& link_term) const {
  const int32_t rc = c.SearchAll(x, StopAll, 0, 0, 0, 0);
  if (rc < 0) throw KvError(rc);
  node_term.assign(static_cast<std::size_t>(n_.node_count) + 1, 0);
  for (int32_t v = 1; v <= n_.node_count; ++v) node_term[v] = term(c.node_cost(v));
  if (minimax_) return;
  link_term.assign(static_cast<std::size_t>(n_.link_count) + 1, 0);
  for (int32_t l = 1; l <= n_.link_count; ++l) {
    if (link_out_[l]) continue;
    // Unreached ends count with the not-reached value.
    const double a = c.node_cost(n_.from[l]), z = c.node_cost(n_.to[l]);
    const double one = a < kNotReached && z < kNotReached ? std::max(a, z) : kNotReached;
    link_term[l] = term(one);
  }
}

double Centres::district_cost(int32_t j, const std::vector<double>& node_term,
                              const std::vector<double>& link_term) const {
  double sum = 0;
  if (minimax_) {
    for (int32_t v = 1; v <= n_.node_count; ++v)
      if (district_[v] == j && !node_out_[v]) sum = std::max(sum, node_term[v]);
    return sum;
  }
  for (int32_t l = 1; l <= n_.link_count; ++l) {
    if (link_out_[l]) continue;
    const double w = weight(l);
    if (!(w > 0)) continue;
    const int32_t c1 = district_[n_.from[l]], c2 = district_[n_.to[l]];
    if (c1 != j && c2 != j) continue;
    const double v = w * (link_term[l] - threshold_);
    if (v <= 0) continue;
    sum += c1 == c2 ? v : v / 2;
  }
  return sum;
}

// Climbs from node `from` to the best neighbour while it improves; updates
// best / best_node with every improvement found.
double Centres::climb(int32_t j, int32_t from, std::vector<uint8_t>& tried, int32_t& best_node, double best) {
  int32_t cur = from;
  std::vector<int32_t> next;
  std::vector<double> value;
  for (;;) {
    next.clear();
    for (int32_t s = n_.first[cur]; s < n_.first[cur + 1]; ++s) {
      const int32_t l = std::abs(n_.slots[s]);
      const int32_t y = n_.from[l] == cur ? n_.to[l] : n_.from[l];
      if (!n_.valid_node(y) || tried[y] || node_out_[y]) continue;
      tried[y] = 1;
      next.push_back(y);
    }
    value.assign(next.size(), 0);
    const int32_t rc = rows_.run(static_cast<int32_t>(next.size()), [&](TKVcalc& c, int32_t r) {
      std::vector<double> node_term, link_term;
      costs_from(c, next[static_cast<std::size_t>(r)], node_term, link_term);
      value[static_cast<std::size_t>(r)] = district_cost(j, node_term, link_term);
      return 0;
    });
    if (rc < 0) throw KvError(rc);
    int32_t pick = 0;
    double pick_cost = best;
    for (std::size_t r = 0; r < next.size(); ++r)
      if (value[r] < pick_cost) pick = next[r], pick_cost = value[r];
    if (pick == 0) return best;
    best = pick_cost;
    best_node = pick;
    cur = pick;
  }
}

double Centres::improve(std::vector<int32_t>& centre, int32_t grid, double tolerance) {
  const int32_t N = n_.node_count;
  // Node terms per centre (columns 1..k; column 0 the own centre's term).
  std::vector<std::vector<double>> node_terms(static_cast<std::size_t>(k_) + 1);
  std::vector<std::vector<double>> link_terms(static_cast<std::size_t>(k_) + 1);
  double previous = 1.0E38, objective = 0;
  for (int32_t pass = 0; pass < 1000; ++pass) {
    const int32_t rc = rows_.run(k_, [&](TKVcalc& c, int32_t r) {
      costs_from(c, centre[static_cast<std::size_t>(r) + 1], node_terms[static_cast<std::size_t>(r) + 1],
                 link_terms[static_cast<std::size_t>(r) + 1]);
      return 0;
    });
    if (rc < 0) throw KvError(rc);
    district_.assign(static_cast<std::size_t>(N) + 1, 0);
    std::vector<double> x0(k_ + 1, 1e300), x1(k_ + 1, -1e300), y0(k_ + 1, 1e300), y1(k_ + 1, -1e300);
    for (int32_t v = 1; v <= N; ++v) {
      int32_t best = 1;
      for (int32_t j = 2; j <= k_; ++j)
        if (node_terms[j][v] < node_terms[best][v]) best = j;
      district_[v] = best;
      if (node_out_[v]) continue;
      x0[best] = std::min(x0[best], n_.x[v]), x1[best] = std::max(x1[best], n_.x[v]);
      y0[best] = std::min(y0[best], n_.y[v]), y1[best] = std::max(y1[best], n_.y[v]);
    }
    std::vector<double> cost(static_cast<std::size_t>(k_) + 1, 0);
    objective = 0;
    for (int32_t j = 1; j <= k_; ++j) {
      cost[j] = district_cost(j, node_terms[j], link_terms[j]);
      objective = minimax_ ? std::max(objective, cost[j]) : objective + cost[j];
    }
    // Nothing left to gain at 0; elsewhere the relative change decides.
    if (!(objective > 0) || std::fabs(previous - objective) / objective < tolerance) break;
    previous = objective;
    bool moved = false;
    for (int32_t j = 1; j <= k_; ++j) {
      std::vector<uint8_t> tried(static_cast<std::size_t>(N) + 1, 0);
      tried[centre[j]] = 1;
      int32_t best_node = centre[j];
      double best = climb(j, centre[j], tried, best_node, cost[j]);
      if (grid > 0) {
        const double w = x1[j] - x0[j], h = y1[j] - y0[j];
        for (int32_t gi = 0; gi < grid; ++gi)
          for (int32_t gj = 0; gj < grid; ++gj) {
            const int32_t y = nearest(x0[j] + w * (gi + 0.5) / grid, y0[j] + h * (gj + 0.5) / grid);
            if (!n_.valid_node(y) || district_[y] != j || node_out_[y] || tried[y]) continue;
            tried[y] = 1;
            costs_from(c_, y, node_scratch_, link_scratch_);
            const double v = district_cost(j, node_scratch_, link_scratch_);
            int32_t here = y;
            const double found = climb(j, y, tried, here, v);
            if (found < best) best = found, best_node = here;
          }
      }
      if (best_node != centre[j]) {
        centre[j] = best_node;
        moved = true;
      }
    }
    if (!moved) break;
  }
  return objective;
}

std::vector<int32_t> Centres::output_order(const std::vector<int32_t>& requested, const std::vector<int32_t>& centre) {
  std::vector<double> cost(static_cast<std::size_t>(k_ + 1) * (k_ + 1), kNotReached);
  auto at = [&](int32_t i, int32_t j) -> double& { return cost[static_cast<std::size_t>(i) * (k_ + 1) + j]; };
  MatrixRequest req;
  for (int32_t i = 1; i <= k_; ++i) req.sources.push_back(MatrixPlace{requested[i], 0, 0});
  for (int32_t j = 1; j <= k_; ++j) req.targets.push_back(MatrixPlace{centre[j], 0, 0});
  std::vector<float> m(static_cast<std::size_t>(k_) * k_);
  // The caller's target marks survive the searches.
  const std::vector<uint8_t> marks = c_.TargetSet;
  int32_t rc;
  try {
    rc = cost_matrix(c_, req, m.data(), nullptr, 0, &rows_);
  } catch (...) {
    c_.TargetSet = marks;
    throw;
  }
  c_.TargetSet = marks;
  if (rc < 0) throw KvError(rc);
  double top = 0;
  for (int32_t i = 1; i <= k_; ++i)
    for (int32_t j = 1; j <= k_; ++j) {
      const double v = m[static_cast<std::size_t>(i - 1) * k_ + (j - 1)];
      at(i, j) = v >= 0 && v < kNotReached ? v : kNotReached;
      if (at(i, j) < 1.0E36) top = std::max(top, at(i, j));
    }
  TWeightedGraph g(2 * k_);
  for (int32_t i = 1; i <= k_; ++i)
    for (int32_t j = 1; j <= k_; ++j) {
      const double v = at(i, j);
      // One centre or all at cost 0: M is 0 and every pair weighs the same.
      const int64_t w = v >= 1.0E36 ? 1 : top > 0 ? std::llround((top - v) / top * 10000) + 1 : 10001;
      g.add_edge(i, k_ + j, w);
    }
  const std::vector<int32_t> mate = g.match(true);
  std::vector<int32_t> out(static_cast<std::size_t>(k_) + 1, 0);
  std::vector<uint8_t> used(static_cast<std::size_t>(k_) + 1, 0);
  for (int32_t i = 1; i <= k_; ++i)
    if (mate[i] > k_) out[i] = centre[mate[i] - k_], used[mate[i] - k_] = 1;
  for (int32_t i = 1, j = 1; i <= k_; ++i) {
    if (out[i] != 0) continue;
    while (used[j]) ++j;
    out[i] = centre[j];
    used[j] = 1;
  }
  return out;
}

}  // namespace

int32_t network_centre(TKorvoBase& b, TKVcalc& c, int32_t n, int32_t grid, double tolerance, double exponent,
                       int32_t mode, double threshold, double* objective) {
  Network& net = b.require_net();
  check(n > 0 && n <= c.NodeListCapacity && grid >= 0 && grid <= kMaxCentreGrid, kOutOfBounds);
  check(all_finite(tolerance, exponent), kOutOfBounds);
  if (mode == 1) {
    check(c.LinkSource.size() == static_cast<std::size_t>(net.link_count) + 1, kNoLinkResult);
    check(threshold >= 0 && all_finite(threshold), kOutOfBounds);
  }
  check(n <= net.node_count, kOutOfBounds);
  // Cost columns per centre over nodes and links, and the centre pairs of the output order.
  const double k1 = static_cast<double>(n) + 1;
  check(fits_budget(k1 * (static_cast<double>(net.node_count) + net.link_count + 2) + k1 * k1, sizeof(double)),
        kOutOfBounds);
  if (objective) *objective = -1;
  c.node_list_grow(n);
  std::vector<int32_t> requested(static_cast<std::size_t>(n) + 1, 0);
  for (int32_t j = 1; j <= n; ++j) requested[j] = net.valid_node(c.NodeList[j]) ? c.NodeList[j] : j;

  Centres centres(b, c, n, exponent, mode, threshold);
  centres.prepare();
  std::vector<int32_t> centre{0};
  for (int32_t v : centres.start_nodes()) centre.push_back(v);
  double value = centres.improve(centre, 0, tolerance);
  if (grid > 0) value = centres.improve(centre, grid, tolerance);
  const std::vector<int32_t> order = centres.output_order(requested, centre);
  for (int32_t j = 1; j <= n; ++j) c.NodeList[j] = order[j];
  if (objective) *objective = value;
  return 0;
}

}  // namespace korvo::analysis
