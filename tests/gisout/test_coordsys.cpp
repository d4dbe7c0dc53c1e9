// CoordSys clauses from .MAP header blocks, good and bad.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "gisout/coordsys.h"

namespace korvo {
namespace {

struct Header {
  std::vector<unsigned char> b = std::vector<unsigned char>(512, 0);
  Header() {
    d(368, 1e6);  // scales and displacements of a typical lat/long table
    d(376, 1e6);
  }
  Header& d(int off, double v) {
    std::memcpy(&b[off], &v, 8);
    return *this;
  }
  Header& byte(int off, unsigned char v) {
    b[off] = v;
    return *this;
  }
  Header& datum(int16_t v) {
    std::memcpy(&b[362], &v, 2);
    return *this;
  }
  std::string cs() const {
    MapHeaderInfo i;
    EXPECT_TRUE(CoordSysFromMapHeader(b.data(), b.size(), i));
    return i.coordsys;
  }
};

TEST(CoordSys, ClausesFromHeaders) {
  struct Row {
    Header h;
    const char* clause;
  };
  const Row rows[] = {
      {Header().byte(365, 1).datum(104).byte(352, 8),
       "CoordSys Earth Projection 1, 104 Bounds (-1000, -1000) (1000, 1000)"},
      {Header().byte(365, 1).datum(104).byte(352, 6), "CoordSys Earth Projection 1, 104"},
      // datum 0: looked up by ellipsoid and parameters
      {Header().byte(365, 1).byte(366, 28), "CoordSys Earth Projection 1, 104"},
      {Header().byte(365, 1).byte(366, 4).d(448, -87).d(456, -98).d(464, -121), "CoordSys Earth Projection 1, 28"},
      // not in the table: the shifts, and the parameters when there are any
      {Header().byte(365, 1).byte(366, 4).d(448, 1.5), "CoordSys Earth Projection 1, 999, 4, 1.5, 0, 0"},
      {Header().byte(365, 1).byte(366, 4).d(448, 1).d(496, 0.5),
       "CoordSys Earth Projection 1, 9999, 4, 1, 0, 0, 0, 0, 0, 0.5, 0"},
      // non-earth in metres, with bounds
      {Header().byte(365, 0).byte(367, 7).d(368, 1000).d(376, 1000).d(384, 5e8).d(392, -5e8),
       "CoordSys NonEarth Units \"m\" Bounds (-1500000, -500000) (500000, 1500000)"},
      // transverse mercator: unit and six parameters
      {Header().byte(365, 8).datum(104).byte(367, 7).d(400, 9).d(408, 0).d(416, 0.9996).d(424, 500000).d(432, 0).d(368, 100).d(376, 100),
       "CoordSys Earth Projection 8, 104, \"m\", 9, 0, 0.9996, 500000, 0 Bounds (-10000000, -10000000) (10000000, 10000000)"},
      // quadrant 3 negates both scales and displacements
      {Header().byte(365, 0).byte(367, 1).byte(353, 3).d(368, 1).d(376, 1).d(384, 1e9).d(392, 0),
       "CoordSys NonEarth Units \"km\" Bounds (0, 1000000000) (-2000000000, -1000000000)"},
  };
  for (const Row& r : rows) EXPECT_EQ(r.h.cs(), r.clause);
}

TEST(CoordSys, QuadrantSignsAreHandedToTheReader) {
  Header h;
  h.byte(365, 1).datum(104).byte(353, 2).d(384, 180e6).d(392, 90e6);
  MapHeaderInfo i;
  ASSERT_TRUE(CoordSysFromMapHeader(h.b.data(), h.b.size(), i));
  EXPECT_EQ(i.x_scale, -1e6);
  EXPECT_EQ(i.x_displacement, -180e6);
  EXPECT_EQ(i.y_scale, 1e6);
  EXPECT_EQ(i.y_displacement, 90e6);
}

TEST(CoordSys, BadHeadersAreRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  std::vector<Header> bad;
  bad.push_back(Header().d(368, 0));                              // zero scale
  bad.push_back(Header().d(376, nan));
  bad.push_back(Header().d(384, inf));
  bad.push_back(Header().byte(365, 8).datum(104).d(400, nan));   // a used parameter
  bad.push_back(Header().byte(365, 1).byte(366, 99).d(448, inf));
  bad.push_back(Header().d(368, 1e-320).byte(352, 8));           // bounds overflow
  MapHeaderInfo i;
  i.coordsys = "untouched";
  for (const Header& h : bad) {
    EXPECT_FALSE(CoordSysFromMapHeader(h.b.data(), h.b.size(), i));
    EXPECT_EQ(i.coordsys, "untouched");
  }
  Header ok;
  EXPECT_FALSE(CoordSysFromMapHeader(ok.b.data(), 511, i));     // too short
  EXPECT_FALSE(CoordSysFromMapHeader(nullptr, 512, i));
  // Garbage that is numerically sound still yields a clause, never a crash.
  std::vector<unsigned char> junk(512);
  for (size_t k = 0; k < junk.size(); ++k) junk[k] = static_cast<unsigned char>(k * 37 + 11);
  MapHeaderInfo j;
  if (CoordSysFromMapHeader(junk.data(), junk.size(), j)) {
    EXPECT_EQ(j.coordsys.rfind("CoordSys ", 0), 0u);
  }
}

}  // namespace
}  // namespace korvo
