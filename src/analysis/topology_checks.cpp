#include "analysis/network_checks.h"

#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "base/errors.h"
#include "base/events.h"
#include "network/coords.h"
#include "network/kvbase.h"
#include "network/network.h"
#include "routing/kvcalc.h"

namespace korvo::analysis {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Every setting a check changes for its searches comes back on every way
// out: errors and cancels included.
class SettingsGuard {
 public:
  SettingsGuard(TKorvoBase& b, TKVcalc& c)
      : b_(b), c_(c), n_(b.net()), slots_(n_.slots), alpha_(c.Alpha), dist_(c.CostDist), time_(c.CostTime),
        units_(b.units()) {}
  ~SettingsGuard() {
    n_.slots = slots_;
    ++n_.cost_version;
    c_.Alpha = alpha_;
    c_.CostDist = dist_;
    c_.CostTime = time_;
    if (b_.units() != units_) b_.set_units(units_);
    c_.reset_max_link_cost();
    c_.mark_stale();
  }
  SettingsGuard(const SettingsGuard&) = delete;
  SettingsGuard& operator=(const SettingsGuard&) = delete;

  void both_ways() {
    for (int32_t& s : n_.slots) s = std::abs(s);
    ++n_.cost_version;
  }
  void pure_distance() {
    c_.Alpha = 1;
    c_.CostDist = 1;
    c_.CostTime = 0;
    c_.reset_max_link_cost();
  }
  void kilometres() {
    if (b_.units() != Km) b_.set_units(Km);
    c_.reset_max_link_cost();
  }

 private:
  TKorvoBase& b_;
  TKVcalc& c_;
  Network& n_;
  FlatArray<int32_t> slots_;
  float alpha_, dist_, time_;
  TUnit units_;
};

std::vector<float>& fresh_values(TKVcalc& c, const Network& n, float v) {
  c.LinkSource.assign(static_cast<std::size_t>(n.link_count) + 1, v);
  c.LinkSource[0] = 0;
  return c.LinkSource;
}

bool is_loop(const Network& n, int32_t l) { return n.from[l] != 0 && n.from[l] == n.to[l]; }

int32_t other_end(const Network& n, int32_t l, int32_t v) { return n.from[l] == v ? n.to[l] : n.from[l]; }

// The slot of link l in node v's list; null when absent.
int32_t* slot_of(Network& n, int32_t v, int32_t l) {
  if (!n.valid_node(v)) return nullptr;
  int32_t* s = n.links_of(v);
  for (int32_t k = 0; k < n.valency(v); ++k)
    if (std::abs(s[k]) == l) return s + k;
  return nullptr;
}

bool leavable(Network& n, int32_t v, int32_t l) {
  const int32_t* s = slot_of(n, v, l);
  return s && *s > 0;
}

void set_blocked(Network& n, int32_t l, bool blocked) {
  ++n.cost_version;
  for (int32_t v : {n.from[l], n.to[l]}) {
    int32_t* s = slot_of(n, v, l);
    if (s) *s = blocked ? -std::abs(*s) : std::abs(*s);
  }
}

bool reached(const TKVcalc& c, int32_t v) { return c.result_cost(v) < kUnreached; }

void search_from(TKVcalc& c, int32_t v) {
  const int32_t rc = c.SearchAll(v, StopAll, 0, 0, 0, 0);
  if (rc < 0) throw KvError(rc);
}

// Route links (unsigned) of the last route search, listed from its target.
std::vector<int32_t> route_links(TKVcalc& c, int32_t target) {
  std::vector<int32_t> out;
  const int32_t m = c.RouteFind(target);
  for (int32_t i = 1; i < m; ++i) out.push_back(std::abs(c.RouteLinks[i]));
  return out;
}

}  // namespace

// ---- parts of the network ----

