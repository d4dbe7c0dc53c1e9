// TPQ and TPQturn: the array-backed binary min-heaps of every search. Items are
// held by value, there is no decrease-key, and the same node or link may be
// queued many times; the searches discard stale items when they pop them.
// Which of several equal keys leaves first follows from the exact sift rules
// below, and that decides which predecessor tree a search produces.
#pragma once
#include <cstdint>
#include <new>
#include <vector>

namespace korvo {

struct TPQItem {
  int32_t FromNode;  // never 0 in a real item; 0 signals an empty queue
  int32_t ToNode;
  int32_t Link;
  float Cost;
  float Extra;
  float Key;
};

struct TPQturnItem {
  int32_t ArrivalLink;  // signed by direction of travel; 0 at the source
  int32_t EntryNode;
  int32_t Link;         // never 0 in a real item; 0 signals an empty queue
  int32_t ExitNode;
  float Cost;
  float Extra;
  float Key;
};

// A node-mode item of a search whose keys are the costs and that keeps no
// extra values: the same queue order in less memory.
struct TPQnodeItem {
  int32_t FromNode;  // 0 signals an empty queue
  int32_t ToNode;
  int32_t Link;
  float Key;  // also the cost
};

// An item of the searches on the internal node order: the node and the
// index of the edge record it was reached by; the key is kept by the queue.
struct TPQlocalItem {
  int32_t ToNode;
  int32_t Edge;
};

// The heap itself, for items with or without a key of their own; the key
// given to Push orders them.
template <class Item>
class THeap {
 public:
  THeap() : THeap(10000) {}
  explicit THeap(int32_t capacity) : capacity_(capacity < 0 ? 0 : capacity) { Grow(); }

  void Clear() { count_ = 0; }

  void Push(const Item& item, float key) {
    if (count_ == capacity_) Grow();
    Item* h = items_.data();
    float* kk = keys_.data();
    int32_t p = ++count_;
    while (p > 1) {
      int32_t q = p >> 1;
      if (!(kk[q] > key)) break;
      h[p] = h[q];
      kk[p] = kk[q];
      p = q;
    }
    h[p] = item;
    kk[p] = key;
  }

  // Removes a smallest-key item into `out` and its key into `key`; false on
  // an empty queue (nothing written).
  bool Pop(Item& out, float& out_key) {
    if (count_ == 0) return false;
    Item* h = items_.data();
    float* kk = keys_.data();
    out = h[1];
    out_key = kk[1];
    const Item last = h[count_];
    const float key = kk[count_];
    const int32_t n = --count_;
    // The hole goes down the path of smaller children to the bottom without
    // comparing against `key` (on equal child keys the right child is taken,
    // chosen without a branch), then `last` rises from there past every key
    // >= its own. That is the place the classic sift-down stops at (above the
    // first child key >= `key`), and the items passed on the way up return to
    // where they were, so the heap comes out identical, with one
    // unpredictable loop exit instead of one per level.
    int32_t b = 1, c = 2;
    while (c < n) {
      const float left = kk[c], right = kk[c + 1];
      const bool take_right = right <= left;
      c += static_cast<int32_t>(take_right);
      h[b] = h[c];
      kk[b] = take_right ? right : left;
      b = c;
      c = b << 1;
    }
    if (c == n) {
      h[b] = h[c];
      kk[b] = kk[c];
      b = c;
    }
    while (b > 1) {
      const int32_t p = b >> 1;
      if (kk[p] < key) break;
      h[b] = h[p];
      kk[b] = kk[p];
      b = p;
    }
    h[b] = last;
    kk[b] = key;
    return true;
  }

  // Capacity grows by 20 %, rounded to the nearest integer (6c/5 is never
  // halfway, so no tie rule is needed); always by at least one slot.
  void Grow() {
    int64_t next = (static_cast<int64_t>(capacity_) * 6 + 2) / 5;
    if (next <= capacity_) next = static_cast<int64_t>(capacity_) + 1;
    if (next >= INT32_MAX) throw std::bad_alloc();
    items_.resize(static_cast<std::size_t>(next) + 1);
    keys_.resize(static_cast<std::size_t>(next) + 1);
    capacity_ = static_cast<int32_t>(next);
  }

  // The item Pop would return next; only while Count() > 0.
  const Item& Top() const { return items_[1]; }
  // The item at heap position i, 1 <= i <= Count(): the next pops come from
  // the first few positions, which lets a search fetch their data early.
  const Item& At(int32_t i) const { return items_[static_cast<std::size_t>(i)]; }
  float KeyAt(int32_t i) const { return keys_[static_cast<std::size_t>(i)]; }
  int32_t Count() const { return count_; }
  int32_t Capacity() const { return capacity_; }
  bool Empty() const { return count_ == 0; }
  // Memory the queue holds (items and keys).
  std::size_t Bytes() const { return items_.capacity() * sizeof(Item) + keys_.capacity() * sizeof(float); }

 private:
  std::vector<Item> items_;  // slot 0 unused
  std::vector<float> keys_;  // the items' keys, kept apart so that sifting reads dense keys
  int32_t count_ = 0;
  int32_t capacity_;
};

// The queues of items that carry their key (field Key); an empty queue pops
// an item whose Signal field is 0.
template <class Item, int32_t Item::*Signal>
class THeapQueue : public THeap<Item> {
 public:
  using THeap<Item>::THeap;
  void Push(const Item& item) { THeap<Item>::Push(item, item.Key); }
  void Pop(Item& out) {
    float key;
    if (!THeap<Item>::Pop(out, key)) out.*Signal = 0;
  }
};

using TPQ = THeapQueue<TPQItem, &TPQItem::FromNode>;
using TPQturn = THeapQueue<TPQturnItem, &TPQturnItem::Link>;
using TPQnode = THeapQueue<TPQnodeItem, &TPQnodeItem::FromNode>;
using TPQlocal = THeap<TPQlocalItem>;

}  // namespace korvo
