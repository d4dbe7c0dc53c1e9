// Tours over the stops of a list, on the loaded network: cost matrices from
// one-to-all searches or straight lines, solved by the matrix solvers.
#pragma once
#include <cstdint>
#include <memory>

#include "optimisation/tsp.h"
#include "optimisation/vrp.h"
#include "routing/cost_matrix.h"

namespace korvo {
class TKVcalc;
class TKorvoBase;
}  // namespace korvo

namespace korvo::optimisation {

// Tour and vehicle-routing state that lives between calls.
struct TourState {
  float tsp_extra = 0;               // extra total of the last TSP
  float tsp2_extra = 0;              // extra total of the last TSP2
  int32_t route_list_time_limit = 0; // seconds, used by the route list
  bool improve = false;              // opt-in stronger improvement within the time limit
  bool ATSP = false;                 // TSP2 solves asymmetric costs
  std::unique_ptr<TVRP> vrp;
};

// The stops a tour runs through. A location-based list fits behind the
// same interface.
class StopSet {
 public:
  virtual ~StopSet() = default;
  virtual int32_t capacity() const = 0;
  // False when entry i refers to nothing in the current network.
  virtual bool defined(int32_t i) const = 0;
  // Network cost i -> j (negative: the route's error code); *extra gets the
  // extra value at j when an extra cost is kept.
  virtual float leg(int32_t i, int32_t j, float* extra) = 0;
  virtual double straight(int32_t i, int32_t j) const = 0;
  // Where stop i is, as a matrix end.
  virtual MatrixPlace place(int32_t i) const = 0;
  // Two different entries at the same place.
  virtual bool same_place(int32_t i, int32_t j) const = 0;
  virtual bool extra_kept() const = 0;
  // Order arrays: filled after a solve.
  virtual void set_order(const std::vector<int32_t>& order, int32_t count, bool rewrite_list) = 0;
  virtual void identity_order(int32_t count) = 0;
};

// The node list of the calculation object as stops.
class NodeListStops : public StopSet {
 public:
  NodeListStops(TKVcalc& calc, TKorvoBase& base) : calc_(calc), base_(base) {}
  int32_t capacity() const override;
  bool defined(int32_t i) const override;
  float leg(int32_t i, int32_t j, float* extra) override;
  double straight(int32_t i, int32_t j) const override;
  MatrixPlace place(int32_t i) const override;
  bool same_place(int32_t i, int32_t j) const override;
  bool extra_kept() const override;
  void set_order(const std::vector<int32_t>& order, int32_t count, bool rewrite_list) override;
  void identity_order(int32_t count) override;

 private:
  TKVcalc& calc_;
  TKorvoBase& base_;
};

// The location list of the calculation object as stops: costs between the
// positions inside links.
class LocationListStops : public StopSet {
 public:
  LocationListStops(TKVcalc& calc, TKorvoBase& base) : calc_(calc), base_(base) {}
  int32_t capacity() const override;
  bool defined(int32_t i) const override;
  float leg(int32_t i, int32_t j, float* extra) override;
  double straight(int32_t i, int32_t j) const override;
  MatrixPlace place(int32_t i) const override;
  bool same_place(int32_t i, int32_t j) const override;
  bool extra_kept() const override;
  void set_order(const std::vector<int32_t>& order, int32_t count, bool rewrite_list) override;
  void identity_order(int32_t count) override;

 private:
  int32_t link(int32_t i) const;
  double pos(int32_t i) const;
  TKVcalc& calc_;
  TKorvoBase& base_;
};

// TSP (solver Tsp) or TSP2 (Tsp2) over stops 1..count: the tour cost or a
// negative code. Throws only on failures the boundary maps (memory, ...).
double run_tour(TKVcalc& calc, TourState& st, StopSet& stops, TourSolver solver, int32_t count, int32_t mode,
                int32_t time_limit);

}  // namespace korvo::optimisation
