// Routes from and to positions inside links, and the location, position and
// via lists.
#include "base/numtext.h"
#include "capi/boundary.h"
#include "capi/library.h"
#include "host/progress.h"
#include "korvo.h"
#include "platform/usertext.h"
#include "routing/locations.h"

using namespace korvo;

namespace {
template <class T>
void put(T* p, T v) {
  if (p) *p = v;
}
void put_route(const PositionRoute& r, int32_t* ss, int32_t* es, int32_t* count) {
  put(ss, r.start_side);
  put(es, r.end_side);
  put(count, r.node_count);
}
double route_dyn(int32_t a, int32_t b, double s, double e, int32_t sa, int32_t ea, int32_t* ss, int32_t* es,
                 int32_t* count, double* extra) {
  return guard_double([&] {
    const CalcAccess c;
    host::ProgressOwner progress(host::Event::Route);
    PositionRoute r;
    const double v = SearchRouteFromPosition(*c, a, b, s, e, sa, ea, r);
    put_route(r, ss, es, count);
    put(extra, r.extra);
    return v;
  });
}
double route_find_dyn(int32_t link, double f, int32_t* ss, int32_t* es, int32_t* count, double* extra) {
  return guard_double([&] {
    const CalcAccess c;
    PositionRoute r;
    const double v = CostToPosition(*c, link, f, 0, c->StartLink != 0, r);
    put_route(r, ss, es, count);
    put(extra, r.extra);
    return v;
  });
}
double link_cost_dyn(int32_t link, double f) {
  return guard_double([&] {
    const CalcAccess c;
    if (!(f > 0 && f < 1)) {
      c->base()->require_net();
      return static_cast<double>(kOutOfBounds);
    }
    PositionRoute r;
    return CostToPosition(*c, link, f, 0, false, r);
  });
}
double link_cost_dyn2(int32_t link, double f, double* extra, int32_t approach) {
  return guard_double([&] {
    const CalcAccess c;
    c->base()->require_net();
    if (!c->base()->turnmode()) return static_cast<double>(kOnlyTurnmode);
    if (!valid_approach(approach) || link == c->StartLink) return static_cast<double>(kOutOfBounds);
    PositionRoute r;
    const double v = CostToPosition(*c, link, f, approach, false, r);
    put(extra, r.extra);
    return v;
  });
}
double link_extra_dyn(int32_t link, double f) {
  return guard_double([&] {
    const CalcAccess c;
    return ExtraToPosition(*c, link, f, 0);
  });
}
}  // namespace

KORVO_API(double) RouteDyn(int32_t a, int32_t b, double s, double e, int32_t* ss, int32_t* es, int32_t* count,
                           double* extra) {
  return route_dyn(a, b, s, e, 0, 0, ss, es, count, extra);
}
KORVO_API(float) RouteDynA(int32_t a, int32_t b, float s, float e, int32_t* ss, int32_t* es, int32_t* count,
                           float* extra) {
  double x = 0;
  const double v = route_dyn(a, b, s, e, 0, 0, ss, es, count, &x);
  put(extra, static_cast<float>(x));
  return static_cast<float>(v);
}
KORVO_API(double) RouteDyn_Approach(int32_t a, int32_t b, double s, double e, int32_t sa, int32_t ea, int32_t* ss,
                                    int32_t* es, int32_t* count, double* extra) {
  return route_dyn(a, b, s, e, sa, ea, ss, es, count, extra);
}
KORVO_API(float) RouteDyn_ApproachA(int32_t a, int32_t b, float s, float e, int32_t sa, int32_t ea, int32_t* ss,
                                    int32_t* es, int32_t* count, float* extra) {
  double x = 0;
  const double v = route_dyn(a, b, s, e, sa, ea, ss, es, count, &x);
  put(extra, static_cast<float>(x));
  return static_cast<float>(v);
}
KORVO_API(double) RouteFindDyn(int32_t link, double f, int32_t* ss, int32_t* es, int32_t* count, double* extra) {
  return route_find_dyn(link, f, ss, es, count, extra);
}
KORVO_API(float) RouteFindDynA(int32_t link, float f, int32_t* ss, int32_t* es, int32_t* count, float* extra) {
  double x = 0;
  const double v = route_find_dyn(link, f, ss, es, count, &x);
  put(extra, static_cast<float>(x));
  return static_cast<float>(v);
}
KORVO_API(double) GetLinkCostDyn(int32_t link, double f) { return link_cost_dyn(link, f); }
KORVO_API(float) GetLinkCostDynA(int32_t link, float f) { return static_cast<float>(link_cost_dyn(link, f)); }
KORVO_API(double) GetLinkCostDyn2(int32_t link, double f, double* extra, int32_t approach) {
  return link_cost_dyn2(link, f, extra, approach);
}
KORVO_API(float) GetLinkCostDyn2A(int32_t link, float f, float* extra, int32_t approach) {
  double x = 0;
  const double v = link_cost_dyn2(link, f, &x, approach);
  put(extra, static_cast<float>(x));
  return static_cast<float>(v);
}
KORVO_API(double) GetLinkExtraDyn(int32_t link, double f) { return link_extra_dyn(link, f); }
KORVO_API(float) GetLinkExtraDynA(int32_t link, float f) { return static_cast<float>(link_extra_dyn(link, f)); }

