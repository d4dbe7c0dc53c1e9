#include "creation/network_export.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "base/errors.h"
#include "gisout/gis_writer.h"
#include "network/coord3.h"

namespace korvo::creation {

namespace {

// Whether the node's list lets the link be left from it.
bool leaves(const Network& n, int32_t node, int32_t link) {
  const int32_t* s = n.links_of(node);
  for (int32_t k = 0, v = n.valency(node); k < v; ++k)
    if (s[k] == link) return true;
  return false;
}

// Wider names would not fit a character field.
constexpr int32_t kMaxCharWidth = 254;

}  // namespace

int32_t oneway_code(const Network& n, int32_t link) {
  int32_t code = 0;
  if (!leaves(n, n.to[static_cast<std::size_t>(link)], link)) code |= 512;
  if (!leaves(n, n.from[static_cast<std::size_t>(link)], link)) code |= 1024;
  return code;
}

void export_network(TKorvoBase& base, const std::string& path) {
  const Network& n = base.require_net();
  check(base.encryption_key() == 0, kEncrypted);
  check(n.coord3 != nullptr, kNoCoord3);

  const TProgressEvent1& ev = base.OnNWexportProgress;
  if (ev) ev(0);

  auto w = CreateLayerWriter(base, "");
  w->FileName = path;

  std::vector<int32_t> layers;
  for (int32_t k = 1; k <= TRoadNames::kLayers; ++k)
    if (base.roadnames.slot(k).is_open()) layers.push_back(k);

  w->Begin(2 + static_cast<int32_t>(layers.size()), ft_Polyline);
  w->AddField("ID", fld_Integer, 0, 0);
  w->AddField("Oneway", fld_Integer, 0, 0);
  for (int32_t k : layers) {
    char name[16];
    std::snprintf(name, sizeof name, "Roadname%02d", static_cast<int>(k));
    const int32_t width = std::clamp(base.roadnames.slot(k).record_length(), 1, kMaxCharWidth);
    w->AddField(name, fld_Char, width, 0);
  }

  std::vector<XY> pts;
  TSegments seg;
  int32_t last_permille = 0;
  for (int32_t l = 1; l <= n.link_count; ++l) {
    if (n.length[static_cast<std::size_t>(l)] > 0) {
      RecordText values;
      values.integer(l).integer(oneway_code(n, l));
      for (int32_t k : layers) {
        TRoadFile& f = base.roadnames.slot(k);
        values.text(f.name(f.id_of(l)));
      }
      full_polyline(n, l, pts);
      seg.clear();
      for (const XY& p : pts) seg.add(p.x, p.y);
      w->NewRecord(1, values);
      w->AddSection(1, seg);
    }
    const auto permille = static_cast<int32_t>(std::lround(1000.0 * l / n.link_count));
    if (permille != last_permille) {
      last_permille = permille;
      if (ev) ev(permille / 10);
    }
  }
  w->Close();
  if (ev) ev(0);
}

}  // namespace korvo::creation
