// Isocost services over the one-to-all and multi-source searches.
#include "isochrones/isocost.h"

#include <cmath>
#include <utility>

#include "base/errors.h"
#include "formats/datfile.h"
#include "network/coords.h"
#include "network/network.h"
#include "routing/attributes.h"
#include "routing/locations.h"

namespace korvo::iso {

namespace {

const Network& net_of(const TKVcalc& c) {
  check(c.base() != nullptr, kNotLoaded);
  return c.base()->require_net();
}

// Checks list entries 1..count: a count beyond the list is -30, an entry
// naming a node this network does not have (the list may predate a reload)
// is -55; an undefined entry (0) is -30 only where `defined` is asked for.
void check_node_list(const TKVcalc& c, const Network& n, int32_t count, bool defined) {
  check(count >= 1 && count <= c.NodeListCapacity && static_cast<std::size_t>(count) < c.NodeList.size(),
        kOutOfBounds);
  for (int32_t i = 1; i <= count; ++i) {
    const int32_t v = c.NodeList[static_cast<std::size_t>(i)];
    if (v == 0) {
      check(!defined, kOutOfBounds);
      continue;
    }
    check(n.valid_node(v), kNotInList);
  }
}

void mark_targets(TKVcalc& c, const Network& n, int32_t count) {
  c.TargetSet.assign(static_cast<std::size_t>(n.node_count) + 1, 0);
  for (int32_t i = 1; i <= count; ++i) {
    const int32_t v = c.NodeList[static_cast<std::size_t>(i)];
    if (v != 0) c.TargetSet[static_cast<std::size_t>(v)] = 1;
  }
}

float entry_cost(const TKVcalc& c, int32_t entry) {
  const int32_t v = c.NodeList[static_cast<std::size_t>(entry)];
  return v == 0 ? kUnreached : c.node_cost(v);
}

int32_t run_from(IsoState& s, TKVcalc& c, const Start& start, TStopRule rule, int32_t target_count, double E,
                 double F, double G) {
  if (!start.on_link()) return c.SearchAll(start.node, rule, target_count, E, F, G);
  check(static_cast<bool>(s.position_search), kNotImplemented);
  return s.position_search(c, start, rule, target_count, E, F, G);
}

void quicksort(int32_t* a, int32_t first, int32_t last, const std::function<float(int32_t)>& cost_of) {
  int32_t i = first, j = last;
  const float pivot = cost_of(a[(first + last) / 2]);
  while (i <= j) {
    while (cost_of(a[i]) < pivot) ++i;
    while (cost_of(a[j]) > pivot) --j;
    if (i <= j) {
      std::swap(a[i], a[j]);
      ++i;
      --j;
    }
  }
  if (first < j) quicksort(a, first, j, cost_of);
  if (i < last) quicksort(a, i, last, cost_of);
}

constexpr float kReachedBelow = 1.0E36f;

}  // namespace

// ---- checks ----

void check_max_cost(double max_cost) { check(std::isfinite(max_cost) && max_cost >= 0, kOutOfBounds); }

void check_node(const TKVcalc& c, int32_t node) { check(net_of(c).valid_node(node), kOutOfBounds); }

// ---- searches ----

void check_position(const TKVcalc& c, const Start& start) {
  const Network& n = net_of(c);
  check(n.valid_link(start.link) && start.pos > 0 && start.pos < 1 && valid_approach(start.approach), kOutOfBounds);
  check(start.approach == 0 || c.base()->turnmode(), kOnlyTurnmode);
}

int32_t iso_cost(IsoState& s, TKVcalc& c, const Start& start, double max_cost, double progress_end) {
  const Network& n = net_of(c);
  if (start.on_link())
    check_position(c, start);
  else
    check(n.valid_node(start.node), kOutOfBounds);
  check_max_cost(max_cost);
  const int32_t rc = run_from(s, c, start, StopAll, 0, progress_end, 0, max_cost);
  return rc < 0 ? rc : 0;
}

int32_t node_list_all(TKVcalc& c, int32_t node, int32_t count) {
  const Network& n = net_of(c);
  check(n.valid_node(node), kOutOfBounds);
  check_node_list(c, n, count, false);
  mark_targets(c, n, count);
  return c.SearchAll(node, StopAllTargets, 0, 100, 0, 0);
}

int32_t node_list_sorted(TKVcalc& c, int32_t node, int32_t count, int32_t wanted, double max_cost) {
  const Network& n = net_of(c);
  check(n.valid_node(node), kOutOfBounds);
  check_node_list(c, n, count, false);
  check(wanted >= 0 && wanted <= count, kOutOfBounds);
  check_max_cost(max_cost);
  if (wanted == 0) wanted = count;
  mark_targets(c, n, count);
  const int32_t rc = c.SearchAll(node, StopCountTargets, wanted, 100, 0, max_cost);
  if (rc != 0) return rc;
  return sort_list(count, wanted, max_cost, c.NodeListNewPos.data(), c.NodeListOldPos.data(),
                   [&c](int32_t e) { return entry_cost(c, e); });
}

int32_t sort_list(int32_t count, int32_t wanted, double max_cost, int32_t* new_pos, int32_t* old_pos,
                  const std::function<float(int32_t entry)>& cost_of) {
  for (int32_t k = 1; k <= count; ++k) new_pos[k] = k;
  auto cost_at = [&](int32_t k) { return cost_of(new_pos[k]); };
  // Reached entries to the front.
  int32_t i = 1, j = count;
  while (true) {
    while (i <= count && cost_at(i) < kReachedBelow) ++i;
    while (j >= 1 && cost_at(j) >= kReachedBelow) --j;
    if (i >= j) break;
    std::swap(new_pos[i], new_pos[j]);
  }
  const int32_t reached = i - 1;
  if (reached > 1) quicksort(new_pos, 1, reached, cost_of);
  for (int32_t k = 1; k <= count; ++k) old_pos[new_pos[k]] = k;
  int32_t m = std::min(wanted, reached);
  if (max_cost > 0)
    while (m > 0 && cost_at(m) > max_cost) --m;
  return m;
}

namespace {

// Checks LocationList[1..count] (-30 for a count beyond the list or an
// undefined entry, -55 for a link the network lacks) and counts the listed
// positions per link into TargetLinkCount.
void mark_locations(TKVcalc& c, int32_t count) {
  check(count >= 1 && count <= c.LocationListCapacity, kOutOfBounds);
  std::vector<uint8_t>& t = target_link_counts(c);
  for (int32_t i = 1; i <= count; ++i) {
    int32_t l = 0;
    double f = 0;
    const int32_t rc = location_list_get(c, i, l, f);
    if (rc != 0) throw KvError(rc);
    check(l != 0, kOutOfBounds);
    // A count per link held in a byte: more entries than that on one link
    // would wrap and stop the search too early.
    check(t[static_cast<std::size_t>(l)] < 255, kOutOfBounds);
    ++t[static_cast<std::size_t>(l)];
  }
}

float location_cost(TKVcalc& c, int32_t entry) {
  int32_t l = 0;
  double f = 0;
  location_list_get(c, entry, l, f);
  if (l == 0) return kUnreached;
  PositionRoute out;
  return static_cast<float>(CostToPosition(c, l, f, 0, false, out));
}

void ensure_sorted_arrays(std::vector<int32_t>& v, int32_t count) {
  if (v.size() < static_cast<std::size_t>(count) + 1) v.resize(static_cast<std::size_t>(count) + 1, 0);
}

}  // namespace

int32_t location_list_all(IsoState& s, TKVcalc& c, const Start& start, int32_t count) {
  check_position(c, start);
  mark_locations(c, count);
  run_from(s, c, start, StopAllTargets, count, 100, 0, 0);
  return 0;
}

int32_t location_list_sorted(IsoState& s, TKVcalc& c, const Start& start, int32_t count, int32_t wanted,
                             double max_cost) {
  check_position(c, start);
  mark_locations(c, count);
  check(wanted >= 0 && wanted <= count, kOutOfBounds);
  check_max_cost(max_cost);
  if (wanted == 0) wanted = count;
  const int32_t rc = run_from(s, c, start, StopAllTargets, wanted, 100, 0, max_cost);
  if (rc != 0) return rc;
  ensure_sorted_arrays(c.LocationListNewPos, count);
  ensure_sorted_arrays(c.LocationListOldPos, count);
  return sort_list(count, wanted, max_cost, c.LocationListNewPos.data(), c.LocationListOldPos.data(),
                   [&c](int32_t e) { return location_cost(c, e); });
}

int32_t nearest_location(IsoState& s, TKVcalc& c, const Start& start, int32_t count) {
  check_position(c, start);
  mark_locations(c, count);
  const int32_t rc = run_from(s, c, start, StopFirstTarget, 0, 0, 0, 0);
  if (rc != 0) return rc;
  int32_t best = 0;
  float best_cost = kUnreached;  // unreached never wins
  for (int32_t i = 1; i <= count; ++i) {
    const float v = location_cost(c, i);
    if (v < best_cost) {
      best_cost = v;
      best = i;
    }
  }
  return best;
}

int32_t nearest_open_dyn(TKVcalc& c, int32_t link, double pos, int32_t* out_node, int32_t* out_link,
                         double* out_cost) {
  const Network& n = net_of(c);
  check(out_node && out_link && out_cost, kOutOfBounds);
  *out_node = 0;
  *out_link = 0;
  *out_cost = 0;
  check_position(c, Start::at_position(link, pos, 0));
  if (attr::open_status(n, link) != 1536 && !(c.limits_active() && !c.passes_limits(link))) {
    *out_node = pos <= 0.5 ? n.from[link] : n.to[link];
    *out_link = link;
    return 0;
  }
  c.apply_cost_defaults();
  const double cl = c.LinkCost(link);
  int32_t fn = 0, fl = 0, tn = 0, tl = 0;
  double fc = 0, tc = 0;
  const int32_t frc = nearest_open(c, n.from[link], &fn, &fl, &fc);
  const int32_t trc = nearest_open(c, n.to[link], &tn, &tl, &tc);
  if (frc != 0 && trc != 0) return frc;
  const double ft = fc + pos * cl, tt = tc + (1 - pos) * cl;
  const bool from_wins = frc == 0 && (trc != 0 || ft < tt);
  *out_node = from_wins ? fn : tn;
  *out_link = from_wins ? fl : tl;
  *out_cost = from_wins ? ft : tt;
  return 0;
}

int32_t multi(TKVcalc& c, int32_t count, double max_cost, double progress_end) {
  const Network& n = net_of(c);
  check_node_list(c, n, count, true);
  check_max_cost(max_cost);
  return c.SearchMulti(count, progress_end, max_cost);
}

int32_t nearest_node(TKVcalc& c, int32_t node, int32_t count) {
  const Network& n = net_of(c);
  check(n.valid_node(node), kOutOfBounds);
  check_node_list(c, n, count, true);
  mark_targets(c, n, count);
  const int32_t rc = c.SearchAll(node, StopFirstTarget, 0, 0, 0, 0);
  if (rc != 0) return rc;
  for (int32_t i = 1; i <= count; ++i)
    if (entry_cost(c, i) != kUnreached) return i;
  return 0;
}

int32_t nearest_open(TKVcalc& c, int32_t node, int32_t* out_node, int32_t* out_link, double* out_cost) {
  net_of(c);
  check(out_node && out_link && out_cost, kOutOfBounds);
  *out_node = 0;
  *out_link = 0;
  *out_cost = 0;
  check_node(c, node);
  const int32_t rc = c.SearchAll(node, StopOpenLink, 0, 0, 0, 0);
  if (rc != 0) return rc;
  *out_node = c.OpenNode;
  *out_link = c.OpenLink;
  *out_cost = c.node_cost(c.OpenNode);
  return 0;
}

double top_speed(TKVcalc& c) {
  TKorvoBase& b = *c.base();
  Network& n = b.require_net();
  if (n.top_speed != 0) return n.top_speed;
  const Metric m = metric_of(b);
  double best = 0;
  for (int32_t l = 1; l <= n.link_count; ++l) {
    // A link without a positive time says nothing about speed.
    if (!(n.length[l] > 0) || !(n.time(l) > 0)) continue;
    const int32_t f = n.from[l], t = n.to[l];
    const double v = raw_distance(m, n.x[f], n.y[f], n.x[t], n.y[t]) / n.time(l);
    if (v > best) best = v;
  }
  n.top_speed = best * 60;
  return n.top_speed;
}

double optimum_alpha(TKVcalc& c) {
  if (c.base() == nullptr || !c.base()->loaded()) return kNotLoaded;
  const double dist = c.CostDist, time = c.CostTime;
  if (dist + time == 0) return 0;
  if (time == 0) return 1;
  const double v = top_speed(c);
  // No link with a time: only the distance share bounds the cost.
  const double time_share = v > 0 ? time * 60 / (v / c.base()->unit_factor()) : 0;
  return static_cast<float>((dist * 1 + time_share) / (dist + time));
}

// ---- result tables ----

namespace {

enum class Table { Node, Link };

// Opens a result table for update and finds its column. Throws -32, -20,
// -21, or -51 when its records do not match the network (then nothing is
// written).
int open_result_table(const TKVcalc& c, Table which, TDatFile& t) {
  const TKorvoBase& b = *c.base();
  const Network& n = b.net();
  t.open_checked(b.file(which == Table::Node ? c.ResultFileNode : c.ResultFileLink), true);
  const int f = t.resolve_field(c.ResultField, 0);
  t.require_n113(f);
  check(t.RecordCount() == (which == Table::Node ? n.node_count : n.link_count), kRecordCount);
  return f;
}

// Writes value(i) into records 1..count of one table; value returns NaN to
// leave a record alone. 0 or the table's error code.
template <class V>
int32_t write_table(const TKVcalc& c, Table which, int32_t count, V value) {
  try {
    TDatFile t;
    const int f = open_result_table(c, which, t);
    for (int32_t i = 1; i <= count; ++i) {
      const double v = value(i);
      if (!std::isnan(v)) t.WriteDecimal(f, i, v);
    }
    t.Close();
    return 0;
  } catch (const KvError& e) {
    return e.code();
  } catch (const FileError&) {
    return kFileError;
  }
}

// Cost of a link for the table: node mode the end-node rule of the link-cost
// reader, turn mode the cheaper direction; kUnreached when not reached.
float table_link_cost(const TKVcalc& c, const Network& n, int32_t l, bool turn) {
  if (turn) return std::min(c.LinkCostFwd[l], c.LinkCostBwd[l]);
  const int32_t f = n.from[l], t = n.to[l];
  if (f == 0 || t == 0) return kUnreached;
  const float a = c.node_cost(f), b = c.node_cost(t);
  if (a != kUnreached && b != kUnreached) return std::max(a, b);
  return std::min(a, b);
}

bool has_node_source(const TKVcalc& c, const Network& n) {
  return c.NodeSource.size() == static_cast<std::size_t>(n.node_count) + 1;
}
bool has_link_source(const TKVcalc& c, const Network& n) {
  return c.LinkSource.size() == static_cast<std::size_t>(n.link_count) + 1;
}

}  // namespace

int32_t save_costs(TKVcalc& c, bool links, bool nodes, bool unreached) {
  const Network& n = net_of(c);
  const bool turn = c.base()->turnmode();
  auto cell = [unreached](float cost) -> double {
    if (cost != kUnreached) return cost;
    return unreached ? 0.0 : std::nan("");
  };
  int32_t node_rc = 0, link_rc = 0;
  if (nodes) node_rc = write_table(c, Table::Node, n.node_count, [&](int32_t v) { return cell(c.node_cost(v)); });
  if (links)
    link_rc = write_table(c, Table::Link, n.link_count,
                          [&](int32_t l) { return cell(table_link_cost(c, n, l, turn)); });
  return link_rc != 0 ? link_rc : node_rc;
}

int32_t save_node_source(TKVcalc& c) {
  const Network& n = net_of(c);
  check(has_node_source(c, n), kNoResults);
  return write_table(c, Table::Node, n.node_count,
                     [&](int32_t v) { return static_cast<double>(c.NodeSource[static_cast<std::size_t>(v)]); });
}

int32_t save_link_source(TKVcalc& c) {
  const Network& n = net_of(c);
  check(has_link_source(c, n), kNoResults);
  return write_table(c, Table::Link, n.link_count,
                     [&](int32_t l) { return static_cast<double>(c.LinkSource[static_cast<std::size_t>(l)]); });
}

double node_source(const TKVcalc& c, int32_t node) {
  const Network& n = net_of(c);
  check(n.valid_node(node), kOutOfBounds);
  check(has_node_source(c, n), kNoResults);
  return c.NodeSource[static_cast<std::size_t>(node)];
}

double link_source(const TKVcalc& c, int32_t link) {
  const Network& n = net_of(c);
  check(n.valid_link(link), kOutOfBounds);
  check(has_link_source(c, n), kNoResults);
  return c.LinkSource[static_cast<std::size_t>(link)];
}

void drop_sources(TKVcalc& c) {
  std::vector<int32_t>().swap(c.NodeSource);
  std::vector<float>().swap(c.LinkSource);
}

}  // namespace korvo::iso
