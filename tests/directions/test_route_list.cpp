// Route lists and driving directions through the exports, on a small planar
// town whose turns, names and roundabout exits are known by construction.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "capi/library.h"
#include "directions/directions.h"
#include "fixture_network.h"
#include "gisout/gis_writer.h"
#include "korvo.h"
#include "test_support.h"

using namespace korvo;
using namespace korvo::test;

namespace {

constexpr double kPi = 3.14159265358979323846;

// One record of the result array by field name.
struct Row {
  std::map<std::string, TGISValue> v;
  std::vector<TFloatPointArray> geometry;
  double num(const std::string& f) const { return std::get<double>(v.at(f)); }
  int32_t integer(const std::string& f) const { return std::get<int32_t>(v.at(f)); }
  std::string text(const std::string& f) const { return std::get<std::string>(v.at(f)); }
};

std::vector<Row> rows() {
  const TGISArray& a = CalcResultArray();
  std::vector<Row> out;
  for (int32_t i = 0; i < a.record_count; ++i) {
    Row r;
    for (std::size_t f = 0; f < a.fields.size(); ++f) r.v[a.fields[f].name] = a.records[i].values[f];
    r.geometry = a.records[i].geometry;
    out.push_back(r);
  }
  return out;
}

std::string run(const std::string& cmd) { return korvo::test::command_output(cmd); }

std::vector<std::string> field_names() {
  std::vector<std::string> n;
  for (const TFieldInfo& f : CalcResultArray().fields) n.push_back(f.name);
  return n;
}

// The town (XYKm, 1 km grid):
//   Main St   W(0,0) - A(1,0) - B(2,0) - C(3,0) - R1(4,0)        links 1..4
//   North Rd  A(1,0) - N(1,1)                                   link 5
//   a one-way roundabout R1(4,0) -> R4(5,-1) -> R3(6,0) -> R2(5,1) -> R1   links 6..9
//   arms      R2 - (5,2) "North Exit", R3 - (8,0) "East Exit", R4 - (5,-2) "South Exit"  links 10..12
//   Bend Rd   P0(0,5) - P1(1,5) - P2 (20 deg left) - P3 (45 deg further left)            links 13..15
//   Kink Rd   Q0(0,9) - Q1(1,9) - Q2 (20 deg right) - Q3 (45 deg further right)          links 16..18
//   Far Rd    a separate piece, unreachable from the rest                               link 19
class RouteListTest : public ::testing::Test {
 protected:
  enum : int32_t { W = 1, A, B, C, R1, N, R2, R3, R4, NE, EE, SE, P0, P1, P2, P3, Q0, Q1, Q2, Q3, F0, F1 };

  void SetUp() override { build(false); }

