#include "routing/speedup.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <queue>
#include <unordered_map>
#include <utility>

#include "base/errors.h"
#include "network/network.h"
#include "routing/kvcalc.h"

namespace korvo {

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
template <class T>
std::size_t bytes_of(const std::vector<T>& v) {
  return v.capacity() * sizeof(T);
}


// Ready to answer node-mode queries under the current settings: customised
// again first when the cost model changed.
bool ready(TKVcalc& c) {
  if (!c.speedup || !c.speedup->enabled || c.speedup->order.empty()) return false;
  TKorvoBase* b = c.base();
  if (!b || !b->loaded() || b->turnmode() || c.hierarchy_on() || c.Alpha != 0) return false;
  if (c.speedup->order.size() != static_cast<std::size_t>(b->net().node_count)) return false;
  c.apply_cost_defaults();
  c.refresh_costs();
  if (!c.slot_costs_nonnegative()) return false;
  SpeedupState& s = *c.speedup;
  const SpeedupMetric m = speedup_metric(c);
  if (!s.customised || !(s.metric == m)) {
    // A cost model that changes between every two queries (a check closing
    // links one by one) is left to the plain search; one that stays for a
    // second query is customised for.
    if (s.customised && !(s.pending && s.pending_metric == m)) {
      s.pending = true;
      s.pending_metric = m;
      return false;
    }
    if (s.failed && s.failed_metric == m) return false;
    s.pending = false;
    s.customised = false;
    s.graph = SpeedupGraph{};
    // From here the speed-up answers; the plain searches make their records
    // again when next needed.
    c.release_plain_records();
    // Two arcs per link keep a large network's structure within its memory
    // bound when contracted here; small ones (and random graphs, which fill
    // up) may take more.
    if (!speedup_read_graph(c))
      s.graph = speedup_contract(c, s.order, nullptr, 2 * static_cast<std::size_t>(c.base()->net().link_count) + 1000000);
    if (s.graph.first.empty()) {
      s.failed = true;
      s.failed_metric = m;
      return false;
    }
    s.failed = false;
    s.metric = m;
    s.customised = true;
  }
  return true;
}

// Search upward from rank `src` over `up` (forward) or `down` (backward)
// costs. visit(node, dist) returns false to stop. A node that a higher one
// already reached reaches more cheaply is not expanded nor visited (stalled):
// its cost is too high, so no best route meets there or passes through it.
template <class Visit>
void search_up(const SpeedupGraph& g, int32_t src, bool forward, SpeedupScratch& sc, Visit&& visit) {
  using Item = std::pair<float, int32_t>;
  std::priority_queue<Item, std::vector<Item>, std::greater<Item>> pq;
  const uint32_t way = forward ? SpeedupGraph::kUp : SpeedupGraph::kDown;
  const uint32_t back = forward ? SpeedupGraph::kDown : SpeedupGraph::kUp;
  const uint32_t* head = g.head.data();
  const float* cost = g.cost.data();
  SpeedupScratch::Entry& s = sc.reach(src);
  s.dist = 0;
  s.arc = -1;
  pq.push({0.0f, src});
  while (!pq.empty()) {
    const auto [d, x] = pq.top();
    pq.pop();
    if (d > sc.dist(x)) continue;
    const int32_t b = g.first[static_cast<std::size_t>(x)], e = g.first[static_cast<std::size_t>(x) + 1];
    bool stalled = false;
    for (int32_t a = b; a < e && !stalled; ++a) {
      const uint32_t h = head[a];
      stalled = (h & back) && sc.dist(static_cast<int32_t>(h & SpeedupGraph::kRank)) + cost[a] < d;
    }
    if (stalled) continue;
    if (!visit(x, d)) break;
    for (int32_t a = b; a < e; ++a) {
      const uint32_t h = head[a];
      if (!(h & way)) continue;
      const float nd = d + cost[a];
      const int32_t y = static_cast<int32_t>(h & SpeedupGraph::kRank);
      SpeedupScratch::Entry& r = sc.reach(y);
      if (nd < r.dist) {
        r.dist = nd;
        r.arc = a;
        pq.push({nd, y});
      }
    }
  }
}

// A node a backward search reached: its cost to the target and the arc it
// was reached by.
struct Reached {
  int32_t node;
  float dist;
  int32_t arc;
};

// The backward search from rank t, by node.
std::vector<Reached> backward(SpeedupState& st, int32_t t) {
  SpeedupScratch& sc = st.scratch;
  search_up(st.graph, t, false, sc, [](int32_t, float) { return true; });
  std::vector<Reached> out;
  out.reserve(sc.touched().size());
  for (int32_t x : sc.touched()) {
    const SpeedupScratch::Entry* e = sc.find(x);
    out.push_back(Reached{x, e->dist, e->arc});
  }
  sc.clear();
  std::sort(out.begin(), out.end(), [](const Reached& a, const Reached& b) { return a.node < b.node; });
  return out;
}

const Reached* find(const std::vector<Reached>& list, int32_t node) {
  const auto it = std::lower_bound(list.begin(), list.end(), node, [](const Reached& r, int32_t v) { return r.node < v; });
  return it != list.end() && it->node == node ? &*it : nullptr;
}

int32_t tail_of(const SpeedupGraph& g, int32_t a) { return g.tail_of(a); }

// The arc from rank low to rank high travelled the given way, or -1.
int32_t find_arc(const SpeedupGraph& g, int32_t low, int32_t high, bool up) {
  const auto b = g.head.begin() + g.first[static_cast<std::size_t>(low)];
  const auto e = g.head.begin() + g.first[static_cast<std::size_t>(low) + 1];
  auto it = std::lower_bound(b, e, static_cast<uint32_t>(high),
                             [](uint32_t h, uint32_t r) { return (h & SpeedupGraph::kRank) < r; });
  for (; it != e && (*it & SpeedupGraph::kRank) == static_cast<uint32_t>(high); ++it)
    if (*it & (up ? SpeedupGraph::kUp : SpeedupGraph::kDown)) return static_cast<int32_t>(it - g.head.begin());
  return -1;
}

int32_t arc_between(const SpeedupGraph& g, int32_t low, int32_t high, bool up) {
  const int32_t a = find_arc(g, low, high, up);
  if (a < 0) throw KvError(kInternal);
  return a;
}

// True when link d may be left from node v (its slot there is open and the
// limits pass it).
bool leaves(const TKVcalc& c, const Network& n, int32_t d, int32_t v) {
  if (!c.passes_limits(d)) return false;
  for (int32_t k = n.first[v]; k < n.first[v + 1]; ++k)
    if (n.slots[static_cast<std::size_t>(k)] == d) return true;
  return false;
}

// Appends the original links (signed as travelled) of arc a, travelled up
// (tail to head) or down. `stack` is scratch.
struct Step {
  int32_t arc, tail;
  bool up;
};
void unpack(const SpeedupGraph& g, const Network& n, const std::vector<int32_t>& order, int32_t a, bool up,
            std::vector<int32_t>& out, std::vector<Step>& stack) {
  stack.clear();
  stack.push_back({a, tail_of(g, a), up});
  while (!stack.empty()) {
    const Step s = stack.back();
    stack.pop_back();
    const int32_t x = s.tail, y = g.head_of(s.arc);
    const int32_t mid = g.mid[static_cast<std::size_t>(s.arc)];
    const int32_t start = s.up ? x : y, end = s.up ? y : x;
    if (mid < 0) {
      const int32_t l = -mid;
      out.push_back(n.from[l] == order[static_cast<std::size_t>(start)] ? l : -l);
      continue;
    }
    // start -> mid travels arc (mid, start) down, mid -> end arc (mid, end) up.
    stack.push_back({arc_between(g, mid, end, true), mid, true});
    stack.push_back({arc_between(g, mid, start, false), mid, false});
  }
}
void unpack(const SpeedupGraph& g, const Network& n, const std::vector<int32_t>& order, int32_t a, bool up,
            std::vector<int32_t>& out) {
  std::vector<Step> stack;
  unpack(g, n, order, a, up, out, stack);
}

// Links from rank s to rank t over meeting rank m, after both searches.
void path_links(const SpeedupState& st, const Network& n, int32_t s, int32_t m, std::vector<int32_t>& out) {
  const SpeedupGraph& g = st.graph;
  std::vector<int32_t> arcs;
  for (int32_t x = m; x != s;) {
    const int32_t a = st.scratch.arc(x);
    arcs.push_back(a);
    x = tail_of(g, a);
  }
  out.clear();
  for (auto it = arcs.rbegin(); it != arcs.rend(); ++it) unpack(g, n, st.order, *it, true, out);
}

// The link costs (and extras) of the arcs one matrix travels, each arc
// unpacked once per direction: many routes share their upper arcs. Costs
// are kept per link, not summed, since a float sum depends on where it starts.
class ArcLinks {
 public:
  ArcLinks(const TKVcalc& c, const SpeedupState& st, bool extras) : c_(c), st_(st), extras_(extras) {}
  struct Span {
    const float* cost;
    const float* extra;
    std::size_t size;
  };
  Span get(int32_t arc, bool up) {
    const uint64_t key = static_cast<uint64_t>(arc) * 2 + (up ? 1 : 0);
    auto [it, fresh] = at_.try_emplace(key, std::pair<std::size_t, std::size_t>{cost_.size(), 0});
    if (fresh) {
      links_.clear();
      unpack(st_.graph, c_.base()->net(), st_.order, arc, up, links_, stack_);
      for (int32_t l : links_) {
        const int32_t d = std::abs(l);
        cost_.push_back(c_.LinkCost(d));
        if (extras_) extra_.push_back(c_.LinkExtra(d));
      }
      it->second.second = links_.size();
    }
    const std::size_t off = it->second.first;
    return Span{cost_.data() + off, extras_ ? extra_.data() + off : nullptr, it->second.second};
  }

