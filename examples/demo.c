/* korvo demo: from an OpenStreetMap road layer to a routed trip, using only
 * the library's exports.
 *
 *   korvo_demo DATA_DIR OUT_DIR
 *
 * DATA_DIR holds shp/monaco_links.{shp,shx,dbf} (OpenStreetMap roads of
 * Monaco, (c) OpenStreetMap contributors, ODbL 1.0). The network, the link
 * attributes and the node layer (KML) are written below OUT_DIR.
 */
#define _DEFAULT_SOURCE /* realpath */
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <sys/stat.h>
#include <time.h>

#include "korvo.h"

/* ---- small helpers ------------------------------------------------------ */

static double seconds_now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + ts.tv_nsec / 1e9;
}

static double step_started;

/* Each step on a line of its own: the library's progress bar (on stderr,
 * when it is a terminal) redraws the line below it while the step runs. */
static void step(const char* what) {
  printf("  .. %s\n", what);
  fflush(stdout);
  step_started = seconds_now();
}

static void done(void) { printf("     done in %.0f ms\n", (seconds_now() - step_started) * 1000); }

/* Stops the demo with the library's message for a failing code. */
static void check(int32_t rc, const char* what) {
  if (rc < 0) {
    printf("\nerror: %s failed with %d: %s\n", what, (int)rc, ErrorMsg(rc));
    exit(1);
  }
}

/* dst = a + b, or stop when it does not fit. */
static void join(char* dst, size_t cap, const char* a, const char* b) {
  if ((size_t)snprintf(dst, cap, "%s%s", a, b) >= cap) {
    printf("error: path too long: %s%s\n", a, b);
    exit(1);
  }
}

static void make_dir(const char* path) {
  if (mkdir(path, 0755) != 0 && errno != EEXIST) {
    printf("error: cannot create %s: %s\n", path, strerror(errno));
    exit(1);
  }
}

/* ---- road classes from the OpenStreetMap tags --------------------------- */

/* Road class (bits 0-4 of the attribute word) and speed in km/h. */
static const struct {
  const char* highway;
  int road_class;
  double kmh;
} classes[] = {
    {"motorway", 1, 90},        {"trunk", 2, 70},          {"primary", 3, 50},
    {"secondary", 4, 45},       {"tertiary", 5, 40},       {"motorway_link", 6, 50},
    {"trunk_link", 6, 40},      {"primary_link", 6, 35},   {"secondary_link", 6, 35},
    {"tertiary_link", 6, 30},   {"unclassified", 7, 30},   {"residential", 8, 30},
    {"living_street", 9, 10},   {"service", 10, 15},
};
enum { kOtherClass = 11, kOtherKmh = 20 };

static int road_class_of(const char* highway) {
  for (size_t i = 0; i < sizeof classes / sizeof classes[0]; ++i)
    if (strcmp(classes[i].highway, highway) == 0) return classes[i].road_class;
  return kOtherClass;
}

/* One-way bits of the attribute word: 512 along the digitised direction,
 * 1024 against it; roundabouts are one-way along it and flagged (2048). */
static int oneway_bits(const char* oneway, const char* junction) {
  int bits = 0;
  if (strcmp(junction, "roundabout") == 0) bits |= 512 | 2048;
  if (strcmp(oneway, "yes") == 0 || strcmp(oneway, "1") == 0 || strcmp(oneway, "true") == 0) bits |= 512;
  if (strcmp(oneway, "-1") == 0 || strcmp(oneway, "reverse") == 0) bits = (bits & ~512) | 1024;
  return bits;
}

/* A minimal dBase reader: enough to take character fields by name. */
typedef struct {
  unsigned char* bytes;
  long size;
  uint32_t records;
  uint16_t header_len, record_len;
  int field_count;
  char names[64][11];
  int offsets[64], widths[64];
} Dbf;