  void build(bool south_arm_inbound) {
    FixtureNetwork f;
    const double c20 = std::cos(20 * kPi / 180), s20 = std::sin(20 * kPi / 180);
    const double c65 = std::cos(65 * kPi / 180), s65 = std::sin(65 * kPi / 180);
    const std::vector<std::pair<double, double>> pts = {
        {0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {1, 1}, {5, 1}, {6, 0}, {5, -1}, {5, 2}, {8, 0}, {5, -2},
        {0, 5}, {1, 5}, {1 + c20, 5 + s20}, {1 + c20 + c65, 5 + s20 + s65},
        {0, 9}, {1, 9}, {1 + c20, 9 - s20}, {1 + c20 + c65, 9 - s20 - s65},
        {20, 20}, {21, 20}};
    for (const auto& [x, y] : pts) f.node(x, y);
    const std::vector<std::pair<int, int>> links = {
        {W, A}, {A, B}, {B, C}, {C, R1}, {A, N}, {R1, R4}, {R4, R3}, {R3, R2}, {R2, R1},
        {R2, NE}, {R3, EE}, {SE, R4}, {P0, P1}, {P1, P2}, {P2, P3}, {Q0, Q1}, {Q1, Q2}, {Q2, Q3}, {F0, F1}};
    for (const auto& [a, b] : links) f.link(a, b);
    f.links_per_cell = 4;
    dir_ = fresh_dir(std::string("directions/") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    result_ = write_fixture_network(dir_, f);
    NWUnLoad();
    SetCoord(XYKm);
    SetUnit(Km);
    SetDirectory(dir_.c_str());
    ASSERT_EQ(NWLoad(""), 0);

    std::string attr;
    for (int l = 1; l <= 19; ++l) {
      int word = 0;
      if (l >= 6 && l <= 9) word = 512 | 2048;
      if (l == 12 && south_arm_inbound) word = 512;
      attr += std::to_string(word) + "\r\n";
    }
    write_file(dir_ + "attr.txt", attr);
    ASSERT_EQ(AttributeCreate("attr.txt"), 0);
    SetMode(1);
    SetSpeed(0, 60);  // one minute per km
    ASSERT_EQ(AttributeLoad(1), 0);

    std::string names;
    const char* name_of[] = {"", "Main St", "Main St", "Main St", "Main St", "North Rd", "", "", "", "",
                             "North Exit", "East Exit", "South Exit", "Bend Rd", "Bend Rd", "Bend Rd",
                             "Kink Rd", "Kink Rd", "Kink Rd", "O\"Hara St"};
    for (int l = 1; l <= 19; ++l) names += std::string(name_of[l]) + "\r\n";
    write_file(dir_ + "names.txt", names);
    ASSERT_EQ(RoadNameCreate(1, (dir_ + "names.txt").c_str()), 0);
    ASSERT_EQ(RoadNameLoad(1, 1), 0);

    kvcalc().GISFormat = gf_Array;
    SetShortest();
    SetSharpTurnDrivingDirections(0);
    RouteListExitMode(0);
    POIClear();
    ViaListClear();
    SetApproach(0, 0, 0);
  }
  void TearDown() override {
    kvcalc().GISFormat = gf_None;
    RoadNameClose(1);
    ViaListClear();
    POIClear();
    NWUnLoad();
    SetCoord(LatLong);
  }
  int32_t node(int desc) const { return result_.node(desc); }
  void stops(std::initializer_list<int> descs) {
    int32_t i = 1;
    for (int d : descs) ASSERT_EQ(NodeListSet(i++, node(d)), 0);
  }
  int32_t list(int32_t n, int32_t detail, int32_t stop_flag = 0, int32_t tour = 3, int32_t kind = 1,
               double speed = 0, double start = 0, int32_t time_format = 0) {
    dist_ = time_ = -1;
    return RouteList((dir_ + "out").c_str(), tour, kind, n, detail, speed, start, time_format, stop_flag, 1, &dist_,
                     &time_);
  }

  std::string dir_;
  FixtureResult result_;
  double dist_ = 0, time_ = 0;
};

// ---- driving directions ----

TEST_F(RouteListTest, RoundaboutSecondExitThenArrival) {
  stops({W, EE});
  ASSERT_EQ(list(2, 3), 0);
  const auto r = rows();
  ASSERT_EQ(r.size(), 2u);
  // The ring links carry no name of their own: they keep Main St.
  EXPECT_EQ(r[0].text("Name"), "Main St");
  EXPECT_EQ(r[0].integer("Turn"), 362);  // R4 and R3 are exits
  EXPECT_NEAR(r[0].num("Dist"), 4 + 2 * std::sqrt(2.0), 1e-3);
  EXPECT_EQ(r[1].text("Name"), "East Exit");
  EXPECT_EQ(r[1].integer("Turn"), -3);
  EXPECT_NEAR(r[1].num("TotalDist"), 6 + 2 * std::sqrt(2.0), 1e-3);
  EXPECT_NEAR(dist_, 6 + 2 * std::sqrt(2.0), 1e-4);
  EXPECT_EQ(time_, 0);  // distance only
  // Sections joined end to start: one polyline per record.
  ASSERT_EQ(r[0].geometry.size(), 1u);
  EXPECT_EQ(r[0].geometry[0].front().x, 0);
  EXPECT_EQ(r[0].geometry[0].back().x, 6);
  EXPECT_EQ(field_names(), (std::vector<std::string>{"Name", "Dist", "TotalDist", "Turn"}));
}

TEST_F(RouteListTest, ExitModeCountsEntryOnlyArms) {
  build(true);  // the south arm may only be entered: R4 is no exit in mode 0
  EXPECT_EQ(RoundAboutExitNode(node(R4)), 0);
  EXPECT_EQ(RoundAboutExitNode(node(R3)), 1);
  EXPECT_EQ(RoundAboutExitNode(node(A)), 0);  // no roundabout links
  EXPECT_EQ(RoundAbout(6), 1);
  EXPECT_EQ(RoundAbout(5), 0);
  stops({W, EE});
  ASSERT_EQ(list(2, 3), 0);
  EXPECT_EQ(rows()[0].integer("Turn"), 361);
  RouteListExitMode(1);
  ASSERT_EQ(list(2, 3), 0);
  EXPECT_EQ(rows()[0].integer("Turn"), 362);
  RouteListExitMode(7);  // ignored
  ASSERT_EQ(list(2, 3), 0);
  EXPECT_EQ(rows()[0].integer("Turn"), 362);
}

TEST_F(RouteListTest, NameChangeGivesTurnAngle) {
  stops({W, N});
  ASSERT_EQ(list(2, 3), 0);
  const auto r = rows();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].text("Name"), "Main St");
  EXPECT_EQ(r[0].integer("Turn"), 90);  // east, then north: left
  EXPECT_EQ(r[1].text("Name"), "North Rd");
  EXPECT_EQ(r[1].integer("Turn"), -3);
  // Coming south from N: west is a right turn, east a left one.
  stops({N, W});
  ASSERT_EQ(list(2, 3), 0);
  EXPECT_EQ(rows()[0].integer("Turn"), 270);
  stops({N, C});
  ASSERT_EQ(list(2, 3), 0);
  EXPECT_EQ(rows()[0].integer("Turn"), 90);
}

TEST_F(RouteListTest, SharpTurnThreshold) {
  // Bend Rd turns 20 deg left then 45 deg left; Kink Rd the same to the right.
  struct Case {
    int from, to;
    int32_t threshold;
    std::vector<int32_t> turns;
  };
  const std::vector<Case> cases = {
      {P0, P3, 0, {-3}},       {P0, P3, 30, {45, -3}},  {P0, P3, 15, {20, 45, -3}}, {P0, P3, 45, {-3}},
      {Q0, Q3, 30, {315, -3}}, {Q0, Q3, 15, {340, 315, -3}}, {Q0, Q3, 0, {-3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << "->" << c.to << " threshold " << c.threshold);
    SetSharpTurnDrivingDirections(c.threshold);
    stops({c.from, c.to});
    ASSERT_EQ(list(2, 3), 0);
    std::vector<int32_t> turns;
    for (const Row& row : rows()) turns.push_back(row.integer("Turn"));
    EXPECT_EQ(turns, c.turns);
  }
  SetSharpTurnDrivingDirections(15);
  SetSharpTurnDrivingDirections(-5);  // ignored
  EXPECT_EQ(GetSharpTurnDrivingDirections(), 15);
}

TEST_F(RouteListTest, StopRecordsAndViaMinutes) {
  SetFastest();
  stops({W, C, EE});
  ASSERT_EQ(ViaListSet(1, "Depot", 0), 0);
  ASSERT_EQ(ViaListSet(2, "Customer \"A\"", 5), 0);
  ASSERT_EQ(ViaListSet(3, "Customer B", 0), 0);
  ASSERT_EQ(list(3, 3, 1), 0);
  const auto r = rows();
  std::vector<std::pair<std::string, int32_t>> got;
  for (const Row& row : r) got.emplace_back(row.text("Name"), row.integer("Turn"));
  const std::vector<std::pair<std::string, int32_t>> want = {
      {"Depot", -1}, {"Main St", -2}, {"Customer \"A\"", 0}, {"Main St", 362},
      {"East Exit", -2}, {"Customer B", -3}};
  EXPECT_EQ(got, want);
  EXPECT_EQ(r[0].integer("ID"), 1);
  EXPECT_EQ(r[2].integer("ID"), 2);
  EXPECT_EQ(r[1].integer("ID"), 0);
  EXPECT_EQ(r[2].num("Time"), 5);
  const double route = 6 + 2 * std::sqrt(2.0);
  EXPECT_NEAR(r.back().num("TotalTime"), route + 5, 0.05);
  EXPECT_NEAR(time_, route + 5, 1e-4);
  EXPECT_EQ(dist_, 0);

  // Without the stop flag: no stop records and no via minutes; the legs
  // run on as one sequence, so Main St goes on through the stop node.
  ASSERT_EQ(list(3, 3, 0x10000), 0);  // only the low 16 bits count
  const auto plain = rows();
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_NEAR(time_, route, 1e-4);
  EXPECT_EQ(plain[0].integer("Turn"), 362);
  EXPECT_EQ(field_names(), (std::vector<std::string>{"Name", "Time", "TotalTime", "Turn"}));
}

TEST_F(RouteListTest, StopTurnsBetweenPositions) {
  // Three positions on Main St link 2 (A-B): the middle stop is passed on
  // the same link either straight on or by turning back.
  struct Case {
    double f1, f2, f3;
    int32_t middle_turn;
    double dist;
  };
  const std::vector<Case> cases = {{0.3, 0.5, 0.7, 0, 0.4}, {0.3, 0.7, 0.5, 180, 0.6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.middle_turn);
    ASSERT_EQ(LocationListSet(1, 2, c.f1), 0);
    ASSERT_EQ(LocationListSet(2, 2, c.f2), 0);
    ASSERT_EQ(LocationListSet(3, 2, c.f3), 0);
    for (int i = 1; i <= 3; ++i) ASSERT_EQ(ViaListSet(i, ("stop " + std::to_string(i)).c_str(), 0), 0);
    ASSERT_EQ(list(3, 3, 1, 3, 2), 0);
    std::vector<int32_t> turns;
    for (const Row& row : rows()) turns.push_back(row.integer("Turn"));
    EXPECT_EQ(turns, (std::vector<int32_t>{-1, -2, c.middle_turn, -2, -3}));
    EXPECT_NEAR(dist_, c.dist, 1e-6);
  }
  // The next leg leaves through the stop's own link: on to B, or back to A.
  ASSERT_EQ(LocationListSet(3, 3, 0.5), 0);
  ASSERT_EQ(list(3, 3, 1, 3, 2), 0);
  EXPECT_EQ(rows()[2].integer("Turn"), 0);
  ASSERT_EQ(LocationListSet(3, 5, 0.5), 0);
  ASSERT_EQ(list(3, 3, 1, 3, 2), 0);
  EXPECT_EQ(rows()[2].integer("Turn"), 180);
}

TEST_F(RouteListTest, UncountedDistanceOnlyInDirections) {
  ASSERT_EQ(AttributeSetBit(2, 12, 1), 0);
  SetSpeed(0, 60);
  ASSERT_EQ(AttributeLoad(1), 0);
  stops({W, C});
  ASSERT_EQ(list(2, 3), 0);
  EXPECT_NEAR(rows()[0].num("Dist"), 2, 1e-9);
  EXPECT_NEAR(dist_, 2, 1e-6);
  ASSERT_EQ(list(2, 1), 0);
  EXPECT_NEAR(dist_, 3, 1e-6);
  // Time as the cost, distance as the kept extra value: only the distance drops.
  SetFastest();
  SetExtraDist(1);
  SetExtraTime(0);
  ASSERT_EQ(ExtraVarCreate(), 0);
  ASSERT_EQ(list(2, 3), 0);
  const auto r = rows();
  EXPECT_NEAR(r[0].num("Time"), 3, 1e-9);
  EXPECT_NEAR(r[0].num("Dist"), 2, 1e-9);
  EXPECT_NEAR(r[0].num("Speed"), 40, 1e-9);
  EXPECT_NEAR(time_, 3, 1e-5);
  EXPECT_NEAR(dist_, 2, 1e-6);
  ExtraVarDrop();
}

TEST_F(RouteListTest, ApproachFlagKeepsTheDirectionAtStops) {
  // In turn mode a route may pass a node twice: leaving the middle stop
  // eastwards goes round the roundabout to come back.
  NWUnLoad();
  SetTurnMode(1);
  ASSERT_EQ(NWLoad(""), 0);
  SetSpeed(0, 60);
  ASSERT_EQ(AttributeLoad(1), 0);
  ASSERT_EQ(RoadNameLoad(1, 1), 0);
  SetShortest();
  ASSERT_EQ(LocationListSet(1, 2, 0.5), 0);
  ASSERT_EQ(LocationListSet(2, 3, 0.5), 0);
  ASSERT_EQ(LocationListSet(3, 2, 0.2), 0);
  ASSERT_EQ(list(3, 1, 0, 3, 2), 0);
  EXPECT_NEAR(dist_, 1 + 1.3, 1e-5);
  SetApproach(0, 0, 1);
  ASSERT_EQ(list(3, 1, 0, 3, 2), 0);
  EXPECT_NEAR(dist_, 1 + 0.5 + 1 + 4 * std::sqrt(2.0) + 2 + 0.8, 1e-4);
  // Arriving at the last stop from A needs a U-turn at a dead end: the
  // leg is retried without approaches.
  SetApproach(0, 512, 0);
  ASSERT_EQ(list(3, 1, 0, 3, 2), 0);
  EXPECT_NEAR(dist_, 1 + 1.3, 1e-5);
  SetApproach(0, 0, 0);
  NWUnLoad();
  SetTurnMode(0);
}

TEST_F(RouteListTest, PointsOfInterestAlongTheRoute) {
  POIAdd(2, 0.25, "Bakery");
  POIAdd(1, 0.5, "Cafe");
  POIAdd(5, 0.5, "Off the route");
  POIAdd(3, 1.5, "ignored");
  POIAdd(99, 0.5, "no such link");
  stops({W, C});
  ASSERT_EQ(list(2, 3), 0);
  auto r = rows();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].text("Name"), "Main St");
  EXPECT_EQ(r[1].text("Name"), "Cafe");
  EXPECT_EQ(r[1].integer("Turn"), -4);
  EXPECT_EQ(r[1].num("Dist"), 0);
  EXPECT_NEAR(r[1].num("TotalDist"), 0.5, 1e-9);
  EXPECT_EQ(r[2].text("Name"), "Bakery");
  EXPECT_NEAR(r[2].num("TotalDist"), 1.25, 1e-9);
  EXPECT_TRUE(r[1].geometry.empty());
  EXPECT_NEAR(dist_, 3, 1e-6);  // POIs do not count

