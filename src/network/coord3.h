// TCoord3Read: reader of the detailed geometry in coord3.bin.
#pragma once
#include <cstdint>

namespace korvo {

class TCoord3Read {
 public:
  virtual ~TCoord3Read() = default;
};

}  // namespace korvo