static int dbf_open(Dbf* d, const char* path) {
  FILE* f = fopen(path, "rb");
  if (!f) return 0;
  fseek(f, 0, SEEK_END);
  d->size = ftell(f);
  fseek(f, 0, SEEK_SET);
  d->bytes = malloc((size_t)d->size);
  if (!d->bytes || fread(d->bytes, 1, (size_t)d->size, f) != (size_t)d->size || d->size < 33) {
    fclose(f);
    return 0;
  }
  fclose(f);
  d->records = d->bytes[4] | d->bytes[5] << 8 | d->bytes[6] << 16 | (uint32_t)d->bytes[7] << 24;
  d->header_len = (uint16_t)(d->bytes[8] | d->bytes[9] << 8);
  d->record_len = (uint16_t)(d->bytes[10] | d->bytes[11] << 8);
  d->field_count = 0;
  int offset = 1;
  for (long p = 32; p + 32 <= d->header_len && d->bytes[p] != 0x0D && d->field_count < 64; p += 32) {
    memcpy(d->names[d->field_count], d->bytes + p, 10);
    d->names[d->field_count][10] = 0;
    d->offsets[d->field_count] = offset;
    d->widths[d->field_count] = d->bytes[p + 16];
    offset += d->bytes[p + 16];
    ++d->field_count;
  }
  return (long)d->header_len + (long)d->records * d->record_len <= d->size;
}

static int dbf_field(const Dbf* d, const char* name) {
  for (int i = 0; i < d->field_count; ++i)
    if (strcmp(d->names[i], name) == 0) return i;
  return -1;
}

/* Field value of record r (0-based) without trailing blanks. */
static void dbf_value(const Dbf* d, uint32_t r, int field, char* out, size_t cap) {
  if (field < 0) {
    out[0] = 0;
    return;
  }
  const unsigned char* p = d->bytes + d->header_len + (size_t)r * d->record_len + d->offsets[field];
  size_t n = (size_t)d->widths[field] < cap - 1 ? (size_t)d->widths[field] : cap - 1;
  memcpy(out, p, n);
  while (n > 0 && out[n - 1] == ' ') --n;
  out[n] = 0;
}

/* Writes one attribute word per link (line r = link r) for AttributeCreate. */
static int prepare_attributes(const char* dbf_path, const char* out_path, int* oneway_links) {
  Dbf d;
  memset(&d, 0, sizeof d);
  if (!dbf_open(&d, dbf_path)) return 0;
  int f_highway = dbf_field(&d, "highway"), f_oneway = dbf_field(&d, "oneway"), f_junction = dbf_field(&d, "junction");
  FILE* out = fopen(out_path, "w");
  if (!out || f_highway < 0) {
    free(d.bytes);
    if (out) fclose(out);
    return 0;
  }
  *oneway_links = 0;
  for (uint32_t r = 0; r < d.records; ++r) {
    char highway[64], oneway[16], junction[32];
    dbf_value(&d, r, f_highway, highway, sizeof highway);
    dbf_value(&d, r, f_oneway, oneway, sizeof oneway);
    dbf_value(&d, r, f_junction, junction, sizeof junction);
    int bits = oneway_bits(oneway, junction);
    if (bits & (512 | 1024)) ++*oneway_links;
    fprintf(out, "%d\n", road_class_of(highway) | bits);
  }
  fclose(out);
  free(d.bytes);
  return (int)d.records;
}

/* ---- routes ------------------------------------------------------------------ */

typedef struct {
  double km, minutes;
  int32_t links, nodes;
} Trip;

