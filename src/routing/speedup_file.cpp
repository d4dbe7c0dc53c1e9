// The speed-up structure's file: speedup.bin beside the network files. A
// header with the network's fingerprint, the node order and its checksum;
// then (version 2) the graph contracted at creation, behind the fingerprint
// of the costs it was contracted for, with a checksum of its own. Version 1
// files hold the order alone and are still read.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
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
constexpr uint32_t kVersion = 2;
constexpr std::size_t kHeader = 32;      // magic, version, nodes, links, reserved, fingerprint
constexpr std::size_t kGraphHeader = 24;  // costs fingerprint, arcs, reserved

uint64_t fnv(uint64_t h, const void* p, std::size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (std::size_t i = 0; i < n; ++i) {
    h ^= b[i];
    h *= 1099511628211ULL;
  }
  return h;
}
constexpr uint64_t kFnvStart = 14695981039346656037ULL;

// The graph's checksum goes a word at a time: it covers hundreds of MB.
uint64_t fnv_words(uint64_t h, const void* p, std::size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (std::size_t i = 0; i + 4 <= n; i += 4) {
    uint32_t w;
    std::memcpy(&w, b + i, 4);
    h ^= w;
    h *= 1099511628211ULL;
  }
  return h;
}

void keep(TKVcalc& c, std::vector<int32_t> order) {
  SpeedupState& s = *c.speedup;
  s.rank.assign(order.size() + 1, 0);
  for (std::size_t r = 0; r < order.size(); ++r) s.rank[static_cast<std::size_t>(order[r])] = static_cast<int32_t>(r);
  s.order = std::move(order);
  s.graph = SpeedupGraph{};
  s.customised = false;
}

// Whole arrays in pieces, so that no copy of a large one is ever held.
constexpr std::size_t kPiece = std::size_t{1} << 20;

class Writer {
 public:
  explicit Writer(platform::File& f) : f_(f) {}
  void put(const void* p, std::size_t n, uint64_t* sum, bool words) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (std::size_t k = 0; k < n; k += kPiece) {
      const std::size_t m = std::min(kPiece, n - k);
      f_.write_at(at_, b + k, m);
      *sum = words ? fnv_words(*sum, b + k, m) : fnv(*sum, b + k, m);
      at_ += static_cast<int64_t>(m);
    }
  }

 private:
  platform::File& f_;
  int64_t at_ = 0;
};

template <class T>
void read_array(const platform::File& f, int64_t& at, std::vector<T>& v, std::size_t count, uint64_t* sum,
                bool words) {
  v.resize(count);
  auto* b = reinterpret_cast<unsigned char*>(v.data());
  const std::size_t n = count * sizeof(T);
  for (std::size_t k = 0; k < n; k += kPiece) {
    const std::size_t m = std::min(kPiece, n - k);
    f.read_at(at, b + k, m);
    *sum = words ? fnv_words(*sum, b + k, m) : fnv(*sum, b + k, m);
    at += static_cast<int64_t>(m);
  }
}

