// The loaded network written out as a GIS layer.
#include "capi/boundary.h"
#include "capi/library.h"
#include "creation/network_export.h"
#include "host/progress.h"
#include "korvo.h"

using namespace korvo;

KORVO_API(int32_t) NWExport(const char* name) {
  if (no_file_name(name)) return refused(kFileError);
  return guard_int([&] {
    host::ProgressOwner progress(host::Event::NWExport);
    creation::export_network(kvbase(), name ? name : "");
    return 0;
  });
}
