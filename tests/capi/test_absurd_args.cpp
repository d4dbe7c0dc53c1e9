// Absurd arguments from a host: counts no 32-bit process could hold, grids and
// windows without end, non-finite numbers and empty or null file names. Each
// call answers its code at once, allocates nothing large, and leaves the
// folder and the stored state as they were.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "fixture_network.h"
#include "korvo.h"
#include "test_support.h"

using namespace korvo;
using namespace korvo::test;
namespace fs = std::filesystem;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int32_t kHuge = 2147483647;

struct Case {
  std::string what;
  std::function<double()> call;
  int32_t want;
};

// Every file below dir with its size: a refused call adds, removes or changes none.
std::map<std::string, uintmax_t> listing(const std::string& dir) {
  std::map<std::string, uintmax_t> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    out[e.path().string()] = e.is_regular_file() ? e.file_size() : 0;
  return out;
}

// A 6 x 6 grid, 1 km apart, loaded from its own folder.
class AbsurdArgs : public ::testing::Test {
 protected:
  void SetUp() override {
    FixtureNetwork f;
    for (int i = 0; i < 6; ++i)
      for (int j = 0; j < 6; ++j) f.node(i, j);
    for (int i = 0; i < 6; ++i)
      for (int j = 0; j < 6; ++j) {
        if (i + 1 < 6) f.link(1 + i * 6 + j, 1 + (i + 1) * 6 + j);
        if (j + 1 < 6) f.link(1 + i * 6 + j, 1 + i * 6 + j + 1);
      }
    dir_ = fresh_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    write_fixture_network(dir_, f);
    NWUnLoad();
    SetCoord(XYKm);
    SetDirectory(dir_.c_str());
    SetGISFormat(gf_MIF);
  }
  void TearDown() override {
    RouteFileClose();
    VRPdrop();
    NWUnLoad();
    SetTurnMode(0);
    SetGISFormat(gf_MITAB);
  }

