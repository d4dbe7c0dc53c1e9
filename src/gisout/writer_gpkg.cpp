#include "base/errors.h"
#include "gisout/formats.h"
#include "gisout/tab_library.h"

namespace korvo::gis {

TGISWriteGPKG::~TGISWriteGPKG() {
  if (open_) Discard();
}

void TGISWriteGPKG::Begin(int32_t field_count, uint8_t feature_type) {
  TGISWrite::Begin(field_count, feature_type);
  const int cls = feature_type == ft_Polyline ? 5 : feature_type == ft_Point ? 1 : feature_type == ft_Region ? 7 : 0;
  ds_ = lib_.create_gpkg(out_path(".gpkg"), base_name(FileName), EpsgKnown ? EpsgCode : 0, CoordSysText, cls);
  if (!ds_) throw FileError("cannot create " + FileName + ".gpkg");
}

void TGISWriteGPKG::AddField(const std::string& name, int32_t type, int32_t width, int32_t decimals) {
  TGISWrite::AddField(name, type, width, decimals);
  const TFieldInfo& f = fields_[static_cast<size_t>(field_counter_)];
  lib_.add_field(ds_, cp1252_to_utf8(name), f.type, f.width, f.decimals);
}

void TGISWriteGPKG::BeginRecord(int32_t n, const std::string& values) {
  std::vector<std::string> v = SplitValues(values);
  TGISWrite::BeginRecord(n, values);
  if (feature_type_ == ft_None) n = 0;
  const int cls = n == 0 ? 0 : feature_type_ == ft_Polyline ? 5 : feature_type_ == ft_Point ? 1 : 7;
  feature_ = lib_.create_feature(ds_, cls);
  if (!feature_) throw KvError(kGeneral, "GeoPackage feature not created");
  for (int32_t i = 0; i < field_count_; ++i) {
    const bool text = fields_[static_cast<size_t>(i) + 1].type == fld_Char;
    lib_.set_field(feature_, i, text ? cp1252_to_utf8(ValueAt(v, i)) : ValueAt(v, i));
  }
  if (n == 0) write_feature();
}

void TGISWriteGPKG::WriteSection(int32_t ring, const TSegments& s) {
  TGISWrite::WriteSection(ring, s);
  if (!feature_) return;
  std::vector<double> xs(static_cast<size_t>(s.count())), ys(xs.size());
  for (size_t i = 0; i < xs.size(); ++i) xs[i] = s.points[i].x, ys[i] = s.points[i].y;
  // A ring flag above 0 is a hole of the polygon begun before it.
  const int part = feature_type_ == ft_Region ? (ring > 0 ? received_ : -received_) : received_ - 1;
  lib_.set_points(feature_, part, s.count(), xs.data(), ys.data());
  if (received_ == announced_) write_feature();
}

void TGISWriteGPKG::write_feature() {
  const bool ok = lib_.write_feature(ds_, feature_);
  lib_.destroy_feature(feature_);
  feature_ = nullptr;
  if (!ok) throw FileError("cannot write a feature to " + FileName + ".gpkg");
}

void TGISWriteGPKG::AddPoint(const std::string& values, double x, double y) {
  require_record_start();
  if (feature_type_ == ft_None) {
    BeginRecord(0, values);
    return;
  }
  BeginRecord(1, values);
  TSegments s;
  s.add(x, y);
  TGISWrite::WriteSection(0, s);
  lib_.set_points(feature_, 0, 1, &x, &y);
  write_feature();
}

void TGISWriteGPKG::Close() {
  if (open_ && ds_) {
    if (feature_) {
      lib_.destroy_feature(feature_);
      feature_ = nullptr;
    }
    lib_.close(ds_);
    ds_ = nullptr;
  }
  TGISWrite::Close();
}

void TGISWriteGPKG::Discard() {
  if (feature_) {
    lib_.destroy_feature(feature_);
    feature_ = nullptr;
  }
  if (ds_) lib_.close(ds_);
  ds_ = nullptr;
  discard_files();
  TGISWrite::Close();
}

}  // namespace korvo::gis
