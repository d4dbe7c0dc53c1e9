// TKVcalc: the process-wide calculation object. It owns every search result
// and is bound to one network object, which tells it when a network comes,
// goes or makes results stale.
#pragma once
#include <cstdint>
#include <string>

#include "frame/events.h"
#include "network/kvbase.h"

namespace korvo {

class TKVcalc {
 public:
  TKVcalc() = default;
  ~TKVcalc();
  TKVcalc(const TKVcalc&) = delete;
  TKVcalc& operator=(const TKVcalc&) = delete;

  // Binding: see TKorvoBase. Binding to nullptr clears it.
  void bind(TKorvoBase* n);
  TKorvoBase* base() const { return base_; }

  // Notifications from the network object.
  void network_loaded();    // size the result arrays, reset the result state
  void network_unloaded();  // release them
  void mark_stale();

  TGISFormat GISFormat = gf_None;  // gf_None: the network object's format applies
  void set_gis_format(int32_t f) {
    if (f == 0 || f == 1 || f == 2 || f == 3 || f == 6 || f == 7) GISFormat = static_cast<TGISFormat>(f);
  }

  bool stale = true;

 private:
  TKorvoBase* base_ = nullptr;
};

}  // namespace korvo