int32_t sub_networks(TKorvoBase& b, TKVcalc& c) {
  Network& n = b.require_net();
  check(!b.turnmode(), kNotInTurnmode);
  SettingsGuard guard(b, c);
  guard.both_ways();
  std::vector<float>& val = fresh_values(c, n, -1);
  for (int32_t l = 1; l <= n.link_count; ++l)
    if (!(n.length[l] > 0)) val[l] = 0;
  auto label_reached = [&](float k) {
    for (int32_t v = 1; v <= n.node_count; ++v) {
      if (!reached(c, v)) continue;
      for (int32_t s = n.first[v]; s < n.first[v + 1]; ++s)
        if (val[std::abs(n.slots[s])] < 0) val[std::abs(n.slots[s])] = k;
    }
  };
  int32_t parts = 0;
  if (n.node_count >= 1) {
    search_from(c, 1);
    label_reached(0);
  }
  for (int32_t l = 1; l <= n.link_count; ++l) {
    if (val[l] >= 0 || !n.valid_node(n.from[l])) continue;
    search_from(c, n.from[l]);
    label_reached(static_cast<float>(++parts));
  }
  return parts;
}

int32_t one_way_traps(TKorvoBase& b, TKVcalc& c) {
  Network& n = b.require_net();
  SettingsGuard guard(b, c);
  std::vector<float>& val = fresh_values(c, n, 0);
  std::vector<uint8_t> fine(static_cast<std::size_t>(n.link_count) + 1, 0);
  int32_t traps = 0;
  for (int32_t l = 1; l <= n.link_count; ++l) {
    if (fine[l] || !n.valid_node(n.from[l])) continue;
    const bool fwd = leavable(n, n.from[l], l), bwd = leavable(n, n.to[l], l);
    if (fwd == bwd) continue;
    const int32_t start = fwd ? n.from[l] : n.to[l];
    const int32_t arrive = fwd ? n.to[l] : n.from[l];
    if (c.SearchRoute(arrive, start) >= 0) {
      fine[l] = 1;
      for (int32_t r : route_links(c, start)) fine[r] = 1;
    } else {
      val[l] = 1;
      ++traps;
    }
  }
  return traps;
}

int32_t unused_links(TKorvoBase& b, TKVcalc& c) {
  Network& n = b.require_net();
  SettingsGuard guard(b, c);
  std::vector<float>& val = fresh_values(c, n, 0);
  for (int32_t l = 1; l <= n.link_count; ++l) val[l] = n.length[l] > 0 ? 1.0f : 0.0f;
  std::vector<uint8_t> searched(static_cast<std::size_t>(n.node_count) + 1, 0);
  const bool turn = b.turnmode();
  for (int32_t cursor = 1; cursor <= n.link_count; ++cursor) {
    const int32_t src = n.from[cursor];
    if (val[cursor] != 1 || !n.valid_node(src) || searched[src]) continue;
    searched[src] = 1;
    search_from(c, src);
    // Every link's ends are read below: the node arrays answer that faster.
    c.own_node_results();
    for (int32_t l = 1; l <= n.link_count; ++l) {
      if (val[l] != 1) continue;
      bool used;
      if (turn) {
        // A link is used when the search tree settled it in either direction.
        used = c.LinkPredFwd[l] != kUnsettled || c.LinkPredBwd[l] != kUnsettled;
      } else {
        const int32_t a = n.from[l], z = n.to[l];
        auto tree_link = [&](int32_t node, int32_t pred) {
          return reached(c, node) && c.result_pred(node) == pred && (c.result_link(node) == 0 || c.result_link(node) == l);
        };
        used = a != z && (tree_link(z, a) || tree_link(a, z));
      }
      if (used) val[l] = 0;
    }
  }
  int32_t count = 0;
  for (int32_t l = 1; l <= n.link_count; ++l) {
    if (val[l] == 1 && is_loop(n, l)) val[l] = 2;
    count += val[l] == 1;
  }
  return count;
}

