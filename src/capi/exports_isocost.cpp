// Isocost calculations, their result tables, the nearest-target queries and
// the A* weight estimate.
#include "capi/boundary.h"
#include "capi/library.h"
#include "host/progress.h"
#include "isochrones/isocost.h"
#include "korvo.h"
#include "routing/locations.h"

using namespace korvo;

namespace {
bool yes(int16_t v) { return v != 0; }
}  // namespace

// ---- searches ----

KORVO_API(int32_t) IsoCost(int32_t node, double max_cost) {
  return guard_int([&] {
    host::ProgressOwner progress(host::Event::IsoChrone);
    return iso::iso_cost(iso_state(), *calc(), iso::Start::at_node(node), max_cost);
  });
}

KORVO_API(int32_t) IsoCostDyn2(int32_t link, double pos, double max_cost, int32_t approach) {
  return guard_int([&] {
    host::ProgressOwner progress(host::Event::IsoChrone);
    return iso::iso_cost(iso_state(), *calc(), iso::Start::at_position(link, pos, approach), max_cost);
  });
}
KORVO_API(int32_t) IsoCostDyn2A(int32_t link, float pos, float max_cost, int32_t approach) {
  return IsoCostDyn2(link, pos, max_cost, approach);
}
KORVO_API(int32_t) IsoCostDyn(int32_t link, double pos, double max_cost) { return IsoCostDyn2(link, pos, max_cost, 0); }
KORVO_API(int32_t) IsoCostDynA(int32_t link, float pos, float max_cost) { return IsoCostDyn2(link, pos, max_cost, 0); }

KORVO_API(int32_t) IsoCostDynLocationList2(int32_t link, double pos, int32_t count, int32_t approach) {
  return guard_int([&] {
    host::ProgressOwner progress(host::Event::IsoChrone);
    return iso::location_list_all(iso_state(), *calc(), iso::Start::at_position(link, pos, approach), count);
  });
}
KORVO_API(int32_t) IsoCostDynLocationList2A(int32_t link, float pos, int32_t count, int32_t approach) {
  return IsoCostDynLocationList2(link, pos, count, approach);
}
KORVO_API(int32_t) IsoCostDynLocationList(int32_t link, double pos, int32_t count) {
  return IsoCostDynLocationList2(link, pos, count, 0);
}
KORVO_API(int32_t) IsoCostDynLocationListA(int32_t link, float pos, int32_t count) {
  return IsoCostDynLocationList2(link, pos, count, 0);
}

KORVO_API(int32_t) IsoCostDynLocationListN(int32_t link, double pos, int32_t count, int32_t wanted, double max_cost) {
  return guard_int([&] {
    host::ProgressOwner progress(host::Event::IsoChrone);
    return iso::location_list_sorted(iso_state(), *calc(), iso::Start::at_position(link, pos, 0), count, wanted,
                                     max_cost);
  });
}
KORVO_API(int32_t) IsoCostDynLocationListNA(int32_t link, float pos, int32_t count, int32_t wanted, float max_cost) {
  return IsoCostDynLocationListN(link, pos, count, wanted, max_cost);
}

KORVO_API(int32_t) IsoCostNodeList(int32_t node, int32_t count) {
  return guard_int([&] {
    host::ProgressOwner progress(host::Event::IsoChrone);
    return iso::node_list_all(*calc(), node, count);
  });
}

KORVO_API(int32_t) IsoCostNodeListN(int32_t node, int32_t count, int32_t wanted, double max_cost) {
  return guard_int([&] {
    host::ProgressOwner progress(host::Event::IsoChrone);
    return iso::node_list_sorted(*calc(), node, count, wanted, max_cost);
  });
}

KORVO_API(int32_t) IsoCostNodeListNA(int32_t node, int32_t count, int32_t wanted, float max_cost) {
  return IsoCostNodeListN(node, count, wanted, max_cost);
}

KORVO_API(int32_t) IsoCostMulti(int32_t count, double max_cost) {
  return guard_int([&] {
    host::ProgressOwner progress(host::Event::IsoChrone);
    return iso::multi(*calc(), count, max_cost);
  });
}

KORVO_API(int32_t) IsoCostMultiA(int32_t count, float max_cost) { return IsoCostMulti(count, max_cost); }

KORVO_API(void) SetIsoCostOffSet(int16_t on) { calc()->IsoCostOffset = on == 1; }
KORVO_API(int32_t) GetIsoCostOffSet(void) { return calc()->IsoCostOffset ? 1 : 0; }

// ---- nearest targets ----

KORVO_API(int32_t) NearestNode(int32_t node, int32_t count) {
  return guard_int([&] { return iso::nearest_node(*calc(), node, count); });
}

KORVO_API(int32_t) NearestOpen(int32_t node, int32_t* out_node, int32_t* out_link, double* out_cost) {
  return guard_int([&] { return iso::nearest_open(*calc(), node, out_node, out_link, out_cost); });
}

KORVO_API(int32_t) NearestOpenA(int32_t node, int32_t* out_node, int32_t* out_link, float* out_cost) {
  double cost = 0;
  const int32_t rc = NearestOpen(node, out_node, out_link, out_cost ? &cost : nullptr);
  if (out_cost) *out_cost = static_cast<float>(cost);
  return rc;
}

KORVO_API(int32_t) NearestLocation(int32_t link, double pos, int32_t count) {
  return guard_int(
      [&] { return iso::nearest_location(iso_state(), *calc(), iso::Start::at_position(link, pos, 0), count); });
}
KORVO_API(int32_t) NearestLocationA(int32_t link, float pos, int32_t count) { return NearestLocation(link, pos, count); }

KORVO_API(int32_t) NearestOpenDyn(int32_t link, double pos, int32_t* out_node, int32_t* out_link, double* out_cost) {
  return guard_int([&] { return iso::nearest_open_dyn(*calc(), link, pos, out_node, out_link, out_cost); });
}
KORVO_API(int32_t) NearestOpenDynA(int32_t link, float pos, int32_t* out_node, int32_t* out_link, float* out_cost) {
  double cost = 0;
  const int32_t rc = NearestOpenDyn(link, pos, out_node, out_link, out_cost ? &cost : nullptr);
  if (out_cost) *out_cost = static_cast<float>(cost);
  return rc;
}

KORVO_API(double) OptimumAlpha(void) { return guard_double([] { return iso::optimum_alpha(*calc()); }); }
KORVO_API(float) OptimumAlphaA(void) { return guard_single([] { return iso::optimum_alpha(*calc()); }); }

// ---- result tables ----

KORVO_API(int32_t) IsoCostSave(int16_t links, int16_t nodes, int16_t unreached) {
  return guard_int([&] { return iso::save_costs(*calc(), yes(links), yes(nodes), yes(unreached)); });
}

KORVO_API(double) ResultGetNode(int32_t node) { return guard_double([&] { return iso::node_source(*calc(), node); }); }
KORVO_API(float) ResultGetNodeA(int32_t node) { return guard_single([&] { return iso::node_source(*calc(), node); }); }
KORVO_API(double) ResultGetLink(int32_t link) { return guard_double([&] { return iso::link_source(*calc(), link); }); }
KORVO_API(float) ResultGetLinkA(int32_t link) { return guard_single([&] { return iso::link_source(*calc(), link); }); }
KORVO_API(int32_t) ResultSaveNode(void) { return guard_int([] { return iso::save_node_source(*calc()); }); }
KORVO_API(int32_t) ResultSaveLink(void) { return guard_int([] { return iso::save_link_source(*calc()); }); }
KORVO_API(void) ResultDrop(void) { iso::drop_sources(*calc()); }