  // Travelled the other way the fractions count from the far end.
  stops({C, W});
  ASSERT_EQ(list(2, 3), 0);
  r = rows();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[1].text("Name"), "Bakery");
  EXPECT_NEAR(r[1].num("TotalDist"), 1.75, 1e-9);
  EXPECT_NEAR(r[2].num("TotalDist"), 2.5, 1e-9);

  // A POI on a partly travelled link counts only within the travelled part.
  int32_t link = 0, side = 0;
  double f = 0, d = 0, sx = 0, sy = 0;
  ASSERT_EQ(Coordinate2Location(1.1, 0.01, &link, &f, &side, &d, &sx, &sy), 0);
  ASSERT_EQ(LocationListSet(1, link, f), 0);
  ASSERT_EQ(Coordinate2Location(2.5, 0.01, &link, &f, &side, &d, &sx, &sy), 0);
  ASSERT_EQ(LocationListSet(2, link, f), 0);
  ASSERT_EQ(list(2, 3, 0, 3, 2), 0);
  r = rows();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1].text("Name"), "Bakery");
  EXPECT_NEAR(r[1].num("TotalDist"), 0.15, 1e-6);
  EXPECT_NEAR(dist_, 1.4, 1e-5);
}

TEST_F(RouteListTest, PointsOfInterestAcrossReloads) {
  POIAdd(1, 0.5, "Cafe");
  POIAdd(19, 0.5, "far");
  // A smaller network: link 19 is gone, link 1 is there.
  NWUnLoad();
  FixtureNetwork f;
  const int32_t a = f.node(0, 0), b = f.node(1, 0), c = f.node(2, 0);
  f.link(a, b);
  f.link(b, c);
  const FixtureResult small = write_fixture_network(dir_, f);
  ASSERT_EQ(NWLoad(""), 0);
  write_file(dir_ + "names2.txt", "First\r\nSecond\r\n");
  ASSERT_EQ(RoadNameCreate(2, (dir_ + "names2.txt").c_str()), 0);
  ASSERT_EQ(RoadNameLoad(2, 1), 0);
  ASSERT_EQ(NodeListSet(1, small.node(a)), 0);
  ASSERT_EQ(NodeListSet(2, small.node(c)), 0);
  auto names = [&] {
    EXPECT_EQ(RouteList((dir_ + "small").c_str(), 3, 1, 2, 3, 0, 0, 0, 0, 2, &dist_, &time_), 0);
    std::vector<std::string> n;
    for (const Row& r : rows()) n.push_back(r.text("Name"));
    return n;
  };
  // POIs persist until one is added under another link count.
  EXPECT_EQ(names(), (std::vector<std::string>{"First", "Cafe", "Second"}));
  POIAdd(2, 0.5, "new");
  EXPECT_EQ(names(), (std::vector<std::string>{"First", "Second", "new"}));
  RoadNameClose(2);
}

