// Source sets and attribute tables cut short, or out of step with each other:
// creation and the table imports refuse them with a read error and leave
// nothing behind, while the complete Monaco sets still build.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "creation_support.h"
#include "korvo.h"

using namespace korvo::test;

namespace {

namespace fs = std::filesystem;

// Name and size of every file in dir: what a refused call must leave alone.
std::map<std::string, uintmax_t> listing(const std::string& dir) {
  std::map<std::string, uintmax_t> out;
  for (const auto& e : fs::directory_iterator(dir)) out[e.path().filename().string()] = e.file_size();
  return out;
}

uint32_t be32_at(const std::string& s, std::size_t at) {
  return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) | (uint32_t(uint8_t(s[at + 2])) << 8) |
         uint8_t(s[at + 3]);
}
void set_be32(std::string& s, std::size_t at, uint32_t v) {
  s[at] = char(v >> 24), s[at + 1] = char(v >> 16), s[at + 2] = char(v >> 8), s[at + 3] = char(v);
}
void set_le32(std::string& s, std::size_t at, int32_t v) { std::memcpy(&s[at], &v, 4); }

// Byte offset of the start of the n-th line (0-based) that begins with word.
std::size_t nth_line_starting(const std::string& text, const std::string& word, int n) {
  int seen = 0;
  for (std::size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
    if (text.compare(at, word.size(), word) == 0 && seen++ == n) return at;
    if (text.find('\n', at) == std::string::npos) break;
  }
  ADD_FAILURE() << "no line " << n << " starting with " << word;
  return 0;
}

// One variant of a source set: the files to replace (name -> bytes, or
// absent to delete) and the code creation must give.
struct Variant {
  std::string what;
  std::map<std::string, std::string> files;
  int32_t code;
  std::vector<std::string> remove = {};
};

// Runs creation on each variant in a folder that holds the complete set:
// a refused variant leaves no network and no node file, an accepted one
// builds `links` links.
void run_variants(const std::string& sub, const std::string& table, const std::vector<Variant>& variants,
                  int32_t (*create)(const char*), int32_t links) {
  const std::string dir = fresh_dir("creation/cut_" + sub);
  for (const Variant& v : variants) {
    SCOPED_TRACE(sub + ": " + v.what);
    for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
    copy_table(sub, table, dir);
    for (const auto& [name, bytes] : v.files) write_file(dir + name, bytes);
    for (const auto& name : v.remove) fs::remove(dir + name);
    NWUnLoad();
    SetDirectory(dir.c_str());
    SetCoord(10);
    ASSERT_EQ(create(table.c_str()), v.code);
    const auto report = text_lines(dir + "network_report.txt");
    EXPECT_TRUE(has_line(report, "Return code: " + std::to_string(v.code)));
    if (v.code == -32) {
      // The report says which file is short.
      bool named = false;
      for (const auto& l : report)
        named = named || (l.find(table) != std::string::npos &&
                          (l.find("cut short") != std::string::npos || l.find("ends inside") != std::string::npos ||
                           l.find(" records for ") != std::string::npos));
      EXPECT_TRUE(named);
    }
    if (v.code != 0) {
      for (const char* f : {"node.bin", "link.bin", "dist.bin", "coord.bin", "coord3.bin", "spatialindex.bin",
                            "node.mif", "node.mid"})
        EXPECT_FALSE(fs::exists(dir + f)) << f;
      EXPECT_EQ(NWLoad(""), -31);
    } else {
      ASSERT_EQ(NWLoad(""), 0);
      EXPECT_EQ(LinkMax(), links);
      NWUnLoad();
    }
  }
}

int32_t create_mif(const char* name) {
  SetGISFormat(0);
  return NWCreateMIF(name, 1);
}
int32_t create_shp(const char* name) {
  SetGISFormat(0);
  return NWCreateSHP(name, 1, "");
}
int32_t create_tab(const char* name) {
  SetGISFormat(0);
  return NWCreateTAB(name, 1);
}

constexpr int32_t kMonacoLinks = 1170;

}  // namespace

