// RouteSave and ResultFileClear on hand-made link and node tables: only the
// result cells of the listed links and nodes change, byte for byte, and a
// table that does not fit is left exactly as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capi/library.h"
#include "dbf_fixture.h"
#include "fixture_network.h"
#include "korvo.h"
#include "test_support.h"

namespace korvo::test {
namespace {

// The route cell between a text field before it and one after it, so that a
// write one byte off shows in a neighbour.
std::string table(const std::vector<std::string>& results, uint8_t length = 11, uint8_t decimals = 3,
                  char type = 'N', const std::string& field = "RESULT") {
  std::vector<std::vector<std::string>> cells;
  for (std::size_t i = 0; i < results.size(); ++i)
    cells.push_back({"R" + std::to_string(i + 1), results[i], "zz"});
  return make_table({{"NAME", 'C', 4}, {field, type, length, decimals}, {"TAIL", 'C', 2}}, cells);
}

// a(0,0) - b(1,0) - c(2,0) - d(2,1): links 1 a-b, 2 b-c, 3 placeholder, 4 c-d.
class ResultMarks : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fresh_dir(std::string("routing/marks-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    FixtureNetwork f;
    const int32_t a = f.node(0, 0), b = f.node(1, 0), c = f.node(2, 0), d = f.node(2, 1);
    f.link(a, b);
    f.link(b, c);
    f.placeholder();
    f.link(c, d);
    r = write_fixture_network(dir, f);
    na = r.node(a), nb = r.node(b), nc = r.node(c), nd = r.node(d);
    SetCoord(XYKm);
    SetDirectory(dir.c_str());
    ASSERT_EQ(NWLoad(""), 0);
    SetShortest();
    SetResultFileLink("links.dbf");
    SetResultFileNode("nodes.dbf");
    SetResultField("result");
    write_file(dir + "links.dbf", table({"5", "5", "5", "5"}));
    write_file(dir + "nodes.dbf", table({"5", "5", "5", "5"}));
  }
  void TearDown() override {
    NWUnLoad();
    SetCoord(LatLong);
    SetResultFileLink("");
    SetResultFileNode("");
  }
  // Node tables are in node-number order.
  std::string nodes_with(std::initializer_list<std::pair<int32_t, std::string>> set) {
    std::vector<std::string> v(4, "5");
    for (auto& [n, s] : set) v[static_cast<std::size_t>(n - 1)] = s;
    return table(v);
  }
  void route(int32_t from, int32_t to) {
    ASSERT_GE(Route("", from, to), 0);
    ASSERT_GT(RouteFind(to), 0);
  }
  std::string dir;
  FixtureResult r;
  int32_t na = 0, nb = 0, nc = 0, nd = 0;
};

TEST_F(ResultMarks, RouteSaveMarksOnlyTheRouteCellsAndAccumulates) {
  // A route listed once stays listed for the life of the process, across loads.
  if (RouteReady() == 0) {
    EXPECT_EQ(RouteSave(1, 1), -35) << "no route listed yet";
  }
  route(na, nd);
  ASSERT_EQ(RouteSave(1, 1), 0);
  EXPECT_EQ(read_file(dir + "links.dbf"), table({"1.000", "1.000", "5", "1.000"}));
  EXPECT_EQ(read_file(dir + "nodes.dbf"), nodes_with({{na, "2.000"}, {nb, "1.000"}, {nc, "1.000"}, {nd, "2.000"}}));

  // A one-node route marks its node as an end; the links are left alone.
  write_file(dir + "nodes.dbf", table({"5", "5", "5", "5"}));
  route(nb, nd);
  ASSERT_EQ(RouteFind(nb), 1);
  ASSERT_EQ(RouteSave(1, 1), 0);
  EXPECT_EQ(read_file(dir + "nodes.dbf"), nodes_with({{nb, "2.000"}}));
  EXPECT_EQ(read_file(dir + "links.dbf"), table({"1.000", "1.000", "5", "1.000"}));

  // Only the low 16 bits of a flag count.
  write_file(dir + "nodes.dbf", table({"5", "5", "5", "5"}));
  ASSERT_EQ(RouteSave(0x10000, 0x10001), 0);
  EXPECT_EQ(read_file(dir + "nodes.dbf"), nodes_with({{nb, "2.000"}}));

  NWUnLoad();
  EXPECT_EQ(RouteSave(1, 1), -10);
  EXPECT_EQ(ResultFileClear(1, 1), -10);
}

// A location route that takes no network path empties the listed route but
// leaves it ready: the readers answer as for a route of no nodes.
TEST_F(ResultMarks, LocationRouteWithoutNetworkPathLeavesAnEmptyReadyRoute) {
  const std::string links = read_file(dir + "links.dbf"), nodes = read_file(dir + "nodes.dbf");
  int32_t ss = -1, es = -1, count = -1;
  double extra = 0;
  auto empty_and_ready = [&](const char* after) {
    SCOPED_TRACE(after);
    EXPECT_EQ(RouteReady(), 1);
    EXPECT_EQ(RouteGetNode(1), -36);
    EXPECT_EQ(RouteGetLink(1), 0);
    EXPECT_EQ(RouteSave(1, 1), 0);
    EXPECT_EQ(read_file(dir + "links.dbf"), links);
    EXPECT_EQ(read_file(dir + "nodes.dbf"), nodes);
  };

  route(na, nd);
  ASSERT_NEAR(RouteDyn(1, 1, 0.2, 0.6, &ss, &es, &count, &extra), 0.4 * GetLinkDist(1), 1e-6);
  EXPECT_EQ(count, 0);
  empty_and_ready("direct route along one link");

  // A position the last search left unreached, listed.
  route(na, nd);
  ASSERT_EQ(CloseLink(4, 1536), 0);
  ASSERT_GE(RouteDyn(1, 2, 0.5, 0.5, &ss, &es, &count, &extra), 0);
  EXPECT_EQ(RouteFindDyn(4, 0.5, &ss, &es, &count, &extra), -33.0);
  empty_and_ready("unreached position listed");
  ASSERT_EQ(CloseLink(4, 0), 0);

  // Without the list flag the listed route is not touched.
  route(na, nd);
  EXPECT_GT(GetLinkCostDyn(1, 0.5), 0);
  EXPECT_EQ(RouteGetNode(1), nd);
}

TEST_F(ResultMarks, RecordsBeyondAShortTableAreSkipped) {
  const std::string shorter = table({"5", "5"});
  write_file(dir + "links.dbf", shorter);
  route(na, nd);
  ASSERT_EQ(RouteSave(1, 0), 0);
  EXPECT_EQ(read_file(dir + "links.dbf"), table({"1.000", "1.000"}));
}

TEST_F(ResultMarks, ClearWritesZeroForRealLinksAndEveryNode) {
  ASSERT_EQ(ResultFileClear(1, 1), 0);
  EXPECT_EQ(read_file(dir + "links.dbf"), table({"0.000", "0.000", "5", "0.000"}));
  EXPECT_EQ(read_file(dir + "nodes.dbf"), table({"0.000", "0.000", "0.000", "0.000"}));
}

// Each unfit table gives its code and keeps every byte; the other table of
// the same call is still written, and the last failure is the answer.
TEST_F(ResultMarks, AnUnfitTableGivesItsCodeAndStaysUntouched) {
  struct Case {
    const char* what;
    std::string bytes;  // empty: no file
    int32_t code;
  };
  const std::vector<Case> cases = {
      {"no file", "", -32},
      {"no such field", table({"5", "5", "5", "5"}, 11, 3, 'N', "OTHER"), -20},
      {"numeric 10.3", table({"5", "5", "5", "5"}, 10, 3), -21},
      {"numeric 11.2", table({"5", "5", "5", "5"}, 11, 2), -21},
      {"text of 11", table({"5", "5", "5", "5"}, 11, 0, 'C'), -21},
  };
  route(na, nd);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = std::string("unfit-") + std::to_string(&c - cases.data()) + ".dbf";
    if (!c.bytes.empty()) write_file(dir + name, c.bytes);
    write_file(dir + "nodes.dbf", table({"5", "5", "5", "5"}));
    write_file(dir + "links.dbf", table({"5", "5", "5", "5"}));

    SetResultFileLink(name.c_str());
    EXPECT_EQ(RouteSave(1, 1), c.code);
    EXPECT_EQ(read_file(dir + "nodes.dbf"), nodes_with({{na, "2.000"}, {nb, "1.000"}, {nc, "1.000"}, {nd, "2.000"}}));
    EXPECT_EQ(ResultFileClear(1, 0), c.code);
    if (!c.bytes.empty()) {
      EXPECT_EQ(read_file(dir + name), c.bytes);
    }

    SetResultFileLink("links.dbf");
    SetResultFileNode(name.c_str());
    EXPECT_EQ(RouteSave(1, 1), c.code);
    EXPECT_EQ(read_file(dir + "links.dbf"), table({"1.000", "1.000", "5", "1.000"}));
    EXPECT_EQ(ResultFileClear(0, 1), c.code);
    if (!c.bytes.empty()) {
      EXPECT_EQ(read_file(dir + name), c.bytes);
    }
    SetResultFileNode("nodes.dbf");
  }
}

}  // namespace
}  // namespace korvo::test
