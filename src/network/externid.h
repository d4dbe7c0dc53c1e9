// TExternID: the index that maps link (record) numbers to the identifiers of
// the source data and back, kept in index.bin in the network directory.
//
// index.bin: int32 key width w (0 = int32 keys), then per record r = 0..N-1
// the int32 order[r] (0-based number of the record with the r-th smallest
// key) followed by the key of record r + 1 (w bytes, zero filled, or an int32).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace korvo {

// The keys of an import, in record order; read twice.
class ExternKeySource {
 public:
  virtual ~ExternKeySource() = default;
  virtual void rewind() = 0;
  virtual bool next(std::string& key) = 0;
};

class TExternID {
 public:
  static constexpr int32_t kMaxWidth = 100;
  static constexpr int32_t kDefaultChunk = 100000;

  TExternID() = default;
  TExternID(const TExternID&) = delete;
  TExternID& operator=(const TExternID&) = delete;

  // Builds index_path from the keys of src. integer_keys: the keys are known
  // to be integers (no width pass). Closes this index once the keys have been
  // looked at, before the file is written. The file is written under a
  // temporary name and renamed at the end, so a failed import leaves any
  // earlier index.bin as it was.
  void import(const std::string& index_path, ExternKeySource& src, bool integer_keys);

  // Opens index_path after checking its header and order table; on failure
  // the index stays closed. -32 when it cannot be opened, -40 when malformed.
  void open(const std::string& index_path, bool in_memory);
  void close();
  bool is_open() const { return open_; }
  // Memory the index holds when loaded in memory.
  std::size_t bytes() const { return mem_.capacity(); }

  // Record number 1..N that carries id, 0 when none; throws -19 when closed.
  int32_t find_index(const std::string& id);
  // The id of record r (1..N); empty when closed or r is out of range.
  std::string find_id(int32_t r);

  int32_t key_width() const { return w_; }
  int32_t count() const { return n_; }

  // Number of sort entries held in memory during an import. Lowered by tests
  // to force a merge of several chunks; values below 1 restore the default.
  static void set_sort_chunk(int32_t n);
  static int32_t sort_chunk();

 private:
  void read_at(int64_t offset, void* dst, std::size_t n) const;
  int32_t order_at(int32_t m) const;
  // Compares the stored key of record rec (0-based) with the query: <0, 0, >0.
  int compare_text(int32_t rec, const std::string& id, bool& equal) const;
  int32_t int_key(int32_t rec) const;
  void close_unlocked();

  bool open_ = false;
  bool in_memory_ = false;
  std::vector<char> mem_;
  platform::File file_;
  int32_t w_ = 0, k_ = 4, n_ = 0;
  platform::Lock lock_;
};

class TKorvoBase;

// The operations behind the exports. index.bin lives in the network directory.
// Import from a text file, one ID per line (line r: record r); a missing
// input file is a general failure (-40).
void extern_import_file(TKorvoBase& base, const std::string& file);
// Import from a column of C, F, I, N or S type of a table (record r: link r).
void extern_import_table(TKorvoBase& base, const std::string& table, const std::string& field,
                         int32_t field_number);
void extern_open(TKorvoBase& base, bool in_memory);

}  // namespace korvo
