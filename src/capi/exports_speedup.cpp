// The speed-up structure behind the route searches.
#include "capi/boundary.h"
#include "capi/library.h"
#include "host/progress.h"
#include "korvo.h"
#include "routing/kvcalc.h"
#include "routing/speedup.h"

using namespace korvo;

KORVO_API(int32_t) SpeedupCreate(void) {
  return guard_int([] {
    host::ProgressOwner progress(host::Event::Speedup);
    const CalcAccess c;
    return speedup_create(*c, c->OnSpeedupProgress);
  });
}

KORVO_API(void) SetSpeedup(int32_t flag) {
  guard_void([&] { set_speedup(*calc(), flag == 1); });
}

KORVO_API(int32_t) GetSpeedup(void) {
  return guard_int([] { return get_speedup(*calc()) ? 1 : 0; });
}
