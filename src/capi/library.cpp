#include "capi/library.h"

#include "host/progress.h"
#include "routing/locations.h"

namespace korvo {

namespace {
TProgressEvent1* event_one(host::Event e);
TProgressEvent2* event_two(host::Event e);

// Created when the library is loaded, in this order; nothing here loads other
// libraries (Windows holds its loader lock while these run).
struct Library {
  platform::Lock lock;
  platform::Lock calc_lock;
  ResultBuffers bufs{};
  TKorvoBase base;
  TKVcalc calc;
  optimisation::TourState tours;
  Library() {
    calc.bind(&base);
    host::set_event_slots({&event_one, &event_two});
  }
  ~Library() {
    base.unload();
    calc.bind(nullptr);
  }
};

Library& lib() {
  static Library instance;
  return instance;
}

TProgressEvent1* event_one(host::Event e) {
  switch (e) {
    case host::Event::NWLoad: return &lib().base.OnNWLoadProgress;
    case host::Event::NWExport: return &lib().base.OnNWexportProgress;
    case host::Event::RoadNameCreate: return &lib().base.OnRoadNameCreateProgress;
    case host::Event::Route: return &lib().calc.OnRouteProgress;
    case host::Event::IsoChrone: return &lib().calc.OnIsoChroneProgress;
    case host::Event::Calc: return &lib().calc.OnCalcProgress;
    default: return nullptr;
  }
}

TProgressEvent2* event_two(host::Event e) {
  switch (e) {
    case host::Event::NWCreate: return &lib().base.OnNWCreateProgress;
    case host::Event::Analyze: return &lib().base.OnAnalyzeProgress;
    case host::Event::TSP: return &lib().calc.OnTSPprogress;
    case host::Event::CPP: return &lib().calc.OnCPPprogress;
    case host::Event::Speedup: return &lib().calc.OnSpeedupProgress;
    default: return nullptr;
  }
}

// Forces creation at load time rather than at the first call.
[[maybe_unused]] const bool created = (lib(), true);
}  // namespace

TKorvoBase& kvbase() { return lib().base; }
TKVcalc& kvcalc() { return lib().calc; }
optimisation::TourState& tour_state() { return lib().tours; }
iso::IsoState& iso_state() {
  static iso::IsoState s = [] {
    iso::IsoState st;
    st.position_search = [](TKVcalc& c, const iso::Start& p, TStopRule rule, int32_t n, double E, double F,
                            double G) { return SearchAllFromPosition(c, p.link, p.pos, p.approach, rule, n, F, E, G); };
    return st;
  }();
  return s;
}
ResultBuffers& buffers() { return lib().bufs; }
platform::Lock& process_lock() { return lib().lock; }
platform::Lock& calc_lock() { return lib().calc_lock; }

}  // namespace korvo
