// Contraction of the node-mode network into the speed-up graph.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <queue>
#include <string>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "network/kvbase.h"
#include "network/network.h"
#include "network/network_park.h"
#include "platform/platform.h"
#include "routing/kvcalc.h"
#include "routing/speedup.h"
#include "routing/spill_column.h"

namespace korvo {

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// One neighbour of a node still in the graph, gathered with both costs for
// the contraction of that node (see SpeedupGraph's mids).
struct WorkEdge {
  int32_t other;
  float out, in;
  int32_t out_mid, in_mid;
};

// The stored form: the cost to `other` and what it stands for. Both ends of
// a pair list each other (kInf where a way is not travelled), so the cost
// back is the record at `other`.
struct Arc {
  int32_t other;
  float out;
  int32_t mid;
};

// The remaining graph as one arena of arc records in pages of equal size:
// each node owns a block of block(count) records or more within one page,
// moved to the arena's end when it fills. When the end needs a new page and
// a quarter of the arena is left behind by moved and removed blocks, the
// arena is compacted in place first and the pages past its end are freed.
// Pages, not one array: a 32-bit process rarely has hundreds of MB in one
// piece of its address space.
class Work {
 public:
  std::vector<uint8_t> done;

  void init(std::size_t nodes, const std::vector<uint32_t>& degree) {
    begin_.assign(nodes, 0);
    count_.assign(nodes, 0);
    done.assign(nodes, 0);
    std::size_t total = 0, most = 1;
    for (std::size_t v = 0; v < nodes; ++v) {
      total += block(degree[v]);
      most = std::max<std::size_t>(most, block(degree[v]));
    }
    shift_ = std::bit_width(std::max(std::bit_ceil(most) * 4, std::min(kPage, std::bit_ceil(total)))) - 1;
    for (std::size_t v = 0; v < nodes; ++v) begin_[v] = place(block(degree[v]));
  }
  const Arc* begin(int32_t v) const { return at(begin_[static_cast<std::size_t>(v)]); }
  const Arc* end(int32_t v) const { return begin(v) + count_[static_cast<std::size_t>(v)]; }
  uint32_t degree(int32_t v) const { return count_[static_cast<std::size_t>(v)]; }

  Arc* find(int32_t v, int32_t o) {
    Arc* a = at(begin_[static_cast<std::size_t>(v)]);
    for (Arc* e = a + count_[static_cast<std::size_t>(v)]; a != e; ++a)
      if (a->other == o) return a;
    return nullptr;
  }
  Arc& edge(int32_t v, int32_t o) {
    if (Arc* a = find(v, o)) return *a;
    const std::size_t i = static_cast<std::size_t>(v);
    if (count_[i] == block(count_[i])) relocate(i, block(count_[i] + 1));
    Arc& a = at(begin_[i])[count_[i]++];
    a = Arc{o, kInf, 0};
    return a;
  }
  // Keeps the cheaper of the present cost and c for a -> b.
  void offer(int32_t a, int32_t b, float c, int32_t mid) {
    Arc& f = edge(a, b);
    if (!(c < f.out)) return;
    f.out = c;
    f.mid = mid;
    edge(b, a);
  }
  // v's neighbours with the costs both ways.
  void gather(int32_t v, std::vector<WorkEdge>& nb) {
    nb.clear();
    for (const Arc* a = begin(v); a != end(v); ++a) {
      const Arc* r = find(a->other, v);
      nb.push_back(WorkEdge{a->other, a->out, r ? r->out : kInf, a->mid, r ? r->mid : 0});
    }
  }
  // Takes v out of the graph; its block becomes waste until a compaction.
  void remove(int32_t v) {
    for (const Arc* a = begin(v); a != end(v); ++a) {
      const std::size_t o = static_cast<std::size_t>(a->other);
      Arc* r = find(a->other, v);
      if (!r) continue;
      *r = at(begin_[o])[--count_[o]];
    }
    waste_ += block(count_[static_cast<std::size_t>(v)]);
    count_[static_cast<std::size_t>(v)] = 0;
    done[static_cast<std::size_t>(v)] = 1;
  }
  void release() {
    std::vector<std::unique_ptr<Arc[]>>().swap(pages_);
    std::vector<uint32_t>().swap(begin_);
    std::vector<uint32_t>().swap(count_);
  }