TEST_F(RouteListTest, EveryFormatReadsBack) {
  if (run("command -v ogrinfo").find("ogrinfo") == std::string::npos) KORVO_SKIP_WITHOUT_TOOL("ogrinfo");
  // Records without geometry (stops, POIs) beside polylines, quotes in texts.
  SetFastest();
  stops({W, C, EE});
  ASSERT_EQ(ViaListSet(1, "Depot", 0), 0);
  ASSERT_EQ(ViaListSet(2, "Customer \"A\", rear", 5), 0);
  POIAdd(2, 0.5, "Bakery");
  const std::vector<std::string> want = {"Depot", "Main St", "Bakery", "Customer \"A\", rear", "Main St",
                                         "East Exit"};
  const std::vector<std::pair<TGISFormat, std::string>> formats = {
      {gf_MIF, ".mif"}, {gf_SHP, ".shp"}, {gf_GML2, ".xml"}, {gf_KML2, ".kml"}};
  for (const auto& [format, ext] : formats) {
    SCOPED_TRACE(ext);
    kvcalc().GISFormat = format;
    ASSERT_EQ(list(3, 3, 1, 3, 1, 0, 0.5, 2), 0);
    const std::string info = run("ogrinfo -ro -al '" + dir_ + "out" + ext + "' 2>&1");
    // KML carries the values as an HTML description.
    const bool kml = format == gf_KML2;
    const std::string key = kml ? "<br>Name : " : "  Name (", sep = kml ? " : " : " = ", stop = kml ? "<br>" : "\n";
    std::vector<std::string> names;
    for (size_t p = info.find(key); p != std::string::npos; p = info.find(key, p + 1)) {
      const size_t eq = info.find(sep, p + 1), end = info.find(stop, eq + sep.size());
      std::string name = info.substr(eq + sep.size(), end - eq - sep.size());
      for (size_t q; kml && (q = name.find("&quot;")) != std::string::npos;) name.replace(q, 6, "\"");
      names.push_back(name);
    }
    EXPECT_EQ(names, want) << info;
    EXPECT_NE(info.find("12:00 PM"), std::string::npos);
    // East Exit begins after 3 + 5 + 1 + 2 sqrt(2) = 11.83 minutes.
    EXPECT_NE(info.find("12:12 PM"), std::string::npos);
  }
}

