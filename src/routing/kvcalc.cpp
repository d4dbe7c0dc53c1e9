#include "routing/kvcalc.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/errors.h"
#include "network/network.h"
#include "platform/platform.h"
#include "routing/turn_search.h"
#include "routing/attributes.h"
#include "routing/search_steps.h"
#include "routing/speedup.h"

namespace korvo {

namespace {
template <class T, class A>
void release(std::vector<T, A>& v) {
  std::vector<T, A>().swap(v);
}
}  // namespace

TKVcalc::TKVcalc() {
  NodeList.assign(NodeListCapacity + 1, 0);
  NodeListNewPos.assign(NodeListCapacity + 1, 0);
  NodeListOldPos.assign(NodeListCapacity + 1, 0);
  RouteNodes.assign(RouteCapacity + 1, 0);
  RouteLinks.assign(RouteCapacity + 1, 0);
}

TKVcalc::~TKVcalc() { bind(nullptr); }

void TKVcalc::bind(TKorvoBase* n) {
  if (n == base_ && n) return;
  if (base_) base_->detach(this);
  base_ = n;
  if (!n) return;
  n->attach(this);
  if (n->loaded()) network_loaded();
}

const Network& TKVcalc::net() const { return base_->net(); }

bool TKVcalc::turn_mode() const { return base_ && base_->turnmode(); }

void TKVcalc::network_loaded() {
  stale = true;
  const Network& n = base_->net();
  const std::size_t nodes = static_cast<std::size_t>(n.node_count) + 1;
  const std::size_t links = static_cast<std::size_t>(n.link_count) + 1;
  ExtraKept = false;
  release(NodeExtra);
  release(LinkExtraFwd);
  release(LinkExtraBwd);
  if (turn_mode()) install_turn_rule(*this);
  if (turn_mode()) {
    release(NodeCost);
    release(NodePred);
    release(NodeLink);
    LinkCostFwd.assign(links, kUnreached);
    LinkCostBwd.assign(links, kUnreached);
    LinkPredFwd.assign(links, kUnsettled);
    LinkPredBwd.assign(links, kUnsettled);
  } else {
    release(LinkCostFwd);
    release(LinkCostBwd);
    release(LinkPredFwd);
    release(LinkPredBwd);
    // Made on first use: the lean searches never need them.
    release(NodeCost);
    release(NodePred);
    release(NodeLink);
  }
  RouteCapacity = 100;
  RouteNodes.assign(RouteCapacity + 1, 0);
  RouteLinks.assign(RouteCapacity + 1, 0);
  RouteCount = 0;
  TargetSet.assign(nodes, 0);
  release(NodeSource);
  release(LinkSource);
  StartLink = 0;
  StartPos = 0;
  TurnSource = 0;
  closest_reset();
  OpenLink = OpenNode = 0;
  max_link_cost_ = 0;
  release(slot_edges_);
  release_local();
  slot_costs_valid_ = false;
  ++result_epoch;
  ++cost_epoch_;
  // A matching structure file comes with the network; without one (or with
  // a refused one) the plain search answers.
  if (speedup || platform::file_exists(speedup_file(*this))) {
    if (!speedup) speedup = std::make_unique<SpeedupState>();
    speedup_load(*this);
  }
}

void TKVcalc::network_unloaded() {
  stale = true;
  hierarchy_level = nullptr;  // the levels go with the network
  ExtraKept = false;
  release(NodeCost);
  release(NodePred);
  release(NodeLink);
  release(NodeExtra);
  release(LinkCostFwd);
  release(LinkCostBwd);
  release(LinkPredFwd);
  release(LinkPredBwd);
  release(LinkExtraFwd);
  release(LinkExtraBwd);
  release(TargetSet);
  release(NodeSource);
  release(LinkSource);
  RouteCount = 0;
  closest_reset();
  max_link_cost_ = 0;
  release(slot_edges_);
  release_local();
  release(settled_bits_);
  release(queued_);
  slot_costs_valid_ = false;
  speedup_drop(*this);
}

void TKVcalc::mark_stale() {
  stale = true;
  ++cost_epoch_;
  // Coordinate changes alter distance-based costs.
  reset_max_link_cost();
}

void TKVcalc::refresh_costs() {
  if (borrowing()) return;
  const Network& n = net();
  const float unit = base_->unit_factor();
  if (slot_costs_valid_ && slot_cost_dist_ == CostDist && slot_cost_time_ == CostTime && slot_unit_ == unit) return;
  bool nonneg = true;
  for (int32_t l = 1; l <= n.link_count; ++l) nonneg &= !(LinkCost(l) < 0);
  slot_costs_nonneg_ = nonneg;
  // Coordinate changes come through mark_stale(), which lands here too.
  coords_bounded_ = true;
  for (int32_t v = 1; v <= n.node_count; ++v)
    if (!(std::fabs(n.x[static_cast<std::size_t>(v)]) < 1e150) || !(std::fabs(n.y[static_cast<std::size_t>(v)]) < 1e150))
      coords_bounded_ = false;
  slot_cost_dist_ = CostDist;
  slot_cost_time_ = CostTime;
  slot_unit_ = unit;
  slot_costs_valid_ = true;
  ++costs_version_;
}

namespace {
// LinkCost of every link, 1..link count, for one pass over the link lists.
FlatArray<float> link_costs(const TKVcalc& c, const Network& n) {
  FlatArray<float> cost(static_cast<std::size_t>(n.link_count) + 1);
  cost[0] = 0;
  for (int32_t l = 1; l <= n.link_count; ++l) cost[static_cast<std::size_t>(l)] = c.LinkCost(l);
  return cost;
}
}  // namespace

const TKVcalc::SlotEdge* TKVcalc::slot_edges() {
  if (borrowing()) return records_->slot_edges_.data();
  const Network& n = net();
  refresh_costs();
  const std::size_t slots = n.slots.size();
  if (slot_edges_.size() != slots) {
    slot_edges_.resize(slots);
    for (int32_t v = 1; v <= n.node_count; ++v)
      for (int32_t k = n.first[v]; k < n.first[v + 1]; ++k) {
        const int32_t d = std::abs(n.slots[static_cast<std::size_t>(k)]);
        slot_edges_[static_cast<std::size_t>(k)].other = n.from[d] + n.to[d] - v;
      }
    slot_edges_costs_ = 0;
  }
  if (slot_edges_costs_ != costs_version_) {
    const FlatArray<float> cost = link_costs(*this, n);
    for (std::size_t k = 0; k < slots; ++k) slot_edges_[k].cost = cost[static_cast<std::size_t>(std::abs(n.slots[k]))];
    slot_edges_costs_ = costs_version_;
  }
  return slot_edges_.data();
}


void TKVcalc::release_plain_records() {
  if (borrowing()) return;
  if (closest_replay_) resolve_closest();
  if (results_local_) own_node_results();
  release_local();
  release(slot_edges_);
}

void TKVcalc::release_local() {
  release(local_first_);
  release(local_edges_);
  release(local_signs_);
  release(local_cost_);
  release(local_edge_);
  local_costs_ = 0;
  results_local_ = false;
}

void TKVcalc::keep_local_results(int32_t source, int32_t settled) {
  results_local_ = true;
  local_source_ = source;
  local_settled_ = settled;
  // The search began with a reset and wrote nothing to the node arrays.
  clean_epoch_ = result_epoch;
}

void TKVcalc::own_node_results() {
  if (turn_mode()) return;
  clean_epoch_ = UINT64_MAX;
  const std::size_t nodes = static_cast<std::size_t>(net().node_count) + 1;
  if (NodeCost.size() != nodes) {
    NodeCost.assign(nodes, kUnreached);
    NodePred.assign(nodes, kUnsettled);
    NodeLink.assign(nodes, 0);
  }
  if (!results_local_) return;
  results_local_ = false;
  const int32_t source = net().order[static_cast<std::size_t>(local_source_)];
  NodeCost[source] = 0;
  NodePred[source] = 0;
  NodeLink[source] = 0;
  write_local_results(settled_bits_.data(), local_source_, local_settled_);
}

float TKVcalc::result_cost(int32_t node) const {
  if (!results_local_) return NodeCost.empty() ? kUnreached : NodeCost[node];
  const int32_t i = net().rank[static_cast<std::size_t>(node)];
  if (i == local_source_) return 0;
  return search_steps::is_settled(settled_bits_.data(), i) ? local_cost_[static_cast<std::size_t>(i)] : kUnreached;
}

int32_t TKVcalc::result_link(int32_t node) const {
  if (!results_local_) return NodeLink.empty() ? 0 : NodeLink[node];
  const int32_t i = net().rank[static_cast<std::size_t>(node)];
  if (i == local_source_ || !search_steps::is_settled(settled_bits_.data(), i)) return 0;
  const int32_t e = local_edge_[static_cast<std::size_t>(i)];
  return record_link(record_place(e), e);
}

int32_t TKVcalc::result_pred(int32_t node) const {
  if (!results_local_) return NodePred.empty() ? kUnsettled : NodePred[node];
  const int32_t i = net().rank[static_cast<std::size_t>(node)];
  if (i == local_source_) return 0;
  if (!search_steps::is_settled(settled_bits_.data(), i)) return kUnsettled;
  return net().order[static_cast<std::size_t>(record_place(local_edge_[static_cast<std::size_t>(i)]))];
}

void TKVcalc::size_local_results() {
  const std::size_t nodes = net().order.size();
  if (local_cost_.size() == nodes) return;
  local_cost_.assign(nodes, kUnreached);
  local_edge_.assign(nodes, 0);
}

int32_t TKVcalc::record_place(int32_t e) const {
  const auto& lf = records_->local_first_;
  return static_cast<int32_t>(std::upper_bound(lf.begin() + 1, lf.end(), e) - lf.begin()) - 1;
}

int32_t TKVcalc::record_link(int32_t p, int32_t e) const {
  const Network& n = net();
  const std::vector<uint64_t>& signs = records_->local_signs_;
  int32_t j = e - records_->local_first_[static_cast<std::size_t>(p)];
  for (int32_t k = n.first[static_cast<std::size_t>(n.order[static_cast<std::size_t>(p)])];; ++k)
    if (search_steps::is_settled(signs.data(), k) && j-- == 0) return std::abs(n.slots[static_cast<std::size_t>(k)]);
}

void TKVcalc::write_local_results(const uint64_t* settled, int32_t skip, int32_t count) {
  const Network& n = net();
  const int32_t* order = n.order.data();
  const LocalEdge* edges = records_->local_edges_.data();
  const float* cost = local_cost_.data();
  const int32_t* via = local_edge_.data();
  const int32_t nodes = n.node_count;
  float* out_cost = NodeCost.data();
  int32_t* out_pred = NodePred.data();
  int32_t* out_link = NodeLink.data();
  if (count < nodes / 8) {
    const std::size_t words = static_cast<std::size_t>(nodes) / 64 + 1;
    for (std::size_t w = 0; w < words; ++w)
      for (uint64_t b = settled[w]; b; b &= b - 1) {
        const int32_t i = static_cast<int32_t>(w * 64 + static_cast<std::size_t>(__builtin_ctzll(b)));
        if (i == skip) continue;
        const int32_t v = order[i];
        const int32_t p = record_place(via[i]);
        out_cost[v] = cost[i];
        out_pred[v] = order[p];
        out_link[v] = record_link(p, via[i]);
      }
    return;
  }
  // Most nodes: one pass over the settled nodes' records in internal order,
  // beside their link lists, finding each child by the record it was reached
  // by.
  const int32_t* first = records_->local_first_.data();
  const std::vector<uint64_t>& signs = records_->local_signs_;
  const int32_t* nfirst = n.first.data();
  const int32_t* slots = n.slots.data();
  for (int32_t u = 1; u <= nodes; ++u) {
    if (!search_steps::is_settled(settled, u)) continue;
    const int32_t vu = order[u];
    if (u != skip) out_cost[vu] = cost[u];
    for (int32_t e = first[u], end = first[u + 1], k = nfirst[vu]; e != end; ++k) {
      if (!search_steps::is_settled(signs.data(), k)) continue;
      const int32_t o = edges[e].other;
      if (via[o] == e && o != skip && search_steps::is_settled(settled, o)) {
        const int32_t v = order[o];
        out_pred[v] = vu;
        out_link[v] = std::abs(slots[k]);
      }
      ++e;
    }
  }
}

void TKVcalc::prepare_records() {
  apply_cost_defaults();
  refresh_costs();
  // The local records serve only the lean node-mode searches; the others
  // read the slot records.
  if (!turn_mode() && !limits_active() && !ExtraKept && slot_costs_nonnegative())
    refresh_local();
  else
    slot_edges();
}

namespace {
// Whether the usable slots (those above 0) are the ones set in bits.
bool same_signs(const int32_t* s, std::size_t m, const std::vector<uint64_t>& bits) {
  if (bits.size() != m / 64 + 1) return false;
  for (std::size_t w = 0; w * 64 < m; ++w) {
    const std::size_t b = w * 64, e = std::min(m, b + 64);
    uint64_t word = 0;
    for (std::size_t k = b; k < e; ++k) word |= static_cast<uint64_t>(s[k] > 0) << (k - b);
    if (word != bits[w]) return false;
  }
  return true;
}
}  // namespace

// Closures change which records exist, so every change rebuilds the whole
// layout.
//
// Both passes walk the link lists in the network's numbering, where they lie
// in order, and write each node's run at its internal place. Walking the
// internal order instead would chain three scattered reads per node (its
// place in `first`, its records, its neighbours' ranks), one waiting on the
// other.
void TKVcalc::refresh_local() {
  if (borrowing()) return;
  refresh_costs();
  const Network& n = net();
  const int32_t N = n.node_count;
  const std::size_t nodes = static_cast<std::size_t>(N) + 1;
  const std::size_t m = n.slots.size();
  const int32_t* s = n.slots.data();
  if (local_costs_ == costs_version_ && local_first_.size() == nodes + 1 && same_signs(s, m, local_signs_)) return;
  // A dropped list of queued nodes is worked out on the records it came
  // from, and results kept on the internal order are written out while
  // their records still stand.
  if (closest_replay_) resolve_closest();
  if (results_local_) own_node_results();
  local_signs_.assign(m / 64 + 1, 0);
  for (std::size_t k = 0; k < m; ++k)
    if (s[k] > 0) local_signs_[k >> 6] |= uint64_t{1} << (k & 63);
  const int32_t* first = n.first.data();
  const int32_t* rank = n.rank.data();
  local_first_.resize(nodes + 1);
  int32_t* lf = local_first_.data();
  // Usable records per node, at its internal number + 1, then summed up.
  lf[0] = lf[1] = 0;
  for (int32_t v = 1; v <= N; ++v) {
    int32_t usable = 0;
    for (int32_t k = first[v], end = first[v + 1]; k < end; ++k) usable += static_cast<int32_t>(s[k] > 0);
    lf[rank[v] + 1] = usable;
  }
  for (int32_t i = 1; i <= N; ++i) lf[i + 1] += lf[i];
  const std::size_t records = static_cast<std::size_t>(lf[N + 1]);
  const FlatArray<float> cost = link_costs(*this, n);
  local_edges_.resize(records);
  LocalEdge* le = local_edges_.data();
  const int32_t* from = n.from.data();
  const int32_t* to = n.to.data();
  for (int32_t v = 1; v <= N; ++v) {
    int32_t at = lf[rank[v]];
    for (int32_t k = first[v], end = first[v + 1]; k < end; ++k) {
      const int32_t d = s[k];
      if (d <= 0) continue;
      le[at] = LocalEdge{rank[from[d] + to[d] - v], cost[static_cast<std::size_t>(d)]};
      ++at;
    }
  }
  local_costs_ = costs_version_;
}

// ---- cost model ----

void TKVcalc::SetShortest() {
  CostDist = 1;
  CostTime = 0;
  ExtraDist = 0;
  ExtraTime = 1;
  max_link_cost_ = 0;
}

void TKVcalc::SetFastest() {
  CostTime = 1;
  CostDist = 0;
  ExtraTime = 0;
  ExtraDist = 1;
  max_link_cost_ = 0;
}

void TKVcalc::SetCostDist(float v) {
  if (v >= 0) CostDist = v;
  max_link_cost_ = 0;
}

void TKVcalc::SetCostTime(float v) {
  if (v >= 0) CostTime = v;
  max_link_cost_ = 0;
}

void TKVcalc::SetAlpha(float v) {
  if (v >= 0) Alpha = v;
}

void TKVcalc::SetAddNodes(double v) {
  if (v >= 0) AddNodes = v;
}

void TKVcalc::StepsAdd(double v) {
  if (!(v > 0) || !std::isfinite(v)) return;
  auto at = std::lower_bound(Steps.begin(), Steps.end(), v);
  if (at != Steps.end() && *at == v) return;
  Steps.insert(at, v);
}

double TKVcalc::Step(int32_t i) const {
  return i >= 0 && static_cast<size_t>(i) < Steps.size() ? Steps[static_cast<size_t>(i)] : 0.0;
}

void TKVcalc::apply_cost_defaults() {
  if (CostTime == 0 && CostDist == 0) CostDist = 1;
  if (ExtraTime == 0 && ExtraDist == 0) ExtraTime = 1;
}

float TKVcalc::LinkCost(int32_t l) const {
  const Network& n = net();
  return static_cast<float>(static_cast<double>(CostDist) * n.length[l] / static_cast<double>(base_->unit_factor()) +
                            static_cast<double>(CostTime) * n.time(l));
}

float TKVcalc::LinkExtra(int32_t l) const {
  const Network& n = net();
  return static_cast<float>(static_cast<double>(ExtraDist) * n.length[l] / static_cast<double>(base_->unit_factor()) +
                            static_cast<double>(ExtraTime) * n.time(l));
}

float TKVcalc::MaxLinkCost() {
  // The unit factor enters distance costs, so a unit change invalidates too.
  if (max_link_cost_ != 0 && max_link_cost_unit_ == base_->unit_factor()) return max_link_cost_;
  const Network& n = base_->require_net();
  if (CostTime + CostDist == 0) CostDist = 1;
  float m = 0;
  for (int32_t l = 1; l <= n.link_count; ++l) m = std::max(m, LinkCost(l));
  max_link_cost_ = m;
  max_link_cost_unit_ = base_->unit_factor();
  return m;
}

// ---- extra values ----

int32_t TKVcalc::ExtraVarCreate() {
  const Network& n = base_->require_net();
  if (turn_mode()) {
    LinkExtraFwd.assign(static_cast<std::size_t>(n.link_count) + 1, kUnreached);
    LinkExtraBwd.assign(static_cast<std::size_t>(n.link_count) + 1, kUnreached);
  } else {
    NodeExtra.assign(static_cast<std::size_t>(n.node_count) + 1, kUnreached);
  }
  ExtraKept = true;
  return 0;
}

void TKVcalc::ExtraVarDrop() {
  release(NodeExtra);
  release(LinkExtraFwd);
  release(LinkExtraBwd);
  ExtraKept = false;
}

// ---- reading results ----

int32_t TKVcalc::BestIncomingLink(int32_t node) const {
  const Network& n = net();
  const int32_t* s = n.links_of(node);
  float best = kUnreached;
  int32_t pos = 0;
  for (int32_t k = 0, v = n.valency(node); k < v; ++k) {
    const int32_t l = std::abs(s[k]);
    if (n.to[l] == node && LinkCostFwd[l] < best) {
      best = LinkCostFwd[l];
      pos = k + 1;
    }
    if (n.from[l] == node && LinkCostBwd[l] < best) {
      best = LinkCostBwd[l];
      pos = -(k + 1);
    }
  }
  return pos;
}

float TKVcalc::node_cost(int32_t node) const {
  const Network& n = net();
  if (StartLink != 0 && cost_to_position) {
    const int32_t st = attr::open_status(n, StartLink);
    if (node == n.to[StartLink] && st == 512) return cost_to_position(StartLink, 1.0, false);
    if (node == n.from[StartLink] && st == 1024) return cost_to_position(StartLink, 0.0, false);
  }
  if (!turn_mode()) return result_cost(node);
  if (node == TurnSource) return 0;
  if (TurnSource < 0)
    for (int32_t i = 1; i <= -TurnSource && i <= NodeListCapacity; ++i)
      if (NodeList[i] == node) return 0;
  float c = kUnreached;
  if (int32_t b = BestIncomingLink(node)) {
    const int32_t l = std::abs(n.links_of(node)[std::abs(b) - 1]);
    c = b > 0 ? LinkCostFwd[l] : LinkCostBwd[l];
  }
  if (StartLink != 0) {
    // Only the sides the start may leave by, given one-way and approach.
    const int32_t st = attr::open_status(n, StartLink);
    const bool from_side = (st == 0 || st == 1024) && StartApproach != 512;
    const bool to_side = (st == 0 || st == 512) && StartApproach != 1024;
    const float along_from = static_cast<float>(StartPos * LinkCost(StartLink));
    const float along_to = static_cast<float>((1 - StartPos) * LinkCost(StartLink));
    if (from_side && node == n.from[StartLink] && along_from < c) return along_from;
    if (to_side && node == n.to[StartLink] && along_to < c) return along_to;
  }
  return c;
}

float TKVcalc::node_extra(int32_t node) const {
  const Network& n = net();
  if (StartLink != 0 && cost_to_position) {
    const int32_t st = attr::open_status(n, StartLink);
    if (node == n.to[StartLink] && st == 512) return cost_to_position(StartLink, 1.0, true);
    if (node == n.from[StartLink] && st == 1024) return cost_to_position(StartLink, 0.0, true);
  }
  if (!turn_mode()) return NodeExtra[node];
  if (node == TurnSource) return 0;
  float c = kUnreached, e = kUnreached;
  if (int32_t b = BestIncomingLink(node)) {
    const int32_t l = std::abs(n.links_of(node)[std::abs(b) - 1]);
    c = b > 0 ? LinkCostFwd[l] : LinkCostBwd[l];
    e = b > 0 ? LinkExtraFwd[l] : LinkExtraBwd[l];
  }
  // The extra value belongs to the cheaper way of reaching the node: over the
  // network or along the start link.
  if (StartLink != 0) {
    if (node == n.from[StartLink] && StartPos * LinkCost(StartLink) < c)
      return static_cast<float>(StartPos * LinkExtra(StartLink));
    if (node == n.to[StartLink] && (1 - StartPos) * LinkCost(StartLink) < c)
      return static_cast<float>((1 - StartPos) * LinkExtra(StartLink));
  }
  return e;
}

float TKVcalc::link_cost(int32_t signed_link) const {
  const Network& n = net();
  float r;
  if (turn_mode()) {
    r = signed_link < 1 ? LinkCostBwd[-signed_link] : LinkCostFwd[signed_link];
  } else {
    const int32_t l = std::abs(signed_link);
    const float a = result_cost(n.from[l]), b = result_cost(n.to[l]);
    r = (a != kUnreached && b != kUnreached) ? std::max(a, b) : std::min(a, b);
  }
  return r == kUnreached ? 0.0f : r;
}

float TKVcalc::link_extra(int32_t signed_link) const {
  const Network& n = net();
  if (turn_mode()) return signed_link < 1 ? LinkExtraBwd[-signed_link] : LinkExtraFwd[signed_link];
  const int32_t l = std::abs(signed_link);
  float e = NodeExtra[n.from[l]];
  const float t = NodeExtra[n.to[l]];
  if (t != kUnreached && t > e) e = t;
  return e;
}

float TKVcalc::get_node_cost(int32_t node) const {
  if (!base_ || !base_->loaded()) return kNotLoaded;
  if (!net().valid_node(node)) return kOutOfBounds;
  return node_cost(node);
}

float TKVcalc::get_node_extra(int32_t node) const {
  if (!base_ || !base_->loaded()) return kNotLoaded;
  if (!net().valid_node(node)) return kOutOfBounds;
  if (!ExtraKept) return kNoExtraVar;
  return node_extra(node);
}

float TKVcalc::get_link_cost(int32_t link) const {
  if (!base_ || !base_->loaded()) return kNotLoaded;
  if (link == INT32_MIN || !net().valid_link(std::abs(link))) return kOutOfBounds;
  return link_cost(link);
}

float TKVcalc::get_link_extra(int32_t link) const {
  if (!base_ || !base_->loaded()) return kNotLoaded;
  if (link == INT32_MIN || !net().valid_link(std::abs(link))) return kOutOfBounds;
  if (!ExtraKept) return kNoExtraVar;
  return link_extra(link);
}

}  // namespace korvo
