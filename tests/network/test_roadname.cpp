// Road-name layers: file layout, lookups, errors, and safe re-creation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "dbf_fixture.h"
#include "fixture_network.h"
#include "frame/library.h"
#include "korvo.h"
#include "network/encoder.h"
#include "test_support.h"

namespace {

using korvo::test::fresh_dir;
using korvo::test::read_file;
using korvo::test::write_file;

std::string lines(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& l : v) s += l + "\r\n";
  return s;
}

std::string ids_bytes(const std::vector<uint32_t>& ids, int32_t key) {
  korvo::T32EnCoder e(key);
  std::string s;
  for (uint32_t id : ids) {
    uint32_t v = e.word32(id);
    s.append(reinterpret_cast<const char*>(&v), 4);
  }
  return s;
}

// A network of `links` links (link `placeholder`, when given, has no
// geometry) in a fresh directory; loaded with the given key.
class RoadNameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fresh_dir(std::string("roadname/") + info->name());
    korvo::kvbase().OnRoadNameCreateProgress = nullptr;
    NWUnLoad();
    SetDirectory(dir_.c_str());
  }
  void TearDown() override {
    korvo::kvbase().OnRoadNameCreateProgress = nullptr;
    NWUnLoad();
    SetEncryptionKey(0);
  }
  void load_network(int32_t links, int32_t key = 0, int32_t placeholder = 0) {
    NWUnLoad();
    korvo::test::FixtureNetwork f;
    f.key = key;
    for (int32_t l = 1; l <= links; ++l) {
      if (l == placeholder) {
        f.placeholder();
      } else {
        int32_t a = f.node(l, 0), b = f.node(l, 1);
        f.link(a, b);
      }
    }
    korvo::test::write_fixture_network(dir_, f);
    SetEncryptionKey(key);
    ASSERT_EQ(NWLoad(""), 0);
  }
  int32_t create(int32_t layer, const std::vector<std::string>& names) {
    write_file(dir_ + "names.txt", lines(names));
    return RoadNameCreate(layer, (dir_ + "names.txt").c_str());
  }
  std::string name1(int32_t layer, int32_t link, int32_t& err) { return RoadName1_Get(layer, link, &err); }
  std::string name2(int32_t layer, int32_t id, int32_t& err) { return RoadName2_Get(layer, id, &err); }
  std::size_t dir_files() const {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) n += e.is_regular_file();
    return n;
  }
  std::string dir_;
};

TEST_F(RoadNameTest, LayoutAndLookups) {
  load_network(3);
  ASSERT_EQ(create(1, {"Main St", "Elm St", "Main St"}), 0);
  EXPECT_EQ(read_file(dir_ + "roadname01.bin"), std::string("Elm St\0Main St", 14));
  EXPECT_EQ(read_file(dir_ + "roadnumber01.bin"), ids_bytes({2, 1, 2}, 0));
  for (int flag : {0, 1}) {
    ASSERT_EQ(RoadNameLoad(1, flag), 0);
    int32_t err = 99;
    EXPECT_EQ(name1(1, 1, err), "Main St");
    EXPECT_EQ(err, 0);
    EXPECT_EQ(name1(1, 2, err), "Elm St");
    EXPECT_EQ(name2(1, 2, err), "Main St");
    EXPECT_EQ(RoadNameID_Get(1, 3), 2);
    EXPECT_EQ(name2(1, 3, err), "");
    EXPECT_EQ(err, -30);
  }
}

TEST_F(RoadNameTest, ScrambledIds) {
  load_network(4, 4711);
  ASSERT_EQ(create(7, {"b", "a", "c", "a"}), 0);
  EXPECT_EQ(read_file(dir_ + "roadnumber07.bin"), ids_bytes({2, 1, 3, 1}, 4711));
  EXPECT_NE(read_file(dir_ + "roadnumber07.bin"), ids_bytes({2, 1, 3, 1}, 0));
  ASSERT_EQ(RoadNameLoad(7, 1), 0);
  int32_t err;
  EXPECT_EQ(name1(7, 3, err), "c");
  EXPECT_EQ(RoadNameID_Get(7, 4), 1);
}

TEST_F(RoadNameTest, NameTexts) {
  const std::string longest(1200, 'z');
  load_network(5);
  ASSERT_EQ(create(2, {"main", "", "Main", longest, " "}), 0);
  // One blank sorts before letters, case makes names distinct, L = 1000.
  const std::string names = read_file(dir_ + "roadname02.bin");
  ASSERT_EQ(names.size(), 4u * 1000u);
  EXPECT_EQ(names.substr(0, 2), std::string(" \0", 2));
  EXPECT_EQ(names.substr(1000, 5), std::string("Main\0", 5));
  EXPECT_EQ(names.substr(2000, 5), std::string("main\0", 5));
  EXPECT_EQ(names.substr(3000), std::string(1000, 'z'));
  EXPECT_EQ(read_file(dir_ + "roadnumber02.bin"), ids_bytes({3, 1, 2, 4, 1}, 0));
  ASSERT_EQ(RoadNameLoad(2, 0), 0);
  int32_t err;
  EXPECT_EQ(name1(2, 2, err), " ");
  EXPECT_EQ(name1(2, 4, err), std::string(240, 'z'));  // cut by the result buffer
  EXPECT_EQ(RoadNameID_Get(2, 3), 2);
}

