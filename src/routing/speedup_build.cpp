// Contraction of the node-mode network into the speed-up graph.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <queue>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "network/network.h"
#include "platform/platform.h"
#include "routing/kvcalc.h"
#include "routing/speedup.h"

namespace korvo {

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// One neighbour of a node still in the graph: costs both ways and what each
// cost stands for (see SpeedupGraph's mids).
struct WorkEdge {
  int32_t other;
  float out, in;
  int32_t out_mid, in_mid;
};

struct Work {
  std::vector<std::vector<WorkEdge>> adj;  // by node number
  std::vector<uint8_t> done;

  WorkEdge& edge(int32_t v, int32_t o) {
    for (WorkEdge& e : adj[static_cast<std::size_t>(v)])
      if (e.other == o) return e;
    adj[static_cast<std::size_t>(v)].push_back(WorkEdge{o, kInf, kInf, 0, 0});
    return adj[static_cast<std::size_t>(v)].back();
  }
  // Keeps the cheaper of the present cost and c for a -> b.
  void offer(int32_t a, int32_t b, float c, int32_t mid) {
    WorkEdge& f = edge(a, b);
    if (!(c < f.out)) return;
    f.out = c;
    f.out_mid = mid;
    WorkEdge& r = edge(b, a);
    r.in = c;
    r.in_mid = mid;
  }
};

// Local searches that look for a path avoiding the node being contracted
// that is no dearer than the path over it. They stop early, which only adds
// shortcuts that were not needed, never drops one.
class Witness {
 public:
  explicit Witness(std::size_t nodes) : dist_(nodes, kInf), target_(nodes, 0) {}

  // The nodes the next run looks for: once all are settled their costs are
  // final and the run stops.
  void add_target(int32_t v) {
    if (!target_[static_cast<std::size_t>(v)]) {
      target_[static_cast<std::size_t>(v)] = 1;
      targets_.push_back(v);
    }
  }

  // Costs from s to each target (kInf where not found) avoiding `skip`,
  // searching no further than `bound` and settling at most `limit` nodes.
  void run(const Work& w, int32_t s, int32_t skip, float bound, int32_t limit) {
    clear();
    set(s, 0);
    queue_.push({0.0f, s});
    int32_t settled = 0;
    std::size_t open = targets_.size();
    while (!queue_.empty()) {
      const auto [d, v] = queue_.top();
      queue_.pop();
      if (d > dist_[static_cast<std::size_t>(v)]) continue;
      if (d > bound || ++settled > limit) break;
      if (target_[static_cast<std::size_t>(v)] && --open == 0) break;
      for (const WorkEdge& e : w.adj[static_cast<std::size_t>(v)]) {
        if (e.other == skip || !(e.out < kInf)) continue;
        const float g = d + e.out;
        if (g < dist_[static_cast<std::size_t>(e.other)]) {
          set(e.other, g);
          queue_.push({g, e.other});
        }
      }
    }
    while (!queue_.empty()) queue_.pop();
    for (int32_t t : targets_) target_[static_cast<std::size_t>(t)] = 0;
    targets_.clear();
  }
  float dist(int32_t v) const { return dist_[static_cast<std::size_t>(v)]; }

 private:
  void set(int32_t v, float d) {
    if (dist_[static_cast<std::size_t>(v)] == kInf) touched_.push_back(v);
    dist_[static_cast<std::size_t>(v)] = d;
  }
  void clear() {
    for (int32_t v : touched_) dist_[static_cast<std::size_t>(v)] = kInf;
    touched_.clear();
  }
  std::vector<float> dist_;
  std::vector<int32_t> touched_;
  std::vector<uint8_t> target_;
  std::vector<int32_t> targets_;
  using Item = std::pair<float, int32_t>;
  std::priority_queue<Item, std::vector<Item>, std::greater<Item>> queue_;
};

// The shortcuts contracting v would need: (from, to, cost).
struct Shortcut {
  int32_t a, b;
  float cost;
};

void shortcuts_of(const Work& w, Witness& wit, int32_t v, int32_t limit, std::vector<Shortcut>& out) {
  out.clear();
  const std::vector<WorkEdge>& nb = w.adj[static_cast<std::size_t>(v)];
  for (const WorkEdge& in : nb) {
    if (!(in.in < kInf)) continue;
    float bound = 0;
    bool any = false;
    for (const WorkEdge& o : nb)
      if (o.other != in.other && o.out < kInf) {
        bound = std::max(bound, in.in + o.out);
        any = true;
      }
    if (!any) continue;
    for (const WorkEdge& o : nb)
      if (o.other != in.other && o.out < kInf) wit.add_target(o.other);
    wit.run(w, in.other, v, bound, limit);
    for (const WorkEdge& o : nb) {
      if (o.other == in.other || !(o.out < kInf)) continue;
      const float via = in.in + o.out;
      if (wit.dist(o.other) > via) out.push_back(Shortcut{in.other, o.other, via});
    }
  }
}

void build_work(TKVcalc& calc, const Network& n, Work& w) {
  w.adj.assign(static_cast<std::size_t>(n.node_count) + 1, {});
  w.done.assign(static_cast<std::size_t>(n.node_count) + 1, 0);
  for (int32_t v = 1; v <= n.node_count; ++v) w.adj[static_cast<std::size_t>(v)].reserve(static_cast<std::size_t>(n.valency(v)));
  for (int32_t v = 1; v <= n.node_count; ++v)
    for (int32_t k = n.first[v]; k < n.first[v + 1]; ++k) {
      const int32_t s = n.slots[static_cast<std::size_t>(k)];
      const int32_t d = std::abs(s);
      const int32_t o = n.from[d] + n.to[d] - v;
      if (o == v || o < 1 || o > n.node_count) continue;
      // Both ends list the link: the entry at v says whether it may be left from v.
      if (s > 0 && calc.passes_limits(d)) w.offer(v, o, calc.LinkCost(d), -d);
    }
}

void remove_from(std::vector<WorkEdge>& list, int32_t v) {
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i].other == v) {
      list[i] = list.back();
      list.pop_back();
      return;
    }
}

}  // namespace

