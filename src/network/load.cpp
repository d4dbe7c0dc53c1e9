#include "network/load.h"

#include <algorithm>
#include <cmath>
#include <cfloat>
#include <cstring>
#include <new>
#include <vector>

#include "base/errors.h"
#include "base/events.h"
#include "formats/netfile.h"
#include "network/coord3.h"
#include "formats/encoder.h"
#include "network/filebuf.h"
#include "network/kvbase.h"
#include "network/link_lists.h"
#include "network/network.h"
#include "network/spatial.h"

namespace korvo {

namespace {

using netfile::kVersion;
using netfile::kMaxValency;
constexpr int64_t kHeader = netfile::kNodeHeaderBytes;
constexpr std::size_t kChunk = 1 << 14;  // values between progress reports

[[noreturn]] void bad_file() { throw KvError(kLoadFailed); }

std::string existing(const TKorvoBase& base, const char* name) {
  const std::string p = platform::find_case_insensitive(base.file(name));
  if (!platform::file_exists(p)) bad_file();
  return p;
}

int report_value(double x) { return static_cast<int>(std::nearbyint(x)); }

// Every file's keystream is one run from the key, so the words are generated
// once, for the longest file, and shared by all four.
class SharedStream {
 public:
  explicit SharedStream(int64_t key) : enc_(key) {}
  // Call once the file sizes are checked.
  void reserve(std::size_t longest) {
    if (enc_.active()) ks_.reserve(longest);
  }
  // XORs n 32-bit words at data (of any type: read and written bytewise)
  // with the keystream from position pos.
  void apply(void* data, std::size_t n, std::size_t pos) {
    if (!enc_.active() || n == 0) return;
    if (pos + n > ks_.size()) {
      const std::size_t have = ks_.size();
      ks_.resize(pos + n);
      enc_.words(ks_.data() + have, pos + n - have);  // XOR into zeros
    }
    const uint32_t* k = ks_.data() + pos;
    auto* bytes = static_cast<unsigned char*>(data);
    for (std::size_t i = 0; i < n; ++i) {
      uint32_t w;
      std::memcpy(&w, bytes + 4 * i, 4);
      w ^= k[i];
      std::memcpy(bytes + 4 * i, &w, 4);
    }
  }
  int32_t int32(int32_t v, std::size_t pos) {
    uint32_t w = static_cast<uint32_t>(v);
    apply(&w, 1, pos);
    return static_cast<int32_t>(w);
  }

