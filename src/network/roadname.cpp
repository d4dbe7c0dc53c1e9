/*
 * Builds, loads and serves road-name layers. create reads a RoadNameSource twice: the first pass
 * gathers the distinct names in byte-wise order and numbers them from 1, and the second writes
 * each link's ID through the keyed encoder. Both files are written under temporary names and
 * renamed into place. TRoadFile::load decodes the IDs into a table indexed by link and derives the
 * record length from the names file, keeping the names in memory or reading them per request under
 * the layer's lock. The road_name_* functions check the layer, network and ranges before they call
 * into a slot.
 */
#include "network/roadname.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <new>

#include "formats/datfile.h"
#include "base/errors.h"
#include "network/kvbase.h"
#include "network/network.h"
#include "formats/encoder.h"
#include "network/linesource.h"

namespace korvo {

namespace {

// Pads to two digits, so layer 9 gives "09" and layers 10..99 pass through unchanged.
std::string two_digits(int32_t layer) {
  std::string s = std::to_string(layer);
  return s.size() < 2 ? "0" + s : s;
}

// The text of a record up to its first zero byte.
std::string record_text(const char* p, std::size_t n) {
  // A record with no zero byte, meaning a name that fills all n bytes, is taken whole.
  const void* z = std::memchr(p, '\0', n);
  return std::string(p, z ? static_cast<const char*>(z) - p : n);
}

}  // namespace

std::string TRoadNames::names_file(int32_t layer) { return "roadname" + two_digits(layer) + ".bin"; }
std::string TRoadNames::numbers_file(int32_t layer) { return "roadnumber" + two_digits(layer) + ".bin"; }

void TRoadNames::close_all() {
  for (TRoadFile& s : slots_) s.close();
}

void TRoadNames::create(const std::string& dir, int32_t layer, int32_t key, RoadNameSource& src,
                        const TProgressEvent1& progress) {
  // EndReport reports 0 when create leaves, whether by return or by exception, so the last report
  // seen is 0.
  Progress1 pr(progress);
  struct EndReport {
    Progress1& p;
    ~EndReport() { p.report(0); }
  } end_report{pr};
  pr.report(0);
  // The source's own share read, clamped so that a stray ratio outside 0..1 cannot push progress
  // out of range.
  auto share = [&] { return std::clamp(src.done(), 0.0, 1.0); };

  // Distinct names; std::map keeps them in byte-wise order (std::string
  // compares its chars as unsigned).
  struct Entry {
    uint32_t id = 0;
    uint32_t count = 0;
  };
  std::map<std::string, Entry> tree;
  std::size_t longest = 0;
  std::string v;
  src.rewind();
  while (src.next(v)) {
    // An empty value becomes one space in both passes, so it still gets a record and the second
    // pass finds it in the map.
    if (v.empty()) v.push_back(' ');
    Entry& e = tree[v];
    ++e.count;
    longest = std::max(longest, v.size());
    // The first pass fills 0..40; for example, half the source read gives round_half_even(20) =
    // 20.
    pr.report(round_half_even(40 * share()));
  }
  // IDs run from 1 to the number of names and must fit in a uint32.
  if (tree.size() >= std::numeric_limits<uint32_t>::max()) fail(kGeneral);
  uint32_t id = 0;
  // IDs follow the map's order, so the i-th record written below holds the name with ID i.
  for (auto& [name, e] : tree) e.id = ++id;
  // Every record has the same length: the longest name, capped at kMaxLength. Longer names are cut
  // and shorter ones are zero filled; for example, "A" and "Main St" give records of 7 bytes.
  const std::size_t len = std::min<std::size_t>(longest, kMaxLength);

  TempFile names(platform::make_temp_file(dir, "~roadname"));
  names.file.open(names.path, platform::File::Mode::ReadWrite);
  {
    BufferedWriter out(names.file);
    std::vector<char> rec(len);
    for (const auto& [name, e] : tree) {
      std::fill(rec.begin(), rec.end(), '\0');
      std::memcpy(rec.data(), name.data(), std::min(len, name.size()));
      out.put(rec.data(), len);
    }
    out.flush();
  }

  TempFile numbers(platform::make_temp_file(dir, "~roadnumber"));
  numbers.file.open(numbers.path, platform::File::Mode::ReadWrite);
  {
    BufferedWriter out(numbers.file);
    // IDs are encoded as one run in source order, so load must decode them from link 1 onward with
    // the same key.
    T32EnCoder enc(key);
    src.rewind();
    while (src.next(v)) {
      if (v.empty()) v.push_back(' ');
      auto it = tree.find(v);
      if (it == tree.end()) fail(kGeneral);  // the source changed between the passes
      out.put32(static_cast<int32_t>(enc.word32(it->second.id)));
      // The second pass fills 41..100.
      pr.report(41 + round_half_even(59 * share()));
    }
    out.flush();
  }
  names.file.close();
  numbers.file.close();

  // The old ID file goes first: should a rename fail, the layer then cannot
  // load, instead of loading new names against old IDs.
  const std::string names_path = dir + names_file(layer);
  const std::string numbers_path = dir + numbers_file(layer);
  // The exact path and any differently cased match are both removed, since load finds files
  // case-insensitively. If either still exists, create fails before anything is renamed.
  for (const std::string& old : {numbers_path, platform::find_case_insensitive(numbers_path)}) {
    platform::remove_file(old);
    if (platform::file_exists(old)) throw FileError("cannot replace " + old);
  }
  platform::rename_file(names.path, names_path);
  names.path.clear();
  platform::rename_file(numbers.path, numbers_path);
  numbers.path.clear();
}

uint32_t TRoadFile::id_of(int32_t link) const {
  platform::Guard g(lock_);
  // A closed layer or a link outside the table gives 0, which name() turns into an empty string.
  return open_ && link >= 0 && static_cast<std::size_t>(link) < ids_.size() ? ids_[static_cast<std::size_t>(link)] : 0;
}

void TRoadFile::close() {
  platform::Guard g(lock_);
  open_ = false;
  // Swapping with empty vectors releases their memory, not only their contents.
  std::vector<uint32_t>().swap(ids_);
  std::vector<char>().swap(mem_);
  file_.close();
  highest_ = 0;
  len_ = 0;
  in_memory_ = false;
}

void TRoadFile::load(const std::string& names_path, const std::string& numbers_path, int32_t link_count,
                     int32_t key, bool in_memory) {
  // Closing first means any failure below leaves the slot closed; the new state is swapped in only
  // at the end.
  close();
  const std::string np = platform::find_case_insensitive(numbers_path);
  const std::string mp = platform::find_case_insensitive(names_path);
  if (!platform::file_exists(np) || !platform::file_exists(mp)) fail(kLoadFailed);

  platform::File nf;
  if (!nf.try_open(np, platform::File::Mode::Read)) fail(kLoadFailed);
  // The ID file must hold exactly 4 bytes per link; for example, 1000 links need a 4000-byte file.
  if (link_count < 0 || nf.size() != 4 * static_cast<int64_t>(link_count)) fail(kRecordCount);
  // One extra slot lets links index from 1; slot 0 stays 0.
  std::vector<uint32_t> ids(static_cast<std::size_t>(link_count) + 1, 0);
  std::vector<char> raw(4 * static_cast<std::size_t>(link_count));
  if (!raw.empty()) nf.read_at(0, raw.data(), raw.size());
  nf.close();
  T32EnCoder enc(key);
  uint32_t highest = 0;
  for (int32_t l = 1; l <= link_count; ++l) {
    // IDs are decoded in link order, the same order in which create encoded them.
    uint32_t v = enc.word32(static_cast<uint32_t>(get_le32(raw.data() + 4 * (l - 1))));
    ids[static_cast<std::size_t>(l)] = v;
    highest = std::max(highest, v);
  }
  std::vector<char>().swap(raw);

  platform::File mf;
  if (!mf.try_open(mp, platform::File::Mode::Read)) fail(kLoadFailed);
  const int64_t msize = mf.size();
  int64_t len = 0;
  std::vector<char> mem;
  // A layer whose IDs are all 0 has no names to read.
  if (highest > 0) {
    // The record length is the names file size divided by the highest ID; for example, 700 bytes
    // and a highest ID of 100 give L = 7. Integer division drops any trailing bytes.
    len = msize / static_cast<int64_t>(highest);
    // Fewer name records than IDs: the two files do not belong together.
    if (len < 1 || len > std::numeric_limits<int32_t>::max()) fail(kRecordCount);
    if (in_memory) {
      const int64_t used = len * static_cast<int64_t>(highest);
      // Only highest * L bytes are read into memory; a size past half the address space is refused
      // as an allocation failure.
      if (static_cast<uint64_t>(used) > std::numeric_limits<std::size_t>::max() / 2) throw std::bad_alloc();
      mem.resize(static_cast<std::size_t>(used));
      mf.read_at(0, mem.data(), mem.size());
      mf.close();
    }
  }
  // highest_ is an int32, so a higher ID cannot be served.
  if (highest > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) fail(kRecordCount);

  // Only the swap-in takes the lock; lookups made during the reads above see a closed slot and
  // return 0 or an empty name.
  platform::Guard g(lock_);
  ids_.swap(ids);
  highest_ = static_cast<int32_t>(highest);
  len_ = static_cast<int32_t>(len);
  // With every ID at 0, nothing is kept: no memory block and no open names file.
  in_memory_ = in_memory && highest > 0;
  mem_.swap(mem);
  // The names file stays open only when names are read from disk per request.
  if (!in_memory_ && highest > 0) file_ = std::move(mf);
  open_ = true;
}

std::string TRoadFile::name(int64_t id) {
  platform::Guard g(lock_);  // a load or close must not swap the file meanwhile
  if (!open_ || id < 1 || id > highest_) return {};
  // The record for ID id starts at (id - 1) * L; for example, ID 3 with L = 7 starts at byte 14.
  const int64_t off = (id - 1) * len_;
  // Names are read up to 1000 characters.
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(len_), TRoadNames::kMaxLength);
  if (in_memory_) return record_text(mem_.data() + off, n);
  // Each request reads into its own buffer: a buffer kept in the layer is one
  // more thing that concurrent requests would share.
  std::string rec(n, '\0');
  file_.read_at(off, rec.data(), n);
  return record_text(rec.data(), n);
}

