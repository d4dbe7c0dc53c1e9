// Snapping to nodes and locations, the ignore sets and the node index.
#include "capi/boundary.h"
#include "capi/library.h"
#include "base/numtext.h"
#include "platform/usertext.h"
#include "korvo.h"
#include "network/network.h"
#include "network/spatial.h"

using namespace korvo;

namespace {
bool parse2(const char* a, const char* b, double& x, double& y) {
  return a && b && parse_number(a, x) && parse_number(b, y);
}
template <class T>
void put(T* p, T v) {
  if (p) *p = v;
}

// The three nearest-node searches share their out-parameter handling.
template <class Search>
int32_t node_search(Search search, double x, double y, int32_t* node, double* distance) {
  return guard_int([&] {
    NodeHit h;
    const int32_t rc = search(kvbase(), x, y, h);
    if (rc == 0) {
      put(node, h.node);
      put(distance, h.distance);
    }
    return rc;
  });
}

// A variants: text in, single distance out. zero_on_bad_text: the distance
// is cleared when the text cannot be read.
int32_t node_search_a(int32_t(KORVO_CALL* search)(double, double, int32_t*, double*), const char* x,
                      const char* y, int32_t* node, float* distance, bool zero_on_bad_text) {
  double vx, vy;
  if (!parse2(x, y, vx, vy)) {
    if (zero_on_bad_text) put(distance, 0.0f);
    return kRecordCount;
  }
  double d = 0;
  const int32_t rc = search(vx, vy, node, &d);
  if (rc == 0) put(distance, static_cast<float>(d));
  return rc;
}
}  // namespace

KORVO_API(int32_t) Coordinate2Node(double x, double y, int32_t* node, double* distance) {
  return node_search(korvo::snap_node, x, y, node, distance);
}

KORVO_API(int32_t) Coordinate2NodeA(const char* x, const char* y, int32_t* node, float* distance) {
  return node_search_a(::Coordinate2Node, x, y, node, distance, true);
}

KORVO_API(void) Coordinate2NodeIgnoreSet(int32_t node) {
  const NetworkLockHold hold;
  node_ignore_set(kvbase(), node, true);
}
KORVO_API(void) Coordinate2NodeIgnoreReset(int32_t node) {
  const NetworkLockHold hold;
  node_ignore_set(kvbase(), node, false);
}
KORVO_API(int32_t) Coordinate2NodeIgnoreGet(int32_t node) {
  const NetworkLockHold hold;
  return node_ignore_get(kvbase(), node);
}
KORVO_API(void) Coordinate2NodeIgnoreResetAll(void) { const NetworkLockHold hold; node_ignore_clear(kvbase()); }

KORVO_API(int32_t) Coordinate2Location(double x, double y, int32_t* link, double* position, int32_t* side,
                                       double* distance, double* snapped_x, double* snapped_y) {
  return guard_int([&] {
    LocationHit h;
    const int32_t rc = korvo::snap_location(kvbase(), x, y, h);
    if (rc == 0) {
      put(link, h.link);
      put(position, h.position);
      put(side, h.side);
      put(distance, h.distance);
      put(snapped_x, h.x);
      put(snapped_y, h.y);
    }
    return rc;
  });
}

KORVO_API(int32_t) Coordinate2LocationA(const char* x, const char* y, int32_t* link, float* position, int32_t* side,
                                        float* distance, char** snapped_x, char** snapped_y) {
  double vx, vy;
  if (!parse2(x, y, vx, vy)) return kRecordCount;
  double pos = 0, dist = 0, sx = 0, sy = 0;
  const int32_t rc = ::Coordinate2Location(vx, vy, link, &pos, side, &dist, &sx, &sy);
  if (rc == 0) {
    put(position, static_cast<float>(pos));
    put(distance, static_cast<float>(dist));
    ResultBuffers& b = buffers();
    copy_to_buffer(b.snapped_x, 100, format_user(sx));
    copy_to_buffer(b.snapped_y, 100, format_user(sy));
    put(snapped_x, b.snapped_x);
    put(snapped_y, b.snapped_y);
  }
  return rc;
}

KORVO_API(int32_t) Coordinate2LocationSimple(double x, double y, int32_t* link, double* position) {
  return guard_int([&] {
    LocationHit h;
    const int32_t rc = korvo::snap_location_simple(kvbase(), x, y, h);
    put(link, h.link);
    put(position, h.position);
    return rc;
  });
}

