#include "gisout/turn_layer.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/errors.h"
#include "gisout/gis_writer.h"
#include "network/coord3.h"
#include "network/coords.h"
#include "network/kvbase.h"
#include "network/network.h"
#include "network/turns.h"

namespace korvo {

namespace {

// The node link a shares with link b (0 when none).
int32_t shared_node(const Network& n, int32_t a, int32_t b) {
  if (n.to[a] == n.from[b] || n.to[a] == n.to[b]) return n.to[a];
  if (n.from[a] == n.from[b] || n.from[a] == n.to[b]) return n.from[a];
  return 0;
}

// Part of link's polyline between positions p0 and p1 (fractions of its
// length along the digitised direction; p0 > p1 gives the reversed part).
void link_part(const Metric& m, const Network& n, int32_t link, double p0, double p1, TSegments& out) {
  std::vector<XY> pts;
  full_polyline(n, link, pts);
  out.clear();
  std::vector<double> at(pts.size(), 0.0);
  for (std::size_t i = 1; i < pts.size(); ++i)
    at[i] = at[i - 1] + raw_distance(m, pts[i - 1].x, pts[i - 1].y, pts[i].x, pts[i].y);
  const double total = at.empty() ? 0 : at.back();
  auto point_at = [&](double pos) {
    const double d = pos * total;
    for (std::size_t i = 1; i < pts.size(); ++i)
      if (d <= at[i] || i + 1 == pts.size()) {
        const double len = at[i] - at[i - 1];
        const double f = len > 0 ? std::clamp((d - at[i - 1]) / len, 0.0, 1.0) : 0.0;
        return XY{pts[i - 1].x + f * (pts[i].x - pts[i - 1].x), pts[i - 1].y + f * (pts[i].y - pts[i - 1].y)};
      }
    return pts.empty() ? XY{} : pts.front();
  };
  const double lo = std::min(p0, p1), hi = std::max(p0, p1);
  std::vector<XY> part{point_at(lo)};
  for (std::size_t i = 1; i + 1 < pts.size(); ++i)
    if (total > 0 && at[i] > lo * total && at[i] < hi * total) part.push_back(pts[i]);
  part.push_back(point_at(hi));
  if (p0 > p1) std::reverse(part.begin(), part.end());
  for (const XY& p : part) out.add(p.x, p.y);
}

}  // namespace

int32_t turn_export2_gis(TKorvoBase& base, const std::string& path) {
  TTurnRestrictions& t = require_turns(base);
  const Network& n = base.net();
  const Metric m = metric_of(base);
  auto w = CreateLayerWriter(base, "turn");
  w->FileName = output_path(base, *w, path);
  w->SetOptimizePLinesSections(true);
  w->Begin(3, ft_Polyline);
  w->AddField("Count", fld_Integer, 8, 0);
  w->AddField("Value", fld_Float, 0, 0);
  w->AddField("Links", fld_Char, 250, 0);
  TSegments sec;
  for (int32_t l = 1; l <= n.link_count; ++l) {
    t.for_each_ending(l, [&](const TTurnRestrictions::Record& r, const int32_t* links) {
      std::string joined;
      for (int32_t i = 0; i < r.count; ++i) {
        if (i) joined += ',';
        joined += std::to_string(links[i]);
      }
      w->NewRecord(r.count, RecordText().integer(r.count).num(r.value).text(joined));
      for (int32_t i = 0; i < r.count; ++i) {
        const int32_t k = links[i];
        // Entry node of link i in travel order: shared with the one before,
        // or for the first link the end away from the second.
        int32_t entry;
        if (i > 0) {
          entry = shared_node(n, links[i - 1], k);
        } else {
          const int32_t s = shared_node(n, k, links[1]);
          entry = s == n.to[k] ? n.from[k] : n.to[k];
        }
        const bool forward = entry == n.from[k];
        double p0 = forward ? 0 : 1, p1 = forward ? 1 : 0;
        if (i == 0) p0 = 0.5;
        if (i == r.count - 1) p1 = 0.5;
        link_part(m, n, k, p0, p1, sec);
        w->AddSection(0, sec);
      }
    });
  }
  w->Close();
  return 0;
}

}  // namespace korvo
