// The checks on the real Monaco roads against networkx and shapely.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../creation/creation_support.h"
#include "capi/library.h"
#include "fixture_network.h"
#include "korvo.h"
#include "network/coord3.h"
#include "network/network.h"
#include "routing/kvcalc.h"

using namespace korvo;
using namespace korvo::test;

namespace {

// Merges stderr into stdout and returns everything the command printed; if the pipe cannot be
// opened the result is empty, and the pclose deleter closes the pipe on every return path.
std::string run(const std::string& cmd) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen((cmd + " 2>&1").c_str(), "r"), pclose);
  if (!p) return out;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, p.get())) out += buf;
  return out;
}

// Tries the fixed interpreter path before whatever python3 is on PATH and returns the first one
// whose import of networkx and shapely.strtree prints the marker; an empty result makes both tests
// skip.
std::string oracle_python() {
  for (const char* py : {"/usr/bin/python3", "python3"})
    if (run(std::string(py) + " -c 'import networkx, shapely.strtree; print(\"HAVE\")'").find("HAVE") !=
        std::string::npos)
      return py;
  return {};
}

// One "link;value" row per link, starting at 1 so that slot 0 of LinkSource is never written.
void save_values(const std::string& path) {
  std::ofstream o(path);
  const std::vector<float>& v = kvcalc().LinkSource;
  for (std::size_t l = 1; l < v.size(); ++l) o << l << ';' << v[l] << '\n';
}

}  // namespace

// The checks' results are saved to files in sequence, and the oracle script compares them all at
// the end; the test passes only if its output contains "ORACLE OK".
TEST(ChecksMonaco, AgreeWithGraphAndGeometryOracles) {
  const std::string py = oracle_python();
  if (py.empty()) GTEST_SKIP() << "no python3 with networkx and shapely";
  const std::string dir = fresh_dir("checks/monaco");
  SetGISFormat(0);
  SetProgressCallback(nullptr, nullptr);
  ASSERT_EQ(create_monaco_network(dir), 0);
  ASSERT_EQ(NWLoad(""), 0);
  SetShortest();
  const Network& n = kvbase().net();
  {
    std::ofstream o(dir + "links.csv");
    o.precision(17);
    std::vector<XY> pts;
    for (int32_t l = 1; l <= n.link_count; ++l) {
      o << l << ';' << n.from[l] << ';' << n.to[l] << ';' << n.length[l] << ';';
      // The row is still written, with a dummy point, so that row numbers stay aligned with link
      // numbers.
      if (n.from[l] == 0) {
        o << "0 0\n";
        continue;
      }
      ASSERT_EQ(n.coord3->vertices(l, pts), 0);
      // The end vertices are replaced with the node coordinates, so the oracle's geometry meets
      // the nodes exactly.
      pts.front() = {n.x[n.from[l]], n.y[n.from[l]]};
      pts.back() = {n.x[n.to[l]], n.y[n.to[l]]};
      for (std::size_t i = 0; i < pts.size(); ++i) o << (i ? "," : "") << pts[i].x << ' ' << pts[i].y;
      o << '\n';
    }
  }
  const int32_t parts = SubNet();
  ASSERT_GE(parts, 0);
  save_values(dir + "subnet.csv");
  std::ofstream(dir + "subnet_count.txt") << parts;
  ASSERT_EQ(CulDeSac(1), 0);
  save_values(dir + "cul1.csv");
  ASSERT_EQ(CulDeSac(2), 0);
  save_values(dir + "cul2.csv");
  // One-way traps against strongly connected components: every seventh link
  // becomes one-way, in alternating directions.
  {
    Network& net = kvbase().net();
    for (int32_t l = 7; l <= net.link_count; l += 7) {
      // Loops and links without a from node are skipped; the close code alternates with the parity
      // of l/7, for example 512 for link 7 and 1024 for link 14.
      if (net.from[l] == 0 || net.from[l] == net.to[l]) continue;
      // The closures are made after SubNet and CulDeSac have run, so those results describe the
      // fully open network and only SubNetEx sees the one-way links.
      ASSERT_EQ(CloseLink(l, (l / 7) % 2 ? 512 : 1024), 0);
    }
    std::ofstream o(dir + "open.csv");
    // The oracle builds its directed graph from these statuses, so it uses the same closures.
    for (int32_t l = 1; l <= net.link_count; ++l) o << l << ';' << GetOpenStatus(l) << '\n';
  }
  const int32_t traps = SubNetEx();
  ASSERT_GE(traps, 0);
  save_values(dir + "traps.csv");
  const int32_t over = Overpasses((dir + "over").c_str());
  ASSERT_GE(over, 0);
  {
    std::ofstream o(dir + "over.csv");
    std::istringstream mid(read_file(dir + "over.mid"));
    std::string row;
    int rows = 0;
    while (std::getline(mid, row)) {
      // The separators are changed to ';' to match the other CSV files the oracle reads.
      for (char& c : row)
        if (c == ',') c = ';';
      o << row << '\n';
      ++rows;
    }
    // Overpasses must report as many crossings as it wrote MID rows.
    EXPECT_EQ(rows, over);
  }
  const std::string out = run(py + " '" + source_path("tests/analysis/checks_oracle.py") + "' '" + dir + "'");
  std::printf("%s", out.c_str());
  EXPECT_NE(out.find("ORACLE OK"), std::string::npos) << out;
}

