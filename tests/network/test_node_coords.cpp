// Node coordinates held as whole numbers of a decimal unit where the values
// allow it, and the links-examined set of the location queries.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "network/node_coords.h"
#include "network/spatial.h"

using namespace korvo;

namespace {

// Compares the stored bytes rather than using ==, so 0.0 and -0.0 count as different and a NaN can
// match itself; the round-trip checks below depend on both.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Copies a vector into the FlatArray that CoordColumn::take is given throughout these tests.
FlatArray<double> values_of(const std::vector<double>& v) { return FlatArray<double>(v.begin(), v.end()); }

}  // namespace

// Each case says whether the column should pack. Packed or not, every value must come back with
// the same bits, or as a NaN where a NaN went in. A packed column must also report four bytes per
// value.
TEST(CoordColumn, PacksOnlyWhatItGivesBackBitForBit) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::string name;
    std::vector<double> v;
    bool packed;
  };
  // In the span case, holding 0.0001 needs four decimals, which puts 1e7 at 1e11 units; that is
  // beyond what 32 bits can count (about 4.29e9), so the column stays unpacked.
  const std::vector<Case> cases = {
      {"OSM degrees, seven decimals", {0, 7.4196511, 43.7384176, -0.0000001, -179.9999999, 180}, true},
      {"centimetres of a national grid", {0, 655321.37, 6862000.05, 1e7}, true},
      {"whole numbers", {0, -5, 2147483647.0, -2147483647.0}, true},
      {"negative zero, which a whole number cannot keep", {0, -0.0, 1.5}, false},
      {"a computed value", {0, 1.0 / 3}, false},
      {"ten decimals", {0, 1.0000000001}, false},
      {"span beyond 32 bits at the decimals needed", {0, 1e7, 0.0001}, false},
      {"NaN", {0, nan}, false},
      {"infinity", {0, INFINITY}, false},
      {"huge", {0, 1e300}, false},
      {"empty", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CoordColumn col;
    col.take(values_of(c.v));
    EXPECT_EQ(col.packed(), c.packed);
    ASSERT_EQ(col.size(), c.v.size());
    for (std::size_t i = 0; i < c.v.size(); ++i)
      EXPECT_TRUE(same_bits(col[i], c.v[i]) || (std::isnan(c.v[i]) && std::isnan(col[i]))) << i << ": " << col[i];
    if (c.packed) {
      // Four bytes per value: the six OSM degrees give 24 bytes.
      EXPECT_EQ(col.bytes(), c.v.size() * 4);
    }
  }
}

// For each decimal count p from 0 to 9, 2001 values must pack and round-trip bit for bit; scale is
// used only in the failure message.
TEST(CoordColumn, RandomDecimalDataRoundTripsAtEachPrecision) {
  std::mt19937_64 rng(7);
  for (int p = 0; p <= 9; ++p) {
    SCOPED_TRACE(p);
    const double scale = std::pow(10.0, p);
    // Values of a 4e9-unit span at most, from decimal text as a file reader makes them.
    std::uniform_int_distribution<int64_t> k(-2000000000, 2000000000);
    std::vector<double> v(2001);
    // Builds text such as "-123456e-4" and parses it with strtod, so each double is the one
    // nearest to a decimal with exactly p places.
    for (double& d : v) d = std::strtod((std::to_string(k(rng)) + "e-" + std::to_string(p)).c_str(), nullptr);
    v[0] = 0;
    CoordColumn col;
    col.take(values_of(v));
    EXPECT_TRUE(col.packed());
    for (std::size_t i = 0; i < v.size(); ++i) ASSERT_TRUE(same_bits(col[i], v[i])) << i << " " << v[i] << " " << scale;
  }
}

TEST(CoordColumn, SettingAValueOffTheGridUnpacksAndKeepsTheRest) {
  CoordColumn col;
  col.take(values_of({0, 1.25, 2.5, 3.75}));
  ASSERT_TRUE(col.packed());
  col.set(2, 7.5);  // on the grid: stays packed
  EXPECT_TRUE(col.packed());
  EXPECT_EQ(col[2], 7.5);
  // -1/3 has no finite decimal form, so the column must unpack and still give back the three
  // values it already held.
  col.set(1, -1.0 / 3);  // off it
  EXPECT_FALSE(col.packed());
  EXPECT_EQ(col[0], 0);
  EXPECT_EQ(col[1], -1.0 / 3);
  EXPECT_EQ(col[2], 7.5);
  EXPECT_EQ(col[3], 3.75);
  // Once unpacked, a value far outside any 32-bit grid is stored as it is.
  col.set(3, 1e300);
  EXPECT_EQ(col[3], 1e300);
}

// LinkSet::insert must return true exactly when std::set::insert reports a new element. Odd rounds
// draw from 1..50, giving mostly duplicates; even rounds draw from up to 20000000, giving mostly
// new values and growth.
TEST(LinkSet, AgreesWithAStdSetThroughGrowthAndClears) {
  std::mt19937 rng(3);
  LinkSet s;
  for (int round = 0; round < 4; ++round) {
    std::set<int32_t> ref;
    std::uniform_int_distribution<int32_t> l(1, round % 2 ? 50 : 20000000);
    for (int i = 0; i < 5000; ++i) {
      const int32_t v = l(rng);
      EXPECT_EQ(s.insert(v), ref.insert(v).second) << v;
    }
    s.clear();
    // After clear, every value seen in the round must count as new again.
    for (int32_t v : ref) EXPECT_TRUE(s.insert(v));
    // Clears again so that the next round starts empty.
    s.clear();
  }
}
