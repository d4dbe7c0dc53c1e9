// Cost matrices on several threads against one thread and against one
// one-to-all search per row, bit for bit, on networks full of equal costs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <stdexcept>

#include "base/errors.h"
#include "network/kvbase.h"
#include "network/network.h"
#include "network/turns.h"
#include "route_net.h"
#include "routing/attributes.h"
#include "routing/cost_matrix.h"
#include "routing/kvcalc.h"
#include "routing/locations.h"
#include "node_results.h"

using namespace korvo;
using namespace korvo::test;

namespace {

// Compares raw bytes rather than using ==, so 0.0 and -0.0 count as different while two NaNs with
// the same bits count as equal. The empty case skips memcmp, whose pointers may then be null.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

// Picks what MatrixCase builds: node places or link positions, with or without turn mode, or node
// places with extras and a height limit.
enum class Kind { Nodes, NodesExtrasLimits, Turns, Positions, PositionsTurns };

struct Case {
  const char* name;
  Kind kind;
  TStopRule rule;
};

// Holds a random network, a calculator bound to it and a request of 13 sources by 19 targets. All
// three runs and the direct rows reuse this one calculator.
struct MatrixCase {
  TKorvoBase base;
  TKVcalc calc;
  MatrixRequest req;

  MatrixCase(const Case& k, std::mt19937& rng, int nodes) {
    calc.bind(&base);
    base.set_coord(XYKm);
    // Turn mode is set before the network is installed, so the network is built for it.
    const bool turns = k.kind == Kind::Turns || k.kind == Kind::PositionsTurns;
    base.set_turnmode(turns);
    RandomGraph g = random_graph(rng, nodes, nodes * 2, true);
    // Lengths 1 to 3: most nodes are reached by several paths of equal cost.
    std::uniform_int_distribution<int> len(1, 3);
    // Links from node 0 keep the lengths random_graph gave them. Every other link draws its length
    // and its time independently from 1 to 3.
    for (LinkSpec& s : g.links)
      if (s.from != 0) s.length = static_cast<float>(len(rng)), s.time = static_cast<float>(len(rng));
    // In turn mode, links whose two ends are the same node are dropped, except those from node 0.
    if (turns)
      g.links.erase(std::remove_if(g.links.begin(), g.links.end(),
                                   [](const LinkSpec& s) { return s.from != 0 && s.from == s.to; }),
                    g.links.end());
    base.install_network(build_network(g.nodes, g.links));
    // By time, where the workers' defaults would give distances.
    if (k.kind == Kind::Nodes) calc.SetShortest(); else calc.SetFastest();
    const Network& n = base.net();
    // Node and link numbers start at 1, so both ranges start at 1.
    std::uniform_int_distribution<int32_t> node(1, n.node_count), link(1, n.link_count);
    std::uniform_int_distribution<int> dice(0, 99);
    // For each ordered pair of links at a node, the dice is thrown even when both are the same
    // link, so every pair uses one draw. For distinct links, 0..4 sets the turn value to -1 and
    // 5..14 sets it to 1; the rest keep their default.
    if (turns)
      for (int32_t v = 1; v <= n.node_count; ++v)
        for (int32_t i = 0; i < n.valency(v); ++i)
          for (int32_t j = 0; j < n.valency(v); ++j) {
            const int r = dice(rng);
            const int32_t a = std::abs(n.links_of(v)[i]), d = std::abs(n.links_of(v)[j]);
            if (a != d && r < 5) base.turns->set_turn(a, d, -1);
            else if (a != d && r < 15) base.turns->set_turn(a, d, 1);
          }
    if (k.kind == Kind::NodesExtrasLimits) {
      calc.ExtraVarCreate();
      // Every seventh link too low for the vehicle.
      Network& w = base.net();
      // The layer is sized link_count + 1 because links are indexed from 1. Links 1, 8, 15, … get
      // the value 1 and all others get 0.
      w.limit_layer[1].assign(static_cast<std::size_t>(w.link_count) + 1, 0);
      // Raising the count to at least 1 makes layer 1 count as present.
      w.limit_layer_count = std::max(w.limit_layer_count, 1);
      for (int32_t l = 1; l <= w.link_count; l += 7) w.limit_layer[1][static_cast<std::size_t>(l)] = 1;
      attr::set_limit(calc, 1, 2);
    }
    const bool positions = k.kind == Kind::Positions || k.kind == Kind::PositionsTurns;
    std::uniform_int_distribution<int> eighth(1, 7);
    // Node places have link 0, which direct_row uses to tell them apart. Positions lie at k/8 for
    // k from 1 to 7, so never at a link's end; for example, k = 3 gives 0.375.
    auto place = [&] {
      if (!positions) return MatrixPlace{node(rng), 0, 0};
      int32_t l = link(rng);
      while (!n.valid_link(l)) l = link(rng);  // placeholders are no links
      return MatrixPlace{0, l, eighth(rng) / 8.0};
    };
    for (int i = 0; i < 13; ++i) req.sources.push_back(place());
    for (int j = 0; j < 17; ++j) req.targets.push_back(place());
    // The duplicated target and a source used as a target give 17 + 2 = 19 targets, or 13 × 19 =
    // 247 cells.
    req.targets.push_back(req.targets.front());  // the same place twice
    req.targets.push_back(req.sources.back());
    req.rule = k.rule;
  }

