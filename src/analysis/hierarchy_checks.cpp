#include "analysis/hierarchy_checks.h"

#include <cmath>
#include <cstdlib>
#include <vector>

#include "base/errors.h"
#include "gisout/gis_writer.h"
#include "network/coord3.h"
#include "network/kvbase.h"
#include "network/network.h"
#include "platform/platform.h"
#include "routing/attributes.h"
#include "routing/hierarchy.h"
#include "routing/kvcalc.h"

namespace korvo::analysis {

namespace {

const Network& require_levels(TKorvoBase& b) {
  const Network& n = b.require_net();
  check(!n.hierarchy.empty(), kNoHierarchy);
  return n;
}

}  // namespace

int32_t hierarchy_check1(TKorvoBase& b, const std::string& path) {
  const Network& n = require_levels(b);
  auto w = CreateLayerWriter(b, "");
  w->FileName = output_path(b, *w, path);
  w->SymbolShape = 34;
  w->SymbolColor = 0;
  w->SymbolSize = 5;
  w->Begin(2, ft_Point);
  w->AddField("Node", fld_Integer, 8, 0);
  w->AddField("Hierarchy", fld_Integer, 8, 0);
  for (int32_t v = 1; v <= n.node_count; ++v) {
    int count[6] = {};
    for (int32_t s = n.first[v]; s < n.first[v + 1]; ++s) ++count[n.hierarchy[std::abs(n.slots[s])]];
    int lowest = 0;
    for (int q = 1; q <= 5 && !lowest; ++q)
      if (count[q]) lowest = q;
    if (lowest >= 1 && lowest <= 4 && count[lowest] == 1)
      w->AddPoint(RecordText().integer(v).integer(lowest), n.x[v], n.y[v]);
  }
  w->Close();
  return 0;
}

int32_t hierarchy_check2(TKorvoBase& b, TKVcalc& c, const std::string& path) {
  Network& n = b.require_net();
  check(!n.hierarchy.empty(), kNoHierarchy);
  check(!b.turnmode(), kNotInTurnmode);
  auto w = CreateLayerWriter(b, c.GISFormat, "");
  w->FileName = output_path(b, *w, path);
  w->Begin(2, ft_Polyline);
  w->AddField("Link", fld_Integer, 8, 0);
  w->AddField("Hierarchy", fld_Integer, 8, 0);
  // However the check ends, links are left open both ways.
  struct Reopen {
    Network& n;
    TKorvoBase& b;
    ~Reopen() {
      hier::open_all(n);
      b.times_changed();
    }
  } reopen{n, b};
  hier::open_all(n);
  b.times_changed();
  std::vector<XY> line;
  TSegments seg;
  for (int q = 5; q >= 2; --q) {
    int32_t start = 0;
    for (int32_t l = 1; l <= n.link_count; ++l) {
      if (n.from[l] == 0) continue;  // placeholders are in no link list
      if (n.hierarchy[l] == q) attr::set_open_status(n, l, kOpenClosed);
      else if (n.hierarchy[l] < q && start == 0) start = n.from[l];
    }
    if (start == 0) continue;  // nothing below q: no level q - 1 links either
    const int32_t rc = c.SearchAll(start, StopAll, 0, 100, 0, 0);
    if (rc < 0) return rc;
    for (int32_t l = 1; l <= n.link_count; ++l) {
      if (n.from[l] == 0 || n.hierarchy[l] != q - 1) continue;
      if (!(c.result_cost(n.from[l]) > 1.0E36f)) continue;
      full_polyline(n, l, line);
      seg.clear();
      for (const XY& p : line) seg.add(p.x, p.y);
      w->NewRecord(1, RecordText().integer(l).integer(q - 1));
      w->AddSection(0, seg);
    }
  }
  w->Close();
  return 0;
}

}  // namespace korvo::analysis
