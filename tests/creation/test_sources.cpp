// The four polyline readers, each through a creation run on a small fixture.
#include <gtest/gtest.h>

#include <filesystem>

#include "creation_support.h"
#include "korvo.h"

using namespace korvo::test;

namespace {

// Files of a created network; the two helpers check that a run leaves all of them or none.
const char* const kNetworkFiles[] = {"node.bin", "link.bin", "dist.bin", "coord.bin", "coord3.bin", "spatialindex.bin"};

bool network_files_present(const std::string& dir) {
  for (const char* f : kNetworkFiles)
    if (!std::filesystem::exists(dir + f)) return false;
  return true;
}
bool network_files_absent(const std::string& dir) {
  for (const char* f : kNetworkFiles)
    if (std::filesystem::exists(dir + f)) return false;
  return true;
}

// Puts a carriage return before every line feed, so the MIF test runs once with LF and once with
// CRLF line ends.
std::string with_crlf(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Objects 1, 2 and 9 chain (0,0) to (100,0), (100,0) over (100,100) to (200,100), and (200,100)
// back to (0,0); the header has no CoordSys line.
const char* const kMif =
    "Version 300\n"
    "Charset \"WindowsLatin1\"\n"
    "Delimiter \",\"\n"
    "Columns 1\n"
    "  id Integer\n"
    "Data\n"
    "\n"
    "Line 0 0 100 0\n"
    "    Pen (1,2,0)\n"
    "Pline 3\n"
    "100 0\n"
    "100 100\n"
    "200 100\n"
    "    Pen (1,2,0)\n"
    "Pline 1\n"
    "5 5\n"
    "Pline Multiple 2\n"
    "  2\n"
    "0 0\n"
    "1 1\n"
    "  2\n"
    "3 3\n"
    "4 4\n"
    "Point 3 3\n"
    "    Symbol (35,0,12)\n"
    "Text\n"
    "    \"Mainline\"\n"
    "    1 1 2 2\n"
    "Pline\n"
    "3\n"
    "7 7\n"
    "Line 200 100 0 0\n";

// Objects: 1 Line, 2 Pline, 3 Pline of one vertex, 4 Pline Multiple, 5 Point,
// 6 Text, 7 the label line of the Text (it contains LINE), 8 Pline with its
// count on the next line, 9 Line closing a triangle.
TEST(MifSource, ObjectsKeywordsAndReportLines) {
  for (bool crlf : {false, true}) {
    const std::string dir = fresh_dir(crlf ? "creation/mif_crlf" : "creation/mif_lf");
    write_file(dir + "roads.mif", crlf ? with_crlf(kMif) : kMif);
    SetDirectory(dir.c_str());
    SetCoord(7);
    ASSERT_EQ(NWCreateMIF("roads", 0), 0);
    const auto rep = text_lines(dir + "network_report.txt");
    // kMif names no CoordSys, yet the report prints this one.
    EXPECT_TRUE(has_line(rep, "CoordSys Earth Projection 1, 0"));
    // Each kind of problem carries its own number in parentheses: 9 for too few vertices, 3 for
    // several parts, 2 for a non-polyline, 4 for zero length.
    EXPECT_TRUE(has_line(rep, "(9) Object 3 has only 1 vertices"));
    EXPECT_TRUE(has_line(rep, "(3) Object 4 has 2 parts - skipped"));
    EXPECT_TRUE(has_line(rep, "(2) Object 5 is not a polyline - skipped"));
    EXPECT_TRUE(has_line(rep, "(2) Object 6 is not a polyline - skipped"));
    EXPECT_TRUE(has_line(rep, "(4) Object 7 has zero length"));
    EXPECT_TRUE(has_line(rep, "(9) Object 8 has only 0 vertices"));
    // Every object gets a link number, skipped ones included, so link numbers equal object numbers
    // and the skipped links fail CheckLink.
    EXPECT_TRUE(has_line(rep, "Links in database: 9"));
    ASSERT_EQ(NWLoad(""), 0);
    EXPECT_EQ(LinkMax(), 9);
    for (int32_t l : {1, 2, 9}) EXPECT_EQ(CheckLink(l), 1) << l;
    for (int32_t l : {3, 4, 5, 6, 8}) EXPECT_EQ(CheckLink(l), 0) << l;
    EXPECT_EQ(Link2FromNode(7), Link2ToNode(7));  // the zero-length label "line"
    // The triangle 0,0 - 100,0 - 100,100 - 200,100 - 0,0 closes at shared ends.
    EXPECT_EQ(Link2ToNode(1), Link2FromNode(2));
    EXPECT_EQ(Link2ToNode(2), Link2FromNode(9));
    EXPECT_EQ(Link2ToNode(9), Link2FromNode(1));
    // Link 2 runs 100 + 100 = 200 units, which comes back as 0.2 in coordinate mode 7.
    EXPECT_NEAR(GetLinkDist(2), 0.2, 1e-6);
    // Only the interior vertex (100,100) is counted, not the two end points.
    EXPECT_EQ(CoordinateExtractCount(2), 1);
    NWUnLoad();
  }
}

TEST(MifSource, CoordSysFromHeaderAndEmptyData) {
  const std::string dir = fresh_dir("creation/mif_cs");
  // The CoordSys line of this header is copied into the report.
  write_file(dir + "a.mif",
             "Version 300\nCoordSys Earth Projection 1, 104\nColumns 1\n  id Integer\nDATA\nLine 7 43 7.1 43.1\n");
  write_file(dir + "empty.mif", "Version 300\nColumns 1\n  id Integer\nData\n\n");
  SetDirectory(dir.c_str());
  SetCoord(10);
  ASSERT_EQ(NWCreateMIF("a", 0), 0);
  EXPECT_TRUE(has_line(text_lines(dir + "network_report.txt"), "CoordSys Earth Projection 1, 104"));
  ASSERT_EQ(NWLoad(""), 0);
  EXPECT_EQ(LinkMax(), 1);
  // No geometry at all: -12, and the network of the folder is gone too, so
  // that no load finds a network the report calls failed.
  EXPECT_EQ(NWCreateMIF("empty", 0), -12);
  EXPECT_EQ(NWLoaded(), 0);
  EXPECT_TRUE(network_files_absent(dir));
  // No network files are left to load, so -31.
  EXPECT_EQ(NWLoad(""), -31);
  ASSERT_EQ(NWCreateMIF("a", 0), 0);
  EXPECT_TRUE(network_files_present(dir));
  // A missing source returns -32 and also removes the network created just before.
  EXPECT_EQ(NWCreateMIF("missing", 0), -32);
  EXPECT_TRUE(network_files_absent(dir));
}

TEST(ShpSource, RecordsOfEveryKind) {
  const std::string dir = fresh_dir("creation/shp_kinds");
  // Records 1, 2 and 6 close a triangle over three end points, so NodeMax is 3 and node 1 has
  // valency 2; records 3 to 5 keep their link numbers but fail CheckLink.
  std::vector<ShpRecord> recs(6);
  recs[0].xy = {0, 0, 10, 0};
  recs[1].xy = {10, 0, 10, 10, 20, 10};
  recs[2].type = 0;                       // null shape
  recs[3].xy = {0, 0, 1, 1, 2, 2, 3, 3};  // two parts
  recs[3].parts = 2;
  recs[4].xy = {5, 5};  // one point
  recs[5].xy = {20, 10, 0, 0};
  write_shapefile(dir + "r", recs);
  SetDirectory(dir.c_str());
  SetCoord(7);
  ASSERT_EQ(NWCreateSHP("r", 0, ""), 0);
  const auto rep = text_lines(dir + "network_report.txt");
  // With an empty CoordSys argument the report prints a NonEarth system with zero bounds.
  EXPECT_TRUE(has_line(rep, "CoordSys NonEarth Units \"m\" Bounds (0, 0) (0, 0)"));
  EXPECT_TRUE(has_line(rep, "(2) Object 3 is not a polyline - skipped"));
  EXPECT_TRUE(has_line(rep, "(3) Object 4 has 2 parts - skipped"));
  EXPECT_TRUE(has_line(rep, "(9) Object 5 has only 1 vertices"));
  ASSERT_EQ(NWLoad(""), 0);
  EXPECT_EQ(LinkMax(), 6);
  EXPECT_EQ(NodeMax(), 3);
  EXPECT_EQ(Valency(1), 2);
  EXPECT_EQ(CheckLink(3) + CheckLink(4) + CheckLink(5), 0);
  NWUnLoad();

  // PolyLineZ records with the same x, y build the same network.
  for (auto& r : recs)
    if (r.type == 3) r.type = 13;
  const std::string dz = fresh_dir("creation/shp_z");
  write_shapefile(dz + "r", recs, 13);
  SetDirectory(dz.c_str());
  ASSERT_EQ(NWCreateSHP("r", 0, "CoordSys NonEarth Units \"m\""), 0);
  EXPECT_EQ(read_file(dz + "link.bin"), read_file(dir + "link.bin"));
  EXPECT_EQ(read_file(dz + "coord.bin"), read_file(dir + "coord.bin"));
  // A CoordSys passed as argument is echoed in the report.
  EXPECT_TRUE(has_line(text_lines(dz + "network_report.txt"), "CoordSys NonEarth Units \"m\""));
}

// A record whose content length is too short for its points is skipped; the
// reader never takes the next record's bytes for its vertices.
TEST(ShpSource, ShortContentLengthIsSkipped) {
  const std::string dir = fresh_dir("creation/shp_short");
  std::vector<ShpRecord> recs(3);
  recs[0].xy = {0, 0, 10, 0};
  recs[1].xy = {10, 0, 20, 0, 30, 0};
  recs[2].xy = {30, 0, 40, 0};
  write_shapefile(dir + "r", recs);
  std::string shp = read_file(dir + "r.shp");
  // Record 2 starts after record 1 (8 + 44 + 4 + 32 bytes); claim 2 points fewer.
  const std::size_t rec2 = 100 + 8 + 80;
  // Content length counts 16-bit words: one point instead of three gives (44 + 4 + 16) / 2 = 32
  // words, 32 bytes short of the record's real 96.
  const uint32_t words = (44 + 4 + 16) / 2;
  // Bytes 4 to 7 of a record header hold the content length big-endian.
  shp[rec2 + 4] = char(words >> 24), shp[rec2 + 5] = char(words >> 16), shp[rec2 + 6] = char(words >> 8),
  shp[rec2 + 7] = char(words);
  write_file(dir + "r.shp", shp);
  SetDirectory(dir.c_str());
  SetCoord(7);
  ASSERT_EQ(NWCreateSHP("r", 0, ""), 0);
  EXPECT_TRUE(has_line(text_lines(dir + "network_report.txt"), "(2) Object 2 is not a polyline - skipped"));
  ASSERT_EQ(NWLoad(""), 0);
  EXPECT_EQ(LinkMax(), 3);
  EXPECT_EQ(CheckLink(2), 0);
  // Records 1 and 3 remain, with four separate end points.
  EXPECT_EQ(NodeMax(), 4);
  NWUnLoad();
}

TEST(ShpSource, WrongTypeAndNoRecords) {
  const std::string dir = fresh_dir("creation/shp_bad");
  std::vector<ShpRecord> one(1);
  one[0].xy = {0, 0, 1, 1};
  write_shapefile(dir + "good", one);
  write_shapefile(dir + "points", {}, 1);
  write_shapefile(dir + "empty", {});
  SetDirectory(dir.c_str());
  SetCoord(7);
  // A file of master shape type 1 is refused with -13, and the report records the code.
  EXPECT_EQ(NWCreateSHP("points", 0, ""), -13);
  EXPECT_TRUE(has_line(text_lines(dir + "network_report.txt"), "The master shapetype is 1 - error"));
  EXPECT_TRUE(has_line(text_lines(dir + "network_report.txt"), "Return code: -13"));
  // A file with no records gives -12.
  EXPECT_EQ(NWCreateSHP("empty", 0, ""), -12);
  EXPECT_TRUE(network_files_absent(dir));
  ASSERT_EQ(NWCreateSHP("good", 0, ""), 0);
  EXPECT_EQ(NWCreateSHP("empty", 0, ""), -12);
  EXPECT_EQ(NWCreateSHP("points", 0, ""), -13);
  // 60 bytes are shorter than the 100-byte file header.
  write_file(dir + "trunc.shp", read_file(dir + "good.shp").substr(0, 60));
  write_file(dir + "trunc.shx", read_file(dir + "good.shx"));
  // Each failing run after a good one must remove the good network, so NWLoad finds none.
  for (const char* failing : {"empty", "points", "trunc"}) {
    ASSERT_EQ(NWCreateSHP("good", 0, ""), 0);
    EXPECT_LT(NWCreateSHP(failing, 0, ""), 0) << failing;
    EXPECT_TRUE(network_files_absent(dir)) << failing;
    EXPECT_EQ(NWLoad(""), -31) << failing;
  }
}

// Lines, compressed lines, polylines over a chain of coordinate blocks and a
// deleted row, with the standard block size and with 1024-byte blocks.
TEST(TabSource, ObjectTypesChainsAndBlockSizes) {
  std::vector<TabObject> objs(5);
  objs[0] = {5, {0, 0, 10, 0}};
  objs[1] = {4, {10, 0, 10, 5}};
  objs[2] = {0, {}};
  // 151 vertices from x = 10 to 25 at y = 5: 149 are interior, the last at 10 + 149 * 0.1 = 24.9.
  for (int i = 0; i <= 150; ++i) objs[3].xy.insert(objs[3].xy.end(), {10.0 + i * 0.1, 5.0});  // 151 vertices
  objs[3].type = 8;
  // 301 vertices from y = 5 to 20 at x = 25: 299 interior, the last at 5 + 299 * 0.05 = 19.95.
  for (int i = 0; i <= 300; ++i) objs[4].xy.insert(objs[4].xy.end(), {25.0, 5.0 + i * 0.05});
  objs[4].type = 7;
  std::string link_bin;
  for (int bs : {512, 1024}) {
    const std::string dir = fresh_dir("creation/tab_" + std::to_string(bs));
    write_tab(dir + "t", objs, bs);
    SetDirectory(dir.c_str());
    SetCoord(7);
    ASSERT_EQ(NWCreateTAB("t", 0), 0) << bs;
    const auto rep = text_lines(dir + "network_report.txt");
    EXPECT_TRUE(has_line(rep, "(1) Object 3 is deleted - skipped"));
    ASSERT_EQ(NWLoad(""), 0);
    EXPECT_EQ(LinkMax(), 5);
    // Ends (0,0), (10,0), (10,5), (25,5) and (25,20) give five nodes; the deleted object adds
    // none.
    EXPECT_EQ(NodeMax(), 5);
    EXPECT_EQ(CheckLink(3), 0);
    EXPECT_EQ(Link2ToNode(1), Link2FromNode(2));
    EXPECT_EQ(Link2ToNode(2), Link2FromNode(4));
    EXPECT_EQ(Link2ToNode(4), Link2FromNode(5));
    EXPECT_EQ(CoordinateExtractCount(4), 149);
    EXPECT_EQ(CoordinateExtractCount(5), 299);
    double x = 0, y = 0;
    ASSERT_EQ(CoordinateExtract(4, 149, &x, &y), 0);
    EXPECT_NEAR(x, 24.9, 1e-9);
    ASSERT_EQ(CoordinateExtract(5, 299, &x, &y), 0);
    EXPECT_NEAR(y, 19.95, 1e-9);
    // Links of 10, 5, 15 and 15 units, scaled as in the MIF test where 200 units gave 0.2.
    EXPECT_NEAR(NetworkLength(), 0.010 + 0.005 + 0.015 + 0.015, 1e-7);
    NWUnLoad();
    // The 1024-byte run must write the same link.bin as the 512-byte run.
    if (link_bin.empty()) link_bin = read_file(dir + "link.bin");
    EXPECT_EQ(read_file(dir + "link.bin"), link_bin);
  }
  // A block size the coordinate chains cannot be read with is refused.
  const std::string dir = fresh_dir("creation/tab_badblock");
  write_tab(dir + "t", objs, 512);
  std::string map = read_file(dir + "t.map");
  map[0x106] = 100, map[0x107] = 0;
  write_file(dir + "t.map", map);
  SetDirectory(dir.c_str());
  // The refused block size gives -32 and leaves no network behind.
  EXPECT_EQ(NWCreateTAB("t", 0), -32);
  EXPECT_TRUE(network_files_absent(dir));
  // The same .MAP with an empty .ID file holds no objects, so -12.
  write_file(dir + "e.map", map);
  write_file(dir + "e.id", "");
  EXPECT_EQ(NWCreateTAB("e", 0), -12);
}

TEST(CgfSource, ObjectsAndChainEnd) {
  const std::string dir = fresh_dir("creation/cgf");
  // Objects 1 and 5 both join (0,0) and (10,0), so only two nodes remain, each of valency 2; 2 is
  // deleted, 3 has another type and 4 has two parts.
  std::vector<CgfObject> objs(5);
  objs[0].xy = {0, 0, 10, 0};
  objs[1].xy = {10, 0, 10, 10};
  objs[1].deleted = true;
  objs[2].xy = {10, 0, 20, 0};
  objs[2].type = 2;
  objs[3].xy = {10, 0, 20, 0, 30, 0, 40, 0};
  objs[3].parts = 2;
  objs[4].xy = {10, 0, 5, 5, 0, 0};
  write_file(dir + "c.cgf", cgf_bytes(objs));
  SetDirectory(dir.c_str());
  SetCoord(7);
  ASSERT_EQ(NWCreateCGF("c", 0, ""), 0);
  const auto rep = text_lines(dir + "network_report.txt");
  EXPECT_TRUE(has_line(rep, "CoordSys NonEarth Units \"m\" Bounds (0, 0) (100, 100)"));
  EXPECT_TRUE(has_line(rep, "(1) Object 2 is deleted - skipped"));
  EXPECT_TRUE(has_line(rep, "(2) Object 3 is not a polyline - skipped"));
  EXPECT_TRUE(has_line(rep, "(3) Object 4 has 2 parts - skipped"));
  ASSERT_EQ(NWLoad(""), 0);
  EXPECT_EQ(LinkMax(), 5);
  EXPECT_EQ(NodeMax(), 2);
  EXPECT_EQ(Valency(1), 2);
  NWUnLoad();

  // An object chain that points back to its start ends there, even when
  // the header announces far more objects.
  std::string looped = cgf_bytes({objs[0], objs[4]}, 1000000);
  std::memcpy(&looped[603 + 52 + 7], "\x5B\x02\x00\x00", 4);  // object 2 -> 603
  write_file(dir + "loop.cgf", looped);
  ASSERT_EQ(NWCreateCGF("loop", 0, ""), 0);
  ASSERT_EQ(NWLoad(""), 0);
  EXPECT_EQ(LinkMax(), 2);
  NWUnLoad();

  std::string prot = cgf_bytes(objs);
  // Zeroing this header byte makes creation refuse the file with -17.
  prot[55] = 0;
  write_file(dir + "p.cgf", prot);
  EXPECT_EQ(NWCreateCGF("p", 0, ""), -17);
  write_file(dir + "none.cgf", cgf_bytes({}));
  EXPECT_EQ(NWCreateCGF("none", 0, ""), -12);
  // A file cut to 300 bytes returns -32.
  write_file(dir + "short.cgf", cgf_bytes(objs).substr(0, 300));
  EXPECT_EQ(NWCreateCGF("short", 0, ""), -32);
}

}  // namespace
