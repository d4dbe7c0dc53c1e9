// Driving directions: the steps of all legs walked as one sequence and
// gathered into records by road name, roundabouts, sharp turns and stops.
#include <algorithm>
#include <cmath>
#include <vector>

#include "directions/route_list_run.h"

namespace korvo::directions {

void RouteListRun::write_directions(const std::vector<std::vector<RouteStep>>& legs,
                                    const std::vector<RouteStop>& order) {
  // The whole list as one sequence of steps.
  std::vector<RouteStep> seq;
  auto push_stop = [&](const RouteStop& s) {
    if (via(s.index)) seq.push_back(stop_step(s));
  };
  for (std::size_t k = 0; k < legs.size(); ++k) {
    push_stop(order[k]);
    if (off_net_) seq.push_back(off_network(order[k].coord, order[k].snapped));
    seq.insert(seq.end(), legs[k].begin(), legs[k].end());
    if (off_net_) seq.push_back(off_network(order[k + 1].snapped, order[k + 1].coord));
  }
  push_stop(order.back());

  // Uncounted distance: links flagged count 0 towards a pure-distance value.
  for (RouteStep& s : seq) {
    if (s.kind != StepKind::Link || static_cast<std::size_t>(s.link) >= net_.uncounted_dist.size() ||
        !net_.uncounted_dist[s.link])
      continue;
    if (lay_.cost_dist) s.cost = 0;
    if (lay_.extra_dist) s.extra = 0;
  }

  struct PoiHit {
    double key = 0;
    RecordValues at;
    const TPOI* poi = nullptr;
  };
  const bool node_stops = kind_ == 1;
  const int32_t threshold = st_.sharp_turn;
  auto round_link = [&](const RouteStep* s) { return s && s->kind == StepKind::Link && is_roundabout(net_, s->link); };
  auto touches = [&](int32_t l, int32_t node) { return net_.from[l] == node || net_.to[l] == node; };
  auto angle = [&](const RouteStep& in, const RouteStep& out, int32_t node) -> int32_t {
    if (node == 0 || !touches(in.link, node) || !touches(out.link, node)) return -2;
    const XY a = vertex_next_to_end(base_, in.link, !in.forward, lock_);
    const XY c = vertex_next_to_end(base_, out.link, out.forward, lock_);
    return turn_angle(base_.coord() == LatLong, a.x, a.y, net_.x[node], net_.y[node], c.x, c.y);
  };

  std::vector<const RouteStep*> section;
  std::vector<PoiHit> pois;
  double sec_cost = 0, sec_extra = 0;
  uint32_t sec_name = 0;
  const RouteStep* last_link = nullptr;         // the last link step travelled
  const RouteStep* last_link_before = nullptr;  // ... before the current section's stop step
  int32_t exits = 0;

  auto flush = [&](const RouteStep* next) {
    const RouteStep* tail = section.back();
    int32_t turn;
    if (tail->kind == StepKind::Stop) {
      const TViaEntry* v = via(tail->stop);
      if (!next)
        turn = -3;
      else if (!last_link_before)
        turn = -1;
      else if (next->kind != StepKind::Link)
        turn = -2;
      else if (node_stops)
        turn = angle(*last_link_before, *next, next->entry_node);
      else if (next->link == last_link_before->link)
        turn = next->forward == last_link_before->forward ? 0 : 180;
      else
        turn = -2;
      const RecordValues val = values_of(sec_cost, sec_extra);
      if ((v && !v->text.empty()) || val.time != 0 || val.dist != 0)
        write({}, tail->stop, 0, v ? v->text : std::string(), val, turn);
    } else {
      if (next && round_link(tail) && !round_link(next))
        turn = 360 + exits;
      else if (!next)
        turn = -3;
      else if (next->kind != StepKind::Link)
        turn = -2;
      else if (tail->kind != StepKind::Link)
        turn = -2;
      else if (next->entry_node == 0)
        turn = next->link == tail->link ? (next->forward == tail->forward ? 0 : 180) : -2;
      else
        turn = angle(*tail, *next, next->entry_node);
      std::vector<const RouteStep*> geo;
      for (const RouteStep* s : section)
        if (s->kind != StepKind::Stop) geo.push_back(s);
      write(geo, 0, 0, road_name(sec_name), values_of(sec_cost, sec_extra), turn);
      std::stable_sort(pois.begin(), pois.end(), [](const PoiHit& x, const PoiHit& y) { return x.key < y.key; });
      for (const PoiHit& h : pois) write({}, 0, 0, h.poi->text, h.at, -4, false);
    }
    section.clear();
    pois.clear();
    sec_cost = sec_extra = 0;
  };

  const RouteStep* prev = nullptr;
  uint32_t prev_id = 0;
  for (std::size_t i = 0; i < seq.size(); ++i) {
    const RouteStep& s = seq[i];
    uint32_t id = 0;
    if (s.kind == StepKind::Link) {
      id = road_id(s.link);
      if (is_roundabout(net_, s.link) && prev && prev_id != 0) id = prev_id;
    }
    if (!section.empty()) {
      bool cut = s.kind == StepKind::Stop || section.front()->kind == StepKind::Stop || id != prev_id ||
                 (!round_link(&s) && round_link(prev));
      if (!cut && threshold > 0 && s.kind == StepKind::Link && !round_link(&s) && last_link && s.entry_node != 0) {
        const int32_t h = angle(*last_link, s, s.entry_node);
        cut = (h >= 1 && h <= 180 && h > threshold) || (h >= 181 && h <= 359 && 360 - h > threshold);
      }
      if (cut) flush(&s);
    }
    if (section.empty()) sec_name = id;
    if (!round_link(&s)) exits = 0;
    if (s.kind == StepKind::Stop) last_link_before = last_link;

    if (s.kind == StepKind::Link) {
      if (const TPOIList* list = st_.pois.on_link(s.link)) {
        const RecordValues before = values_of(sec_cost, sec_extra);
        const RecordValues step = values_of(s.cost, s.extra);
        const double lo = std::min(s.a, s.b), hi = std::max(s.a, s.b);
        for (const TPOI& poi : *list) {
          if (!s.whole && (poi.fraction < lo || poi.fraction > hi)) continue;
          const double span = std::fabs(s.b - s.a);
          const double share = span > 0 ? std::fabs(poi.fraction - s.a) / span : 0;
          PoiHit h;
          h.poi = &poi;
          h.at.time = total_.time + before.time + share * step.time;
          h.at.dist = total_.dist + before.dist + share * step.dist;
          h.key = sec_cost + share * s.cost + (lay_.cost_time ? total_.time : total_.dist);
          pois.push_back(h);
        }
      }
      if (round_link(&s) && s.exit_node != 0 && is_exit_node(net_, s.exit_node, st_.exit_mode)) ++exits;
      last_link = &s;
    }
    section.push_back(&s);
    sec_cost += s.cost;
    sec_extra += s.extra;
    prev = &s;
    prev_id = id;
  }
  if (!section.empty()) flush(nullptr);
}

}  // namespace korvo::directions