/* Runs Route in the current cost model and prints the streets it follows. */
static Trip route_and_describe(const char* title, int32_t from, int32_t to, int fastest) {
  Trip t = {0, 0, 0, 0};
  double cost = Route("", from, to);
  check((int32_t)cost, "Route");
  double extra = GetNodeExtra(to);
  t.km = fastest ? extra : cost;
  t.minutes = fastest ? cost : extra;
  t.nodes = RouteFind(to);
  check(t.nodes, "RouteFind");
  t.links = t.nodes > 0 ? t.nodes - 1 : 0;
  printf("\n%s: %.2f km, %.1f min, %d links, %d nodes\n", title, t.km, t.minutes, (int)t.links, (int)t.nodes);
  printf("  streets:");
  char last[256] = "";
  int printed = 0;
  /* The route list runs from the target back to the source. */
  for (int32_t i = t.links; i >= 1; --i) {
    int32_t link = RouteGetLink(i);
    int32_t err = 0;
    const char* name = RoadName1_Get(1, link < 0 ? -link : link, &err);
    if (err != 0 || !name || name[strspn(name, " ")] == 0 || strcmp(name, last) == 0) continue;
    snprintf(last, sizeof last, "%s", name);
    printf("%s %s", printed ? " ->" : "", name);
    ++printed;
  }
  if (!printed) printf(" (unnamed roads only)");
  printf("\n");
  return t;
}

/* ---- the two routes as a route file ---------------------------------------- */

/* Appends the route from `from` to `to` in the current cost model as one
 * record: one section per link, each in travel direction. */
static void add_route_record(const char* title, int32_t from, int32_t to, int fastest) {
  double cost = Route("", from, to);
  check((int32_t)cost, "Route");
  double extra = GetNodeExtra(to);
  int32_t nodes = RouteFind(to);
  check(nodes, "RouteFind");
  char values[128];
  snprintf(values, sizeof values, "\"%s\",%.3f,%.2f", title, fastest ? extra : cost, fastest ? cost : extra);
  check(RouteFileRecordAdd(nodes - 1, values), "RouteFileRecordAdd");
  /* The route list runs from the target back to the source. */
  for (int32_t i = nodes - 1; i >= 1; --i) {
    int32_t link = RouteGetLink(i);
    check(link > 0 ? RouteFileRecordAddSection(link, 0, 1) : RouteFileRecordAddSection(-link, 1, 0),
          "RouteFileRecordAddSection");
  }
}

/* Writes the shortest and the fastest route into <network>/routes.kml,
 * routes.shp and routes.geojson, for a desktop GIS and the picture. */
static void write_route_files(const char* network, int32_t from, int32_t to) {
  static const struct {
    int32_t format;
    const char* ext;
  } formats[] = {{6, "kml"}, {1, "shp"}, {8, "geojson"}};
  char path[1024];
  join(path, sizeof path, network, "/routes");
  for (size_t i = 0; i < sizeof formats / sizeof formats[0]; ++i) {
    step(formats[i].format == 6   ? "writing both routes as KML"
         : formats[i].format == 1 ? "writing both routes as a shapefile"
                                  : "writing both routes as GeoJSON");
    SetGISFormat(formats[i].format);
    check(RouteFileCreate(path, 3), "RouteFileCreate");
    check(RouteFileFieldAdd("Route", 1, 20, 0), "RouteFileFieldAdd");
    check(RouteFileFieldAdd("Km", 4, 10, 3), "RouteFileFieldAdd");
    check(RouteFileFieldAdd("Minutes", 4, 10, 2), "RouteFileFieldAdd");
    SetShortest();
    add_route_record("shortest", from, to, 0);
    SetFastest();
    add_route_record("fastest", from, to, 1);
    check(RouteFileClose(), "RouteFileClose");
    done();
    printf("     %s.%s: the two routes as lines\n", path, formats[i].ext);
  }
}

/* Service areas: 5-, 10- and 15-minute isochrone polygons around the start,
 * kept within 100 m of the roads they reach, as KML for a desktop GIS and as
 * GeoJSON, which examples/plot_service_area.py draws with the roads and the
 * fastest route into service_area.png. */
