// Routes, the cost model, search results, the route list and the node list.
#include <cstdlib>

#include "capi/boundary.h"
#include "capi/library.h"
#include "host/progress.h"
#include "korvo.h"
#include "network/network.h"
#include "routing/kvcalc.h"

using namespace korvo;

namespace {
bool loaded() { return kvbase().loaded(); }
}  // namespace

KORVO_API(double) Route(const char*, int32_t from, int32_t to) {
  return guard_double([&] {
    host::ProgressOwner progress(host::Event::Route);
    return calc()->SearchRoute(from, to);
  });
}

KORVO_API(float) RouteA(int32_t, int32_t from, int32_t to) {
  return guard_single([&] { return calc()->SearchRoute(from, to); });
}

KORVO_API(int32_t) RouteFind(int32_t node) { return guard_int([&] { return calc()->RouteFind(node); }); }
KORVO_API(int32_t) RouteGetNode(int32_t i) { return calc()->RouteGetNode(i); }
KORVO_API(int32_t) RouteGetLink(int32_t i) { return calc()->RouteGetLink(i); }
KORVO_API(int32_t) RouteReady(void) { return calc()->RouteListed ? 1 : 0; }
KORVO_API(int32_t) BestNode(void) {
  const CalcAccess c;
  if (!loaded()) return 0;
  c->resolve_closest();
  return c->ClosestNode;
}

KORVO_API(void) SetShortest(void) { calc()->SetShortest(); }
KORVO_API(void) SetFastest(void) { calc()->SetFastest(); }

KORVO_API(void) SetCostDist(double v) {
  if (fits_single(v)) calc()->SetCostDist(static_cast<float>(v));
}
KORVO_API(void) SetCostDistA(float v) {
  if (all_finite(v)) calc()->SetCostDist(v);
}
KORVO_API(double) GetCostDist(void) { return calc()->CostDist; }
KORVO_API(float) GetCostDistA(void) { return calc()->CostDist; }
KORVO_API(void) SetCostTime(double v) {
  if (fits_single(v)) calc()->SetCostTime(static_cast<float>(v));
}
KORVO_API(void) SetCostTimeA(float v) {
  if (all_finite(v)) calc()->SetCostTime(v);
}
KORVO_API(double) GetCostTime(void) { return calc()->CostTime; }
KORVO_API(float) GetCostTimeA(void) { return calc()->CostTime; }
KORVO_API(void) SetExtraDist(double v) {
  if (fits_single(v)) calc()->ExtraDist = static_cast<float>(v);
}
KORVO_API(void) SetExtraDistA(float v) {
  if (all_finite(v)) calc()->ExtraDist = v;
}
KORVO_API(double) GetExtraDist(void) { return calc()->ExtraDist; }
KORVO_API(float) GetExtraDistA(void) { return calc()->ExtraDist; }
KORVO_API(void) SetExtraTime(double v) {
  if (fits_single(v)) calc()->ExtraTime = static_cast<float>(v);
}
KORVO_API(void) SetExtraTimeA(float v) {
  if (all_finite(v)) calc()->ExtraTime = v;
}
KORVO_API(double) GetExtraTime(void) { return calc()->ExtraTime; }
KORVO_API(float) GetExtraTimeA(void) { return calc()->ExtraTime; }
KORVO_API(void) SetAlpha(double v) {
  if (fits_single(v)) calc()->SetAlpha(static_cast<float>(v));
}
KORVO_API(void) SetAlphaA(float v) {
  if (all_finite(v)) calc()->SetAlpha(v);
}
KORVO_API(double) GetAlpha(void) { return calc()->Alpha; }
KORVO_API(float) GetAlphaA(void) { return calc()->Alpha; }
KORVO_API(void) SetAddNodes(double v) {
  if (all_finite(v)) calc()->SetAddNodes(v);
}
KORVO_API(void) SetAddNodesA(float v) {
  if (all_finite(v)) calc()->SetAddNodes(v);
}
KORVO_API(double) GetAddNodes(void) { return calc()->AddNodes; }
KORVO_API(float) GetAddNodesA(void) { return static_cast<float>(calc()->AddNodes); }
KORVO_API(void) SetSearchDist(double v) {
  if (all_finite(v)) calc()->SearchDist = v;
}
KORVO_API(void) SetSearchDistA(float v) {
  if (all_finite(v)) calc()->SearchDist = v;
}
KORVO_API(double) GetSearchDist(void) { return calc()->SearchDist; }
KORVO_API(float) GetSearchDistA(void) { return static_cast<float>(calc()->SearchDist); }
KORVO_API(void) SetThreads(int32_t n) {
  if (n >= 0) calc()->MaxThreads = n;
}
KORVO_API(int32_t) GetThreads(void) { return calc()->MaxThreads; }

KORVO_API(double) GetNodeCost(int32_t node) { return guard_double([&] { return calc()->get_node_cost(node); }); }
KORVO_API(float) GetNodeCostA(int32_t node) { return guard_single([&] { return calc()->get_node_cost(node); }); }
KORVO_API(double) GetNodeExtra(int32_t node) { return guard_double([&] { return calc()->get_node_extra(node); }); }
KORVO_API(float) GetNodeExtraA(int32_t node) { return guard_single([&] { return calc()->get_node_extra(node); }); }
KORVO_API(double) GetLinkCost(int32_t link) { return guard_double([&] { return calc()->get_link_cost(link); }); }
KORVO_API(float) GetLinkCostA(int32_t link) { return guard_single([&] { return calc()->get_link_cost(link); }); }
KORVO_API(double) GetLinkExtra(int32_t link) { return guard_double([&] { return calc()->get_link_extra(link); }); }
KORVO_API(float) GetLinkExtraA(int32_t link) { return guard_single([&] { return calc()->get_link_extra(link); }); }

KORVO_API(int32_t) ExtraVarCreate(void) { return guard_int([] { return calc()->ExtraVarCreate(); }); }
KORVO_API(void) ExtraVarDrop(void) { calc()->ExtraVarDrop(); }
KORVO_API(int32_t) ExtraVarExist(void) { return calc()->ExtraKept ? 1 : 0; }

KORVO_API(int32_t) RouteVia(int32_t from, int32_t to, int32_t count) {
  return guard_int([&] { return calc()->RouteVia(from, to, count); });
}

KORVO_API(double) RouteMaxCost(int32_t repeat, int32_t* from, int32_t* to) {
  return guard_double([&] { return calc()->RouteMaxCost(repeat, from, to); });
}

KORVO_API(float) RouteMaxCostA(int32_t repeat, int32_t* from, int32_t* to) {
  return guard_single([&] { return calc()->RouteMaxCost(repeat, from, to); });
}

KORVO_API(int32_t) NodeListSet(int32_t index, int32_t node) {
  return guard_int([&] {
    kvbase().require_net();
    return calc()->node_list_set(index, node);
  });
}

namespace {
int32_t node_list_read(const std::vector<int32_t>& list, int32_t index) {
  if (!loaded()) return kNotLoaded;
  if (index < 1 || index > calc()->NodeListCapacity) return kOutOfBounds;
  return list[static_cast<std::size_t>(index)];
}
}  // namespace

KORVO_API(int32_t) NodeListGet(int32_t index) { return node_list_read(calc()->NodeList, index); }
KORVO_API(int32_t) NodeListGetNewPos(int32_t index) { return node_list_read(calc()->NodeListNewPos, index); }
KORVO_API(int32_t) NodeListGetOldPos(int32_t index) { return node_list_read(calc()->NodeListOldPos, index); }
KORVO_API(int32_t) NodeListLimit(void) { return calc()->NodeListCapacity; }