namespace {

// Lines of a text file; each line counts its length plus a CR LF.
class LineNameSource : public RoadNameSource {
 public:
  void open(const std::string& path) {
    if (!lines_.open(path)) throw FileError("cannot open " + path);
  }
  void rewind() override {
    lines_.rewind();
    read_ = 0;
  }
  bool next(std::string& name) override {
    if (!lines_.next(name)) return false;
    // The count assumes two line-end bytes per line; create's share() clamps whatever ratio
    // results.
    read_ += static_cast<int64_t>(name.size()) + 2;
    return true;
  }
  double done() const override {
    // An empty file reports itself as fully read.
    return lines_.size() > 0 ? static_cast<double>(read_) / static_cast<double>(lines_.size()) : 1.0;
  }

 private:
  LineReader lines_;
  int64_t read_ = 0;
};

// Record r: the alternative field's text when there is one and it is not
// empty, else the main field's text.
class TableNameSource : public RoadNameSource {
 public:
  TableNameSource(const TDatFile& t, int main, int alt) : t_(t), main_(main), alt_(alt) {}
  void rewind() override { r_ = 0; }
  // Records are numbered from 1: r_ is incremented before the read.
  bool next(std::string& name) override {
    if (r_ >= t_.RecordCount()) return false;
    ++r_;
    name.clear();
    // The alternative field is used when it is configured and its text is not empty.
    if (alt_ > 0) name = t_.ReadText(alt_, r_);
    if (name.empty()) name = t_.ReadText(main_, r_);
    return true;
  }
  double done() const override {
    return t_.RecordCount() > 0 ? static_cast<double>(r_) / t_.RecordCount() : 1.0;
  }

