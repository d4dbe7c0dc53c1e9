#include "optimisation/tours.h"

#include <algorithm>

#include "base/bounds.h"
#include "base/errors.h"
#include "network/coords.h"
#include "network/kvbase.h"
#include "network/network.h"
#include "network/spatial.h"
#include "routing/kvcalc.h"
#include "routing/locations.h"

namespace korvo::optimisation {

// ---- node list ----

int32_t NodeListStops::capacity() const { return calc_.NodeListCapacity; }

bool NodeListStops::defined(int32_t i) const { return base_.require_net().valid_node(calc_.NodeList[i]); }

float NodeListStops::leg(int32_t i, int32_t j, float* extra) {
  const int32_t to = calc_.NodeList[j];
  const float c = calc_.SearchRoute(calc_.NodeList[i], to);
  if (extra) *extra = c >= 0 && calc_.ExtraKept ? calc_.node_extra(to) : 0;
  return c;
}

double NodeListStops::straight(int32_t i, int32_t j) const {
  const Network& n = base_.require_net();
  const int32_t a = calc_.NodeList[i], b = calc_.NodeList[j];
  return network_distance(metric_of(base_), n.x[a], n.y[a], n.x[b], n.y[b]);
}

MatrixPlace NodeListStops::place(int32_t i) const { return MatrixPlace{calc_.NodeList[i], 0, 0}; }

bool NodeListStops::same_place(int32_t i, int32_t j) const { return calc_.NodeList[i] == calc_.NodeList[j]; }

bool NodeListStops::extra_kept() const { return calc_.ExtraKept; }

void NodeListStops::identity_order(int32_t count) {
  for (int32_t k = 1; k <= count; ++k) calc_.NodeListNewPos[k] = calc_.NodeListOldPos[k] = k;
}

void NodeListStops::set_order(const std::vector<int32_t>& order, int32_t count, bool rewrite_list) {
  if (rewrite_list) {
    const std::vector<int32_t> old(calc_.NodeList.begin(), calc_.NodeList.begin() + count + 1);
    for (int32_t p = 1; p <= count; ++p) {
      calc_.NodeList[p] = old[order[p]];
      calc_.NodeListOldPos[p] = order[p];
      calc_.NodeListNewPos[order[p]] = p;
    }
  } else {
    for (int32_t p = 1; p <= count; ++p) {
      calc_.NodeListNewPos[p] = order[p];
      calc_.NodeListOldPos[order[p]] = p;
    }
  }
}

// ---- location list ----

int32_t LocationListStops::link(int32_t i) const { return calc_.LocationLinks[i]; }
double LocationListStops::pos(int32_t i) const { return calc_.LocationFractions[i]; }

int32_t LocationListStops::capacity() const { return calc_.LocationListCapacity; }

bool LocationListStops::defined(int32_t i) const {
  int32_t l = 0;
  double f = 0;
  return location_list_get(calc_, i, l, f) == 0 && l != 0;
}

float LocationListStops::leg(int32_t i, int32_t j, float* extra) {
  PositionRoute r;
  const double c = SearchRouteFromPosition(calc_, link(i), link(j), pos(i), pos(j), 0, 0, r);
  if (extra) *extra = c >= 0 && calc_.ExtraKept ? static_cast<float>(r.extra) : 0;
  return static_cast<float>(c);
}

double LocationListStops::straight(int32_t i, int32_t j) const {
  return LocationAirDistance(base_, link(i), pos(i), link(j), pos(j));
}

MatrixPlace LocationListStops::place(int32_t i) const { return MatrixPlace{0, link(i), pos(i)}; }

bool LocationListStops::same_place(int32_t i, int32_t j) const { return link(i) == link(j) && pos(i) == pos(j); }

bool LocationListStops::extra_kept() const { return calc_.ExtraKept; }

void LocationListStops::identity_order(int32_t count) {
  // The list's arrays are allocated only when an entry is set.
  for (std::vector<int32_t>* v : {&calc_.LocationListNewPos, &calc_.LocationListOldPos})
    if (v->size() < static_cast<std::size_t>(count) + 1) v->resize(static_cast<std::size_t>(count) + 1, 0);
  for (int32_t k = 1; k <= count; ++k) calc_.LocationListNewPos[k] = calc_.LocationListOldPos[k] = k;
}

void LocationListStops::set_order(const std::vector<int32_t>& order, int32_t count, bool) {
  for (int32_t p = 1; p <= count; ++p) {
    calc_.LocationListNewPos[p] = order[p];
    calc_.LocationListOldPos[order[p]] = p;
  }
}

// ---- the operation ----

namespace {

// Relays the solver's progress to the calculation object's cancellable TSP report.
class CalcControl : public TourControl {
 public:
  explicit CalcControl(TKVcalc& c) : c_(c) {}
  bool report(int32_t percent) override {
    if (!c_.OnTSPprogress) return false;
    bool stop = false;
    c_.OnTSPprogress(percent, stop);
    return stop;
  }
  bool reporting() const override { return static_cast<bool>(c_.OnTSPprogress); }

