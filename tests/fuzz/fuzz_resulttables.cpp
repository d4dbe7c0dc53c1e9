// Result tables from outside, written back into in place on a small loaded
// network: IsoCostSave, ResultSaveNode/Link, RouteSave and ResultFileClear.
// Each ends in a code; a refused call on one table leaves it byte for byte,
// and none ever changes a table's size.
// Byte 0: bits 0-2 the call, bit 3 .dat tables instead of .dbf, bit 4 links,
// bit 5 nodes, bit 6 unreached (IsoCostSave). Bytes 1-2 (little-endian): the
// length of the node table, which follows; the rest is the link table.
#include <algorithm>

#include "fuzz_network_common.h"

namespace {

const std::string& dir() { return fuzz::work_dir("resulttables"); }

std::string slurp(const std::string& path) {
  korvo::platform::File f;
  if (!f.try_open(path, korvo::platform::File::Mode::Read)) return {};
  std::string s(static_cast<std::size_t>(f.size()), '\0');
  if (!s.empty()) s.resize(f.read_some_at(0, s.data(), s.size()));
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const bool loaded = (fuzz::load_network(dir()), SetResultField("RESULT"), true);
  (void)loaded;
  if (size < 3) return 0;
  const int which = data[0] & 7;
  const bool dat = data[0] & 8;
  const int16_t links = (data[0] >> 4) & 1, nodes = (data[0] >> 5) & 1, unreached = (data[0] >> 6) & 1;
  const std::size_t first = std::min<std::size_t>(data[1] | (data[2] << 8), size - 3);
  const std::string node_table = std::string("nodes") + (dat ? ".dat" : ".dbf");
  const std::string link_table = std::string("links") + (dat ? ".dat" : ".dbf");
  fuzz::put(dir() + node_table, data + 3, first);
  fuzz::put(dir() + link_table, data + 3 + first, size - 3 - first);
  SetResultFileNode(node_table.c_str());
  SetResultFileLink(link_table.c_str());
  const std::string node_before = slurp(dir() + node_table), link_before = slurp(dir() + link_table);

  int32_t rc = 0;
  switch (which) {
    case 0:
      if (IsoCost(1, 2.5) < 0) __builtin_trap();
      rc = IsoCostSave(links, nodes, unreached);
      break;
    case 1:
      if (IsoCost(3, 100) < 0) __builtin_trap();
      rc = ResultSaveNode();
      break;
    case 2:
      if (IsoCost(3, 100) < 0) __builtin_trap();
      rc = ResultSaveLink();
      break;
    case 3:
      if (Route("", 1, 9) < 0 || RouteFind(9) < 0) __builtin_trap();
      rc = RouteSave(links, nodes);
      break;
    case 4:
      rc = ResultFileClear(links, nodes);
      break;
    default:
      return 0;
  }
  if (!fuzz::reader_code(rc)) __builtin_trap();
  const std::string node_after = slurp(dir() + node_table), link_after = slurp(dir() + link_table);
  if (node_after.size() != node_before.size() || link_after.size() != link_before.size()) __builtin_trap();
  // Two tables are written one after the other, each whole or not at all.
  const bool one_table = which == 1 || which == 2 || links + nodes == 1;
  if (rc != 0 && one_table && (node_after != node_before || link_after != link_before)) __builtin_trap();
  return 0;
}