 private:
  static constexpr std::size_t kPage = std::size_t{1} << 20;  // records: 12 MB
  // Block sizes 1, 2, 3, 4, 6, 8, 12, 16, ...: a block is at most a third
  // empty, not half, and still grows geometrically.
  static uint32_t block(uint32_t n) {
    if (n <= 2) return std::max<uint32_t>(1, n);
    const uint32_t p = std::bit_ceil(n);
    return n <= p / 4 * 3 ? p / 4 * 3 : p;
  }
  std::size_t page() const { return std::size_t{1} << shift_; }
  Arc* at(std::size_t i) const { return pages_[i >> shift_].get() + (i & (page() - 1)); }
  // Where a block of cap records goes next: at the end, or at the next page
  // when it would straddle one.
  std::size_t fit(std::size_t pos, std::size_t cap) const {
    if (cap > page()) throw KvError(kOutOfMemory);
    return (pos & (page() - 1)) + cap > page() ? (pos | (page() - 1)) + 1 : pos;
  }
  uint32_t place(std::size_t cap) {
    const std::size_t at_pos = fit(end_, cap);
    if (at_pos + cap > std::numeric_limits<uint32_t>::max()) throw KvError(kOutOfMemory);
    while ((pages_.size() << shift_) < at_pos + cap) pages_.emplace_back(new Arc[page()]);
    end_ = at_pos + cap;
    return static_cast<uint32_t>(at_pos);
  }
  void relocate(std::size_t v, uint32_t cap) {
    waste_ += count_[v];
    if (fit(end_, cap) + cap > (pages_.size() << shift_) && 4 * waste_ > end_) compact();
    const uint32_t to = place(cap);
    std::copy_n(at(begin_[v]), count_[v], at(to));
    begin_[v] = to;
  }
  // Blocks slide down in arena order, each to its smallest size; that never
  // overtakes a block not yet moved (the new layout of any prefix is no
  // longer than the old one).
  void compact() {
    std::vector<int32_t> live;
    for (std::size_t v = 1; v < begin_.size(); ++v)
      if (!done[v]) live.push_back(static_cast<int32_t>(v));
    std::sort(live.begin(), live.end(), [&](int32_t a, int32_t b) {
      return begin_[static_cast<std::size_t>(a)] < begin_[static_cast<std::size_t>(b)];
    });
    std::size_t pos = 0;
    for (int32_t x : live) {
      const std::size_t v = static_cast<std::size_t>(x);
      const std::size_t cap = block(count_[v]);
      pos = fit(pos, cap);
      if (pos != begin_[v]) std::copy_n(at(begin_[v]), count_[v], at(pos));
      begin_[v] = static_cast<uint32_t>(pos);
      pos += cap;
    }
    end_ = pos;
    waste_ = 0;
    while (pages_.size() > ((end_ + page() - 1) >> shift_) + 1) pages_.pop_back();
  }

