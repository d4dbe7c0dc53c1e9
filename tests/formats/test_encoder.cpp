// The scramblers are the file format: their keystreams are pinned here.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "formats/encoder.h"

using korvo::T32EnCoder;
using korvo::T32EnCoderArray;

namespace {

std::vector<uint32_t> keystream(int64_t key, int n) {
  T32EnCoder e(key);
  std::vector<uint32_t> out;
  for (int i = 0; i < n; ++i) out.push_back(e.word32(0));
  return out;
}

}  // namespace

TEST(Encoder, GoldenKeystreams) {
  struct Case {
    int64_t key;
    std::vector<uint32_t> words;
  };
  const Case cases[] = {
      {0, {0, 0, 0, 0}},
      {12345, {0x4CD9FB4Fu, 0x3A92CAE7u, 0x27C12408u, 0xCCDF8BD0u}},
      {-7, {0x824A7F8Fu, 0x57F3B2A7u, 0x42011048u, 0x81988B90u}},
      {INT32_MIN, {0x7BDEFB89u, 0xC59716C6u, 0x5CA38740u, 0xF3AC0EDFu}},
      {INT32_MAX, {0xA74730F0u, 0x529EEDF6u, 0x35608149u, 0xC1EF0506u}},
  };
  for (const Case& c : cases) EXPECT_EQ(keystream(c.key, 4), c.words) << "key " << c.key;
}

TEST(Encoder, EveryOperationTakesOneStepAndIsItsOwnInverse) {
  T32EnCoder a(-7), b(-7);
  const std::vector<uint32_t> ks = keystream(-7, 6);
  EXPECT_EQ(a.word16(0xABCD1234u), 0xABCD1234u ^ (ks[0] & 0xFFFFu));
  EXPECT_EQ(a.byte8(0x12345678u), 0x12345678u ^ (ks[1] & 0xFFu));
  float f = 1.5f;
  uint32_t fb;
  std::memcpy(&fb, &f, 4);
  float fs = a.single(f);
  uint32_t fsb;
  std::memcpy(&fsb, &fs, 4);
  EXPECT_EQ(fsb, fb ^ ks[2]);
  const uint64_t v = 0x0123456789ABCDEFull;
  EXPECT_EQ(a.int64(v), v ^ (uint64_t{ks[3]} | uint64_t{ks[4]} << 32));

  // Decoding is encoding with a fresh run; the bulk form matches word by word.
  a.reset();
  std::vector<uint32_t> data = {1, 2, 3, 4, 5, 6};
  a.words(data.data(), data.size());
  for (std::size_t i = 0; i < data.size(); ++i) EXPECT_EQ(data[i], (i + 1) ^ ks[i]);
  const double d = -123.456;
  b.reset();
  const double enc = b.dbl(d);
  b.reset();
  EXPECT_EQ(b.dbl(enc), d);
}

TEST(Encoder, ZeroKeyIsIdentity) {
  T32EnCoder e(0);
  EXPECT_FALSE(e.active());
  EXPECT_EQ(e.word32(0xDEADBEEFu), 0xDEADBEEFu);
  EXPECT_EQ(e.dbl(2.5), 2.5);
  T32EnCoderArray a(0);
  EXPECT_EQ(a.word32(0xDEADBEEFu, 77), 0xDEADBEEFu);
}

TEST(Encoder, PositionScramblerGolden) {
  T32EnCoderArray a(12345);  // 12345 mod 1024 = 57
  EXPECT_EQ(a.word32(0, 0), 0x6C95E213u);
  EXPECT_EQ(a.word32(0, 1), 0xAB494274u);
  EXPECT_EQ(a.word32(0, 1024), 0x6C95E213u);
  T32EnCoderArray n(-7);  // low word 0xFFFFFFF9: the index wraps at p = 7
  EXPECT_EQ(n.word32(0, 0), 0x7CD3A7CAu);
  EXPECT_EQ(n.word32(0, 6), 0x7BD368E6u);
  EXPECT_EQ(n.word32(0, 7), 0x0DEFDC07u);
  EXPECT_EQ(n.word32(0, 8), 0x7763C492u);
  // A double uses p for its low half and p + 1 for its high half.
  uint32_t w[2] = {0x11111111u, 0x22222222u};
  double d;
  std::memcpy(&d, w, 8);
  const double e = n.dbl(d, 6);
  uint32_t ew[2];
  std::memcpy(ew, &e, 8);
  EXPECT_EQ(ew[0], 0x11111111u ^ 0x7BD368E6u);
  EXPECT_EQ(ew[1], 0x22222222u ^ 0x0DEFDC07u);
  uint32_t bulk[3] = {1, 2, 3};
  n.words(bulk, 3, 6);
  EXPECT_EQ(bulk[0], 1u ^ 0x7BD368E6u);
  EXPECT_EQ(bulk[2], 3u ^ 0x7763C492u);
}
