// The MIF/MID text, line by line.
#include <gtest/gtest.h>

#include "gis_test_util.h"
#include "test_support.h"

namespace korvo::test {
namespace {

std::string crlf(std::initializer_list<const char*> lines) {
  std::string s;
  for (const char* l : lines) s += std::string(l) + "\r\n";
  return s;
}

TEST(Mif, HeaderColumnsAndObjects) {
  std::string dir = fresh_dir("gisout_mif_objects");
  auto w = CreateGISWriter(gf_MIF);
  w->FileName = dir + "lines";
  w->CoordSysText = "CoordSys Earth Projection 1, 104";
  w->CompactStyle = true;  // MIF keeps its style clauses anyway
  w->PenColor = 255;
  w->Begin(7, ft_Polyline);
  declare_all_fields(*w);
  w->NewRecord(1, "\"a\",1,2,3.5,0.5,20240131,T");
  w->AddSection(0, section({0, 0, 1.5, -2}));                   // one two-point section: Line
  w->NewRecord(1, "\"b\",1,2,3.5,0.5,20240131,F");
  w->AddSection(0, section({0, 0, 1, 1, 2, 0}));                // three points: Pline 3
  w->NewRecord(2, "\"c\",1,2,3.5,0.5,20240131,F");
  w->AddSection(0, section({0, 0, 1, 1, 2, 0}));
  w->AddSection(0, section({5, 5, 6, 6}));                      // Pline multiple 2
  w->AddLine("\"d\",1,2,3.5,0.5,20240131,F", 1E20, 1.5E-7, 3, 4);
  w->NewRecord(0, "\"e\"");                                     // no geometry, values filled up
  w->Close();
  EXPECT_EQ(read_file(dir + "lines.mif"),
            crlf({"Version 300", "Delimiter \",\"", "CoordSys Earth Projection 1, 104", "Columns 7",
                  "  Name Char(30)", "  Count Integer", "  Small Smallint", "  Amount Decimal(10,2)", "  Ratio Float",
                  "  Day Date", "  Flag Logical", "Data",
                  "Line 0 0 1.5 -2", "    Pen(1,2,255)",
                  "Pline 3", "0 0", "1 1", "2 0", "    Pen(1,2,255)",
                  "Pline multiple 2", "3", "0 0", "1 1", "2 0", "2", "5 5", "6 6", "    Pen(1,2,255)",
                  "Line 1E20 1.5E-7 3 4", "    Pen(1,2,255)",
                  "None"}));
  EXPECT_EQ(read_file(dir + "lines.mid"),
            crlf({"\"a\",1,2,3.5,0.5,20240131,T", "\"b\",1,2,3.5,0.5,20240131,F", "\"c\",1,2,3.5,0.5,20240131,F",
                  "\"d\",1,2,3.5,0.5,20240131,F", "\"e\",,,,,,"}));
}

TEST(Mif, StyleClausesOnlyWhenNotDefault) {
  std::string dir = fresh_dir("gisout_mif_styles");
  for (int styled = 0; styled < 2; ++styled) {
    auto w = CreateGISWriter(gf_MIF);
    w->FileName = dir + "r" + std::to_string(styled);
    if (styled) {
      w->BrushForeColor = 65280;
      w->PenWidth = 2;
    }
    w->Begin(1, ft_Region);
    w->AddField("N", fld_Integer, 0, 0);
    w->NewRecord(2, "1");
    w->AddSection(0, section({0, 0, 1, 0, 1, 1, 0, 0}));
    w->AddSection(1, section({5, 5, 6, 5, 6, 6, 5, 5}));
    w->Close();
    std::string mif = read_file(w->FileName + ".mif");
    std::string body = mif.substr(mif.find("Data\r\n") + 6);
    if (styled)
      EXPECT_EQ(body, crlf({"Region 2", "4", "0 0", "1 0", "1 1", "0 0", "4", "5 5", "6 5", "6 6", "5 5",
                            "    Brush(2,65280,0)", "    Pen(2,2,0)"}));
    else
      EXPECT_EQ(body, crlf({"Region 2", "4", "0 0", "1 0", "1 1", "0 0", "4", "5 5", "6 5", "6 6", "5 5"}));
  }
  // A point always has its symbol; a pen of width 8 to 10 is never written.
  auto w = CreateGISWriter(gf_MIF);
  w->FileName = dir + "p";
  w->Begin(1, ft_Point);
  w->AddField("N", fld_Integer, 0, 0);
  w->AddPoint("1", 2.5, 3);
  w->Close();
  std::string mif = read_file(dir + "p.mif");
  EXPECT_EQ(mif.substr(mif.find("Data\r\n") + 6), crlf({"Point 2.5 3", "    Symbol(33,0,12)"}));
  auto v = CreateGISWriter(gf_MIF);
  v->FileName = dir + "wide";
  v->PenWidth = 9;
  v->PenColor = 255;
  v->Begin(1, ft_Polyline);
  v->AddField("N", fld_Integer, 0, 0);
  v->AddLine("1", 0, 0, 1, 1);
  v->Close();
  EXPECT_EQ(read_file(dir + "wide.mif").find("Pen("), std::string::npos);
}

TEST(Mif, UnwritableFolderIsAFileError) {
  auto w = CreateGISWriter(gf_MIF);
  w->FileName = fresh_dir("gisout_mif_missing") + "no/such/folder/x";
  EXPECT_THROW(w->Begin(1, ft_Point), FileError);
}

}  // namespace
}  // namespace korvo::test
