// The route list: stops routed leg by leg and written as one GIS layer.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "base/errors.h"
#include "base/numtext.h"
#include "directions/route_list_run.h"
#include "gisout/gis_writer.h"
#include "network/coords.h"
#include "network/network.h"
#include "network/roadname.h"
#include "network/spatial.h"
#include "routing/kvcalc.h"
#include "routing/locations.h"

namespace korvo::directions {

std::string time_stamp_text(double datetime, int32_t format) {
  if (!std::isfinite(datetime)) return {};
  if (format == 3) return format_file(datetime);
  const double day = datetime - std::floor(datetime);
  const double h = day * 24;
  int32_t hour = static_cast<int32_t>(h);
  int32_t minute = static_cast<int32_t>(std::lround((h - hour) * 60));
  if (minute >= 60) {
    minute -= 60;
    hour = (hour + 1) % 24;
  }
  hour = std::clamp(hour, 0, 23);
  std::string mm = std::to_string(minute);
  if (minute < 10) mm.insert(0, 1, '0');
  if (format == 1) return std::to_string(hour) + ":" + mm;
  const int32_t h12 = hour % 12 == 0 ? 12 : hour % 12;
  return std::to_string(h12) + ":" + mm + (hour < 12 ? " AM" : " PM");
}

// ---- validation ----

int32_t RouteListRun::validate() {
  const RouteListArgs& a = args_;
  const int32_t m = a.tour_mode;
  if ((m >= -13 && m <= -11) || (m >= -5 && m <= -1)) return kOutOfBounds;
  if (a.kind >= -4 && a.kind <= -2) return kOutOfBounds;
  if (a.detail >= -5 && a.detail <= -2) return kOutOfBounds;
  kind_ = a.kind == 1 ? 1 : a.kind == 3 ? 3 : 2;
  const int32_t cap = kind_ == 1   ? calc_.NodeListCapacity
                      : kind_ == 2 ? calc_.LocationListCapacity
                                   : calc_.PositionListCapacity;
  if (a.count < 2 || a.count > cap) return kOutOfBounds;
  if (a.detail == 3 && a.road_layer == 0) return kOutOfBounds;
  if (!(a.speed >= 0) || !std::isfinite(a.speed)) return kOutOfBounds;
  // Only slots 1..99 exist.
  if (a.road_layer != 0 && !TRoadNames::valid_layer(a.road_layer)) return kOutOfBounds;
  if (a.road_layer != 0 && !base_.roadnames.slot(a.road_layer).is_open()) return kRoadFileNotOpen;
  // A level without a meaning of its own is written as the lowest one.
  detail_ = a.detail >= 1 && a.detail <= 4 ? a.detail : 1;

  for (int32_t i = 1; i <= a.count; ++i) {
    if (kind_ == 1) {
      const int32_t node = static_cast<std::size_t>(i) < calc_.NodeList.size() ? calc_.NodeList[i] : 0;
      if (!net_.valid_node(node)) return kNotInList;
    } else if (kind_ == 2) {
      int32_t l = 0;
      double f = 0;
      if (location_list_get(calc_, i, l, f) != 0 || !net_.valid_link(l)) return kNotInList;
    } else {
      double x = 0, y = 0;
      if (position_list_get(calc_, i, x, y) != 0) return kNotInList;
    }
  }

  const CalcSettings& c = calc_;
  lay_.cost_time = c.CostTime == 1.0f && c.CostDist == 0.0f;
  lay_.cost_dist = c.CostDist == 1.0f && c.CostTime == 0.0f;
  if (!lay_.cost_time && !lay_.cost_dist) return kOnlyShortFast;
  if (calc_.ExtraKept) {
    lay_.extra_dist = lay_.cost_time && c.ExtraDist == 1.0f && c.ExtraTime == 0.0f;
    lay_.extra_time = lay_.cost_dist && c.ExtraTime == 1.0f && c.ExtraDist == 0.0f;
  }
  lay_.id = a.stops;
  lay_.link_id = detail_ == 4;
  lay_.name = a.stops || (detail_ >= 3 && a.road_layer != 0);
  lay_.stamp = a.time_format != 0 && lay_.time();
  lay_.turn = detail_ == 3;
  lay_.time_format = a.time_format;
  return 0;
}

// ---- stops and their order ----

int32_t RouteListRun::prepare_stops(const StopOrderer& order) {
  const int32_t n = args_.count;
  stops_.assign(static_cast<std::size_t>(n) + 1, RouteStop{});
  if (kind_ == 3) {
    for (int32_t i = 1; i <= n; ++i) {
      double x = 0, y = 0;
      position_list_get(calc_, i, x, y);
      LocationHit hit;
      const int32_t rc = snap_location_simple(base_, x, y, hit);
      if (rc != 0) return rc;
      const int32_t set = location_list_set(calc_, i, hit.link, hit.position);
      if (set != 0) return set;
      stops_[i].coord = XY{x, y};
      // The point the link piece starts at, so that the pieces join.
      std::vector<XY> pts;
      full_polyline(net_, hit.link, pts);
      LinkSection(pts, hit.position, 1, base_.coord() == LatLong);
      stops_[i].snapped = pts.front();
    }
    off_net_ = args_.speed > 0;
  }
  for (int32_t i = 1; i <= n; ++i) {
    RouteStop& s = stops_[i];
    s.index = i;
    if (kind_ == 1) {
      s.node = calc_.NodeList[i];
    } else {
      location_list_get(calc_, i, s.link, s.pos);
    }
  }

  const int32_t m = args_.tour_mode;
  const bool keep = m == 3 || m == 4 || n == 2 || ((m == 0 || m == 10) && n == 3);
  std::vector<int32_t>& np = kind_ == 1 ? calc_.NodeListNewPos : calc_.LocationListNewPos;
  std::vector<int32_t>& op = kind_ == 1 ? calc_.NodeListOldPos : calc_.LocationListOldPos;
  if (keep) {
    for (std::vector<int32_t>* v : {&np, &op})
      if (v->size() < static_cast<std::size_t>(n) + 1) v->resize(static_cast<std::size_t>(n) + 1, 0);
    for (int32_t i = 1; i <= n; ++i) np[i] = op[i] = i;
  } else {
    const int32_t rc = order(kind_ == 1 ? 1 : 2, n, m);
    if (rc < 0) return rc;
  }
  return 0;
}

// ---- legs ----

RecordValues RouteListRun::values_of(double cost, double extra) const {
  RecordValues v;
  if (lay_.cost_time) v.time = cost;
  if (lay_.cost_dist) v.dist = cost;
  if (lay_.extra_time) v.time = extra;
  if (lay_.extra_dist) v.dist = extra;
  return v;
}

void RouteListRun::add_link(std::vector<RouteStep>& steps, int32_t link, bool forward, int32_t entry, int32_t exit) {
  RouteStep s;
  s.link = link;
  s.forward = forward;
  s.a = forward ? 0 : 1;
  s.b = forward ? 1 : 0;
  s.entry_node = entry;
  s.exit_node = exit;
  s.cost = calc_.LinkCost(link);
  s.extra = calc_.ExtraKept ? calc_.LinkExtra(link) : 0;
  steps.push_back(s);
}

void RouteListRun::add_piece(std::vector<RouteStep>& steps, int32_t link, double a, double b) {
  RouteStep s;
  s.link = link;
  s.whole = false;
  s.forward = b >= a;
  s.a = a;
  s.b = b;
  s.entry_node = a == 0 ? net_.from[link] : a == 1 ? net_.to[link] : 0;
  s.exit_node = b == 0 ? net_.from[link] : b == 1 ? net_.to[link] : 0;
  const double share = std::fabs(b - a);
  s.cost = share * calc_.LinkCost(link);
  s.extra = calc_.ExtraKept ? share * calc_.LinkExtra(link) : 0;
  steps.push_back(s);
}

RouteStep RouteListRun::off_network(const XY& p, const XY& q) const {
  RouteStep s;
  s.kind = StepKind::OffNet;
  s.p = p;
  s.q = q;
  const double d = network_distance(metric_, p.x, p.y, q.x, q.y);
  const double t = d / args_.speed * 60;
  s.cost = lay_.cost_time ? t : d;
  s.extra = lay_.extra_time ? t : lay_.extra_dist ? d : 0;
  return s;
}

template <class Search>
double RouteListRun::without_hierarchy_on_failure(Search&& search) {
  double c = search();
  if (c < 0 && calc_.hierarchy_on()) {
    calc_.Hierarchy = false;
    try {
      c = search();
    } catch (...) {
      calc_.Hierarchy = true;
      throw;
    }
    calc_.Hierarchy = true;
  }
  return c;
}

bool RouteListRun::route_leg(int32_t leg, const RouteStop& from, const RouteStop& to, std::vector<RouteStep>& steps) {
  steps.clear();
  if (kind_ != 1) return position_leg(leg, from, to, steps);
  if (from.node == to.node) return true;
  const double c = without_hierarchy_on_failure([&] { return calc_.SearchRoute(from.node, to.node); });
  if (c < 0 || calc_.RouteFind(to.node) < 1) return false;
  return add_listed_route(steps);
}

bool RouteListRun::add_listed_route(std::vector<RouteStep>& steps) {
  for (int32_t i = calc_.RouteCount - 1; i >= 1; --i) {
    const int32_t l = std::abs(calc_.RouteLinks[i]);
    if (!net_.valid_link_number(l)) return false;
    const int32_t u = calc_.RouteNodes[i + 1], v = calc_.RouteNodes[i];
    const bool fwd = net_.from[l] != net_.to[l] ? net_.from[l] == u : calc_.RouteLinks[i] > 0;
    add_link(steps, l, fwd, u, v);
  }
  return true;
}

bool RouteListRun::position_leg(int32_t leg, const RouteStop& from, const RouteStop& to,
                                std::vector<RouteStep>& steps) {
  const int32_t last = static_cast<int32_t>(
      args_.tour_mode == 1 || args_.tour_mode == 4 || args_.tour_mode == 11 ? args_.count : args_.count - 1);
  int32_t sa = 0, ea = 0;
  if (leg == 1)
    sa = calc_.RouteApproachStart;
  else if (calc_.RouteApproachFlag)
    sa = arrived_forward_ ? 512 : 1024;
  if (leg == last) ea = calc_.RouteApproachEnd;
  PositionRoute r;
  auto attempt = [&]() {
    double c = SearchRouteFromPosition(calc_, from.link, to.link, from.pos, to.pos, sa, ea, r);
    if (c < 0 && (sa != 0 || ea != 0))
      c = SearchRouteFromPosition(calc_, from.link, to.link, from.pos, to.pos, 0, 0, r);
    return c;
  };
  const double c = without_hierarchy_on_failure(attempt);
  if (c < 0) return false;

  const int32_t a = from.link, b = to.link;
  if (r.node_count == 0) {
    add_piece(steps, a, from.pos, to.pos);
    arrived_forward_ = to.pos >= from.pos;
    return true;
  }
  add_piece(steps, a, from.pos, r.start_side == 1 ? 1.0 : 0.0);
  if (!add_listed_route(steps)) return false;
  add_piece(steps, b, r.end_side == 1 ? 1.0 : 0.0, to.pos);
  arrived_forward_ = r.end_side == 0;
  return true;
}

// ---- writing ----

std::string RouteListRun::road_name(uint32_t id) const {
  if (args_.road_layer == 0 || id == 0) return {};
  return base_.roadnames.slot(args_.road_layer).name(id);
}

uint32_t RouteListRun::road_id(int32_t link) const {
  if (args_.road_layer == 0 || !net_.valid_link_number(link)) return 0;
  return base_.roadnames.slot(args_.road_layer).id_of(link);
}

const TViaEntry* RouteListRun::via(int32_t stop) const {
  if (!args_.stops || stop < 1 || static_cast<std::size_t>(stop) >= calc_.ViaList.size()) return nullptr;
  return &calc_.ViaList[static_cast<std::size_t>(stop)];
}

void RouteListRun::begin_writer() {
  const TGISFormat f = calc_.GISFormat != gf_None ? calc_.GISFormat : base_.gis_format();
  w_ = CreateGISWriter(f, &CalcResultArray());
  w_->FileName = output_path(base_, *w_, args_.file);
  w_->CoordSysText = base_.coordsys();
  w_->EpsgCode = base_.Epsg;
  w_->EpsgKnown = base_.EpsgSet || base_.coord() == LatLong;
  w_->CompactStyle = base_.CompactMIF;
  w_->SetOptimizePLinesSections(true);

  std::size_t width = 1;
  if (args_.road_layer != 0)
    width = std::max<std::size_t>(width, base_.roadnames.slot(args_.road_layer).record_length());
  if (args_.stops)
    for (const TViaEntry& v : calc_.ViaList) width = std::max(width, v.text.size());
  if (detail_ == 3) {
    for (int32_t l = 1; l <= net_.link_count; ++l)
      if (const TPOIList* p = st_.pois.on_link(l))
        for (const TPOI& poi : *p) width = std::max(width, poi.text.size());
  }
  width = std::clamp<std::size_t>(width, 1, 254);

  const RecordLayout& L = lay_;
  const int32_t fields =
      L.id + L.link_id + L.name + (L.time() ? 2 : 0) + L.stamp + (L.dist() ? 2 : 0) + (L.time() && L.dist()) + L.turn;
  w_->Begin(fields, ft_Polyline);
  if (L.id) w_->AddField("ID", fld_Integer, 10, 0);
  if (L.link_id) w_->AddField("LinkID", fld_Integer, 10, 0);
  if (L.name) w_->AddField("Name", fld_Char, static_cast<int32_t>(width), 0);
  if (L.time()) {
    w_->AddField("Time", fld_Float, 15, 1);
    w_->AddField("TotalTime", fld_Float, 15, 1);
  }
  if (L.stamp) {
    if (L.time_format == 3)
      w_->AddField("TimeStamp", fld_Float, 20, 8);
    else
      w_->AddField("TimeStamp", fld_Char, 8, 0);
  }
  if (L.dist()) {
    w_->AddField("Dist", fld_Float, 15, 3);
    w_->AddField("TotalDist", fld_Float, 15, 3);
  }
  if (L.time() && L.dist()) w_->AddField("Speed", fld_Float, 10, 1);
  if (L.turn) w_->AddField("Turn", fld_Integer, 5, 0);
}

void RouteListRun::geometry(const RouteStep& s, TSegments& out) const {
  out.clear();
  if (s.kind == StepKind::OffNet) {
    out.add(s.p.x, s.p.y);
    out.add(s.q.x, s.q.y);
    return;
  }
  std::vector<XY> pts;
  full_polyline(net_, s.link, pts);
  if (s.whole) {
    if (!s.forward) std::reverse(pts.begin(), pts.end());
  } else {
    LinkSection(pts, s.a, s.b, base_.coord() == LatLong);
  }
  for (const XY& p : pts) out.add(p.x, p.y);
}

void RouteListRun::write(const std::vector<const RouteStep*>& sections, int32_t id, int32_t link_id,
                         const std::string& name, RecordValues v, int32_t turn, bool advance) {
  const RecordLayout& L = lay_;
  const double stamp_minutes = total_.time;
  RecordValues after{total_.time + v.time, total_.dist + v.dist};
  if (!advance) {
    after = v;
    v = RecordValues{};
  }
  RecordText t;
  if (L.id) t.integer(id);
  if (L.link_id) t.integer(link_id);
  if (L.name) t.text(name);
  if (L.time()) {
    t.num(rounded(v.time, 10));
    t.num(rounded(after.time, 10));
  }
  if (L.stamp) t.text(time_stamp_text(args_.start + (advance ? stamp_minutes : after.time) / 1440, L.time_format));
  if (L.dist()) {
    t.num(rounded(v.dist, 1000));
    t.num(rounded(after.dist, 1000));
  }
  if (L.time() && L.dist()) t.num(v.time > 0 ? rounded(v.dist / v.time * 60, 10) : 0.0);
  if (L.turn) t.integer(turn);

  std::vector<TSegments> geo;
  for (const RouteStep* s : sections) {
    TSegments seg;
    geometry(*s, seg);
    if (seg.count() >= 2) geo.push_back(std::move(seg));
  }
  w_->NewRecord(static_cast<int32_t>(geo.size()), t.str());
  for (const TSegments& g : geo) w_->AddSection(0, g);
  if (advance) total_ = after;
}

RouteStep RouteListRun::stop_step(const RouteStop& s) const {
  RouteStep st;
  st.kind = StepKind::Stop;
  st.stop = s.index;
  const TViaEntry* v = via(s.index);
  const double minutes = v ? v->value : 0;
  st.cost = lay_.cost_time ? minutes : 0;
  st.extra = lay_.extra_time ? minutes : 0;
  return st;
}

void RouteListRun::write_stop_plain(const RouteStop& s) {
  const TViaEntry* v = via(s.index);
  if (!v) return;
  const RouteStep st = stop_step(s);
  write({}, s.index, 0, v->text, values_of(st.cost, st.extra), 0);
}

void RouteListRun::write_legs(const std::vector<std::vector<RouteStep>>& legs, const std::vector<RouteStop>& order) {
  for (std::size_t k = 0; k < legs.size(); ++k) {
    const RouteStop& from = order[k];
    const RouteStop& to = order[k + 1];
    write_stop_plain(from);
    std::vector<RouteStep> all;
    if (off_net_) all.push_back(off_network(from.coord, from.snapped));
    all.insert(all.end(), legs[k].begin(), legs[k].end());
    if (off_net_) all.push_back(off_network(to.snapped, to.coord));
    if (detail_ == 4) {
      for (const RouteStep& s : all)
        write({&s}, 0, s.kind == StepKind::Link ? s.link : 0, road_name(s.kind == StepKind::Link ? road_id(s.link) : 0),
              values_of(s.cost, s.extra), 0);
      continue;
    }
    // Level 2 writes each off-network piece as a record of its own.
    const bool split = off_net_ && detail_ == 2;
    std::vector<const RouteStep*> secs;
    double cost = 0, extra = 0;
    if (split) write({&all.front()}, 0, 0, "", values_of(all.front().cost, all.front().extra), 0);
    for (std::size_t i = split ? 1 : 0; i < (split ? all.size() - 1 : all.size()); ++i) {
      secs.push_back(&all[i]);
      cost += all[i].cost;
      extra += all[i].extra;
    }
    write(secs, 0, 0, "", values_of(cost, extra), 0);
    if (split) write({&all.back()}, 0, 0, "", values_of(all.back().cost, all.back().extra), 0);
  }
  write_stop_plain(order.back());
}

// ---- the run ----

int32_t RouteListRun::run(const StopOrderer& order, RouteListTotals& totals) {
  int32_t rc = validate();
  if (rc != 0) return rc;
  rc = prepare_stops(order);
  if (rc != 0) return rc;

  const int32_t n = args_.count;
  const int32_t m = args_.tour_mode;
  const int32_t leg_count = (m == 1 || m == 4 || m == 11) ? n : n - 1;
  const std::vector<int32_t>& np = kind_ == 1 ? calc_.NodeListNewPos : calc_.LocationListNewPos;
  if (np.size() < static_cast<std::size_t>(n) + 1) throw KvError(kGeneral);
  std::vector<RouteStop> seq;
  for (int32_t p = 1; p <= n; ++p) {
    const int32_t i = np[p];
    if (i < 1 || i > n) throw KvError(kGeneral);
    seq.push_back(stops_[i]);
  }
  if (leg_count == n) seq.push_back(seq.front());

  // No name would write ".mif" into the working folder.
  if (args_.file.empty()) return kFileError;
  begin_writer();
  std::vector<std::vector<RouteStep>> legs(static_cast<std::size_t>(leg_count));
  arrived_forward_ = true;
  for (int32_t k = 0; k < leg_count; ++k) {
    if (!route_leg(k + 1, seq[k], seq[k + 1], legs[k])) {
      w_->Discard();
      return kSubnet;
    }
  }
  if (detail_ == 3)
    write_directions(legs, seq);
  else
    write_legs(legs, seq);
  w_->Close();
  totals.dist = lay_.dist() ? total_.dist : 0;
  totals.time = lay_.time() ? total_.time : 0;
  return 0;
}

int32_t route_list(TKorvoBase& base, TKVcalc& calc, DirectionsState& st, const RouteListArgs& args,
                   const StopOrderer& order, platform::Lock& coord2_lock, RouteListTotals& totals) {
  totals = RouteListTotals{};
  if (!base.loaded()) return kNotLoaded;
  RouteListRun r(base, calc, st, args, coord2_lock);
  return r.run(order, totals);
}

}  // namespace korvo::directions
