// Tours between positions on the Monaco roads come out the same with the
// speed-up structure on as with the plain position searches, also after
// links are closed or made one-way.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "../creation/creation_support.h"
#include "capi/library.h"
#include "korvo.h"
#include "network/network.h"
#include "routing/kvcalc.h"
#include "test_support.h"

using namespace korvo::test;

namespace {

bool near(double got, double want) { return std::fabs(got - want) <= 1e-6 * std::max(1.0, std::fabs(want)); }

struct Tour {
  double cost = 0, extra = 0;
  std::vector<int32_t> order;
};

}  // namespace

TEST(TourSpeedup, LocationToursEqualWithTheStructureOnAndOff) {
  const std::string dir = fresh_dir("optimisation/tour_speedup_" + std::to_string(::getpid()));
  ASSERT_EQ(create_monaco_network(dir), 0);
  ASSERT_EQ(NWLoad(""), 0);
  ASSERT_EQ(SpeedupCreate(), 0);
  const int32_t links = korvo::kvbase().net().link_count;
  std::mt19937 rng(23);
  std::uniform_int_distribution<int32_t> link(1, links);
  std::uniform_real_distribution<double> frac(0, 1);
  const int32_t count = 30;
  std::vector<int32_t> at(count);
  std::vector<double> pos(count);
  for (int32_t i = 0; i < count; ++i) {
    at[static_cast<std::size_t>(i)] = link(rng);
    pos[static_cast<std::size_t>(i)] = frac(rng);
  }
  at[9] = at[4];  // two stops on one link
  ExtraVarCreate();
  // The plain matrix leaves its last position search's start link behind,
  // the structure's leaves it alone: that shows which one answered.
  auto run = [&](int32_t speedup, bool warm_up = false) {
    SetSpeedup(speedup);
    for (int32_t i = 1; i <= count; ++i)
      EXPECT_EQ(LocationListSet(i, at[static_cast<std::size_t>(i - 1)], pos[static_cast<std::size_t>(i - 1)]), 0);
    korvo::kvcalc().StartLink = 0;
    Tour t;
    t.cost = TSP2dyn(count, 0, 0);
    if (speedup && !warm_up) {
      EXPECT_EQ(korvo::kvcalc().StartLink, 0) << "the plain search answered";
    }
    t.extra = TSP2extra();
    for (int32_t i = 1; i <= count; ++i) t.order.push_back(LocationListGetNewPos(i));
    SetSpeedup(0);
    return t;
  };
  const std::vector<const char*> changes = {"shortest", "fastest", "closed and one-way links"};
  for (const char* what : changes) {
    SCOPED_TRACE(what);
    if (std::string(what) == "shortest") SetShortest();
    if (std::string(what) == "fastest") SetFastest();
    if (std::string(what) == "closed and one-way links") {
      for (int k = 0; k < 20; ++k) {
        const int32_t l = link(rng);
        if (std::find(at.begin(), at.end(), l) == at.end()) {
          EXPECT_EQ(CloseLink(l, k % 4 ? 512 : 1536), 0);
        }
      }
    }
    const Tour plain = run(0);
    ASSERT_GT(plain.cost, 0);
    run(1, true);  // a changed cost model is customised for at the second query
    const Tour fast = run(1);
    EXPECT_TRUE(near(fast.cost, plain.cost)) << fast.cost << " vs " << plain.cost;
    EXPECT_TRUE(near(fast.extra, plain.extra)) << fast.extra << " vs " << plain.extra;
    EXPECT_EQ(fast.order, plain.order);
  }
  ExtraVarDrop();
  NWUnLoad();
}
