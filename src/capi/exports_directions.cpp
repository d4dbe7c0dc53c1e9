// Driving directions, route lists, roundabouts and points of interest.
#include "base/numtext.h"
#include "capi/boundary.h"
#include "capi/library.h"
#include "directions/directions.h"
#include "host/progress.h"
#include "korvo.h"
#include "network/network.h"
#include "optimisation/tours.h"

using namespace korvo;

namespace {
directions::DirectionsState& state() {
  static directions::DirectionsState s;
  return s;
}

// Both exports: the totals go out as T when the host gave somewhere to put them.
template <class T>
int32_t route_list(const char* file, int32_t tour_mode, int32_t kind, int32_t count, int32_t detail, double speed,
                   double start, int32_t time_format, int32_t stop_flag, int32_t road_layer, T* dist_out,
                   T* time_out) {
  double dist = 0, time = 0;
  const int32_t rc = [&]() -> int32_t {
    if (no_file_name(file)) return refused(kLoadFailed);
    if (!all_finite(speed, start)) return refused(kOutOfBounds);
    return guard_int([&] {
      const CalcAccess c;
      host::ProgressOwner progress(host::Event::Route);
      host::ProgressOwner tour_progress(host::Event::TSP);
      directions::RouteListArgs a;
      a.file = file ? file : "";
      a.tour_mode = tour_mode;
      a.kind = kind;
      a.count = count;
      a.detail = detail;
      a.speed = speed;
      a.start = start;
      a.time_format = time_format;
      a.stops = (stop_flag & 0xFFFF) != 0;
      a.road_layer = road_layer;
      auto order = [&](int32_t list, int32_t n, int32_t mode) -> int32_t {
        optimisation::TourState& ts = tour_state();
        auto run = [&](auto&& stops) {
          return optimisation::run_tour(*c, ts, stops, optimisation::TourSolver::Tsp2, n, mode, ts.route_list_time_limit);
        };
        const double r = list == 1 ? run(optimisation::NodeListStops(*c, kvbase()))
                                   : run(optimisation::LocationListStops(*c, kvbase()));
        return r < 0 ? static_cast<int32_t>(r) : 0;
      };
      directions::RouteListTotals t;
      const int32_t rc = directions::route_list(kvbase(), *c, state(), a, order, process_lock(), t);
      dist = t.dist;
      time = t.time;
      return rc;
    }, kLoadFailed);  // the route-file exports' input/output code
  }();
  if (dist_out) *dist_out = static_cast<T>(dist);
  if (time_out) *time_out = static_cast<T>(time);
  return rc;
}
}  // namespace

KORVO_API(int32_t) RouteList(const char* file, int32_t tour_mode, int32_t kind, int32_t count, int32_t detail,
                             double speed, double start, int32_t time_format, int32_t stop_flag, int32_t road_layer,
                             double* dist, double* time) {
  return route_list(file, tour_mode, kind, count, detail, speed, start, time_format, stop_flag, road_layer, dist, time);
}
KORVO_API(int32_t) RouteListA(const char* file, int32_t tour_mode, int32_t kind, int32_t count, int32_t detail,
                              float speed, float start, int32_t time_format, int32_t stop_flag, int32_t road_layer,
                              float* dist, float* time) {
  return route_list(file, tour_mode, kind, count, detail, speed, start, time_format, stop_flag, road_layer, dist, time);
}

KORVO_API(void) RouteListExitMode(int32_t mode) {
  guard_void([&] {
    if (mode == 0 || mode == 1) state().exit_mode = mode;
  });
}
KORVO_API(void) SetSharpTurnDrivingDirections(int32_t degrees) {
  guard_void([&] {
    if (degrees >= 0) state().sharp_turn = degrees;
  });
}
KORVO_API(int32_t) GetSharpTurnDrivingDirections(void) {
  return guard_int([] { return state().sharp_turn; });
}

KORVO_API(int32_t) Direction0(double x1, double y1, int32_t node, double x2, double y2) {
  if (!all_finite(x1, y1, x2, y2)) return refused(kOutOfBounds);
  return guard_int([&] { return directions::direction_points(kvbase(), x1, y1, node, x2, y2); });
}
KORVO_API(int32_t) Direction0A(const char* x1, const char* y1, int32_t node, const char* x2, const char* y2) {
  return guard_int([&]() -> int32_t {
    double v[4];
    const char* s[4] = {x1, y1, x2, y2};
    for (int i = 0; i < 4; ++i)
      if (!s[i] || !parse_number(s[i], v[i])) return kRecordCount;
    return directions::direction_points(kvbase(), v[0], v[1], node, v[2], v[3]);
  });
}
KORVO_API(int32_t) Direction1(int32_t n1, int32_t n2, int32_t n3) {
  return guard_int([&] { return directions::direction_nodes(kvbase(), n1, n2, n3); });
}
KORVO_API(int32_t) Direction2(int32_t link1, int32_t node, int32_t link2) {
  return guard_int([&] { return directions::direction_links(kvbase(), link1, node, link2, process_lock()); },
                   kLoadFailed);
}

KORVO_API(int32_t) RoundAbout(int32_t link) {
  return guard_int([&] {
    const TKorvoBase& b = kvbase();
    return b.loaded() && directions::is_roundabout(b.net(), link) ? 1 : 0;
  });
}
KORVO_API(int16_t) RoundAboutExitNode(int32_t node) {
  return static_cast<int16_t>(guard_int([&] {
    const TKorvoBase& b = kvbase();
    return b.loaded() && directions::is_exit_node(b.net(), node, 0) ? 1 : 0;
  }));
}

KORVO_API(void) POIAdd(int32_t link, double fraction, const char* text) {
  guard_void([&] {
    const TKorvoBase& b = kvbase();
    if (!b.loaded() || !b.net().valid_link(link)) return;
    if (!all_finite(fraction)) return;
    state().pois.add(b.net().link_count, link, fraction, text ? text : "");
  });
}
KORVO_API(void) POIAddA(int32_t link, float fraction, const char* text) { POIAdd(link, fraction, text); }
KORVO_API(void) POIClear(void) {
  guard_void([] { state().pois.clear(); });
}
