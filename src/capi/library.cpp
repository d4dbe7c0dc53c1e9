#include "capi/library.h"

namespace korvo {

namespace {
// Created when the library is loaded, in this order; nothing here loads other
// libraries (Windows holds its loader lock while these run).
struct Library {
  platform::Lock lock;
  platform::Lock calc_lock;
  ResultBuffers bufs{};
  TKorvoBase base;
  TKVcalc calc;
  Library() { calc.bind(&base); }
  ~Library() {
    base.unload();
    calc.bind(nullptr);
  }
};

Library& lib() {
  static Library instance;
  return instance;
}

// Forces creation at load time rather than at the first call.
[[maybe_unused]] const bool created = (lib(), true);
}  // namespace

TKorvoBase& kvbase() { return lib().base; }
TKVcalc& kvcalc() { return lib().calc; }
ResultBuffers& buffers() { return lib().bufs; }
platform::Lock& process_lock() { return lib().lock; }
platform::Lock& calc_lock() { return lib().calc_lock; }

}  // namespace korvo