// ---- dead ends and bridges ----

int32_t dead_ends(TKorvoBase& b, TKVcalc& c, int32_t mode) {
  Network& n = b.require_net();
  check(mode >= 1 && mode <= 3, kOutOfBounds);
  Progress2 progress(b.OnAnalyzeProgress);
  progress.report(0);
  SettingsGuard guard(b, c);
  std::vector<float>& val = fresh_values(c, n, 0);
  for (int32_t l = 1; l <= n.link_count; ++l)
    if (is_loop(n, l)) val[l] = 2;
  const double walk_share = mode == 1 ? 100 : 10;
  for (int32_t v = 1; v <= n.node_count; ++v) {
    progress.report(static_cast<int>(std::lround(walk_share * v / n.node_count)));
    if (n.valency(v) != 1) continue;
    int32_t l = std::abs(n.links_of(v)[0]);
    int32_t cur = v;
    while (val[l] == 0) {
      val[l] = 1;
      cur = other_end(n, l, cur);
      int32_t open = 0, next = 0;
      for (int32_t s = n.first[cur]; s < n.first[cur + 1]; ++s) {
        const int32_t d = std::abs(n.slots[s]);
        if (val[d] == 0) ++open, next = d;
      }
      if (open != 1) break;
      l = next;
    }
  }
  if (mode >= 2) {
    guard.both_ways();
    guard.pure_distance();
    const double span = mode == 2 ? 90 : 80;
    for (int32_t l = 1; l <= n.link_count; ++l) {
      progress.report(static_cast<int>(std::lround(10 + span * l / n.link_count)));
      if (val[l] != 0 || !(n.length[l] > 0) || !n.valid_node(n.from[l])) continue;
      set_blocked(n, l, true);
      if (c.SearchRoute(n.from[l], n.to[l]) >= 0) {
        val[l] = 4;
        for (int32_t r : route_links(c, n.to[l]))
          if (val[r] == 0) val[r] = 4;
      } else {
        val[l] = 3;
      }
      set_blocked(n, l, false);
    }
    for (int32_t l = 1; l <= n.link_count; ++l)
      if (val[l] == 4) val[l] = 0;
  }
  if (mode == 3) {
    for (int32_t l = 1; l <= n.link_count; ++l)
      if (val[l] != 0 && n.valid_node(n.from[l])) set_blocked(n, l, true);
    float largest = 0;
    std::vector<int32_t> part;
    for (int32_t l = 1; l <= n.link_count; ++l) {
      progress.report(static_cast<int>(std::lround(90 + 10.0 * l / n.link_count)));
      if (val[l] != 3) continue;
      for (int32_t end : {n.from[l], n.to[l]}) {
        bool open = false;
        for (int32_t s = n.first[end]; s < n.first[end + 1]; ++s) open |= val[std::abs(n.slots[s])] == 0;
        if (!open) continue;
        search_from(c, end);
        part.clear();
        for (int32_t v = 1; v <= n.node_count; ++v) {
          if (!reached(c, v)) continue;
          for (int32_t s = n.first[v]; s < n.first[v + 1]; ++s) {
            const int32_t d = std::abs(n.slots[s]);
            if (val[d] == 0) {
              val[d] = -1;  // collected once even when both its ends were reached
              part.push_back(d);
            }
          }
        }
        const float label = 5.0f + static_cast<float>(part.size());
        for (int32_t d : part) val[d] = label;
        if (label > largest) largest = label;
      }
    }
    for (int32_t l = 1; l <= n.link_count; ++l) {
      if (val[l] < 5) continue;
      val[l] = val[l] == largest ? 0.0f : 4.0f;
    }
  }
  progress.report(0);
  return 0;
}