// 60 links each have one random interior vertex, and up to 40 straight chords are added between
// random node pairs; pairs that pick the same node are dropped.
TEST(ChecksOracle, NodesOnLinksAgreeWithShapely) {
  const std::string py = oracle_python();
  if (py.empty()) GTEST_SKIP() << "no python3 with networkx and shapely";
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(0, 5);
  FixtureNetwork f;
  for (int i = 0; i < 120; ++i) f.node(u(rng), u(rng));
  std::uniform_int_distribution<int> pick(1, 120);
  for (int i = 1; i <= 120; i += 2) f.link(i, i + 1, {{u(rng), u(rng)}});
  for (int i = 0; i < 40; ++i) {
    const int a = pick(rng), b = pick(rng);
    if (a != b) f.link(a, b);
  }
  f.links_per_cell = 3;
  const std::string dir = fresh_dir("checks/nodelink_oracle");
  write_fixture_network(dir, f);
  NWUnLoad();
  SetTurnMode(0);
  SetCoord(1);
  SetUnit(0);
  SetDirectory(dir.c_str());
  SetGISFormat(0);
  ASSERT_EQ(NWLoad(""), 0);
  const Network& n = kvbase().net();
  {
    std::ofstream o(dir + "nodes.csv");
    o.precision(17);
    for (int32_t v = 1; v <= n.node_count; ++v) o << v << ';' << n.x[v] << ';' << n.y[v] << '\n';
    std::ofstream g(dir + "links.csv");
    g.precision(17);
    std::vector<XY> pts;
    for (int32_t l = 1; l <= n.link_count; ++l) {
      ASSERT_EQ(n.coord3->vertices(l, pts), 0);
      pts.front() = {n.x[n.from[l]], n.y[n.from[l]]};
      pts.back() = {n.x[n.to[l]], n.y[n.to[l]]};
      g << l << ';' << n.from[l] << ';' << n.to[l] << ';';
      for (std::size_t i = 0; i < pts.size(); ++i) g << (i ? "," : "") << pts[i].x << ' ' << pts[i].y;
      g << '\n';
    }
  }
  const double k = 0.15;
  // The oracle reads its threshold from this file, so both sides test against the same distance
  // that NodeLinkCheck receives.
  std::ofstream(dir + "dist.txt") << k;
  const int32_t written = NodeLinkCheck((dir + "near").c_str(), k);
  ASSERT_GT(written, 0);
  // The MID rows are converted to ';' separators in the same way as in the Monaco test before the
  // oracle compares them.
  std::string rows = read_file(dir + "near.mid");
  for (char& c : rows)
    if (c == ',') c = ';';
  write_file(dir + "got.csv", rows);
  const std::string out = run(py + " '" + source_path("tests/analysis/nodelink_oracle.py") + "' '" + dir + "'");
  std::printf("%s", out.c_str());
  EXPECT_NE(out.find("ORACLE OK"), std::string::npos) << out;
}
