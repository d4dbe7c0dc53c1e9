// Isochrone results as line and cell layers: every link cut at the cost
// steps (iso links), every link split between the centres that serve it, and
// a grid of cells each taking the cost and centre of its nearest node.
//
// Each operation runs its own calculation on the calculation object, then
// writes one layer through the GIS writer in the calculation object's format:
//
//   c.StepsAdd(5); c.StepsAdd(10);
//   iso::iso_link2(c, "/out/links", 1);       // from NodeList[1], cut at 5 and 10
//   iso::iso_grid(c, 2, x0, y0, x1, y1, 50, 80, 0);  // <dir>/isogrid
//
// Failures throw KvError with their code (or FileError when the layer cannot
// be written); the exports turn them into results.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "routing/kvcalc.h"

namespace korvo::iso {

// Share of the progress bar the calculation takes for n centres, in percent.
int32_t link_progress_share(int32_t n);

// Index of the step piece a run belongs to, and where it ends. A run from
// fraction u to w entered at cost e over a link of cost L is cut wherever
// its cost reaches a step; pieces beyond the largest step are dropped.
struct RunPiece {
  int32_t step = 0;  // 0-based step index
  double t1 = 0, t2 = 0;  // fractions, in the direction of travel
  double cost1 = 0, cost2 = 0;
};
void cut_run(const std::vector<double>& steps, double u, double w, double e, double L, std::vector<RunPiece>& out);

// Entries 1..n of the node list as centres; the steps' largest value bounds
// the search.
int32_t iso_link2(TKVcalc& c, const std::string& file, int32_t n);
// From a position on a link (approach 0).
int32_t iso_link2_dyn(TKVcalc& c, const std::string& file, int32_t link, double pos);
// Every link split between the centres that serve it.
int32_t iso_link4(TKVcalc& c, const std::string& file, int32_t n);
// nx x ny cells over the rectangle, equal neighbours along y merged; g > 0
// rounds costs to multiples of g.
int32_t iso_grid(TKVcalc& c, int32_t n, double xmin, double ymin, double xmax, double ymax, int32_t ny, int32_t nx,
                 double g);

// Colour (MapInfo number) of step or centre index i, from the 15 ID colours.
int32_t link_colour(int32_t i);

}  // namespace korvo::iso