static void service_areas(const char* network, int32_t start, const char* name, double lon, double lat,
                          const char* target, double tlon, double tlat) {
  static const double minutes[3] = {5, 10, 15};
  char cmd[4096], roads[1024];
  printf("\nService areas around %s (node %d), fastest:\n", name, (int)start);
  SetFastest();
  StepsClear();
  for (int i = 0; i < 3; ++i) StepsAdd(minutes[i]);
  check(NodeListSet(1, start), "NodeListSet");
  SetIsoReach(0.1); /* km: no area reaches farther than about 100 m from a road */
  step("5, 10 and 15 minute polygons as KML");
  SetGISFormat(6);
  check(IsoPoly2Fast("service_area", 1, 0, 0.0), "IsoPoly2Fast");
  done();
  printf("     %s/service_area.kml: one polygon per step\n", network);
  step("the same, and the roads, as GeoJSON");
  SetGISFormat(8);
  check(IsoPoly2Fast("service_area", 1, 0, 0.0), "IsoPoly2Fast");
  join(roads, sizeof roads, network, "/roads");
  check(NWExport(roads), "NWExport");
  done();
  printf("     %s/service_area.geojson, roads.geojson\n", network);
  step("drawing service_area.png with matplotlib");
  /* Debian's own interpreter is the one its python3-matplotlib belongs to. */
  const char* python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  snprintf(cmd, sizeof cmd,
           "%s \"%s\" \"%s\" \"%s\" %.6f %.6f \"%s\" %.6f %.6f > /dev/null 2> \"%s/plot_errors.txt\"", python,
           KORVO_PLOT_SCRIPT, network, name, lon, lat, target, tlon, tlat, network);
  int rc = system(cmd);
  done();
  if (rc == 0)
    printf("     %s/service_area.png: the areas in red (5 min), orange (10) and yellow (15), the roads and the\n"
           "     fastest route to %s, with legend and scale\n",
           network, target);
  else
    printf("     no picture: python3 with matplotlib is needed (package python3-matplotlib); see %s/plot_errors.txt\n",
           network);
}

/* ---- service centres and road chains ------------------------------------------ */

/* Three centres placed so that the longest drive to the nearest one is short,
   and the numbering of road chains between junctions. */
static void centres_and_chains(void) {
  step("placing three service centres (shortest largest drive time)");
  SetFastest();
  for (int32_t i = 1; i <= 3; ++i) NodeListSet(i, 0);
  double worst = 0;
  check(NetworkCenter(3, 2, 0.001, 100, &worst), "NetworkCenter");
  done();
  for (int32_t i = 1; i <= 3; ++i) {
    int32_t node = NodeListGet(i), err = 0;
    const char* street = RoadName1_Get(1, Node2Link(node, 1) < 0 ? -Node2Link(node, 1) : Node2Link(node, 1), &err);
    printf("     centre %d: node %d (%.5f, %.5f) on \"%s\"\n", (int)i, (int)node, NodeCoordX(node), NodeCoordY(node),
           err || strcmp(street, " ") == 0 ? "(unnamed road)" : street);
  }
  printf("     every node reached from node 1 is within %.1f min of its nearest centre\n", worst);

  step("numbering the chains of links between junctions");
  check(Join(0, ""), "Join");
  done();
  int32_t groups = 0, joined = 0;
  for (int32_t l = 1; l <= LinkMax(); ++l) {
    double g = ResultGetLink(l);
    if (g > groups) groups = (int32_t)g;
    joined += g > 0;
  }
  printf("     %d links joined into chains, highest chain number %d\n", (int)joined, (int)groups);
}

/* ---- driving directions ------------------------------------------------------ */

/* Splits one MID line into at most n values (quoted values keep their commas). */
static int mid_values(char* line, char** v, int n) {
  int count = 0;
  char* p = line;
  while (*p && *p != '\n' && *p != '\r' && count < n) {
    if (*p == '"') {
      char* out = ++p;
      v[count++] = out;
      while (*p && !(*p == '"' && p[1] != '"')) {
        if (*p == '"') ++p; /* a doubled quote */
        *out++ = *p++;
      }
      if (*p) ++p;
      *out = 0;
    } else {
      v[count++] = p;
      while (*p && *p != ',' && *p != '\n' && *p != '\r') ++p;
    }
    if (*p == ',') *p++ = 0;
    else if (*p) *p = 0;
  }
  return count;
}