 private:
  const TDatFile& t_;
  int main_, alt_;
  int32_t r_ = 0;
};

// A layer can only be created while its slot is closed.
void check_creatable(TKorvoBase& base, int32_t layer) {
  check(TRoadNames::valid_layer(layer), kOutOfBounds);
  check(!base.roadnames.slot(layer).is_open(), kRoadFileOpen);
}

// The open layer of a request, after the network and range checks.
TRoadFile& open_layer(TKorvoBase& base, int32_t layer, bool by_link, int32_t link) {
  const Network& net = base.require_net();
  check(TRoadNames::valid_layer(layer), kOutOfBounds);
  // The link is checked only for requests by link; road_name_of_id passes 0, which goes unused.
  if (by_link) check(net.valid_link(link), kOutOfBounds);
  TRoadFile& f = base.roadnames.slot(layer);
  check(f.is_open(), kRoadFileNotOpen);
  return f;
}

}  // namespace

void road_name_create(TKorvoBase& base, int32_t layer, const std::string& file) {
  check_creatable(base, layer);
  LineNameSource src;
  src.open(file);
  TRoadNames::create(base.directory(), layer, base.encryption_key(), src, base.OnRoadNameCreateProgress);
}

void road_name_create2(TKorvoBase& base, int32_t layer, const std::string& table, const std::string& main_name,
                       const std::string& alt_name, int32_t main_number, int32_t alt_number) {
  check_creatable(base, layer);
  TDatFile t;
  t.open_checked(table);
  const int main = t.resolve_field(main_name, main_number);
  int alt = 0;
  // The alternative field is resolved only when a name or a number was given; alt = 0 means none.
  if (alt_number != 0 || !alt_name.empty()) alt = t.resolve_field(alt_name, alt_number);
  // Both fields must be character fields.
  check(t.Field(main).FieldType == 'C', kFieldNotNumeric);
  if (alt > 0) check(t.Field(alt).FieldType == 'C', kFieldNotNumeric);
  TableNameSource src(t, main, alt);
  TRoadNames::create(base.directory(), layer, base.encryption_key(), src, base.OnRoadNameCreateProgress);
}

