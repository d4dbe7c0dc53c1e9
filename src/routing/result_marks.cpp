#include "routing/result_marks.h"

#include <cstdlib>

#include "base/errors.h"
#include "formats/datfile.h"
#include "network/network.h"

namespace korvo {

namespace {

// Opens the table, checks its field, then hands each record number to mark;
// -32, -20 or -21 before any byte is written.
template <class F>
int32_t mark_table(const TKVcalc& c, const std::string& file, F mark) {
  try {
    TDatFile t;
    t.open_checked(c.base()->file(file), true);
    const int f = t.resolve_field(c.ResultField, 0);
    t.require_n113(f);
    // Records beyond the table are skipped by WriteDecimal.
    mark([&](int32_t record, double v) { t.WriteDecimal(f, record, v); });
    t.Close();
    return 0;
  } catch (const KvError& e) {
    return e.code();
  } catch (const FileError&) {
    return kFileError;
  }
}

}  // namespace

int32_t route_save(TKVcalc& c, bool links, bool nodes) {
  check(c.base() != nullptr, kNotLoaded);
  c.base()->require_net();
  check(c.RouteListed, kRouteNotReady);
  int32_t rc = 0;
  if (links) {
    const int32_t r = mark_table(c, c.ResultFileLink, [&](auto write) {
      for (int32_t i = 1; i < c.RouteCount; ++i) {
        const int32_t l = std::abs(c.RouteLinks[static_cast<std::size_t>(i)]);
        if (l > 0) write(l, 1);
      }
    });
    if (r != 0) rc = r;
  }
  if (nodes) {
    const int32_t r = mark_table(c, c.ResultFileNode, [&](auto write) {
      if (c.RouteCount < 1) return;  // a location route that took no network path
      for (int32_t i = 2; i < c.RouteCount; ++i) write(c.RouteNodes[static_cast<std::size_t>(i)], 1);
      write(c.RouteNodes[1], 2);
      write(c.RouteNodes[static_cast<std::size_t>(c.RouteCount)], 2);
    });
    if (r != 0) rc = r;
  }
  return rc;
}

int32_t result_file_clear(TKVcalc& c, bool links, bool nodes) {
  check(c.base() != nullptr, kNotLoaded);
  const Network& n = c.base()->require_net();
  int32_t rc = 0;
  if (links) {
    const int32_t r = mark_table(c, c.ResultFileLink, [&](auto write) {
      for (int32_t l = 1; l <= n.link_count; ++l)
        if (n.from[static_cast<std::size_t>(l)] != 0) write(l, 0.0);
    });
    if (r != 0) rc = r;
  }
  if (nodes) {
    const int32_t r = mark_table(c, c.ResultFileNode, [&](auto write) {
      for (int32_t v = 1; v <= n.node_count; ++v) write(v, 0.0);
    });
    if (r != 0) rc = r;
  }
  return rc;
}

}  // namespace korvo
