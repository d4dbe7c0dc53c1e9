#include "base/random.h"

namespace korvo {

TRandom& shared_random() {
  static TRandom r;
  return r;
}

}  // namespace korvo