  // cost, then extras.
  std::pair<std::vector<float>, std::vector<float>> run(int32_t threads) {
    calc.MaxThreads = threads;
    // Both buffers are row-major, one row per source, as the row check in the test slices them.
    std::vector<float> c(req.sources.size() * req.targets.size()), x(c.size());
    EXPECT_EQ(cost_matrix(calc, req, c.data(), x.data()), 0);
    return {c, x};
  }

  // One row the plain way: the search from the source, read target by target.
  std::vector<float> direct_row(std::size_t r) {
    const MatrixPlace& s = req.sources[r];
    std::vector<float> row;
    // StopAll runs the search to the end, so every target's cost is final whatever stop rule the
    // request uses.
    if (s.link == 0) {
      EXPECT_EQ(calc.SearchAll(s.node, StopAll, 0, 0, 0, 0), 0);
      for (const MatrixPlace& t : req.targets) row.push_back(calc.node_cost(t.node));
    } else {
      // Runs before each position search, ahead of SearchAllFromPosition.
      target_link_counts(calc);
      EXPECT_EQ(SearchAllFromPosition(calc, s.link, s.pos, 0, StopAll, 0, 0, 0, 0), 0);
      for (const MatrixPlace& t : req.targets) {
        PositionRoute pr;
        // Narrowed to float so it can be compared bit for bit with the matrix cells.
        row.push_back(static_cast<float>(CostToPosition(calc, t.link, t.pos, 0, false, pr)));
      }
    }
    return row;
  }
};

}  // namespace

// Every kind of search the matrices run, with 1, 2 and 4 threads; the
// caller's object ends as the ordered run leaves it.
TEST(CostMatrix, ThreadsGiveTheSameBitsAsOneThreadAndAsDirectSearches) {
  // Only "nodes, to the end" uses StopAll; the others stop once all targets are reached.
  const Case cases[] = {
      {"nodes", Kind::Nodes, StopAllTargets},
      {"nodes, to the end", Kind::Nodes, StopAll},
      {"extras and limits", Kind::NodesExtrasLimits, StopAllTargets},
      {"turn mode", Kind::Turns, StopAllTargets},
      {"positions", Kind::Positions, StopAllTargets},
      {"positions in turn mode", Kind::PositionsTurns, StopAllTargets},
  };
  // One seeded generator serves every case, so each network also depends on the cases built before
  // it.
  std::mt19937 rng(4242);
  for (const Case& k : cases) {
    for (int nodes : {60, 3000}) {
      SCOPED_TRACE(std::string(k.name) + ", " + std::to_string(nodes) + " nodes");
      MatrixCase s(k, rng, nodes);
      const auto one = s.run(1);
      // Snapshot of the calculator after the one-thread run. The multi-thread runs must leave
      // exactly the same node and link costs.
      const std::vector<float> left = ::test::node_costs(s.calc);
      const std::vector<float> left_fwd(s.calc.LinkCostFwd.begin(), s.calc.LinkCostFwd.end());
      int reached = 0;
      // More than half of the cells must be reached, so the comparisons are not mostly between
      // unreached values.
      for (float v : one.first) reached += v < kUnreached;
      EXPECT_GT(reached, static_cast<int>(one.first.size()) / 2);
      for (int32_t threads : {2, 4}) {
        const auto many = s.run(threads);
        EXPECT_TRUE(same_bits(one.first, many.first)) << threads << " threads";
        EXPECT_TRUE(same_bits(one.second, many.second)) << threads << " threads";
        EXPECT_TRUE(same_bits(left, ::test::node_costs(s.calc)));
        EXPECT_TRUE(same_bits(left_fwd, std::vector<float>(s.calc.LinkCostFwd.begin(), s.calc.LinkCostFwd.end())));
      }
      // The direct searches overwrite the calculator's costs, so they run only after the state
      // checks above.
      const std::size_t nt = s.req.targets.size();
      for (std::size_t r = 0; r < s.req.sources.size(); ++r) {
        const std::vector<float> row(one.first.begin() + static_cast<std::ptrdiff_t>(r * nt),
                                     one.first.begin() + static_cast<std::ptrdiff_t>((r + 1) * nt));
        EXPECT_TRUE(same_bits(row, s.direct_row(r))) << "row " << r;
      }
    }
  }
}

