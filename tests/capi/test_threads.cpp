// Host threads calling exports at the same time: loads and unloads against
// searches and topology queries, and routes sharing the calculation object.
// Every answer is the single-threaded one or a documented code.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fixture_network.h"
#include "korvo.h"
#include "network/kvbase.h"
#include "test_support.h"

using namespace korvo;
using namespace korvo::test;

namespace {

constexpr int kSide = 30;  // nodes per side of the grid, 1 km apart

std::string write_grid(const std::string& name) {
  FixtureNetwork f;
  for (int i = 0; i < kSide; ++i)
    for (int j = 0; j < kSide; ++j) f.node(i, j);
  auto d = [](int i, int j) { return 1 + i * kSide + j; };
  for (int i = 0; i < kSide; ++i)
    for (int j = 0; j < kSide; ++j) {
      if (i + 1 < kSide) f.link(d(i, j), d(i + 1, j));
      if (j + 1 < kSide) f.link(d(i, j), d(i, j + 1), {{i + 0.3, j + 0.5}});
    }
  const std::string dir = fresh_dir(name);
  write_fixture_network(dir, f);
  return dir;
}

struct Probe {
  double x, y;
  int32_t node = 0;
};

struct Trip {
  int32_t from, to;
  double cost = 0;
  // Equal-cost paths of the grid may sum in another order once a search
  // tree is reused, so the last bits of a single-precision sum may differ.
  bool same(double c) const { return std::fabs(c - cost) <= 1e-5 * cost; }
};

// Runs body(i) on n threads until stop is set by the caller's own loop.
template <class F>
std::vector<std::thread> start(int n, F body) {
  std::vector<std::thread> t;
  for (int i = 0; i < n; ++i) t.emplace_back(body, i);
  return t;
}

class Threads : public ::testing::Test {
 protected:
  void SetUp() override {
    SetCoord(XYKm);
    dir_ = write_grid("threads_grid");
    SetDirectory(dir_.c_str());
    ASSERT_EQ(NWLoad(""), 0);
    for (int k = 0; k < 12; ++k) {
      Probe p{(k * 7 % kSide) + 0.2, (k * 11 % kSide) - 0.3};
      double dist = 0;
      ASSERT_EQ(Coordinate2Node(p.x, p.y, &p.node, &dist), 0);
      probes_.push_back(p);
    }
    const int32_t n = NodeMax();
    for (int k = 0; k < 8; ++k) {
      Trip t{1 + (k * 97) % n, n - (k * 131) % n};
      t.cost = Route("", t.from, t.to);
      ASSERT_GT(t.cost, 0);
      trips_.push_back(t);
    }
    links_ = LinkMax();
    nodes_ = n;
  }
  void TearDown() override { NWUnLoad(); }

