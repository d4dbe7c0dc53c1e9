// The state of one route-list run, shared by the leg and record writing
// (route_list.cpp) and the driving directions (driving_directions.cpp).
#pragma once
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "directions/directions.h"
#include "gisout/gis_writer.h"
#include "network/coords.h"
#include "network/network.h"
#include "routing/kvcalc.h"

namespace korvo::directions {

// Nearest multiple of 1/scale, halves to even (the default rounding mode).
inline double rounded(double v, double scale) { return std::nearbyint(v * scale) / scale; }

enum class StepKind { Link, OffNet, Stop };

struct RouteStep {
  StepKind kind = StepKind::Link;
  int32_t link = 0;
  bool forward = true;
  bool whole = true;
  double a = 0, b = 1;                    // fractions travelled, from a to b
  int32_t entry_node = 0, exit_node = 0;  // 0: entered / left at a position
  double cost = 0, extra = 0;
  XY p, q;           // an off-network piece
  int32_t stop = 0;  // stop index of a stop step
};

struct RouteStop {
  int32_t index = 0;  // in the stop list
  int32_t node = 0;
  int32_t link = 0;
  double pos = 0;
  XY coord, snapped;  // coordinate stops
};

// What the layer's values mean and which fields it has.
struct RecordLayout {
  bool cost_time = false, cost_dist = false;  // the cost is pure time / distance
  bool extra_time = false, extra_dist = false;
  bool time() const { return cost_time || extra_time; }
  bool dist() const { return cost_dist || extra_dist; }
  bool id = false, link_id = false, name = false, stamp = false, turn = false;
  int32_t time_format = 0;
};

struct RecordValues {
  double time = 0, dist = 0;
};

class RouteListRun {
 public:
  RouteListRun(TKorvoBase& base, TKVcalc& calc, DirectionsState& st, const RouteListArgs& args, platform::Lock& lock)
      : base_(base), calc_(calc), st_(st), args_(args), net_(base.net()), lock_(lock), metric_(metric_of(base)) {}

  int32_t run(const StopOrderer& order, RouteListTotals& totals);

 private:
  int32_t validate();
  int32_t prepare_stops(const StopOrderer& order);
  bool route_leg(int32_t leg, const RouteStop& from, const RouteStop& to, std::vector<RouteStep>& steps);
  bool position_leg(int32_t leg, const RouteStop& from, const RouteStop& to, std::vector<RouteStep>& steps);
  // Runs the search again with the hierarchy off when it found nothing with it on.
  template <class Search>
  double without_hierarchy_on_failure(Search&& search);
  // The links of the listed route, from its source on; false on a bad link.
  bool add_listed_route(std::vector<RouteStep>& steps);
  void add_link(std::vector<RouteStep>& steps, int32_t link, bool forward, int32_t entry, int32_t exit);
  void add_piece(std::vector<RouteStep>& steps, int32_t link, double a, double b);
  RouteStep off_network(const XY& p, const XY& q) const;
  RecordValues values_of(double cost, double extra) const;
  void begin_writer();
  void geometry(const RouteStep& s, TSegments& out) const;
  // Writes a record and advances the totals unless it is a POI.
  void write(const std::vector<const RouteStep*>& sections, int32_t id, int32_t link_id, const std::string& name,
             RecordValues v, int32_t turn, bool advance = true);
  const TViaEntry* via(int32_t stop) const;
  RouteStep stop_step(const RouteStop& s) const;
  void write_stop_plain(const RouteStop& s);
  void write_legs(const std::vector<std::vector<RouteStep>>& legs, const std::vector<RouteStop>& order);
  void write_directions(const std::vector<std::vector<RouteStep>>& legs, const std::vector<RouteStop>& order);
  std::string road_name(uint32_t id) const;
  uint32_t road_id(int32_t link) const;

  TKorvoBase& base_;
  TKVcalc& calc_;
  DirectionsState& st_;
  const RouteListArgs& args_;
  const Network& net_;
  platform::Lock& lock_;
  Metric metric_;
  RecordLayout lay_;
  int32_t kind_ = 1;
  int32_t detail_ = 1;
  bool off_net_ = false;
  std::vector<RouteStop> stops_;  // by index 1..n
  std::unique_ptr<TGISWrite> w_;
  RecordValues total_;
  bool arrived_forward_ = true;  // direction the previous leg ended in
};

}  // namespace korvo::directions
