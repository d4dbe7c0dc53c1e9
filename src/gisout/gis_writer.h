// The GIS writer: one interface for every layer the library writes. A producer
// creates a writer for the current format, declares the fields, adds records
// with their geometry and closes it; it never knows which format it writes.
//
//   auto w = CreateLayerWriter(base, "node");   // Directory + "node", CoordSys, EPSG
//   w->SymbolShape = 34;                             // styles before Begin or records
//   w->Begin(2, ft_Point);
//   w->AddField("ID", fld_Integer, 8, 0);
//   w->AddField("Name", fld_Char, 40, 0);
//   w->AddPoint(RecordText().num(17).text("Main St"), x, y);
//   w->Close();
//
//   auto r = CreateLayerWriter(base, "route");
//   r->Begin(1, ft_Polyline);
//   r->AddField("Link", fld_Integer, 8, 0);
//   r->NewRecord(2, "12");                           // then exactly 2 sections
//   r->AddSection(0, section_a);                     // TSegments: points + last index
//   r->AddSection(0, section_b);
//   r->AddLine("13", x1, y1, x2, y2);                // one-segment record
//   r->Close();
//
// Record value text: the values of all fields in declaration order, separated
// by commas, text in double quotes (a quote inside doubled), '.' as decimal
// separator, dates as yyyymmdd, logical values 1/0 or T/F. RecordText builds it.
//
// Failures throw: korvo::FileError for files that cannot be created or written
// (the export boundary turns it into -32), KvError(kGeneral) for anything the
// producer did wrong (-40). The files are written under temporary names beside
// the final ones and replace them only at Close, all together (gisout/file_set.h);
// a writer discarded or destroyed while still open (an exception unwound past
// it, or a cancel) removes its temporaries and leaves the earlier files as they
// were, so no half-written layer is ever left under the final names.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "gisout/file_set.h"
#include "network/kvbase.h"

namespace korvo {


enum TFeatureType : uint8_t { ft_Polyline = 0, ft_Region = 1, ft_Point = 2, ft_None = 3 };
enum TFieldType : uint8_t {
  fld_Char = 1, fld_Integer = 2, fld_SmallInt = 3, fld_Decimal = 4, fld_Float = 5, fld_Date = 6, fld_Logical = 7
};

struct TFieldInfo {
  uint8_t type = fld_Char;
  uint8_t width = 0;
  uint8_t decimals = 0;
  std::string name;
};

struct TFloatPoint {
  double x = 0, y = 0;
};
using TFloatPointArray = std::vector<TFloatPoint>;

// One section as producers hand it over: points may hold more entries than
// are used; the section has last + 1 points.
struct TSegments {
  TFloatPointArray points;
  int32_t last = -1;
  int32_t count() const { return last + 1; }
  void clear() { last = -1; }
  void add(double x, double y) {
    ++last;
    if (static_cast<size_t>(last) < points.size()) points[last] = {x, y};
    else points.push_back({x, y});
  }
};
using TSegmentsArray = std::vector<TSegments>;

// Default styles (MapInfo colour numbers: red*65536 + green*256 + blue).
constexpr uint16_t kDefaultPenWidth = 1;
constexpr uint8_t kDefaultPenPattern = 2;
constexpr int32_t kDefaultPenColor = 0;
constexpr uint8_t kDefaultBrushPattern = 2;
constexpr int32_t kDefaultBrushForeColor = 16777215;
constexpr int32_t kDefaultBrushBackColor = 0;
constexpr uint8_t kDefaultSymbolShape = 33;
constexpr int32_t kDefaultSymbolColor = 0;
constexpr uint8_t kDefaultSymbolSize = 12;

class TGISWrite {
 public:
  TGISWrite() = default;
  virtual ~TGISWrite() = default;
  TGISWrite(const TGISWrite&) = delete;
  TGISWrite& operator=(const TGISWrite&) = delete;

  // ---- set between creation and Begin ----
  std::string FileName;        // output path without extension
  std::string CoordSysText;    // MapInfo CoordSys clause of the data
  int32_t EpsgCode = 0;        // EPSG code of the data (GML, KML, .prj)
  bool EpsgKnown = true;       // EpsgCode surely fits the data: only then a .prj
  bool CompactStyle = false;   // leave out style clauses (not for MIF)
  uint16_t PenWidth = kDefaultPenWidth;
  uint8_t PenPattern = kDefaultPenPattern;
  int32_t PenColor = kDefaultPenColor;
  uint8_t BrushPattern = kDefaultBrushPattern;
  int32_t BrushForeColor = kDefaultBrushForeColor;
  int32_t BrushBackColor = kDefaultBrushBackColor;
  uint8_t SymbolShape = kDefaultSymbolShape;
  int32_t SymbolColor = kDefaultSymbolColor;
  uint8_t SymbolSize = kDefaultSymbolSize;

  // Section joining: consecutive sections of a polyline record that meet end
  // to start are written as one. May not change while a record is incomplete.
  bool OptimizePLinesSections() const { return optimize_; }
  void SetOptimizePLinesSections(bool on);

  uint8_t FeatureType() const { return feature_type_; }
  int32_t FieldCount() const { return field_count_; }
  const std::vector<TFieldInfo>& Fields() const { return fields_; }  // 1-based
  bool IsOpen() const { return open_; }

