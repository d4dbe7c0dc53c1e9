// Road-name checks on chains of links with known names; the layer written
// by RoadNameTest is read back by ogrinfo.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "capi/library.h"
#include "fixture_network.h"
#include "korvo.h"
#include "test_support.h"

using namespace korvo;
using namespace korvo::test;

namespace {

std::string run(const std::string& cmd) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
  if (!p) return out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p.get())) > 0;) out.append(buf, n);
  return out;
}
bool have_ogrinfo() { return run("command -v ogrinfo").find("ogrinfo") != std::string::npos; }

// Values of one field, in record order, as ogrinfo prints them.
std::vector<std::string> field_values(const std::string& info, const std::string& field) {
  std::vector<std::string> v;
  const std::string key = "  " + field + " (";
  for (size_t p = info.find(key); p != std::string::npos; p = info.find(key, p + 1)) {
    const size_t eq = info.find(" = ", p);
    const size_t end = info.find('\n', eq);
    v.push_back(info.substr(eq + 3, end - eq - 3));
  }
  return v;
}

class RoadNameChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fresh_dir(std::string("analysis/roadname-") +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    kvcalc().GISFormat = gf_MIF;
  }
  void TearDown() override {
    RoadNameClose(1);
    NWUnLoad();
    kvcalc().GISFormat = gf_None;
    SetCoord(LatLong);
  }
  // A chain of links W-E with the given names; a placeholder link when the
  // name is "#".
  void chain(const std::vector<std::string>& names) {
    NWUnLoad();
    FixtureNetwork f;
    int32_t prev = f.node(0, 0);
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
      if (names[i] == "#") {
        f.placeholder();
      } else {
        const int32_t next = f.node(static_cast<double>(i + 1), 0);
        f.link(prev, next);
        prev = next;
      }
      text += (names[i] == "#" ? std::string() : names[i]) + "\r\n";
    }
    write_fixture_network(dir_, f);
    SetCoord(XYKm);
    SetDirectory(dir_.c_str());
    ASSERT_EQ(NWLoad(""), 0);
    write_file(dir_ + "names.txt", text);
    ASSERT_EQ(RoadNameCreate(1, (dir_ + "names.txt").c_str()), 0);
    ASSERT_EQ(RoadNameLoad(1, 1), 0);
    SetShortest();
  }
  std::vector<float> values() const {
    const auto& v = kvcalc().LinkSource;
    return std::vector<float>(v.begin() + 1, v.end());
  }
  std::string dir_;
};

}  // namespace

TEST_F(RoadNameChecks, GroupByConnectedStretches) {
  struct Case {
    std::vector<std::string> names;
    int32_t groups;
    std::vector<float> values;
  };
  const std::vector<Case> cases = {
      {{"A", "B", "A"}, 3, {1, 2, 3}},
      {{"A", "A", "A"}, 1, {1, 1, 1}},
      {{"A", "", "", "A"}, 3, {1, 2, 2, 3}},        // unnamed links group like a name
      {{"A", "A", "#", "B"}, 3, {1, 1, 2, 3}},      // a placeholder is a group of its own
  };
  for (const Case& c : cases) {
    chain(c.names);
    EXPECT_EQ(RoadNameGroupBy(1), c.groups);
    EXPECT_EQ(values(), c.values);
  }
  EXPECT_EQ(RoadNameGroupBy(2), -49);
  EXPECT_EQ(RoadNameGroupBy(0), -30);
  EXPECT_EQ(RoadNameGroupBy(100), -30);
  NWUnLoad();
  EXPECT_EQ(RoadNameGroupBy(1), -10);
}

TEST_F(RoadNameChecks, TestFindsInterruptions) {
  if (!have_ogrinfo()) KORVO_SKIP_WITHOUT_TOOL("ogrinfo");
  // A long first name: a width taken modulo 256 would cut it to 44 characters.
  const std::string longname = "O\"Hara " + std::string(293, 'x');
  chain({longname, longname, "B", longname, "C"});
  ASSERT_EQ(RoadNameTest((dir_ + "check").c_str(), 1, 300), 0);
  EXPECT_EQ(values(), (std::vector<float>{0, 0, 1, 0, 0}));
  const std::string info = run("ogrinfo -ro -al '" + dir_ + "check.mif'");
  EXPECT_EQ(field_values(info, "ID"), std::vector<std::string>{"3"});
  EXPECT_EQ(field_values(info, "Count"), std::vector<std::string>{"1"});
  EXPECT_EQ(field_values(info, "RoadName"), std::vector<std::string>{"B"});
  EXPECT_EQ(field_values(info, "Suggestion"), std::vector<std::string>{longname});
  const std::string header = read_file(dir_ + "check.mif");
  EXPECT_NE(header.find("Suggestion Char(254)"), std::string::npos) << header;
  EXPECT_EQ(field_values(info, "Roundabout"), std::vector<std::string>{"0"});
  EXPECT_NE(info.find("LINESTRING (2 0,3 0)"), std::string::npos) << info;

  // Names that never come back give nothing.
  chain({"A", "B", "C", "D"});
  ASSERT_EQ(RoadNameTest((dir_ + "none").c_str(), 1, 200), 0);
  EXPECT_EQ(values(), (std::vector<float>{0, 0, 0, 0}));
  EXPECT_TRUE(field_values(run("ogrinfo -ro -al '" + dir_ + "none.mif'"), "ID").empty());

  // A B A B B A: link 3 (A) also interrupts B .. B; the B pair is 2 long.
  chain({"A", "B", "A", "B", "B", "A"});
  ASSERT_EQ(RoadNameTest((dir_ + "min").c_str(), 1, 500), 0);
  EXPECT_EQ(values(), (std::vector<float>{0, 1, 1, 2, 2, 0}));
}

TEST_F(RoadNameChecks, TestCodes) {
  chain({"A", "B", "A"});
  EXPECT_EQ(RoadNameTest((dir_ + "zero").c_str(), 1, 0), -30);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "zero.mif"));
  EXPECT_EQ(RoadNameTest((dir_ + "x").c_str(), 2, 5), -49);
  EXPECT_EQ(RoadNameTest((dir_ + "x").c_str(), 100, 5), -30);
  EXPECT_EQ(RoadNameTest((dir_ + "nodir/x").c_str(), 1, 5), -32);
  NWUnLoad();
  EXPECT_EQ(RoadNameTest((dir_ + "x").c_str(), 1, 5), -10);
}
