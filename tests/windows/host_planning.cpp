#include "host.h"

// The postman, centre, assignment, district and chain exports through the
// standard-call interface, on the square with a tail written by test_analysis
// (wine/postman, XYKm; the tail is link 5, 1 km).
HOST_TEST(planning) {
  KV(void, SetDirectory, const char*);
  KV(void, SetCoord, int32_t);
  KV(void, SetGISFormat, int32_t);
  KV(int32_t, NWLoad, const char*);
  KV(void, NWUnLoad);
  KV(double, CPP, int32_t, double, int32_t, int32_t, const char*, const char*);
  KV(float, CPPA, int32_t, float, int32_t, int32_t, const char*, const char*);
  KV(int32_t, NetworkCenter, int32_t, int32_t, double, double, double*);
  KV(int32_t, NetworkCenterA, int32_t, int32_t, float, float, float*);
  KV(int32_t, NetworkCenter2, int32_t, int32_t, double, double, double, double*);
  KV(int32_t, NetworkCenter2A, int32_t, int32_t, float, float, float, float*);
  KV(int32_t, Assignment, const char*, int32_t, int32_t);
  KV(int32_t, District, int32_t, const char*, const char*, const char*);
  KV(int32_t, Join, double, const char*);
  KV(int32_t, JoinA, float, const char*);
  KV(int32_t, Join2, double, int32_t);
  KV(int32_t, Join2A, float, int32_t);
  KV(int32_t, SetLinkResult, int32_t, double);
  KV(int32_t, NodeListSet, int32_t, int32_t);
  if (!SetDirectory || !SetCoord || !SetGISFormat || !NWLoad || !NWUnLoad || !CPP || !CPPA || !NetworkCenter ||
      !NetworkCenterA || !NetworkCenter2 || !NetworkCenter2A || !Assignment || !District || !Join || !JoinA ||
      !Join2 || !Join2A || !SetLinkResult || !NodeListSet)
    return;

  NWUnLoad();
  HOST_CHECK(CPP(host::flag16(1), 1.0, 0, 0, "", "x") == -10.0);
  double obj = 5;
  HOST_CHECK(NetworkCenter(1, 0, 0.01, 1, &obj) == -10 && obj == 5);
  SetCoord(host::flag16(1));  // XYKm
  SetGISFormat(0);
  const std::string dir = host::data_dir + "postman\\";
  SetDirectory(dir.c_str());
  HOST_CHECK(NWLoad("") == 0);
  const double extra = CPP(host::flag16(1), 1.0, 0, 0, "cpp.txt", "cpp");
  HOST_CHECK(extra > 0.999 && extra < 1.001);
  HOST_CHECK(CPP(host::flag16(3), 1.0, 0, 0, "", "cpp") == -30.0);
  const float extra0 = CPPA(host::flag16(0), 1.0f, 0, 0, "", "cpp0");
  HOST_CHECK(extra0 > 0.999f && extra0 < 1.001f);
  NodeListSet(1, 0);
  HOST_CHECK(NetworkCenter(1, 2, 0.001, 100, &obj) == 0 && obj > 0);
  float single = 0;
  HOST_CHECK(NetworkCenterA(1, 2, 0.001f, 1, &single) == 0 && single > 0);
  for (int32_t l = 1; l <= 5; ++l) SetLinkResult(l, 1);
  HOST_CHECK(NetworkCenter2(1, 0, 0.001, 1, 0, &obj) == 0 && obj > 0);
  HOST_CHECK(NetworkCenter2A(1, 0, 0.001f, 1, -1.0f, &single) == -30);
  HOST_CHECK(Assignment("missing.txt", host::flag16(0), host::flag16(0)) == -40);
  HOST_CHECK(District(0, "missing.txt", "missing.txt", "out.txt") == -32);
  HOST_CHECK(Join(0, "") == 0);
  HOST_CHECK(JoinA(0.5f, "") == 0);
  HOST_CHECK(Join2(0, 0) == -30);
  HOST_CHECK(Join2A(0, 7) == -49);
  NWUnLoad();
}