  std::string dir_;
  std::vector<Probe> probes_;
  std::vector<Trip> trips_;
  int32_t links_ = 0, nodes_ = 0;
};

TEST_F(Threads, LoadsAndUnloadsAgainstSearchesQueriesAndRoutes) {
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0}, answered{0};
  std::mutex m;
  std::string first;
  auto fail = [&](const std::string& what) {
    if (wrong++ > 0) return;
    std::lock_guard<std::mutex> g(m);
    first = what;
  };
  auto readers = start(3, [&](int id) {
    for (int k = 0; !stop; ++k) {
      const Probe& p = probes_[static_cast<std::size_t>(k + id) % probes_.size()];
      int32_t node = 0;
      double dist = 0;
      const int32_t rc = Coordinate2Node(p.x, p.y, &node, &dist);
      if (!(rc == -10 || (rc == 0 && node == p.node)))
        fail("Coordinate2Node " + std::to_string(rc) + " " + std::to_string(node));
      const int32_t links = LinkMax();
      if (links != -10 && links != links_) fail("LinkMax " + std::to_string(links));
      const int32_t from = Link2FromNode(1 + k % links_);
      if (from != -10 && (from < 1 || from > nodes_)) fail("Link2FromNode " + std::to_string(from));
      const int32_t check = CheckNode(nodes_);
      if (check != 0 && check != 1) fail("CheckNode " + std::to_string(check));
      if (id == 0 && k % 8 == 0) {
        const Trip& t = trips_[static_cast<std::size_t>(k / 8) % trips_.size()];
        const double c = Route("", t.from, t.to);
        if (c >= 0 && !t.same(c)) fail("Route " + std::to_string(c) + " for " + std::to_string(t.cost));
      }
      ++answered;
    }
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  int loads = 0;
  while (std::chrono::steady_clock::now() < until) {
    EXPECT_EQ(NWLoad(""), 0);
    if (++loads % 3 == 0) NWUnLoad();
  }
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(wrong.load(), 0) << first;
  EXPECT_GT(answered.load(), 0);
  EXPECT_GT(loads, 1);
}

TEST_F(Threads, RoutesSharingTheCalculationObjectAreRight) {
  std::atomic<int> wrong{0};
  auto routers = start(4, [&](int id) {
    for (int k = 0; k < 300; ++k) {
      const Trip& t = trips_[static_cast<std::size_t>(k * 3 + id) % trips_.size()];
      if (!t.same(Route("", t.from, t.to))) ++wrong;
      // The route list belongs to whichever route ran last; reading it must
      // still never fail outside its documented codes.
      const int32_t n = RouteGetNode(1);
      if (n < -40 || n > nodes_) ++wrong;
    }
  });
  for (auto& t : routers) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

// A setting changed from another thread waits for a running search; one
// changed from the search's own progress callback goes through at once.
struct SetterCase {
  const char* name;
  void (*call)();
};
struct InsideSearch {
  const SetterCase* setter = nullptr;
  bool done = false;
  std::atomic<bool> other_done{false};
  bool other_done_during_search = false;
  std::thread other;
};

int32_t KORVO_CALL change_settings(int32_t, const char*, void* user) {
  auto* in = static_cast<InsideSearch*>(user);
  if (in->done) return 0;
  in->done = true;
  in->setter->call();  // the same thread: the locks let it in again
  in->other = std::thread([in] {
    in->setter->call();
    in->other_done = true;
  });
  for (int k = 0; k < 40 && !in->other_done; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  in->other_done_during_search = in->other_done;
  return 0;
}

TEST_F(Threads, SettersWaitForARunningSearchAndPassInsideIt) {
  const SetterCase setters[] = {
      {"SetMode", [] { SetMode(GetMode()); }},
      {"SetUnit", [] { SetUnit(GetUnit()); }},
      {"SetCoord2", [] { SetCoord2(GetCoord2()); }},
      {"SetCoordinateWindow", [] { SetCoordinateWindow(GetCoordinateWindow()); }},
      {"SetEPSG", [] { SetEPSG(GetEPSG()); }},
      {"SetExtendedDataCheck", [] { SetExtendedDataCheck(GetExtendedDataCheck()); }},
      {"SetEncryptionKey", [] { SetEncryptionKey(GetEncryptionKey()); }},
      {"SetSpatialIndexLinksPerCell", [] { SetSpatialIndexLinksPerCell(GetSpatialIndexLinksPerCell()); }},
      {"HierarchyLevelSet", [] { HierarchyLevelSet(1.0E38, 1.0E38, 1.0E38, 1.0E38); }},
      {"SetTurnMode", [] { SetTurnMode(GetTurnMode()); }},
      {"SetUTurnAllowed", [] { SetUTurnAllowed(GetUTurnAllowed()); }},
      {"SetATSP", [] { SetATSP(static_cast<int16_t>(GetATSP())); }},
      {"SetTSP2Improve", [] { SetTSP2Improve(GetTSP2Improve()); }},
      {"SetTSP2TimeLimit", [] { SetTSP2TimeLimit(10); }},
  };
  const Trip& t = trips_.front();
  for (const SetterCase& s : setters) {
    SCOPED_TRACE(s.name);
    InsideSearch in;
    in.setter = &s;
    SetProgressCallback(change_settings, &in);
    EXPECT_TRUE(t.same(Route("", t.from, t.to)));
    SetProgressCallback(nullptr, nullptr);
    ASSERT_TRUE(in.done) << "no progress reported";
    in.other.join();
    EXPECT_FALSE(in.other_done_during_search) << "changed while the search ran";
    EXPECT_TRUE(in.other_done);
  }
}

}  // namespace