  // ---- the operations, in the order a producer calls them ----
  virtual void Begin(int32_t field_count, uint8_t feature_type);
  virtual void AddField(const std::string& name, int32_t type, int32_t width, int32_t decimals);
  // A record of n sections (n = 0: no geometry); exactly n AddSection calls follow.
  virtual void NewRecord(int32_t n, const std::string& values);
  // ring > 0 marks a hole of the polygon begun by the last ring with flag <= 0.
  virtual void AddSection(int32_t ring, const TSegments& section);
  void AddSegment(int32_t ring, double x1, double y1, double x2, double y2);
  virtual void AddLine(const std::string& values, double x1, double y1, double x2, double y2);
  virtual void AddPoint(const std::string& values, double x, double y) = 0;
  virtual void Close();
  // Throws the output away (the formats delete their temporaries).
  virtual void Discard();
  // The extensions of the files the format writes; none for the array.
  virtual std::vector<std::string> FileExtensions() const { return {}; }

 protected:
  virtual void BeginJoinedRecord(int32_t n, const std::string& values);
  virtual void AddJoinedSection(const TSegments& section);
  virtual void BeginRecord(int32_t n, const std::string& values);
  virtual void WriteSection(int32_t ring, const TSegments& section);

  // The record's values split by the quoted-comma rules; more values than
  // fields is a producer error (KvError kGeneral), missing ones read as " ".
  std::vector<std::string> SplitValues(const std::string& values) const;
  // Value i (0-based) of a split record, " " when missing.
  static const std::string& ValueAt(const std::vector<std::string>& v, int32_t i);
  // Throws unless the writer is open, all fields are declared and the last
  // record got all its sections.
  void require_record_start() const;
  // Where the format writes the file FileName + ext until Close puts the
  // whole set in its place.
  std::string out_path(const std::string& ext);
  void discard_files() noexcept { files_.abandon(); }

  uint8_t feature_type_ = ft_None;
  int32_t field_count_ = 0;
  int32_t field_counter_ = 0;      // fields declared so far
  std::vector<TFieldInfo> fields_;  // 1..field_count_
  int32_t announced_ = 0;          // sections announced for the current record
  int32_t received_ = 0;           // sections received so far
  bool open_ = false;

 private:
  bool optimize_ = false;
  // joining state
  int32_t join_announced_ = 0, join_received_ = 0;
  int32_t join_remaining_ = 0;
  std::string join_values_;
  TSegmentsArray join_sections_;
  int32_t join_count_ = 0;
  TSegments scratch_;  // AddSegment, AddLine
  TSegments closed_;   // a region ring after closing it
  gis::FileSet files_;
};

// The output path of a layer a host names: a relative name lies in the
// network folder, and a trailing extension is dropped only when the writer
// adds it itself, so "iso_5.5min" and "iso_5.10min" stay two layers.
std::string output_path(const TKorvoBase& base, const TGISWrite& w, const std::string& name);
std::string output_path(const TKorvoBase& base, TGISFormat format, const std::string& name);

// ---- record value text ------------------------------------------------------
// Splits a value text by the quoted-comma rules: a quoted value keeps its commas
// and blanks ("" inside stands for one quote); unquoted blanks also separate;
// blanks around a separating comma are skipped; two commas give an empty value.
std::vector<std::string> SplitValueText(const std::string& text);
// A text value in double quotes, inner quotes doubled.
std::string QuoteValue(const std::string& text);

// Builds a record value text field by field.
class RecordText {
 public:
  RecordText& num(double v);           // general format, '.'
  RecordText& integer(int64_t v);
  RecordText& text(const std::string& v);  // quoted, quotes doubled
  RecordText& date(int y, int m, int d);   // yyyymmdd
  RecordText& logical(bool v);             // 1 or 0
  const std::string& str() const { return s_; }
  operator const std::string&() const { return s_; }
 private:
  void sep();
  std::string s_;
  bool first_ = true;
};

// ---- the in-memory result array (format gf_Array) -----------------------------
struct TDate {
  int32_t year = 0, month = 0, day = 0;
  bool operator==(const TDate&) const = default;
};
using TGISValue = std::variant<std::monostate, std::string, int32_t, double, bool, TDate>;
struct TRec {
  std::vector<TGISValue> values;             // one per field
  std::vector<TFloatPointArray> geometry;    // sections
};
struct TGISArray {
  uint8_t feature_type = ft_None;
  double min_x = 1.0E38, max_x = -1.0E38, min_y = 1.0E38, max_y = -1.0E38;
  std::vector<TFieldInfo> fields;  // 0-based
  std::vector<TRec> records;       // 0..record_count-1 used
  int32_t record_count = 0;
  void clear();
};

// ---- the factory ---------------------------------------------------------------
// A writer for the format: gf_MITAB / gf_MFAL only when their library is bound
// (else MIF/MID), gf_Array writing into `array` (which must then be given).
std::unique_ptr<TGISWrite> CreateGISWriter(TGISFormat format, TGISArray* array = nullptr);

// The usual set-up of a producer: a writer for the owner's GISFormat with
// FileName = Directory + name, CoordSysText = Coordsys, EpsgCode = Epsg and
// CompactStyle = CompactMIF. The second form writes into the calculation
// object's result array; its own format (calc_format) applies unless gf_None.
std::unique_ptr<TGISWrite> CreateLayerWriter(TKorvoBase& base, const std::string& name);
std::unique_ptr<TGISWrite> CreateLayerWriter(TKorvoBase& base, TGISFormat calc_format, const std::string& name);

// The in-memory result arrays of the two process-wide objects.
TGISArray& NetworkResultArray();
TGISArray& CalcResultArray();

// Binding state of the run-time TAB libraries: 0 bound, -2 not loadable,
// -3 version function missing, -4 version or initialisation check failed.
// The binding is tried once, at the first writer request.
int32_t MitabBindState();
int32_t MfalBindState();

}  // namespace korvo