void road_name_load(TKorvoBase& base, int32_t layer, bool in_memory) {
  const Network& net = base.require_net();
  check(TRoadNames::valid_layer(layer), kOutOfBounds);
  // The loaded network's link count fixes the size the ID file must have.
  base.roadnames.slot(layer).load(base.file(TRoadNames::names_file(layer)),
                                  base.file(TRoadNames::numbers_file(layer)), net.link_count,
                                  base.encryption_key(), in_memory);
}

void road_name_close(TKorvoBase& base, int32_t layer) {
  // Layers outside 1..99 are ignored instead of failing.
  if (TRoadNames::valid_layer(layer)) base.roadnames.slot(layer).close();
}

std::string road_name_of_link(TKorvoBase& base, int32_t layer, int32_t link) {
  TRoadFile& f = open_layer(base, layer, true, link);
  // A link whose ID is 0 gets an empty name.
  return f.name(f.id_of(link));
}

std::string road_name_of_id(TKorvoBase& base, int32_t layer, int32_t id) {
  TRoadFile& f = open_layer(base, layer, false, 0);
  // Unlike a lookup by link, an ID outside 1..highest is an error here, not an empty name.
  check(id >= 1 && id <= f.highest_id(), kOutOfBounds);
  return f.name(id);
}

int32_t road_name_id(TKorvoBase& base, int32_t layer, int32_t link) {
  TRoadFile& f = open_layer(base, layer, true, link);
  return static_cast<int32_t>(f.id_of(link));
}

}  // namespace korvo