// ---- levels and stop kinds ----

TEST_F(RouteListTest, LevelsForNodeStops) {
  stops({W, C, N});
  ASSERT_EQ(list(3, 1), 0);
  auto r = rows();
  ASSERT_EQ(r.size(), 2u);  // one per leg
  EXPECT_NEAR(r[0].num("Dist"), 3, 1e-9);
  EXPECT_NEAR(r[1].num("Dist"), 3, 1e-9);
  EXPECT_NEAR(r[1].num("TotalDist"), 6, 1e-9);
  for (int32_t detail : {2, 0, 7, 100}) {  // levels without a meaning of their own: as level 1
    ASSERT_EQ(list(3, detail), 0) << detail;
    EXPECT_EQ(rows().size(), 2u) << detail;
  }
  ASSERT_EQ(list(3, 4), 0);
  r = rows();
  std::vector<int32_t> links;
  for (const Row& row : r) links.push_back(row.integer("LinkID"));
  EXPECT_EQ(links, (std::vector<int32_t>{1, 2, 3, 3, 2, 5}));
  EXPECT_EQ(r[5].text("Name"), "North Rd");
  // Link 2 travelled backwards: geometry reversed.
  EXPECT_EQ(r[4].geometry[0].front().x, 2);
  EXPECT_EQ(r[4].geometry[0].back().x, 1);
}

