// GIS layers written from the loaded network.
#include "capi/boundary.h"
#include "capi/library.h"
#include "gisout/node_layer.h"
#include "korvo.h"

using namespace korvo;

KORVO_API(int32_t) NodeCreate(void) {
  return guard_int([] { return WriteNodeLayer(kvbase()); });
}
