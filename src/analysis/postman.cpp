/*
 * Finds the extra travel that lets one walk cover the chosen links: it picks the links to cover,
 * finds the nodes whose link count is odd (modes 0 and 1) or whose entering and leaving movements
 * differ (mode 2), pairs them by a weighted matching over their costs, and writes the covered
 * links plus the added links or lines as a polyline layer. Borrowed holds the network's one-way
 * signs and the search targets for the whole run and puts them back on every exit. Output numbers
 * the records and keeps their one-way codes for the optional text file. The network must form one
 * connected part and must not be in turn mode. The return value is the added cost.
 */
#include "analysis/postman.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "analysis/network_checks.h"
#include "analysis/weighted_matching.h"
#include "base/errors.h"
#include "gisout/gis_writer.h"
#include "network/coord3.h"
#include "network/coords.h"
#include "network/kvbase.h"
#include "network/network.h"
#include "platform/platform.h"
#include "routing/attributes.h"
#include "routing/kvcalc.h"

namespace korvo::analysis {

namespace {

// Pair costs above this have no route.
constexpr double kNoRoute = 1.0E36;

std::string in_directory(const TKorvoBase& b, const std::string& path) {
  return platform::is_absolute_path(path) ? path : b.directory() + path;
}

// The one-way signs and search targets the postman borrows come back on
// every way out, cancel and errors included.
class Borrowed {
 public:
  // The copies are taken here, so the object must exist before both_ways or any change to
  // TargetSet.
  Borrowed(Network& n, TKVcalc& c) : n_(n), c_(c), slots_(n.slots), targets_(c.TargetSet) {}
  ~Borrowed() {
    n_.slots = slots_;
    c_.TargetSet = targets_;
    // Marking the calculation stale keeps results from the borrowed state from being reused.
    c_.mark_stale();
  }
  Borrowed(const Borrowed&) = delete;
  Borrowed& operator=(const Borrowed&) = delete;
  void both_ways() {
    // Dropping every sign makes each link usable both ways by the searches.
    for (int32_t& s : n_.slots) s = std::abs(s);
  }

 private:
  Network& n_;
  TKVcalc& c_;
  FlatArray<int32_t> slots_;
  std::vector<uint8_t> targets_;
};

int32_t find_root(std::vector<int32_t>& up, int32_t v) {
  while (up[v] != v) v = up[v] = up[up[v]];
  return v;
}

// Connected parts of the links of positive length, directions ignored.
int32_t part_count(const Network& n) {
  std::vector<int32_t> up(static_cast<std::size_t>(n.node_count) + 1);
  std::iota(up.begin(), up.end(), 0);
  std::vector<uint8_t> used(static_cast<std::size_t>(n.node_count) + 1, 0);
  for (int32_t l = 1; l <= n.link_count; ++l) {
    // Zero-length links and links with invalid ends do not join parts, and isolated nodes are not
    // counted; two separate triangles give 2.
    if (!n.valid_node(n.from[l]) || !n.valid_node(n.to[l]) || !(n.length[l] > 0)) continue;
    used[n.from[l]] = used[n.to[l]] = 1;
    up[find_root(up, n.from[l])] = find_root(up, n.to[l]);
  }
  int32_t parts = 0;
  for (int32_t v = 1; v <= n.node_count; ++v) parts += used[v] && find_root(up, v) == v;
  return parts;
}

// One entry per unit of imbalance, so in mode 2 a node with surplus -2 appears twice.
struct Odd {
  int32_t node;
  bool needs_leaving;  // directed: more entering than leaving movements
};

class Output {
 public:
  Output(TKorvoBase& b, TKVcalc& c, const std::string& path) : n_(b.net()) {
    w_ = CreateLayerWriter(b, c.GISFormat, "");
    w_->FileName = output_path(b, *w_, path);
    w_->Begin(4, ft_Polyline);
    w_->AddField("LinkID", fld_Integer, 10, 0);
    w_->AddField("LinkID_org", fld_Integer, 10, 0);
    w_->AddField("Additional", fld_Logical, 1, 0);
    w_->AddField("Oneway", fld_Integer, 6, 0);
  }
  // Link l (unsigned) travelled forward or backward.
  void link(int32_t l, bool backward, bool duplicate, int32_t oneway) {
    full_polyline(n_, l, pts_);
    if (backward) std::reverse(pts_.begin(), pts_.end());
    sec_.clear();
    for (const XY& p : pts_) sec_.add(p.x, p.y);
    // LinkID is the record's running number, so line n of the text file belongs to record n.
    w_->NewRecord(1, values(l, duplicate, oneway));
    w_->AddSection(0, sec_);
  }
  void line(int32_t a, int32_t z) {
    // Used in mode 0, where pairs have no route: a straight added segment with LinkID_org 0.
    w_->AddLine(values(0, true, 0), n_.x[a], n_.y[a], n_.x[z], n_.y[z]);
  }
  void close(const std::string& text_path) {
    w_->Close();
    if (text_path.empty()) return;
    std::string text;
    // One one-way code per record, in record order, lines ending in CRLF.
    for (int32_t v : oneways_) text += std::to_string(v) + "\r\n";
    platform::replace_file(text_path, text);
  }