TEST_F(RoadNameTest, LayerFileNames) {
  load_network(1);
  for (int32_t layer : {9, 10, 99}) {
    ASSERT_EQ(create(layer, {"x"}), 0);
    EXPECT_EQ(RoadNameLoad(layer, 0), 0);
  }
  const char* files[] = {"roadname09.bin", "roadnumber09.bin", "roadname10.bin", "roadnumber10.bin",
                         "roadname99.bin", "roadnumber99.bin"};
  for (const char* f : files) EXPECT_TRUE(std::filesystem::exists(dir_ + f)) << f;
}

TEST_F(RoadNameTest, ArgumentAndStateErrors) {
  int32_t err = 0;
  // Without a network.
  EXPECT_EQ(RoadNameLoad(1, 0), -10);
  EXPECT_EQ(name1(1, 1, err), "");
  EXPECT_EQ(err, -10);
  EXPECT_EQ(name2(1, 1, err), "");
  EXPECT_EQ(err, -10);
  EXPECT_EQ(RoadNameID_Get(1, 1), -10);

  load_network(3, 0, 2);
  for (int32_t layer : {0, 100, -1}) {
    EXPECT_EQ(create(layer, {"a", "b", "c"}), -30);
    EXPECT_EQ(RoadNameLoad(layer, 0), -30);
    EXPECT_EQ(RoadNameID_Get(layer, 1), -30);
    EXPECT_EQ(name1(layer, 1, err), "");
    EXPECT_EQ(err, -30);
    RoadNameClose(layer);
  }
  EXPECT_EQ(RoadNameID_Get(3, 1), -49);
  EXPECT_EQ(name1(3, 1, err), "");
  EXPECT_EQ(err, -49);
  EXPECT_EQ(name2(3, 1, err), "");
  EXPECT_EQ(err, -49);
  EXPECT_EQ(RoadNameLoad(3, 0), -31);  // no files yet

  ASSERT_EQ(create(3, {"a", "b", "c"}), 0);
  ASSERT_EQ(RoadNameLoad(3, 1), 0);
  EXPECT_EQ(create(3, {"a", "b", "c"}), -48);
  for (int32_t link : {0, 2, 4, -1}) {  // 2 is a placeholder
    EXPECT_EQ(RoadNameID_Get(3, link), -30);
    EXPECT_EQ(name1(3, link, err), "");
    EXPECT_EQ(err, -30);
  }
  for (int32_t id : {0, 4, -5}) {
    EXPECT_EQ(name2(3, id, err), "");
    EXPECT_EQ(err, -30);
  }
  EXPECT_EQ(name1(3, 3, err), "c");
  RoadName1_Get(3, 3, nullptr);  // no error variable: no crash

  RoadNameClose(3);
  EXPECT_EQ(RoadNameID_Get(3, 1), -49);
  ASSERT_EQ(RoadNameLoad(3, 0), 0);
  NWUnLoad();
  load_network(3, 0, 2);
  EXPECT_EQ(RoadNameID_Get(3, 1), -49);  // unloading closed the layer

  EXPECT_EQ(RoadNameCreate(4, (dir_ + "missing.txt").c_str()), -32);
}

TEST_F(RoadNameTest, FilesThatDoNotFit) {
  load_network(3);
  ASSERT_EQ(create(1, {"a", "b"}), 0);  // one line fewer than links
  EXPECT_EQ(RoadNameLoad(1, 0), -51);
  EXPECT_EQ(RoadNameID_Get(1, 1), -49);

  // More IDs than name records.
  write_file(dir_ + "roadname05.bin", "ab");
  write_file(dir_ + "roadnumber05.bin", ids_bytes({1, 2, 3}, 0));
  EXPECT_EQ(RoadNameLoad(5, 1), -51);
  EXPECT_EQ(RoadNameLoad(5, 0), -51);
  // A size that is no multiple of 4.
  write_file(dir_ + "roadnumber05.bin", ids_bytes({1, 1, 1}, 0) + "x");
  EXPECT_EQ(RoadNameLoad(5, 0), -51);
  std::filesystem::remove(dir_ + "roadname05.bin");
  EXPECT_EQ(RoadNameLoad(5, 0), -31);

  // All IDs 0: opens with no names.
  write_file(dir_ + "roadname06.bin", "");
  write_file(dir_ + "roadnumber06.bin", ids_bytes({0, 0, 0}, 0));
  for (int flag : {0, 1}) {
    ASSERT_EQ(RoadNameLoad(6, flag), 0);
    int32_t err = 1;
    EXPECT_EQ(name1(6, 2, err), "");
    EXPECT_EQ(err, 0);
    EXPECT_EQ(RoadNameID_Get(6, 2), 0);
    EXPECT_EQ(name2(6, 1, err), "");
    EXPECT_EQ(err, -30);
  }
}

