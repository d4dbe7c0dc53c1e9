// The speed-up structure's file: speedup.bin beside the network files, the
// node order behind a header with the network's fingerprint and a checksum.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "network/network.h"
#include "platform/platform.h"
#include "routing/kvcalc.h"
#include "routing/speedup.h"

namespace korvo {

namespace {

constexpr char kMagic[8] = {'K', 'V', 'S', 'P', 'E', 'E', 'D', 0};
constexpr uint32_t kVersion = 1;
constexpr std::size_t kHeader = 32;  // magic, version, nodes, links, reserved, fingerprint

uint64_t fnv(uint64_t h, const void* p, std::size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (std::size_t i = 0; i < n; ++i) {
    h ^= b[i];
    h *= 1099511628211ULL;
  }
  return h;
}
constexpr uint64_t kFnvStart = 14695981039346656037ULL;

void keep(TKVcalc& c, std::vector<int32_t> order) {
  SpeedupState& s = *c.speedup;
  s.rank.assign(order.size() + 1, 0);
  for (std::size_t r = 0; r < order.size(); ++r) s.rank[static_cast<std::size_t>(order[r])] = static_cast<int32_t>(r);
  s.order = std::move(order);
  s.graph = SpeedupGraph{};
  s.customised = false;
  std::vector<float>().swap(s.dist_f);  // sized again by the first query
}

}  // namespace

// ---- the file ----

std::string speedup_file(const TKVcalc& calc) { return calc.base()->file("speedup.bin"); }

uint64_t speedup_fingerprint(const Network& n) {
  uint64_t h = kFnvStart;
  h = fnv(h, &n.node_count, sizeof n.node_count);
  h = fnv(h, &n.link_count, sizeof n.link_count);
  for (int32_t l = 1; l <= n.link_count; ++l) {
    const int32_t e[2] = {n.from[l], n.to[l]};
    h = fnv(h, e, sizeof e);
  }
  return h;
}

int32_t speedup_create(TKVcalc& calc, const TProgressEvent2& event) {
  const Network& n = calc.base()->require_net();
  if (!calc.speedup) calc.speedup = std::make_unique<SpeedupState>();
  Progress2 progress(event);
  progress.report(0);
  std::vector<int32_t> order;
  SpeedupGraph g = speedup_contract(calc, order, &progress);
  const SpeedupMetric m = speedup_metric(calc);

  std::vector<unsigned char> bytes(kHeader + 4 * order.size() + 8, 0);
  std::memcpy(bytes.data(), kMagic, 8);
  const int32_t head[4] = {static_cast<int32_t>(kVersion), n.node_count, n.link_count, 0};
  std::memcpy(bytes.data() + 8, head, sizeof head);
  const uint64_t fp = speedup_fingerprint(n);
  std::memcpy(bytes.data() + 24, &fp, 8);
  if (!order.empty()) std::memcpy(bytes.data() + kHeader, order.data(), 4 * order.size());
  const uint64_t sum = fnv(kFnvStart, bytes.data(), kHeader + 4 * order.size());
  std::memcpy(bytes.data() + kHeader + 4 * order.size(), &sum, 8);
  const std::string path = speedup_file(calc);
  const std::string temp = path + ".tmp";
  {
    platform::File f(temp, platform::File::Mode::Create);
    f.write_at(0, bytes.data(), bytes.size());
  }
  platform::rename_file(temp, path);

  keep(calc, std::move(order));
  calc.speedup->graph = std::move(g);
  calc.speedup->metric = m;
  calc.speedup->customised = true;
  progress.report(0);
  return 0;
}

namespace {
int32_t read_structure(TKVcalc& calc, const Network& n) {
  platform::File f;
  if (!f.try_open(speedup_file(calc), platform::File::Mode::Read)) return kFileError;
  const int64_t size = f.size();
  unsigned char head[kHeader];
  if (size < static_cast<int64_t>(kHeader)) return kLoadFailed;
  f.read_at(0, head, kHeader);
  int32_t fields[4];
  std::memcpy(fields, head + 8, sizeof fields);
  uint64_t fp;
  std::memcpy(&fp, head + 24, 8);
  if (std::memcmp(head, kMagic, 8) != 0) return kLoadFailed;
  if (fields[0] != static_cast<int32_t>(kVersion)) return kWrongVersion;
  if (fields[1] != n.node_count || fields[2] != n.link_count || fp != speedup_fingerprint(n)) return kWrongVersion;
  const std::size_t N = static_cast<std::size_t>(n.node_count);
  if (size != static_cast<int64_t>(kHeader + 4 * N + 8)) return kLoadFailed;
  std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
  f.read_at(0, bytes.data(), bytes.size());
  uint64_t sum;
  std::memcpy(&sum, bytes.data() + kHeader + 4 * N, 8);
  if (sum != fnv(kFnvStart, bytes.data(), kHeader + 4 * N)) return kLoadFailed;
  std::vector<int32_t> order(N);
  if (N) std::memcpy(order.data(), bytes.data() + kHeader, 4 * N);
  std::vector<uint8_t> seen(N + 1, 0);
  for (int32_t v : order) {
    if (v < 1 || v > n.node_count || seen[static_cast<std::size_t>(v)]) return kLoadFailed;
    seen[static_cast<std::size_t>(v)] = 1;
  }
  keep(calc, std::move(order));
  return 0;
}
}  // namespace

int32_t speedup_load(TKVcalc& calc) {
  const Network& n = calc.base()->require_net();
  if (!calc.speedup) calc.speedup = std::make_unique<SpeedupState>();
  speedup_drop(calc);
  // A file that cannot be read is refused like a damaged one: the network
  // loads and the plain search answers.
  try {
    return read_structure(calc, n);
  } catch (const FileError&) {
    speedup_drop(calc);
    return kLoadFailed;
  }
}

}  // namespace korvo