 private:
  const TKVcalc& c_;
  const SpeedupState& st_;
  const bool extras_;
  std::unordered_map<uint64_t, std::pair<std::size_t, std::size_t>> at_;
  std::vector<float> cost_, extra_;
  std::vector<int32_t> links_;
  std::vector<Step> stack_;
};

}  // namespace

bool speedup_graph_sound(TKVcalc& c, const SpeedupGraph& g, const std::vector<int32_t>& order) {
  const Network& n = c.base()->require_net();
  const std::size_t N = order.size();
  const std::size_t A = g.head.size();
  constexpr uint32_t kWays = SpeedupGraph::kUp | SpeedupGraph::kDown;
  if (g.first.size() != N + 1 || g.cost.size() != A || g.mid.size() != A) return false;
  if (g.first[0] != 0 || static_cast<std::size_t>(g.first[N]) != A) return false;
  for (std::size_t r = 0; r < N; ++r)
    if (g.first[r + 1] < g.first[r]) return false;
  // Heads above their tail, rising; arcs to one head take each way once.
  for (std::size_t r = 0; r < N; ++r) {
    uint32_t prev = 0, ways = 0;  // the previous arc's head, and the ways taken to it
    for (int32_t a = g.first[r]; a < g.first[r + 1]; ++a) {
      const uint32_t h = g.head[static_cast<std::size_t>(a)], rank = h & SpeedupGraph::kRank;
      if (!(h & kWays) || rank <= r || rank >= N || rank < prev) return false;
      if (rank != prev) ways = 0;
      if (ways & h) return false;
      ways |= h & kWays;
      prev = rank;
    }
  }
  // Every cost is that of its link, or the sum over its middle as the
  // contraction adds it.
  for (std::size_t r = 0; r < N; ++r)
    for (int32_t a = g.first[r]; a < g.first[r + 1]; ++a) {
      const float cost = g.cost[static_cast<std::size_t>(a)];
      const int32_t mid = g.mid[static_cast<std::size_t>(a)];
      const int32_t t = static_cast<int32_t>(r), h = g.head_of(a);
      if (!(cost < std::numeric_limits<float>::infinity())) return false;
      for (const bool up : {true, false}) {
        if (!g.goes(a, up)) continue;
        const int32_t start = up ? t : h, end = up ? h : t;
        if (mid < 0) {
          if (mid == std::numeric_limits<int32_t>::min() || -mid > n.link_count) return false;
          const int32_t d = -mid;
          const int32_t sv = order[static_cast<std::size_t>(start)], ev = order[static_cast<std::size_t>(end)];
          if (!((n.from[d] == sv && n.to[d] == ev) || (n.from[d] == ev && n.to[d] == sv))) return false;
          if (!leaves(c, n, d, sv) || !(cost == c.LinkCost(d))) return false;
          continue;
        }
        // start -> mid travels arc (mid, start) down, mid -> end arc (mid, end) up.
        if (mid >= t) return false;
        const int32_t a1 = find_arc(g, mid, start, false), a2 = find_arc(g, mid, end, true);
        if (a1 < 0 || a2 < 0) return false;
        const float via = g.cost[static_cast<std::size_t>(a1)] + g.cost[static_cast<std::size_t>(a2)];
        if (!(cost == via)) return false;
      }
    }
  return true;
}

