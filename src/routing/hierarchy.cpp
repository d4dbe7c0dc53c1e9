#include "routing/hierarchy.h"

#include <cmath>
#include <vector>

#include "formats/datfile.h"
#include "base/errors.h"
#include "base/events.h"
#include "network/coord3.h"
#include "formats/encoder.h"
#include "network/kvbase.h"
#include "network/network.h"
#include "platform/platform.h"
#include "routing/attributes.h"
#include "routing/kvcalc.h"

namespace korvo::hier {

namespace {

long round_even(double v) { return static_cast<long>(std::nearbyint(v)); }

// Per-mille progress as attribute files report it: round(per-mille / 10)
// whenever the per-mille changes.
class PermilleProgress {
 public:
  explicit PermilleProgress(const TProgressEvent1& ev) : p_(ev) {}
  void start() { p_.report(0); }
  void step(int64_t done, int64_t total) {
    const long permille = total > 0 ? round_even(1000.0 * static_cast<double>(done) / static_cast<double>(total)) : 0;
    if (permille == last_) return;
    last_ = permille;
    p_.report(static_cast<int>(round_even(static_cast<double>(permille) / 10)));
  }
  void end() { p_.report(0); }

 private:
  Progress1 p_;
  long last_ = -1;
};


void install_hook(TKorvoBase& b, TKVcalc& c) {
  const uint8_t* levels = b.net().hierarchy.data();
  c.hierarchy_level = [levels](int32_t link) { return static_cast<int32_t>(levels[link]); };
}

}  // namespace

uint8_t map_level(int32_t v, bool compressed) {
  if (compressed) {
    if (v >= 1 && v <= 3) return 1;
    if (v >= 4 && v <= 6) return static_cast<uint8_t>(v - 2);
    return 5;
  }
  if (v >= 1 && v <= 5) return static_cast<uint8_t>(v);
  return 5;
}

void hierarchy_create2(TKorvoBase& b, const std::string& table, const std::string& field, int32_t number,
                      bool compressed) {
  TDatFile t;
  t.open_checked(table);
  const int f = t.resolve_field(field, number);
  t.require_numeric(f);
  T32EnCoder enc(b.encryption_key());
  PermilleProgress progress(b.OnAttributeCreateProgress);
  progress.start();
  const int32_t count = t.RecordCount();
  std::string out;
  out.reserve(static_cast<std::size_t>(count));
  for (int32_t r = 1; r <= count; ++r) {
    out += static_cast<char>(enc.byte8(map_level(t.ReadInteger(f, r), compressed)) & 0xFF);
    progress.step(r, count);
  }
  t.Close();
  try {
    platform::replace_file(b.file(kHierarchyFile), out);
  } catch (const FileError&) {
    throw KvError(kFileError);
  }
  progress.end();
}

void hierarchy_load(TKorvoBase& b, TKVcalc& c) {
  Network& n = b.require_net();
  const int32_t count = n.link_count;
  std::vector<uint8_t> levels(static_cast<std::size_t>(count) + 1, 5);
  {
    platform::File f;
    if (!f.try_open(b.file(kHierarchyFile), platform::File::Mode::Read)) throw KvError(kLoadFailed);
    // A file of another network would give levels to the wrong links.
    if (f.size() != static_cast<int64_t>(count)) throw KvError(kLoadFailed);
    std::vector<unsigned char> raw(static_cast<std::size_t>(count));
    try {
      if (!raw.empty()) f.read_at(0, raw.data(), raw.size());
    } catch (const FileError&) {
      throw KvError(kLoadFailed);
    }
    PermilleProgress progress(b.OnAttributeLoadProgress);
    progress.start();
    T32EnCoder enc(b.encryption_key());
    for (int32_t l = 1; l <= count; ++l) {
      const uint32_t v = enc.byte8(raw[static_cast<std::size_t>(l - 1)]) & 0xFF;
      levels[static_cast<std::size_t>(l)] = static_cast<uint8_t>(v < 1 ? 1 : v > 5 ? 5 : v);
      progress.step(l, count);
    }
    progress.end();
  }
  n.hierarchy = std::move(levels);
  install_hook(b, c);
}

bool has_levels(const TKorvoBase& b) { return b.loaded() && !b.net().hierarchy.empty(); }

void hierarchy_level_set(TKVcalc& c, double t1, double t2, double t3, double t4) {
  if (!(t1 >= t2 && t2 >= t3 && t3 >= t4 && t4 > 0)) return;
  c.HierarchyDist[1] = t1;
  c.HierarchyDist[2] = t2;
  c.HierarchyDist[3] = t3;
  c.HierarchyDist[4] = t4;
}

void set_hierarchy(TKorvoBase& b, TKVcalc& c, bool on) {
  if (!has_levels(b)) return;
  if (!c.hierarchy_level) install_hook(b, c);
  c.Hierarchy = on;
}

void open_all(Network& n) {
  for (int32_t l = 1; l <= n.link_count; ++l)
    if (n.from[l] != 0) attr::set_open_status(n, l, kOpenTwoWay);
}


}  // namespace korvo::hier
