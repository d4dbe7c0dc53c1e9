/*
 * Tests TDatFile, the table reader and writer for dBase (.dbf) files and .dat files described by a
 * sibling .tab header, against GDAL's own reading where ogr2ogr is installed and against tables
 * built byte by byte with make_table. code_of turns a thrown KvError into its integer code so
 * error paths compare like return values, while parse_csv and cp1252_to_utf8 bring GDAL's CSV
 * output into the same form that ReadText and ReadInteger give. The other tests cover .tab type
 * words, rounding of numbers read from text, clamped in-place decimal writes, malformed or
 * truncated headers, and reads of long tables in any order. Field and record numbers are 1-based
 * throughout.
 */
#include "formats/datfile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "dbf_fixture.h"
#include "base/errors.h"
#include "test_support.h"

using namespace korvo;
using korvo::test::FixtureField;
using korvo::test::make_table;

namespace {

// Runs f and returns the code of a KvError it throws, or 0 when it returns normally; any other
// exception type is not caught and fails the test.
int code_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const KvError& e) {
    return e.code();
  }
  return 0;
}

// ---- GDAL as the oracle ----------------------------------------------------

std::string run(const std::string& cmd) { return test::command_output(cmd); }

using test::have_gdal;

// RFC 4180 rows of GDAL's CSV output.
std::vector<std::vector<std::string>> parse_csv(const std::string& s) {
  // Starts with one empty row so the first cell has a row to go into; each comma ends a cell, and
  // each line break outside quotes ends a cell and opens a new row. Breaks inside quotes stay in
  // the cell. Example: the input a,"b""c" then LF gives the single row {a, b"c}.
  std::vector<std::vector<std::string>> rows(1);
  std::string cell;
  bool quoted = false, in_quotes = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (in_quotes) {
      // Inside quotes a doubled quote is one literal quote, and the second quote is skipped.
      if (c == '"' && i + 1 < s.size() && s[i + 1] == '"') {
        cell += '"';
        ++i;
      } else if (c == '"') {
        in_quotes = false;
      } else {
        cell += c;
      }
    } else if (c == '"') {
      in_quotes = quoted = true;
    } else if (c == ',') {
      rows.back().push_back(cell);
      cell.clear();
    } else if (c == '\n' || c == '\r') {
      // CR LF counts as one break, so it does not produce an extra empty row.
      if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
      rows.back().push_back(cell);
      cell.clear();
      rows.emplace_back();
    } else {
      cell += c;
    }
  }
  (void)quoted;
  // A final line break leaves an empty row behind; dropping it keeps rows.size() - 1 equal to the
  // record count.
  if (rows.back().empty()) rows.pop_back();
  return rows;
}