 private:
  T32EnCoder enc_;
  std::vector<uint32_t> ks_;
};

}  // namespace

std::unique_ptr<Network> read_network(TKorvoBase& base, int32_t& optional_failure) {
  optional_failure = 0;
  const std::string node_path = existing(base, "node.bin");
  const std::string link_path = existing(base, "link.bin");
  const std::string dist_path = existing(base, "dist.bin");
  const std::string coord_path = existing(base, "coord.bin");

  TFileStreamBuffer nodef(node_path), linkf(link_path), distf(dist_path), coordf(coord_path);
  if (nodef.size() < 4) bad_file();
  if (nodef.read_int32() != kVersion) throw KvError(kWrongVersion);

  Progress1 pr(base.OnNWLoadProgress);
  if (linkf.size() % 8 != 0) bad_file();
  const int64_t links64 = linkf.size() / 8;
  if (links64 < 1 || links64 > INT32_MAX / 2) bad_file();
  const int32_t L = static_cast<int32_t>(links64);
  pr.report(0);

  auto net = std::make_unique<Network>();
  net->link_count = L;

  if (nodef.size() < kHeader) bad_file();
  net->coordsys = nodef.header_text();
  nodef.seek(TFileStreamBuffer::Origin::Start, kHeader - 4);
  SharedStream enc(base.encryption_key());
  const int32_t B = enc.int32(nodef.read_int32(), 0);
  if (B < 1 || B > kMaxValency) bad_file();
  if (nodef.size() < kHeader + 4LL * B) bad_file();
  net->max_valency = B;
  net->cnt.assign(static_cast<std::size_t>(B) + 2, 0);
  {
    std::vector<uint32_t> table(static_cast<std::size_t>(B));
    nodef.read(table.data(), table.size() * 4);
    enc.apply(table.data(), table.size(), 1);
    for (int32_t v = B; v >= 1; --v) net->cnt[v] = static_cast<int32_t>(table[static_cast<std::size_t>(B - v)]);
  }
  // The table counts nodes of valency v or more, so it never increases, and
  // the slots number the sum of all counts.
  int64_t slot_total = 0;
  for (int32_t v = B; v >= 1; --v) {
    if (net->cnt[v] < net->cnt[v + 1] || (v == B && net->cnt[v] < 1)) bad_file();
    slot_total += net->cnt[v];
  }
  const int32_t N = net->cnt[1];
  if (nodef.size() != kHeader + 4LL * B + 4 * slot_total) bad_file();
  // Every slot names one end of a real link.
  if (slot_total > 2 * links64) bad_file();
  if (distf.size() != 4 * links64 || coordf.size() != 16LL * N) bad_file();
  net->node_count = N;
  enc.reserve(static_cast<std::size_t>(std::max({1 + B + slot_total, 2 * links64, 4 * int64_t{N}})));

  // Link lists: the file holds the nodes in number order, so its slots are
  // the slot array as it is.
  net->first.resize(static_cast<std::size_t>(N) + 2);
  {
    int32_t v = B, pos = 0;
    net->first[0] = 0;
    for (int32_t n = 1; n <= N; ++n) {
      while (net->cnt[v] < n) --v;
      net->first[n] = pos;
      pos += v;
    }
    net->first[N + 1] = pos;
  }
  std::vector<uint32_t> chunk(kChunk);
  {
    const std::size_t total = static_cast<std::size_t>(slot_total);
    const double b = 5.5 * static_cast<double>(slot_total) / L;
    net->slots.resize(total);
    uint32_t* dst = reinterpret_cast<uint32_t*>(net->slots.data());
    for (std::size_t done = 0; done < total;) {
      const std::size_t k = std::min(kChunk, total - done);
      nodef.read(dst + done, k * 4);
      enc.apply(dst + done, k, static_cast<std::size_t>(B) + 1 + done);
      done += k;
      pr.report(report_value(b * static_cast<double>(done) / static_cast<double>(total)));
    }
  }

  // End nodes, read in chunks and split into the two arrays.
  {
    net->from.resize(static_cast<std::size_t>(L) + 1);
    net->to.resize(static_cast<std::size_t>(L) + 1);
    int32_t* from = net->from.data();
    int32_t* to = net->to.data();
    from[0] = to[0] = 0;
    for (int32_t l = 1; l <= L;) {
      const int32_t k = static_cast<int32_t>(std::min<int64_t>(kChunk / 2, L - l + 1));
      linkf.read(chunk.data(), static_cast<std::size_t>(k) * 8);
      enc.apply(chunk.data(), static_cast<std::size_t>(k) * 2, 2 * static_cast<std::size_t>(l - 1));
      // Bitwise tests, no branches: the loop vectorises. An end outside
      // 1..N wraps to at least N as unsigned.
      const uint32_t n_max = static_cast<uint32_t>(N);
      uint32_t bad = 0;
      for (int32_t i = 0; i < k; ++i) {
        const uint32_t a = chunk[2 * i], b = chunk[2 * i + 1];
        bad |= static_cast<uint32_t>((a | b) != 0) & static_cast<uint32_t>(((a - 1) >= n_max) | ((b - 1) >= n_max));
        from[l + i] = static_cast<int32_t>(a);
        to[l + i] = static_cast<int32_t>(b);
      }
      if (bad != 0) bad_file();
      l += k;
      pr.report(report_value(11 + 10.0 * (l - 1) / L));
    }
  }

  // Every real link sits once in the list of each end (twice in one list for
  // a loop), and nothing else does.
  if (!link_lists_sound({net->first.data(), net->slots.data(), N, net->from.data(), net->to.data(), L})) bad_file();

  // Coordinates, in chunks; the extent on the way.
  {
    FlatArray<double> xv, yv;
    xv.resize(static_cast<std::size_t>(N) + 1);
    yv.resize(static_cast<std::size_t>(N) + 1);
    double* xs = xv.data();
    double* ys = yv.data();
    xs[0] = ys[0] = 0;
    double min_x = INFINITY, min_y = INFINITY, max_x = -INFINITY, max_y = -INFINITY;
    for (int32_t n = 1; n <= N;) {
      const int32_t k = static_cast<int32_t>(std::min<int64_t>(kChunk / 4, N - n + 1));
      coordf.read(chunk.data(), static_cast<std::size_t>(k) * 16);
      enc.apply(chunk.data(), static_cast<std::size_t>(k) * 4, 4 * static_cast<std::size_t>(n - 1));
      // |v| <= DBL_MAX is false for infinities and NaN, and unlike
      // isfinite it vectorises, as do the plain comparisons.
      uint32_t finite = 1;
      for (int32_t i = 0; i < k; ++i) {
        double x, y;
        std::memcpy(&x, chunk.data() + 4 * i, 8);
        std::memcpy(&y, chunk.data() + 4 * i + 2, 8);
        finite &= static_cast<uint32_t>(std::fabs(x) <= DBL_MAX) & static_cast<uint32_t>(std::fabs(y) <= DBL_MAX);
        xs[n + i] = x;
        ys[n + i] = y;
        min_x = x < min_x ? x : min_x;
        max_x = x > max_x ? x : max_x;
        min_y = y < min_y ? y : min_y;
        max_y = y > max_y ? y : max_y;
      }
      if (finite == 0) bad_file();
      n += k;
      pr.report(report_value(21 + 16.0 * (n - 1) / N));
    }
    net->x.take(std::move(xv));
    net->y.take(std::move(yv));
    net->min_x = min_x;
    net->min_y = min_y;
    net->max_x = max_x;
    net->max_y = max_y;
  }

  // Lengths; the times are the lengths until one is set.
  net->length.resize(static_cast<std::size_t>(L) + 1);
  net->length[0] = 0;
  for (int32_t l = 1; l <= L;) {
    const int32_t k = static_cast<int32_t>(std::min<int64_t>(kChunk, L - l + 1));
    float* len = net->length.data() + l;
    distf.read(len, static_cast<std::size_t>(k) * 4);
    enc.apply(len, static_cast<std::size_t>(k), static_cast<std::size_t>(l - 1));
    const int32_t* from = net->from.data() + l;
    uint32_t bad = 0;
    for (int32_t i = 0; i < k; ++i)
      bad |= static_cast<uint32_t>(!(len[i] >= 0)) | static_cast<uint32_t>(!(len[i] <= FLT_MAX)) |
             (static_cast<uint32_t>(from[i] == 0) & static_cast<uint32_t>(len[i] != 0));
    if (bad != 0) bad_file();
    l += k;
    pr.report(report_value(37 + 10.0 * (l - 1) / L));
  }
  build_node_order(*net, net->min_x, net->min_y, net->max_x, net->max_y);

  // coord3.bin and spatialindex.bin are optional: a damaged one counts as
  // absent, and the load reports it once the rest is in place.
  try {
    net->coord3 = TCoord3Read::open(platform::find_case_insensitive(base.file("coord3.bin")),
                                    base.encryption_key(), base.Coord3Cache, L);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    net->coord3.reset();
    optional_failure = kLoadFailed;
  }
  try {
    load_spatial_index(base, *net);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    net->grid.reset();
    optional_failure = kLoadFailed;
  }
  return net;
}

std::unique_ptr<Network> read_network(TKorvoBase& base) {
  int32_t ignored = 0;
  return read_network(base, ignored);
}

void load_network(TKorvoBase& base) {
  base.unload();
  int32_t optional_failure = 0;
  std::unique_ptr<Network> net = read_network(base, optional_failure);
  base.install_network(std::move(net));
  Progress1(base.OnNWLoadProgress).report(0);
  if (optional_failure != 0) throw KvError(optional_failure);
}

}  // namespace korvo
