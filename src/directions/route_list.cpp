// The route list: stops routed leg by leg and written as one GIS layer.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "base/errors.h"
#include "base/numtext.h"
#include "directions/directions.h"
#include "gisout/gis_writer.h"
#include "network/coords.h"
#include "network/network.h"
#include "network/roadname.h"
#include "network/spatial.h"
#include "routing/kvcalc.h"
#include "routing/locations.h"

namespace korvo::directions {

std::string time_stamp_text(double datetime, int32_t format) {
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
  const std::string mm = (minute < 10 ? "0" : "") + std::to_string(minute);
  if (format == 1) return std::to_string(hour) + ":" + mm;
  const int32_t h12 = hour % 12 == 0 ? 12 : hour % 12;
  return std::to_string(h12) + ":" + mm + (hour < 12 ? " AM" : " PM");
}

namespace {

// Nearest multiple of 1/scale, halves to even (the default rounding mode).
double rounded(double v, double scale) { return std::nearbyint(v * scale) / scale; }

enum class Kind { Link, OffNet, Stop };

struct Step {
  Kind kind = Kind::Link;
  int32_t link = 0;
  bool forward = true;
  bool whole = true;
  double a = 0, b = 1;                     // fractions travelled, from a to b
  int32_t entry_node = 0, exit_node = 0;   // 0: entered / left at a position
  double cost = 0, extra = 0;
  XY p, q;                                 // an off-network piece
  int32_t stop = 0;                        // stop index of a stop step
};

struct Stop {
  int32_t index = 0;  // in the stop list
  int32_t node = 0;
  int32_t link = 0;
  double pos = 0;
  XY coord, snapped;  // coordinate stops
};

// What the layer's values mean and which fields it has.
struct Layout {
  bool cost_time = false, cost_dist = false;  // the cost is pure time / distance
  bool extra_time = false, extra_dist = false;
  bool time() const { return cost_time || extra_time; }
  bool dist() const { return cost_dist || extra_dist; }
  bool id = false, link_id = false, name = false, stamp = false, turn = false;
  int32_t time_format = 0;
};

struct Values {
  double time = 0, dist = 0;
};

class Run {
 public:
  Run(TKorvoBase& base, TKVcalc& calc, DirectionsState& st, const RouteListArgs& args, platform::Lock& lock)
      : base_(base), calc_(calc), st_(st), args_(args), net_(base.net()), lock_(lock),
        metric_(metric_of(base)) {}

  int32_t run(const StopOrderer& order, RouteListTotals& totals);

 private:
  int32_t validate();
  int32_t prepare_stops(const StopOrderer& order);
  bool route_leg(int32_t leg, const Stop& from, const Stop& to, std::vector<Step>& steps);
  bool position_leg(int32_t leg, const Stop& from, const Stop& to, std::vector<Step>& steps);
  void add_link(std::vector<Step>& steps, int32_t link, bool forward, int32_t entry, int32_t exit);
  void add_piece(std::vector<Step>& steps, int32_t link, double a, double b);
  Step off_network(const XY& p, const XY& q) const;
  Values values_of(double cost, double extra) const;
  void begin_writer();
  void geometry(const Step& s, TSegments& out) const;
  // Writes a record and advances the totals unless it is a POI.
  void write(const std::vector<const Step*>& sections, int32_t id, int32_t link_id, const std::string& name,
             Values v, int32_t turn, bool advance = true);
  const TViaEntry* via(int32_t stop) const;
  Step stop_step(const Stop& s) const;
  void write_stop_plain(const Stop& s);
  void write_legs(const std::vector<std::vector<Step>>& legs, const std::vector<Stop>& order);
  void write_directions(const std::vector<std::vector<Step>>& legs, const std::vector<Stop>& order);
  std::string road_name(uint32_t id) const;
  uint32_t road_id(int32_t link) const;

