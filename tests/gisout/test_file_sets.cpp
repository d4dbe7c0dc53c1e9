// Output file sets on a street grid: a new set replaces the earlier one only
// when it is complete (a child killed at random points while writing never
// costs the earlier set), a failed or abandoned write leaves it as it was, and
// the names and folders the writers take from a host's file name.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "capi/library.h"
#include "fixture_network.h"
#include "gisout/file_set.h"
#include "gisout/gis_writer.h"
#include "korvo.h"
#include "network/network.h"
#include "platform/platform.h"
#include "routing/kvcalc.h"
#include "test_support.h"

using namespace korvo;
using namespace korvo::test;
namespace fs = std::filesystem;

namespace {

using FileMap = std::map<std::string, std::string>;  // file name -> bytes

// The files of the set `stem` in dir: its name plus one extension, no
// temporaries (their names carry ".~").
FileMap set_of(const std::string& dir, const std::string& stem) {
  FileMap m;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.rfind(stem + ".", 0) != 0 || name.find(".~") != std::string::npos) continue;
    if (name.find('.', stem.size() + 1) != std::string::npos) continue;
    m[name] = read_file(dir + name);
  }
  return m;
}

std::vector<std::string> leftovers(const std::string& dir) {
  std::vector<std::string> v;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().find(".~") != std::string::npos) v.push_back(e.path().filename().string());
  return v;
}

void replace_set(const std::string& dir, const std::string& stem, const FileMap& files) {
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind(stem + ".", 0) == 0) fs::remove_all(e.path());
  for (const auto& [name, bytes] : files) write_file(dir + name, bytes);
}

// An n x n grid of 1 km blocks, each link with a bend, plus a pair of nodes
// far away that no route reaches.
class FileSets : public ::testing::Test {
 protected:
  void load(int n) {
    FixtureNetwork f;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) f.node(i, j);
    auto id = [n](int i, int j) { return 1 + i * n + j; };
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        if (i + 1 < n) f.link(id(i, j), id(i + 1, j), {{i + 0.5, j + 0.1}});
        if (j + 1 < n) f.link(id(i, j), id(i, j + 1), {{i + 0.1, j + 0.5}});
      }
    const int a = f.node(1000, 1000), b = f.node(1001, 1000);
    f.link(a, b);
    dir = fresh_dir("grid");
    r = write_fixture_network(dir, f);
    centre = r.node(id(n / 2, n / 2));
    corner = r.node(id(0, 0));
    island = r.node(a);
    SetCoord(XYKm);
    SetUnit(Km);
    SetDirectory(dir.c_str());
    ASSERT_EQ(NWLoad(""), 0);
    SetShortest();
    StepsClear();
    StepsAdd(3);
    StepsAdd(1.5);
    ASSERT_EQ(NodeListSet(1, centre), 0);
    ASSERT_EQ(NodeListSet(2, corner), 0);
  }
  void TearDown() override {
    RouteFileClose();
    StepsClear();
    NWUnLoad();
    SetGISFormat(gf_MITAB);
    kvcalc().GISFormat = gf_None;
    SetCoord(LatLong);
  }
  static int32_t route_file(const std::string& name, int32_t links) {
    int32_t rc = RouteFileCreate(name.c_str(), 2);
    if (rc) return rc;
    if ((rc = RouteFileFieldAdd("Link", fld_Integer, 8, 0)) || (rc = RouteFileFieldAdd("Part", fld_Float, 8, 2)))
      return rc;
    for (int32_t l = 1; l <= links; ++l) {
      if ((rc = RouteFileRecordAdd(1, (std::to_string(l) + ",0.5").c_str()))) return rc;
      if ((rc = RouteFileRecordAddSection(l, 0, 0.5))) return rc;
    }
    return RouteFileClose();
  }
  std::string dir;
  FixtureResult r;
  int32_t centre = 0, corner = 0, island = 0;
};

