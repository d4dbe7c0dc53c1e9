#include "gisout/route_file.h"

#include <utility>

#include "base/errors.h"
#include "network/coord3.h"
#include "network/network.h"
#include "routing/locations.h"

namespace korvo::gis {

void RouteFile::create(TKorvoBase& base, TGISFormat calc_format, const std::string& name, int32_t field_count) {
  base.require_net();
  check(field_count > 0 && field_count <= 255, kOutOfBounds);
  if (is_open()) close();
  auto w = CreateLayerWriter(base, calc_format, name);
  w->FileName = output_path(base, *w, name);
  // The MIF writer clears it again: its output always carries its styles.
  w->CompactStyle = true;
  w->Begin(field_count, ft_Polyline);
  writer_ = std::move(w);
  fields_announced_ = field_count;
  fields_declared_ = 0;
  announced_ = received_ = 0;
  pending_.clear();
  values_.clear();
}

void RouteFile::require_open() const { check(is_open(), kOutOfBounds); }

void RouteFile::require_record() const {
  require_open();
  check(received_ < announced_, kOutOfBounds);
}

void RouteFile::add_field(const std::string& name, int32_t type, int32_t width, int32_t decimals) {
  require_open();
  check(type >= fld_Char && type <= fld_Logical, kOutOfBounds);
  check(fields_declared_ < fields_announced_, kOutOfBounds);
  writer_->AddField(name, type, width, decimals);
  ++fields_declared_;
}

void RouteFile::add_record(int32_t k, const std::string& values) {
  require_open();
  check(k >= 0 && fields_declared_ == fields_announced_ && received_ == announced_, kOutOfBounds);
  // Refused here rather than when the last section arrives.
  if (static_cast<int32_t>(SplitValueText(values).size()) > fields_announced_)
    throw KvError(kGeneral, "Record has more values than fields");
  if (k == 0) {
    writer_->NewRecord(0, values);
    return;
  }
  announced_ = k;
  received_ = 0;
  values_ = values;
}

void RouteFile::append(TSegments s) {
  if (pending_.size() <= static_cast<std::size_t>(received_)) pending_.emplace_back();
  pending_[static_cast<std::size_t>(received_)] = std::move(s);
  ++received_;
  if (received_ < announced_) return;
  // Complete: the writer gets the whole record at once. Should it fail, the
  // record is gone and the file stays open for the next one.
  const int32_t k = announced_;
  announced_ = received_ = 0;
  writer_->NewRecord(k, values_);
  for (int32_t i = 0; i < k; ++i) writer_->AddSection(0, pending_[static_cast<std::size_t>(i)]);
}

void RouteFile::add_section(TKorvoBase& base, int32_t link, double s, double e) {
  const Network& n = base.require_net();
  require_record();
  check(n.valid_link(link), kOutOfBounds);
  check(s >= 0 && s <= 1 && e >= 0 && e <= 1, kOutOfBounds);
  std::vector<XY> pts;
  full_polyline(n, link, pts);  // without coord3.bin: the straight line
  LinkSection(pts, s, e, base.coord() == LatLong);
  TSegments seg;
  for (const XY& p : pts) seg.add(p.x, p.y);
  append(std::move(seg));
}

void RouteFile::add_custom_section(double x1, double y1, double x2, double y2) {
  require_record();
  TSegments seg;
  seg.add(x1, y1);
  seg.add(x2, y2);
  append(std::move(seg));
}

int32_t RouteFile::close() {
  require_open();
  const bool dropped = received_ < announced_;
  announced_ = received_ = 0;
  std::unique_ptr<TGISWrite> w = std::move(writer_);
  w->Close();
  return dropped ? kOutOfBounds : 0;
}

}  // namespace korvo::gis