TEST(CutSources, MifAndMid) {
  const std::string mif = read_file(monaco("mif/monaco_links.mif"));
  const std::string mid = read_file(monaco("mif/monaco_links.mid"));
  std::vector<Variant> v;
  v.push_back({"complete", {}, 0});
  // Inside a polyline of three or more vertices: after its second vertex
  // line, and inside the x of the third. The .mid keeps one record per
  // object left, so only the polyline itself shows the cut.
  auto objects_before = [&](std::size_t at) {
    int n = 0;
    for (std::size_t p = 0; p < at; p = mif.find('\n', p) + 1)
      if (mif.compare(p, 5, "Pline") == 0 || mif.compare(p, 5, "Line ") == 0) ++n;
    return n;
  };
  auto first_records = [&](int n) {
    std::size_t at = 0;
    for (int i = 0; i < n; ++i) at = mid.find('\n', at) + 1;
    return mid.substr(0, at);
  };
  for (int k : {0, 100, 585, -1}) {
    std::size_t pline = 0;
    if (k < 0) {
      pline = mif.rfind("\nPline") + 1;
    } else {
      for (int i = k; i < kMonacoLinks; ++i) {
        pline = nth_line_starting(mif, "Pline", i);
        if (std::atoi(mif.c_str() + pline + 6) >= 3) break;
      }
    }
    ASSERT_GE(std::atoi(mif.c_str() + pline + 6), 3);
    const std::size_t second = mif.find('\n', mif.find('\n', mif.find('\n', pline) + 1) + 1) + 1;
    const std::string kept = first_records(objects_before(second));
    const std::string where = "the pline at byte " + std::to_string(pline);
    v.push_back({"mif cut after two vertices of " + where,
                 {{"monaco_links.mif", mif.substr(0, second)}, {"monaco_links.mid", kept}}, -32});
    v.push_back({"mif cut inside the third vertex of " + where,
                 {{"monaco_links.mif", mif.substr(0, second + 4)}, {"monaco_links.mid", kept}}, -32});
  }
  // At object boundaries the .mif is whole but the .mid has records left over.
  for (int k : {1, 600}) {
    const std::size_t at = nth_line_starting(mif, "Pline", k);
    v.push_back({"mif cut before the pline at byte " + std::to_string(at), {{"monaco_links.mif", mif.substr(0, at)}}, -32});
  }
  v.push_back({"mif without its last object", {{"monaco_links.mif", mif.substr(0, mif.rfind("\nLine") + 1)}}, -32});
  v.push_back({"mif cut in the header", {{"monaco_links.mif", mif.substr(0, mif.find("Data"))}}, -12});
  // The .mid: emptied, cut inside a record, one record short.
  const std::size_t last_record = mid.rfind('\n', mid.size() - 2) + 1;
  v.push_back({"mid emptied", {{"monaco_links.mid", ""}}, -32});
  v.push_back({"mid cut inside a record", {{"monaco_links.mid", mid.substr(0, mid.size() / 2)}}, -32});
  v.push_back({"mid one record short", {{"monaco_links.mid", mid.substr(0, last_record)}}, -32});
  v.push_back({"mid one record over", {{"monaco_links.mid", mid + mid.substr(last_record)}}, -32});
  // Whole files written a little differently are still whole.
  v.push_back({"mid without its last line end", {{"monaco_links.mid", mid.substr(0, mid.size() - 1)}}, 0});
  v.push_back({"mid with blank lines at the end", {{"monaco_links.mid", mid + "\n\n"}}, 0});
  v.push_back({"no mid", {}, 0, {"monaco_links.mid"}});
  run_variants("mif", "monaco_links", v, create_mif, kMonacoLinks);
}

