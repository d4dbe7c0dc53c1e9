#include "routing/kvcalc.h"

namespace korvo {

TKVcalc::~TKVcalc() { bind(nullptr); }

void TKVcalc::bind(TKorvoBase* n) {
  if (n == base_ && n) return;
  if (base_) base_->detach(this);
  base_ = n;
  if (!n) return;
  n->attach(this);
  if (n->loaded()) network_loaded();
}

void TKVcalc::network_loaded() { stale = true; }

void TKVcalc::network_unloaded() { stale = true; }

void TKVcalc::mark_stale() { stale = true; }

}  // namespace korvo
