// TTurnRestrictions: the turn-restriction store of a network loaded in turn
// mode. A record is a value and a list of 2..6 links in travel order; only
// two-link records (simple turns) take part in searches. Records live in
// buckets keyed by their last link, and a bit per link says whether any live
// record ends there, so that the search's lookup costs one bit test for the
// many links without restrictions.
#pragma once
#include <cstdint>
#include <vector>

namespace korvo {

class TTurnRestrictions {
 public:
  static constexpr int32_t kBuckets = 65003;
  static constexpr int32_t kMaxLinks = 6;

  struct Record {
    float value;
    int32_t count;   // number of links, 2..6
    int32_t first;   // first link, kept inline for the simple-turn lookup
    int32_t last;    // last link
    int32_t offset;  // links[offset .. offset + count - 1] in pool
    bool live;
  };

  explicit TTurnRestrictions(int32_t link_count);

  // Stores the restriction (count links, 2..kMaxLinks, each in 1..link
  // count: callers check); an existing equal list gets the new value, value 0
  // removes it. A two-link U-turn on one link is never stored.
  void set(const int32_t* links, int32_t count, float value);
  void set_turn(int32_t from, int32_t to, float value) {
    const int32_t l[2] = {from, to};
    set(l, 2, value);
  }
  void clear();

  // Value of the simple turn from a into d; 0 when none is stored.
  float cost(int32_t a, int32_t d) const {
    if (static_cast<uint32_t>(d) >= bit_limit_ || !((bits_[static_cast<uint32_t>(d) >> 6] >> (d & 63)) & 1u)) return 0;
    return bucket_cost(a, d);
  }
  // The live record of exactly this link list, or null.
  const Record* find(const int32_t* links, int32_t count) const;

  // Live records in store order: buckets 0..kBuckets-1, each in list order.
  template <class F>
  void for_each(F&& f) const {
    for (const auto& b : buckets_)
      for (const Entry& e : b) f(records_[e.index], pool_.data() + records_[e.index].offset);
  }
  // Live records ending in link l, in list order.
  template <class F>
  void for_each_ending(int32_t l, F&& f) const {
    if (!ends_here(l)) return;
    for (const Entry& e : buckets_[static_cast<std::size_t>(bucket_of(l))])
      if (e.last == l) f(records_[e.index], pool_.data() + records_[e.index].offset);
  }

  int32_t live_count() const { return live_; }
  // Changes with every change of the store, for indexes built from it.
  uint64_t version() const { return version_; }
  // Whether a live record ends in link l (the bit test of a lookup).
  bool ends_in(int32_t l) const { return ends_here(l); }
  int32_t link_count() const { return link_count_; }
  int32_t capacity() const { return static_cast<int32_t>(capacity_); }
  // Memory the store holds, for the benchmark's figure per link; with
  // pointer_bytes 4, as a 32-bit build would hold it (its lists' headers are
  // three pointers).
  std::size_t bytes(std::size_t pointer_bytes = sizeof(void*)) const;

  static int32_t bucket_of(int32_t last) {
    const int32_t m = last % kBuckets;
    return m < 0 ? m + kBuckets : m;
  }

 private:
  float bucket_cost(int32_t a, int32_t d) const;
  bool ends_here(int32_t l) const {
    return static_cast<uint32_t>(l) < bit_limit_ && ((bits_[static_cast<uint32_t>(l) >> 6] >> (l & 63)) & 1u);
  }
  void grow();

  // A bucket's list entry: the record index, with what the simple-turn
  // lookup compares kept beside it so that a lookup reads the bucket only.
  struct Entry {
    int32_t first;  // first link of a simple turn; -1 for a sequence
    int32_t last;
    float value;
    uint32_t index;
  };

  int32_t link_count_;
  uint32_t bit_limit_;                       // link count + 2: bits 0..link count + 1
  std::vector<uint64_t> bits_;
  std::vector<std::vector<Entry>> buckets_;
  std::vector<Record> records_;
  std::size_t capacity_ = 0;                 // record slots reserved
  std::vector<int32_t> pool_;
  int32_t live_ = 0;
  uint64_t version_ = 0;
};

}  // namespace korvo

namespace korvo {

class TKorvoBase;
struct Network;

// The operations behind the turn exports. Each first throws KvError -10
// without a network and -18 outside turn mode (require_turns), and -30 for a
// link that is not a valid link.
TTurnRestrictions& require_turns(TKorvoBase& base);
void check_turn_link(const Network& n, int32_t link);
// Stores a restriction given by host link numbers: l1, l2, then those of
// rest that are valid links (0 or invalid entries skipped).
void turn_restriction_complex(TKorvoBase& base, int32_t l1, int32_t l2, const int32_t* rest, int32_t rest_count,
                              float value);
// (f, t) becomes the only movement out of f at their common node. 0 or -30.
int32_t turn_mandatory(TKorvoBase& base, int32_t f, int32_t t);
// Only straight-through movements stay allowed at node. 0, -30 or -46.
int32_t turn_standard(TKorvoBase& base, int32_t node);
// Compass bearing (degrees, 0 = north, clockwise) of the first geometry
// segment of link leaving node.
double leaving_bearing(const TKorvoBase& base, int32_t link, int32_t node);

}  // namespace korvo
