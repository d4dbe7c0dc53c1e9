// What the loaded network holds, array by array, for the memory benchmark:
// bytes as this build holds them and as a 32-bit build would (pointers and
// container headers of 4 bytes, every element type the same).
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace korvo {

class TKorvoBase;

struct MemoryItem {
  std::string group;  // "network", "spatial index", "search records", ...
  std::string name;
  std::size_t bytes = 0;
  std::size_t bytes32 = 0;
};
using MemoryAccount = std::vector<MemoryItem>;

// Appends an array's allocation (its capacity, not its size), the same in
// both builds.
template <class V>
void account_array(MemoryAccount& out, const char* group, const char* name, const V& v) {
  const std::size_t b = v.capacity() * sizeof(typename V::value_type);
  out.push_back(MemoryItem{group, name, b, b});
}

// Appends the network's arrays, its spatial index, geometry, names,
// external IDs and turn store; nothing without a loaded network.
void account_network(const TKorvoBase& base, MemoryAccount& out);

}  // namespace korvo
