// A loaded network's arrays moved to a spill file while a long computation
// that reads none of them needs the memory (the speed-up contraction at
// national scale), and brought back as they were.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/spill.h"

namespace korvo {

struct Network;

class NetworkParking {
 public:
  // Which arrays: those link costs and limits do not read (coordinates, node
  // orders, spatial grid, snapping sets), or all the rest.
  enum class Part { NotForCosts, Rest };
  explicit NetworkParking(Spill& spill) : spill_(spill) {}
  // Writes the part's arrays to the spill file and frees them. On a write
  // error the arrays parked so far stay parked (restore() brings them back).
  void park(Network& n, Part part);
  // Reads every parked array back into its place; throws on a read error.
  void restore();
  // Drops the list without reading (the network is being thrown away).
  void forget() { back_.clear(); }
  bool empty() const { return back_.empty(); }
  int64_t bytes() const { return bytes_; }

 private:
  Spill& spill_;
  std::vector<std::function<void()>> back_;
  int64_t bytes_ = 0;
};

}  // namespace korvo
