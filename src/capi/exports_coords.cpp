// Coordinate unit, distance unit, coordinate window, coordinate system and
// air distances.
#include "capi/boundary.h"
#include "capi/library.h"
#include "base/numtext.h"
#include "korvo.h"
#include "network/coords.h"
#include "network/network.h"

using namespace korvo;

namespace {
bool flag_is_one(int32_t flag) { return static_cast<int16_t>(flag) == 1; }
}  // namespace

KORVO_API(void) SetCoord(int32_t value) {
  const uint16_t v = static_cast<uint16_t>(value);
  if (v < 16) guard_void([&] { kvbase().set_coord(v); });
}

KORVO_API(int32_t) GetCoord(void) { return read_setting([&] { return kvbase().coord(); }); }

KORVO_API(void) SetUnit(int32_t value) {
  guard_setting([&] {
    const uint16_t v = static_cast<uint16_t>(value);
    if (v < 2) kvbase().set_units(v);
  });
}

KORVO_API(int32_t) GetUnit(void) { return read_setting([&] { return kvbase().units(); }); }

KORVO_API(void) SetCoord2(int32_t flag) { guard_setting([&] { kvbase().Coord2 = flag_is_one(flag); }); }

KORVO_API(int32_t) GetCoord2(void) { return read_setting([&] { return kvbase().Coord2 ? 1 : 0; }); }

KORVO_API(void) SetCoord3(int32_t flag) { guard_setting([&] { kvbase().Coord3 = flag_is_one(flag); }); }

KORVO_API(int32_t) GetCoord3(void) { return read_setting([&] { return kvbase().Coord3 ? 1 : 0; }); }

KORVO_API(void) SetCoord3Cache(int32_t flag) { guard_setting([&] { kvbase().Coord3Cache = flag_is_one(flag); }); }

KORVO_API(void) SetCoordinateWindow(double percent) { guard_setting([&] { kvbase().set_coordinate_window(percent); }); }

KORVO_API(double) GetCoordinateWindow(void) { return read_setting([&] { return kvbase().coordinate_window(); }); }

KORVO_API(void) SetEPSG(int32_t code) {
  guard_setting([&] {
    kvbase().Epsg = code;
    kvbase().EpsgSet = true;
  });
}

KORVO_API(int32_t) GetEPSG(void) { return read_setting([&] { return kvbase().Epsg; }); }

KORVO_API(const char*) GetCoordSys(void) {
  const NetworkLockHold hold;
  char* buf = buffers().coordsys;
  copy_to_buffer(buf, 240, kvbase().coordsys());
  return buf;
}

KORVO_API(void) GetCoordSysVB(char* buffer, int32_t n) {
  const NetworkLockHold hold;
  copy_vb(buffer, n, kvbase().coordsys());
}

KORVO_API(double) AirDistNode(int32_t node1, int32_t node2) {
  return guard_double([&] {
    const Network& n = kvbase().require_net();
    check(n.valid_node(node1) && n.valid_node(node2), kOutOfBounds);
    return network_distance(metric_of(kvbase()), n.x[node1], n.y[node1], n.x[node2], n.y[node2]);
  });
}

KORVO_API(double) AirDistPos(double x1, double y1, double x2, double y2) {
  return guarded_distance(metric_of(kvbase()), x1, y1, x2, y2);
}

KORVO_API(float) AirDistPosA(const char* x1, const char* y1, const char* x2, const char* y2) {
  double v[4];
  const char* t[4] = {x1, y1, x2, y2};
  for (int i = 0; i < 4; ++i)
    if (!t[i] || !parse_number(t[i], v[i])) return static_cast<float>(kRecordCount);
  return static_cast<float>(guarded_distance(metric_of(kvbase()), v[0], v[1], v[2], v[3]));
}
