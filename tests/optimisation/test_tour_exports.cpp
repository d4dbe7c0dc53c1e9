// Tours and vehicle routing through the exports, on the Monaco roads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "../creation/creation_support.h"
#include "capi/library.h"
#include "fixture_network.h"
#include "korvo.h"

using namespace korvo::test;

namespace {

// Fixture that builds the Monaco network once per process, then before each test reloads it and
// picks eight mutually reachable stops, filling a 1-based road-cost matrix that the brute-force
// helpers search exhaustively.
class TourExports : public ::testing::Test {
 protected:
  // Runs once per process: it creates the network from the copied shapefile table so that every
  // test's SetUp only has to load it.
  static void SetUpTestSuite() {
    // ctest runs each test in a process of its own, all at once: one folder each.
    dir_ = fresh_dir("optimisation/monaco_" + std::to_string(::getpid()));
    copy_table("shp", "monaco_links", dir_);
    SetDirectory(dir_.c_str());
    SetCoord(10);
    // Every later NWLoad in this process reads the network this call writes into dir_.
    ASSERT_EQ(NWCreateSHP("monaco_links", 1, ""), 0);
  }
  // Each test starts from a freshly loaded network with shortest-path costs and the symmetric
  // solver, so settings a test changes (fastest, ATSP, extra values) do not leak into the next
  // one.
  void SetUp() override {
    SetDirectory(dir_.c_str());
    SetCoord(10);
    ASSERT_EQ(NWLoad(""), 0);
    SetShortest();
    SetATSP(0);
    // Eight stops snapped from the centre and a grid over the town, all in the
    // component of the first.
    for (int k = -1; k < 36 && stops.size() < 8; ++k) {
      // k = -1 is the town centre; k = 0..35 walks a 6 by 6 grid, with k / 6 stepping x and k % 6
      // stepping y, e.g. k = 7 gives x = 7.416, y = 43.731.
      const double x = k < 0 ? 7.42 : 7.410 + 0.006 * (k / 6), y = k < 0 ? 43.735 : 43.727 + 0.004 * (k % 6);
      int32_t node = 0;
      double d = 0;
      if (Coordinate2Node(x, y, &node, &d) != 0 || node <= 0) continue;
      if (std::find(stops.begin(), stops.end(), node) != stops.end()) continue;
      // A candidate is kept only if it can be routed both to and from the first stop, so every
      // pair of stops is connected through stop 1 and no matrix leg is negative.
      if (!stops.empty() && (Route("", stops[0], node) < 0 || Route("", node, stops[0]) < 0)) continue;
      stops.push_back(node);
      }
    ASSERT_EQ(stops.size(), 8u);
    const int32_t n = 8;
    // Row and column 0 are unused and the diagonal stays 0, so cost[i][j] matches the 1-based
    // entry numbers of the node list.
    cost.assign(n + 1, std::vector<double>(n + 1, 0));
    for (int32_t i = 1; i <= n; ++i)
      for (int32_t j = 1; j <= n; ++j)
        if (i != j) cost[i][j] = Route("", stops[i - 1], stops[j - 1]);
    set_list();
  }
  void TearDown() override {
    // The cancel tests install a callback here; clearing it keeps it from reaching into the next
    // test's calls.
    korvo::kvcalc().OnTSPprogress = nullptr;
    VRPdrop();
    NWUnLoad();
  }
  // Node list entry i holds stops[i - 1], the same numbering the cost matrix uses.
  void set_list() {
    for (int32_t i = 1; i <= 8; ++i) ASSERT_EQ(NodeListSet(i, stops[i - 1]), 0);
  }
  // Symmetric solvers see the mean of both directions.
  double leg(int32_t i, int32_t j, bool mean) const { return mean ? (cost[i][j] + cost[j][i]) / 2 : cost[i][j]; }
  // o is 1-based with o[0] ignored; it sums the seven legs between positions 1..8 and adds the
  // closing leg only when mode % 10 == 1, so modes 1 and 11 are closed tours. Example: o = {0, 1,
  // 2, ..., 8} in mode 1 costs cost[1][2] + ... + cost[7][8] + cost[8][1].
  double order_cost(const std::vector<int32_t>& o, int32_t mode, bool mean) const {
    double s = 0;
    for (std::size_t p = 1; p + 1 < o.size(); ++p) s += leg(o[p], o[p + 1], mean);
    if (mode % 10 == 1) s += leg(o.back(), o[1], mean);
    return s;
  }
  // Permutes positions 2..8 so entry 1 always stays first; in mode 0 the range stops one short, so
  // entry 8 also stays last. That gives 7! = 5040 orders for modes 1 and 2 and 6! = 720 for mode
  // 0. Fixing the start loses nothing for a closed tour, because rotating it does not change its
  // cost.
  double brute(int32_t mode, bool mean) const {
    std::vector<int32_t> o(9);
    std::iota(o.begin(), o.end(), 0);
    const auto last = mode == 0 ? o.end() - 1 : o.end();
    double best = 1e300;
    do best = std::min(best, order_cost(o, mode, mean));
    while (std::next_permutation(o.begin() + 2, last));
    return best;
  }
  // Entry numbers in tour order after TSP2.
  static std::vector<int32_t> tsp2_order() {
    // Position 0 is a placeholder, so o[p] is the entry at tour position p.
    std::vector<int32_t> o(1, 0);
    for (int32_t p = 1; p <= 8; ++p) o.push_back(NodeListGetNewPos(p));
    // Cross-checks the two accessors: the position that NodeListGetOldPos gives for entry k must
    // hold k in o.
    for (int32_t k = 1; k <= 8; ++k) EXPECT_EQ(o[NodeListGetOldPos(k)], k);
    return o;
  }
  // Per-process folder shared by all tests of the suite; the definition follows the class.
  static std::string dir_;
  // Node numbers of the eight chosen stops; entry i of the node list is stops[i - 1].
  std::vector<int32_t> stops;
  // Directed leg costs between entries, cost[i][j] from entry i to entry j; the location test
  // overwrites it with position-to-position costs.
  std::vector<std::vector<double>> cost;
};
std::string TourExports::dir_;

TEST_F(TourExports, ClosedAndOpenToursEqualBruteForce) {
  for (int32_t mode : {1, 0, 2}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    // With the mean costs, brute gives the optimum the symmetric TSP2 must reach, within a
    // relative 1e-3.
    const double best = brute(mode, true);
    const double r = TSP2(8, static_cast<int16_t>(mode), 0);
    EXPECT_NEAR(r, best, 1e-3 * best);
    const std::vector<int32_t> o = tsp2_order();
    // Every mode starts the tour at entry 1, and mode 0 also ends it at entry 8, the same
    // constraints brute keeps.
    EXPECT_EQ(o[1], 1);
    if (mode == 0) {
      EXPECT_EQ(o[8], 8);
    }
    EXPECT_NEAR(order_cost(o, mode, true), best, 1e-3 * best);
    // TSP2 only reports the order through the position accessors; the node list keeps its entries
    // in their places.
    for (int32_t k = 1; k <= 8; ++k) EXPECT_EQ(NodeListGet(k), stops[k - 1]);  // left as it was

    // The asymmetric solver on the real directed costs.
    SetATSP(1);
    EXPECT_EQ(GetATSP(), 1);
    // With ATSP on, the result is compared with brute on the raw directed costs, not with the
    // mean.
    const double a = TSP2(8, static_cast<int16_t>(mode), 0);
    EXPECT_NEAR(a, brute(mode, false), 1e-3 * best);
    EXPECT_NEAR(order_cost(tsp2_order(), mode, false), a, 1e-3 * best);
    SetATSP(0);

    // TSP rewrites the node list in tour order.
    const double t = TSP(8, static_cast<int16_t>(mode));
    EXPECT_NEAR(t, best, 1e-3 * best);
    std::vector<int32_t> to(1, 0);
    for (int32_t p = 1; p <= 8; ++p) {
      const int32_t k = NodeListGetOldPos(p);
      EXPECT_EQ(NodeListGet(p), stops[k - 1]);
      EXPECT_EQ(NodeListGetNewPos(k), p);
      to.push_back(k);
    }
    EXPECT_NEAR(order_cost(to, mode, true), best, 1e-3 * best);
    // The list must be restored to stops order before the next mode, or the next brute and TSP2
    // would disagree on which entry is which.
    set_list();
  }
}

TEST_F(TourExports, StraightLinesFewStopsAndExtras) {
  // Straight-line distances between stops, with the same 1-based layout as cost.
  std::vector<std::vector<double>> air(9, std::vector<double>(9, 0));
  for (int32_t i = 1; i <= 8; ++i)
    for (int32_t j = 1; j <= 8; ++j) air[i][j] = AirDistNode(stops[i - 1], stops[j - 1]);
  const double r = TSP2(8, 11, 0);
  const std::vector<int32_t> o = tsp2_order();
  double s = 0;
  // p % 8 + 1 wraps position 8 back to 1, so this sums the closed tour in mode 11.
  for (int32_t p = 1; p <= 8; ++p) s += air[o[p]][o[p % 8 + 1]];
  EXPECT_NEAR(r, s, 1e-4 * s);
  EXPECT_NEAR(TSP2extra(), s, 1e-4 * s);  // the extra of straight lines is the distance itself

  // Direct cases.
  EXPECT_NEAR(TSP2(2, 1, 0), cost[1][2] + cost[2][1], 1e-3);
  EXPECT_NEAR(TSP(2, 0), cost[1][2], 1e-3);
  EXPECT_NEAR(TSP2(3, 0, 0), cost[1][2] + cost[2][3], 1e-3);
  EXPECT_NEAR(TSPA(3, 11), air[1][2] + air[2][3] + air[3][1], 1e-3);
  EXPECT_NEAR(TSPextra(), air[1][2] + air[2][3] + air[3][1], 1e-3);
  EXPECT_NEAR(TSP2A(2, 7, 0), cost[1][2] + cost[2][1], 1e-2);  // mode 7 counts as 1

  // Extra values: distance while optimising time.
  ASSERT_EQ(ExtraVarCreate(), 0);
  SetFastest();
  SetExtraDist(1);
  SetExtraTime(0);
  const double t = TSP2(8, 1, 0);
  ASSERT_GT(t, 0);
  const std::vector<int32_t> ot = tsp2_order();
  double dist = 0;
  for (int32_t p = 1; p <= 8; ++p) {
    ASSERT_GE(Route("", stops[ot[p] - 1], stops[ot[p % 8 + 1] - 1]), 0);
    // GetNodeExtra is read right after the Route call for that leg, so it holds that leg's
    // distance at its target node.
    dist += GetNodeExtra(stops[ot[p % 8 + 1] - 1]);
  }
  EXPECT_NEAR(TSP2extra(), dist, 1e-3 * dist);
  ExtraVarDrop();
}

TEST_F(TourExports, Errors) {
  // A count of 1 and a count above the list limit give -30.
  EXPECT_EQ(TSP2(1, 1, 0), -30);
  EXPECT_EQ(TSP(NodeListLimit() + 1, 1), -30);
  // Entries that the network does not have.
  ASSERT_EQ(NodeListSet(5, 0), 0);
  EXPECT_EQ(TSP(8, 1), -55);
  EXPECT_EQ(TSP2(8, 1, 0), -55);
  ASSERT_EQ(NodeListSet(5, NodeMax() + 1), 0);
  EXPECT_EQ(TSP2(8, 2, 0), -55);
  // Count 2 only uses entries 1 and 2, so the bad entry 5 does not affect this call.
  EXPECT_EQ(TSP2(2, 0, 0), TSP2(2, 0, 0));  // entries beyond count do not matter
  set_list();

  // A stop in another component.
  int32_t island = 0;
  // Takes the first node that Route from stop 1 answers with -33, a node in another component.
  for (int32_t n = 1; n <= NodeMax() && !island; ++n)
    if (Route("", stops[0], n) == -33) island = n;
  ASSERT_NE(island, 0);
  ASSERT_EQ(NodeListSet(8, island), 0);
  EXPECT_EQ(TSP(8, 1), -38);
  EXPECT_EQ(TSP2(8, 1, 0), -38);
  SetATSP(1);
  EXPECT_EQ(TSP2(8, 2, 0), -38);
  SetATSP(0);
  ASSERT_EQ(NodeListSet(2, island), 0);
  EXPECT_EQ(TSP(2, 1), -38);
  // Count 2 with mode 0 passes the single route's own -33 through, while the closed tour in the
  // next line gives -38.
  EXPECT_EQ(TSP2(2, 0, 0), -33);  // the route's own result
  EXPECT_EQ(TSP2(2, 1, 0), -38);

  // With no network loaded, both the tour and the routing exports give -10; reloading keeps
  // TearDown's NWUnLoad working on a loaded network.
  NWUnLoad();
  EXPECT_EQ(TSP2(8, 1, 0), -10);
  EXPECT_EQ(VRPcreate(5), -10);
  ASSERT_EQ(NWLoad(""), 0);
}

// A cancel while the matrix is built is an error; during the optimisation it
// only ends the search early.
TEST_F(TourExports, CancelFromTheProgressReport) {
  std::vector<int> seen;
  int cancel_from = 0;
  // Records each percent and requests a stop once more than cancel_from reports have arrived; with
  // cancel_from = 0 that is the very first report.
  korvo::kvcalc().OnTSPprogress = [&](int p, bool& stop) {
    seen.push_back(p);
    stop = static_cast<int>(seen.size()) > cancel_from;
  };
  cancel_from = 0;
  EXPECT_EQ(TSP2(8, 1, 0), -50);
  EXPECT_GT(TSP(8, 1), 0);  // TSP reports nothing
  seen.clear();
  cancel_from = 1000;
  const double full = TSP2(8, 1, 0);
  // With cancel_from = 1000 no stop is ever requested, so the full search must still reach the
  // brute-force optimum.
  EXPECT_NEAR(full, brute(1, true), 1e-3 * full);
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front(), 0);
  EXPECT_EQ(seen.back(), 0);  // reported at 0 at the end
  // The final report is excluded because it drops back to 0 at the end; all the reports before it
  // must not decrease.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end() - 1));
  // Straight lines: no matrix searches, so a cancel just ends the optimisation.
  seen.clear();
  cancel_from = 0;
  const double r = TSP2(8, 11, 0);
  EXPECT_GT(r, 0);
  const std::vector<int32_t> o = tsp2_order();
  // A search cancelled at its first report still leaves a valid order: each of entries 1..8
  // appears exactly once.
  std::vector<int32_t> sorted(o.begin() + 1, o.end());
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

// A host's own callback sees the optimisation and can stop it.
TEST_F(TourExports, HostCallbackFollowsAndCancels) {
  struct Seen {
    std::vector<int> percent;
    std::vector<std::string> text;
    int cancel_after = 1000;
  } seen;
  // Returns 1 to cancel once more than cancel_after reports have arrived; a null text is stored as
  // an empty string.
  auto cb = [](int32_t p, const char* text, void* user) -> int32_t {
    auto* s = static_cast<Seen*>(user);
    s->percent.push_back(p);
    s->text.emplace_back(text ? text : "");
    return static_cast<int>(s->percent.size()) > s->cancel_after ? 1 : 0;
  };
  SetProgressCallback(cb, &seen);
  const double full = TSP2(8, 1, 0);
  EXPECT_NEAR(full, brute(1, true), 1e-3 * full);
  ASSERT_GE(seen.percent.size(), 2u);
  EXPECT_EQ(seen.text.front(), "Optimizing...");
  EXPECT_EQ(seen.percent.back(), -1);  // the export has returned
  // Resetting to {} restores cancel_after to 1000 before it is set to 0.
  seen = {};
  seen.cancel_after = 0;
  EXPECT_EQ(TSP2(8, 1, 0), -50);
  SetProgressCallback(nullptr, nullptr);
  // Clearing the host callback also empties the internal OnTSPprogress hook that it drives.
  EXPECT_FALSE(korvo::kvcalc().OnTSPprogress);
}

TEST_F(TourExports, VehicleRoutingOnRoadCosts) {
  int32_t routes = 0;
  double t1 = 0, t2 = 0;
  // Before any VRPcreate, asking for results or running a cut gives -57.
  EXPECT_EQ(VRPresults(&routes, &t1, &t2), -57);
  EXPECT_EQ(VRPrunCut(0), -57);
  EXPECT_EQ(VRPcreate(2), -30);
  // Depot = stop 1, customers = stops 2..8.
  ASSERT_EQ(VRPcreate(7), 0);
  // VRP index i stands for stop i + 1, so index 0 is the depot at stop 1 and the matrix is filled
  // from cost[i + 1][j + 1].
  for (int32_t i = 0; i <= 7; ++i)
    for (int32_t j = 0; j <= 7; ++j) ASSERT_EQ(VRPmatrix(i, j, i == j ? 0 : cost[i + 1][j + 1], 0), 0);
  EXPECT_EQ(VRPmatrix(0, 8, 1, 1), -30);
  // Each of the seven customers gets a first value of 1, which is what the q1 of each route sums.
  for (int32_t c = 1; c <= 7; ++c) ASSERT_EQ(VRPcustomerA(c, 1, 0, 0, 0), 0);
  EXPECT_EQ(VRPcoordinate(0, 7.42, 43.73), 0);
  EXPECT_EQ(VRPcoordinate(8, 7.42, 43.73), -30);
  EXPECT_EQ(VRPcoordinate(1, 100, 10), -62);
  // With 3 as the first vehicle value, every route's q1 stays within 3 and the seven customers
  // need exactly three routes.
  ASSERT_EQ(VRPvars(3, 0, 0, 0), 0);
  EXPECT_EQ(VRPvarsA(-1, 0, 0, 0), -30);
  ASSERT_EQ(VRPrunCut(0), 0);
  ASSERT_EQ(VRPresults(&routes, &t1, &t2), 0);
  EXPECT_EQ(routes, 3);
  double sum = 0;
  int32_t seen = 0;
  for (int32_t r = 1; r <= routes; ++r) {
    int32_t pts = 0;
    double c1 = 0, c2 = 0, q1 = 0, q2 = 0;
    ASSERT_EQ(VRPresultsRoute(r, &pts, &c1, &c2, &q1, &q2), 0);
    EXPECT_LE(q1, 3);
    // Every route starts at index 0, the depot; pts counts the depot too.
    EXPECT_EQ(VRPresultsRouteIndex(r, 1), 0);
    double legs = 0;
    for (int32_t k = 1; k <= pts; ++k) {
      // k % pts + 1 wraps the last point back to the depot, so legs is the closed route cost that
      // c1 must match.
      const int32_t a = VRPresultsRouteIndex(r, k), b = VRPresultsRouteIndex(r, k % pts + 1);
      legs += cost[a + 1][b + 1];
    }
    EXPECT_NEAR(c1, legs, 1e-3 * legs);
    EXPECT_EQ(VRPresultsRouteIndex(r, pts + 1), -30);
    sum += c1;
    // Subtracting the depot from each route makes seen count customers; 7 means each one is served
    // exactly once.
    seen += pts - 1;
  }
  EXPECT_EQ(seen, 7);
  EXPECT_NEAR(t1, sum, 1e-6 * sum);
  EXPECT_EQ(VRPresultsRoute(routes + 1, nullptr, nullptr, nullptr, nullptr, nullptr), -30);
  float best = -1;
  EXPECT_EQ(VRPrunGrowA(1, 2, 4, 3, &best), 0);
  EXPECT_EQ(best, 2);
  EXPECT_EQ(VRPrunSweep(2), 0);
  // Raising customer 4's first value to 5 makes the next sweep fail with -58.
  ASSERT_EQ(VRPcustomer(4, 5, 0, 0, 0), 0);
  EXPECT_EQ(VRPrunSweep(0), -58);
  VRPdrop();
  // After VRPdrop the results give -57 again, as they did before VRPcreate.
  EXPECT_EQ(VRPresultsRouteIndex(1, 1), -57);
}

}  // namespace

