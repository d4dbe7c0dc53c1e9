// The concrete writers behind CreateGISWriter. Producers use gis_writer.h only.
#pragma once
#include <string>
#include <vector>

#include "gisout/gis_writer.h"
#include "gisout/outfile.h"

namespace korvo::gis {

class TabLibrary;

// Shared text helpers of the writers.
std::string fmt(double v);                       // general, 15 digits, '.'
std::string xml_escape_utf8(const std::string& cp1252);  // escaped and in UTF-8
std::string cp1252_to_utf8(const std::string& s);
std::string xml_name(const std::string& s);      // a valid XML element name
bool logical_true(const std::string& v);         // 1, T, t, Y, y
std::string base_name(const std::string& path);  // the name without its folder

class TGISWriteArray final : public TGISWrite {
 public:
  explicit TGISWriteArray(TGISArray& a) : a_(a) {}
  void Begin(int32_t field_count, uint8_t feature_type) override;
  void AddField(const std::string& name, int32_t type, int32_t width, int32_t decimals) override;
  void AddPoint(const std::string& values, double x, double y) override;
  void Close() override;
  void Discard() override;
 protected:
  void BeginRecord(int32_t n, const std::string& values) override;
  void WriteSection(int32_t ring, const TSegments& section) override;
 private:
  TRec& append(int32_t sections, const std::string& values);
  void widen(double x, double y);
  TGISArray& a_;
};

class TGISWriteMIF final : public TGISWrite {
 public:
  ~TGISWriteMIF() override;
  void Begin(int32_t field_count, uint8_t feature_type) override;
  void AddField(const std::string& name, int32_t type, int32_t width, int32_t decimals) override;
  void AddLine(const std::string& values, double x1, double y1, double x2, double y2) override;
  void AddPoint(const std::string& values, double x, double y) override;
  void Close() override;
  void Discard() override;
  std::vector<std::string> FileExtensions() const override { return {".mif", ".mid"}; }
 protected:
  void BeginRecord(int32_t n, const std::string& values) override;
  void WriteSection(int32_t ring, const TSegments& section) override;
 private:
  std::string mid_line(const std::string& values) const;
  void pen_clause();
  void brush_clause();
  OutFile mif_, mid_;
};

class TGISWriteDBF : public TGISWrite {
 public:
  ~TGISWriteDBF() override;
  void Begin(int32_t field_count, uint8_t feature_type) override;
  void AddField(const std::string& name, int32_t type, int32_t width, int32_t decimals) override;
  void Close() override;
  void Discard() override;
  std::vector<std::string> FileExtensions() const override { return {".shp", ".shx", ".dbf", ".prj"}; }
 protected:
  void BeginRecord(int32_t n, const std::string& values) override;
  void write_dbf_record(const std::string& values);
  OutFile dbf_;
  int32_t record_count_ = 0;
  uint16_t record_length_ = 1;
  std::vector<uint8_t> dbf_width_, dbf_dec_;  // 1-based, as written
};

class TGISWriteSHP final : public TGISWriteDBF {
 public:
  ~TGISWriteSHP() override;
  void Begin(int32_t field_count, uint8_t feature_type) override;
  void AddPoint(const std::string& values, double x, double y) override;
  void Close() override;
  void Discard() override;
 protected:
  void BeginRecord(int32_t n, const std::string& values) override;
  void WriteSection(int32_t ring, const TSegments& section) override;
 private:
  void finish_record();
  OutFile shp_, shx_;
  bool geometry_ = false;
  int32_t shape_type_ = 0;
  int64_t next_pos_ = 100;
  int32_t parts_ = 0;
  std::vector<int32_t> part_index_;
  std::vector<TFloatPoint> points_;
  double rx0_, ry0_, rx1_, ry1_;                         // record extent
  double fx0_ = 1e38, fy0_ = 1e38, fx1_ = -1e38, fy1_ = -1e38;  // file extent
};

class TGISWriteGML2 final : public TGISWrite {
 public:
  ~TGISWriteGML2() override;
  void Begin(int32_t field_count, uint8_t feature_type) override;
  void AddField(const std::string& name, int32_t type, int32_t width, int32_t decimals) override;
  void AddPoint(const std::string& values, double x, double y) override;
  void Close() override;
  void Discard() override;
  std::vector<std::string> FileExtensions() const override { return {".xml", ".xsd"}; }
 protected:
  void BeginRecord(int32_t n, const std::string& values) override;
  void WriteSection(int32_t ring, const TSegments& section) override;
 private:
  void fields(const std::string& values);
  void coordinates(const TSegments& s);
  void widen(double x, double y);
  void patch_box();
  void finish_schema();
  OutFile xml_, xsd_;
  std::string layer_, ns_;
  int64_t header_end_ = 0, box_end_ = 0;  // the placeholder box in the .xml
  bool polygon_open_ = false;
  bool any_coord_ = false;
  double x0_ = 1e38, y0_ = 1e38, x1_ = -1e38, y1_ = -1e38;
};

class TGISWriteKML2 final : public TGISWrite {
 public:
  ~TGISWriteKML2() override;
  void Begin(int32_t field_count, uint8_t feature_type) override;
  void AddField(const std::string& name, int32_t type, int32_t width, int32_t decimals) override;
  void AddPoint(const std::string& values, double x, double y) override;
  void Close() override;
  void Discard() override;
  std::vector<std::string> FileExtensions() const override { return {".kml"}; }
 protected:
  void BeginRecord(int32_t n, const std::string& values) override;
  void WriteSection(int32_t ring, const TSegments& section) override;
 private:
  void description(const std::string& values);
  void coordinates(const TSegments& s);
  OutFile kml_;
  std::string layer_;
  bool polygon_open_ = false;
};

// GeoJSON (RFC 7946 for latitude-longitude data; planar data keep their
// coordinates and name their EPSG code in the older "crs" member).
class TGISWriteGeoJSON final : public TGISWrite {
 public:
  ~TGISWriteGeoJSON() override;
  void Begin(int32_t field_count, uint8_t feature_type) override;
  void AddField(const std::string& name, int32_t type, int32_t width, int32_t decimals) override;
  void AddPoint(const std::string& values, double x, double y) override;
  void Close() override;
  void Discard() override;
  std::vector<std::string> FileExtensions() const override { return {".geojson"}; }
 protected:
  void BeginRecord(int32_t n, const std::string& values) override;
  void WriteSection(int32_t ring, const TSegments& section) override;
 private:
  void start_feature(const std::string& values);
  void finish_feature();
  OutFile out_;
  bool first_ = true;
  std::vector<std::pair<int32_t, TFloatPointArray>> rings_;  // flag, points
};

// GeoPackage through GDAL loaded at run time (Linux); the layer is named
// after the file. KvError kNotImplemented when GDAL is not at hand.
class TGISWriteGPKG final : public TGISWrite {
 public:
  explicit TGISWriteGPKG(TabLibrary& lib) : lib_(lib) {}
  ~TGISWriteGPKG() override;
  void Begin(int32_t field_count, uint8_t feature_type) override;
  void AddField(const std::string& name, int32_t type, int32_t width, int32_t decimals) override;
  void AddPoint(const std::string& values, double x, double y) override;
  void Close() override;
  void Discard() override;
  std::vector<std::string> FileExtensions() const override { return {".gpkg"}; }
 protected:
  void BeginRecord(int32_t n, const std::string& values) override;
  void WriteSection(int32_t ring, const TSegments& section) override;
 private:
  void write_feature();
  TabLibrary& lib_;
  void* ds_ = nullptr;
  void* feature_ = nullptr;
};

// True for EPSG codes and CoordSys clauses of latitude-longitude data.
bool latlong_data(int32_t epsg, const std::string& coordsys);

// Native MapInfo tables through the run-time TAB library (tab_library.h).
class TabLibrary;
class TGISWriteMITAB final : public TGISWrite {
 public:
  explicit TGISWriteMITAB(TabLibrary& lib) : lib_(lib) {}
  ~TGISWriteMITAB() override;
  void Begin(int32_t field_count, uint8_t feature_type) override;
  void AddField(const std::string& name, int32_t type, int32_t width, int32_t decimals) override;
  void AddPoint(const std::string& values, double x, double y) override;
  void Close() override;
  void Discard() override;
  std::vector<std::string> FileExtensions() const override { return {".tab", ".map", ".dat", ".id"}; }
 protected:
  void BeginRecord(int32_t n, const std::string& values) override;
  void WriteSection(int32_t ring, const TSegments& section) override;
 private:
  void write_feature();
  TabLibrary& lib_;
  void* ds_ = nullptr;
  void* feature_ = nullptr;
  std::vector<double> xs_, ys_;
};

#ifdef _WIN32
class MfalLibrary;
class TGISWriteMFAL final : public TGISWrite {
 public:
  explicit TGISWriteMFAL(MfalLibrary& lib) : lib_(lib) {}
  ~TGISWriteMFAL() override;
  void Begin(int32_t field_count, uint8_t feature_type) override;
  void AddField(const std::string& name, int32_t type, int32_t width, int32_t decimals) override;
  void AddPoint(const std::string& values, double x, double y) override;
  void Close() override;
  void Discard() override;
  std::vector<std::string> FileExtensions() const override { return {".tab", ".map", ".dat", ".id"}; }
 protected:
  void BeginRecord(int32_t n, const std::string& values) override;
  void WriteSection(int32_t ring, const TSegments& section) override;
 private:
  void write(const void* geometry);
  void create_table();
  MfalLibrary& lib_;
  void* table_ = nullptr;
  std::vector<unsigned char> defs_;
  std::string tab_values_;
  std::vector<TSegments> sections_;
  std::vector<std::vector<double>> points_;
};
#endif

}  // namespace korvo::gis
