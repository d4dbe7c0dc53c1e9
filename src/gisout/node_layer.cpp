#include "gisout/node_layer.h"

#include <cmath>

#include "base/events.h"
#include "gisout/gis_writer.h"
#include "network/network.h"

namespace korvo {

int32_t WriteNodeLayer(TKorvoBase& base) {
  Network& net = base.require_net();
  auto w = CreateLayerWriter(base, "node");
  w->Begin(2, ft_Point);
  w->AddField("ID", fld_Integer, 8, 0);
  w->AddField("Valency", fld_Integer, 3, 0);
  w->SymbolShape = 34;
  w->SymbolColor = 0;
  w->SymbolSize = 5;
  Progress2 progress(base.OnAnalyzeProgress);
  try {
    progress.report(0);
    for (int32_t n = 1; n <= net.node_count; ++n) {
      w->AddPoint(RecordText().integer(n).integer(net.valency(n)), net.x[static_cast<size_t>(n)],
                  net.y[static_cast<size_t>(n)]);
      progress.report(static_cast<int>(std::nearbyint(static_cast<double>(n) / net.node_count * 100)));
    }
  } catch (const UserBreak&) {
    w->Discard();
    return kCancelled;
  }
  w->Close();
  try {
    progress.report(0);
  } catch (const UserBreak&) {
    // the layer is complete; a late stop changes nothing
  }
  return 0;
}

}  // namespace korvo