// The host's stop from the tour progress ends a matrix on four threads with
// -50, and its hooks are back afterwards.
TEST(CostMatrix, CancelFromTheProgressStopsEveryThread) {
  std::mt19937 rng(9);
  // 20000 nodes and a 40-row matrix keep the run long enough for two progress reports to arrive
  // before it ends.
  MatrixCase s({"nodes", Kind::Nodes, StopAllTargetsTour}, rng, 20000);
  // The added rows are copies of the first source.
  s.req.sources.resize(40, s.req.sources.front());
  s.req.progress_start = 0;
  s.req.progress_end = 30;
  std::vector<int> seen;
  // Asks to stop on the second report, so exactly two reports are expected.
  s.calc.OnTSPprogress = [&](int p, bool& stop) {
    seen.push_back(p);
    stop = seen.size() >= 2;
  };
  s.calc.MaxThreads = 4;
  std::vector<float> c(s.req.sources.size() * s.req.targets.size());
  // The extras buffer is passed as null.
  EXPECT_EQ(cost_matrix(s.calc, s.req, c.data(), nullptr), kCancelled);
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  // The last report is below progress_end, so the run stopped before finishing.
  EXPECT_LT(seen.back(), 30);
  ASSERT_TRUE(static_cast<bool>(s.calc.OnTSPprogress));
  // The cancel flag is cleared again after the run.
  EXPECT_EQ(s.calc.cancel_flag, nullptr);
  // Without a stop the same matrix completes and reports up to the end.
  seen.clear();
  s.calc.OnTSPprogress = [&](int p, bool&) { seen.push_back(p); };
  EXPECT_EQ(cost_matrix(s.calc, s.req, c.data(), nullptr), 0);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 30);
}

// A run ends with what the lowest failing row gave, a code or an exception,
// as rows taken in order would; rows before it all ran.
TEST(CostMatrix, TheLowestFailingRowDecides) {
  struct Fail {
    int32_t code_row, throw_row;
    // A row of -1 means no row fails that way. A want of 1 means success, which is returned as 0.
    int32_t want;  // 0: the exception
  };
  // In {3, 11, -41}, the code at row 3 comes before the throw at row 11, so the run gives -41. In
  // {12, 4, 0}, the throw at row 4 comes first. In {-1, 0, 0}, row 0 throws. In {-1, -1, 1},
  // nothing fails.
  const Fail cases[] = {{3, 11, -41}, {12, 4, 0}, {-1, 0, 0}, {19, -1, -41}, {-1, -1, 1}};
  TKorvoBase base;
  TKVcalc calc;
  calc.bind(&base);
  std::mt19937 rng(3);
  RandomGraph g = random_graph(rng, 50, 60, false);
  base.install_network(build_network(g.nodes, g.links));
  for (int32_t threads : {1, 3}) {
    calc.MaxThreads = threads;
    // One runner serves all five cases for each thread count.
    RowRunner runner(calc);
    for (const Fail& f : cases) {
      std::vector<int> ran(20, 0);
      auto row = [&](TKVcalc& c, int32_t r) -> int32_t {
        // Rows 0..19 search from nodes 1..20, all present in the 50-node graph.
        EXPECT_EQ(c.SearchAll(1 + r, StopAll, 0, 0, 0, 0), 0);
        ran[static_cast<std::size_t>(r)] = 1;
        if (r == f.throw_row) throw KvError(kOutOfBounds);
        return r == f.code_row ? -41 : 0;
      };
      // 99 stands for "no such row". For {12, 4}, this gives min(12, 4) = 4.
      const int32_t first = std::min(f.code_row < 0 ? 99 : f.code_row, f.throw_row < 0 ? 99 : f.throw_row);
      if (f.want == 0) {
        try {
          runner.run(20, row);
          ADD_FAILURE() << "no exception";
        } catch (const KvError& e) {
          EXPECT_EQ(e.code(), kOutOfBounds);
        }
      } else {
        EXPECT_EQ(runner.run(20, row), f.want == 1 ? 0 : f.want);
      }
      // Only rows below the first failing row must have run; later rows may or may not have run.
      for (int32_t r = 0; r < std::min(first, 20); ++r) EXPECT_TRUE(ran[static_cast<std::size_t>(r)]) << r;
    }
  }
}