TEST_F(RouteListTest, CoordinateStopsWithOffNetworkPieces) {
  SetFastest();
  ASSERT_EQ(PositionListSet(1, 0.5, 0.3), 0);  // 0.3 km off link 1
  ASSERT_EQ(PositionListSet(2, 2.5, -0.4), 0);  // 0.4 km off link 3
  const double speed = 6;                       // km/h: 10 minutes per km
  ASSERT_EQ(list(2, 1, 0, 3, 3, speed), 0);
  auto r = rows();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_NEAR(r[0].num("Time"), 2 + 0.7 * 10, 0.05);
  EXPECT_NEAR(time_, 2 + 7, 1e-3);
  ASSERT_EQ(r[0].geometry.size(), 1u);  // pieces joined end to start
  EXPECT_NEAR(r[0].geometry[0].front().y, 0.3, 1e-9);
  EXPECT_NEAR(r[0].geometry[0].back().y, -0.4, 1e-9);

  ASSERT_EQ(list(2, 2, 0, 3, 3, speed), 0);
  r = rows();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_NEAR(r[0].num("Time"), 3, 0.05);
  EXPECT_NEAR(r[1].num("Time"), 2, 0.05);
  EXPECT_NEAR(r[2].num("Time"), 4, 0.05);
  ASSERT_EQ(r[0].geometry[0].size(), 2u);

  ASSERT_EQ(list(2, 4, 0, 3, 3, speed), 0);
  std::vector<int32_t> links;
  for (const Row& row : rows()) links.push_back(row.integer("LinkID"));
  EXPECT_EQ(links, (std::vector<int32_t>{0, 1, 2, 3, 0}));

  // Speed 0: plain positions.
  ASSERT_EQ(list(2, 1, 0, 3, 3, 0), 0);
  EXPECT_NEAR(time_, 2, 1e-4);
}

