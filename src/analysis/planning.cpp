// Flow assignment, capacitated districts and road chains.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <fstream>
#include <numeric>
#include <sstream>
#include <vector>

#include "analysis/planning.h"
#include "base/errors.h"
#include "base/events.h"
#include "network/kvbase.h"
#include "network/network.h"
#include "network/roadname.h"
#include "network/spatial.h"
#include "platform/platform.h"
#include "routing/cost_matrix.h"
#include "routing/kvcalc.h"

namespace korvo::analysis {

namespace {

constexpr double kNone = 1.0E38;

// Absolute paths pass through unchanged; relative ones are taken from the base's directory.
std::string in_directory(const TKorvoBase& b, const std::string& path) {
  return platform::is_absolute_path(path) ? path : b.directory() + path;
}

// Tries the snapping search first and falls back to scanning every node for the smallest squared
// distance, the lower number winning a tie; an empty network fails with kNoLinkFound.
int32_t nearest_node(TKorvoBase& b, double x, double y) {
  NodeHit hit;
  const Network& n = b.net();
  if (snap_node(b, x, y, hit) == 0 && n.valid_node(hit.node)) return hit.node;
  int32_t best = 0;
  double bd = 0;
  for (int32_t v = 1; v <= n.node_count; ++v) {
    // Squared distances order nodes the same way as true distances, so no root is taken.
    const double d = (n.x[v] - x) * (n.x[v] - x) + (n.y[v] - y) * (n.y[v] - y);
    if (best == 0 || d < bd) best = v, bd = d;
  }
  check(best != 0, kNoLinkFound);
  return best;
}

// The first `want` numbers of one line into r; false for a blank line. A line
// with fewer numbers is a general error.
bool parse_row(const std::string& line, size_t want, std::vector<double>& r) {
  r.clear();
  std::istringstream s(line);
  double v;
  while (r.size() < want && s >> v) r.push_back(v);
  // Only a line of blanks, tabs and carriage returns is skipped; a line with text but no numbers
  // falls through to the count check and fails.
  if (r.empty() && line.find_first_not_of(" \t\r") == std::string::npos) return false;
  // Numbers past `want` are never read, so "1 2 3 4" with want 3 gives {1,2,3}; "1 2" with want 3
  // fails.
  check(r.size() == want, kGeneral);
  return true;
}

// Numbers of each non-blank line.
std::vector<std::vector<double>> read_rows(const std::string& path, size_t want, int32_t missing_code) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    // A missing file throws FileError naming the path when the code is kFileError, and otherwise
    // fails with the given code.
    if (missing_code == kFileError) throw FileError("cannot open " + path);
    fail(missing_code);
  }
  std::vector<std::vector<double>> rows;
  std::string line;
  std::vector<double> r;
  while (std::getline(f, line))
    if (parse_row(line, want, r)) rows.push_back(r);
  return rows;
}

void fresh_values(TKVcalc& c, const Network& n) {
  // Index 0 is unused, so links 1..link_count map straight onto their numbers.
  c.LinkSource.assign(static_cast<std::size_t>(n.link_count) + 1, 0.0f);
}

void add_route(TKVcalc& c, int32_t target, double flow, std::vector<float>& sums) {
  // RouteLinks[1..m-1] hold signed link numbers; the sign gives the direction, which a flow sum
  // ignores, and numbers outside the array are dropped.
  const int32_t m = c.RouteFind(target);
  for (int32_t i = 1; i < m; ++i) {
    const int32_t l = std::abs(c.RouteLinks[i]);
    if (l >= 1 && static_cast<std::size_t>(l) < sums.size()) sums[l] = static_cast<float>(sums[l] + flow);
  }
}

// Consecutive lines from one origin: one search, routed on any thread; their
// flows are added on the calling thread in the file's order, so that the
// float sums come out as one search after the other makes them.
struct FlowLine {
  int32_t o, d;
  double flow;
  // The 1-based count of non-blank lines, returned when this line stops the run.
  int32_t line;  // lines read up to and with this one
};
struct FlowGroup {
  std::vector<FlowLine> lines;
  std::vector<std::vector<int32_t>> routes;  // links of each line's route
  int32_t stop = -1;                         // the line with an unreached destination, which ends the run
};
// Positive, so the runner's negative-means-error test lets it through.
constexpr int32_t kStopped = 1;