KORVO_API(void) SetApproach(int32_t start, int32_t end, int32_t flag) {
  guard_void([&] { set_route_approach(*calc(), start, end, flag); });
}

KORVO_API(int32_t) LocationListSet(int32_t index, int32_t link, double f) {
  return guard_int([&] { return location_list_set(*calc(), index, link, f); });
}
KORVO_API(int32_t) LocationListSetA(int32_t index, int32_t link, float f) { return LocationListSet(index, link, f); }
KORVO_API(int32_t) LocationListGet(int32_t index, int32_t* link, double* f) {
  return guard_int([&] {
    int32_t l = 0;
    double v = 0;
    const int32_t rc = location_list_get(*calc(), index, l, v);
    if (rc == 0) {
      put(link, l);
      put(f, v);
    }
    return rc;
  });
}
KORVO_API(int32_t) LocationListGetA(int32_t index, int32_t* link, float* f) {
  double v = 0;
  const int32_t rc = LocationListGet(index, link, &v);
  if (rc == 0) put(f, static_cast<float>(v));
  return rc;
}
KORVO_API(int32_t) LocationListGetNewPos(int32_t index) {
  return guard_int([&] { return location_list_new_pos(*calc(), index); });
}
KORVO_API(int32_t) LocationListGetOldPos(int32_t index) {
  return guard_int([&] { return location_list_old_pos(*calc(), index); });
}
KORVO_API(int32_t) LocationListLimit(void) { return calc()->LocationListCapacity; }

KORVO_API(int32_t) PositionListSet(int32_t index, double x, double y) {
  return guard_int([&] { return position_list_set(*calc(), index, x, y); });
}
KORVO_API(int32_t) PositionListSetA(int32_t index, const char* x, const char* y) {
  double vx, vy;
  if (!x || !y || !parse_number(x, vx) || !parse_number(y, vy)) return kRecordCount;
  return PositionListSet(index, vx, vy);
}
KORVO_API(int32_t) PositionListGet(int32_t index, double* x, double* y) {
  return guard_int([&] {
    double vx = 0, vy = 0;
    const int32_t rc = position_list_get(*calc(), index, vx, vy);
    if (rc == 0) {
      put(x, vx);
      put(y, vy);
    }
    return rc;
  });
}
KORVO_API(int32_t) PositionListGetA(int32_t index, char** x, char** y) {
  double vx = 0, vy = 0;
  const int32_t rc = PositionListGet(index, &vx, &vy);
  if (rc == 0) {
    const NetworkLockHold hold;
    ResultBuffers& b = buffers();
    copy_to_buffer(b.position_x, 100, format_user(vx));
    copy_to_buffer(b.position_y, 100, format_user(vy));
    put(x, static_cast<char*>(b.position_x));
    put(y, static_cast<char*>(b.position_y));
  }
  return rc;
}

KORVO_API(int32_t) ViaListSet(int32_t index, const char* text, double value) {
  return guard_int([&] { return via_list_set(*calc(), index, text ? text : "", value); });
}
KORVO_API(int32_t) ViaListSetA(int32_t index, const char* text, float value) { return ViaListSet(index, text, value); }
KORVO_API(void) ViaListClear(void) {
  guard_void([] { via_list_clear(*calc()); });
}
