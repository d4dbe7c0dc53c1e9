// An independent reference for turn mode: a plain Dijkstra on the explicit
// line graph. A state is a link entered at one end; an arc from state (a, at
// node v) to (d, entered at v) costs d's link cost plus the turn value of
// (a, d); negative values forbid it. It knows nothing of the product's queue,
// predecessor arrays or store.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <queue>
#include <utility>
#include <vector>

namespace korvo::test {

struct TurnOracle {
  int32_t nodes = 0, links = 0;
  std::vector<int32_t> from, to;              // 1..links
  std::vector<std::vector<int32_t>> leaving;  // node -> links usable when leaving it (unsigned)
  std::vector<double> cost;                   // 1..links
  std::map<std::pair<int32_t, int32_t>, double> turn;
  bool uturn = false;
  std::vector<char> no_uturn_from, no_uturn_to;  // per link, may be empty

  // State id: 2l forward (entered at from), 2l + 1 backward (entered at to).
  static int32_t state(int32_t l, bool fwd) { return 2 * l + (fwd ? 0 : 1); }
  int32_t exit_of(int32_t s) const { return s % 2 == 0 ? to[s / 2] : from[s / 2]; }

  // Best cost per state from node `source` (1e38 unreached).
  std::vector<double> run(int32_t source) const {
    std::vector<double> best(2 * static_cast<std::size_t>(links) + 2, 1e38);
    using Q = std::pair<double, int32_t>;
    std::priority_queue<Q, std::vector<Q>, std::greater<Q>> pq;
    auto relax = [&](int32_t a, int32_t v, double g) {
      for (const int32_t d : leaving[v]) {
        double t = 0;
        if (a != 0) {
          if (d == a) {
            if (!uturn) continue;
            if (!no_uturn_from.empty() && from[a] == v && no_uturn_from[a]) continue;
            if (!no_uturn_to.empty() && to[a] == v && no_uturn_to[a]) continue;
          }
          auto it = turn.find({a, d});
          if (it != turn.end()) t = it->second;
          if (t < 0) continue;
        }
        const int32_t s = state(d, from[d] == v);
        const double c = g + cost[d] + t;
        if (c < best[s]) {
          best[s] = c;
          pq.push({c, s});
        }
      }
    };
    relax(0, source, 0);
    while (!pq.empty()) {
      auto [c, s] = pq.top();
      pq.pop();
      if (c > best[s]) continue;
      relax(s / 2, exit_of(s), c);
    }
    return best;
  }

  // Cheapest arrival at each node; 0 at the source.
  std::vector<double> node_costs(int32_t source, const std::vector<double>& best) const {
    std::vector<double> n(static_cast<std::size_t>(nodes) + 1, 1e38);
    for (int32_t s = 2; s < static_cast<int32_t>(best.size()); ++s)
      if (best[s] < n[exit_of(s)]) n[exit_of(s)] = best[s];
    n[source] = 0;
    return n;
  }
};

}  // namespace korvo::test
