#include "network/load.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "frame/errors.h"
#include "frame/events.h"
#include "network/coord3.h"
#include "network/encoder.h"
#include "network/filebuf.h"
#include "network/kvbase.h"
#include "network/network.h"
#include "network/spatial.h"

namespace korvo {

namespace {

constexpr int32_t kVersion = 20202020;
constexpr int32_t kMaxValency = 1900;
constexpr int64_t kHeader = 248;  // version, text length, text, B
constexpr std::size_t kChunk = 1 << 14;  // values between progress reports

[[noreturn]] void bad_file() { throw KvError(kLoadFailed); }

std::string existing(const TKorvoBase& base, const char* name) {
  const std::string p = platform::find_case_insensitive(base.file(name));
  if (!platform::file_exists(p)) bad_file();
  return p;
}

int report_value(double x) { return static_cast<int>(std::nearbyint(x)); }

// Reads n 32-bit words into dst, descrambling them as the next part of the
// keystream, with progress a + b * done / total.
void read_words(TFileStreamBuffer& f, T32EnCoder& enc, uint32_t* dst, std::size_t n, Progress1& pr, double a,
                double b, double total) {
  for (std::size_t done = 0; done < n;) {
    const std::size_t k = std::min(kChunk, n - done);
    f.read(dst + done, k * 4);
    enc.words(dst + done, k);
    done += k;
    pr.report(report_value(a + b * static_cast<double>(done) / total));
  }
}

}  // namespace

std::unique_ptr<Network> read_network(TKorvoBase& base) {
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
  T32EnCoder enc(base.encryption_key());

  if (nodef.size() < kHeader) bad_file();
  net->coordsys = nodef.header_text();
  nodef.seek(TFileStreamBuffer::Origin::Start, kHeader - 4);
  const int32_t B = enc.int32(nodef.read_int32());
  if (B < 1 || B > kMaxValency) bad_file();
  if (nodef.size() < kHeader + 4LL * B) bad_file();
  net->max_valency = B;
  net->cnt.assign(static_cast<std::size_t>(B) + 2, 0);
  for (int32_t v = B; v >= 1; --v) net->cnt[v] = enc.int32(nodef.read_int32());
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

  // Link lists: the file holds the nodes in number order, so its slots are
  // the slot array as it is.
  net->first.assign(static_cast<std::size_t>(N) + 2, 0);
  {
    int32_t v = B, pos = 0;
    for (int32_t n = 1; n <= N; ++n) {
      while (net->cnt[v] < n) --v;
      net->first[n] = pos;
      pos += v;
    }
    net->first[N + 1] = pos;
  }
  net->slots.resize(static_cast<std::size_t>(slot_total));
  read_words(nodef, enc, reinterpret_cast<uint32_t*>(net->slots.data()), net->slots.size(), pr, 0,
             5.5 * static_cast<double>(slot_total) / L, static_cast<double>(slot_total));

  // End nodes, read in chunks and split into the two arrays.
  std::vector<uint32_t> chunk(kChunk);
  enc.reset();
  net->from.resize(static_cast<std::size_t>(L) + 1);
  net->to.resize(static_cast<std::size_t>(L) + 1);
  net->from[0] = net->to[0] = 0;
  for (int32_t l = 1; l <= L;) {
    const int32_t k = static_cast<int32_t>(std::min<int64_t>(kChunk / 2, L - l + 1));
    linkf.read(chunk.data(), static_cast<std::size_t>(k) * 8);
    enc.words(chunk.data(), static_cast<std::size_t>(k) * 2);
    for (int32_t i = 0; i < k; ++i, ++l) {
      const int32_t a = static_cast<int32_t>(chunk[2 * i]), b = static_cast<int32_t>(chunk[2 * i + 1]);
      const bool placeholder = a == 0 && b == 0;
      if (!placeholder && (a < 1 || a > N || b < 1 || b > N)) bad_file();
      net->from[l] = a;
      net->to[l] = b;
    }
    pr.report(report_value(11 + 10.0 * (l - 1) / L));
  }

  // Every real link sits once in the list of each end (twice in one list for
  // a loop), and nothing else does.
  {
    std::vector<uint8_t> seen(static_cast<std::size_t>(L) + 1, 0);
    for (int32_t n = 1; n <= N; ++n)
      for (int32_t i = net->first[n]; i < net->first[n + 1]; ++i) {
        const int32_t l = net->slots[i];
        if (l < 1 || l > L || (net->from[l] != n && net->to[l] != n) || seen[l] >= 2) bad_file();
        ++seen[l];
      }
    for (int32_t l = 1; l <= L; ++l)
      if (seen[l] != (net->from[l] == 0 ? 0 : 2)) bad_file();
  }

  // Coordinates, in chunks; the extent on the way.
  enc.reset();
  net->x.resize(static_cast<std::size_t>(N) + 1);
  net->y.resize(static_cast<std::size_t>(N) + 1);
  net->x[0] = net->y[0] = 0;
  net->min_x = net->min_y = INFINITY;
  net->max_x = net->max_y = -INFINITY;
  for (int32_t n = 1; n <= N;) {
    const int32_t k = static_cast<int32_t>(std::min<int64_t>(kChunk / 4, N - n + 1));
    coordf.read(chunk.data(), static_cast<std::size_t>(k) * 16);
    enc.words(chunk.data(), static_cast<std::size_t>(k) * 4);
    for (int32_t i = 0; i < k; ++i, ++n) {
      double x, y;
      std::memcpy(&x, chunk.data() + 4 * i, 8);
      std::memcpy(&y, chunk.data() + 4 * i + 2, 8);
      if (!std::isfinite(x) || !std::isfinite(y)) bad_file();
      net->x[n] = x;
      net->y[n] = y;
      net->min_x = std::min(net->min_x, x);
      net->max_x = std::max(net->max_x, x);
      net->min_y = std::min(net->min_y, y);
      net->max_y = std::max(net->max_y, y);
    }
    pr.report(report_value(21 + 16.0 * (n - 1) / N));
  }

  // Lengths; the cost starts as a copy.
  enc.reset();
  net->length.resize(static_cast<std::size_t>(L) + 1);
  net->length[0] = 0;
  for (int32_t l = 1; l <= L;) {
    const int32_t k = static_cast<int32_t>(std::min<int64_t>(kChunk, L - l + 1));
    distf.read(chunk.data(), static_cast<std::size_t>(k) * 4);
    enc.words(chunk.data(), static_cast<std::size_t>(k));
    std::memcpy(net->length.data() + l, chunk.data(), static_cast<std::size_t>(k) * 4);
    for (int32_t i = 0; i < k; ++i, ++l) {
      const float len = net->length[l];
      if (!std::isfinite(len) || len < 0 || (net->from[l] == 0 && len != 0)) bad_file();
    }
    pr.report(report_value(37 + 10.0 * (l - 1) / L));
  }
  net->cost = net->length;

  // Detailed geometry: missing or unopenable counts as absent.
  net->coord3 = TCoord3Read::open(platform::find_case_insensitive(base.file("coord3.bin")), base.encryption_key(),
                                  base.Coord3Cache, L);

  // An unusable grid rejects the file set like any other damaged file.
  try {
    load_spatial_index(base, *net);
  } catch (const KvError&) {
    bad_file();
  }
  return net;
}

void load_network(TKorvoBase& base) {
  std::unique_ptr<Network> net = read_network(base);
  base.install_network(std::move(net));
  Progress1(base.OnNWLoadProgress).report(0);
}

}  // namespace korvo
