// Topology and data checks of the loaded network.
#include <string>

#include "analysis/network_checks.h"
#include "capi/boundary.h"
#include "capi/library.h"
#include "host/progress.h"
#include "korvo.h"

using namespace korvo;

namespace {
std::string text(const char* s) { return s ? std::string(s) : std::string(); }
}  // namespace

KORVO_API(int32_t) SubNet(void) {
  return guard_int([] { return analysis::sub_networks(kvbase(), kvcalc()); });
}

KORVO_API(int32_t) SubNetEx(void) {
  return guard_int([] { return analysis::one_way_traps(kvbase(), kvcalc()); });
}

KORVO_API(int32_t) UnUsedLinks(void) {
  return guard_int([] { return analysis::unused_links(kvbase(), kvcalc()); });
}

KORVO_API(int32_t) CulDeSac(int16_t mode) {
  return guard_int([&] {
    host::ProgressOwner progress(host::Event::Analyze);
    return analysis::dead_ends(kvbase(), kvcalc(), mode);
  });
}

KORVO_API(int32_t) ParallelLinks(void) {
  return guard_int([] {
    host::ProgressOwner progress(host::Event::Analyze);
    return analysis::parallel_links(kvbase(), kvcalc());
  });
}

KORVO_API(int32_t) FindCloseNodes(double distance) {
  if (!all_finite(distance)) return refused(kOutOfBounds);
  return guard_int([&] {
    host::ProgressOwner progress(host::Event::Analyze);
    return analysis::close_nodes(kvbase(), distance);
  });
}

KORVO_API(int32_t) FindCloseNodesA(float distance) { return FindCloseNodes(distance); }

KORVO_API(int32_t) NodeLinkCheck(const char* filename, double distance) {
  if (no_file_name(filename) || !all_finite(distance)) return refused(kOutOfBounds);
  return guard_int([&] {
    host::ProgressOwner progress(host::Event::Analyze);
    return analysis::nodes_on_links(kvbase(), text(filename), distance);
  });
}

KORVO_API(int32_t) NodeLinkCheckA(const char* filename, float distance) { return NodeLinkCheck(filename, distance); }

KORVO_API(int32_t) Overpasses(const char* filename) {
  if (no_file_name(filename)) return refused(kOutOfBounds);
  return guard_int([&] {
    host::ProgressOwner progress(host::Event::Analyze);
    return analysis::overpasses(kvbase(), text(filename));
  });
}

KORVO_API(int32_t) FindRoundAbout(int16_t max_nodes, double max_radius) {
  if (!all_finite(max_radius)) return refused(kOutOfBounds);
  return guard_int([&] {
    host::ProgressOwner progress(host::Event::Calc);
    return analysis::roundabouts(kvbase(), kvcalc(), max_nodes, max_radius);
  });
}

KORVO_API(int32_t) FindRoundAboutA(int16_t max_nodes, float max_radius) { return FindRoundAbout(max_nodes, max_radius); }
