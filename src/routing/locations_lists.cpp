// The location, position and via lists and the route-list approach settings.
#include <algorithm>
#include <new>

#include "base/bounds.h"
#include "base/errors.h"
#include "network/network.h"
#include "routing/locations.h"

namespace korvo {

namespace {
// Sizes v to capacity + 1 entries (lazily allocated lists).
template <class T>
bool ensure(std::vector<T>& v, int32_t capacity) {
  try {
    if (v.size() < static_cast<std::size_t>(capacity) + 1) v.resize(static_cast<std::size_t>(capacity) + 1, T{});
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

int32_t grown(int32_t capacity, int32_t index) { return index <= capacity ? capacity : std::max(capacity + 100, index); }

bool ready_location(TKVcalc& c, int32_t cap) {
  return ensure(c.LocationLinks, cap) && ensure(c.LocationFractions, cap) && ensure(c.LocationListNewPos, cap) &&
         ensure(c.LocationListOldPos, cap);
}
}  // namespace

int32_t location_list_set(TKVcalc& c, int32_t index, int32_t link, double fraction) {
  const Network& n = c.base()->require_net();
  if (index < 1 || index > kListMax || !n.valid_link(link) || !(fraction > 0 && fraction < 1)) return kOutOfBounds;
  const int32_t cap = grown(c.LocationListCapacity, index);
  if (!ready_location(c, cap)) return kOutOfBounds;
  c.LocationListCapacity = cap;
  c.LocationLinks[index] = link;
  c.LocationFractions[index] = fraction;
  return 0;
}

int32_t location_list_get(const TKVcalc& c, int32_t index, int32_t& link, double& fraction) {
  const Network& n = c.base()->require_net();
  if (index < 1 || index > c.LocationListCapacity) return kOutOfBounds;
  const bool held = static_cast<std::size_t>(index) < c.LocationLinks.size();
  link = held ? c.LocationLinks[index] : 0;
  fraction = held ? c.LocationFractions[index] : 0;
  // An entry set on an earlier network may name a link this one lacks.
  if (link != 0 && !n.valid_link_number(link)) return kNotInList;
  return 0;
}

namespace {
int32_t read_int(const TKVcalc& c, const std::vector<int32_t>& v, int32_t index) {
  c.base()->require_net();
  if (index < 1 || index > c.LocationListCapacity) return kOutOfBounds;
  return static_cast<std::size_t>(index) < v.size() ? v[index] : 0;
}
}  // namespace

int32_t location_list_new_pos(const TKVcalc& c, int32_t index) { return read_int(c, c.LocationListNewPos, index); }
int32_t location_list_old_pos(const TKVcalc& c, int32_t index) { return read_int(c, c.LocationListOldPos, index); }

int32_t position_list_set(TKVcalc& c, int32_t index, double x, double y) {
  c.base()->require_net();
  if (index < 1 || index > kListMax || !all_finite(x, y)) return kOutOfBounds;
  if (!c.base()->in_window(x, y)) return kOutsideWindow;
  const int32_t cap = grown(c.PositionListCapacity, index);
  if (!ensure(c.PositionX, cap) || !ensure(c.PositionY, cap)) return kOutOfBounds;
  c.PositionListCapacity = cap;
  c.PositionX[index] = x;
  c.PositionY[index] = y;
  return 0;
}

int32_t position_list_get(const TKVcalc& c, int32_t index, double& x, double& y) {
  c.base()->require_net();
  if (index < 1 || index > c.PositionListCapacity) return kOutOfBounds;
  const bool held = static_cast<std::size_t>(index) < c.PositionX.size();
  x = held ? c.PositionX[index] : 0;
  y = held ? c.PositionY[index] : 0;
  return 0;
}

int32_t via_list_set(TKVcalc& c, int32_t index, const std::string& text, double value) {
  c.base()->require_net();
  if (index < 1 || index > kViaListMax || !(value >= 0) || !all_finite(value)) return kOutOfBounds;
  const int32_t cap = static_cast<int32_t>(c.ViaList.empty() ? 0 : c.ViaList.size() - 1);
  if (!ensure(c.ViaList, grown(cap, index))) return kOutOfBounds;
  c.ViaList[index].text = text;
  c.ViaList[index].value = value;
  return 0;
}

void via_list_clear(TKVcalc& c) {
  for (TViaEntry& v : c.ViaList) v = TViaEntry{};
}

void set_route_approach(TKVcalc& c, int32_t start, int32_t end, int32_t flag) {
  if (valid_approach(start)) c.RouteApproachStart = start;
  if (valid_approach(end)) c.RouteApproachEnd = end;
  c.RouteApproachFlag = flag > 0;
}

}  // namespace korvo