void SpeedupScratch::clear() {
  // Every slot is found while all still stand (a cleared slot would cut the
  // probe sequence of those after it), then emptied.
  for (int32_t& r : touched_) r = static_cast<int32_t>(place(r));
  for (int32_t i : touched_) table_[static_cast<std::size_t>(i)].rank = -1;
  touched_.clear();
}

void SpeedupScratch::grow() {
  std::vector<Entry> old(table_.size() * 2, Entry{-1, 0, 0});
  old.swap(table_);
  --shift_;
  for (const Entry& e : old)
    if (e.rank != -1) table_[place(e.rank)] = e;
}

std::size_t SpeedupGraph::bytes() const { return bytes_of(first) + bytes_of(head) + bytes_of(cost) + bytes_of(mid); }

std::size_t SpeedupState::bytes() const {
  return graph.bytes() + bytes_of(order) + bytes_of(rank) + scratch.bytes() +
         bytes_of(written);
}

void speedup_drop(TKVcalc& calc) {
  if (!calc.speedup) return;
  const bool on = calc.speedup->enabled;
  *calc.speedup = SpeedupState{};
  calc.speedup->enabled = on;
}

void set_speedup(TKVcalc& calc, bool on) {
  if (!calc.speedup) calc.speedup = std::make_unique<SpeedupState>();
  calc.speedup->enabled = on;
}