static const char* turn_text(int turn, char* buf, size_t cap) {
  if (turn >= 360) snprintf(buf, cap, "take exit %d at the roundabout", turn - 360);
  else if (turn == -3) snprintf(buf, cap, "arrive");
  else if (turn < 0) snprintf(buf, cap, "stop");
  else if (turn <= 10 || turn >= 350) snprintf(buf, cap, "go straight on");
  else if (turn < 180) snprintf(buf, cap, "turn %sleft (%d deg)", turn < 45 ? "slightly " : turn > 135 ? "sharp " : "", turn);
  else if (turn == 180) snprintf(buf, cap, "turn round");
  else snprintf(buf, cap, "turn %sright (%d deg)", 360 - turn < 45 ? "slightly " : 360 - turn > 135 ? "sharp " : "",
                360 - turn);
  return buf;
}

/* The fastest route as turn-by-turn directions, written by RouteList as a
 * MIF/MID layer and printed from it. */
static void driving_directions(const char* network, int32_t from, int32_t to) {
  char path[1024], mid[1024];
  step("writing the fastest route's driving directions");
  SetFastest();
  SetGISFormat(0); /* MIF/MID */
  SetSharpTurnDrivingDirections(30);
  check(NodeListSet(1, from), "NodeListSet");
  check(NodeListSet(2, to), "NodeListSet");
  join(path, sizeof path, network, "/directions");
  double km = 0, minutes = 0;
  /* tour mode 3 keeps the order; detail 3 = directions; start at 9:00; H:MM */
  check(RouteList(path, 3, 1, 2, 3, 0, 9.0 / 24, 1, 0, 1, &km, &minutes), "RouteList");
  done();
  join(mid, sizeof mid, path, ".mid");
  FILE* f = fopen(mid, "r");
  if (!f) {
    printf("error: cannot read %s\n", mid);
    exit(1);
  }
  printf("\nDriving directions (%s.mif), leaving at 9:00:\n", path);
  char line[2048];
  int records = 0;
  while (fgets(line, sizeof line, f)) {
    /* Name, Time, TotalTime, TimeStamp, Dist, TotalDist, Speed, Turn */
    char* v[8];
    if (mid_values(line, v, 8) != 8) continue;
    char how[64];
    ++records;
    printf("  %5s  %-32s %5.2f km  then %s\n", v[3], v[0][strspn(v[0], " ")] ? v[0] : "(unnamed road)", atof(v[4]),
           turn_text(atoi(v[7]), how, sizeof how));
  }
  fclose(f);
  printf("directions: records=%d total_km=%.6f total_min=%.6f\n", records, km, minutes);
}

