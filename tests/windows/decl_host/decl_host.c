/* Calls korvo.dll only through the generated table bindings/c/korvo_procs.h,
 * as a host with its own declarations does: every export is resolved by name,
 * then a sample runs (create, load, snap with out-parameters, route, isocost,
 * a text-out VB variant, an A variant). It prints the lines that
 * tests/bindings/sample.py prints through the Python declarations, so the
 * two builds can be compared line for line.
 *
 *   korvo_decl_host.exe KORVO_DLL SHP_BASE NETWORK_DIR */
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "korvo_procs.h"

static HMODULE dll;

static void* resolve(const char* name) { return (void*)GetProcAddress(dll, name); }

int main(int argc, char** argv) {
  if (argc != 4) {
    printf("usage: korvo_decl_host KORVO_DLL SHP_BASE NETWORK_DIR\n");
    return 2;
  }
  dll = LoadLibraryA(argv[1]);
  if (!dll) {
    printf("cannot load %s (error %lu)\n", argv[1], GetLastError());
    return 2;
  }
  struct korvo_procs k;
  int missing = korvo_procs_load(&k, resolve);
  printf("missing %d\n", missing);
  if (missing) return 1;

  k.SetDirectory(argv[3]);
  k.SetCoord(10);
  k.SetUnit(0);
  printf("create %d\n", (int)k.NWCreateSHP(argv[2], 0, ""));
  /* Each call before the printf that shows it: the order in which a call's
   * arguments are evaluated is unspecified. */
  int load = (int)k.NWLoad("");
  int nodes = (int)k.NodeMax(), links = (int)k.LinkMax();
  printf("load %d nodes %d links %d\n", load, nodes, links);

  int32_t from = 0, to = 0, to_a = 0;
  double d1 = 0, d2 = 0;
  float d2a = 0;
  int rc = (int)k.Coordinate2Node(7.41977, 43.73906, &from, &d1);
  printf("snap %d %d %.6f\n", rc, (int)from, d1);
  rc = (int)k.Coordinate2Node(7.42818, 43.73940, &to, &d2);
  printf("snap %d %d %.6f\n", rc, (int)to, d2);
  rc = (int)k.Coordinate2NodeA("7.42818", " 43.73940", &to_a, &d2a);
  printf("snapA %d %d %.4f\n", rc, (int)to_a, d2a);

  k.SetShortest();
  printf("route %.6f\n", k.Route("", from, to));
  printf("routeA %.4f\n", k.RouteA(0, from, to));
  printf("routefind %d\n", (int)k.RouteFind(to));
  rc = (int)k.IsoCost(from, 2.0);
  printf("isocost %d cost %.6f\n", rc, k.GetNodeCost(to));
  printf("flag %d\n", (int)k.IsoCostSave(0, 0, 0));

  char buffer[240];
  memset(buffer, 'x', sizeof buffer);
  k.ErrorMsgVB(-10, buffer, 239);
  printf("message %s\n", buffer);
  memset(buffer, 'x', sizeof buffer);
  k.ErrorMsgVB(-10, buffer, 7);
  printf("message %s\n", buffer);
  k.NWUnLoad();
  printf("unloaded %d\n", (int)k.NWLoaded());
  FreeLibrary(dll);
  return 0;
}
