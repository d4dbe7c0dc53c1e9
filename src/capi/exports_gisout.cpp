// GIS layers written from the loaded network.
#include "capi/boundary.h"
#include "capi/library.h"
#include "gisout/node_layer.h"
#include "host/progress.h"
#include "korvo.h"

using namespace korvo;

KORVO_API(int32_t) NodeCreate(void) {
  return guard_int([] {
    host::ProgressOwner progress(host::Event::Analyze);
    return WriteNodeLayer(kvbase());
  });
}