// Sections of a Pline Multiple and polygons of a Region announce their
// vertex counts too; a file that ends inside them is cut.
TEST(CutSources, MifSectionsAndRegions) {
  const std::string head = "Version 300\nColumns 1\n  id Integer\nData\n";
  const std::string multiple = "Pline Multiple 2\n  2\n0 0\n1 1\n  3\n3 3\n4 4\n5 5\n";
  const std::string region = "Region 1\n  4\n0 0\n1 0\n1 1\n0 0\n    Brush (2,16777215,16777215)\n";
  const std::string line = "Line 0 0 5 5\n";
  const std::string whole = head + multiple + region + line;
  const std::string dir = fresh_dir("creation/cut_sections");
  SetDirectory(dir.c_str());
  SetCoord(7);
  struct Case {
    const char* what;
    std::string mif;
    int32_t code;
  };
  const Case cases[] = {
      {"whole", whole, 0},
      {"cut inside the second section", head + multiple.substr(0, multiple.find("4 4")), -32},
      {"cut before the second section", head + multiple.substr(0, multiple.find("  3")), -32},
      {"cut inside the region", head + multiple + region.substr(0, region.find("1 1")), -32},
      {"cut after the region", head + multiple + region, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir + "s.mif", c.mif);
    EXPECT_EQ(NWCreateMIF("s", 0), c.code);
  }
  // The whole file: the multiple is (3), the region (2), the line a link.
  write_file(dir + "s.mif", whole);
  ASSERT_EQ(NWCreateMIF("s", 0), 0);
  const auto report = text_lines(dir + "network_report.txt");
  EXPECT_TRUE(has_line(report, "(3) Object 1 has 2 parts - skipped"));
  EXPECT_TRUE(has_line(report, "(2) Object 2 is not a polyline - skipped"));
  ASSERT_EQ(NWLoad(""), 0);
  EXPECT_EQ(LinkMax(), 3);
  NWUnLoad();
}

TEST(CutSources, ShpShxAndDbf) {
  const std::string shp = read_file(monaco("shp/monaco_links.shp"));
  const std::string shx = read_file(monaco("shp/monaco_links.shx"));
  const std::string dbf = read_file(monaco("shp/monaco_links.dbf"));
  auto shx_record = [&](int k) { return std::size_t(be32_at(shx, 100 + 8 * std::size_t(k))) * 2; };
  auto with_length = [](std::string s) {
    set_be32(s, 24, uint32_t(s.size() / 2));
    return s;
  };
  std::vector<Variant> v;
  v.push_back({"complete", {}, 0});
  for (std::size_t cut : {std::size_t(0), std::size_t(60), std::size_t(100), shx_record(1) + 20, shp.size() / 2,
                          shp.size() - 5}) {
    v.push_back({"shp cut at " + std::to_string(cut), {{"monaco_links.shp", shp.substr(0, cut)}}, -32});
  }
  // Cut at a record boundary with the header's length mended: the index
  // still points past the end.
  v.push_back({"shp cut before record 600, length mended", {{"monaco_links.shp", with_length(shp.substr(0, shx_record(599)))}}, -32});
  for (std::size_t cut : {std::size_t(0), std::size_t(50), std::size_t(100 + 8 * 500 + 3), std::size_t(100 + 8 * 500)})
    v.push_back({"shx cut at " + std::to_string(cut), {{"monaco_links.shx", shx.substr(0, cut)}}, -32});
  v.push_back({"shx cut at an entry, length mended", {{"monaco_links.shx", with_length(shx.substr(0, 100 + 8 * 500))}}, -32});
  // The .dbf: emptied, cut, or consistent in itself but one record short.
  std::string short_dbf = dbf;
  set_le32(short_dbf, 4, kMonacoLinks - 1);
  const std::size_t dbf_records_end = dbf.size() - 1;
  v.push_back({"dbf emptied", {{"monaco_links.dbf", ""}}, -32});
  v.push_back({"dbf cut in its header", {{"monaco_links.dbf", dbf.substr(0, 40)}}, -32});
  v.push_back({"dbf cut inside a record", {{"monaco_links.dbf", dbf.substr(0, dbf.size() / 2)}}, -32});
  v.push_back({"dbf one record short", {{"monaco_links.dbf", short_dbf}}, -32});
  v.push_back({"dbf without its end mark", {{"monaco_links.dbf", dbf.substr(0, dbf_records_end)}}, 0});
  v.push_back({"dbf with padding", {{"monaco_links.dbf", dbf + std::string(64, '\0')}}, 0});
  v.push_back({"no dbf", {}, 0, {"monaco_links.dbf"}});
  ASSERT_EQ(uint8_t(dbf.back()), 0x1A);
  run_variants("shp", "monaco_links", v, create_shp, kMonacoLinks);
}