int32_t route_group(TKVcalc& c, FlowGroup& g, std::size_t links) {
  // Every line of a group shares the front line's origin, so one full search serves all of them;
  // the links are copied out because the worker's search state is reused for its next group.
  const int32_t rc = c.SearchAll(g.lines.front().o, StopAll, 0, 0, 0, 0);
  if (rc < 0) return rc;
  g.routes.assign(g.lines.size(), {});
  for (std::size_t i = 0; i < g.lines.size(); ++i) {
    const FlowLine& f = g.lines[i];
    if (f.o == f.d) continue;
    // The negated test also catches a NaN cost; lines after the stopping one stay unrouted.
    if (!(c.node_cost(f.d) < kUnreached)) {
      g.stop = static_cast<int32_t>(i);
      return kStopped;
    }
    const int32_t m = c.RouteFind(f.d);
    for (int32_t k = 1; k < m; ++k) {
      const int32_t l = std::abs(c.RouteLinks[k]);
      if (l >= 1 && static_cast<std::size_t>(l) < links) g.routes[i].push_back(l);
    }
  }
  return 0;
}

}  // namespace

// ---- assignment ----

int32_t assignment(TKorvoBase& b, TKVcalc& c, const std::string& path, bool coordinates, bool grouped) {
  Network& n = b.require_net();
  std::ifstream f(in_directory(b, path), std::ios::binary);
  check(static_cast<bool>(f), kGeneral);
  // Flows are summed aside, so that a call ending in an error leaves the
  // per-link values as they were.
  std::vector<float> sums(static_cast<std::size_t>(n.link_count) + 1, 0.0f);
  int32_t lines = 0;
  std::string line;
  std::vector<double> r;
  // The next line's origin, destination and flow; false at the end.
  auto read = [&](FlowLine& out) {
    while (std::getline(f, line)) {
      if (!parse_row(line, coordinates ? 5u : 3u, r)) continue;
      ++lines;
      if (coordinates) {
        out.o = nearest_node(b, r[0], r[1]);
        out.d = nearest_node(b, r[2], r[3]);
        out.flow = r[4];
      } else {
        // Node numbers from the file are checked before any search uses them.
        check(r[0] == std::floor(r[0]) && r[1] == std::floor(r[1]) && std::fabs(r[0]) < 2e9 && std::fabs(r[1]) < 2e9,
              kOutOfBounds);
        out.o = static_cast<int32_t>(r[0]);
        out.d = static_cast<int32_t>(r[1]);
        check(n.valid_node(out.o) && n.valid_node(out.d), kOutOfBounds);
        out.flow = r[2];
      }
      out.line = lines;
      return true;
    }
    return false;
  };

  // Here a line whose search returns a negative code adds nothing, and reading goes on.
  if (!grouped) {
    FlowLine l;
    while (read(l)) {
      if (l.o == l.d) continue;
      if (c.SearchRoute(l.o, l.d) >= 0) add_route(c, l.d, l.flow, sums);
    }
    // The swap publishes the new sums only now, so an exception from read leaves LinkSource
    // untouched.
    c.LinkSource.swap(sums);
    return lines;
  }

  // Batches of groups bound what is held; a fault in reading counts only
  // once the lines before it are routed, as it would one line at a time.
  RowRunner runner(c);
  // A batch holds at most sixteen groups per thread that matrix_threads reports.
  const std::size_t batch_groups = static_cast<std::size_t>(matrix_threads(c, 1 << 20)) * 16;
  std::exception_ptr fault;
  // `carried` means `next` holds a line that started a group but did not fit; it opens the next
  // batch without a new read.
  bool more = true, carried = false;
  FlowLine next{};
  std::vector<FlowGroup> batch;
  while (more || carried) {
    batch.clear();
    std::size_t held = 0;
    for (;;) {
      if (!carried) {
        try {
          // The `more &&` keeps read from being called again after the end or a fault.
          more = more && read(next);
        } catch (...) {
          // The fault is held, not thrown, so the lines before it are still routed and summed
          // before it is rethrown below.
          fault = std::current_exception();
          more = false;
        }
        if (!more) break;
      }
      carried = false;
      // Groups join only consecutive lines of one origin; origins 5,5,7,5 give three groups.
      if (batch.empty() || batch.back().lines.front().o != next.o) {
        // The size test runs only when a new group would start, so one long group may push a batch
        // past 4096 lines.
        if (batch.size() == batch_groups || held >= 4096) {
          carried = true;
          break;
        }
        batch.emplace_back();
      }
      batch.back().lines.push_back(next);
      ++held;
    }
    // Each group keeps its own route lists, so workers never write shared data; a negative code
    // returns with LinkSource unchanged.
    const int32_t rc = runner.run(static_cast<int32_t>(batch.size()), [&](TKVcalc& w, int32_t i) {
      return route_group(w, batch[static_cast<std::size_t>(i)], sums.size());
    });
    if (rc < 0) return rc;
    // Summing on this thread in file order keeps the float rounding independent of which worker
    // routed each group.
    for (const FlowGroup& g : batch) {
      const std::size_t end = g.stop >= 0 ? static_cast<std::size_t>(g.stop) : g.routes.size();
      for (std::size_t i = 0; i < end; ++i)
        for (int32_t l : g.routes[i]) sums[l] = static_cast<float>(sums[l] + g.lines[i].flow);
      // At the stopping line the sums so far, including the earlier lines of its group, are
      // published and that line's count is returned; any held fault is dropped.
      if (g.stop >= 0) {
        c.LinkSource.swap(sums);
        return g.lines[static_cast<std::size_t>(g.stop)].line;
      }
    }
  }
  if (fault) std::rethrow_exception(fault);
  c.LinkSource.swap(sums);
  return lines;
}

