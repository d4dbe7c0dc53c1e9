// Service-area polygons: cost-step areas, centre areas and coloured cells
// from a Voronoi diagram of the reached sites, and hull polygons around one
// start. Each operation runs its own search on the calculation object (its
// cost arrays then hold that result), writes one region layer and throws on
// failure; the export boundary turns throws into codes.
//
//   iso::PolyRequest r;
//   r.kind = iso::PolyKind::Steps;  r.file = "areas";  r.centres = 1;
//   iso::voronoi_polygons(state, calc, r);     // steps from calc.Steps
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "isochrones/isocost.h"

namespace korvo::iso {

enum class PolyKind {
  Steps,    // one area (or band) per cost step
  Cells,    // every site's cell coloured by cost
  Centres,  // one area per centre
};

struct PolyRequest {
  PolyKind kind = PolyKind::Steps;
  std::string file;
  int32_t centres = 1;       // NodeList[1..centres]
  bool dyn = false;          // start at (link, pos) instead of the node list
  int32_t link = 0;
  double pos = 0;
  bool bands = false;
  bool fast = false;         // window around the start(s) from the largest step
  double margin = 0;         // extra margin of the fast window
  double wx0 = 0, wy0 = 0, wx1 = 0, wy1 = 0;  // all 0: whole network
  double max_cost = 0;       // cells and centres: cost limit, 0 = none
};

// 0, or a search's negative result; throws KvError for bad arguments.
int32_t voronoi_polygons(IsoState& s, TKVcalc& c, const PolyRequest& r);

// The reach of the Voronoi polygons; negative or non-finite values are ignored.
void set_reach(IsoState& s, double reach);

// Hull polygons of the current step list around node. 0; throws KvError
// (-59 when no step has more than two points).
int32_t hull_polygons(TKVcalc& c, const std::string& file, int32_t node, bool bands, double angle_window);
// Replaces the step list by max_cost * i / steps, i = 1..steps, first.
int32_t hull_polygons_even(TKVcalc& c, const std::string& file, int32_t node, double max_cost, int32_t steps,
                           bool bands, double angle_window);

// Smoothing rounds for one region of rings with these point counts: the
// given number, lowered until the smoothed region stays below
// kMaxSmoothedPoints; 0 (no smoothing) when even one round is too many.
int32_t capped_smoothing(const std::vector<int64_t>& ring_points, int32_t iterations);

// The output path of a user's file name (output_path of gisout); an empty
// name is a file error.
std::string polygon_output_name(const TKorvoBase& b, TGISFormat format, const std::string& file);

}  // namespace korvo::iso
