// Loading, unloading and topology queries of the network; the file-set key.
#include <cmath>
#include <cstdlib>

#include "capi/boundary.h"
#include "capi/library.h"
#include "base/numtext.h"
#include "platform/usertext.h"
#include "host/progress.h"
#include "korvo.h"
#include "network/coord3.h"
#include "network/load.h"
#include "network/network.h"
#include "network/topology.h"

using namespace korvo;

namespace {

const Network& net_or_throw() { return kvbase().require_net(); }

int32_t checked_node(const Network& n, int32_t node) {
  check(n.valid_node(node), kOutOfBounds);
  return node;
}

int32_t checked_link(const Network& n, int32_t link) {
  check(n.valid_link(link), kOutOfBounds);
  return link;
}

double node_coord(int32_t node, bool want_x) {
  return guard_double([&] {
    const Network& n = net_or_throw();
    checked_node(n, node);
    return want_x ? n.x[node] : n.y[node];
  });
}

float link_dist(int32_t link) {
  const Network& n = net_or_throw();
  checked_link(n, link);
  return std::fabs(n.length[link]) / kvbase().unit_factor();
}

}  // namespace

KORVO_API(void) SetEncryptionKey(int32_t key) { guard_setting([&] { kvbase().set_encryption_key(key); }); }

KORVO_API(int32_t) GetEncryptionKey(void) { return read_setting([&] { return kvbase().encryption_key(); }); }

KORVO_API(int32_t) NWLoad(const char*) {
  return guard_int([] {
    host::ProgressOwner progress(host::Event::NWLoad);
    load_network(kvbase());
    return 0;
  }, kLoadFailed);
}

KORVO_API(void) NWUnLoad(void) {
  guard_void([] { kvbase().unload(); });
}

KORVO_API(int32_t) NWLoaded(void) {
  const NetworkLockHold hold;
  return kvbase().loaded() ? 1 : 0;
}

KORVO_API(int32_t) LinkMax(void) {
  return guard_int([] { return net_or_throw().link_count; });
}

KORVO_API(int32_t) NodeMax(void) {
  return guard_int([] { return net_or_throw().node_count; });
}

KORVO_API(int32_t) CheckLink(int32_t link) {
  const NetworkLockHold hold;
  return kvbase().loaded() && kvbase().net().valid_link(link) ? 1 : 0;
}

KORVO_API(int32_t) CheckNode(int32_t node) {
  const NetworkLockHold hold;
  return kvbase().loaded() && kvbase().net().valid_node(node) ? 1 : 0;
}

KORVO_API(int32_t) Link2FromNode(int32_t link) {
  return guard_int([&] {
    const Network& n = net_or_throw();
    return n.from[checked_link(n, link)];
  });
}

KORVO_API(int32_t) Link2ToNode(int32_t link) {
  return guard_int([&] {
    const Network& n = net_or_throw();
    return n.to[checked_link(n, link)];
  });
}

KORVO_API(int32_t) Valency(int32_t node) {
  return guard_int([&] {
    const Network& n = net_or_throw();
    return n.valency(checked_node(n, node));
  });
}

KORVO_API(int32_t) Node2Link(int32_t node, int32_t k) {
  return guard_int([&] {
    const Network& n = net_or_throw();
    checked_node(n, node);
    check(k >= 1 && k <= n.valency(node), kOutOfBounds);
    return std::abs(n.links_of(node)[k - 1]);
  });
}

KORVO_API(double) NodeCoordX(int32_t node) { return node_coord(node, true); }

KORVO_API(double) NodeCoordY(int32_t node) { return node_coord(node, false); }

KORVO_API(const char*) NodeCoordXA(int32_t node) {
  char* buf = buffers().node_x;
  copy_to_buffer(buf, 25, format_user(node_coord(node, true)));
  return buf;
}

KORVO_API(const char*) NodeCoordYA(int32_t node) {
  char* buf = buffers().node_y;
  copy_to_buffer(buf, 25, format_user(node_coord(node, false)));
  return buf;
}

KORVO_API(double) GetLinkDist(int32_t link) {
  return guard_double([&] { return link_dist(link); });
}

KORVO_API(float) GetLinkDistA(int32_t link) {
  return guard_single([&] { return link_dist(link); });
}

KORVO_API(double) NetworkLength(void) {
  return guard_double([] { return network_length(net_or_throw()) / kvbase().unit_factor(); });
}

KORVO_API(int32_t) CoordinateExtractCount(int32_t link) {
  return guard_int([&] {
    const Network& n = net_or_throw();
    return n.coord3 ? n.coord3->vertex_count(link) : kNoCoord3;
  });
}

KORVO_API(int32_t) CoordinateExtract(int32_t link, int32_t k, double* x, double* y) {
  if (x) *x = 0;
  if (y) *y = 0;
  return guard_int([&] {
    const Network& n = net_or_throw();
    if (!n.coord3) return static_cast<int32_t>(kNoCoord3);
    double vx = 0, vy = 0;
    const int32_t code = n.coord3->vertex(link, k, vx, vy);
    if (code == 0) {
      if (x) *x = vx;
      if (y) *y = vy;
    }
    return code;
  });
}

KORVO_API(int32_t) SwapOneWay(void) {
  return guard_int([] {
    swap_one_way(kvbase().require_net());
    return 0;
  });
}