// ---- districts ----

int32_t district(TKorvoBase& b, TKVcalc& c, const std::string& centres_path, const std::string& customers_path,
                 const std::string& out_path) {
  b.require_net();
  // Centre lines hold x, y and capacity; customer lines hold x and y. A missing file throws
  // FileError.
  const auto centre_rows = read_rows(in_directory(b, centres_path), 3, kFileError);
  const auto customer_rows = read_rows(in_directory(b, customers_path), 2, kFileError);
  const int32_t m = static_cast<int32_t>(centre_rows.size()), k = static_cast<int32_t>(customer_rows.size());
  std::vector<int32_t> centre(m + 1), customer(k + 1), capacity(m + 1);
  double total_capacity = 0;
  for (int32_t j = 1; j <= m; ++j) {
    centre[j] = nearest_node(b, centre_rows[j - 1][0], centre_rows[j - 1][1]);
    // A capacity beyond the int range means room for everyone.
    const double cap = std::floor(centre_rows[j - 1][2]);
    // Capacity 2.7 becomes 2, 0.5 becomes 0 and 1e12 becomes 2147483647.
    capacity[j] = cap >= 1 ? static_cast<int32_t>(std::min(cap, 2147483647.0)) : 0;
    total_capacity += capacity[j];
  }
  for (int32_t i = 1; i <= k; ++i) customer[i] = nearest_node(b, customer_rows[i - 1][0], customer_rows[i - 1][1]);
  // cost[i][j]; column 0 (no centre) costs 0.
  std::vector<std::vector<double>> cost(k + 1, std::vector<double>(m + 1, 0));
  MatrixRequest req;
  req.rule = StopAll;
  for (int32_t j = 1; j <= m; ++j) req.sources.push_back(MatrixPlace{centre[j], 0, 0});
  for (int32_t i = 1; i <= k; ++i) req.targets.push_back(MatrixPlace{customer[i], 0, 0});
  // The matrix is source-major: centre j and customer i sit at (j-1)*k + (i-1).
  std::vector<float> found(static_cast<std::size_t>(m) * static_cast<std::size_t>(k));
  const int32_t rc = cost_matrix(c, req, found.data(), nullptr);
  if (rc < 0) throw KvError(rc);
  for (int32_t j = 1; j <= m; ++j)
    for (int32_t i = 1; i <= k; ++i) {
      const double v = found[static_cast<std::size_t>(j - 1) * k + static_cast<std::size_t>(i - 1)];
      // A negative or unreached cost becomes kNone, which sorts that centre to the end of every
      // list.
      cost[i][j] = v >= 0 && v < kUnreached ? v : kNone;
    }
  // Preference lists: pref[i][p] is the centre at position p (pref[i][0] = 0).
  std::vector<std::vector<int32_t>> pref(k + 1);
  std::vector<int32_t> pos(k + 1, 1), count(m + 1, 0);
  for (int32_t i = 1; i <= k; ++i) {
    pref[i].resize(m + 1);
    std::iota(pref[i].begin(), pref[i].end(), 0);
    // The stable sort keeps the lower centre first on equal costs; costs 5, 3 and kNone for
    // centres 1 to 3 give pref = {0,2,1,3}.
    std::stable_sort(pref[i].begin() + 1, pref[i].end(),
                     [&](int32_t a, int32_t z) { return cost[i][a] < cost[i][z]; });
    // Without centres every customer sits at position 0, and count[0] counts them.
    if (m == 0) pos[i] = 0;
    ++count[pref[i][pos[i]]];
  }
  auto at = [&](int32_t i) { return pref[i][pos[i]]; };
  // Centre 0 never counts as over capacity.
  auto over = [&](int32_t j) { return j != 0 && count[j] > capacity[j]; };
  bool any_over = false;
  for (int32_t j = 1; j <= m; ++j) any_over = any_over || over(j);
  if (any_over) {
    // Regret is the extra cost of the next centre that has room; customers not at an overfull
    // centre, or with no such centre, keep kNone and come last.
    std::vector<double> regret(k + 1, kNone);
    for (int32_t i = 1; i <= k; ++i) {
      if (!over(at(i)) || m < 2) continue;
      for (int32_t p = pos[i] + 1; p <= m; ++p)
        if (count[pref[i][p]] < capacity[pref[i][p]]) {
          regret[i] = cost[i][pref[i][p]] - cost[i][at(i)];
          break;
        }
    }
    std::vector<int32_t> order(k);
    std::iota(order.begin(), order.end(), 1);
    std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t z) { return regret[a] < regret[z]; });
    // Counts change as customers move, so later ones see earlier moves: capacity 1 with three
    // customers moves two and leaves the third once the count reaches 1.
    for (int32_t i : order) {
      if (!over(at(i))) continue;
      --count[at(i)];
      // Everyone is still at position 1 here, so the search starts at the next choice; a
      // capacity-0 centre never takes anyone.
      int32_t p = 2;
      while (p <= m && count[pref[i][p]] >= capacity[pref[i][p]]) ++p;
      pos[i] = p <= m ? p : 0;
      ++count[at(i)];
    }
    // Exchanges of centres between two customers while one pays off.
    const int32_t from = total_capacity < k ? 0 : 1;
    // rank[i][j]: the position of centre j in customer i's list, so that the
    // exchange passes stay quadratic in the customers, not cubic.
    std::vector<std::vector<int32_t>> rank(k + 1, std::vector<int32_t>(m + 1));
    for (int32_t i = 1; i <= k; ++i)
      for (int32_t p = 0; p <= m; ++p) rank[i][pref[i][p]] = p;
    auto position_of = [&](int32_t i, int32_t j) { return rank[i][j] >= from ? rank[i][j] : -1; };
    // Exchanges keep every centre's count, so capacities stay met; the passes end after a round
    // with no change or after 10000 rounds.
    for (int32_t round = 0; round < 10000; ++round) {
      bool changed = false;
      for (int32_t a = 1; a <= k; ++a) {
        // A customer at its first choice starts no exchange but can still be another customer's
        // partner.
        if (pos[a] == 1) continue;
        int32_t best = 0;
        double gain = 0;
        for (int32_t z = 1; z <= k; ++z) {
          if (z == a || at(z) == at(a)) continue;
          if (position_of(a, at(z)) < 0 || position_of(z, at(a)) < 0) continue;
          // Gain is cost before minus cost after: 10 + 4 at centres 1 and 2, against 6 + 5 after
          // trading, gives gain 3.
          const double g = cost[a][at(a)] + cost[z][at(z)] - cost[a][at(z)] - cost[z][at(a)];
          // The relative and absolute margins keep rounding noise from trading equal costs back
          // and forth.
          if (g > gain * (1 + 1e-12) + 1e-9) best = z, gain = g;
        }
        if (best == 0) continue;
        const int32_t ja = at(a), jz = at(best);
        pos[a] = position_of(a, jz);
        pos[best] = position_of(best, ja);
        changed = true;
      }
      if (!changed) break;
    }
  }
  std::string out = "ID Center Priority Cost\r\n";
  char buf[64];
  for (int32_t i = 1; i <= k; ++i) {
    const int32_t j = at(i);
    // Priority is the customer's list position, 0 meaning no centre, whose cost prints as 0.
    std::snprintf(buf, sizeof buf, "%23.15E", j == 0 ? 0.0 : cost[i][j]);
    out += std::to_string(i) + " " + std::to_string(j) + " " + std::to_string(pos[i]) + " " + buf + "\r\n";
  }
  // The whole text replaces the output file in one write.
  platform::replace_file(in_directory(b, out_path), out);
  return 0;
}

