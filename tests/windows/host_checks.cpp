#include "host.h"

// The network checks through the standard-call exports, on the network of
// two cycles joined by a bridge written by test_analysis (wine/checks, XYKm).
HOST_TEST(checks) {
  KV(void, SetDirectory, const char*);
  KV(void, SetCoord, int32_t);
  KV(void, SetGISFormat, int32_t);
  KV(int32_t, NWLoad, const char*);
  KV(void, NWUnLoad);
  KV(int32_t, SubNet);
  KV(int32_t, SubNetEx);
  KV(int32_t, UnUsedLinks);
  KV(int32_t, CulDeSac, int32_t);
  KV(int32_t, ParallelLinks);
  KV(int32_t, FindCloseNodes, double);
  KV(int32_t, FindCloseNodesA, float);
  KV(int32_t, NodeLinkCheck, const char*, double);
  KV(int32_t, NodeLinkCheckA, const char*, float);
  KV(int32_t, Overpasses, const char*);
  KV(int32_t, FindRoundAbout, int32_t, double);
  KV(int32_t, FindRoundAboutA, int32_t, float);
  KV(int32_t, EulerRoute, int32_t);
  KV(int32_t, RouteGetNode, int32_t);
  if (!SetDirectory || !SetCoord || !SetGISFormat || !NWLoad || !NWUnLoad || !SubNet || !SubNetEx ||
      !UnUsedLinks || !CulDeSac || !ParallelLinks || !FindCloseNodes || !FindCloseNodesA || !NodeLinkCheck ||
      !NodeLinkCheckA || !Overpasses || !FindRoundAbout || !FindRoundAboutA || !EulerRoute || !RouteGetNode)
    return;

  NWUnLoad();
  HOST_CHECK(SubNet() == -10);
  HOST_CHECK(Overpasses("x") == -10);
  SetCoord(host::flag16(1));  // XYKm
  SetGISFormat(0);
  const std::string dir = host::data_dir + "checks\\";
  SetDirectory(dir.c_str());
  HOST_CHECK(NWLoad("") == 0);
  HOST_CHECK(SubNet() == 1);
  HOST_CHECK(SubNetEx() == 0);
  HOST_CHECK(UnUsedLinks() >= 0);
  for (int16_t mode = 1; mode <= 3; ++mode) HOST_CHECK(CulDeSac(host::flag16(mode)) == 0);
  HOST_CHECK(ParallelLinks() == 0);
  HOST_CHECK(FindCloseNodes(0.5) == 0);
  HOST_CHECK(FindCloseNodesA(0.5f) == 0);
  HOST_CHECK(NodeLinkCheck((dir + "nodelink").c_str(), 0.0) == -30);
  HOST_CHECK(NodeLinkCheckA((dir + "nodelink").c_str(), 0.5f) == 0);
  HOST_CHECK(NodeLinkCheck((dir + "nodelink").c_str(), 1.01) > 0);
  HOST_CHECK(Overpasses((dir + "over").c_str()) == 0);
  HOST_CHECK(FindRoundAbout(host::flag16(1), 1.0) == -30);
  HOST_CHECK(FindRoundAboutA(host::flag16(10), 1.0f) == 0);
  HOST_CHECK(EulerRoute(0) == -30);
  // The two cycles and the bridge: a walk that ends where it got stuck.
  const int32_t m = EulerRoute(1);
  HOST_CHECK(m > 1);
  HOST_CHECK(RouteGetNode(1) == 1);
  HOST_CHECK(EulerRoute(1) >= 1);
  NWUnLoad();
}