 private:
  TKVcalc& c_;
};

}  // namespace

double run_tour(TKVcalc& calc, TourState& st, StopSet& stops, TourSolver solver, int32_t count, int32_t mode_in,
                int32_t time_limit) {
  const bool tsp = solver == TourSolver::Tsp;
  if (!calc.base() || !calc.base()->loaded()) return kNotLoaded;
  if (count < 2 || count > stops.capacity() || count > kMaxTourStops) return kOutOfBounds;
  stops.identity_order(count);
  for (int32_t i = 1; i <= count; ++i)
    if (!stops.defined(i)) return kNotInList;

  const int32_t mode = normalised_mode(mode_in);
  const int32_t kind = mode % 10;
  const bool straight = mode >= 10;
  float& extra_out = tsp ? st.tsp_extra : st.tsp2_extra;
  const bool keep_extra = stops.extra_kept();

  // Few stops: the legs directly.
  const bool direct = count == 2 || (count == 3 && (mode == 0 || mode == 10 || mode == 11));
  if (direct) {
    std::vector<std::pair<int32_t, int32_t>> legs;
    if (count == 2) {
      legs.push_back({1, 2});
      if (kind == 1) legs.push_back({2, 1});
    } else {
      legs = {{1, 2}, {2, 3}};
      if (mode == 11) legs.push_back({3, 1});
    }
    double total = 0, extra = 0;
    for (auto [a, b] : legs) {
      if (straight) {
        total += stops.straight(a, b);
        continue;
      }
      float e = 0;
      const float c = stops.leg(a, b, &e);
      if (c < 0) {
        if (!tsp && count == 2 && kind != 1) return c;
        return kSubnet;
      }
      total += c;
      extra += e;
    }
    extra_out = static_cast<float>(straight ? total : (keep_extra ? extra : 0));
    return static_cast<float>(total);
  }

  CalcControl control(calc);
  CostMatrix cost(count), ext(count);
  if (straight) {
    for (int32_t i = 1; i <= count; ++i)
      for (int32_t j = 1; j <= count; ++j)
        if (i != j) cost.at(i, j) = ext.at(i, j) = static_cast<float>(stops.straight(i, j));
  } else {
    if (!tsp && control.report(0)) return kCancelled;
    MatrixRequest req;
    for (int32_t i = 1; i <= count; ++i) req.sources.push_back(stops.place(i));
    req.targets = req.sources;
    req.rule = tsp ? StopAllTargets : StopAllTargetsTour;
    req.progress_start = 0;
    req.progress_end = 30;
    req.check_row = [count](int32_t r, const float* row) {
      for (int32_t j = 0; j < count; ++j)
        if (j != r && row[j] >= kNoLink) return static_cast<int32_t>(kSubnet);
      return int32_t{0};
    };
    // Straight into the solver's matrices, whose rows and columns start at 1.
    const std::size_t stride = static_cast<std::size_t>(count) + 1;
    const int32_t rc = cost_matrix(calc, req, &cost.at(1, 1), keep_extra ? &ext.at(1, 1) : nullptr, stride);
    if (rc != 0) return rc;
    for (int32_t i = 1; i <= count; ++i) cost.at(i, i) = ext.at(i, i) = 0;
  }
  if (tsp)
    for (int32_t i = 1; i <= count; ++i)
      for (int32_t j = i + 1; j <= count; ++j)
        if (stops.same_place(i, j)) cost.at(i, j) = cost.at(j, i) = 0.001f;

  TourOptions opt;
  opt.solver = solver;
  opt.mode = mode;
  opt.asymmetric = !tsp && st.ATSP;
  opt.time_limit = tsp ? 0 : time_limit;
  opt.improve = !tsp && st.improve;
  opt.control = tsp ? nullptr : &control;
  const TourResult r = solve_tour(cost, opt);

  stops.set_order(r.order, count, tsp);
  double extra = 0;
  if (keep_extra || straight) {
    for (int32_t p = 1; p < count; ++p) extra += ext.at(r.order[p], r.order[p + 1]);
    if (kind == 1) extra += ext.at(r.order[count], r.order[1]);
  }
  extra_out = static_cast<float>(extra);
  if (!tsp) control.report(0);
  return static_cast<float>(r.cost);
}

}  // namespace korvo::optimisation