// ---- chains of links ----

int32_t join_chains(TKorvoBase& b, TKVcalc& c, double max_length, const std::string& names_path, int32_t slot) {
  Network& n = b.require_net();
  TRoadFile* road = nullptr;
  // A non-zero slot needs a valid, open road-name layer, and then the names file is not read.
  if (slot != 0) {
    check(TRoadNames::valid_layer(slot), kOutOfBounds);
    road = &b.roadnames.slot(slot);
    check(road->is_open(), kRoadFileNotOpen);
  }
  std::vector<std::string> names;
  if (!road && !names_path.empty()) {
    std::ifstream f(in_directory(b, names_path), std::ios::binary);
    std::string line;
    while (f && std::getline(f, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      names.push_back(line);
    }
    // A list that does not match the links is ignored.
    if (names.size() != static_cast<std::size_t>(n.link_count)) names.clear();
    else names.insert(names.begin(), std::string());
  }
  auto same_name = [&](int32_t l1, int32_t l2) {
    if (road) return road->id_of(l1) == road->id_of(l2);
    return names.empty() || names[l1] == names[l2];
  };
  Progress1 progress(c.OnJoinProgress);
  progress.report(0);
  // Zero marks a link not yet numbered; the walks below use that as a visited mark.
  fresh_values(c, n);
  std::vector<float>& val = c.LinkSource;
  // max_length 0 means no length limit.
  const double limit = max_length * b.unit_factor();
  float s = 1;
  for (int32_t v = 1; v <= n.node_count; ++v) {
    progress.report(static_cast<int>(std::lround(90.0 * v / n.node_count)));
    const int32_t deg = n.valency(v);
    // Walks start only at ends and junctions, so a closed ring of valency-2 nodes is never
    // numbered.
    if (deg == 0 || deg == 2) continue;
    for (int32_t e = n.first[v]; e < n.first[v + 1]; ++e) {
      const int32_t first = std::abs(n.slots[e]);
      // Links already numbered, or whose from-node is not valid, start no walk.
      if (val[first] != 0 || !n.valid_node(n.from[first])) continue;
      double running = n.length[first];
      bool joined = false;
      int32_t prev = first, at = n.from[first] == v ? n.to[first] : n.from[first];
      while (n.valency(at) == 2) {
        // A valency-2 node has exactly two slots; the walk leaves by the one it did not arrive on.
        const int32_t s0 = std::abs(n.slots[n.first[at]]), s1 = std::abs(n.slots[n.first[at] + 1]);
        const int32_t next = s0 == prev ? s1 : s0;
        // It also stops at a link already numbered.
        if (next == prev || val[next] != 0) break;
        // With limit 100, lengths 40 and 50 join (90), but adding 30 would reach 120, so that link
        // starts a new run with running at 30.
        const bool ok = !(max_length != 0 && running + n.length[next] >= limit) && same_name(prev, next);
        if (ok) {
          val[prev] = val[next] = s;
          running += n.length[next];
          joined = true;
        } else {
          if (joined) ++s;
          running = n.length[next];
        }
        prev = next;
        at = n.from[next] == at ? n.to[next] : n.from[next];
      }
      if (joined) ++s;
    }
  }
  progress.report(0);
  return 0;
}

}  // namespace korvo::analysis