// Runs write in a child process, killed after kill_after_us unless that is
// negative; true when the child ran to the end and write returned 0.
bool in_child(const std::function<int32_t()>& write, int64_t kill_after_us) {
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) _exit(write() == 0 ? 0 : 1);
  if (kill_after_us >= 0) {
    std::this_thread::sleep_for(std::chrono::microseconds(kill_after_us));
    kill(pid, SIGKILL);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Job {
  const char* what;
  std::string stem;
  std::function<int32_t()> write;
};

// The child writes the set over an earlier one and is killed after a random
// time up to a little more than a whole write takes; the last run is never
// killed. Afterwards the set under the final names is the earlier one byte
// for byte or the new one complete; a commit cut off among its renames has
// left its list, and settling it (as the next write does) gives the new set.
TEST_F(FileSets, ChildKilledWhileWritingLeavesEarlierSetOrCompleteNewOne) {
  load(45);
  const std::vector<Job> jobs = {
      {"NWExport", "export", [&] { return NWExport((dir + "export").c_str()); }},
      {"IsoPoly2", "iso", [] { return IsoPoly2("iso", 1, 0, 0, 0, 0, 0); }},
      {"route file", "route", [&] { return route_file("route", kvbase().net().link_count - 1); }},
  };
  std::mt19937 rng(20240611);
  int settled = 0;
  for (const int32_t format : {gf_MIF, gf_SHP, gf_GML2, gf_KML2}) {
    SetGISFormat(format);
    for (const Job& job : jobs) {
      SCOPED_TRACE(std::string(job.what) + " format " + std::to_string(format));
      // The new set as a child writes it: every child starts from the same
      // state (the polygons' site jitter draws from the shared generator).
      replace_set(dir, job.stem, {});
      const auto t0 = std::chrono::steady_clock::now();
      ASSERT_TRUE(in_child(job.write, -1));
      const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
      const FileMap fresh = set_of(dir, job.stem);
      ASSERT_GE(fresh.size(), 1u);
      // The earlier set: other bytes under the same names, and a file of the
      // format the new set lacks, which a complete new set removes.
      FileMap earlier;
      for (const auto& [name, bytes] : fresh) earlier[name] = "earlier " + name + std::string(bytes.size() % 97, 'x');
      if (format == gf_SHP && !fresh.count(job.stem + ".prj")) earlier[job.stem + ".prj"] = "GEOGCS[]";
      std::uniform_int_distribution<int64_t> delay(0, took.count() * 6 / 5 + 200);
      const int runs = 6;
      for (int run = 0; run < runs; ++run) {
        replace_set(dir, job.stem, earlier);
        for (const std::string& t : leftovers(dir)) fs::remove(dir + t);
        if (run + 1 < runs)
          in_child(job.write, delay(rng));
        else
          ASSERT_TRUE(in_child(job.write, -1));
        if (platform::file_exists(dir + job.stem + ".~commit")) {
          ++settled;
          gis::settle_file_set(dir + job.stem);
          EXPECT_EQ(set_of(dir, job.stem), fresh) << "run " << run << ": a settled commit is the new set";
          continue;
        }
        const FileMap now = set_of(dir, job.stem);
        EXPECT_TRUE(now == earlier || now == fresh) << "run " << run << ": a mixed or half-written set";
        if (run + 1 == runs) {
          EXPECT_EQ(now, fresh);
          EXPECT_TRUE(leftovers(dir).empty());
        }
      }
    }
  }
  RecordProperty("settled", settled);
}

// A failure or a refusal after the writer began leaves the earlier set as it
// was and no temporaries: a route list whose leg has no route, a check
// cancelled while it writes.
TEST_F(FileSets, FailedWritesKeepTheEarlierSet) {
  load(4);
  SetGISFormat(gf_SHP);
  const FileMap earlier = {{"out.shp", "s"}, {"out.shx", "x"}, {"out.dbf", "d"}};
  replace_set(dir, "out", earlier);

  ASSERT_EQ(NodeListSet(2, island), 0);
  EXPECT_EQ(RouteList("out", 3, 1, 2, 1, 0, 0, 0, 0, 0, nullptr, nullptr), -38);
  EXPECT_EQ(set_of(dir, "out"), earlier);
  EXPECT_TRUE(leftovers(dir).empty());

  SetProgressCallback([](int32_t percent, const char*, void*) -> int32_t { return percent > 0 ? 1 : 0; }, nullptr);
  const int32_t rc = NodeLinkCheck("out", 0.2);
  SetProgressCallback(nullptr, nullptr);
  EXPECT_EQ(rc, -50);
  EXPECT_EQ(set_of(dir, "out"), earlier);
  EXPECT_TRUE(leftovers(dir).empty());
}

// A commit that stops among its renames (here a folder sits where one file
// goes) keeps its list; settling it once the obstacle is gone completes the
// new set, and the next write to the same name does so first.
TEST_F(FileSets, CommitCutShortIsFinishedBySettling) {
  load(4);
  SetGISFormat(gf_SHP);
  ASSERT_EQ(route_file("route", 5), 0);
  const FileMap fresh = set_of(dir, "route");
  ASSERT_TRUE(fresh.count("route.shx"));
  replace_set(dir, "route", {{"route.shp", "old"}, {"route.dbf", "old"}});
  fs::create_directories(dir + "route.shx");
  EXPECT_EQ(route_file("route", 5), -31);
  EXPECT_TRUE(platform::file_exists(dir + "route.~commit"));
  fs::remove(dir + "route.shx");
  gis::settle_file_set(dir + "route");
  EXPECT_EQ(set_of(dir, "route"), fresh);
  EXPECT_TRUE(leftovers(dir).empty());

  replace_set(dir, "route", {{"route.shp", "old"}, {"route.dbf", "old"}});
  fs::create_directories(dir + "route.shx");
  EXPECT_EQ(route_file("route", 5), -31);
  fs::remove(dir + "route.shx");
  ASSERT_EQ(route_file("route", 3), 0);
  EXPECT_EQ(set_of(dir, "route").count("route.shx"), 1u);
  EXPECT_TRUE(leftovers(dir).empty());
}

// Names keep every dot but an extension the writer adds itself, and a
// relative name lies in the network folder, for every writer that takes a
// host's file name; NWExport uses its name unchanged.
TEST_F(FileSets, OutputNamesKeepTheirDotsAndLieInTheNetworkFolder) {
  load(4);
  fs::create_directories(dir + "sub");
  struct Writer {
    const char* what;
    std::function<int32_t(const std::string&)> write;
  };
  const std::vector<Writer> all = {
      {"IsoPoly2", [](const std::string& n) { return IsoPoly2(n.c_str(), 1, 0, 0, 0, 0, 0); }},
      {"IsoLink2", [](const std::string& n) { return IsoLink2(n.c_str(), 1); }},
      {"IsoLink4", [](const std::string& n) { return IsoLink4(n.c_str(), 2); }},
      {"route file", [](const std::string& n) { return route_file(n, 3); }},
      {"RouteList", [](const std::string& n) { return RouteList(n.c_str(), 3, 1, 2, 1, 0, 0, 0, 0, 0, nullptr, nullptr); }},
      {"NodeLinkCheck", [](const std::string& n) { return NodeLinkCheck(n.c_str(), 0.2) >= 0 ? 0 : -1; }},
  };
  struct Name {
    int32_t format;
    std::string given, stem;  // stem: the set's name in dir
  };
  const std::vector<Name> names = {
      {gf_MIF, "sub/iso_5.5min", "sub/iso_5.5min"}, {gf_MIF, "sub/iso_5.10min", "sub/iso_5.10min"},
      {gf_MIF, "sub/a.mif", "sub/a"},               {gf_MIF, "sub/b.MID", "sub/b"},
      {gf_MIF, "sub/c.shp", "sub/c.shp"},           {gf_SHP, "sub/d.shp", "sub/d"},
      {gf_SHP, "sub/e.dbf", "sub/e"},               {gf_SHP, "sub/f.mif", "sub/f.mif"},
      {gf_KML2, "sub/g.5.kml", "sub/g.5"},
  };
  const std::map<int32_t, std::string> main_ext = {{gf_MIF, ".mif"}, {gf_SHP, ".dbf"}, {gf_KML2, ".kml"}};
  for (const Writer& w : all)
    for (const Name& n : names) {
      SetGISFormat(n.format);
      const std::string at = dir + n.stem + main_ext.at(n.format);
      fs::remove(at);
      ASSERT_EQ(w.write(n.given), 0) << w.what << " " << n.given;
      EXPECT_TRUE(platform::file_exists(at)) << w.what << " " << n.given << " -> " << at;
      EXPECT_FALSE(fs::exists(n.stem + main_ext.at(n.format))) << w.what << " wrote into the working folder";
    }

  // Absolute names are used as they are.
  SetGISFormat(gf_MIF);
  const std::string other = fresh_dir("elsewhere");
  ASSERT_EQ(IsoLink2((other + "x.5").c_str(), 1), 0);
  EXPECT_TRUE(platform::file_exists(other + "x.5.mif"));

  // NWExport: the name unchanged, not in the network folder.
  ASSERT_EQ(NWExport((other + "net.v2").c_str()), 0);
  EXPECT_TRUE(platform::file_exists(other + "net.v2.mif"));
}

}  // namespace