// Windows-1252 bytes as UTF-8, the way GDAL hands MapInfo text out.
std::string cp1252_to_utf8(const std::string& s) {
  // Bytes 0x80 to 0x9F are looked up in this table; every other byte is taken as its own code
  // point.
  static const uint16_t hi[32] = {0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
                                  0x2039, 0x0152, 0, 0x017D, 0, 0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
                                  0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178};
  std::string out;
  for (unsigned char c : s) {
    uint32_t u = c >= 0x80 && c < 0xA0 ? hi[c - 0x80] : c;
    if (u < 0x80) {
      out += static_cast<char>(u);
    } else if (u < 0x800) {
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (u >> 12));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return out;
}

// Every cell of a real table against GDAL: names, count, text, and integers
// read from their binary or decimal form.
void compare_with_gdal(const std::string& table, const std::string& gdal_source, bool cp1252) {
  // Opens the table, then has ogr2ogr print gdal_source as CSV; the first CSV row holds the field
  // names.
  TDatFile t;
  ASSERT_TRUE(t.OpenRead(table)) << table;
  auto rows = parse_csv(run("ogr2ogr -f CSV /vsistdout/ '" + gdal_source + "'"));
  ASSERT_GT(rows.size(), 1u);
  const auto& head = rows[0];
  // Counts must match first, because cells are then paired purely by position.
  ASSERT_EQ(t.FieldCount(), static_cast<int>(head.size()));
  ASSERT_EQ(t.RecordCount(), static_cast<int32_t>(rows.size() - 1));
  for (int f = 1; f <= t.FieldCount(); ++f) {
    std::string up = head[static_cast<std::size_t>(f - 1)];
    // TDatFile reports names upper-cased while GDAL keeps the source's case, yet FieldIndex must
    // still find a name in its original case.
    for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(t.Field(f).Name, up);
    EXPECT_EQ(t.FieldIndex(head[static_cast<std::size_t>(f - 1)]), f);
  }
  int mismatches = 0;
  for (int32_t r = 1; r <= t.RecordCount(); ++r) {
    for (int f = 1; f <= t.FieldCount(); ++f) {
      const std::string& want = rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(f - 1)];
      char type = t.Field(f).FieldType;
      // Integer-like fields are compared as numbers: an empty GDAL cell expects 0, any other cell
      // expects the integer that std::stoi reads from its text.
      if (type == 'I' || type == 'N' || type == 'S') {
        if (want.empty() ? t.ReadInteger(f, r) != 0 : t.ReadInteger(f, r) != std::stoi(want)) ++mismatches;
      } else {
        std::string got = t.ReadText(f, r);
        // .dat text is Windows-1252 bytes, while GDAL gives UTF-8.
        if (cp1252) got = cp1252_to_utf8(got);
        if (got != want) {
          // Only the first four mismatches are reported, to keep the output short; the total is
          // still checked at the end.
          if (++mismatches < 5) ADD_FAILURE() << table << " record " << r << " field " << f << ": " << got << " vs " << want;
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace

// Each table is compared twice: as a .dbf that GDAL reads directly, and as a .dat that GDAL opens
// through its .tab, with Windows-1252 text.
TEST(DatFile, RealTablesReadAsGdalReadsThem) {
  if (!have_gdal()) KORVO_SKIP_WITHOUT_TOOL("ogr2ogr is not installed");
  const std::string d = test::source_path("data/roads-monaco/");
  for (std::string name : {"monaco_links", "monaco_ways"}) {
    SCOPED_TRACE(name);
    compare_with_gdal(d + "shp/" + name + ".dbf", d + "shp/" + name + ".dbf", false);
    compare_with_gdal(d + "tab/" + name + ".dat", d + "tab/" + name + ".tab", true);
  }
}

TEST(DatFile, TabHeaderGivesTheTypesOfADatTable) {
  const std::string d = test::source_path("data/roads-monaco/");
  TDatFile dbf, dat;
  ASSERT_TRUE(dbf.OpenRead(d + "shp/monaco_links.dbf"));
  ASSERT_TRUE(dat.OpenRead(d + "tab/monaco_links.dat"));
  EXPECT_EQ(dbf.TableKind(), TDatFile::kDbf);
  EXPECT_EQ(dat.TableKind(), TDatFile::kDat);
  int part = dat.FieldIndex("part");
  ASSERT_EQ(part, 7);
  // The .dat header says C; the .tab says Integer, stored as 4 binary bytes.
  EXPECT_EQ(dat.Field(part).FieldType, 'I');
  EXPECT_EQ(dbf.Field(dbf.FieldIndex("PART")).FieldType, 'N');
  EXPECT_EQ(dat.Field(1).FieldType, 'C');
  EXPECT_EQ(dat.Field(1).IndexNo, 0);
  EXPECT_EQ(dbf.Field(1).IndexNo, 255);
  // Offsets run on from the deletion byte.
  EXPECT_EQ(dat.Field(1).Offset, 1);
  EXPECT_EQ(dat.Field(2).Offset, 1 + dat.Field(1).Length);
  // A .dat cell keeps its bytes; the dBase one loses its trailing blanks.
  EXPECT_EQ(dat.ReadString(1, 1), std::string("4097656\0\0", 9));
  EXPECT_EQ(dbf.ReadString(1, 1), "4097656");

  // Without its .tab the same table shows raw bytes (X) for the unknown kinds,
  // and both sibling lookups ignore case.
  std::string dir = test::fresh_dir("datfile_case");
  // The copy is stored as ROADS.DAT but opened as roads.dat, so opening at all shows the file
  // lookup ignores case.
  test::write_file(dir + "ROADS.DAT", test::read_file(d + "tab/monaco_links.dat"));
  TDatFile bare;
  ASSERT_TRUE(bare.OpenRead(dir + "roads.dat"));
  EXPECT_EQ(bare.Field(7).FieldType, 'X');
  EXPECT_EQ(bare.Field(1).Name, "OSM_ID");
  bare.Close();
  // Once the .tab sibling exists under a different case, field 7 takes its Integer type and is
  // read as binary.
  test::write_file(dir + "Roads.Tab", test::read_file(d + "tab/monaco_links.tab"));
  ASSERT_TRUE(bare.OpenRead(dir + "roads.DAT"));
  EXPECT_EQ(bare.Field(7).FieldType, 'I');
  EXPECT_EQ(bare.ReadInteger(7, 3), 3);
}

TEST(DatFile, TabTypeWordsAndIndexNumbers) {
  std::string dir = test::fresh_dir("datfile_tab");
  // Binary cells as the .tab describes them; the .dat header calls them all C.
  std::vector<FixtureField> f = {{"a", 'C', 4}, {"b", 'C', 2}, {"c", 'C', 8}, {"d", 'C', 4},
                                 {"e", 'C', 6}, {"g", 'N', 11, 3}};
  // The 8 IEEE bytes of 3.25 fill field c, so the .tab's Float word must make the reader decode
  // them as a binary double.
  double pi = 3.25;
  uint64_t bits;
  std::memcpy(&bits, &pi, 8);
  // One record; le_bytes writes little-endian integers of the given width, matching the binary
  // cell widths 4, 2, 8 and 4.
  std::vector<std::vector<std::string>> cells = {
      {test::le_bytes(-70000, 4), test::le_bytes(-2, 2), test::le_bytes(static_cast<int64_t>(bits), 8),
       test::le_bytes(20240131, 4), "ab", "12.500"}};
  test::write_file(dir + "t.dat", make_table(f, cells, '\0'));
  // The .tab renames field a to Alpha, and its six type words map in order to I, S, F, D, C and N,
  // giving "ISFDCN".
  test::write_file(dir + "t.tab",
                   "!table\r\n!version 300\r\nDefinition Table\r\n  Type NATIVE Charset \"WindowsLatin1\"\r\n"
                   "  Fields 6\r\n    Alpha Integer Index 12 ;\r\n    b SmallInt ;\r\n    c Float ;\r\n"
                   "    d Date ;\r\n    e Char (6) Index 3 ;\r\n    g Decimal (11, 3) ;\r\n");
  TDatFile t;
  ASSERT_TRUE(t.OpenRead(dir + "t.dat"));
  EXPECT_EQ(t.Field(1).Name, "ALPHA");
  EXPECT_EQ(t.FieldIndex("alpha"), 1);
  EXPECT_EQ(t.FieldIndex("alphabet"), 0);
  std::string types;
  for (int i = 1; i <= t.FieldCount(); ++i) types += t.Field(i).FieldType;
  EXPECT_EQ(types, "ISFDCN");
  EXPECT_EQ(t.Field(1).IndexNo, 12);
  EXPECT_EQ(t.Field(5).IndexNo, 3);
  EXPECT_EQ(t.Field(2).IndexNo, 0);
  EXPECT_EQ(t.ReadInteger(1, 1), -70000);
  EXPECT_EQ(t.ReadInteger(2, 1), -2);
  EXPECT_DOUBLE_EQ(t.ReadFloat(3, 1), 3.25);
  // ReadInteger on a float field rounds the value: 3.25 gives 3.
  EXPECT_EQ(t.ReadInteger(3, 1), 3);
  EXPECT_EQ(t.ReadText(5, 1), "ab");
  EXPECT_EQ(t.ReadInteger(6, 1), 12);  // 12.5: halves go to the even neighbour
  // Integer, small integer, float and decimal fields pass require_numeric; date and char fields
  // raise kFieldNotNumeric.
  for (int i : {1, 2, 3, 6}) EXPECT_EQ(code_of([&] { t.require_numeric(i); }), 0) << i;
  EXPECT_EQ(code_of([&] { t.require_numeric(4); }), kFieldNotNumeric);
  EXPECT_EQ(code_of([&] { t.require_numeric(5); }), kFieldNotNumeric);
}

TEST(DatFile, NumbersFromText) {
  struct Case {
    const char* text;
    int32_t integer;
    double value;  // NaN: not a number
  };
  // Halves round to the even neighbour (12.5 to 12, 13.5 to 14, -2.5 to -2). Values outside the
  // int32 range, and -2147483648 too, give integer 0 while ReadFloat keeps them. Empty text gives
  // 0 for both; text that is not a whole number gives NaN and integer 0.
  const Case cases[] = {
      {"12.6", 13, 12.6},       {"12.5", 12, 12.5},   {"13.5", 14, 13.5},      {"-2.5", -2, -2.5},
      {"  -7", -7, -7},         {"1E3", 1000, 1000},  {"3000000000", 0, 3e9},  {"-2147483648", 0, -2147483648.0},
      {"2147483647", 2147483647, 2147483647.0},       {"", 0, 0},              {"abc", 0, NAN},
      {"1,5", 0, NAN},          {"*****", 0, NAN},    {"12 3", 0, NAN},
  };
  std::vector<std::vector<std::string>> cells;
  for (const Case& c : cases) cells.push_back({c.text});
  std::string dir = test::fresh_dir("datfile_numbers");
  // One N field 14 wide with 3 decimals, so record i + 1 holds cases[i].
  test::write_file(dir + "n.dbf", make_table({{"V", 'N', 14, 3}}, cells));
  TDatFile t;
  ASSERT_TRUE(t.OpenRead(dir + "n.dbf"));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    int32_t r = static_cast<int32_t>(i + 1);
    SCOPED_TRACE(cases[i].text);
    EXPECT_EQ(t.ReadInteger(1, r), cases[i].integer);
    if (std::isnan(cases[i].value))
      EXPECT_TRUE(std::isnan(t.ReadFloat(1, r)));
    else
      EXPECT_DOUBLE_EQ(t.ReadFloat(1, r), cases[i].value);
  }
  // Out of range numbers read as nothing rather than someone else's bytes.
  EXPECT_EQ(t.ReadString(1, 0), "");
  EXPECT_EQ(t.ReadString(1, static_cast<int32_t>(std::size(cases)) + 1), "");
  // The table has one field, so field 2 reads as nothing.
  EXPECT_EQ(t.ReadString(2, 1), "");
  EXPECT_EQ(t.ReadInteger(0, 1), 0);
}

TEST(DatFile, WriteDecimalInPlace) {
  std::string dir = test::fresh_dir("datfile_write");
  // RES is N 11,3 and SHORT is N 6,2, so the two differ only in width and decimals.
  test::write_file(dir + "w.dbf", make_table({{"NAME", 'C', 5}, {"RES", 'N', 11, 3}, {"SHORT", 'N', 6, 2}},
                                             {{"aa", "1.000", "1"}, {"bb", "2.000", "2"}, {"cc", "3.000", "3"}}));
  const std::string before = test::read_file(dir + "w.dbf");
  {
    TDatFile t;
    ASSERT_TRUE(t.OpenReadWrite(dir + "w.dbf"));
    // require_n113 accepts only an N field 11 wide with 3 decimals: RES passes, while the C field
    // and the N 6,2 field raise kFieldNotN113.
    EXPECT_EQ(code_of([&] { t.require_n113(2); }), 0);
    EXPECT_EQ(code_of([&] { t.require_n113(1); }), kFieldNotN113);
    EXPECT_EQ(code_of([&] { t.require_n113(3); }), kFieldNotN113);
    // Values too wide for 11 characters are clamped to the largest that fit: 12345678.9 becomes
    // 9999999.999 and -1e9 becomes -999999.999, while 1.5 is right-aligned with three decimals.
    t.WriteDecimal(2, 1, 12345678.9);
    t.WriteDecimal(2, 2, 1.5);
    t.WriteDecimal(2, 3, -1e9);
    EXPECT_EQ(t.ReadString(2, 1), "9999999.999");
    EXPECT_EQ(t.ReadString(2, 2), "      1.500");
    EXPECT_EQ(t.ReadString(2, 3), "-999999.999");
    t.ClearDecimal(2, 3);
    EXPECT_EQ(t.ReadString(2, 3), "      0.000");
    // Nothing outside the records, and never wider than the cell.
    t.WriteDecimal(2, 0, 5);
    t.WriteDecimal(2, 4, 5);
    t.WriteDecimal(3, 1, 5);
    EXPECT_EQ(t.ReadString(3, 1), "     1");
    EXPECT_EQ(t.ReadText(1, 2), "bb");
  }
  // The inner scope has closed t, so the bytes read here are what the writes left in the file.
  std::string after = test::read_file(dir + "w.dbf");
  ASSERT_EQ(after.size(), before.size());
  // Only the three cells of RES changed.
  int changed = 0;
  // Counts the bytes that differ; at most 3 cells × 11 bytes = 33 can change.
  for (std::size_t i = 0; i < after.size(); ++i) changed += after[i] != before[i];
  EXPECT_GT(changed, 0);
  EXPECT_LE(changed, 33);

  // A read-only table is never written.
  TDatFile ro;
  ASSERT_TRUE(ro.OpenRead(dir + "w.dbf"));
  // The table was opened read-only, so this write is ignored and the earlier clamped value stays.
  ro.WriteDecimal(2, 1, 7);
  EXPECT_EQ(ro.ReadString(2, 1), "9999999.999");

  // GDAL must parse the written cells as numbers; record 3 reads 0 after ClearDecimal.
  if (have_gdal()) {
    auto rows = parse_csv(run("ogr2ogr -f CSV /vsistdout/ '" + dir + "w.dbf'"));
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(std::stod(rows[1][1]), 9999999.999);
    EXPECT_EQ(std::stod(rows[2][1]), 1.5);
    EXPECT_EQ(std::stod(rows[3][1]), 0);
  }
}

TEST(DatFile, FieldNumbersAbove255AreNeverWritten) {
  std::vector<FixtureField> f;
  // 257 fields, all N 11,3, so require_n113 alone cannot explain a refused write.
  for (int i = 1; i <= 257; ++i) f.push_back({"F" + std::to_string(i), 'N', 11, 3});
  std::vector<std::string> rec(257, "1.000");
  std::string dir = test::fresh_dir("datfile_many");
  test::write_file(dir + "m.dbf", make_table(f, {rec}));
  TDatFile t;
  ASSERT_TRUE(t.OpenReadWrite(dir + "m.dbf"));
  ASSERT_EQ(t.FieldCount(), 257);
  // Only field 255 takes the new value; fields 256 and 257 keep their 1.
  t.WriteDecimal(255, 1, 9);
  t.WriteDecimal(256, 1, 9);
  t.WriteDecimal(257, 1, 9);
  EXPECT_EQ(t.ReadFloat(255, 1), 9);
  EXPECT_EQ(t.ReadFloat(256, 1), 1);
  EXPECT_EQ(t.ReadFloat(257, 1), 1);
}

TEST(DatFile, CallerChecks) {
  std::string dir = test::fresh_dir("datfile_checks");
  test::write_file(dir + "c.dbf", make_table({{"SPEED", 'N', 11, 3}, {"NAME", 'C', 8}, {"FLAG", 'L', 1}}, {{"1", "x", "T"}}));
  TDatFile t;
  // open_checked raises kFileError where OpenRead would return false.
  EXPECT_EQ(code_of([&] { t.open_checked(dir + "missing.dbf"); }), kFileError);
  ASSERT_EQ(code_of([&] { t.open_checked(dir + "c.dbf"); }), 0);
  // resolve_field looks the name up ignoring case when the number is 0; a nonzero number wins over
  // any name, an unknown name raises kFieldNotFound, and a number beyond the fields or below 0
  // raises kOutOfBounds.
  EXPECT_EQ(t.resolve_field("speed", 0), 1);
  EXPECT_EQ(t.resolve_field("ignored", 2), 2);
  EXPECT_EQ(code_of([&] { t.resolve_field("nope", 0); }), kFieldNotFound);
  EXPECT_EQ(code_of([&] { t.resolve_field("", 4); }), kOutOfBounds);
  EXPECT_EQ(code_of([&] { t.resolve_field("speed", -1); }), kOutOfBounds);
  EXPECT_EQ(code_of([&] { t.require_numeric(2); }), kFieldNotNumeric);
  // A logical (L) field is not numeric, but it still reads as text.
  EXPECT_EQ(code_of([&] { t.require_numeric(3); }), kFieldNotNumeric);
  EXPECT_EQ(t.ReadText(3, 1), "T");

  // Any other extension opens without a header or fields.
  test::write_file(dir + "c.txt", "whatever");
  TDatFile other;
  ASSERT_TRUE(other.OpenRead(dir + "c.txt"));
  EXPECT_EQ(other.TableKind(), TDatFile::kOther);
  EXPECT_EQ(other.FieldCount(), 0);
  EXPECT_EQ(code_of([&] { other.resolve_field("x", 0); }), kFieldNotFound);
}

TEST(DatFile, MalformedHeadersLeaveTheTableClosed) {
  const std::string good = make_table({{"SPEED", 'N', 11, 3}, {"NAME", 'C', 8}}, {{"1", "x"}, {"2", "y"}});
  // Both lambdas patch a little-endian value into a copy of the good table at a byte offset: 4
  // holds the record count, 8 the header length and 10 the record length, as in the dBase header.
  auto with16 = [&](std::size_t at, uint16_t v) {
    std::string s = good;
    std::memcpy(&s[at], &v, 2);
    return s;
  };
  auto with32 = [&](std::size_t at, int32_t v) {
    std::string s = good;
    std::memcpy(&s[at], &v, 4);
    return s;
  };
  struct Case {
    const char* what;
    std::string bytes;
  };
  // The good table has a 97-byte header (32 + 2 × 32 + 1) and 20-byte records (1 + 11 + 8) holding
  // two records, so a record length of 12 is narrower than its fields, and 0x7FFFFFFF × 20
  // overflows 32 bits.
  const Case bad[] = {
      {"empty file", ""},
      {"truncated header", good.substr(0, 20)},
      {"header cut inside the descriptors", good.substr(0, 70)},
      {"header length 0", with16(8, 0)},
      {"header length 32", with16(8, 32)},
      {"header length beyond the file", with16(8, 60000)},
      {"record length 0", with16(10, 0)},
      {"fields wider than the record", with16(10, 12)},
      {"negative record count", with32(4, -5)},
      {"one record more announced than stored", with32(4, 3)},
      {"millions of records announced in a small file", with32(4, 6751378)},
      {"record count times record length overflows 32 bits", with32(4, 0x7FFFFFFF)},
  };
  std::string dir = test::fresh_dir("datfile_bad");
  for (const Case& c : bad) {
    SCOPED_TRACE(c.what);
    test::write_file(dir + "b.dbf", c.bytes);
    TDatFile t;
    // Every case must fail to open, leave the table closed with no fields, and make open_checked
    // raise kFileError.
    EXPECT_FALSE(t.OpenRead(dir + "b.dbf"));
    EXPECT_FALSE(t.IsOpen());
    EXPECT_EQ(t.FieldCount(), 0);
    EXPECT_EQ(code_of([&] { t.open_checked(dir + "b.dbf"); }), kFileError);
  }

  // Tolerated: a name that fills its 11 bytes without a zero, a header
  // without its terminator byte, fewer records announced than stored.
  std::string s = good;
  // Field 1's descriptor starts at byte 32, and its name fills all 11 bytes with no zero.
  std::memcpy(&s[32], "ABCDEFGHIJK", 11);
  // Byte 96 (32 + 2 × 32) is the terminator after the two descriptors; a blank replaces it.
  s[32 * 3] = ' ';
  // The count now says 1 while two records are stored, so record 2 lies beyond the count and reads
  // as empty.
  std::memcpy(&s[4], "\x01\0\0\0", 4);
  test::write_file(dir + "ok.dbf", s);
  TDatFile t;
  ASSERT_TRUE(t.OpenRead(dir + "ok.dbf"));
  EXPECT_EQ(t.Field(1).Name, "ABCDEFGHIJK");
  EXPECT_EQ(t.RecordCount(), 1);
  EXPECT_EQ(t.ReadInteger(1, 1), 1);
  EXPECT_EQ(t.ReadText(2, 2), "");
  // The same bytes as a .dat keep names to 10 characters.
  test::write_file(dir + "ok.dat", s);
  ASSERT_TRUE(t.OpenRead(dir + "ok.dat"));
  EXPECT_EQ(t.Field(1).Name, "ABCDEFGHIJ");
}

// A table cut anywhere before the end of its last record is refused; the
// end-of-file mark and bytes after it are not part of the records.
TEST(DatFile, TablesCutBeforeTheirLastRecordAreRefused) {
  const std::string good = make_table({{"SPEED", 'N', 11, 3}, {"NAME", 'C', 8}}, {{"1", "x"}, {"2", "y"}, {"3", "z"}});
  const std::size_t records_end = good.size() - 1;  // before the 0x1A mark
  std::string dir = test::fresh_dir("datfile_cut");
  for (const char* ext : {".dbf", ".dat"}) {
    const std::string path = dir + "t" + ext;
    // Every prefix shorter than the header plus all records, including cuts inside the header,
    // must be refused.
    for (std::size_t cut = 0; cut < records_end; ++cut) {
      SCOPED_TRACE(std::string(ext) + " cut at " + std::to_string(cut));
      test::write_file(path, good.substr(0, cut));
      TDatFile t;
      EXPECT_FALSE(t.OpenRead(path));
      EXPECT_EQ(code_of([&] { t.open_checked(path, true); }), kFileError);
    }
    struct Whole {
      const char* what;
      std::string bytes;
    };
    const Whole whole[] = {
        {"without the end-of-file mark", good.substr(0, records_end)},
        {"with the mark", good},
        {"with padding after the mark", good + std::string(100, '\0')},
    };
    for (const Whole& w : whole) {
      SCOPED_TRACE(std::string(ext) + " " + w.what);
      test::write_file(path, w.bytes);
      TDatFile t;
      ASSERT_TRUE(t.OpenRead(path));
      EXPECT_EQ(t.RecordCount(), 3);
      EXPECT_EQ(t.ReadInteger(1, 3), 3);
    }
  }
}

// Records are read through a block of the file: every record of a table
// several blocks long, whose records straddle the block edges, reads the same
// in order, backwards and scattered, up to the last byte of the file.
TEST(DatFile, LongTablesReadTheSameInAnyOrder) {
  std::string dir = test::fresh_dir("datfile_blocks");
  std::vector<std::vector<std::string>> rows;
  // Records are 1 + 25 + 11 = 37 bytes, so 9000 of them take 333,000 bytes, just over five
  // 65,536-byte blocks.
  const int count = 9000;  // 37-byte records: about five 64 KB blocks
  // Since 10007 is prime and r stays below it, r * 7 % 10007 differs for every record, so a read
  // from the wrong record shows up.
  for (int r = 1; r <= count; ++r) rows.push_back({"n" + std::to_string(r), std::to_string(r * 7 % 10007)});
  test::write_file(dir + "long.dbf", make_table({{"NAME", 'C', 25}, {"VAL", 'N', 11, 0}}, rows));
  TDatFile t;
  ASSERT_TRUE(t.OpenRead(dir + "long.dbf"));
  ASSERT_EQ(t.RecordCount(), count);
  auto check = [&](int r) {
    ASSERT_EQ(t.ReadInteger(2, r), r * 7 % 10007) << r;
    ASSERT_EQ(t.ReadText(1, r), "n" + std::to_string(r)) << r;
  };
  for (int r = 1; r <= count; ++r) check(r);
  for (int r = count; r >= 1; --r) check(r);
  // A stride of 1777 picks scattered records, and r % count + 1 keeps each inside 1..count; for
  // example r = 1 checks record 2.
  for (int r = 1; r <= count; r += 1777) check(r % count + 1);
  // One past the last record reads as empty, even at the very end of the file.
  EXPECT_EQ(t.ReadString(2, count + 1), "");
}