int32_t parallel_links(TKorvoBase& b, TKVcalc& c) {
  Network& n = b.require_net();
  Progress2 progress(b.OnAnalyzeProgress);
  progress.report(0);
  std::vector<float>& val = fresh_values(c, n, 0);
  for (int32_t l = 1; l <= n.link_count; ++l)
    if (is_loop(n, l)) val[l] = 1;
  float g = 10;
  std::vector<int32_t> group;
  for (int32_t v = 1; v <= n.node_count; ++v) {
    if (n.valency(v) <= 1) continue;
    progress.report(static_cast<int>(100.0 * v / n.node_count));
    const int32_t* s = n.links_of(v);
    for (int32_t i = 0; i < n.valency(v); ++i) {
      const int32_t a = std::abs(s[i]);
      if (val[a] != 0) continue;
      const int32_t w = other_end(n, a, v);
      group.assign(1, a);
      for (int32_t j = i + 1; j < n.valency(v); ++j) {
        const int32_t d = std::abs(s[j]);
        if (d != a && val[d] == 0 && other_end(n, d, v) == w && std::find(group.begin(), group.end(), d) == group.end())
          group.push_back(d);
      }
      if (group.size() < 2) continue;
      int32_t shortest;
      if (n.length[group[0]] < n.length[group[1]]) {
        shortest = group[0];
        val[group[1]] = -g;
      } else {
        shortest = group[1];
        val[group[0]] = -g;
      }
      val[shortest] = g;
      for (std::size_t k = 2; k < group.size(); ++k) {
        const int32_t d = group[k];
        if (n.length[d] < n.length[shortest]) {
          val[shortest] = -g;
          val[d] = g;
          shortest = d;
        } else {
          val[d] = -g;
        }
      }
      g += 1;
    }
  }
  progress.report(0);
  return 0;
}

// ---- roundabouts ----

namespace {

struct RingXY {
  double x, y;
};

bool circumcentre(RingXY a, RingXY b, RingXY c, RingXY& out) {
  const double d = 2 * (a.x * (b.y - c.y) + b.x * (c.y - a.y) + c.x * (a.y - b.y));
  if (d == 0) return false;
  const double a2 = a.x * a.x + a.y * a.y, b2 = b.x * b.x + b.y * b.y, c2 = c.x * c.x + c.y * c.y;
  out = {(a2 * (b.y - c.y) + b2 * (c.y - a.y) + c2 * (a.y - b.y)) / d,
         (a2 * (c.x - b.x) + b2 * (a.x - c.x) + c2 * (b.x - a.x)) / d};
  return true;
}

}  // namespace