KORVO_API(int32_t) Coordinate2LocationSimpleA(const char* x, const char* y, int32_t* link, float* position) {
  double vx, vy;
  if (!parse2(x, y, vx, vy)) return kRecordCount;
  double pos = 0;
  const int32_t rc = ::Coordinate2LocationSimple(vx, vy, link, &pos);
  put(position, static_cast<float>(pos));
  return rc;
}

KORVO_API(int32_t) Location2Coordinate(int32_t link, double position, double* x, double* y) {
  return guard_int([&] {
    double vx = 0, vy = 0;
    const int32_t rc = korvo::location_point(kvbase(), link, position, vx, vy);
    if (rc == 0) {
      put(x, vx);
      put(y, vy);
    }
    return rc;
  });
}

KORVO_API(int32_t) Location2CoordinateA(int32_t link, float position, char** x, char** y) {
  double vx = 0, vy = 0;
  const int32_t rc = ::Location2Coordinate(link, position, &vx, &vy);
  // On failure both texts carry the code.
  ResultBuffers& b = buffers();
  copy_to_buffer(b.position_x, 100, format_user(rc == 0 ? vx : rc));
  copy_to_buffer(b.position_y, 100, format_user(rc == 0 ? vy : rc));
  put(x, b.position_x);
  put(y, b.position_y);
  return rc;
}

KORVO_API(void) Coordinate2LocationIgnoreSet(int32_t link) {
  const NetworkLockHold hold;
  link_ignore_set(kvbase(), link, true);
}
KORVO_API(void) Coordinate2LocationIgnoreReset(int32_t link) {
  const NetworkLockHold hold;
  link_ignore_set(kvbase(), link, false);
}
KORVO_API(int32_t) Coordinate2LocationIgnoreGet(int32_t link) {
  const NetworkLockHold hold;
  return link_ignore_get(kvbase(), link);
}
KORVO_API(void) Coordinate2LocaIgnoreResetAll(void) { const NetworkLockHold hold; link_ignore_clear(kvbase()); }
KORVO_API(void) Coordinate2LocationIgnoreSetCL(void) { guard_void([] { link_ignore_closed(kvbase()); }); }
KORVO_API(void) Coordinate2LocationIgnoreNodes(int32_t mode) {
  guard_void([&] { link_ignore_to_nodes(kvbase(), mode); });
}
KORVO_API(void) Coordinate2LocationIgnoreEnabl(int32_t flag) {
  guard_setting([&] { kvbase().link_ignore_enabled = flag != 0; });
}

KORVO_API(int32_t) FindNode(double x, double y, int32_t* node, double* distance) {
  return node_search(korvo::nearest_node_scan, x, y, node, distance);
}

KORVO_API(int32_t) FindNodeA(const char* x, const char* y, int32_t* node, float* distance) {
  return node_search_a(::FindNode, x, y, node, distance, false);
}

KORVO_API(int32_t) FindNodeFast(double x, double y, int32_t* node, double* distance) {
  return node_search(korvo::nearest_node_indexed, x, y, node, distance);
}

KORVO_API(int32_t) FindNodeFastA(const char* x, const char* y, int32_t* node, float* distance) {
  return node_search_a(::FindNodeFast, x, y, node, distance, false);
}

KORVO_API(int32_t) NodeIndexCreate(void) { return guard_int([] { return korvo::node_index_create(kvbase()); }); }
KORVO_API(void) NodeIndexDrop(void) { const NetworkLockHold hold; korvo::node_index_drop(kvbase()); }
KORVO_API(int32_t) NodeIndexExist(void) { const NetworkLockHold hold; return korvo::node_index_exists(kvbase()) ? 1 : 0; }

KORVO_API(void) SetSpatialIndexLinksPerCell(int32_t value) {
  guard_setting([&] { kvbase().set_spatial_index_links_per_cell(value); });
}
KORVO_API(int32_t) GetSpatialIndexLinksPerCell(void) {
  return read_setting([] { return kvbase().spatial_index_links_per_cell(); });
}

KORVO_API(void) test2(double x1, double y1, double x2, double y2, double px, double py, double* snapped_x,
                      double* snapped_y, double* distance, double* segment_length, double* along) {
  const SegmentProjection p = project_segment(kvbase().coord() == LatLong, x1, y1, x2, y2, px, py);
  put(snapped_x, p.x);
  put(snapped_y, p.y);
  put(distance, p.d);
  put(segment_length, p.len);
  put(along, p.a);
}
