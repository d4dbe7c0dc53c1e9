// Record value text, section joining, region closure and the array writer.
#include <gtest/gtest.h>

#include "base/errors.h"
#include "gis_test_util.h"
#include "gisout/tab_library.h"
#include "platform/platform.h"
#include "test_support.h"

namespace korvo::test {
namespace {

TEST(ValueText, SplitsByQuotedCommaRules) {
  struct Row {
    const char* text;
    std::vector<std::string> values;
  };
  const Row rows[] = {
      {"1,2,3", {"1", "2", "3"}},
      {"\"a, b\",7", {"a, b", "7"}},                     // quoted keeps commas and blanks
      {"\"say \"\"hi\"\"\",x", {"say \"hi\"", "x"}},     // doubled quote is one quote
      {"a b,c", {"a", "b", "c"}},                         // unquoted blank separates
      {"  a ,  b  ", {"a", "b"}},                         // blanks around a comma skipped
      {"a,,b", {"a", "", "b"}},                           // two commas: empty value
      {"a,", {"a", ""}},                                  // trailing comma: empty value
      {"", {}},
      {"\"\",1", {"", "1"}},
      {"\"open", {"open"}},                               // unterminated quote runs to the end
  };
  for (const Row& r : rows) EXPECT_EQ(SplitValueText(r.text), r.values) << r.text;
}

TEST(ValueText, QuotedTextSurvivesTheSplitter) {
  // An embedded quote cannot shift the values that follow it.
  for (std::string s : {"plain", "with \"quotes\", and commas", "\"", "\"\"", "a\",\"b"}) {
    std::string rec = RecordText().text(s).integer(5).num(0.5).date(2024, 1, 31).logical(true);
    std::vector<std::string> v = SplitValueText(rec);
    ASSERT_EQ(v.size(), 5u) << rec;
    EXPECT_EQ(v[0], s);
    EXPECT_EQ(v[1], "5");
    EXPECT_EQ(v[2], "0.5");
    EXPECT_EQ(v[3], "20240131");
    EXPECT_EQ(v[4], "1");
  }
}

// An array writer over a private array.
struct ArrayLayer {
  TGISArray a;
  std::unique_ptr<TGISWrite> w = CreateGISWriter(gf_Array, &a);
};

TEST(Joining, SectionsThatMeetAreJoinedOnlyWhenAsked) {
  for (bool on : {true, false}) {
    ArrayLayer l;
    l.w->SetOptimizePLinesSections(on);
    l.w->Begin(1, ft_Polyline);
    l.w->AddField("N", fld_Integer, 0, 0);
    l.w->NewRecord(3, "7");
    l.w->AddSection(0, section({0, 0, 1, 0}));  // A -> B
    l.w->AddSection(0, section({1, 0, 2, 1}));  // B -> C
    l.w->AddSection(0, section({5, 5, 6, 6}));  // D -> E
    l.w->AddLine("8", 9, 9, 10, 10);
    l.w->Close();
    ASSERT_EQ(l.a.record_count, 2);
    const TRec& r = l.a.records[0];
    EXPECT_EQ(std::get<int32_t>(r.values[0]), 7);
    if (on) {
      ASSERT_EQ(r.geometry.size(), 2u);
      EXPECT_EQ(r.geometry[0].size(), 3u);  // A, B, C
      EXPECT_EQ(r.geometry[0][2].x, 2);
      EXPECT_EQ(r.geometry[1].size(), 2u);
    } else {
      EXPECT_EQ(r.geometry.size(), 3u);
    }
    EXPECT_EQ(l.a.records[1].geometry.size(), 1u);
  }
}

TEST(Joining, ModeCannotChangeInsideARecord) {
  ArrayLayer l;
  l.w->Begin(0, ft_Polyline);
  l.w->NewRecord(2, "");
  l.w->AddSection(0, section({0, 0, 1, 0}));
  try {
    l.w->SetOptimizePLinesSections(true);
    FAIL();
  } catch (const KvError& e) {
    EXPECT_STREQ(e.what(), "Can not change the OptimizePLinesSections property during processing sections.");
  }
  l.w->AddSection(0, section({1, 0, 2, 0}));
  l.w->SetOptimizePLinesSections(true);  // between records it may
}

TEST(Regions, NearlyClosedRingsAreClosedOthersRejected) {
  struct Row {
    std::initializer_list<double> ring;
    bool ok;
  };
  // The gap is measured against the magnitude of the coordinates, so western
  // longitudes and southern latitudes behave like any others.
  const Row rows[] = {
      {{10, 50, 11, 50, 11, 51, 10, 50.000001}, true},
      {{-100, 40, -99, 40, -99, 41, -100, 40.000001}, true},
      {{-100, -40, -99, -40, -99, -41, -100, -40.000001}, true},
      {{0, 0, 1, 0, 1, 1, 0, 0.5}, false},
      {{-100, 40, -99, 40, -99, 41, -100, 40.5}, false},
  };
  for (const Row& r : rows) {
    ArrayLayer l;
    l.w->Begin(0, ft_Region);
    l.w->NewRecord(1, "");
    TSegments s = section(r.ring);
    if (r.ok) {
      l.w->AddSection(0, s);
      const TFloatPointArray& g = l.a.records[0].geometry[0];
      EXPECT_EQ(g.back().x, g.front().x);
      EXPECT_EQ(g.back().y, g.front().y);
    } else {
      try {
        l.w->AddSection(0, s);
        ADD_FAILURE() << "open ring accepted";
      } catch (const KvError& e) {
        EXPECT_EQ(e.code(), kGeneral);
        EXPECT_STREQ(e.what(), "Region objects must be closed");
      }
    }
  }
}

TEST(ArrayWriter, ConvertsValuesAndTracksTheExtent) {
  ArrayLayer l;
  l.w->Begin(7, ft_Point);
  declare_all_fields(*l.w);
  l.w->AddPoint(values_row(1), 7.5, 43.75);
  l.w->AddPoint(values_row(2), -100.25, 40.5);
  l.w->AddPoint("", 0, 0);  // missing values
  l.w->Close();
  ASSERT_EQ(l.a.record_count, 3);
  EXPECT_GE(l.a.records.size(), 3u);
  EXPECT_EQ(l.a.fields.size(), 7u);
  const TRec& r = l.a.records[0];
  EXPECT_EQ(std::get<std::string>(r.values[0]), "Bahnhofstra\xDF" "e, \"Nord\"");
  EXPECT_EQ(std::get<int32_t>(r.values[1]), 11);
  EXPECT_EQ(std::get<int32_t>(r.values[2]), 1);
  EXPECT_EQ(std::get<double>(r.values[3]), 1234.5);
  EXPECT_EQ(std::get<double>(r.values[4]), 0.25);
  EXPECT_EQ(std::get<TDate>(r.values[5]), (TDate{2024, 1, 31}));
  EXPECT_TRUE(std::get<bool>(r.values[6]));
  EXPECT_FALSE(std::get<bool>(l.a.records[1].values[6]));
  EXPECT_FALSE(std::get<bool>(l.a.records[2].values[6]));  // empty logical is false
  EXPECT_TRUE(std::holds_alternative<std::monostate>(l.a.records[2].values[1]));
  EXPECT_EQ(l.a.min_x, -100.25);
  EXPECT_EQ(l.a.max_x, 7.5);
  EXPECT_EQ(l.a.min_y, 0);
  EXPECT_EQ(l.a.max_y, 43.75);
  l.w->Begin(1, ft_Point);  // the next Begin resets
  EXPECT_EQ(l.a.record_count, 0);
  l.w->Discard();
  EXPECT_EQ(l.a.record_count, 0);
}

TEST(ArrayWriter, GrowsForManyRecords) {
  ArrayLayer l;
  l.w->Begin(1, ft_Point);
  l.w->AddField("N", fld_Integer, 0, 0);
  for (int i = 0; i < 1000; ++i) l.w->AddPoint(std::to_string(i), i, -i);
  EXPECT_EQ(l.a.record_count, 1000);
  EXPECT_EQ(std::get<int32_t>(l.a.records[999].values[0]), 999);
}

TEST(Producers, MistakesAreReportedNotWritten) {
  ArrayLayer l;
  l.w->Begin(2, ft_Polyline);
  l.w->AddField("A", fld_Integer, 0, 0);
  EXPECT_THROW(l.w->NewRecord(1, "1,2"), KvError);  // a field is still missing
  l.w->AddField("B", fld_Integer, 0, 0);
  EXPECT_THROW(l.w->AddField("C", fld_Integer, 0, 0), KvError);
  EXPECT_THROW(l.w->NewRecord(1, "1,2,3"), KvError);  // more values than fields
  EXPECT_EQ(l.a.record_count, 0);
  l.w->NewRecord(1, "1,2");
  EXPECT_THROW(l.w->NewRecord(1, "1,2"), KvError);  // the last record lacks its section
  l.w->AddSection(0, section({0, 0, 1, 1}));
  EXPECT_THROW(l.w->AddSection(0, section({0, 0, 1, 1})), KvError);  // one too many
  TSegments empty;
  l.w->NewRecord(1, "1,2");
  EXPECT_THROW(l.w->AddSection(0, empty), KvError);
}

TEST(Factory, TabFormatsFallBackToMifWithoutTheirLibrary) {
  gis::set_tab_library_for_tests(nullptr, -2);
  std::string dir = fresh_dir("gisout_factory");
  for (TGISFormat f : {gf_MITAB, gf_MFAL, gf_None, gf_MIF}) {
    auto w = CreateGISWriter(f);
    w->FileName = dir + "f" + std::to_string(f);
    w->Begin(1, ft_Point);
    w->AddField("N", fld_Integer, 0, 0);
    w->AddPoint("1", 1, 2);
    w->Close();
    EXPECT_TRUE(platform::file_exists(w->FileName + ".mif")) << f;
    EXPECT_TRUE(platform::file_exists(w->FileName + ".mid")) << f;
  }
  EXPECT_EQ(MitabBindState(), -2);
  gis::reset_tab_library_for_tests();
  EXPECT_THROW(CreateGISWriter(gf_Array, nullptr), KvError);
}

TEST(Factory, AWriterLeftOpenDiscardsItsFiles) {
  std::string dir = fresh_dir("gisout_unwind");
  for (TGISFormat f : {gf_MIF, gf_SHP, gf_GML2, gf_KML2}) {
    std::string name = dir + "half" + std::to_string(f);
    {
      auto w = CreateGISWriter(f);
      w->FileName = name;
      w->Begin(1, ft_Point);
      w->AddField("N", fld_Integer, 0, 0);
      w->AddPoint("1", 1, 2);
    }  // destroyed open, as when an exception unwinds
    for (const char* e : {".mif", ".mid", ".shp", ".shx", ".dbf", ".prj", ".xml", ".xsd", ".kml"})
      EXPECT_FALSE(platform::file_exists(name + e)) << name << e;
  }
}

}  // namespace
}  // namespace korvo::test