bool get_speedup(TKVcalc& calc) {
  if (!calc.speedup || !calc.speedup->enabled || calc.speedup->order.empty()) return false;
  const TKorvoBase* b = calc.base();
  return b && b->loaded() && !b->turnmode() && !calc.hierarchy_on() && calc.Alpha == 0 &&
         calc.speedup->order.size() == static_cast<std::size_t>(b->net().node_count);
}

SpeedupMetric speedup_metric(TKVcalc& c) {
  SpeedupMetric m;
  m.cost_dist = c.CostDist;
  m.cost_time = c.CostTime;
  m.unit = c.base()->unit_factor();
  std::memcpy(m.limits, c.LimitValues, sizeof m.limits);
  m.limits_active = c.limits_active();
  m.net_version = c.base()->net().cost_version;
  m.calc_epoch = c.cost_epoch();
  return m;
}

// ---- queries ----

bool speedup_route(TKVcalc& c, int32_t from, int32_t to, float* result) {
  if (from == to || !ready(c)) return false;
  SpeedupState& st = *c.speedup;
  const Network& n = c.base()->net();
  const SpeedupGraph& g = st.graph;
  const int32_t s = st.rank[static_cast<std::size_t>(from)], t = st.rank[static_cast<std::size_t>(to)];
  const std::vector<Reached> back = backward(st, t);
  float best = kInf;
  int32_t meet = -1;
  search_up(g, s, true, st.scratch, [&](int32_t x, float d) {
    if (!(d < best)) return false;
    if (const Reached* r = find(back, x); r && d + r->dist < best) {
      best = d + r->dist;
      meet = x;
    }
    return true;
  });
  std::vector<int32_t> links;
  if (meet >= 0 && best < kUnreached) {
    path_links(st, n, s, meet, links);
    for (int32_t x = meet; x != t;) {
      const int32_t a = find(back, x)->arc;
      unpack(g, n, st.order, a, false, links);
      x = tail_of(g, a);
    }
  }
  st.scratch.clear();
  // Unreachable: the plain search works out what it leaves behind (the
  // closest node reached, the whole reached area).
  if (meet < 0 || !(best < kUnreached)) return false;

  // Nodes along the route; a cycle (possible only over zero-cost links) is cut out.
  std::vector<int32_t> nodes{from}, kept_links;
  nodes.reserve(links.size() + 1);
  for (int32_t l : links) {
    const int32_t d = std::abs(l);
    nodes.push_back(l > 0 ? n.to[d] : n.from[d]);
  }
  std::vector<int32_t> sorted = nodes;
  std::sort(sorted.begin(), sorted.end());
  const bool cycle = std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end();
  if (!cycle) {
    kept_links = std::move(links);
  } else {
    nodes.resize(1);
    std::unordered_map<int32_t, std::size_t> at{{from, 0}};
    for (int32_t l : links) {
      const int32_t d = std::abs(l);
      const int32_t next = l > 0 ? n.to[d] : n.from[d];
      if (auto it = at.find(next); it != at.end()) {
        for (std::size_t k = it->second + 1; k < nodes.size(); ++k) at.erase(nodes[k]);
        nodes.resize(it->second + 1);
        kept_links.resize(it->second);
        continue;
      }
      at.emplace(next, nodes.size());
      nodes.push_back(next);
      kept_links.push_back(l);
    }
  }

  if (st.written_epoch == c.result_epoch) {
    for (int32_t v : st.written) {
      c.NodeCost[v] = kUnreached;
      c.NodePred[v] = kUnsettled;
      c.NodeLink[v] = 0;
      if (c.ExtraKept && static_cast<std::size_t>(v) < c.NodeExtra.size()) c.NodeExtra[v] = kUnreached;
    }
  } else {
    c.reset_results();
  }
  c.own_node_results();
  st.written = nodes;
  st.written_epoch = c.result_epoch;
  float cost = 0, extra = 0;
  c.NodeCost[from] = 0;
  c.NodePred[from] = 0;
  c.NodeLink[from] = 0;
  if (c.ExtraKept) c.NodeExtra[from] = 0;
  for (std::size_t k = 0; k < kept_links.size(); ++k) {
    const int32_t d = std::abs(kept_links[k]);
    const int32_t v = nodes[k + 1];
    cost = c.LinkCost(d) + cost;
    extra = c.LinkExtra(d) + extra;
    c.NodeCost[v] = cost;
    c.NodePred[v] = nodes[k];
    c.NodeLink[v] = d;
    if (c.ExtraKept) c.NodeExtra[v] = extra;
  }
  c.closest_reset();
  c.ClosestNode = to;
  c.ClosestAirDist = 0;
  *result = cost;
  return true;
}