int32_t roundabouts(TKorvoBase& b, TKVcalc& c, int32_t max_nodes, double max_radius) {
  Network& n = b.require_net();
  check(!b.turnmode(), kNotInTurnmode);
  check(max_nodes >= 2 && max_nodes <= 99, kOutOfBounds);
  Progress1 progress(c.OnCalcProgress);
  progress.report(0);
  SettingsGuard guard(b, c);
  dead_ends(b, c, 1);
  std::vector<float>& val = c.LinkSource;
  for (int32_t l = 1; l <= n.link_count; ++l)
    if (val[l] == 1) val[l] = -1;
  const double radius = b.units() == Miles ? max_radius * b.unit_factor() : max_radius;
  guard.pure_distance();
  guard.kilometres();
  const Metric m = metric_of(b);

  auto candidate = [&](int32_t l) {
    if (val[l] != 0 || !n.valid_node(n.from[l]) || !n.valid_node(n.to[l])) return false;
    const int32_t va = n.valency(n.from[l]), vz = n.valency(n.to[l]);
    return (va == 3 || vz == 3) && (va + vz == 5 || va + vz == 6);
  };
  // The route of the last search (target first), when it passes the tests both passes share.
  std::vector<int32_t> nodes, route;
  double ring = 0;
  auto shared_tests = [&](int32_t cand, int32_t target) {
    const int32_t count = c.RouteFind(target);
    if (count < 3 || count > max_nodes) return false;
    nodes.assign(c.RouteNodes.begin() + 1, c.RouteNodes.begin() + 1 + count);
    route.assign(c.RouteLinks.begin() + 1, c.RouteLinks.begin() + count);
    for (std::size_t i = 1; i < route.size(); ++i)
      if (val[std::abs(route[i])] > 0) return false;
    int32_t three = 0;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      const int32_t v = n.valency(nodes[i]);
      three += v == 3;
      if (i > 0 && i + 1 < nodes.size() && v != 2 && v != 3) return false;
    }
    if (three < 3) return false;
    ring = n.length[cand];
    for (int32_t r : route) ring += n.length[std::abs(r)];
    return ring / (2 * kPi) <= radius;
  };
  int32_t found = 0;
  auto accept = [&](int32_t cand) {
    ++found;
    val[cand] = static_cast<float>(found);
    for (int32_t r : route) val[std::abs(r)] = static_cast<float>(found);
  };

  for (int32_t l = 1; l <= n.link_count; ++l) {
    progress.report(static_cast<int>(std::lround(10.0 * l / n.link_count)));
    if (!candidate(l)) continue;
    const bool fwd = leavable(n, n.from[l], l), bwd = leavable(n, n.to[l], l);
    if (fwd == bwd) continue;
    const int32_t arrive = fwd ? n.to[l] : n.from[l], start = fwd ? n.from[l] : n.to[l];
    if (c.SearchRoute(arrive, start) < 0 || !shared_tests(l, start)) continue;
    bool one_way_ring = true;
    for (std::size_t i = 0; i < route.size() && one_way_ring; ++i) {
      const int32_t v = nodes[i];
      for (int32_t s = n.first[v]; s < n.first[v + 1]; ++s)
        if (n.slots[s] == route[i]) one_way_ring = false;
    }
    if (one_way_ring) accept(l);
  }

  for (int32_t l = 1; l <= n.link_count; ++l) {
    progress.report(static_cast<int>(std::lround(10 + 90.0 * l / n.link_count)));
    if (!candidate(l) || !leavable(n, n.from[l], l) || !leavable(n, n.to[l], l)) continue;
    int32_t* slot = slot_of(n, n.from[l], l);
    *slot = -l;
    const bool routed = c.SearchRoute(n.from[l], n.to[l]) >= 0 && shared_tests(l, n.to[l]);
    *slot = l;
    if (!routed) continue;
    const std::size_t count = nodes.size();
    RingXY centre{0, 0};
    for (std::size_t k = 0; k + 2 < count; ++k) {
      RingXY cc;
      if (circumcentre({n.x[nodes[k]], n.y[nodes[k]]}, {n.x[nodes[k + 1]], n.y[nodes[k + 1]]},
                       {n.x[nodes[k + 2]], n.y[nodes[k + 2]]}, cc)) {
        centre.x += cc.x;
        centre.y += cc.y;
      }
    }
    centre.x /= static_cast<double>(count - 2);
    centre.y /= static_cast<double>(count - 2);
    std::vector<double> h(count);
    double mean = 0;
    for (std::size_t i = 0; i < count; ++i) {
      h[i] = raw_distance(m, centre.x, centre.y, n.x[nodes[i]], n.y[nodes[i]]);
      mean += h[i];
    }
    mean /= static_cast<double>(count);
    const double ratio = mean / (ring / (2 * kPi));
    bool round = ratio >= 0.96 && ratio <= 1.1;
    for (std::size_t i = 0; i < count && round; ++i)
      round = h[i] > 0 && std::fabs(h[i] - mean) <= 0.01 && mean / h[i] >= 0.8 && mean / h[i] <= 1.2;
    if (round) accept(l);
  }
  for (int32_t l = 1; l <= n.link_count; ++l)
    if (val[l] == -1) val[l] = 0;
  progress.report(0);
  return found;
}

}  // namespace korvo::analysis
