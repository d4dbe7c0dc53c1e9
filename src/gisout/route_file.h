// The route file: a polyline layer that a host assembles record by record
// from links, parts of links and free two-point lines.
//
// A record's sections are gathered here and handed to the writer only once
// the last announced one arrives, so a host that sends too few or too many
// never leaves a half-written record in the file: the surplus is refused
// (-30) and an unfinished record is dropped when the file is closed.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gisout/gis_writer.h"
#include "network/kvbase.h"

namespace korvo::gis {

class RouteFile {
 public:
  RouteFile() = default;
  RouteFile(const RouteFile&) = delete;
  RouteFile& operator=(const RouteFile&) = delete;

  bool is_open() const { return writer_ != nullptr; }

  // Closes an open file first (it stays a valid file), then begins a layer of
  // field_count fields (1..255, else -30) in the calculation object's format,
  // or the network's when that is gf_None. The name is used unchanged.
  void create(TKorvoBase& base, TGISFormat calc_format, const std::string& name, int32_t field_count);
  // -30 when no file is open, the type is not 1..7 or every field is declared.
  void add_field(const std::string& name, int32_t type, int32_t width, int32_t decimals);
  // -30 when no file is open, fields are missing, k < 0 or the last record is
  // unfinished; -40 when the values outnumber the fields.
  void add_record(int32_t k, const std::string& values);
  // The part of the link between fractions s and e, in that direction.
  // -30 without an unfinished record, for an invalid link or a fraction
  // outside 0..1.
  void add_section(TKorvoBase& base, int32_t link, double s, double e);
  void add_custom_section(double x1, double y1, double x2, double y2);
  // Closes the file and drops the writer: 0, or -30 when an unfinished
  // record was dropped; -30 when no file is open.
  int32_t close();

 private:
  void require_open() const;
  void require_record() const;
  void append(TSegments s);

  std::unique_ptr<TGISWrite> writer_;
  int32_t fields_announced_ = 0, fields_declared_ = 0;
  int32_t announced_ = 0;          // sections of the current record
  std::vector<TSegments> pending_;  // the sections received for it
  int32_t received_ = 0;
  std::string values_;
};

}  // namespace korvo::gis