// Where the graph section starts, and the size of a version 2 file.
int64_t graph_start(std::size_t nodes) { return static_cast<int64_t>(kHeader + 4 * nodes + 8); }
int64_t file_size(std::size_t nodes, int64_t arcs) {
  return graph_start(nodes) + static_cast<int64_t>(kGraphHeader) + 4 * (static_cast<int64_t>(nodes) + 1) +
         12 * arcs + 8;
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

uint64_t speedup_costs_fingerprint(TKVcalc& calc) {
  const Network& n = calc.base()->require_net();
  calc.apply_cost_defaults();
  uint64_t h = kFnvStart;
  for (int32_t v = 1; v <= n.node_count; ++v)
    for (int32_t k = n.first[v]; k < n.first[v + 1]; ++k) {
      const int32_t s = n.slots[static_cast<std::size_t>(k)];
      const int32_t d = std::abs(s);
      const bool usable = s > 0 && calc.passes_limits(d);
      const float c = usable ? calc.LinkCost(d) : 0.0f;
      uint32_t w[2] = {static_cast<uint32_t>(usable ? d : -d), 0};
      std::memcpy(&w[1], &c, 4);
      h = fnv_words(h, w, sizeof w);
    }
  return h;
}

int32_t speedup_create(TKVcalc& calc, const TProgressEvent2& event) {
  const Network& n = calc.base()->require_net();
  if (!calc.speedup) calc.speedup = std::make_unique<SpeedupState>();
  Progress2 progress(event);
  progress.report(0);
  // The plain searches' records are made again when next needed; the
  // contraction wants their room.
  calc.release_plain_records();
  // So is the structure of before, which a failure reads back from its file.
  speedup_drop(calc);
  auto restore_old = [&calc] {
    if (!calc.base()->loaded()) return;
    try {
      speedup_load(calc);
    } catch (...) {
      speedup_drop(calc);
    }
  };
  std::vector<int32_t> order;
  const std::string path = speedup_file(calc);
  const std::string temp = path + ".tmp";
  // The arcs wait on disk beside the file they are for while the working
  // graph holds the memory.
  const std::string spill = path + ".arcs.tmp";
  SpeedupGraph g;
  try {
    g = speedup_contract(calc, order, &progress, 0, &spill);
  } catch (...) {
    platform::remove_file(spill);
    restore_old();
    throw;
  }
  platform::remove_file(spill);
  const SpeedupMetric m = speedup_metric(calc);
  const uint64_t costs = speedup_costs_fingerprint(calc);

  try {
    platform::File f(temp, platform::File::Mode::Create);
    Writer w(f);
    unsigned char head[kHeader] = {};
    std::memcpy(head, kMagic, 8);
    const int32_t fields[4] = {static_cast<int32_t>(kVersion), n.node_count, n.link_count, 0};
    std::memcpy(head + 8, fields, sizeof fields);
    const uint64_t fp = speedup_fingerprint(n);
    std::memcpy(head + 24, &fp, 8);
    uint64_t sum = kFnvStart;
    w.put(head, kHeader, &sum, false);
    w.put(order.data(), 4 * order.size(), &sum, false);
    uint64_t ignored = 0;
    w.put(&sum, 8, &ignored, true);

    const int64_t counts[2] = {static_cast<int64_t>(g.head.size()), 0};
    sum = kFnvStart;
    w.put(&costs, 8, &sum, true);
    w.put(counts, sizeof counts, &sum, true);
    w.put(g.first.data(), 4 * g.first.size(), &sum, true);
    w.put(g.head.data(), 4 * g.head.size(), &sum, true);
    w.put(g.cost.data(), 4 * g.cost.size(), &sum, true);
    w.put(g.mid.data(), 4 * g.mid.size(), &sum, true);
    w.put(&sum, 8, &ignored, true);
  } catch (...) {
    platform::remove_file(temp);
    restore_old();
    throw;
  }
  platform::rename_file(temp, path);

  keep(calc, std::move(order));
  SpeedupState& s = *calc.speedup;
  s.graph = std::move(g);
  s.metric = m;
  s.customised = true;
  s.file_graph_at = graph_start(s.order.size());
  s.file_costs = costs;
  s.file_arcs = static_cast<int64_t>(s.graph.head.size());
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
  if (fields[0] != 1 && fields[0] != static_cast<int32_t>(kVersion)) return kWrongVersion;
  if (fields[1] != n.node_count || fields[2] != n.link_count || fp != speedup_fingerprint(n)) return kWrongVersion;
  const std::size_t N = static_cast<std::size_t>(n.node_count);
  const int64_t order_end = graph_start(N);
  int64_t graph_at = 0, arcs = 0, reserved = 0;
  uint64_t costs = 0;
  if (fields[0] == 1) {
    if (size != order_end) return kLoadFailed;
  } else {
    if (size < order_end + static_cast<int64_t>(kGraphHeader)) return kLoadFailed;
    unsigned char gh[kGraphHeader];
    f.read_at(order_end, gh, kGraphHeader);
    std::memcpy(&costs, gh, 8);
    std::memcpy(&arcs, gh + 8, 8);
    std::memcpy(&reserved, gh + 16, 8);
    // Arc numbers are int32 in memory.
    const int64_t most = std::numeric_limits<int32_t>::max();
    if (arcs < 0 || arcs > most || reserved != 0) return kLoadFailed;
    if (size != file_size(N, arcs)) return kLoadFailed;
    graph_at = order_end;
  }
  uint64_t sum = fnv(kFnvStart, head, kHeader), stored;
  std::vector<int32_t> order;
  int64_t at = static_cast<int64_t>(kHeader);
  read_array(f, at, order, N, &sum, false);
  f.read_at(at, &stored, 8);
  if (sum != stored) return kLoadFailed;
  std::vector<uint8_t> seen(N + 1, 0);
  for (int32_t v : order) {
    if (v < 1 || v > n.node_count || seen[static_cast<std::size_t>(v)]) return kLoadFailed;
    seen[static_cast<std::size_t>(v)] = 1;
  }
  keep(calc, std::move(order));
  SpeedupState& s = *calc.speedup;
  s.file_graph_at = graph_at;
  s.file_costs = costs;
  s.file_arcs = arcs;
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

bool speedup_read_graph(TKVcalc& calc) {
  SpeedupState& s = *calc.speedup;
  s.graph_from_file = false;
  if (!s.file_graph_at || speedup_costs_fingerprint(calc) != s.file_costs) return false;
  SpeedupGraph g;
  try {
    platform::File f(speedup_file(calc), platform::File::Mode::Read);
    const std::size_t N = s.order.size();
    const std::size_t A = static_cast<std::size_t>(s.file_arcs);
    // Another file put in its place since the load.
    if (f.size() != file_size(N, s.file_arcs)) throw FileError("changed");
    unsigned char gh[kGraphHeader];
    f.read_at(s.file_graph_at, gh, kGraphHeader);
    const int64_t counts[2] = {s.file_arcs, 0};
    if (std::memcmp(gh, &s.file_costs, 8) != 0 || std::memcmp(gh + 8, counts, 16) != 0) throw FileError("changed");
    uint64_t sum = fnv_words(kFnvStart, gh, kGraphHeader);
    int64_t at = s.file_graph_at + static_cast<int64_t>(kGraphHeader);
    read_array(f, at, g.first, N + 1, &sum, true);
    read_array(f, at, g.head, A, &sum, true);
    read_array(f, at, g.cost, A, &sum, true);
    read_array(f, at, g.mid, A, &sum, true);
    uint64_t stored;
    f.read_at(at, &stored, 8);
    if (stored != sum) throw FileError("damaged");
  } catch (const FileError&) {
    // A damaged graph section costs the read, not the structure: the order
    // was sound, so the graph is contracted from it instead.
    s.file_graph_at = 0;
    return false;
  }
  if (!speedup_graph_sound(calc, g, s.order)) {
    s.file_graph_at = 0;
    return false;
  }
  s.graph = std::move(g);
  s.graph_from_file = true;
  return true;
}

}  // namespace korvo
