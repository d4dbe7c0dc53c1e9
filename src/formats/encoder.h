// The two scramblers of the network files. Both are their own inverse: the
// same call encodes and decodes. A key of 0 leaves every value unchanged.
#pragma once
#include <cstddef>
#include <cstdint>

namespace korvo {

// Stream scrambler: a keystream from a 64-bit linear congruential generator,
// one step per value. Reader and writer must apply the same operations to the
// same values in the same order; each file is one run from reset().
class T32EnCoder {
 public:
  // Part of the file format: never change them.
  static constexpr uint32_t kMultiplier = 0xA47E3AAFu;
  static constexpr int64_t kAddend = 0x43E7FF5501BE1A1Fll;
  static constexpr int64_t kModulus = 0x3FFFFFFFFFFFFFC7ll;  // 2^62 - 57

  explicit T32EnCoder(int64_t key = 0) { create(key); }
  // Starts a keystream for key (a 32-bit key is widened with its sign).
  void create(int64_t key);
  // Back to the first word of the keystream.
  void reset() { s_ = s0_; }
  bool active() const { return s0_ != 0; }

  uint32_t word32(uint32_t v) { return v ^ static_cast<uint32_t>(next()); }
  int32_t int32(int32_t v) { return static_cast<int32_t>(word32(static_cast<uint32_t>(v))); }
  // Only the low 16 / 8 bits of v change.
  uint32_t word16(uint32_t v) { return v ^ (static_cast<uint32_t>(next()) & 0xFFFFu); }
  uint32_t byte8(uint32_t v) { return v ^ (static_cast<uint32_t>(next()) & 0xFFu); }
  float single(float v);
  // Low 32-bit half first, then the high half.
  double dbl(double v);
  uint64_t int64(uint64_t v);

  // In place over n consecutive 32-bit words, as n calls of word32.
  void words(uint32_t* data, std::size_t n);

  // One generator step; the product wraps in 64 bits, the remainder takes the
  // sign of the dividend.
  static int64_t step(int64_t s) {
    const uint64_t u = static_cast<uint64_t>(s) * kMultiplier + static_cast<uint64_t>(kAddend);
    return static_cast<int64_t>(u) % kModulus;
  }
  int64_t state() const { return s_; }

 private:
  // The key word for the next value (0 once the stream is inactive).
  uint64_t next() {
    if (s_ == 0) return 0;
    const uint64_t k = static_cast<uint64_t>(s_) & 0xFFFFFFFFu;
    s_ = step(s_);
    return k;
  }
  int64_t s_ = 0, s0_ = 0;
};

// Position scrambler: each 32-bit word is mixed with a table word chosen by the
// key and the word's position, so any word can be decoded alone.
class T32EnCoderArray {
 public:
  explicit T32EnCoderArray(int64_t key = 0) { create(key); }
  void create(int64_t key) { k_ = static_cast<uint32_t>(static_cast<uint64_t>(key)); }
  bool active() const { return k_ != 0; }

  uint32_t word32(uint32_t v, int64_t p) const {
    return k_ == 0 ? v : v ^ kTable[(k_ + static_cast<uint64_t>(p)) & 1023u];
  }
  // Low half at position p, high half at p + 1.
  double dbl(double v, int64_t p) const;
  // In place over n consecutive words, the first at position p.
  void words(uint32_t* data, std::size_t n, int64_t p) const;

  // Part of the file format: never change it.
  static const uint32_t kTable[1024];

 private:
  uint32_t k_ = 0;
};

}  // namespace korvo