TEST_F(RouteListTest, TimeStampsFromTheStart) {
  SetFastest();
  stops({W, N});
  ASSERT_EQ(list(2, 3, 0, 3, 1, 0, 0.5, 1), 0);
  auto r = rows();
  EXPECT_EQ(r[0].text("TimeStamp"), "12:00");
  ASSERT_EQ(list(2, 3, 0, 3, 1, 0, 0.5, 3), 0);
  r = rows();
  EXPECT_EQ(r[0].num("TimeStamp"), 0.5);
  EXPECT_NEAR(r[1].num("TimeStamp"), 0.5 + 1.0 / 1440, 1e-9);
  const std::vector<std::tuple<double, int32_t, std::string>> cases = {
      {0.5 + 90.0 / 1440, 1, "13:30"}, {0.5 + 90.0 / 1440, 2, "1:30 PM"}, {0.0, 2, "12:00 AM"},
      {0.0, 1, "0:00"}, {45000.75, 7, "6:00 PM"}, {0.5 - 0.1 / 1440, 1, "12:00"}, {1 - 0.2 / 1440, 2, "12:00 AM"},
      {1.0 / 24 * 11.5, 2, "11:30 AM"}, {std::nan(""), 1, ""}, {-HUGE_VAL, 2, ""}, {-0.25, 1, "18:00"}};
  for (const auto& [t, fmt, want] : cases) EXPECT_EQ(directions::time_stamp_text(t, fmt), want) << t << " " << fmt;
}

TEST_F(RouteListTest, TourOrderAndClosedTour) {
  stops({W, N, C, A});
  ASSERT_EQ(list(4, 1, 0, 1), 0);  // closed tour, solver order
  EXPECT_EQ(rows().size(), 4u);
  // W, A, N, A, C, A, W... the shortest closed tour is 2 + 2 + 2 = 6.
  EXPECT_NEAR(dist_, 8, 1e-6);
  ASSERT_EQ(list(4, 1, 0, 3), 0);  // kept order: W-N, N-C, C-A
  EXPECT_NEAR(dist_, 2 + 3 + 2, 1e-6);
  EXPECT_EQ(NodeListGetNewPos(3), 3);
}

// ---- errors ----