  TKorvoBase& base_;
  TKVcalc& calc_;
  DirectionsState& st_;
  const RouteListArgs& args_;
  const Network& net_;
  platform::Lock& lock_;
  Metric metric_;
  Layout lay_;
  int32_t kind_ = 1;
  int32_t detail_ = 1;
  bool off_net_ = false;
  std::vector<Stop> stops_;  // by index 1..n
  std::unique_ptr<TGISWrite> w_;
  Values total_;
  bool arrived_forward_ = true;  // direction the previous leg ended in
};

// ---- validation ----

int32_t Run::validate() {
  const RouteListArgs& a = args_;
  const int32_t m = a.tour_mode;
  if ((m >= -13 && m <= -11) || (m >= -5 && m <= -1)) return kOutOfBounds;
  if (a.kind >= -4 && a.kind <= -2) return kOutOfBounds;
  if (a.detail >= -5 && a.detail <= -2) return kOutOfBounds;
  kind_ = a.kind == 1 ? 1 : a.kind == 3 ? 3 : 2;
  const int32_t cap = kind_ == 1 ? calc_.NodeListCapacity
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

int32_t Run::prepare_stops(const StopOrderer& order) {
  const int32_t n = args_.count;
  stops_.assign(static_cast<std::size_t>(n) + 1, Stop{});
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
    Stop& s = stops_[i];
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

Values Run::values_of(double cost, double extra) const {
  Values v;
  if (lay_.cost_time) v.time = cost;
  if (lay_.cost_dist) v.dist = cost;
  if (lay_.extra_time) v.time = extra;
  if (lay_.extra_dist) v.dist = extra;
  return v;
}

void Run::add_link(std::vector<Step>& steps, int32_t link, bool forward, int32_t entry, int32_t exit) {
  Step s;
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

void Run::add_piece(std::vector<Step>& steps, int32_t link, double a, double b) {
  Step s;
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

Step Run::off_network(const XY& p, const XY& q) const {
  Step s;
  s.kind = Kind::OffNet;
  s.p = p;
  s.q = q;
  const double d = network_distance(metric_, p.x, p.y, q.x, q.y);
  const double t = d / args_.speed * 60;
  s.cost = lay_.cost_time ? t : d;
  s.extra = lay_.extra_time ? t : lay_.extra_dist ? d : 0;
  return s;
}

bool Run::route_leg(int32_t leg, const Stop& from, const Stop& to, std::vector<Step>& steps) {
  steps.clear();
  if (kind_ != 1) return position_leg(leg, from, to, steps);
  if (from.node == to.node) return true;
  double c = calc_.SearchRoute(from.node, to.node);
  if (c < 0 && calc_.hierarchy_on()) {
    calc_.Hierarchy = false;
    try {
      c = calc_.SearchRoute(from.node, to.node);
    } catch (...) {
      calc_.Hierarchy = true;
      throw;
    }
    calc_.Hierarchy = true;
  }
  if (c < 0 || calc_.RouteFind(to.node) < 1) return false;
  for (int32_t i = calc_.RouteCount - 1; i >= 1; --i) {
    const int32_t l = std::abs(calc_.RouteLinks[i]);
    if (!net_.valid_link_number(l)) return false;
    const int32_t u = calc_.RouteNodes[i + 1], v = calc_.RouteNodes[i];
    const bool fwd = net_.from[l] != net_.to[l] ? net_.from[l] == u : calc_.RouteLinks[i] > 0;
    add_link(steps, l, fwd, u, v);
  }
  return true;
}

bool Run::position_leg(int32_t leg, const Stop& from, const Stop& to, std::vector<Step>& steps) {
  const int32_t last = static_cast<int32_t>(args_.tour_mode == 1 || args_.tour_mode == 4 || args_.tour_mode == 11
                                                ? args_.count
                                                : args_.count - 1);
  int32_t sa = 0, ea = 0;
  if (leg == 1) sa = calc_.RouteApproachStart;
  else if (calc_.RouteApproachFlag) sa = arrived_forward_ ? 512 : 1024;
  if (leg == last) ea = calc_.RouteApproachEnd;
  PositionRoute r;
  auto attempt = [&]() {
    double c = SearchRouteFromPosition(calc_, from.link, to.link, from.pos, to.pos, sa, ea, r);
    if (c < 0 && (sa != 0 || ea != 0)) c = SearchRouteFromPosition(calc_, from.link, to.link, from.pos, to.pos, 0, 0, r);
    return c;
  };
  double c = attempt();
  if (c < 0 && calc_.hierarchy_on()) {
    calc_.Hierarchy = false;
    try {
      c = attempt();
    } catch (...) {
      calc_.Hierarchy = true;
      throw;
    }
    calc_.Hierarchy = true;
  }
  if (c < 0) return false;

  const int32_t a = from.link, b = to.link;
  if (r.node_count == 0) {
    add_piece(steps, a, from.pos, to.pos);
    arrived_forward_ = to.pos >= from.pos;
    return true;
  }
  add_piece(steps, a, from.pos, r.start_side == 1 ? 1.0 : 0.0);
  for (int32_t i = calc_.RouteCount - 1; i >= 1; --i) {
    const int32_t l = std::abs(calc_.RouteLinks[i]);
    if (!net_.valid_link_number(l)) return false;
    const int32_t u = calc_.RouteNodes[i + 1], v = calc_.RouteNodes[i];
    const bool fwd = net_.from[l] != net_.to[l] ? net_.from[l] == u : calc_.RouteLinks[i] > 0;
    add_link(steps, l, fwd, u, v);
  }
  add_piece(steps, b, r.end_side == 1 ? 1.0 : 0.0, to.pos);
  arrived_forward_ = r.end_side == 0;
  return true;
}

// ---- writing ----

std::string Run::road_name(uint32_t id) const {
  if (args_.road_layer == 0 || id == 0) return {};
  return base_.roadnames.slot(args_.road_layer).name(id);
}

uint32_t Run::road_id(int32_t link) const {
  if (args_.road_layer == 0 || !net_.valid_link_number(link)) return 0;
  return base_.roadnames.slot(args_.road_layer).id_of(link);
}

const TViaEntry* Run::via(int32_t stop) const {
  if (!args_.stops || stop < 1 || static_cast<std::size_t>(stop) >= calc_.ViaList.size()) return nullptr;
  return &calc_.ViaList[static_cast<std::size_t>(stop)];
}

void Run::begin_writer() {
  const TGISFormat f = calc_.GISFormat != gf_None ? calc_.GISFormat : base_.gis_format();
  w_ = CreateGISWriter(f, &CalcResultArray());
  w_->FileName = args_.file;
  w_->CoordSysText = base_.coordsys();
  w_->EpsgCode = base_.Epsg;
  w_->EpsgKnown = base_.EpsgSet || base_.coord() == LatLong;
  w_->CompactStyle = base_.CompactMIF;
  w_->SetOptimizePLinesSections(true);

  std::size_t width = 1;
  if (args_.road_layer != 0) width = std::max<std::size_t>(width, base_.roadnames.slot(args_.road_layer).record_length());
  if (args_.stops)
    for (const TViaEntry& v : calc_.ViaList) width = std::max(width, v.text.size());
  if (detail_ == 3) {
    for (int32_t l = 1; l <= net_.link_count; ++l)
      if (const TPOIList* p = st_.pois.on_link(l))
        for (const TPOI& poi : *p) width = std::max(width, poi.text.size());
  }
  width = std::clamp<std::size_t>(width, 1, 254);

  const Layout& L = lay_;
  const int32_t fields = L.id + L.link_id + L.name + (L.time() ? 2 : 0) + L.stamp + (L.dist() ? 2 : 0) +
                         (L.time() && L.dist()) + L.turn;
  w_->Begin(fields, ft_Polyline);
  if (L.id) w_->AddField("ID", fld_Integer, 10, 0);
  if (L.link_id) w_->AddField("LinkID", fld_Integer, 10, 0);
  if (L.name) w_->AddField("Name", fld_Char, static_cast<int32_t>(width), 0);
  if (L.time()) {
    w_->AddField("Time", fld_Float, 15, 1);
    w_->AddField("TotalTime", fld_Float, 15, 1);
  }
  if (L.stamp) {
    if (L.time_format == 3) w_->AddField("TimeStamp", fld_Float, 20, 8);
    else w_->AddField("TimeStamp", fld_Char, 8, 0);
  }
  if (L.dist()) {
    w_->AddField("Dist", fld_Float, 15, 3);
    w_->AddField("TotalDist", fld_Float, 15, 3);
  }
  if (L.time() && L.dist()) w_->AddField("Speed", fld_Float, 10, 1);
  if (L.turn) w_->AddField("Turn", fld_Integer, 5, 0);
}

void Run::geometry(const Step& s, TSegments& out) const {
  out.clear();
  if (s.kind == Kind::OffNet) {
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

void Run::write(const std::vector<const Step*>& sections, int32_t id, int32_t link_id, const std::string& name,
                Values v, int32_t turn, bool advance) {
  const Layout& L = lay_;
  const double stamp_minutes = total_.time;
  Values after{total_.time + v.time, total_.dist + v.dist};
  if (!advance) {
    after = v;
    v = Values{};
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
  for (const Step* s : sections) {
    TSegments seg;
    geometry(*s, seg);
    if (seg.count() >= 2) geo.push_back(std::move(seg));
  }
  w_->NewRecord(static_cast<int32_t>(geo.size()), t.str());
  for (const TSegments& g : geo) w_->AddSection(0, g);
  if (advance) total_ = after;
}

Step Run::stop_step(const Stop& s) const {
  Step st;
  st.kind = Kind::Stop;
  st.stop = s.index;
  const TViaEntry* v = via(s.index);
  const double minutes = v ? v->value : 0;
  st.cost = lay_.cost_time ? minutes : 0;
  st.extra = lay_.extra_time ? minutes : 0;
  return st;
}

void Run::write_stop_plain(const Stop& s) {
  const TViaEntry* v = via(s.index);
  if (!v) return;
  const Step st = stop_step(s);
  write({}, s.index, 0, v->text, values_of(st.cost, st.extra), 0);
}

void Run::write_legs(const std::vector<std::vector<Step>>& legs, const std::vector<Stop>& order) {
  for (std::size_t k = 0; k < legs.size(); ++k) {
    const Stop& from = order[k];
    const Stop& to = order[k + 1];
    write_stop_plain(from);
    std::vector<Step> all;
    if (off_net_) all.push_back(off_network(from.coord, from.snapped));
    all.insert(all.end(), legs[k].begin(), legs[k].end());
    if (off_net_) all.push_back(off_network(to.snapped, to.coord));
    if (detail_ == 4) {
      for (const Step& s : all)
        write({&s}, 0, s.kind == Kind::Link ? s.link : 0, road_name(s.kind == Kind::Link ? road_id(s.link) : 0),
              values_of(s.cost, s.extra), 0);
      continue;
    }
    // Level 2 writes each off-network piece as a record of its own.
    const bool split = off_net_ && detail_ == 2;
    std::vector<const Step*> secs;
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

// ---- driving directions ----

void Run::write_directions(const std::vector<std::vector<Step>>& legs, const std::vector<Stop>& order) {
  // The whole list as one sequence of steps.
  std::vector<Step> seq;
  auto push_stop = [&](const Stop& s) {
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
  for (Step& s : seq) {
    if (s.kind != Kind::Link || static_cast<std::size_t>(s.link) >= net_.uncounted_dist.size() ||
        !net_.uncounted_dist[s.link])
      continue;
    if (lay_.cost_dist) s.cost = 0;
    if (lay_.extra_dist) s.extra = 0;
  }

  struct PoiHit {
    double key = 0;
    Values at;
    const TPOI* poi = nullptr;
  };
  const bool node_stops = kind_ == 1;
  const int32_t threshold = st_.sharp_turn;
  auto round_link = [&](const Step* s) { return s && s->kind == Kind::Link && is_roundabout(net_, s->link); };
  auto touches = [&](int32_t l, int32_t node) { return net_.from[l] == node || net_.to[l] == node; };
  auto angle = [&](const Step& in, const Step& out, int32_t node) -> int32_t {
    if (node == 0 || !touches(in.link, node) || !touches(out.link, node)) return -2;
    const XY a = vertex_next_to_end(base_, in.link, !in.forward, lock_);
    const XY c = vertex_next_to_end(base_, out.link, out.forward, lock_);
    return turn_angle(base_.coord() == LatLong, a.x, a.y, net_.x[node], net_.y[node], c.x, c.y);
  };

  std::vector<const Step*> section;
  std::vector<PoiHit> pois;
  double sec_cost = 0, sec_extra = 0;
  uint32_t sec_name = 0;
  const Step* last_link = nullptr;       // the last link step travelled
  const Step* last_link_before = nullptr;  // ... before the current section's stop step
  int32_t exits = 0;

  auto flush = [&](const Step* next) {
    const Step* tail = section.back();
    int32_t turn;
    if (tail->kind == Kind::Stop) {
      const TViaEntry* v = via(tail->stop);
      if (!next) turn = -3;
      else if (!last_link_before) turn = -1;
      else if (next->kind != Kind::Link) turn = -2;
      else if (node_stops) turn = angle(*last_link_before, *next, next->entry_node);
      else if (next->link == last_link_before->link) turn = next->forward == last_link_before->forward ? 0 : 180;
      else turn = -2;
      const Values val = values_of(sec_cost, sec_extra);
      if ((v && !v->text.empty()) || val.time != 0 || val.dist != 0)
        write({}, tail->stop, 0, v ? v->text : std::string(), val, turn);
    } else {
      if (next && round_link(tail) && !round_link(next)) turn = 360 + exits;
      else if (!next) turn = -3;
      else if (next->kind != Kind::Link) turn = -2;
      else if (tail->kind != Kind::Link) turn = -2;
      else if (next->entry_node == 0)
        turn = next->link == tail->link ? (next->forward == tail->forward ? 0 : 180) : -2;
      else turn = angle(*tail, *next, next->entry_node);
      std::vector<const Step*> geo;
      for (const Step* s : section)
        if (s->kind != Kind::Stop) geo.push_back(s);
      write(geo, 0, 0, road_name(sec_name), values_of(sec_cost, sec_extra), turn);
      std::stable_sort(pois.begin(), pois.end(), [](const PoiHit& x, const PoiHit& y) { return x.key < y.key; });
      for (const PoiHit& h : pois) write({}, 0, 0, h.poi->text, h.at, -4, false);
    }
    section.clear();
    pois.clear();
    sec_cost = sec_extra = 0;
  };

  const Step* prev = nullptr;
  uint32_t prev_id = 0;
  for (std::size_t i = 0; i < seq.size(); ++i) {
    const Step& s = seq[i];
    uint32_t id = 0;
    if (s.kind == Kind::Link) {
      id = road_id(s.link);
      if (is_roundabout(net_, s.link) && prev && prev_id != 0) id = prev_id;
    }
    if (!section.empty()) {
      bool cut = s.kind == Kind::Stop || section.front()->kind == Kind::Stop || id != prev_id ||
                 (!round_link(&s) && round_link(prev));
      if (!cut && threshold > 0 && s.kind == Kind::Link && !round_link(&s) && last_link && s.entry_node != 0) {
        const int32_t h = angle(*last_link, s, s.entry_node);
        cut = (h >= 1 && h <= 180 && h > threshold) || (h >= 181 && h <= 359 && 360 - h > threshold);
      }
      if (cut) flush(&s);
    }
    if (section.empty()) sec_name = id;
    if (!round_link(&s)) exits = 0;
    if (s.kind == Kind::Stop) last_link_before = last_link;

    if (s.kind == Kind::Link) {
      if (const TPOIList* list = st_.pois.on_link(s.link)) {
        const Values before = values_of(sec_cost, sec_extra);
        const Values step = values_of(s.cost, s.extra);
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

// ---- the run ----

int32_t Run::run(const StopOrderer& order, RouteListTotals& totals) {
  int32_t rc = validate();
  if (rc != 0) return rc;
  rc = prepare_stops(order);
  if (rc != 0) return rc;

  const int32_t n = args_.count;
  const int32_t m = args_.tour_mode;
  const int32_t leg_count = (m == 1 || m == 4 || m == 11) ? n : n - 1;
  const std::vector<int32_t>& np = kind_ == 1 ? calc_.NodeListNewPos : calc_.LocationListNewPos;
  std::vector<Stop> seq;
  for (int32_t p = 1; p <= n; ++p) {
    const int32_t i = np[p];
    if (i < 1 || i > n) throw KvError(kGeneral);
    seq.push_back(stops_[i]);
  }
  if (leg_count == n) seq.push_back(seq.front());

  begin_writer();
  std::vector<std::vector<Step>> legs(static_cast<std::size_t>(leg_count));
  arrived_forward_ = true;
  for (int32_t k = 0; k < leg_count; ++k) {
    if (!route_leg(k + 1, seq[k], seq[k + 1], legs[k])) {
      w_->Discard();
      return kSubnet;
    }
  }
  if (detail_ == 3) write_directions(legs, seq);
  else write_legs(legs, seq);
  w_->Close();
  totals.dist = lay_.dist() ? total_.dist : 0;
  totals.time = lay_.time() ? total_.time : 0;
  return 0;
}

}  // namespace

int32_t route_list(TKorvoBase& base, TKVcalc& calc, DirectionsState& st, const RouteListArgs& args,
                   const StopOrderer& order, platform::Lock& coord2_lock, RouteListTotals& totals) {
  totals = RouteListTotals{};
  if (!base.loaded()) return kNotLoaded;
  Run r(base, calc, st, args, coord2_lock);
  return r.run(order, totals);
}

}  // namespace korvo::directions
