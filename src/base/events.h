// Progress events of the two process-wide objects. An operation reports only
// when a listener is assigned and only when the percentage changes.
#pragma once
#include <cstdint>
#include <functional>

#include "base/errors.h"

namespace korvo {

using TProgressEvent1 = std::function<void(int progress)>;
using TProgressEvent2 = std::function<void(int progress, bool& stop)>;
using TStepEvent = std::function<void(int32_t node)>;

// Reports a cancellable percentage; throws UserBreak when the listener asks to stop.
class Progress2 {
 public:
  explicit Progress2(const TProgressEvent2& ev) : ev_(ev) {}
  void report(int p) {
    if (!ev_ || p == last_) return;
    last_ = p;
    bool stop = false;
    ev_(p, stop);
    if (stop) throw UserBreak();
  }
 private:
  const TProgressEvent2& ev_;
  int last_ = -1;
};

class Progress1 {
 public:
  explicit Progress1(const TProgressEvent1& ev) : ev_(ev) {}
  void report(int p) {
    if (!ev_ || p == last_) return;
    last_ = p;
    ev_(p);
  }
 private:
  const TProgressEvent1& ev_;
  int last_ = -1;
};

}  // namespace korvo
