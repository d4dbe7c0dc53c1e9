// Travelling salesman and vehicle routing.
#include "base/bounds.h"
#include "capi/boundary.h"
#include "capi/library.h"
#include "host/progress.h"
#include "korvo.h"
#include "network/network.h"
#include "optimisation/tours.h"
#include "routing/kvcalc.h"

using namespace korvo;
using namespace korvo::optimisation;

namespace {

TourState& tours() { return tour_state(); }

double tour(TourSolver solver, int32_t count, int16_t mode, int32_t limit) {
  host::ProgressOwner progress(host::Event::TSP);
  NodeListStops stops(kvcalc(), kvbase());
  return run_tour(kvcalc(), tours(), stops, solver, count, mode, limit);
}

double tour_dyn(int32_t count, int16_t mode, int32_t limit) {
  host::ProgressOwner progress(host::Event::TSP);
  LocationListStops stops(kvcalc(), kvbase());
  return run_tour(kvcalc(), tours(), stops, TourSolver::Tsp2, count, mode, limit);
}

// Runs f on the solver object; -57 without one.
template <class F>
int32_t with_vrp(F&& f) {
  return guard_int([&]() -> int32_t {
    TVRP* v = tours().vrp.get();
    if (!v) return kVrpNotCreated;
    return f(*v);
  });
}

}  // namespace

KORVO_API(double) TSP(int32_t count, int16_t mode) {
  return guard_double([&] { return tour(TourSolver::Tsp, count, mode, 0); });
}
KORVO_API(float) TSPA(int32_t count, int16_t mode) {
  return guard_single([&] { return tour(TourSolver::Tsp, count, mode, 0); });
}
KORVO_API(double) TSPextra(void) { return read_setting([] { return tours().tsp_extra; }); }
KORVO_API(float) TSPextraA(void) { return read_setting([] { return static_cast<float>(tours().tsp_extra); }); }

KORVO_API(double) TSP2(int32_t count, int16_t mode, int32_t time_limit) {
  return guard_double([&] { return tour(TourSolver::Tsp2, count, mode, time_limit); });
}
KORVO_API(float) TSP2A(int32_t count, int16_t mode, int32_t time_limit) {
  return guard_single([&] { return tour(TourSolver::Tsp2, count, mode, time_limit); });
}
KORVO_API(double) TSP2dyn(int32_t count, int16_t mode, int32_t time_limit) {
  return guard_double([&] { return tour_dyn(count, mode, time_limit); });
}
KORVO_API(float) TSP2dynA(int32_t count, int16_t mode, int32_t time_limit) {
  return guard_single([&] { return tour_dyn(count, mode, time_limit); });
}
KORVO_API(double) TSP2extra(void) { return read_setting([] { return tours().tsp2_extra; }); }
KORVO_API(float) TSP2extraA(void) { return read_setting([] { return static_cast<float>(tours().tsp2_extra); }); }

KORVO_API(void) SetATSP(int16_t on) { guard_setting([&] { tours().ATSP = on == 1; }); }
KORVO_API(int32_t) GetATSP(void) { return read_setting([] { return tours().ATSP ? 1 : 0; }); }
KORVO_API(void) SetTSP2TimeLimit(int32_t seconds) {
  guard_setting([&] { tours().route_list_time_limit = seconds; });
}
KORVO_API(void) SetTSP2Improve(int32_t on) { guard_setting([&] { tours().improve = on == 1; }); }
KORVO_API(int32_t) GetTSP2Improve(void) { return read_setting([] { return tours().improve ? 1 : 0; }); }

// ---- vehicle routing ----

KORVO_API(int32_t) VRPcreate(int32_t n) {
  return guard_int([&]() -> int32_t {
    if (!kvbase().loaded()) return kNotLoaded;
    if (n < 3 || n > kMaxVrpCustomers) return kOutOfBounds;
    tours().vrp.reset();
    tours().vrp = std::make_unique<TVRP>(n);
    return 0;
  });
}

KORVO_API(int32_t) VRPcoordinate(int32_t point, double x, double y) {
  return with_vrp([&](TVRP& v) -> int32_t {
    if (point < 0 || point > v.customers() || !all_finite(x, y)) return kOutOfBounds;
    if (kvbase().loaded() && !kvbase().in_window(x, y)) return kOutsideWindow;
    return v.set_coordinate(point, x, y);
  });
}
KORVO_API(int32_t) VRPcoordinateA(int32_t point, float x, float y) { return VRPcoordinate(point, x, y); }

KORVO_API(int32_t) VRPcustomer(int32_t c, double q1, double q2, double s1, double s2) {
  return with_vrp([&](TVRP& v) { return v.set_customer(c, q1, q2, s1, s2); });
}
KORVO_API(int32_t) VRPcustomerA(int32_t c, float q1, float q2, float s1, float s2) {
  return VRPcustomer(c, q1, q2, s1, s2);
}

