#pragma once
// The link-list check of a loaded network: node n's links are
// slots[first[n]] .. slots[first[n + 1] - 1], and link l runs from from[l] to
// to[l] (both 0 for a deleted link, otherwise both in 1..nodes).
#include <cstdint>
#include <optional>

namespace korvo {

struct LinkLists {
  const int32_t* first;
  const int32_t* slots;
  int32_t nodes;
  const int32_t* from;
  const int32_t* to;
  int32_t links;
};

// True when the slots hold every real link once in the list of each of its
// ends (a loop twice in its node's list) and nothing else. Takes the direct
// form when link numbers follow the slots closely, the fingerprint with a
// fresh random key otherwise.
bool link_lists_sound(const LinkLists& g);

// The same test, made by reading each side in order. Reading a link's ends
// for every slot jumps all over memory when link numbers are scattered, as
// they are in road data.
//
// Both sides are reduced to a fingerprint, the product of (r - x) modulo the
// prime 2^61 - 1 over their (node, link) pairs x, with r drawn from `key`
// above every x. Equal pairs give equal products; different ones collide
// only when r is a root of their nonzero difference, which has at most
// max(slots, 2 * links) roots among 2^60 - 1 or more choices of r. With a
// random key no file can aim at a collision.
//
// nullopt when the sizes leave too little room above the pairs' codes.
std::optional<bool> link_lists_fingerprint(const LinkLists& g, uint64_t key);

// The same test, each slot checked against its link's ends directly.
bool link_lists_direct(const LinkLists& g);

namespace detail {
// a * b modulo 2^61 - 1, partly reduced: below 2^61 + 2 for a below 2^61 + 2
// and b below 2^61. The second form avoids 128-bit integers (32-bit builds).
uint64_t mul_mod61(uint64_t a, uint64_t b);
uint64_t mul_mod61_halves(uint64_t a, uint64_t b);
}  // namespace detail

}  // namespace korvo