  // Runs the cases in a child whose address space is limited, so that a
  // large allocation fails there (as -41) instead of passing unseen, and a
  // call that runs without end is stopped. Returns the failures' text.
  std::string run_limited(const std::vector<Case>& cases) {
#if defined(_WIN32) || defined(__SANITIZE_ADDRESS__)
    return run_cases(cases);
#else
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer)
    return run_cases(cases);
#endif
#endif
    int pipe_fd[2];
    if (pipe(pipe_fd) != 0) return "pipe failed";
    const pid_t pid = fork();
    if (pid == 0) {
      close(pipe_fd[0]);
      rlimit r{};
      getrlimit(RLIMIT_AS, &r);
      // What the process holds now plus a margin well under what an unbounded call asks for.
      long pages = 0, rss = 0;
      if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &rss) != 2) pages = 0;
        std::fclose(f);
      }
      r.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (768L << 20);
      setrlimit(RLIMIT_AS, &r);
      alarm(120);
      const std::string text = run_cases(cases);
      if (!text.empty() && write(pipe_fd[1], text.data(), text.size()) < 0) _exit(3);
      _exit(text.empty() ? 0 : 1);
    }
    close(pipe_fd[1]);
    std::string text;
    char buf[4096];
    for (ssize_t k; (k = read(pipe_fd[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(k));
    close(pipe_fd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) text += "child ended by signal " + std::to_string(WTERMSIG(status)) + "\n";
    return text;
#endif
  }

  std::string run_cases(const std::vector<Case>& cases) {
    std::string failures;
    for (const Case& c : cases) {
      const auto before = listing(dir_);
      const double got = c.call();
      if (got != c.want)
        failures += c.what + ": " + std::to_string(got) + ", want " + std::to_string(c.want) + "\n";
      if (listing(dir_) != before) failures += c.what + ": the folder changed\n";
    }
    return failures;
  }

  std::string dir_;
};

TEST_F(AbsurdArgs, CountsGridsAndWindowsBeyondTheBoundsAreRefused) {
  ASSERT_EQ(NWLoad(""), 0);
  for (int32_t i = 1; i <= 4; ++i) ASSERT_EQ(NodeListSet(i, i * 7), 0);
  StepsClear();
  StepsAdd(1);
  StepsAdd(2);
  const std::vector<Case> cases = {
      {"VRPcreate(30000)", [] { return VRPcreate(30000); }, -30},
      {"VRPcreate(max)", [] { return VRPcreate(kHuge); }, -30},
      {"IsoGrid ny max", [] { return IsoGrid(2, 0, 0, 5, 5, kHuge, 2, 0); }, -30},
      {"IsoGrid nx max", [] { return IsoGrid(2, 0, 0, 5, 5, 2, kHuge, 0); }, -30},
      {"IsoGrid 100000 x 100000", [] { return IsoGrid(2, 0, 0, 5, 5, 100000, 100000, 0); }, -30},
      {"IsoGrid 1001 x 1000", [] { return IsoGrid(2, 0, 0, 5, 5, 1001, 1000, 0); }, -30},
      {"IsoGrid window 1e308", [] { return IsoGrid(2, -1e308, 0, 1e308, 5, 2, 2, 0); }, -30},
      {"IsoPoly1 steps max", [] { return IsoPoly1("hull", 1, 0, 10, kHuge, 0, 0); }, -30},
      {"IsoPoly1 steps 1001", [] { return IsoPoly1("hull", 1, 0, 10, 1001, 0, 0); }, -30},
      {"NetworkCenter grid 3001", [] {
         double o = 0;
         return NetworkCenter(2, 3001, 0.01, 1, &o);
       }, -30},
      {"NetworkCenter grid max", [] {
         double o = 0;
         return NetworkCenter(2, kHuge, 0.01, 1, &o);
       }, -30},
      {"IsoPoly4 window 1e308", [] { return IsoPoly4("out", 3, 4, 0, 0, 1e308, 5); }, -30},
      {"IsoPoly3 window -1e308", [] { return IsoPoly3("out", 3, 4, 0, -1e308, -1e308, 5, 5); }, -30},
      {"IsoPoly2 window far off", [] { return IsoPoly2("out", 1, 0, 0, 0, 1e7, 1e7); }, -30},
      {"NodeListSet 50000000", [] { return NodeListSet(50000000, 1); }, -30},
      {"ViaListSet 5000000", [] { return ViaListSet(5000000, "x", 1); }, -30},
  };
  EXPECT_EQ(run_limited(cases), "");

  // Vehicle routing: trials beyond the bound, before anything runs.
  ASSERT_EQ(VRPcreate(3), 0);
  double best = -1;
  EXPECT_EQ(VRPrunGrow(0, 1, 2, kHuge, &best), -30);
  EXPECT_EQ(best, -1);
  EXPECT_EQ(VRPrunGrow(0, 1, 2, 3, &best), 0);  // a small run still works
  EXPECT_EQ(VRPcreate(5000), 0);                // the bound itself is accepted
}

TEST_F(AbsurdArgs, NonFiniteNumbersAreRefusedAndNothingIsStored) {
  ASSERT_EQ(NWLoad(""), 0);
  for (int32_t i = 1; i <= 4; ++i) ASSERT_EQ(NodeListSet(i, i * 7), 0);
  ASSERT_EQ(VRPcreate(3), 0);
  ASSERT_EQ(RouteFileCreate((dir_ + "routes").c_str(), 1), 0);
  ASSERT_EQ(RouteFileFieldAdd("id", 2, 5, 0), 0);
  ASSERT_EQ(RouteFileRecordAdd(1, "1"), 0);
  StepsClear();
  StepsAdd(1);
  std::vector<Case> cases;
  for (double bad : {kNaN, kInf, -kInf}) {
    const std::string v = std::isnan(bad) ? "nan" : bad > 0 ? "inf" : "-inf";
    auto add = [&](const std::string& what, std::function<double()> f) {
      cases.push_back({what + " " + v, std::move(f), -30});
    };
    add("VRPcustomer quantity", [=] { return VRPcustomer(1, bad, 0, 0, 0); });
    add("VRPcustomer service", [=] { return VRPcustomer(1, 0, 0, 0, bad); });
    add("VRPcustomerA", [=] { return VRPcustomerA(1, static_cast<float>(bad), 0, 0, 0); });
    add("VRPvars", [=] { return VRPvars(0, bad, 0, 0); });
    add("VRPmatrix", [=] { return VRPmatrix(0, 1, bad, 0); });
    add("VRPcoordinate", [=] { return VRPcoordinate(1, bad, 0); });
    add("VRPrunGrow first", [=] {
      double b = 0;
      return VRPrunGrow(0, bad, 1, 2, &b);
    });
    add("NetworkCenter tolerance", [=] {
      double o = 0;
      return NetworkCenter(2, 0, bad, 1, &o);
    });
    add("NetworkCenter exponent", [=] {
      double o = 0;
      return NetworkCenter(2, 0, 0.01, bad, &o);
    });
    add("Join", [=] { return Join(bad, ""); });
    add("Join2", [=] { return Join2(bad, 1); });
    add("RouteList start", [=] {
      double d, t;
      return RouteList("legs", 0, 1, 2, 1, 0, bad, 0, 0, 0, &d, &t);
    });
    add("FindCloseNodes", [=] { return FindCloseNodes(bad); });
    add("NodeLinkCheck", [=] { return NodeLinkCheck("nl", bad); });
    add("FindRoundAbout", [=] { return FindRoundAbout(5, bad); });
    add("IsoPoly1new angle", [=] { return IsoPoly1new("hull", 1, 0, bad); });
    add("IsoPoly1 cost", [=] { return IsoPoly1("hull", 1, 0, bad, 2, 0, 0); });
    add("IsoPoly2 window", [=] { return IsoPoly2("poly", 1, 0, 0, 0, bad, 5); });
    add("IsoPoly3 window", [=] { return IsoPoly3("poly", 3, 1, 0, bad, 0, 5, 5); });
    add("IsoPoly4 window", [=] { return IsoPoly4("poly", 3, 2, 0, 0, 5, bad); });
    add("IsoPoly2Dyn position", [=] { return IsoPoly2Dyn("poly", 1, bad, 0, 0, 0, 0, 0); });
    add("IsoLink2Dyn position", [=] { return IsoLink2Dyn("links", 1, bad); });
    add("IsoGrid window", [=] { return IsoGrid(2, 0, 0, bad, 5, 2, 2, 0); });
    add("RouteFileRecordAddCustomSection", [=] { return RouteFileRecordAddCustomSection(0, 0, bad, 1); });
    add("RouteFileRecordAddSection", [=] { return RouteFileRecordAddSection(1, 0, bad); });
    add("Direction0", [=] { return Direction0(bad, 0, 8, 2, 0); });
    add("Direction3", [=] { return Direction3(0, 0, 1, 0, bad, 1); });
    add("PositionListSet", [=] { return PositionListSet(1, bad, 0); });
    add("ViaListSet", [=] { return ViaListSet(1, "v", bad); });
    add("LocationListSet", [=] { return LocationListSet(1, 1, bad); });
  }
  EXPECT_EQ(run_cases(cases), "");

  // Stored values stay as they were.
  SetCostDist(2);
  SetCostDist(kNaN);
  SetCostDist(1e300);
  EXPECT_EQ(GetCostDist(), 2);
  SetSearchDist(3);
  SetSearchDist(kInf);
  EXPECT_EQ(GetSearchDist(), 3);
  SetShortest();

  // The route file written after the refused sections holds no "nan".
  ASSERT_EQ(RouteFileRecordAddCustomSection(0, 0, 1, 1), 0);
  ASSERT_EQ(RouteFileClose(), 0);
  for (const auto& e : fs::directory_iterator(dir_)) {
    if (e.path().filename().string().rfind("routes", 0) == 0) {
      EXPECT_EQ(read_file(e.path().string()).find("nan"), std::string::npos) << e.path();
    }
  }
}

TEST_F(AbsurdArgs, TurnValuesThatAreNotFiniteAreNotStored) {
  SetTurnMode(1);
  ASSERT_EQ(NWLoad(""), 0);
  for (double bad : {kNaN, kInf, -kInf, 1e300}) {
    EXPECT_EQ(TurnRestriction(1, 2, bad), -30) << bad;
    EXPECT_EQ(TurnRestrictionA(1, 2, static_cast<float>(bad)), -30) << bad;
    EXPECT_EQ(TurnRestrictionComplex(1, 2, 3, 0, 0, 0, bad), -30) << bad;
  }
  // Nothing stored: the text export holds only its header line.
  const std::string txt = dir_ + "turns.txt";
  ASSERT_EQ(TurnExport2_TXT(txt.c_str()), 0);
  const std::string body = read_file(txt);
  EXPECT_EQ(body.find('\n'), body.size() - (body.size() && body.back() == '\n' ? 1 : 0)) << body;
  EXPECT_EQ(TurnRestriction(1, 2, 5), 0);  // a finite value still is

  const auto before = listing(dir_);
  for (const char* name : {static_cast<const char*>(nullptr), ""}) {
    EXPECT_EQ(TurnExport2_GIS(name), -32);
    EXPECT_EQ(TurnExport2_TXT(name), -32);
    EXPECT_EQ(TurnImport2_TXT(name), -32);
  }
  EXPECT_EQ(listing(dir_), before);
}

TEST_F(AbsurdArgs, EmptyAndNullFileNamesWriteNothing) {
  ASSERT_EQ(NWLoad(""), 0);
  for (int32_t i = 1; i <= 4; ++i) ASSERT_EQ(NodeListSet(i, i * 7), 0);
  StepsClear();
  StepsAdd(1);
  std::vector<Case> cases;
  for (const char* name : {static_cast<const char*>(nullptr), ""}) {
    auto add = [&](const char* what, std::function<double()> f, int32_t want) {
      cases.push_back({std::string(what) + (name ? " \"\"" : " NULL"), std::move(f), want});
    };
    add("Assignment", [=] { return Assignment(name, 0, 0); }, -40);
    add("District centres", [=] { return District(0, name, "customers.txt", "out.txt"); }, -32);
    add("District output", [=] { return District(0, "centres.txt", "customers.txt", name); }, -32);
    add("NWExport", [=] { return NWExport(name); }, -32);
    add("RouteFileCreate", [=] { return RouteFileCreate(name, 2); }, -30);
    add("Overpasses", [=] { return Overpasses(name); }, -30);
    add("NodeLinkCheck", [=] { return NodeLinkCheck(name, 0.1); }, -30);
    add("NodeLinkCheckA", [=] { return NodeLinkCheckA(name, 0.1f); }, -30);
    add("HierarchyCheck1", [=] { return HierarchyCheck1(name); }, -32);
    add("HierarchyCheck2", [=] { return HierarchyCheck2(name); }, -32);
    add("RoadNameTest", [=] { return RoadNameTest(name, 1, 5); }, -32);
    add("CPP output", [=] { return CPP(0, 1, 0, 0, "", name); }, -32);
    add("RouteList", [=] {
      double d, t;
      return RouteList(name, 0, 1, 2, 1, 0, 0, 0, 0, 0, &d, &t);
    }, -31);
    add("IsoLink2", [=] { return IsoLink2(name, 1); }, -40);
    add("IsoLink2Dyn", [=] { return IsoLink2Dyn(name, 1, 0.5); }, -40);
    add("IsoLink4", [=] { return IsoLink4(name, 2); }, -40);
    add("IsoPoly2", [=] { return IsoPoly2(name, 1, 0, 0, 0, 0, 0); }, -40);
    add("IsoPoly2Fast", [=] { return IsoPoly2Fast(name, 1, 0, 0); }, -40);
    add("IsoPoly3", [=] { return IsoPoly3(name, 3, 1, 0, 0, 0, 0, 0); }, -40);
    add("IsoPoly4", [=] { return IsoPoly4(name, 3, 2, 0, 0, 0, 0); }, -40);
    add("IsoPoly1new", [=] { return IsoPoly1new(name, 1, 0, 0); }, -32);
    add("IsoPoly1", [=] { return IsoPoly1(name, 1, 0, 3, 2, 0, 0); }, -32);
  }
  EXPECT_EQ(run_cases(cases), "");
}

// Creation clears the folder's network before it reads; an empty source name
// must not get that far.
TEST_F(AbsurdArgs, AnEmptySourceNameLeavesTheNetworkInPlace) {
  const auto before = listing(dir_);
  for (const char* name : {static_cast<const char*>(nullptr), ""}) {
    EXPECT_EQ(NWCreateMIF(name, 0), -32);
    EXPECT_EQ(NWCreateSHP(name, 0, ""), -32);
    EXPECT_EQ(NWCreateTAB(name, 0), -32);
    EXPECT_EQ(NWCreateCGF(name, 0, ""), -32);
    EXPECT_EQ(NW3DNodesMIF(name, "levels.txt"), -32);
  }
  EXPECT_EQ(listing(dir_), before);
  EXPECT_EQ(NWLoad(""), 0);
}

TEST_F(AbsurdArgs, WithoutANetworkTheMissingNetworkIsNamedFirst) {
  EXPECT_EQ(NWExport(""), -10);
  EXPECT_EQ(Overpasses(nullptr), -10);
  EXPECT_EQ(FindCloseNodes(kNaN), -10);
  EXPECT_EQ(VRPcreate(kHuge), -10);
  EXPECT_EQ(RouteFileCreate("", 1), -30);  // needs no network
  EXPECT_EQ(Direction3(kNaN, 0, 0, 0, 0, 0), -30);
}

}  // namespace