KORVO_API(int32_t) VRPmatrix(int32_t from, int32_t to, double c1, double c2) {
  return with_vrp([&](TVRP& v) { return v.set_matrix(from, to, c1, c2); });
}
KORVO_API(int32_t) VRPmatrixA(int32_t from, int32_t to, float c1, float c2) { return VRPmatrix(from, to, c1, c2); }

KORVO_API(int32_t) VRPvars(double cap1, double cap2, double lim1, double lim2) {
  return with_vrp([&](TVRP& v) { return v.set_vars(cap1, cap2, lim1, lim2); });
}
KORVO_API(int32_t) VRPvarsA(float cap1, float cap2, float lim1, float lim2) {
  return VRPvars(cap1, cap2, lim1, lim2);
}

KORVO_API(int32_t) VRPrunCut(int32_t mode) {
  return with_vrp([&](TVRP& v) {
    v.set_improve(tours().improve);
    return v.run_cut(mode);
  });
}
KORVO_API(int32_t) VRPrunSweep(int32_t mode) {
  return with_vrp([&](TVRP& v) {
    v.set_improve(tours().improve);
    return v.run_sweep(mode);
  });
}
KORVO_API(int32_t) VRPrunGrow(int32_t mode, double first, double last, int32_t trials, double* best) {
  return with_vrp([&](TVRP& v) -> int32_t {
    if (trials > kMaxVrpTrials || !all_finite(first, last)) return kOutOfBounds;
    host::ProgressOwner progress(host::Event::TSP);
    double b = 0;
    v.set_improve(tours().improve);
    TKVcalc& c = kvcalc();
    const int32_t rc = v.run_grow(mode, first, last, trials, &b, [&c](int32_t percent) {
      if (!c.OnTSPprogress) return false;
      bool stop = false;
      c.OnTSPprogress(percent, stop);
      return stop;
    });
    if (rc == 0 && best) *best = b;
    return rc;
  });
}
KORVO_API(int32_t) VRPrunGrowA(int32_t mode, float first, float last, int32_t trials, float* best) {
  double b = 0;
  const int32_t rc = VRPrunGrow(mode, first, last, trials, &b);
  if (rc == 0 && best) *best = static_cast<float>(b);
  return rc;
}

KORVO_API(int32_t) VRPresults(int32_t* routes, double* total1, double* total2) {
  return with_vrp([&](TVRP& v) {
    if (routes) *routes = v.route_count();
    if (total1) *total1 = v.total1();
    if (total2) *total2 = v.total2();
    return 0;
  });
}
KORVO_API(int32_t) VRPresultsA(int32_t* routes, float* total1, float* total2) {
  double a = 0, b = 0;
  const int32_t rc = VRPresults(routes, &a, &b);
  if (rc == 0) {
    if (total1) *total1 = static_cast<float>(a);
    if (total2) *total2 = static_cast<float>(b);
  }
  return rc;
}

KORVO_API(int32_t) VRPresultsRoute(int32_t route, int32_t* points, double* cost1, double* cost2, double* q1,
                                   double* q2) {
  return with_vrp([&](TVRP& v) -> int32_t {
    if (route < 1 || route > v.route_count()) return kOutOfBounds;
    const TVRP::Route& r = v.route(route);
    if (points) *points = static_cast<int32_t>(r.points.size());
    if (cost1) *cost1 = r.cost1;
    if (cost2) *cost2 = r.cost2;
    if (q1) *q1 = r.q1;
    if (q2) *q2 = r.q2;
    return 0;
  });
}
KORVO_API(int32_t) VRPresultsRouteA(int32_t route, int32_t* points, float* cost1, float* cost2, float* q1,
                                    float* q2) {
  double v[4] = {};
  const int32_t rc = VRPresultsRoute(route, points, &v[0], &v[1], &v[2], &v[3]);
  if (rc == 0) {
    float* out[4] = {cost1, cost2, q1, q2};
    for (int i = 0; i < 4; ++i)
      if (out[i]) *out[i] = static_cast<float>(v[i]);
  }
  return rc;
}

KORVO_API(int32_t) VRPresultsRouteIndex(int32_t route, int32_t k) {
  return with_vrp([&](TVRP& v) -> int32_t {
    if (route < 1 || route > v.route_count()) return kOutOfBounds;
    const TVRP::Route& r = v.route(route);
    if (k < 1 || k > static_cast<int32_t>(r.points.size())) return kOutOfBounds;
    return r.points[static_cast<std::size_t>(k) - 1];
  });
}

KORVO_API(void) VRPdrop(void) {
  guard_void([] { tours().vrp.reset(); });
}