TEST(CutSources, MapIdAndDat) {
  const std::string map = read_file(monaco("tab/monaco_links.map"));
  const std::string id = read_file(monaco("tab/monaco_links.id"));
  const std::string dat = read_file(monaco("tab/monaco_links.dat"));
  std::vector<Variant> v;
  v.push_back({"complete", {}, 0});
  for (std::size_t cut : {std::size_t(300), std::size_t(512 * 3), map.size() / 2, map.size() * 3 / 4})
    v.push_back({"map cut at " + std::to_string(cut), {{"monaco_links.map", map.substr(0, cut)}}, -32});
  v.push_back({"id cut inside an entry", {{"monaco_links.id", id.substr(0, 4 * 600 + 2)}}, -32});
  v.push_back({"id cut at an entry", {{"monaco_links.id", id.substr(0, 4 * 600)}}, -32});
  v.push_back({"dat emptied", {{"monaco_links.dat", ""}}, -32});
  v.push_back({"dat cut inside a record", {{"monaco_links.dat", dat.substr(0, dat.size() / 2)}}, -32});
  v.push_back({"no dat", {}, 0, {"monaco_links.dat"}});
  run_variants("tab", "monaco_links", v, create_tab, kMonacoLinks);
}

// Every import of a link table opens it through the same reader: a header
// that claims millions of records in a small file is a read error before
// anything is written.
TEST(CutSources, TableImportsRefuseHeadersThatPromiseMoreThanTheFileHolds) {
  const std::string dir = fresh_dir("creation/cut_tables");
  ASSERT_EQ(create_monaco_network(dir), 0);
  ASSERT_EQ(NWLoad(""), 0);
  const std::string dbf = read_file(monaco("shp/monaco_links.dbf"));
  struct Header {
    const char* what;
    int32_t records;
    std::size_t size;
  };
  const Header headers[] = {
      {"millions of records", 6751378, dbf.size()},
      {"one record more than stored", kMonacoLinks + 1, dbf.size()},
      {"the last record cut", kMonacoLinks, dbf.size() - 10},
  };
  for (const Header& h : headers) {
    std::string bad = dbf.substr(0, h.size);
    set_le32(bad, 4, h.records);
    const std::string t = dir + "cut.dbf";
    write_file(t, bad);
    const auto before = listing(dir);
    struct Import {
      const char* name;
      int32_t code;
    };
    const Import imports[] = {
        {"AttributeCreate2", AttributeCreate2(t.c_str(), "part", 0)},
        {"HierarchyCreate2", HierarchyCreate2(t.c_str(), "part", 0, 0)},
        {"LimitCreate2", LimitCreate2(1, t.c_str(), "part", 0)},
        {"ReadSpeed", ReadSpeed(t.c_str(), "part", 0)},
        {"RoadNameCreate2", RoadNameCreate2(1, t.c_str(), "name", "", 0, 0)},
        {"ExternIDimport2", ExternIDimport2(t.c_str(), "osm_id", 0)},
    };
    for (const Import& i : imports) EXPECT_EQ(i.code, -32) << h.what << ": " << i.name;
    EXPECT_EQ(listing(dir), before) << h.what;
  }
  NWUnLoad();
}

// A CGF holds its object headers first and the geometries after them: a cut
// anywhere before the end of the last vertex loses an object header or a
// geometry.
TEST(CutSources, CgfGeometries) {
  std::vector<CgfObject> objs(3);
  objs[0].xy = {0, 0, 10, 0};
  objs[1].xy = {10, 0, 10, 10, 20, 10};
  objs[2].xy = {20, 10, 0, 0};
  const std::string whole = cgf_bytes(objs);
  const std::size_t geometry = 603 + 52 * objs.size();
  const std::string dir = fresh_dir("creation/cut_cgf");
  SetDirectory(dir.c_str());
  SetCoord(7);
  for (std::size_t cut : {std::size_t(603 + 30), geometry, geometry + 4, geometry + 40, geometry + 8 + 32 + 8 + 20,
                          whole.size() - 8, whole.size() - 1}) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    write_file(dir + "c.cgf", whole.substr(0, cut));
    EXPECT_EQ(NWCreateCGF("c", 0, ""), -32);
    EXPECT_FALSE(fs::exists(dir + "link.bin"));
  }
  write_file(dir + "c.cgf", whole);
  ASSERT_EQ(NWCreateCGF("c", 0, ""), 0);
  ASSERT_EQ(NWLoad(""), 0);
  EXPECT_EQ(LinkMax(), 3);
  NWUnLoad();
}