 private:
  std::string values(int32_t org, bool duplicate, int32_t oneway) {
    oneways_.push_back(oneway);
    return std::to_string(oneways_.size()) + "," + std::to_string(org) + "," + (duplicate ? "T" : "F") + "," +
           std::to_string(oneway);
  }
  const Network& n_;
  std::unique_ptr<TGISWrite> w_;
  std::vector<XY> pts_;
  TSegments sec_;
  std::vector<int32_t> oneways_;
};

}  // namespace

double postman(TKorvoBase& b, TKVcalc& c, int32_t mode, double factor, int32_t start, int32_t end,
               const std::string& text_path, const std::string& out_path) {
  Network& n = b.require_net();
  check(mode >= 0 && mode <= 2 && factor >= 0.1 - 1e-7 && factor <= 1 + 1e-7, kOutOfBounds);
  check((start == 0 || n.valid_node(start)) && (end == 0 || n.valid_node(end)), kOutOfBounds);
  check(!b.turnmode(), kNotInTurnmode);
  check(part_count(n) <= 1, kSubnets);
  Progress2 progress(c.OnCPPprogress);
  progress.report(0);

  const int32_t L = n.link_count, N = n.node_count;
  std::vector<uint8_t> cover(static_cast<std::size_t>(L) + 1, 0);
  // A LinkSource of exactly link_count+1 entries selects the links whose value is 1; otherwise
  // every link with a valid from-node is covered.
  const bool chosen = c.LinkSource.size() == static_cast<std::size_t>(L) + 1;
  for (int32_t l = 1; l <= L; ++l)
    cover[l] = n.valid_node(n.from[l]) && (!chosen || c.LinkSource[l] == 1.0f);
  // Open directions as the host left them (mode 2 reads them).
  std::vector<int32_t> status(static_cast<std::size_t>(L) + 1, 0);
  // The directions are read before Borrowed opens every link, so mode 2 still sees them.
  for (int32_t l = 1; l <= L; ++l) status[l] = attr::open_status(n, l);

  Borrowed borrowed(n, c);
  const bool path = start != 0 && end != 0 && start != end;
  // Mode 1: cul-de-sac links are travelled there and back, apart from the
  // chains at the two ends of a path.
  std::vector<uint8_t> doubled(static_cast<std::size_t>(L) + 1, 0);
  if (mode != 2) borrowed.both_ways();
  if (mode == 1) {
    // This call overwrites LinkSource with link classes, which is why `cover` was taken first;
    // class 1 counts as a cul-de-sac link here.
    dead_ends(b, c, 1);
    // A link travelled twice adds 2 to each end's count, so doubled links leave the parity test.
    for (int32_t l = 1; l <= L; ++l) doubled[l] = cover[l] && c.LinkSource[l] == 1.0f;
    if (path) {
      // The chains end at the junction they hang from: the walk goes on
      // from there, so other chains at that junction stay doubled.
      auto inside_chain = [&](int32_t v) {
        for (int32_t k = n.first[v]; k < n.first[v + 1]; ++k)
          if (c.LinkSource[std::abs(n.slots[k])] != 1.0f) return false;
        return true;
      };
      for (int32_t s : {start, end}) {
        std::vector<int32_t> todo{s};
        while (!todo.empty()) {
          const int32_t v = todo.back();
          todo.pop_back();
          // Spreading stops at a junction that has other links, so only the chains hanging from
          // start or end are walked once.
          if (v != s && !inside_chain(v)) continue;
          for (int32_t k = n.first[v]; k < n.first[v + 1]; ++k) {
            const int32_t l = std::abs(n.slots[k]);
            if (c.LinkSource[l] != 1.0f || !doubled[l]) continue;
            doubled[l] = 0;
            todo.push_back(n.from[l] == v ? n.to[l] : n.from[l]);
          }
        }
      }
    }
  }

  // Unbalanced nodes.
  std::vector<Odd> odd;
  if (mode != 2) {
    std::vector<int32_t> degree(static_cast<std::size_t>(N) + 1, 0);
    for (int32_t l = 1; l <= L; ++l)
      if (cover[l] && !doubled[l]) ++degree[n.from[l]], ++degree[n.to[l]];
    // Counting a virtual start-end link turns the path into a closed walk; a start that was
    // already odd becomes even and needs no partner.
    if (path) ++degree[start], ++degree[end];
    for (int32_t v = 1; v <= N; ++v)
      if (degree[v] % 2) odd.push_back({v, false});
  } else {
    std::vector<int32_t> surplus(static_cast<std::size_t>(N) + 1, 0);  // leaving - entering
    for (int32_t l = 1; l <= L; ++l) {
      if (!cover[l]) continue;
      if (status[l] == kOpenTwoWay || status[l] == kOpenForward) ++surplus[n.from[l]], --surplus[n.to[l]];
      if (status[l] == kOpenTwoWay || status[l] == kOpenBackward) ++surplus[n.to[l]], --surplus[n.from[l]];
    }
    // A path from start to end leaves start once more than it enters it.
    if (path) --surplus[start], ++surplus[end];
    for (int32_t v = 1; v <= N; ++v)
      for (int32_t i = 0; i < std::abs(surplus[v]); ++i) odd.push_back({v, surplus[v] < 0});
  }
  const int32_t k = static_cast<int32_t>(odd.size());
  for (int32_t i = 1; i <= k; ++i) check(c.node_list_set(i, odd[i - 1].node) == 0, kOutOfBounds);

  // Pair costs; kNoRoute and above: no pair.
  std::vector<double> cost(static_cast<std::size_t>(k) * k, 1.0E38);
  // `cost` is row-major k by k; 1.0E38 marks a pair with no route.
  auto at = [&](int32_t i, int32_t j) -> double& { return cost[static_cast<std::size_t>(i) * k + j]; };
  auto wanted = [&](int32_t i, int32_t j) {
    // In mode 2 a pair must join a node that needs leaving with one that needs entering.
    return i != j && (mode != 2 || odd[i].needs_leaving != odd[j].needs_leaving);
  };
  if (mode == 0) {
    const Metric m = metric_of(b);
    for (int32_t i = 0; i < k; ++i)
      for (int32_t j = 0; j < k; ++j)
        at(i, j) = network_distance(m, n.x[odd[i].node], n.y[odd[i].node], n.x[odd[j].node], n.y[odd[j].node]);
  } else if (k > 0) {
    c.TargetSet.assign(static_cast<std::size_t>(N) + 1, 0);
    for (const Odd& o : odd) c.TargetSet[o.node] = 1;
    for (int32_t i = 0; i < k; ++i) {
      progress.report(static_cast<int>(std::lround(30.0 * i / k)));
      // Mode 2 searches only from nodes needing a leaving movement and mirrors each cost, so both
      // halves of the matrix agree.
      if (mode == 2 && !odd[i].needs_leaving) continue;
      // Copies of one node lie next to each other, so their row is copied instead of searched
      // again.
      if (i > 0 && odd[i].node == odd[i - 1].node) {
        for (int32_t j = 0; j < k; ++j)
          if (wanted(i, j)) at(i, j) = at(j, i) = at(i - 1, j);
        continue;
      }
      const int32_t rc = c.SearchAll(odd[i].node, StopAllTargets, 0, 0, 0, 0);
      if (rc < 0) throw KvError(rc);
      for (int32_t j = 0; j < k; ++j) {
        if (!wanted(i, j)) continue;
        const float v = c.result_cost(odd[j].node);
        at(i, j) = v >= 0 && v < kUnreached ? v : 1.0E38;
        if (mode == 2) {
          check(at(i, j) <= kNoRoute, kNotImplemented);
          at(j, i) = at(i, j);
        }
      }
    }
  }

  // Matching: cheaper pairs weigh more; the most pairs first, so that odd
  // nodes which can all reach each other always close up.
  double top = 0;
  for (int32_t i = 0; i < k; ++i)
    for (int32_t j = 0; j < k; ++j)
      if (wanted(i, j) && at(i, j) <= kNoRoute) top = std::max(top, at(i, j));
  const double limit = factor * top;
  TWeightedGraph g(k);
  for (int32_t i = 0; i < k; ++i)
    for (int32_t j = i + 1; j < k; ++j) {
      const double v = at(i, j);
      if (!wanted(i, j) || v > kNoRoute || v > limit * (1 + 1e-12)) continue;
      // With limit 100, cost 25 weighs 7501 and cost 100 weighs 1; the +1 keeps every admitted
      // edge positive, and all-zero costs give 10001 each.
      const int64_t w = limit > 0 ? std::llround(std::max(0.0, limit - v) / limit * 10000) + 1 : 10001;
      g.add_edge(i + 1, j + 1, w);
    }
  const int32_t rounds = std::max(1, k / 2);
  std::vector<int32_t> mate = g.match(true, [&](int32_t stage) {
    // Stages past k/2 are capped, so progress runs from 30 to 100.
    progress.report(static_cast<int>(30 + std::lround(70.0 * std::min(stage, rounds) / rounds)));
  });
  for (int32_t i = 1; i <= k; ++i) {
    if (mate[i] != 0) continue;
    // Unmatched: -54 when a larger factor would admit a closing pairing,
    // -38 when the odd nodes cannot be paired at all.
    TWeightedGraph all(k);
    for (int32_t a = 0; a < k; ++a)
      for (int32_t z = a + 1; z < k; ++z)
        if (wanted(a, z) && at(a, z) <= kNoRoute) all.add_edge(a + 1, z + 1, 1);
    const std::vector<int32_t> m = all.match(true);
    const bool perfect = std::all_of(m.begin() + 1, m.end(), [](int32_t v) { return v != 0; });
    fail(perfect ? kCppNoSolution : kSubnet);
  }

  // Output.
  Output out(b, c, out_path);
  double added = 0;
  for (int32_t l = 1; l <= L; ++l) {
    if (!cover[l]) continue;
    if (mode == 2) {
      // Each open direction is written once, the backward one with reversed points, so both carry
      // the forward code in drawing order.
      if (status[l] == kOpenTwoWay || status[l] == kOpenForward) out.link(l, false, false, kOpenForward);
      if (status[l] == kOpenTwoWay || status[l] == kOpenBackward) out.link(l, true, false, kOpenForward);
    } else {
      out.link(l, false, false, 0);
    }
  }
  for (int32_t l = 1; l <= L; ++l) {
    if (!doubled[l]) continue;
    out.link(l, false, true, 0);
    // The second pass over a doubled link adds its cost to the total.
    added += c.LinkCost(l);
  }
  for (int32_t i = 1; i <= k; ++i) {
    const int32_t j = mate[i];
    // Each pair is handled once, from its lower index.
    if (i > j) continue;
    added += at(i - 1, j - 1);
    int32_t a = odd[i - 1].node, z = odd[j - 1].node;
    if (mode == 0) {
      out.line(a, z);
      continue;
    }
    // Mode 2 routes run from the node needing a leaving movement to its partner.
    if (mode == 2 && !odd[i - 1].needs_leaving) std::swap(a, z);
    if (a == z) continue;
    // The route is searched again because the searches above kept costs only.
    check(c.SearchRoute(a, z) >= 0, kSubnet);
    const int32_t m = c.RouteFind(z);
    // The route list runs from z back to a; write it in travel order.
    for (int32_t r = m - 1; r >= 1; --r) {
      const int32_t s = c.RouteLinks[r];
      out.link(std::abs(s), s < 0, true, mode == 2 ? kOpenForward : 0);
    }
  }
  // An empty text path writes no text file.
  out.close(text_path.empty() ? std::string() : in_directory(b, text_path));
  progress.report(0);
  // The total of doubled links and pair costs; in mode 0 the pairs count straight-line distances.
  return added;
}

}  // namespace korvo::analysis