SpeedupGraph speedup_contract(TKVcalc& calc, std::vector<int32_t>& order, Progress2* progress, std::size_t max_arcs) {
  const Network& n = calc.base()->require_net();
  const int32_t N = n.node_count;
  calc.apply_cost_defaults();
  Work w;
  build_work(calc, n, w);
  Witness wit(static_cast<std::size_t>(N) + 1);
  std::vector<Shortcut> sc;
  const bool choose = order.empty();
  // Ordering: edge difference plus contracted neighbours, re-evaluated when
  // a node reaches the top of the queue (lazy updates).
  std::vector<int32_t> deleted(static_cast<std::size_t>(N) + 1, 0);
  auto priority = [&](int32_t v) {
    shortcuts_of(w, wit, v, 40, sc);
    return 2 * (static_cast<int32_t>(sc.size()) - static_cast<int32_t>(w.adj[static_cast<std::size_t>(v)].size())) +
           deleted[static_cast<std::size_t>(v)];
  };
  using Item = std::pair<int32_t, int32_t>;
  std::priority_queue<Item, std::vector<Item>, std::greater<Item>> pq;
  // The priority each node was last queued with; older queue items are skipped.
  std::vector<int32_t> queued(static_cast<std::size_t>(choose ? N + 1 : 0), 0);
  if (choose) {
    for (int32_t v = 1; v <= N; ++v) {
      queued[static_cast<std::size_t>(v)] = priority(v);
      pq.push({queued[static_cast<std::size_t>(v)], v});
      if (progress && (v & 0xFFFF) == 0) progress->report(static_cast<int>(20LL * v / N));
    }
  } else if (order.size() != static_cast<std::size_t>(N)) {
    throw KvError(kInternal);
  }

  // The arcs of each contracted node go straight into the graph's arrays,
  // in rank order, heads as node numbers until every rank is known.
  SpeedupGraph g;
  g.first.assign(static_cast<std::size_t>(N) + 1, 0);
  std::vector<int32_t> down_mid;  // merged into g.mid at the end
  {
    std::size_t guess = static_cast<std::size_t>(n.link_count) * 3 / 2 + 1024;
    if (max_arcs) guess = std::min(guess, max_arcs + 1);
    g.head.reserve(guess);
    g.up.reserve(guess);
    g.down.reserve(guess);
    g.mid.reserve(guess);
    down_mid.reserve(guess);
  }
  for (int32_t r = 0; r < N; ++r) {
    int32_t v;
    if (choose) {
      for (;;) {
        const auto [p, c] = pq.top();
        pq.pop();
        if (w.done[static_cast<std::size_t>(c)] || p != queued[static_cast<std::size_t>(c)]) continue;
        const int32_t now = priority(c);
        if (pq.empty() || now <= pq.top().first) {
          v = c;
          break;
        }
        queued[static_cast<std::size_t>(c)] = now;
        pq.push({now, c});
      }
      order.push_back(v);
    } else {
      v = order[static_cast<std::size_t>(r)];
    }
    shortcuts_of(w, wit, v, 1000, sc);
    for (const Shortcut& s : sc) w.offer(s.a, s.b, s.cost, r);
    std::vector<WorkEdge>& mine = w.adj[static_cast<std::size_t>(v)];
    for (const WorkEdge& e : mine) {
      remove_from(w.adj[static_cast<std::size_t>(e.other)], v);
      ++deleted[static_cast<std::size_t>(e.other)];
    }
    w.done[static_cast<std::size_t>(v)] = 1;
    g.first[static_cast<std::size_t>(r)] = static_cast<int32_t>(g.head.size());
    for (const WorkEdge& e : mine) {
      if (!(e.out < kInf) && !(e.in < kInf)) continue;
      if (choose) {
        const std::size_t u = static_cast<std::size_t>(e.other);
        queued[u] = priority(e.other);
        pq.push({queued[u], e.other});
      }
      g.head.push_back(e.other);
      g.up.push_back(e.out);
      g.down.push_back(e.in);
      g.mid.push_back(e.out_mid);
      down_mid.push_back(e.in_mid);
    }
    std::vector<WorkEdge>().swap(mine);
    if (max_arcs && g.head.size() > max_arcs) return SpeedupGraph{};
    if (progress && (r & 0x3FFF) == 0) progress->report(static_cast<int>((choose ? 20 : 0) + (choose ? 80LL : 100LL) * r / N));
  }
  g.first[static_cast<std::size_t>(N)] = static_cast<int32_t>(g.head.size());
  std::vector<std::vector<WorkEdge>>().swap(w.adj);
  std::vector<int32_t>().swap(queued);
  std::vector<int32_t>().swap(deleted);
  decltype(pq)().swap(pq);

  // Heads become ranks and each node's arcs are sorted by head.
  {
    std::vector<int32_t> rank(static_cast<std::size_t>(N) + 1, 0);
    for (int32_t r = 0; r < N; ++r) rank[static_cast<std::size_t>(order[static_cast<std::size_t>(r)])] = r;
    for (int32_t& h : g.head) h = rank[static_cast<std::size_t>(h)];
  }
  std::vector<uint32_t> perm;
  std::vector<int32_t> tmp_i;
  std::vector<float> tmp_f;
  auto permute = [&](auto& v, auto& tmp, std::size_t b) {
    tmp.assign(v.begin() + static_cast<std::ptrdiff_t>(b), v.begin() + static_cast<std::ptrdiff_t>(b + perm.size()));
    for (std::size_t k = 0; k < perm.size(); ++k) v[b + k] = tmp[perm[k]];
  };
  for (int32_t r = 0; r < N; ++r) {
    const std::size_t b = static_cast<std::size_t>(g.first[static_cast<std::size_t>(r)]);
    const std::size_t e = static_cast<std::size_t>(g.first[static_cast<std::size_t>(r) + 1]);
    if (std::is_sorted(g.head.begin() + static_cast<std::ptrdiff_t>(b), g.head.begin() + static_cast<std::ptrdiff_t>(e)))
      continue;
    perm.resize(e - b);
    for (std::size_t k = 0; k < perm.size(); ++k) perm[k] = static_cast<uint32_t>(k);
    std::sort(perm.begin(), perm.end(), [&](uint32_t x, uint32_t y) { return g.head[b + x] < g.head[b + y]; });
    permute(g.head, tmp_i, b);
    permute(g.up, tmp_f, b);
    permute(g.down, tmp_f, b);
    permute(g.mid, tmp_i, b);
    permute(down_mid, tmp_i, b);
  }
  // One mid for both directions where they agree or only one is travelled.
  for (std::size_t a = 0; a < g.mid.size(); ++a) {
    if (!(g.up[a] < kInf)) {
      g.mid[a] = down_mid[a];
    } else if (g.down[a] < kInf && down_mid[a] != g.mid[a]) {
      g.down_mids.push_back({static_cast<int32_t>(a), down_mid[a]});
    }
  }
  std::vector<int32_t>().swap(down_mid);
  g.head.shrink_to_fit();
  g.up.shrink_to_fit();
  g.down.shrink_to_fit();
  g.mid.shrink_to_fit();
  g.down_mids.shrink_to_fit();
  platform::release_free_memory();
  if (progress) progress->report(100);
  return g;
}

// ---- the graph ----

int32_t SpeedupGraph::tail_of(int32_t a) const {
  // The last rank whose arcs start at or before a.
  const auto it = std::upper_bound(first.begin(), first.end() - 1, a);
  return static_cast<int32_t>(it - first.begin()) - 1;
}

int32_t SpeedupGraph::mid_of(int32_t a, bool up_way) const {
  if (!up_way && !down_mids.empty()) {
    const auto it = std::lower_bound(down_mids.begin(), down_mids.end(), a,
                                     [](const std::pair<int32_t, int32_t>& p, int32_t x) { return p.first < x; });
    if (it != down_mids.end() && it->first == a) return it->second;
  }
  return mid[static_cast<std::size_t>(a)];
}

}  // namespace korvo
