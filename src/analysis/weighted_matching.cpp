#include "analysis/weighted_matching.h"

#include <algorithm>
#include <utility>

#include "base/errors.h"

namespace korvo::analysis {

TWeightedGraph::TWeightedGraph(int32_t k) : k_(std::max<int32_t>(k, 0)), nodes_(static_cast<std::size_t>(k_) + 1) {}

void TWeightedGraph::add_edge(int32_t i, int32_t j, int64_t weight) {
  if (i < 1 || j < 1 || i > k_ || j > k_ || i == j || weight <= 0) return;
  nodes_[i].edges.push_back({j, weight});
  nodes_[j].edges.push_back({i, weight});
}

namespace {

// The primal-dual blossom algorithm. Vertices 0..n-1, blossoms n..2n-1; edge
// k has the endpoints 2k and 2k+1; weights are doubled so that every dual
// value stays integral.
class Blossom {
 public:
  Blossom(int32_t n, std::vector<std::pair<int32_t, int32_t>> ends, std::vector<int64_t> w)
      : n_(n), m_(static_cast<int32_t>(ends.size())), ends_(std::move(ends)), w_(std::move(w)) {}

  std::vector<int32_t> run(bool maxcard, const std::function<void(int32_t)>& stage);

 private:
  int32_t endpoint(int32_t p) const { return p & 1 ? ends_[p >> 1].second : ends_[p >> 1].first; }
  int64_t slack(int32_t k) const { return dual_[ends_[k].first] + dual_[ends_[k].second] - 2 * w_[k]; }
  static int32_t at(const std::vector<int32_t>& v, int32_t j) {
    const int32_t s = static_cast<int32_t>(v.size());
    return v[static_cast<std::size_t>(((j % s) + s) % s)];
  }
  // The way from child j of a blossom with `size` children to its base
  // (child 0) along an even number of edges: forward from an odd index
  // (made negative), backward from an even one; `trick` picks the edge
  // endpoint that faces the walk.
  struct Walk {
    int32_t j, jstep, trick;
  };
  static Walk walk_to_base(int32_t j, std::size_t size) {
    if (j & 1) return {j - static_cast<int32_t>(size), 1, 0};
    return {j, -1, 1};
  }
  void leaves(int32_t b, std::vector<int32_t>& out) const {
    if (b < n_) {
      out.push_back(b);
      return;
    }
    for (int32_t t : childs_[b]) leaves(t, out);
  }
  std::vector<int32_t> leaves(int32_t b) const {
    std::vector<int32_t> out;
    leaves(b, out);
    return out;
  }
  void assign_label(int32_t w, int32_t t, int32_t p);
  int32_t scan_blossom(int32_t v, int32_t w);
  void add_blossom(int32_t base, int32_t k);
  void expand_blossom(int32_t b, bool endstage);
  void augment_blossom(int32_t b, int32_t v);
  void augment_matching(int32_t k);