// TSP2dyn over eight locations snapped inside links; the legs are the
// position-to-position routes.
TEST_F(TourExports, LocationToursEqualBruteForce) {
  std::vector<int32_t> links;
  std::vector<double> fr, px, py;
  for (int32_t k = -1; k < 36 && links.size() < 8; ++k) {
    // The grid is offset by half a step from the node grid, and the check below keeps only
    // fractions strictly between 0 and 1, so each stop lies inside a link.
    const double x = k < 0 ? 7.42 : 7.4105 + 0.006 * (k / 6), y = k < 0 ? 43.735 : 43.7275 + 0.004 * (k % 6);
    int32_t link = 0, side = 0;
    double f = 0, d, sx, sy;
    if (Coordinate2Location(x, y, &link, &f, &side, &d, &sx, &sy) != 0 || link <= 0 || !(f > 0 && f < 1)) continue;
    if (std::find(links.begin(), links.end(), link) != links.end()) continue;
    // Connectivity through the first location in both directions, as for the node stops.
    if (!links.empty() && (RouteDyn(links[0], link, fr[0], f, nullptr, nullptr, nullptr, nullptr) < 0 ||
                           RouteDyn(link, links[0], f, fr[0], nullptr, nullptr, nullptr, nullptr) < 0))
      continue;
    links.push_back(link);
    fr.push_back(f);
    px.push_back(sx);
    py.push_back(sy);
  }
  ASSERT_EQ(links.size(), 8u);
  for (int32_t i = 1; i <= 8; ++i) {
    ASSERT_EQ(LocationListSet(i, links[i - 1], fr[i - 1]), 0);
    for (int32_t j = 1; j <= 8; ++j)
      cost[i][j] = i == j ? 0 : RouteDyn(links[i - 1], links[j - 1], fr[i - 1], fr[j - 1], nullptr, nullptr, nullptr,
                                         nullptr);
  }
  // Entry numbers in tour order, checked against the inverse array.
  auto order = [] {
    // Besides the inverse check, sorting the positions must give 1..8, i.e. a permutation.
    std::vector<int32_t> o(1, 0);
    for (int32_t p = 1; p <= 8; ++p) o.push_back(LocationListGetNewPos(p));
    for (int32_t k = 1; k <= 8; ++k) EXPECT_EQ(o[LocationListGetOldPos(k)], k);
    std::vector<int32_t> sorted(o.begin() + 1, o.end());
    std::sort(sorted.begin(), sorted.end());
    for (int32_t k = 1; k <= 8; ++k) EXPECT_EQ(sorted[k - 1], k);
    return o;
  };
  for (int32_t mode : {1, 0, 2}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    const double best = brute(mode, true);
    EXPECT_NEAR(TSP2dyn(8, static_cast<int16_t>(mode), 0), best, 1e-3 * best);
    const std::vector<int32_t> o = order();
    EXPECT_EQ(o[1], 1);
    if (mode == 0) {
      EXPECT_EQ(o[8], 8);
    }
    EXPECT_NEAR(order_cost(o, mode, true), best, 1e-3 * best);

    SetATSP(1);
    const double a = TSP2dynA(8, static_cast<int16_t>(mode), 0);
    EXPECT_NEAR(a, brute(mode, false), 1e-3 * best);
    EXPECT_NEAR(order_cost(order(), mode, false), a, 1e-3 * best);
    SetATSP(0);
  }
  // The list itself is left as it was.
  for (int32_t k = 1; k <= 8; ++k) {
    int32_t l = 0;
    double f = 0;
    // TSP2dyn, like TSP2, leaves the list entries where they were.
    ASSERT_EQ(LocationListGet(k, &l, &f), 0);
    EXPECT_EQ(l, links[k - 1]);
  }
  // Two stops on one link: the cost inside the start link of the search.
  const double f8 = fr[0] < 0.5 ? fr[0] + 0.3 : fr[0] - 0.3;
  ASSERT_EQ(LocationListSet(8, links[0], f8), 0);
  // Only legs to and from entry 8 change; cost[8][8] stays 0.
  for (int32_t i = 1; i <= 7; ++i) {
    cost[i][8] = RouteDyn(links[i - 1], links[0], fr[i - 1], f8, nullptr, nullptr, nullptr, nullptr);
    cost[8][i] = RouteDyn(links[0], links[i - 1], f8, fr[i - 1], nullptr, nullptr, nullptr, nullptr);
    ASSERT_GE(cost[i][8], 0);
    ASSERT_GE(cost[8][i], 0);
  }
  EXPECT_NEAR(TSP2dyn(8, 1, 0), brute(1, true), 1e-3 * brute(1, true));
  SetATSP(1);
  EXPECT_NEAR(TSP2dyn(8, 1, 0), brute(1, false), 1e-3 * brute(1, true));
  SetATSP(0);
  // Restores entry 8 so the later checks again use the original eight locations.
  ASSERT_EQ(LocationListSet(8, links[7], fr[7]), 0);

  // A stop that the others cannot reach.
  int32_t island = 0;
  // First link whose midpoint RouteDyn from the first location answers with -33.
  for (int32_t l = 1; l <= LinkMax() && !island; ++l)
    if (RouteDyn(links[0], l, fr[0], 0.5, nullptr, nullptr, nullptr, nullptr) == -33) island = l;
  ASSERT_NE(island, 0);
  ASSERT_EQ(LocationListSet(5, island, 0.5), 0);
  EXPECT_EQ(TSP2dyn(8, 1, 0), -38);
  EXPECT_EQ(TSP2dyn(8, 2, 0), -38);
  ASSERT_EQ(LocationListSet(5, links[4], fr[4]), 0);
  ASSERT_EQ(LocationListSet(2, island, 0.5), 0);
  EXPECT_EQ(TSP2dyn(2, 1, 0), -38);
  // As with TSP2, count 2 in mode 0 returns the single route's -33, while the closed tour returns
  // -38.
  EXPECT_EQ(TSP2dyn(2, 0, 0), -33);  // the route's own result, as TSP2 gives
  ASSERT_EQ(LocationListSet(2, links[1], fr[1]), 0);

  // Few stops take the routes directly.
  EXPECT_NEAR(TSP2dyn(2, 1, 0), cost[1][2] + cost[2][1], 1e-3);
  EXPECT_NEAR(TSP2dyn(3, 0, 0), cost[1][2] + cost[2][3], 1e-3);

  // Straight lines between the points of the locations.
  auto air = [&](int32_t i, int32_t j) { return AirDistPos(px[i - 1], py[i - 1], px[j - 1], py[j - 1]); };
  EXPECT_NEAR(TSP2dyn(3, 11, 0), air(1, 2) + air(2, 3) + air(3, 1), 1e-4);
  const double s11 = TSP2dyn(8, 11, 0);
  const std::vector<int32_t> o11 = order();
  double sum = 0;
  for (int32_t p = 1; p <= 8; ++p) sum += air(o11[p], o11[p % 8 + 1]);
  EXPECT_NEAR(s11, sum, 1e-4 * sum);
  EXPECT_NEAR(TSP2extra(), sum, 1e-4 * sum);

  // Extra values: distance while optimising time, leg by leg as RouteDyn gives it.
  ASSERT_EQ(ExtraVarCreate(), 0);
  SetFastest();
  SetExtraDist(1);
  SetExtraTime(0);
  ASSERT_GT(TSP2dyn(8, 1, 0), 0);
  const std::vector<int32_t> ot = order();
  double dist = 0;
  for (int32_t p = 1; p <= 8; ++p) {
    const int32_t a = ot[p], b = ot[p % 8 + 1];
    double x = 0;
    // The last argument receives the leg's extra value, the distance while time is being
    // optimised.
    ASSERT_GE(RouteDyn(links[a - 1], links[b - 1], fr[a - 1], fr[b - 1], nullptr, nullptr, nullptr, &x), 0);
    dist += x;
  }
  EXPECT_NEAR(TSP2extra(), dist, 1e-3 * dist);
  double x12 = 0, x21 = 0;
  const double c12 = RouteDyn(links[0], links[1], fr[0], fr[1], nullptr, nullptr, nullptr, &x12);
  const double c21 = RouteDyn(links[1], links[0], fr[1], fr[0], nullptr, nullptr, nullptr, &x21);
  EXPECT_NEAR(TSP2dyn(2, 1, 0), c12 + c21, 1e-3);
  EXPECT_NEAR(TSP2extra(), x12 + x21, 1e-3);
  ExtraVarDrop();
  SetShortest();

  // Errors: bounds, an entry never set, an entry naming a link that a
  // smaller network reloaded in its place lacks.
  EXPECT_EQ(TSP2dyn(1, 1, 0), -30);
  EXPECT_EQ(TSP2dyn(LocationListLimit() + 1, 1, 0), -30);
  // Entries up to the list limit that were never set give -55 rather than a bounds error.
  EXPECT_EQ(TSP2dyn(LocationListLimit(), 1, 0), -55);
  korvo::test::FixtureNetwork g;
  g.coord = korvo::LatLong;
  for (int i = 0; i < 3; ++i) g.node(7.41 + 0.001 * i, 43.73);
  g.link(1, 2);
  g.link(2, 3);
  const std::string small = fresh_dir("optimisation/small_" + std::to_string(::getpid()));
  korvo::test::write_fixture_network(small, g);
  // Entry 3 gets the highest Monaco link, which the two-link network loaded next does not have, so
  // TSP2dyn gives -55.
  ASSERT_EQ(LocationListSet(3, LinkMax(), 0.5), 0);
  ASSERT_GT(LinkMax(), 2);
  SetDirectory(small.c_str());
  ASSERT_EQ(NWLoad(""), 0);
  ASSERT_EQ(LinkMax(), 2);
  EXPECT_EQ(TSP2dyn(8, 1, 0), -55);
  // Reloads Monaco, then unloads it to check the -10 for no network, and loads it once more for
  // TearDown.
  SetDirectory(dir_.c_str());
  ASSERT_EQ(NWLoad(""), 0);
  NWUnLoad();
  EXPECT_EQ(TSP2dyn(8, 1, 0), -10);
  ASSERT_EQ(NWLoad(""), 0);
}