bool speedup_matrix(TKVcalc& c, const int32_t* sources, int32_t n_src, const int32_t* targets, int32_t n_tgt,
                    float* cost, float* extra, const float* start_cost, const float* start_extra) {
  if (n_src < 0 || n_tgt < 0 || !ready(c)) return false;
  const Network& n = c.base()->net();
  for (int32_t i = 0; i < n_src; ++i)
    if (!n.valid_node(sources[i])) return false;
  for (int32_t j = 0; j < n_tgt; ++j)
    if (!n.valid_node(targets[j])) return false;
  SpeedupState& st = *c.speedup;
  const SpeedupGraph& g = st.graph;

  // Every target's backward search space, in buckets by node.
  struct Entry {
    int32_t node, target;
    float dist;
    int32_t arc;
  };
  std::vector<Entry> buckets;
  std::vector<std::vector<Reached>> back(static_cast<std::size_t>(n_tgt));
  for (int32_t j = 0; j < n_tgt; ++j) {
    back[static_cast<std::size_t>(j)] = backward(st, st.rank[static_cast<std::size_t>(targets[j])]);
    for (const Reached& r : back[static_cast<std::size_t>(j)]) buckets.push_back(Entry{r.node, j, r.dist, r.arc});
  }
  std::sort(buckets.begin(), buckets.end(),
            [](const Entry& a, const Entry& b) { return a.node != b.node ? a.node < b.node : a.target < b.target; });

  // Cost and extra from the source to the nodes of its upward tree that
  // routes meet at, by rank, summed link by link from 0 as the plain search
  // sums them. A few thousand at most: a map, not two arrays by node.
  std::unordered_map<int32_t, std::pair<float, float>> pre;
  std::vector<int32_t> chain;
  ArcLinks arc_links(c, st, extra != nullptr);
  auto prefix = [&](int32_t m) -> const std::pair<float, float>& {
    chain.clear();
    int32_t x = m;
    auto at = pre.find(x);
    while (at == pre.end()) {
      const int32_t a = st.scratch.arc(x);
      chain.push_back(a);
      x = tail_of(g, a);
      at = pre.find(x);
    }
    float cs = at->second.first, es = at->second.second;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      const ArcLinks::Span sp = arc_links.get(*it, true);
      for (std::size_t k = 0; k < sp.size; ++k) cs = sp.cost[k] + cs;
      if (sp.extra)
        for (std::size_t k = 0; k < sp.size; ++k) es = sp.extra[k] + es;
      at = pre.insert_or_assign(g.head_of(*it), std::pair<float, float>{cs, es}).first;
    }
    return at->second;
  };

  std::vector<float> best(static_cast<std::size_t>(n_tgt));
  std::vector<int32_t> meet(static_cast<std::size_t>(n_tgt));
  for (int32_t i = 0; i < n_src; ++i) {
    std::fill(best.begin(), best.end(), kInf);
    std::fill(meet.begin(), meet.end(), -1);
    const int32_t s = st.rank[static_cast<std::size_t>(sources[i])];
    search_up(g, s, true, st.scratch, [](int32_t, float) { return true; });
    pre.clear();
    const std::pair<float, float> start{start_cost ? start_cost[i] : 0, start_extra ? start_extra[i] : 0};
    pre.emplace(s, start);
    for (int32_t x : st.scratch.touched()) {
      const float d = st.scratch.dist(x);
      auto it = std::lower_bound(buckets.begin(), buckets.end(), x, [](const Entry& e, int32_t v) { return e.node < v; });
      for (; it != buckets.end() && it->node == x; ++it) {
        const float v = d + it->dist;
        if (v < best[static_cast<std::size_t>(it->target)]) {
          best[static_cast<std::size_t>(it->target)] = v;
          meet[static_cast<std::size_t>(it->target)] = x;
        }
      }
    }
    for (int32_t j = 0; j < n_tgt; ++j) {
      float* out = cost + static_cast<std::size_t>(i) * static_cast<std::size_t>(n_tgt) + static_cast<std::size_t>(j);
      float* ex = extra ? extra + (out - cost) : nullptr;
      const float b = best[static_cast<std::size_t>(j)];
      if (sources[i] == targets[j]) {
        *out = start.first;
        if (ex) *ex = start.second;
        continue;
      }
      if (!(b < kUnreached)) {
        *out = kUnreached;
        if (ex) *ex = kUnreached;
        continue;
      }
      const int32_t m = meet[static_cast<std::size_t>(j)];
      const int32_t t = st.rank[static_cast<std::size_t>(targets[j])];
      const auto [cs0, es0] = prefix(m);
      float cs = cs0, es = es0;
      for (int32_t x = m; x != t;) {
        const int32_t a = find(back[static_cast<std::size_t>(j)], x)->arc;
        const ArcLinks::Span sp = arc_links.get(a, false);
        for (std::size_t k = 0; k < sp.size; ++k) cs = sp.cost[k] + cs;
        if (sp.extra)
          for (std::size_t k = 0; k < sp.size; ++k) es = sp.extra[k] + es;
        x = tail_of(g, a);
      }
      *out = cs < kUnreached ? cs : kUnreached;
      if (ex) *ex = es;
    }
    st.scratch.clear();
  }
  return true;
}

}  // namespace korvo
