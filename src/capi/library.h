// The two process-wide objects and the state every export shares.
#pragma once
#include "isochrones/isocost.h"
#include "network/kvbase.h"
#include "optimisation/tours.h"
#include "routing/kvcalc.h"

namespace korvo {

TKorvoBase& kvbase();
TKVcalc& kvcalc();
// Tours and vehicle routing between calls.
optimisation::TourState& tour_state();
// Isocost and the service areas: starts inside links go through locations.
iso::IsoState& iso_state();

// Result text buffers (capacity characters + a terminating zero). The text
// stays valid until the next call that uses the same buffer.
struct ResultBuffers {
  char node_x[25 + 1];
  char node_y[25 + 1];
  char snapped_x[100 + 1], snapped_y[100 + 1];
  char position_x[100 + 1], position_y[100 + 1];
  char road_name[240 + 1];
  char error[240 + 1];
  char coordsys[240 + 1];
  char extern_id[100 + 1];
};
ResultBuffers& buffers();

// The process-wide lock (reading coord2.bin for driving directions).
platform::Lock& process_lock();
// The calculation object's own lock (see CalcAccess).
platform::Lock& calc_lock();

}  // namespace korvo
