// Centres, districts and flow assignment on the Monaco roads come out the
// same whatever the number of threads their searches run on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../creation/creation_support.h"
#include "capi/library.h"
#include "korvo.h"
#include "network/network.h"
#include "routing/kvcalc.h"
#include "test_support.h"

using namespace korvo;
using namespace korvo::test;

TEST(PlanningThreads, CentresDistrictsAndAssignmentEqualOnOneAndManyThreads) {
  const std::string dir = fresh_dir("analysis/planning_threads_" + std::to_string(::getpid()));
  ASSERT_EQ(create_monaco_network(dir), 0);
  ASSERT_EQ(NWLoad(""), 0);
  const Network& n = kvbase().net();
  std::mt19937 rng(11);
  std::uniform_int_distribution<int32_t> node(1, n.node_count);
  // Origins in runs, as grouped assignment reads them; the last line's
  // destination is unreachable when `cut` is set, which ends the reading.
  std::ostringstream od, centres, customers;
  for (int g = 0; g < 40; ++g) {
    const int32_t o = node(rng);
    for (int k = 0; k < 1 + g % 4; ++k) od << o << ' ' << node(rng) << ' ' << 0.1 * (1 + k) << '\n';
  }
  for (int j = 0; j < 9; ++j) {
    const int32_t v = node(rng);
    centres << n.x[v] << ' ' << n.y[v] << ' ' << 4 + j % 3 << '\n';
  }
  for (int i = 0; i < 50; ++i) {
    const int32_t v = node(rng);
    customers << n.x[v] << ' ' << n.y[v] << '\n';
  }
  std::ofstream(dir + "od.txt") << od.str();
  std::ofstream(dir + "centres.txt") << centres.str();
  std::ofstream(dir + "customers.txt") << customers.str();

  struct Outcome {
    double objective = 0;
    std::vector<int32_t> centre_nodes;
    int32_t lines = 0;
    std::vector<float> flows;
    std::string districts;
    bool operator==(const Outcome& o) const {
      return objective == o.objective && centre_nodes == o.centre_nodes && lines == o.lines && flows == o.flows &&
             districts == o.districts;
    }
  };
  auto run = [&](int32_t threads) {
    SetThreads(threads);
    Outcome r;
    for (int32_t j = 1; j <= 4; ++j) NodeListSet(j, 0);
    EXPECT_EQ(NetworkCenter(4, 2, 0.001, 1, &r.objective), 0);
    for (int32_t j = 1; j <= 4; ++j) r.centre_nodes.push_back(NodeListGet(j));
    r.lines = Assignment("od.txt", 0, 1);
    r.flows = kvcalc().LinkSource;
    EXPECT_EQ(District(0, "centres.txt", "customers.txt", "out.txt"), 0);
    r.districts = read_file(dir + "out.txt");
    return r;
  };
  SetShortest();
  const Outcome one = run(1);
  EXPECT_GT(one.lines, 0);
  EXPECT_GT(one.objective, 0);
  for (int32_t threads : {0, 3}) EXPECT_TRUE(run(threads) == one) << threads;
  SetThreads(0);
  NWUnLoad();
}
