// Road-name checks.
#include "analysis/road_name_checks.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "base/errors.h"
#include "base/random.h"
#include "gisout/gis_writer.h"
#include "network/coord3.h"
#include "network/network.h"
#include "network/roadname.h"
#include "routing/kvcalc.h"

namespace korvo::analysis {

namespace {
// The open layer of a slot; -10, -30 or -49 through code.
TRoadFile* layer(TKorvoBase& b, int32_t slot, int32_t& code) {
  code = 0;
  if (!b.loaded())
    code = kNotLoaded;
  else if (!TRoadNames::valid_layer(slot))
    code = kOutOfBounds;
  else if (!b.roadnames.slot(slot).is_open())
    code = kRoadFileNotOpen;
  return code == 0 ? &b.roadnames.slot(slot) : nullptr;
}

std::vector<float>& link_values(TKVcalc& c, const Network& n) {
  c.LinkSource.assign(static_cast<std::size_t>(n.link_count) + 1, 0.0f);
  return c.LinkSource;
}
}  // namespace

int32_t road_name_group_by(TKorvoBase& b, TKVcalc& c, int32_t slot) {
  int32_t code = 0;
  TRoadFile* names = layer(b, slot, code);
  if (!names) return code;
  const Network& n = b.net();
  std::vector<float>& value = link_values(c, n);
  std::vector<uint32_t> id(static_cast<std::size_t>(n.link_count) + 1, 0);
  for (int32_t l = 1; l <= n.link_count; ++l) id[l] = names->id_of(l);
  int32_t groups = 0;
  std::vector<int32_t> queue;
  for (int32_t l = 1; l <= n.link_count; ++l) {
    if (value[l] != 0) continue;
    value[l] = static_cast<float>(++groups);
    queue.assign(1, l);
    while (!queue.empty()) {
      const int32_t cur = queue.back();
      queue.pop_back();
      for (const int32_t node : {n.from[cur], n.to[cur]}) {
        if (!n.valid_node(node)) continue;
        const int32_t* s = n.links_of(node);
        for (int32_t k = 0, v = n.valency(node); k < v; ++k) {
          const int32_t o = std::abs(s[k]);
          if (o < 1 || o > n.link_count || value[o] != 0 || id[o] != id[cur]) continue;
          value[o] = static_cast<float>(groups);
          queue.push_back(o);
        }
      }
    }
  }
  return groups;
}

int32_t road_name_test(TKorvoBase& b, TKVcalc& c, const std::string& file, int32_t slot, int32_t samples,
                       TRandom& rng) {
  int32_t code = 0;
  TRoadFile* names = layer(b, slot, code);
  if (!names) return code;
  if (samples <= 0) return kOutOfBounds;
  if (file.empty()) return kFileError;
  const Network& n = b.net();
  std::vector<float>& value = link_values(c, n);
  std::vector<uint32_t> suggestion(static_cast<std::size_t>(n.link_count) + 1, 0);
  std::vector<int32_t> links;
  std::vector<uint32_t> ids;
  std::vector<int32_t> got(static_cast<std::size_t>(n.link_count) + 1, 0);  // length this sample, 0 none
  std::vector<uint32_t> got_name(static_cast<std::size_t>(n.link_count) + 1, 0);

  auto draw = [&] { return static_cast<int32_t>(std::lround(rng.next() * n.node_count)) + 1; };
  for (int32_t sample = 0; sample < samples; ++sample) {
    const int32_t from = draw();
    int32_t to = draw();
    // Two nodes of a one-node network are drawn a bounded number of times.
    for (int32_t tries = 0; to == from && tries < 1000; ++tries) to = draw();
    // A draw of node count + 1 names no node.
    if (to == from || !n.valid_node(from) || !n.valid_node(to)) continue;
    if (c.SearchRoute(from, to) < 0 || c.RouteFind(to) < 1) continue;
    const int32_t count = c.RouteCount - 1;
    if (count <= 2) continue;
    links.clear();
    ids.clear();
    for (int32_t i = c.RouteCount - 1; i >= 1; --i) {
      const int32_t l = std::abs(c.RouteLinks[i]);
      if (l < 1 || l > n.link_count) continue;
      links.push_back(l);
      ids.push_back(names->id_of(l));
    }
    std::vector<int32_t> touched;
    for (std::size_t j = 0; j + 1 < links.size(); ++j) {
      if (ids[j + 1] == ids[j]) continue;
      std::size_t k = j + 2;
      while (k < links.size() && ids[k] != ids[j]) ++k;
      if (k >= links.size()) continue;
      const int32_t m = static_cast<int32_t>(k - j - 1);
      for (std::size_t p = j + 1; p < k; ++p) {
        const int32_t l = links[p];
        if (got[l] == 0) touched.push_back(l);
        if (got[l] == 0 || m < got[l]) {
          got[l] = m;
          got_name[l] = ids[j];
        }
      }
    }
    for (const int32_t l : touched) {
      if (value[l] == 0 || value[l] > got[l]) value[l] = static_cast<float>(got[l]);
      suggestion[l] = got_name[l];
      got[l] = 0;
    }
  }

  const TGISFormat f = c.GISFormat != gf_None ? c.GISFormat : b.gis_format();
  auto w = CreateGISWriter(f, &CalcResultArray());
  w->FileName = file;
  w->CoordSysText = b.coordsys();
  w->EpsgCode = b.Epsg;
  w->EpsgKnown = b.EpsgSet || b.coord() == LatLong;
  w->CompactStyle = b.CompactMIF;
  // Taken as a byte the record length could be 0 or wrap round.
  const int32_t width = std::clamp(names->record_length(), 1, 254);
  w->Begin(5, ft_Polyline);
  w->AddField("ID", fld_Integer, 10, 0);
  w->AddField("Count", fld_Integer, 10, 0);
  w->AddField("RoadName", fld_Char, width, 0);
  w->AddField("Suggestion", fld_Char, width, 0);
  w->AddField("Roundabout", fld_Integer, 2, 0);
  std::vector<XY> pts;
  TSegments seg;
  for (int32_t l = 1; l <= n.link_count; ++l) {
    if (value[l] == 0) continue;
    const bool round = static_cast<std::size_t>(l) < n.roundabout.size() && n.roundabout[l] != 0;
    RecordText t;
    t.integer(l)
        .integer(std::lround(value[l]))
        .text(names->name(names->id_of(l)))
        .text(names->name(suggestion[l]))
        .integer(round ? 1 : 0);
    full_polyline(n, l, pts);
    seg.clear();
    for (const XY& p : pts) seg.add(p.x, p.y);
    w->NewRecord(1, t.str());
    w->AddSection(0, seg);
  }
  w->Close();
  return 0;
}

}  // namespace korvo::analysis
