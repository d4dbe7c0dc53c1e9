// Tours on the Monaco roads come out the same whatever the number of threads
// their cost matrices are searched on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "../creation/creation_support.h"
#include "capi/library.h"
#include "korvo.h"
#include "network/network.h"
#include "test_support.h"

using namespace korvo::test;

namespace {

struct Tour {
  double cost = 0, extra = 0;
  std::vector<int32_t> order;
  bool operator==(const Tour& o) const { return cost == o.cost && extra == o.extra && order == o.order; }
};

}  // namespace

TEST(TourThreads, NodeAndLocationToursEqualOnOneAndManyThreads) {
  const std::string dir = fresh_dir("optimisation/tour_threads_" + std::to_string(::getpid()));
  ASSERT_EQ(create_monaco_network(dir), 0);
  ASSERT_EQ(NWLoad(""), 0);
  const int32_t nodes = korvo::kvbase().net().node_count, links = korvo::kvbase().net().link_count;
  std::mt19937 rng(5);
  std::uniform_int_distribution<int32_t> node(1, nodes), link(1, links);
  const int32_t count = 40;
  std::vector<int32_t> stops, at_links;
  std::vector<double> fractions;
  for (int32_t i = 0; i < count; ++i) {
    stops.push_back(node(rng));
    at_links.push_back(link(rng));
    fractions.push_back(0.25 + 0.5 * (i % 3) / 2);
  }
  stops[7] = stops[3];  // two stops at one place
  ExtraVarCreate();
  auto run = [&](int32_t threads, int which) {
    SetThreads(threads);
    Tour t;
    for (int32_t i = 1; i <= count; ++i) {
      EXPECT_EQ(NodeListSet(i, stops[static_cast<std::size_t>(i - 1)]), 0);
      EXPECT_EQ(LocationListSet(i, at_links[static_cast<std::size_t>(i - 1)], fractions[static_cast<std::size_t>(i - 1)]), 0);
    }
    if (which == 0) {
      t.cost = TSP(count, 1);
      t.extra = TSPextra();
      for (int32_t i = 1; i <= count; ++i) t.order.push_back(NodeListGet(i));
    } else if (which == 1) {
      t.cost = TSP2(count, 1, 0);
      t.extra = TSP2extra();
      for (int32_t i = 1; i <= count; ++i) t.order.push_back(NodeListGetNewPos(i));
    } else {
      t.cost = TSP2dyn(count, 0, 0);
      t.extra = TSP2extra();
      for (int32_t i = 1; i <= count; ++i) t.order.push_back(LocationListGetNewPos(i));
    }
    return t;
  };
  for (int which = 0; which < 3; ++which) {
    for (int fastest = 0; fastest < 2; ++fastest) {
      if (fastest) SetFastest(); else SetShortest();
      const Tour one = run(1, which);
      EXPECT_GT(one.cost, 0) << which;
      for (int32_t threads : {0, 3}) EXPECT_TRUE(run(threads, which) == one) << which << " " << threads;
    }
  }
  ExtraVarDrop();
  SetThreads(0);
  NWUnLoad();
}
