// Opt-in stronger improvement of a symmetric closed tour: 2-opt and Or-opt
// over neighbour lists, then double-bridge kicks while time remains.
#include <algorithm>
#include <numeric>

#include "optimisation/tsp.h"

namespace korvo::optimisation {

namespace {

constexpr double kEps = 1e-7;
constexpr int32_t kNeighbours = 10;

class Improver {
 public:
  Improver(const CostMatrix& c, std::vector<int32_t> tour) : c_(c), m_(c.size()), t_(std::move(tour)) {
    pos_.resize(static_cast<std::size_t>(m_) + 1);
    index();
    near_.resize(static_cast<std::size_t>(m_) + 1);
    std::vector<int32_t> all;
    for (int32_t a = 1; a <= m_; ++a) {
      all.resize(static_cast<std::size_t>(m_));
      std::iota(all.begin(), all.end(), 1);
      all.erase(all.begin() + a - 1);
      const std::size_t k = std::min<std::size_t>(kNeighbours, all.size());
      std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(k), all.end(),
                        [&](int32_t x, int32_t y) { return C(a, x) < C(a, y); });
      near_[a].assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(k));
    }
  }
  double C(int32_t a, int32_t b) const { return c_.at(a, b); }
  int32_t succ(int32_t a) const { return t_[static_cast<std::size_t>((pos_[a] + 1) % m_)]; }
  int32_t pred(int32_t a) const { return t_[static_cast<std::size_t>((pos_[a] + m_ - 1) % m_)]; }
  double cost() const {
    double s = 0;
    for (int32_t i = 0; i < m_; ++i) s += C(t_[i], t_[(i + 1) % m_]);
    return s;
  }
  const std::vector<int32_t>& tour() const { return t_; }
  void set_tour(const std::vector<int32_t>& t) {
    t_ = t;
    index();
  }

  // Local optimum under 2-opt and Or-opt moves.
  void local_search(const Deadline& dl) {
    bool improved = true;
    while (improved && !dl.exceeded()) {
      improved = false;
      for (int32_t a = 1; a <= m_; ++a)
        if (two_opt(a) || or_opt(a)) improved = true;
    }
  }

  // Double bridge on the array.
  void kick(TRandom& rnd) {
    if (m_ < 8) return;
    int32_t p[3];
    for (int32_t& v : p) v = 1 + rnd.random(m_ - 1);
    std::sort(p, p + 3);
    if (p[0] == p[1] || p[1] == p[2]) return;
    std::vector<int32_t> n;
    n.reserve(t_.size());
    n.insert(n.end(), t_.begin(), t_.begin() + p[0]);
    n.insert(n.end(), t_.begin() + p[2], t_.end());
    n.insert(n.end(), t_.begin() + p[1], t_.begin() + p[2]);
    n.insert(n.end(), t_.begin() + p[0], t_.begin() + p[1]);
    set_tour(n);
  }

 private:
  void index() {
    for (int32_t i = 0; i < m_; ++i) pos_[t_[i]] = i;
  }
  // Reverses the tour between positions i and j (inclusive, cyclic).
  void reverse(int32_t i, int32_t j) {
    int32_t len = ((j - i + m_) % m_) + 1;
    for (int32_t k = 0; k < len / 2; ++k) {
      const int32_t x = (i + k) % m_, y = (j - k + m_) % m_;
      std::swap(t_[x], t_[y]);
      pos_[t_[x]] = x;
      pos_[t_[y]] = y;
    }
  }
  bool two_opt(int32_t a) {
    for (int dir = 0; dir < 2; ++dir) {
      const int32_t an = dir == 0 ? succ(a) : pred(a);
      const double d1 = C(a, an);
      for (int32_t b : near_[a]) {
        const double g1 = d1 - C(a, b);
        if (g1 <= kEps) break;
        const int32_t bn = dir == 0 ? succ(b) : pred(b);
        if (b == an || bn == a) continue;
        const double gain = g1 + C(b, bn) - C(an, bn);
        if (gain > kEps) {
          if (dir == 0)
            reverse(pos_[an], pos_[b]);
          else
            reverse(pos_[b], pos_[an]);
          return true;
        }
      }
    }
    return false;
  }
  // Moves the segment starting at a (1 to 3 stops) next to a neighbour.
  bool or_opt(int32_t a) {
    for (int32_t len = 1; len <= 3 && len < m_ - 2; ++len) {
      int32_t e = a;
      for (int32_t k = 1; k < len; ++k) e = succ(e);
      const int32_t p = pred(a), n = succ(e);
      if (n == p) continue;
      const double removed = C(p, a) + C(e, n) - C(p, n);
      if (removed <= kEps) continue;
      for (int32_t end : {a, e})
        for (int32_t b : near_[end]) {
          if (C(end, b) >= removed) break;
          // b must lie outside the segment.
          const int32_t off = (pos_[b] - pos_[a] + m_) % m_;
          if (off < len) continue;
          for (int side = 0; side < 2; ++side) {
            const int32_t x = side == 0 ? b : pred(b), y = side == 0 ? succ(b) : b;
            if (x == e || y == a) continue;
            // Segment goes between x and y, with `end` next to b.
            const int32_t first = (end == a) == (side == 0) ? a : e;
            const int32_t last = first == a ? e : a;
            const double added = C(x, first) + C(last, y) - C(x, y);
            if (removed - added > kEps) {
              move_segment(a, len, x, first == a);
              return true;
            }
          }
        }
    }
    return false;
  }
  void move_segment(int32_t a, int32_t len, int32_t x, bool forward) {
    std::vector<int32_t> seg;
    for (int32_t v = a, k = 0; k < len; ++k, v = succ(v)) seg.push_back(v);
    if (!forward) std::reverse(seg.begin(), seg.end());
    std::vector<int32_t> rest;
    rest.reserve(t_.size());
    // Rebuild: walk the tour without the segment and insert it after x.
    std::vector<uint8_t> in(static_cast<std::size_t>(m_) + 1, 0);
    for (int32_t v : seg) in[v] = 1;
    for (int32_t i = 0; i < m_; ++i) {
      const int32_t v = t_[i];
      if (in[v]) continue;
      rest.push_back(v);
      if (v == x) rest.insert(rest.end(), seg.begin(), seg.end());
    }
    set_tour(rest);
  }

  const CostMatrix& c_;
  int32_t m_;
  std::vector<int32_t> t_, pos_;
  std::vector<std::vector<int32_t>> near_;
};

}  // namespace

double improve_tour(const CostMatrix& c, std::vector<int32_t>& q, const Deadline& deadline) {
  const int32_t m = c.size();
  if (m < 5) return sequence_cost(c, q);
  Improver im(c, std::vector<int32_t>(q.begin() + 1, q.begin() + m + 1));
  im.local_search(deadline);
  std::vector<int32_t> best = im.tour();
  double best_cost = im.cost();
  TRandom rnd(12345);
  while (!deadline.exceeded()) {
    im.kick(rnd);
    im.local_search(deadline);
    const double v = im.cost();
    if (v < best_cost - kEps) {
      best_cost = v;
      best = im.tour();
    } else {
      im.set_tour(best);
    }
  }
  const double start = sequence_cost(c, q);
  if (best_cost < start) {
    std::copy(best.begin(), best.end(), q.begin() + 1);
    q[m + 1] = q[1];
    return best_cost;
  }
  return start;
}

}  // namespace korvo::optimisation