TEST_F(RouteListTest, ValidationCodes) {
  stops({W, C});
  struct Case {
    int32_t tour, kind, n, detail;
    double speed;
    int32_t layer, want;
  };
  const std::vector<Case> cases = {
      {-1, 1, 2, 1, 0, 1, -30},  {-12, 1, 2, 1, 0, 1, -30}, {3, -3, 2, 1, 0, 1, -30}, {3, 1, 2, -2, 0, 1, -30},
      {3, 1, 1, 1, 0, 1, -30},   {3, 1, 3001, 1, 0, 1, -30}, {3, 1, 2, 3, 0, 0, -30}, {3, 1, 2, 1, -1, 1, -30},
      {3, 1, 2, 1, 0, -5, -30},  {3, 1, 2, 1, 0, -1, -30},  {3, 1, 2, 1, 0, 100, -30}, {3, 1, 2, 1, 0, 7, -49},
      {3, 1, 3, 1, 0, 1, -55},
  };
  NodeListSet(3, 0);
  for (const Case& c : cases) {
    EXPECT_EQ(RouteList((dir_ + "bad").c_str(), c.tour, c.kind, c.n, c.detail, c.speed, 0, 0, 0, c.layer, &dist_,
                        &time_),
              c.want)
        << c.tour << " " << c.kind << " " << c.n << " " << c.detail << " " << c.layer;
  }
  EXPECT_EQ(RouteList((dir_ + "bad").c_str(), 3, 1, 2, 1, std::nan(""), 0, 0, 0, 1, &dist_, &time_), -30);
  EXPECT_EQ(RouteList("", 3, 1, 2, 1, 0, 0, 0, 0, 1, &dist_, &time_), -31);
  EXPECT_EQ(RouteList(nullptr, 3, 1, 2, 1, 0, 0, 0, 0, 1, &dist_, &time_), -31);
  kvcalc().GISFormat = gf_MIF;
  // An unwritable file is the route-file exports' input/output code.
  EXPECT_EQ(RouteList((dir_ + "no/such/folder/x").c_str(), 3, 1, 2, 1, 0, 0, 0, 0, 1, &dist_, &time_), -31);
  kvcalc().GISFormat = gf_Array;
  SetCostTime(0.5);
  EXPECT_EQ(list(2, 1), -56);
  SetShortest();
  // Lists that outlive a reload are checked against the network in use.
  ASSERT_EQ(LocationListSet(1, 1, 0.5), 0);
  ASSERT_EQ(LocationListSet(2, 19, 0.5), 0);
  stops({W, F1});
  EXPECT_EQ(list(2, 1, 0, 3, 2), -38);  // exists but unreachable
  NWUnLoad();
  FixtureNetwork small;
  const int32_t mid = small.node(1, 0);
  small.link(small.node(0, 0), mid);
  small.link(mid, small.node(2, 0));
  const std::string sdir = fresh_dir("directions/small-validation");
  write_fixture_network(sdir, small);
  SetDirectory(sdir.c_str());
  ASSERT_EQ(NWLoad(""), 0);
  EXPECT_EQ(RouteList((dir_ + "bad").c_str(), 3, 2, 2, 1, 0, 0, 0, 0, 0, &dist_, &time_), -55);
  EXPECT_EQ(RouteList((dir_ + "bad").c_str(), 3, 1, 2, 1, 0, 0, 0, 0, 0, &dist_, &time_), -55);
  ASSERT_EQ(LocationListSet(2, 2, 0.5), 0);
  NWUnLoad();
  build(false);
  // A leg without route: nothing is left behind.
  kvcalc().GISFormat = gf_MIF;
  stops({W, F1});
  EXPECT_EQ(list(2, 1), -38);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "out.mif"));
  NWUnLoad();
  EXPECT_EQ(list(2, 1), -10);
}

// ---- angles ----

TEST_F(RouteListTest, DirectionFunctions) {
  const int32_t a = node(A);
  EXPECT_EQ(Direction0(0, 0, a, 2, 0), 0);
  EXPECT_EQ(Direction0(0, 0, a, 1, 1), 90);
  EXPECT_EQ(Direction0(0, 0, a, 1, -1), 270);
  EXPECT_EQ(Direction0(0, 0, a, 0, 0), 180);
  EXPECT_EQ(Direction0(0, 0, 0, 1, 1), -30);
  EXPECT_EQ(Direction0(std::nan(""), 0, a, 1, 1), -30);
  EXPECT_EQ(Direction0(0, 0, a, HUGE_VAL, 1), -30);
  EXPECT_EQ(Direction0A("0", "0", a, "1", "1"), 90);
  EXPECT_EQ(Direction0A("0", "0", a, "1,5", "1"), -51);
  EXPECT_EQ(Direction0A("0", nullptr, a, "1", "1"), -51);
  EXPECT_EQ(Direction1(node(W), a, node(N)), 90);
  EXPECT_EQ(Direction1(node(W), a, node(B)), 0);
  EXPECT_EQ(Direction1(node(W), a, 999), -30);
  EXPECT_EQ(Direction2(1, a, 5), 90);
  EXPECT_EQ(Direction2(5, a, 2), 90);
  EXPECT_EQ(Direction2(5, a, 1), 270);
  EXPECT_EQ(Direction2(1, a, 2), 0);
  EXPECT_EQ(Direction2(1, node(C), 5), -40);
  EXPECT_EQ(Direction2(0, a, 5), -30);
  EXPECT_EQ(Direction2(13, node(P1), 14), 20);
  EXPECT_EQ(Direction2(17, node(Q1), 16), 20);
}

}  // namespace