TEST_F(RoadNameTest, ProgressReports) {
  std::vector<int> seen;
  korvo::kvbase().OnRoadNameCreateProgress = [&](int p) { seen.push_back(p); };
  std::vector<std::string> in;
  for (int i = 0; i < 200; ++i) in.push_back("street " + std::to_string(i % 17));
  ASSERT_EQ(create(1, in), 0);
  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ(seen.front(), 0);
  EXPECT_EQ(seen.back(), 0);
  EXPECT_NE(std::find(seen.begin(), seen.end(), 40), seen.end());
  EXPECT_EQ(seen[seen.size() - 2], 100);
  for (std::size_t i = 1; i + 1 < seen.size(); ++i) EXPECT_GT(seen[i], seen[i - 1]);
}

// A creation that fails half-way leaves the previous layer as it was, and
// no temporary files.
TEST_F(RoadNameTest, FailedCreationKeepsTheOldLayer) {
  load_network(3);
  ASSERT_EQ(create(1, {"a", "b", "c"}), 0);
  const std::string names = read_file(dir_ + "roadname01.bin");
  const std::string ids = read_file(dir_ + "roadnumber01.bin");
  const std::size_t files = dir_files();
  korvo::kvbase().OnRoadNameCreateProgress = [](int p) {
    if (p > 41) throw std::runtime_error("stop");
  };
  EXPECT_EQ(create(1, {"zz", "yyyy", "x"}), -40);
  korvo::kvbase().OnRoadNameCreateProgress = nullptr;
  EXPECT_EQ(read_file(dir_ + "roadname01.bin"), names);
  EXPECT_EQ(read_file(dir_ + "roadnumber01.bin"), ids);
  EXPECT_EQ(dir_files(), files);
  ASSERT_EQ(RoadNameLoad(1, 0), 0);
  int32_t err;
  EXPECT_EQ(name1(1, 2, err), "b");
}

TEST_F(RoadNameTest, TableColumns) {
  using korvo::test::make_table;
  load_network(4);
  const std::string t = dir_ + "roads.dbf";
  write_file(t, make_table({{"NAME", 'C', 10}, {"ALT", 'C', 6}, {"LEN", 'N', 6}},
                           {{"Main", "", "1"}, {"Elm", "A1", "2"}, {"", "", "3"}, {"Oak  ", "", "4"}}));
  ASSERT_EQ(RoadNameCreate2(1, t.c_str(), "name", "alt", 0, 0), 0);
  ASSERT_EQ(RoadNameLoad(1, 0), 0);
  int32_t err;
  const char* want[] = {"", "Main", "A1", " ", "Oak"};
  for (int32_t link = 1; link <= 4; ++link) EXPECT_EQ(name1(1, link, err), want[link]) << link;
  // Field numbers win over names; no alternative field.
  ASSERT_EQ(RoadNameCreate2(2, t.c_str(), "nosuch", "", 1, 0), 0);
  ASSERT_EQ(RoadNameLoad(2, 0), 0);
  EXPECT_EQ(name1(2, 2, err), "Elm");

  struct Case {
    const char* main;
    const char* alt;
    int32_t main_no, alt_no;
    int32_t code;
  };
  const Case cases[] = {
      {"nosuch", "", 0, 0, -20}, {"name", "nosuch", 0, 0, -20}, {"name", "", -1, 0, -30},
      {"name", "", 4, 0, -30},   {"name", "", 0, -1, -30},      {"len", "", 0, 0, -22},
      {"name", "len", 0, 0, -22},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RoadNameCreate2(3, t.c_str(), c.main, c.alt, c.main_no, c.alt_no), c.code)
        << c.main << "/" << c.alt << "/" << c.main_no << "/" << c.alt_no;
  }
  EXPECT_EQ(RoadNameCreate2(3, (dir_ + "none.dbf").c_str(), "name", "", 0, 0), -32);
  EXPECT_EQ(RoadNameCreate2(1, t.c_str(), "name", "", 0, 0), -48);
  EXPECT_EQ(RoadNameCreate2(0, t.c_str(), "name", "", 0, 0), -30);
}

}  // namespace

namespace {

// Inputs for the 32-bit host tests (tests/windows/host_names.cpp): a
// scrambled three-link network, a name list with a Windows-1252 letter and
// a small table.
TEST(RoadNameWine, WritesHostFixtures) {
  const std::string dir = fresh_dir("wine/names");
  korvo::test::FixtureNetwork f;
  f.key = 99;
  for (int l = 1; l <= 3; ++l) f.link(f.node(l, 0), f.node(l, 1));
  korvo::test::write_fixture_network(dir, f);
  write_file(dir + "names.txt", lines({"Caf\xE9 Street", "", "Caf\xE9 Street"}));
  write_file(dir + "ids.txt", lines({"A10", "B2", "A1"}));
  write_file(dir + "roads.dbf", korvo::test::make_table({{"NAME", 'C', 12}, {"OSM", 'N', 10}},
                                                        {{"Elm", "-70"}, {"Oak", "5"}, {"Elm", "123456"}}));
  EXPECT_TRUE(std::filesystem::exists(dir + "node.bin"));
}

}  // namespace
