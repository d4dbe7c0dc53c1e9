/*
 * Builds and queries index.bin, which maps external IDs to record numbers. The file holds a 4-byte
 * width w (0 for integer keys), then one record per source key: a 4-byte order field and a k-byte
 * key, where k is w or 4. The order fields, read in record sequence, list the zero-based record
 * numbers in ascending key order. import writes the keys and then patches the order column,
 * sorting in memory or, for large inputs, by spilling sorted chunks to a temporary file and
 * merging them. find_index binary-searches through the order column; find_id reads a record's key
 * directly.
 */
#include "network/externid.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <numeric>
#include <queue>

#include "formats/datfile.h"
#include "base/errors.h"
#include "network/kvbase.h"
#include "network/linesource.h"

namespace korvo {

namespace {

// The number of entries held in memory before a sorted chunk is spilled; shared by every import in
// the process.
int32_t g_chunk = TExternID::kDefaultChunk;

// Equal keys are ordered by the decimal text of their record numbers
// ("10" before "9"), whichever chunk they came from.
bool decimal_less(int32_t a, int32_t b) {
  // Twelve characters hold any int32 in decimal, including the sign.
  char sa[12], sb[12];
  char* ea = std::to_chars(sa, sa + sizeof sa, a).ptr;
  char* eb = std::to_chars(sb, sb + sizeof sb, b).ptr;
  return std::lexicographical_compare(sa, ea, sb, eb, [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

// Sort entries are a fixed-size byte key (compared with memcmp) and a record
// number; the order is total, so any sort or merge gives the same sequence.
int compare_entry(const char* ka, int32_t ra, const char* kb, int32_t rb, std::size_t s) {
  int c = std::memcmp(ka, kb, s);
  if (c != 0) return c;
  // Ties between equal keys break on record text, so two distinct records never compare equal.
  if (ra == rb) return 0;
  return decimal_less(ra, rb) ? -1 : 1;
}

// Fills the order column of a freshly written index, block by block.
class OrderPatcher {
 public:
  OrderPatcher(platform::File& f, int32_t k)
      : f_(f), rec_(static_cast<std::size_t>(k) + 4), block_(std::max<std::size_t>(1, (1 << 16) / rec_)) {}
  void add(int32_t order) {
    orders_.push_back(order);
    if (orders_.size() == block_) flush();
  }
  void flush() {
    if (orders_.empty()) return;
    // Orders must arrive in sorted position sequence: the m-th add patches record m. The key bytes
    // are read back so the write leaves them unchanged.
    int64_t off = 4 + p0_ * static_cast<int64_t>(rec_);
    buf_.resize(orders_.size() * rec_);
    f_.read_at(off, buf_.data(), buf_.size());
    for (std::size_t i = 0; i < orders_.size(); ++i) put_le32(buf_.data() + i * rec_, orders_[i]);
    f_.write_at(off, buf_.data(), buf_.size());
    p0_ += static_cast<int64_t>(orders_.size());
    orders_.clear();
  }

 private:
  platform::File& f_;
  std::size_t rec_, block_;
  int64_t p0_ = 0;
  std::vector<int32_t> orders_;
  std::vector<char> buf_;
};

// One chunk of sort entries in memory.
struct Chunk {
  explicit Chunk(std::size_t s) : s(s) {}
  std::size_t s;
  std::vector<char> keys;
  std::vector<int32_t> recs;
  std::size_t size() const { return recs.size(); }
  void add(const char* key, int32_t r) {
    keys.insert(keys.end(), key, key + s);
    recs.push_back(r);
  }
  void clear() {
    keys.clear();
    recs.clear();
  }
  // Sorts a permutation of entry numbers instead of moving the key bytes.
  std::vector<uint32_t> sorted() const {
    std::vector<uint32_t> idx(size());
    std::iota(idx.begin(), idx.end(), 0u);
    std::sort(idx.begin(), idx.end(), [&](uint32_t a, uint32_t b) {
      return compare_entry(&keys[a * s], recs[a], &keys[b * s], recs[b], s) < 0;
    });
    return idx;
  }
};

// Sorted chunks spilled to one temporary file, one after the other, and
// merged back. Its own failures are general errors, not index.bin failures.
class ChunkStore {
 public:
  explicit ChunkStore(std::size_t s) : s_(s), rec_(s + 4) {
    try {
      tmp_ = std::make_unique<TempFile>(platform::make_temp_file(platform::temp_dir(), "~korvo"));
      tmp_->file.open(tmp_->path, platform::File::Mode::ReadWrite);
    } catch (const FileError&) {
      // Temporary-file failures become kGeneral, so they are not reported as index.bin failures.
      fail(kGeneral);
    }
  }

  void spill(const Chunk& c) {
    try {
      // Each spilled record is the s sort-key bytes followed by the 32-bit record number, appended
      // after every earlier chunk.
      BufferedWriter out(tmp_->file, end_ * static_cast<int64_t>(rec_));
      for (uint32_t i : c.sorted()) {
        out.put(&c.keys[i * s_], s_);
        out.put32(c.recs[i]);
      }
      out.flush();
    } catch (const FileError&) {
      fail(kGeneral);
    }
    starts_.push_back(end_);
    end_ += static_cast<int64_t>(c.size());
  }

  template <class Out>
  void merge(Out&& out) {
    try {
      merge_impl(out);
    } catch (const FileError&) {
      fail(kGeneral);
    }
  }

 private:
  struct Cursor {
    int64_t next, end;  // records of the chunk not yet buffered
    std::vector<char> buf;
    std::size_t pos = 0, len = 0;  // in records
  };

  bool refill(Cursor& c, std::size_t per) {
    // Loads the chunk's next run of at most per records; false when the chunk is used up.
    if (c.next >= c.end) return false;
    std::size_t n = static_cast<std::size_t>(std::min<int64_t>(per, c.end - c.next));
    c.buf.resize(n * rec_);
    tmp_->file.read_at(c.next * static_cast<int64_t>(rec_), c.buf.data(), c.buf.size());
    c.next += static_cast<int64_t>(n);
    c.pos = 0;
    c.len = n;
    return true;
  }

  template <class Out>
  void merge_impl(Out& out) {
    std::size_t k = starts_.size();
    // Gives each cursor about 4 MiB divided among k chunks, capped at 4096 records and at least 1.
    // For s = 4 and k = 2: 4 MiB / 8 / 2 = 262144, so 4096.
    std::size_t per = std::max<std::size_t>(1, std::min<std::size_t>(4096, (std::size_t{4} << 20) / rec_ / k));
    std::vector<Cursor> cur(k);
    for (std::size_t i = 0; i < k; ++i) {
      cur[i].next = starts_[i];
      cur[i].end = i + 1 < k ? starts_[i + 1] : end_;
    }
    auto key = [&](std::size_t i) { return cur[i].buf.data() + cur[i].pos * rec_; };
    auto rec = [&](std::size_t i) { return get_le32(key(i) + s_); };
    auto later = [&](std::size_t a, std::size_t b) { return compare_entry(key(a), rec(a), key(b), rec(b), s_) > 0; };
    // priority_queue keeps the greatest element on top, so ordering by "later" puts the smallest
    // entry on top.
    std::priority_queue<std::size_t, std::vector<std::size_t>, decltype(later)> heap(later);
    for (std::size_t i = 0; i < k; ++i)
      if (refill(cur[i], per)) heap.push(i);
    while (!heap.empty()) {
      std::size_t i = heap.top();
      heap.pop();
      out(rec(i));
      // Once a cursor's buffer is exhausted it refills; a chunk leaves the heap only when it has
      // no records left.
      if (++cur[i].pos < cur[i].len || refill(cur[i], per)) heap.push(i);
    }
  }

  std::size_t s_, rec_;
  std::unique_ptr<TempFile> tmp_;
  std::vector<int64_t> starts_;
  int64_t end_ = 0;
};

// Blanks at both ends removed.
std::string trim_blanks(const std::string& s) {
  // Only spaces and tabs count as blanks; an all-blank string gives an empty one.
  std::size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  std::size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

}  // namespace

// A non-positive value restores the default.
void TExternID::set_sort_chunk(int32_t n) { g_chunk = n > 0 ? n : kDefaultChunk; }
int32_t TExternID::sort_chunk() { return g_chunk; }

void TExternID::import(const std::string& index_path, ExternKeySource& src, bool integer_keys) {
  std::string key;
  auto cut_at_zero = [](std::string& k) {
    std::size_t z = k.find('\0');
    if (z != std::string::npos) k.resize(z);
  };

  // Width pass: integer keys while every value is an integer.
  bool ints = true;
  std::size_t longest = 0;
  // With integer_keys the width pass is skipped, ints stays true and w becomes 0.
  if (!integer_keys) {
    src.rewind();
    int32_t v;
    while (src.next(key)) {
      cut_at_zero(key);
      longest = std::max(longest, key.size());
      // After the first key that parse_int32 rejects, ints stays false for the rest of the pass.
      if (ints) ints = parse_int32(key, v);
    }
  }
  // Keys "A1" and "B22" give w = 3; keys longer than kMaxWidth are cut to it below.
  const int32_t w = ints ? 0 : static_cast<int32_t>(std::clamp<std::size_t>(longest, 1, kMaxWidth));
  const int32_t k = w ? w : 4;
  const std::size_t s = static_cast<std::size_t>(k);

  // Releases the current index before the new one is written and renamed over its path.
  close();

  // The temporary file is made in the index's own folder, and the rename below then puts it in
  // place.
  TempFile out_file(platform::make_temp_file(folder_of(index_path), "~index"));
  out_file.file.open(out_file.path, platform::File::Mode::ReadWrite);
  BufferedWriter out(out_file.file);
  out.put32(w);

  Chunk chunk(s);
  std::unique_ptr<ChunkStore> store;
  std::vector<char> stored(s), sort_key(s);
  int32_t r = 0;
  src.rewind();
  while (src.next(key)) {
    if (r == std::numeric_limits<int32_t>::max()) fail(kGeneral);
    ++r;
    cut_at_zero(key);
    // This order entry is overwritten by the patch pass once the sort is done.
    out.put32(r);  // provisional order entry
    if (w == 0) {
      int32_t v = 0;
      parse_int32(key, v);
      put_le32(stored.data(), v);
      // Big-endian with the sign bit flipped: byte order is numeric order.
      uint32_t u = static_cast<uint32_t>(v) ^ 0x80000000u;
      for (int i = 0; i < 4; ++i) sort_key[i] = static_cast<char>((u >> (8 * (3 - i))) & 0xFF);
    } else {
      // The stored key is zero-padded and the sort key blank-padded, matching how compare_text
      // orders lookups.
      std::size_t n = std::min(key.size(), s);
      std::fill(stored.begin(), stored.end(), '\0');
      std::fill(sort_key.begin(), sort_key.end(), ' ');
      std::memcpy(stored.data(), key.data(), n);
      std::memcpy(sort_key.data(), key.data(), n);
    }
    out.put(stored.data(), s);
    chunk.add(sort_key.data(), r);
    // A full chunk is sorted and spilled; the store and its temporary file are made only when the
    // first spill happens.
    if (chunk.size() >= static_cast<std::size_t>(g_chunk)) {
      if (!store) store = std::make_unique<ChunkStore>(s);
      store->spill(chunk);
      chunk.clear();
    }
  }
  out.flush();

  OrderPatcher patch(out_file.file, k);
  if (!store) {
    // When every entry fits in one chunk, no temporary file is used; the order column holds
    // zero-based record numbers.
    for (uint32_t i : chunk.sorted()) patch.add(chunk.recs[i] - 1);
  } else {
    if (chunk.size()) store->spill(chunk);
    // Frees the last chunk's memory before the merge allocates its buffers.
    chunk = Chunk(s);
    store->merge([&](int32_t rec) { patch.add(rec - 1); });
  }
  patch.flush();
  store.reset();
  out_file.file.close();
  platform::rename_file(out_file.path, index_path);
  out_file.path.clear();
}

// Resets to the state of an unopened index; k_ = 4 matches an empty integer index.
void TExternID::close_unlocked() {
  open_ = false;
  in_memory_ = false;
  std::vector<char>().swap(mem_);
  file_.close();
  w_ = 0;
  k_ = 4;
  n_ = 0;
}

void TExternID::close() {
  platform::Guard g(lock_);
  close_unlocked();
}

void TExternID::open(const std::string& index_path, bool in_memory) {
  platform::Guard g(lock_);
  close_unlocked();
  platform::File f;
  // The path is matched case-insensitively.
  f.open(platform::find_case_insensitive(index_path), platform::File::Mode::Read);
  const int64_t size = f.size();
  if (size < 4) fail(kGeneral);
  char head[4];
  f.read_at(0, head, 4);
  const int32_t w = get_le32(head);
  if (w < 0 || w > kMaxWidth) fail(kGeneral);
  const int32_t k = w ? w : 4;
  const int64_t rec = k + 4;
  // Trailing bytes that do not fill a whole record are ignored.
  const int64_t n = (size - 4) / rec;
  if (n >= std::numeric_limits<int32_t>::max()) fail(kGeneral);

  std::vector<char> mem;
  if (in_memory) {
    // Very large sizes are rejected as bad_alloc before the allocation is tried.
    if (static_cast<uint64_t>(size) > std::numeric_limits<std::size_t>::max() / 2) throw std::bad_alloc();
    mem.resize(static_cast<std::size_t>(size));
    f.read_at(0, mem.data(), mem.size());
  }

  // The order column must be a permutation of the records, or lookups would
  // read outside the file.
  std::vector<bool> seen(static_cast<std::size_t>(n));
  const int64_t block = std::max<int64_t>(1, (1 << 16) / rec);
  std::vector<char> buf;
  for (int64_t p0 = 0; p0 < n; p0 += block) {
    int64_t cnt = std::min(block, n - p0);
    const char* base;
    if (in_memory) {
      base = mem.data() + 4 + p0 * rec;
    } else {
      buf.resize(static_cast<std::size_t>(cnt * rec));
      f.read_at(4 + p0 * rec, buf.data(), buf.size());
      base = buf.data();
    }
    for (int64_t i = 0; i < cnt; ++i) {
      int32_t o = get_le32(base + i * rec);
      // Rejects out-of-range and repeated orders; n distinct values in 0..n-1 form a permutation.
      if (o < 0 || o >= n || seen[static_cast<std::size_t>(o)]) fail(kGeneral);
      seen[static_cast<std::size_t>(o)] = true;
    }
  }

  // The state is set only after every check has passed, so a failed open leaves the object closed.
  w_ = w;
  k_ = k;
  n_ = static_cast<int32_t>(n);
  in_memory_ = in_memory;
  if (in_memory) {
    mem_.swap(mem);
  } else {
    file_ = std::move(f);
  }
  open_ = true;
}

void TExternID::read_at(int64_t offset, void* dst, std::size_t n) const {
  if (in_memory_) {
    std::memcpy(dst, mem_.data() + offset, n);
  } else {
    file_.read_at(offset, dst, n);
  }
}

int32_t TExternID::order_at(int32_t m) const {
  char b[4];
  // The order field of the record at sorted position m.
  read_at(4 + static_cast<int64_t>(m) * (k_ + 4), b, 4);
  return get_le32(b);
}

int32_t TExternID::int_key(int32_t rec) const {
  char b[4];
  // The key of record rec lies after the 4-byte header and its 4-byte order field.
  read_at(8 + static_cast<int64_t>(rec) * (k_ + 4), b, 4);
  return get_le32(b);
}

int TExternID::compare_text(int32_t rec, const std::string& id, bool& equal) const {
  char b[kMaxWidth];
  read_at(8 + static_cast<int64_t>(rec) * (k_ + 4), b, static_cast<std::size_t>(k_));
  std::size_t len = 0;
  while (len < static_cast<std::size_t>(k_) && b[len] != '\0') ++len;
  equal = len == id.size() && std::memcmp(b, id.data(), len) == 0;
  // Ordered as the import sorted them: both padded with blanks.
  std::size_t n = std::max(len, id.size());
  for (std::size_t i = 0; i < n; ++i) {
    auto a = static_cast<unsigned char>(i < len ? b[i] : ' ');
    auto q = static_cast<unsigned char>(i < id.size() ? id[i] : ' ');
    if (a != q) return a < q ? -1 : 1;
  }
  return 0;
}

// Returns the 1-based record number of id, or 0 when it is absent. An integer index cannot hold a
// non-integer id.
int32_t TExternID::find_index(const std::string& id) {
  platform::Guard g(lock_);
  check(open_, kExternIdNotOpen);
  int32_t v = 0;
  if (w_ == 0 && !parse_int32(id, v)) return 0;
  int64_t lo = 0, hi = static_cast<int64_t>(n_) - 1;
  while (lo <= hi) {
    auto m = static_cast<int32_t>((lo + hi) / 2);
    int32_t o = order_at(m);
    int c;
    if (w_ == 0) {
      int32_t kv = int_key(o);
      if (kv == v) return o + 1;
      c = kv > v ? 1 : -1;
    } else {
      bool eq = false;
      c = compare_text(o, id, eq);
      if (eq) return o + 1;
    }
    // A stored key after id means id can only lie in the lower half.
    if (c > 0) {
      hi = m - 1;
    } else {
      lo = m + 1;
    }
  }
  return 0;
}

std::string TExternID::find_id(int32_t r) {
  platform::Guard g(lock_);
  if (!open_ || r < 1 || r > n_) return {};
  // An integer index returns its key as decimal text.
  if (w_ == 0) return std::to_string(int_key(r - 1));
  char b[kMaxWidth];
  read_at(8 + static_cast<int64_t>(r - 1) * (k_ + 4), b, static_cast<std::size_t>(k_));
  std::size_t len = 0;
  while (len < static_cast<std::size_t>(k_) && b[len] != '\0') ++len;
  return trim_blanks(std::string(b, len));
}

namespace {

class LineKeySource : public ExternKeySource {
 public:
  bool open(const std::string& path) { return lines_.open(path); }
  void rewind() override { lines_.rewind(); }
  bool next(std::string& key) override { return lines_.next(key); }

 private:
  LineReader lines_;
};

class TableKeySource : public ExternKeySource {
 public:
  TableKeySource(const TDatFile& t, int field, bool integer) : t_(t), field_(field), integer_(integer) {}
  void rewind() override { r_ = 0; }
  bool next(std::string& key) override {
    if (r_ >= t_.RecordCount()) return false;
    ++r_;
    // Record numbers are 1-based. Integer fields become decimal text; other fields are trimmed.
    key = integer_ ? std::to_string(t_.ReadInteger(field_, r_)) : trim_blanks(t_.ReadText(field_, r_));
    return true;
  }

 private:
  const TDatFile& t_;
  int field_;
  bool integer_;
  int32_t r_ = 0;
};

const char* const kIndexFile = "index.bin";

}  // namespace

void extern_import_file(TKorvoBase& base, const std::string& file) {
  LineKeySource src;
  if (!src.open(file)) fail(kGeneral);
  base.externid.import(base.file(kIndexFile), src, false);
}

void extern_import_table(TKorvoBase& base, const std::string& table, const std::string& field,
                         int32_t field_number) {
  TDatFile t;
  t.open_checked(table);
  const int f = t.resolve_field(field, field_number);
  const char type = t.Field(f).FieldType;
  // strchr also finds the string's terminating zero, so a '\0' type needs the separate test to be
  // rejected.
  if (std::strchr("CFINS", type) == nullptr || type == '\0') fail(kFieldNotNumeric);
  TableKeySource src(t, f, type == 'I');
  // An integer field skips the width pass and always builds an integer index.
  base.externid.import(base.file(kIndexFile), src, type == 'I');
}

void extern_open(TKorvoBase& base, bool in_memory) { base.externid.open(base.file(kIndexFile), in_memory); }

}  // namespace korvo
