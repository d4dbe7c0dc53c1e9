// Writes a network file set by hand, byte by byte, from a small description.
// It shares nothing with the network builder, so tests of loading, searching
// and routing do not depend on it.
//
// Usage:
//   korvo::test::FixtureNetwork f;
//   int a = f.node(0, 0), b = f.node(1, 0), c = f.node(1, 1);   // description numbers
//   f.link(a, b);                                  // link 1, length computed (XYKm: 1 km)
//   f.link(b, c, {{1.5, 0.5}});                    // link 2 with one intermediate vertex
//   f.placeholder();                               // link 3: from 0, to 0, length 0
//   f.key = 4711;                                  // optional scrambling key
//   auto r = korvo::test::write_fixture_network(dir, f);
//   r.node(a)                                      // a's node number in the files
//
// The files number nodes by valency (highest first), then ascending x, then y,
// as loaders expect, so description numbers and file numbers differ: use
// r.node(desc) and r.desc_node[file_node] to translate. Link numbers are kept.
// Every described node must have at least one link end.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "network/kvbase.h"

namespace korvo::test {

struct FixturePoint {
  double x = 0, y = 0;
};

struct FixtureLink {
  int32_t from = 0, to = 0;             // description node numbers; both 0 for a placeholder
  std::vector<FixturePoint> vertices;   // intermediate vertices only
  double length = -1;                   // km; negative: computed from the polyline
};

struct FixtureNetwork {
  std::vector<FixturePoint> nodes;  // description node k is nodes[k - 1]
  std::vector<FixtureLink> links;   // link k is links[k - 1]
  int32_t key = 0;                  // EncryptionKey the files are scrambled with
  std::string coordsys;             // header text of node.bin (at most 239 characters)
  TCoordinate coord = XYKm;         // coordinate unit for computed lengths (LatLong: great circle)
  bool coord2 = false;              // write coord2.bin
  bool coord3 = true;               // write coord3.bin
  bool spatial_index = true;        // write spatialindex.bin
  int32_t links_per_cell = 50;      // grid dimensioning, as SpatialIndexLinksPerCell

  // Adds a node; returns its description number (1, 2, ...).
  int32_t node(double x, double y);
  // Adds a link from/to description nodes; returns its link number.
  int32_t link(int32_t from, int32_t to, std::vector<FixturePoint> vertices = {}, double length = -1);
  // Adds a placeholder link (no geometry, length 0); returns its link number.
  int32_t placeholder();
};

struct FixtureResult {
  std::vector<int32_t> file_node;            // [description number] -> node number (slot 0 unused)
  std::vector<int32_t> desc_node;            // [node number] -> description number (slot 0 unused)
  std::vector<float> length;                 // [link] -> length written to dist.bin (km)
  std::map<std::string, std::string> files;  // file name -> the bytes written
  int32_t node(int32_t desc) const { return file_node.at(desc); }
};

// The file set in memory (nothing written).
FixtureResult build_fixture_network(const FixtureNetwork& net);
// Builds the file set and writes it into dir (which ends in a separator).
FixtureResult write_fixture_network(const std::string& dir, const FixtureNetwork& net);
// Writes files (name -> bytes) into dir, e.g. after tampering with them.
void write_fixture_files(const std::string& dir, const std::map<std::string, std::string>& files);

}  // namespace korvo::test