int main(int argc, char** argv) {
  char data[1024];
  /* Sources are named relative to the network directory unless the path is absolute. */
  if (!realpath(argc > 1 ? argv[1] : "data/roads-monaco", data)) {
    printf("error: cannot find the data folder %s\n", argc > 1 ? argv[1] : "data/roads-monaco");
    return 1;
  }
  const char* out = argc > 2 ? argv[2] : "out/demo";
  char network[1024], path[1024], dbf[1024], base[1024];

  printf("korvo demo: OpenStreetMap roads of Monaco (c) OpenStreetMap contributors, ODbL 1.0\n\n");
  make_dir("out");
  make_dir(out);
  join(network, sizeof network, out, "/network");
  make_dir(network);
  join(base, sizeof base, data, "/shp/monaco_links");
  join(dbf, sizeof dbf, data, "/shp/monaco_links.dbf");

  SetDirectory(network);
  SetCoord(10); /* longitude/latitude */
  SetUnit(0);   /* kilometres */
  ShowProgress(1, 0); /* a progress bar on the terminal during long steps */

  step("creating the network from shp/monaco_links.shp");
  check(NWCreateSHP(base, 0, ""), "NWCreateSHP");
  done();

  step("deriving road classes and one-way words from the OSM tags");
  int oneway_links = 0;
  join(path, sizeof path, network, "/attributes.txt");
  int records = prepare_attributes(dbf, path, &oneway_links);
  if (records <= 0) {
    printf("\nerror: cannot read %s\n", dbf);
    return 1;
  }
  check(AttributeCreate("attributes.txt"), "AttributeCreate");
  done();

  step("loading the network");
  check(NWLoad(""), "NWLoad");
  done();
  printf("     %d nodes, %d links, %.2f km of road, %d one-way links\n", (int)NodeMax(), (int)LinkMax(),
         NetworkLength(), oneway_links);

  check(ExtraVarCreate(), "ExtraVarCreate"); /* keep the second value (time or distance) per node */

  step("loading speeds and one-way streets");
  for (size_t i = 0; i < sizeof classes / sizeof classes[0]; ++i) SetSpeed(classes[i].road_class, classes[i].kmh);
  SetSpeed(kOtherClass, kOtherKmh);
  check(AttributeLoad(1), "AttributeLoad");
  done();

  step("importing OSM way ids and street names");
  check(ExternIDimport2(dbf, "osm_id", 0), "ExternIDimport2");
  check(ExternIDopen(1), "ExternIDopen");
  check(RoadNameCreate2(1, dbf, "name", "", 0, 0), "RoadNameCreate2");
  check(RoadNameLoad(1, 1), "RoadNameLoad");
  done();

  /* Two real places, as longitude/latitude. */
  const struct {
    const char* name;
    double lon, lat;
  } places[2] = {{"Monaco railway station", 7.41977, 43.73906}, {"Casino de Monte-Carlo", 7.42818, 43.73940}};
  int32_t nodes[2];
  for (int i = 0; i < 2; ++i) {
    int32_t link = 0, side = 0;
    double pos = 0, dist = 0, sx = 0, sy = 0, ndist = 0;
    check(Coordinate2Location(places[i].lon, places[i].lat, &link, &pos, &side, &dist, &sx, &sy),
          "Coordinate2Location");
    check(Coordinate2Node(places[i].lon, places[i].lat, &nodes[i], &ndist), "Coordinate2Node");
    int32_t err = 0;
    const char* street = RoadName1_Get(1, link, &err);
    printf("\n%s (%.5f, %.5f)\n  nearest road: link %d (OSM way %s) \"%s\", %.0f m away at %.0f%% of the link\n",
           places[i].name, places[i].lon, places[i].lat, (int)link, ExternIDfindID(link), err ? "" : street,
           dist * 1000, pos * 100);
    printf("  nearest node: %d, %.0f m away\n", (int)nodes[i], ndist * 1000);
  }

  SetShortest();
  Trip shortest = route_and_describe("Shortest route", nodes[0], nodes[1], 0);
  SetFastest();
  Trip fastest = route_and_describe("Fastest route", nodes[0], nodes[1], 1);

  step("writing the nodes as KML");
  SetGISFormat(6);
  check(NodeCreate(), "NodeCreate");
  done();
  printf("     %s/node.kml: one point per node; open it in a desktop GIS\n", network);

  driving_directions(network, nodes[0], nodes[1]);

  printf("\nsummary: shortest %.3f km / %.2f min, fastest %.3f km / %.2f min\n", shortest.km, shortest.minutes,
         fastest.km, fastest.minutes);
  printf("result: from=%d to=%d shortest_km=%.6f fastest_min=%.6f\n", (int)nodes[0], (int)nodes[1], shortest.km,
         fastest.minutes);
  write_route_files(network, nodes[0], nodes[1]);
  service_areas(network, nodes[0], places[0].name, places[0].lon, places[0].lat, places[1].name, places[1].lon,
                places[1].lat);
  centres_and_chains();
  NWUnLoad();
  return 0;
}