  std::vector<std::unique_ptr<Arc[]>> pages_;
  std::vector<uint32_t> begin_, count_;
  std::size_t end_ = 0, waste_ = 0;
  int shift_ = 20;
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
      for (const Arc* e = w.begin(v); e != w.end(v); ++e) {
        if (e->other == skip || !(e->out < kInf)) continue;
        const float g = d + e->out;
        if (g < dist_[static_cast<std::size_t>(e->other)]) {
          set(e->other, g);
          queue_.push({g, e->other});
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

// The contraction's queue of (priority, node), smallest first, whose stale
// items the caller skips. Its array keeps its first size: when full, the
// stale items go and the heap is made again, instead of a block twice the
// size beside the first (a 32-bit process seldom has one).
class NodeQueue {
 public:
  using Item = std::pair<int32_t, int32_t>;
  void take(std::vector<Item> items) {
    items_ = std::move(items);
    std::make_heap(items_.begin(), items_.end(), std::greater<Item>());
  }
  bool empty() const { return items_.empty(); }
  const Item& top() const { return items_.front(); }
  void pop() {
    std::pop_heap(items_.begin(), items_.end(), std::greater<Item>());
    items_.pop_back();
  }
  // live(item): false for an item the caller would skip.
  template <class Live>
  void push(Item item, Live&& live) {
    if (items_.size() == items_.capacity() && !items_.empty()) {
      std::erase_if(items_, [&](const Item& i) { return !live(i); });
      std::make_heap(items_.begin(), items_.end(), std::greater<Item>());
    }
    items_.push_back(item);
    std::push_heap(items_.begin(), items_.end(), std::greater<Item>());
  }
  void release() { std::vector<Item>().swap(items_); }

 private:
  std::vector<Item> items_;
};

// The shortcuts contracting v would need: (from, to, cost).
struct Shortcut {
  int32_t a, b;
  float cost;
};

// nb: v's neighbours as gathered.
void shortcuts_of(const Work& w, Witness& wit, int32_t v, const std::vector<WorkEdge>& nb, int32_t limit,
                  std::vector<Shortcut>& out) {
  out.clear();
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
  const std::size_t N = static_cast<std::size_t>(n.node_count) + 1;
  {
    std::vector<uint32_t> degree(N, 0);
    for (int32_t v = 1; v <= n.node_count; ++v) degree[static_cast<std::size_t>(v)] = static_cast<uint32_t>(n.valency(v));
    w.init(N, degree);
  }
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

// Puts back what the contraction moved aside; with a read error the network
// cannot be whole again and is unloaded (its observers told), then the
// error goes on.
void bring_back(TKorvoBase& base, Parking& parking, std::unique_ptr<Network>& lent) {
  try {
    parking.restore();
  } catch (...) {
    parking.forget();
    if (lent) base.give_back_network(std::move(lent));
    base.unload();
    throw;
  }
  if (lent) base.give_back_network(std::move(lent));
}

SpeedupGraph contract(Work& w, std::vector<int32_t>& order, int32_t N, Progress2* progress, std::size_t max_arcs,
                      Spill& spill_file) {
  Witness wit(static_cast<std::size_t>(N) + 1);
  std::vector<Shortcut> sc;
  std::vector<WorkEdge> nb, nb_pri;  // the contracted node's, a candidate's
  const bool choose = order.empty();
  // Ordering: edge difference plus contracted neighbours, re-evaluated when
  // a node reaches the top of the queue (lazy updates).
  std::vector<uint16_t> deleted(static_cast<std::size_t>(choose ? N + 1 : 0), 0);
  auto priority = [&](int32_t v) {
    w.gather(v, nb_pri);
    shortcuts_of(w, wit, v, nb_pri, 40, sc);
    return 2 * (static_cast<int32_t>(sc.size()) - static_cast<int32_t>(nb_pri.size())) +
           deleted[static_cast<std::size_t>(v)];
  };
  using Item = NodeQueue::Item;
  NodeQueue pq;
  // The key of each node's one live queue item: a node is queued again only
  // when its priority falls, and re-evaluated when it reaches the top.
  std::vector<int32_t> queued(static_cast<std::size_t>(choose ? N + 1 : 0), 0);
  auto live = [&](const Item& i) {
    return !w.done[static_cast<std::size_t>(i.second)] && i.first == queued[static_cast<std::size_t>(i.second)];
  };
  if (choose) {
    order.reserve(static_cast<std::size_t>(N));
    std::vector<Item> items;
    items.reserve(static_cast<std::size_t>(N));
    for (int32_t v = 1; v <= N; ++v) {
      queued[static_cast<std::size_t>(v)] = priority(v);
      items.push_back({queued[static_cast<std::size_t>(v)], v});
      if (progress && (v & 0xFFFF) == 0) progress->report(static_cast<int>(20LL * v / N));
    }
    pq.take(std::move(items));
  } else if (order.size() != static_cast<std::size_t>(N)) {
    throw KvError(kInternal);
  }

  // The arcs of each contracted node go straight into the graph, in rank
  // order, heads as node numbers until every rank is known.
  if (static_cast<uint32_t>(N) > SpeedupGraph::kRank) throw KvError(kOutOfMemory);
  SpeedupGraph g;
  g.first.assign(static_cast<std::size_t>(N) + 1, 0);
  Pieces<uint32_t> head(spill_file);
  Pieces<float> cost(spill_file);
  Pieces<int32_t> mid(spill_file);
  auto emit = [&](int32_t other, uint32_t ways, float c, int32_t m) {
    head.push_back(static_cast<uint32_t>(other) | ways);
    cost.push_back(c);
    mid.push_back(m);
  };
  for (int32_t r = 0; r < N; ++r) {
    int32_t v;
    if (choose) {
      for (;;) {
        const auto [p, c] = pq.top();
        pq.pop();
        if (!live({p, c})) continue;
        const int32_t now = priority(c);
        if (pq.empty() || now <= pq.top().first) {
          v = c;
          break;
        }
        queued[static_cast<std::size_t>(c)] = now;
        pq.push({now, c}, live);
      }
      order.push_back(v);
    } else {
      v = order[static_cast<std::size_t>(r)];
    }
    w.gather(v, nb);
    shortcuts_of(w, wit, v, nb, 1000, sc);
    for (const Shortcut& s : sc) w.offer(s.a, s.b, s.cost, r);
    w.remove(v);
    g.first[static_cast<std::size_t>(r)] = static_cast<int32_t>(head.size());
    for (const WorkEdge& e : nb) {
      const bool up = e.out < kInf, down = e.in < kInf;
      if (up && down && e.out == e.in && e.out_mid == e.in_mid) {
        emit(e.other, SpeedupGraph::kUp | SpeedupGraph::kDown, e.out, e.out_mid);
        continue;
      }
      if (up) emit(e.other, SpeedupGraph::kUp, e.out, e.out_mid);
      if (down) emit(e.other, SpeedupGraph::kDown, e.in, e.in_mid);
    }
    if (choose)
      for (const WorkEdge& e : nb) {
        const std::size_t u = static_cast<std::size_t>(e.other);
        uint16_t& d = deleted[u];
        if (d < std::numeric_limits<uint16_t>::max()) ++d;
        const int32_t now = priority(e.other);
        if (now < queued[u]) {
          queued[u] = now;
          pq.push({now, e.other}, live);
        }
      }
    if (max_arcs && head.size() > max_arcs) return SpeedupGraph{};
    if (progress && (r & 0x3FFF) == 0) progress->report(static_cast<int>((choose ? 20 : 0) + (choose ? 80LL : 100LL) * r / N));
  }
  g.first[static_cast<std::size_t>(N)] = static_cast<int32_t>(head.size());
  w.release();
  std::vector<int32_t>().swap(queued);
  std::vector<uint16_t>().swap(deleted);
  pq.release();
  head.move_to(g.head);
  cost.move_to(g.cost);
  mid.move_to(g.mid);

  // Heads become ranks and each node's arcs are sorted by head (and ways).
  {
    std::vector<int32_t> rank(static_cast<std::size_t>(N) + 1, 0);
    for (int32_t r = 0; r < N; ++r) rank[static_cast<std::size_t>(order[static_cast<std::size_t>(r)])] = r;
    for (uint32_t& h : g.head)
      h = static_cast<uint32_t>(rank[h & SpeedupGraph::kRank]) | (h & ~SpeedupGraph::kRank);
  }
  std::vector<uint32_t> perm;
  std::vector<uint32_t> tmp_u;
  std::vector<float> tmp_f;
  std::vector<int32_t> tmp_i;
  auto permute = [&](auto& v, auto& tmp, std::size_t b) {
    tmp.assign(v.begin() + static_cast<std::ptrdiff_t>(b), v.begin() + static_cast<std::ptrdiff_t>(b + perm.size()));
    for (std::size_t k = 0; k < perm.size(); ++k) v[b + k] = tmp[perm[k]];
  };
  // Rank first, the ways after it.
  auto key = [](uint32_t h) { return (static_cast<uint64_t>(h & SpeedupGraph::kRank) << 2) | (h >> 30); };
  for (int32_t r = 0; r < N; ++r) {
    const std::size_t b = static_cast<std::size_t>(g.first[static_cast<std::size_t>(r)]);
    const std::size_t e = static_cast<std::size_t>(g.first[static_cast<std::size_t>(r) + 1]);
    if (std::is_sorted(g.head.begin() + static_cast<std::ptrdiff_t>(b), g.head.begin() + static_cast<std::ptrdiff_t>(e),
                       [&](uint32_t x, uint32_t y) { return key(x) < key(y); }))
      continue;
    perm.resize(e - b);
    for (std::size_t k = 0; k < perm.size(); ++k) perm[k] = static_cast<uint32_t>(k);
    std::sort(perm.begin(), perm.end(), [&](uint32_t x, uint32_t y) { return key(g.head[b + x]) < key(g.head[b + y]); });
    permute(g.head, tmp_u, b);
    permute(g.cost, tmp_f, b);
    permute(g.mid, tmp_i, b);
  }
  platform::release_free_memory();
  if (progress) progress->report(100);
  return g;
}

}  // namespace

SpeedupGraph speedup_contract(TKVcalc& calc, std::vector<int32_t>& order, Progress2* progress, std::size_t max_arcs,
                              const std::string* spill) {
  TKorvoBase& base = *calc.base();
  const int32_t N = base.require_net().node_count;
  calc.apply_cost_defaults();
  Spill spill_file(spill);
  // With a spill file the search results and the network's arrays wait in
  // it while the working graph holds the memory: those link costs do not
  // read before the graph is built, the rest once it is. The network is
  // lent out meanwhile, so that an export called from a progress callback
  // finds none rather than freed arrays.
  Parking parking(spill_file);
  std::unique_ptr<Network> lent;
  Work w;
  SpeedupGraph g;
  try {
    if (spill_file.on()) {
      calc.for_each_result_array([&](auto& v) { parking.park(v); });
      park_network(parking, base.net(), NetworkPart::NotForCosts);
    }
    build_work(calc, base.net(), w);
    if (spill_file.on()) {
      lent = base.lend_network();
      park_network(parking, *lent, NetworkPart::Rest);
    }
    g = contract(w, order, N, progress, max_arcs, spill_file);
  } catch (...) {
    w.release();
    bring_back(base, parking, lent);
    throw;
  }
  bring_back(base, parking, lent);
  return g;
}

// ---- the graph ----

int32_t SpeedupGraph::tail_of(int32_t a) const {
  // The last rank whose arcs start at or before a.
  const auto it = std::upper_bound(first.begin(), first.end() - 1, a);
  return static_cast<int32_t>(it - first.begin()) - 1;
}

}  // namespace korvo