  int32_t n_, m_;
  std::vector<std::pair<int32_t, int32_t>> ends_;
  std::vector<int64_t> w_;
  std::vector<std::vector<int32_t>> neighbend_;
  std::vector<int32_t> mate_, label_, labelend_, inblossom_, parent_, base_, bestedge_, unused_, queue_;
  std::vector<std::vector<int32_t>> childs_, endps_, bestedges_;
  std::vector<uint8_t> has_bestedges_, allow_;
  std::vector<int64_t> dual_;
};

void Blossom::assign_label(int32_t w, int32_t t, int32_t p) {
  for (;;) {
    const int32_t b = inblossom_[w];
    label_[w] = label_[b] = t;
    labelend_[w] = labelend_[b] = p;
    bestedge_[w] = bestedge_[b] = -1;
    if (t == 1) {
      leaves(b, queue_);
      return;
    }
    const int32_t base = base_[b];
    w = endpoint(mate_[base]);
    t = 1;
    p = mate_[base] ^ 1;
  }
}

int32_t Blossom::scan_blossom(int32_t v, int32_t w) {
  std::vector<int32_t> path;
  int32_t base = -1;
  while (v != -1 || w != -1) {
    int32_t b = inblossom_[v];
    if (label_[b] & 4) {
      base = base_[b];
      break;
    }
    path.push_back(b);
    label_[b] = 5;
    if (labelend_[b] == -1) {
      v = -1;
    } else {
      v = endpoint(labelend_[b]);
      b = inblossom_[v];
      v = endpoint(labelend_[b]);
    }
    if (w != -1) std::swap(v, w);
  }
  for (int32_t b : path) label_[b] = 1;
  return base;
}

void Blossom::add_blossom(int32_t base, int32_t k) {
  int32_t v = ends_[k].first, w = ends_[k].second;
  const int32_t bb = inblossom_[base];
  int32_t bv = inblossom_[v], bw = inblossom_[w];
  const int32_t b = unused_.back();
  unused_.pop_back();
  base_[b] = base;
  parent_[b] = -1;
  parent_[bb] = b;
  std::vector<int32_t> path, endps;
  while (bv != bb) {
    parent_[bv] = b;
    path.push_back(bv);
    endps.push_back(labelend_[bv]);
    v = endpoint(labelend_[bv]);
    bv = inblossom_[v];
  }
  path.push_back(bb);
  std::reverse(path.begin(), path.end());
  std::reverse(endps.begin(), endps.end());
  endps.push_back(2 * k);
  while (bw != bb) {
    parent_[bw] = b;
    path.push_back(bw);
    endps.push_back(labelend_[bw] ^ 1);
    w = endpoint(labelend_[bw]);
    bw = inblossom_[w];
  }
  childs_[b] = path;
  endps_[b] = endps;
  label_[b] = 1;
  labelend_[b] = labelend_[bb];
  dual_[b] = 0;
  for (int32_t x : leaves(b)) {
    if (label_[inblossom_[x]] == 2) queue_.push_back(x);
    inblossom_[x] = b;
  }
  std::vector<int32_t> bestto(static_cast<std::size_t>(2 * n_), -1);
  for (int32_t c : path) {
    std::vector<std::vector<int32_t>> lists;
    if (!has_bestedges_[c]) {
      for (int32_t x : leaves(c)) {
        std::vector<int32_t> l;
        for (int32_t p : neighbend_[x]) l.push_back(p >> 1);
        lists.push_back(std::move(l));
      }
    } else {
      lists.push_back(bestedges_[c]);
    }
    for (const auto& list : lists) {
      for (int32_t e : list) {
        int32_t i = ends_[e].first, j = ends_[e].second;
        if (inblossom_[j] == b) std::swap(i, j);
        const int32_t bj = inblossom_[j];
        if (bj != b && label_[bj] == 1 && (bestto[bj] == -1 || slack(e) < slack(bestto[bj]))) bestto[bj] = e;
      }
    }
    has_bestedges_[c] = 0;
    bestedges_[c].clear();
    bestedge_[c] = -1;
  }
  bestedges_[b].clear();
  for (int32_t e : bestto)
    if (e != -1) bestedges_[b].push_back(e);
  has_bestedges_[b] = 1;
  bestedge_[b] = -1;
  for (int32_t e : bestedges_[b])
    if (bestedge_[b] == -1 || slack(e) < slack(bestedge_[b])) bestedge_[b] = e;
}

void Blossom::expand_blossom(int32_t b, bool endstage) {
  for (int32_t s : childs_[b]) {
    parent_[s] = -1;
    if (s < n_) {
      inblossom_[s] = s;
    } else if (endstage && dual_[s] == 0) {
      expand_blossom(s, endstage);
    } else {
      for (int32_t x : leaves(s)) inblossom_[x] = s;
    }
  }
  if (!endstage && label_[b] == 2) {
    const std::vector<int32_t>& ch = childs_[b];
    const std::vector<int32_t>& ep = endps_[b];
    const int32_t entry = inblossom_[endpoint(labelend_[b] ^ 1)];
    auto [j, jstep, trick] =
        walk_to_base(static_cast<int32_t>(std::find(ch.begin(), ch.end(), entry) - ch.begin()), ch.size());
    int32_t p = labelend_[b];
    while (j != 0) {
      label_[endpoint(p ^ 1)] = 0;
      label_[endpoint(at(ep, j - trick) ^ trick ^ 1)] = 0;
      assign_label(endpoint(p ^ 1), 2, p);
      allow_[at(ep, j - trick) >> 1] = 1;
      j += jstep;
      p = at(ep, j - trick) ^ trick;
      allow_[p >> 1] = 1;
      j += jstep;
    }
    int32_t bv = at(ch, j);
    label_[endpoint(p ^ 1)] = label_[bv] = 2;
    labelend_[endpoint(p ^ 1)] = labelend_[bv] = p;
    bestedge_[bv] = -1;
    j += jstep;
    while (at(ch, j) != entry) {
      bv = at(ch, j);
      if (label_[bv] == 1) {
        j += jstep;
        continue;
      }
      int32_t hit = -1;
      for (int32_t x : leaves(bv))
        if (label_[x] != 0) {
          hit = x;
          break;
        }
      if (hit != -1) {
        label_[hit] = 0;
        label_[endpoint(mate_[base_[bv]])] = 0;
        assign_label(hit, 2, labelend_[hit]);
      }
      j += jstep;
    }
  }
  label_[b] = labelend_[b] = -1;
  childs_[b].clear();
  endps_[b].clear();
  base_[b] = -1;
  has_bestedges_[b] = 0;
  bestedges_[b].clear();
  bestedge_[b] = -1;
  unused_.push_back(b);
}

void Blossom::augment_blossom(int32_t b, int32_t v) {
  int32_t t = v;
  while (parent_[t] != b) t = parent_[t];
  if (t >= n_) augment_blossom(t, v);
  std::vector<int32_t>& ch = childs_[b];
  std::vector<int32_t>& ep = endps_[b];
  const int32_t i = static_cast<int32_t>(std::find(ch.begin(), ch.end(), t) - ch.begin());
  auto [j, jstep, trick] = walk_to_base(i, ch.size());
  while (j != 0) {
    j += jstep;
    t = at(ch, j);
    const int32_t p = at(ep, j - trick) ^ trick;
    if (t >= n_) augment_blossom(t, endpoint(p));
    j += jstep;
    t = at(ch, j);
    if (t >= n_) augment_blossom(t, endpoint(p ^ 1));
    mate_[endpoint(p)] = p ^ 1;
    mate_[endpoint(p ^ 1)] = p;
  }
  std::rotate(ch.begin(), ch.begin() + i, ch.end());
  std::rotate(ep.begin(), ep.begin() + i, ep.end());
  base_[b] = base_[ch[0]];
}

void Blossom::augment_matching(int32_t k) {
  const std::pair<int32_t, int32_t> starts[2] = {{ends_[k].first, 2 * k + 1}, {ends_[k].second, 2 * k}};
  for (auto [s, p] : starts) {
    for (;;) {
      const int32_t bs = inblossom_[s];
      if (bs >= n_) augment_blossom(bs, s);
      mate_[s] = p;
      if (labelend_[bs] == -1) break;
      const int32_t t = endpoint(labelend_[bs]);
      const int32_t bt = inblossom_[t];
      s = endpoint(labelend_[bt]);
      const int32_t j = endpoint(labelend_[bt] ^ 1);
      if (bt >= n_) augment_blossom(bt, j);
      mate_[j] = labelend_[bt];
      p = labelend_[bt] ^ 1;
    }
  }
}

std::vector<int32_t> Blossom::run(bool maxcard, const std::function<void(int32_t)>& stage) {
  const std::size_t n2 = static_cast<std::size_t>(2 * n_);
  neighbend_.assign(static_cast<std::size_t>(n_), {});
  int64_t maxw = 0;
  for (int32_t k = 0; k < m_; ++k) {
    w_[k] *= 2;
    neighbend_[ends_[k].first].push_back(2 * k + 1);
    neighbend_[ends_[k].second].push_back(2 * k);
    maxw = std::max(maxw, w_[k]);
  }
  mate_.assign(static_cast<std::size_t>(n_), -1);
  label_.assign(n2, 0);
  labelend_.assign(n2, -1);
  inblossom_.resize(static_cast<std::size_t>(n_));
  for (int32_t v = 0; v < n_; ++v) inblossom_[v] = v;
  parent_.assign(n2, -1);
  childs_.assign(n2, {});
  endps_.assign(n2, {});
  base_.assign(n2, -1);
  for (int32_t v = 0; v < n_; ++v) base_[v] = v;
  bestedge_.assign(n2, -1);
  bestedges_.assign(n2, {});
  has_bestedges_.assign(n2, 0);
  unused_.clear();
  for (int32_t b = 2 * n_ - 1; b >= n_; --b) unused_.push_back(b);
  dual_.assign(n2, 0);
  for (int32_t v = 0; v < n_; ++v) dual_[v] = maxw;
  allow_.assign(static_cast<std::size_t>(m_), 0);

  for (int32_t round = 0; round < n_; ++round) {
    if (stage) stage(round);
    std::fill(label_.begin(), label_.end(), 0);
    std::fill(bestedge_.begin(), bestedge_.end(), -1);
    for (std::size_t b = static_cast<std::size_t>(n_); b < n2; ++b) {
      has_bestedges_[b] = 0;
      bestedges_[b].clear();
    }
    std::fill(allow_.begin(), allow_.end(), 0);
    queue_.clear();
    for (int32_t v = 0; v < n_; ++v)
      if (mate_[v] == -1 && label_[inblossom_[v]] == 0) assign_label(v, 1, -1);
    bool augmented = false;
    for (;;) {
      while (!queue_.empty() && !augmented) {
        const int32_t v = queue_.back();
        queue_.pop_back();
        for (int32_t p : neighbend_[v]) {
          const int32_t k = p >> 1;
          const int32_t w = endpoint(p);
          if (inblossom_[v] == inblossom_[w]) continue;
          int64_t ks = 0;
          if (!allow_[k]) {
            ks = slack(k);
            if (ks <= 0) allow_[k] = 1;
          }
          if (allow_[k]) {
            if (label_[inblossom_[w]] == 0) {
              assign_label(w, 2, p ^ 1);
            } else if (label_[inblossom_[w]] == 1) {
              const int32_t base = scan_blossom(v, w);
              if (base >= 0) {
                add_blossom(base, k);
              } else {
                augment_matching(k);
                augmented = true;
                break;
              }
            } else if (label_[w] == 0) {
              label_[w] = 2;
              labelend_[w] = p ^ 1;
            }
          } else if (label_[inblossom_[w]] == 1) {
            const int32_t b = inblossom_[v];
            if (bestedge_[b] == -1 || ks < slack(bestedge_[b])) bestedge_[b] = k;
          } else if (label_[w] == 0) {
            if (bestedge_[w] == -1 || ks < slack(bestedge_[w])) bestedge_[w] = k;
          }
        }
      }
      if (augmented) break;
      int32_t type = -1, dedge = -1, dblossom = -1;
      int64_t delta = 0;
      if (!maxcard) {
        type = 1;
        delta = *std::min_element(dual_.begin(), dual_.begin() + n_);
      }
      for (int32_t v = 0; v < n_; ++v) {
        if (label_[inblossom_[v]] == 0 && bestedge_[v] != -1) {
          const int64_t d = slack(bestedge_[v]);
          if (type == -1 || d < delta) {
            delta = d;
            type = 2;
            dedge = bestedge_[v];
          }
        }
      }
      for (int32_t b = 0; b < 2 * n_; ++b) {
        if (parent_[b] == -1 && label_[b] == 1 && bestedge_[b] != -1) {
          const int64_t d = slack(bestedge_[b]) / 2;
          if (type == -1 || d < delta) {
            delta = d;
            type = 3;
            dedge = bestedge_[b];
          }
        }
      }
      for (int32_t b = n_; b < 2 * n_; ++b) {
        if (base_[b] >= 0 && parent_[b] == -1 && label_[b] == 2 && (type == -1 || dual_[b] < delta)) {
          delta = dual_[b];
          type = 4;
          dblossom = b;
        }
      }
      if (type == -1) {
        type = 1;
        delta = std::max<int64_t>(0, *std::min_element(dual_.begin(), dual_.begin() + n_));
      }
      for (int32_t v = 0; v < n_; ++v) {
        if (label_[inblossom_[v]] == 1) dual_[v] -= delta;
        else if (label_[inblossom_[v]] == 2) dual_[v] += delta;
      }
      for (int32_t b = n_; b < 2 * n_; ++b) {
        if (base_[b] >= 0 && parent_[b] == -1) {
          if (label_[b] == 1) dual_[b] += delta;
          else if (label_[b] == 2) dual_[b] -= delta;
        }
      }
      if (type == 1) break;
      if (type == 2) {
        allow_[dedge] = 1;
        int32_t i = ends_[dedge].first, j = ends_[dedge].second;
        if (label_[inblossom_[i]] == 0) std::swap(i, j);
        queue_.push_back(i);
      } else if (type == 3) {
        allow_[dedge] = 1;
        queue_.push_back(ends_[dedge].first);
      } else {
        expand_blossom(dblossom, false);
      }
    }
    if (!augmented) break;
    for (int32_t b = n_; b < 2 * n_; ++b)
      if (parent_[b] == -1 && base_[b] >= 0 && label_[b] == 1 && dual_[b] == 0) expand_blossom(b, true);
  }
  std::vector<int32_t> mate(static_cast<std::size_t>(n_), -1);
  for (int32_t v = 0; v < n_; ++v)
    if (mate_[v] >= 0) mate[v] = endpoint(mate_[v]);
  return mate;
}

}  // namespace

std::vector<int32_t> TWeightedGraph::match(bool max_cardinality, const std::function<void(int32_t)>& stage) const {
  std::vector<std::pair<int32_t, int32_t>> ends;
  std::vector<int64_t> w;
  for (int32_t i = 1; i <= k_; ++i)
    for (const TEdge& e : nodes_[i].edges)
      if (i < e.to) {
        ends.push_back({i - 1, e.to - 1});
        w.push_back(e.weight);
      }
  std::vector<int32_t> mate(static_cast<std::size_t>(k_) + 1, 0);
  if (ends.empty()) return mate;
  Blossom blossom(k_, std::move(ends), std::move(w));
  const std::vector<int32_t> m = blossom.run(max_cardinality, stage);
  for (int32_t v = 0; v < k_; ++v) mate[v + 1] = m[v] + 1;
  return mate;
}

}  // namespace korvo::analysis
