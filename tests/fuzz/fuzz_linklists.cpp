// The link-list check, two ways: for any lists and link ends (within the
// loader's promise that a link's ends are both 0 or both real nodes), the
// fingerprint must give what the direct form gives, and neither may read
// outside the arrays.
//
// Input: nodes (1 byte), links (1 byte), then per link its two ends (2 bytes),
// per node its list length (1 byte), then the slots (2 bytes each, signed).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "network/link_lists.h"

using namespace korvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::size_t at = 0;
  auto byte = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
  const int32_t N = 1 + byte() % 40, L = 1 + byte() % 80;
  std::vector<int32_t> from(static_cast<std::size_t>(L) + 1, 0), to(static_cast<std::size_t>(L) + 1, 0);
  for (int32_t l = 1; l <= L; ++l) {
    const int32_t a = byte() % (N + 1), b = byte() % (N + 1);
    if (a != 0 && b != 0) {
      from[static_cast<std::size_t>(l)] = a;
      to[static_cast<std::size_t>(l)] = b;
    }
  }
  std::vector<int32_t> first(static_cast<std::size_t>(N) + 2, 0);
  for (int32_t n = 1; n <= N; ++n) first[static_cast<std::size_t>(n) + 1] = first[static_cast<std::size_t>(n)] + byte() % 8;
  std::vector<int32_t> slots(static_cast<std::size_t>(first[static_cast<std::size_t>(N) + 1]));
  for (int32_t& s : slots) {
    const uint8_t hi = byte(), lo = byte();
    s = static_cast<int16_t>(static_cast<uint16_t>(hi << 8 | lo));
    if (hi == 0x7f) s = lo & 1 ? INT32_MAX : INT32_MIN;
  }
  const LinkLists g{first.data(), slots.data(), N, from.data(), to.data(), L};
  const bool direct = link_lists_direct(g);
  for (uint64_t key : {uint64_t{0x9E3779B97F4A7C15u}, uint64_t{0xD1B54A32D192ED03u}}) {
    const std::optional<bool> f = link_lists_fingerprint(g, key);
    if (!f || *f != direct) std::abort();
  }
  if (link_lists_sound(g) != direct) std::abort();
  return 0;
}
