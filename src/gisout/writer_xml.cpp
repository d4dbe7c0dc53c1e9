#include <cstdio>

#include "base/errors.h"
#include "gisout/formats.h"
#include "platform/platform.h"

namespace korvo::gis {

namespace {
// The namespace of a layer is this base followed by the layer name.
const char* const kGmlNamespaceBase = "http://korvo.invalid/gml/";
const char* const kGmlNs = "http://www.opengis.net/gml";
const char* const kXsiNs = "http://www.w3.org/2001/XMLSchema-instance";
const char* const kXsdNs = "http://www.w3.org/2001/XMLSchema";
const char* const kGmlFeatureSchema = "http://schemas.opengis.net/gml/2.1.2/feature.xsd";
const char* const kKmlNs = "http://earth.google.com/kml/2.0";
const char* const kBoxPlaceholder =
    "<gml:coord><gml:X>0.00000000000000</gml:X><gml:Y>0.00000000000000</gml:Y></gml:coord>";

std::string iso_date(const std::string& v) {
  if (v.size() == 8 && v.find_first_not_of("0123456789") == std::string::npos)
    return v.substr(0, 4) + "-" + v.substr(4, 2) + "-" + v.substr(6, 2);
  return xml_escape_utf8(v);
}
}  // namespace

// ---- GML 2 ---------------------------------------------------------------------------------

TGISWriteGML2::~TGISWriteGML2() {
  if (open_) Discard();
}

void TGISWriteGML2::Begin(int32_t field_count, uint8_t feature_type) {
  TGISWrite::Begin(field_count, feature_type);
  layer_ = xml_name(base_name(FileName));
  ns_ = kGmlNamespaceBase + layer_;
  polygon_open_ = any_coord_ = false;
  x0_ = y0_ = 1e38;
  x1_ = y1_ = -1e38;
  xml_.create(out_path(".xml"));
  xsd_.create(out_path(".xsd"));
  xml_.write("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>");
  xml_.write("<Features xmlns=\"" + ns_ + "\" xmlns:gml=\"" + kGmlNs + "\" xmlns:xsi=\"" + kXsiNs +
             "\" xsi:schemaLocation=\"" + ns_ + " " + layer_ + ".xsd\">");
  header_end_ = xml_.position();
  xml_.write(std::string("<gml:boundedBy><gml:Box>") + kBoxPlaceholder + kBoxPlaceholder + "</gml:Box></gml:boundedBy>");
  box_end_ = xml_.position();

  xsd_.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
  xsd_.write("<schema targetNamespace=\"" + ns_ + "\" xmlns:wfs=\"" + ns_ + "\" xmlns:gml=\"" + kGmlNs +
             "\" xmlns=\"" + kXsdNs + "\" elementFormDefault=\"qualified\">");
  xsd_.write(std::string("<import namespace=\"") + kGmlNs + "\" schemaLocation=\"" + kGmlFeatureSchema + "\"/>");
  xsd_.write(
      "<element name=\"Features\" type=\"wfs:featuresType\" substitutionGroup=\"gml:_FeatureCollection\"/>"
      "<complexType name=\"featuresType\"><complexContent><extension base=\"gml:AbstractFeatureCollectionType\"/>"
      "</complexContent></complexType>");
  xsd_.write("<element name=\"" + layer_ + "\" type=\"wfs:" + layer_ +
             "Type\" substitutionGroup=\"gml:_Feature\"/><complexType name=\"" + layer_ +
             "Type\"><complexContent><extension base=\"gml:AbstractFeatureType\"><sequence>");
  if (field_count == 0) finish_schema();
}

void TGISWriteGML2::finish_schema() {
  const char* shape = feature_type_ == ft_Polyline ? "gml:MultiLineStringPropertyType"
                      : feature_type_ == ft_Region ? "gml:MultiPolygonPropertyType"
                      : feature_type_ == ft_Point  ? "gml:PointPropertyType"
                                                   : nullptr;
  if (shape) xsd_.write(std::string("<element name=\"_SHAPE_\" type=\"") + shape + "\"/>");
  xsd_.write("</sequence></extension></complexContent></complexType></schema>");
  xsd_.close();
}

void TGISWriteGML2::AddField(const std::string& name, int32_t type, int32_t width, int32_t decimals) {
  TGISWrite::AddField(name, type, width, decimals);
  const char* t = "string";
  switch (type) {
    case fld_Integer:
    case fld_SmallInt: t = "integer"; break;
    case fld_Decimal:
    case fld_Float: t = "double"; break;
    case fld_Date: t = "date"; break;
    case fld_Logical: t = "boolean"; break;
    default: break;
  }
  xsd_.write("<element name=\"" + xml_name(name) + "\" type=\"" + t + "\"/>");
  if (field_counter_ == field_count_) finish_schema();
}

void TGISWriteGML2::fields(const std::string& values) {
  std::vector<std::string> v = SplitValues(values);
  std::string s;
  for (int32_t i = 1; i <= field_count_; ++i) {
    const TFieldInfo& f = fields_[static_cast<size_t>(i)];
    const std::string& val = ValueAt(v, i - 1);
    std::string n = xml_name(f.name);
    std::string body;
    if (f.type == fld_Date) body = iso_date(val);
    else if (f.type == fld_Logical) body.assign(1, logical_true(val) ? '1' : '0');
    else body = xml_escape_utf8(val);
    s.append(1, '<').append(n).append(1, '>').append(body).append("</").append(n).append(1, '>');
  }
  xml_.write(s);
}

void TGISWriteGML2::widen(double x, double y) {
  any_coord_ = true;
  if (x < x0_) x0_ = x;
  if (x > x1_) x1_ = x;
  if (y < y0_) y0_ = y;
  if (y > y1_) y1_ = y;
}

void TGISWriteGML2::coordinates(const TSegments& s) {
  std::string c = "<gml:coordinates>";
  for (int32_t i = 0; i < s.count(); ++i) {
    const TFloatPoint& p = s.points[static_cast<size_t>(i)];
    c += fmt(p.x) + "," + fmt(p.y) + " ";
    widen(p.x, p.y);
  }
  c += "</gml:coordinates>";
  xml_.write(c);
}

void TGISWriteGML2::BeginRecord(int32_t n, const std::string& values) {
  std::vector<std::string> check = SplitValues(values);
  TGISWrite::BeginRecord(n, values);
  polygon_open_ = false;
  xml_.write("<gml:featureMember><" + layer_ + ">");
  fields(values);
  if (feature_type_ != ft_None) xml_.write("<_SHAPE_>");
  if (n < 1 || feature_type_ == ft_None) {
    if (feature_type_ != ft_None) xml_.write("</_SHAPE_>");
    xml_.write("</" + layer_ + "></gml:featureMember>");
    return;
  }
  std::string srs = " srsName = 'epsg:" + std::to_string(EpsgCode) + "'>";
  if (feature_type_ == ft_Polyline) xml_.write("<gml:MultiLineString" + srs);
  else if (feature_type_ == ft_Region) xml_.write("<gml:MultiPolygon" + srs);
}

void TGISWriteGML2::WriteSection(int32_t ring, const TSegments& s) {
  TGISWrite::WriteSection(ring, s);
  if (feature_type_ == ft_None) return;
  if (feature_type_ == ft_Polyline) {
    xml_.write("<gml:lineStringMember><gml:LineString>");
    coordinates(s);
    xml_.write("</gml:LineString></gml:lineStringMember>");
  } else if (feature_type_ == ft_Region) {
    if (ring > 0 && polygon_open_) {
      xml_.write("<gml:innerBoundaryIs><gml:LinearRing>");
      coordinates(s);
      xml_.write("</gml:LinearRing></gml:innerBoundaryIs>");
    } else {  // an outer ring; a hole before any outer ring is taken as one
      if (polygon_open_) xml_.write("</gml:Polygon></gml:polygonMember>");
      xml_.write("<gml:polygonMember><gml:Polygon><gml:outerBoundaryIs><gml:LinearRing>");
      coordinates(s);
      xml_.write("</gml:LinearRing></gml:outerBoundaryIs>");
      polygon_open_ = true;
    }
  } else if (received_ == 1) {
    const TFloatPoint& p = s.points[0];
    widen(p.x, p.y);
    xml_.write("<gml:Point srsName = 'epsg:" + std::to_string(EpsgCode) + "'><gml:coordinates>" + fmt(p.x) + "," +
               fmt(p.y) + "</gml:coordinates></gml:Point>");
  }
  if (received_ == announced_) {
    if (feature_type_ == ft_Region) {
      xml_.write("</gml:Polygon></gml:polygonMember></gml:MultiPolygon>");
      polygon_open_ = false;
    } else if (feature_type_ == ft_Polyline) {
      xml_.write("</gml:MultiLineString>");
    }
    xml_.write("</_SHAPE_></" + layer_ + "></gml:featureMember>");
  }
}

void TGISWriteGML2::AddPoint(const std::string& values, double x, double y) {
  require_record_start();
  SplitValues(values);
  xml_.write("<gml:featureMember><" + layer_ + ">");
  fields(values);
  if (feature_type_ != ft_None) {
    widen(x, y);
    xml_.write("<_SHAPE_><gml:Point srsName = 'epsg:" + std::to_string(EpsgCode) + "'><gml:coordinates>" + fmt(x) +
               "," + fmt(y) + "</gml:coordinates></gml:Point></_SHAPE_>");
  }
  xml_.write("</" + layer_ + "></gml:featureMember>");
}

void TGISWriteGML2::patch_box() {
  // The box goes in with the full precision of every other number: the file
  // is copied behind a header that carries it, then replaces the original.
  const std::string path = out_path(".xml");
  const std::string tmp = path + ".~box";
  try {
    platform::File in(path, platform::File::Mode::Read);
    OutFile out;
    out.create(tmp);
    std::string head(static_cast<size_t>(header_end_), '\0');
    in.read_at(0, head.data(), head.size());
    out.write(head);
    out.write("<gml:boundedBy><gml:Box><gml:coord><gml:X>" + fmt(x0_) + "</gml:X><gml:Y>" + fmt(y0_) +
              "</gml:Y></gml:coord><gml:coord><gml:X>" + fmt(x1_) + "</gml:X><gml:Y>" + fmt(y1_) +
              "</gml:Y></gml:coord></gml:Box></gml:boundedBy>");
    std::string buf(1 << 16, '\0');
    int64_t at = box_end_;
    for (;;) {
      size_t got = in.read_some_at(at, buf.data(), buf.size());
      if (got == 0) break;
      out.write(buf.data(), got);
      at += static_cast<int64_t>(got);
    }
    out.close();
    in.close();
    platform::rename_file(tmp, path);
  } catch (...) {
    platform::remove_file(tmp);
    throw;
  }
}

void TGISWriteGML2::Close() {
  if (open_) {
    xml_.write("</Features>");
    xml_.close();
    xsd_.close();
    if (any_coord_) patch_box();
  }
  TGISWrite::Close();
}

void TGISWriteGML2::Discard() {
  xml_.close_quietly();
  xsd_.close_quietly();
  discard_files();
  TGISWrite::Close();
}

// ---- KML ------------------------------------------------------------------------------------

namespace {
// A colour number (red*65536 + green*256 + blue) in KML's blue, green, red order.
std::string kml_colour(int32_t c) {
  char b[8];
  std::snprintf(b, sizeof b, "%02X%02X%02X", c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
  return b;
}
}  // namespace

TGISWriteKML2::~TGISWriteKML2() {
  if (open_) Discard();
}

void TGISWriteKML2::Begin(int32_t field_count, uint8_t feature_type) {
  TGISWrite::Begin(field_count, feature_type);
  layer_ = base_name(FileName);
  polygon_open_ = false;
  kml_.create(out_path(".kml"));
  auto l = [&](const std::string& s) { kml_.line(s); };
  l("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>");
  l(std::string("<kml xmlns=\"") + kKmlNs + "\">");
  l("<Folder>");
  l("<name>" + xml_escape_utf8(layer_) + "</name>");
  switch (feature_type) {
    case ft_Region:
      for (const char* s : {"<Style id=\"region\">", "<LineStyle>", "<color>ff000000</color>", "<width>0</width>",
                            "</LineStyle>", "<PolyStyle>", "<color>7fffffff</color>", "<outline>0</outline>",
                            "</PolyStyle>", "</Style>"})
        l(s);
      break;
    case ft_Polyline:
      for (const char* s :
           {"<Style id=\"pline\">", "<LineStyle>", "<color>ff0000ff</color>", "<width>2</width>", "</LineStyle>", "</Style>"})
        l(s);
      break;
    case ft_Point:
      for (const char* s : {"<Style id=\"point\">", "<IconStyle>", "<scale>0.3</scale>", "<Icon>",
                            "<href>root://icons/palette-4.png</href>", "<x>32</x>", "<y>160</y>", "<w>32</w>",
                            "<h>32</h>", "</Icon>", "</IconStyle>", "</Style>"})
        l(s);
      break;
    default: break;
  }
}

void TGISWriteKML2::AddField(const std::string& name, int32_t type, int32_t width, int32_t decimals) {
  TGISWrite::AddField(name, type, width, decimals);
}

void TGISWriteKML2::description(const std::string& values) {
  std::vector<std::string> v = SplitValues(values);
  if (field_count_ == 0) return;
  // Lower case and inside the placemark: viewers ignore it anywhere else.
  kml_.line("<description>");
  std::string s = "<![CDATA[";
  for (int32_t i = 1; i <= field_count_; ++i) {
    const TFieldInfo& f = fields_[static_cast<size_t>(i)];
    const std::string& val = ValueAt(v, i - 1);
    s += xml_escape_utf8(f.name);
    if (f.type == fld_Logical) s += logical_true(val) ? " : True<br>" : " : False<br>";
    else if (f.type == fld_Date) s += " : " + iso_date(val) + "<br>";
    else s += " : " + xml_escape_utf8(val) + "<br>";
  }
  s += "]]>";
  kml_.line(s);
  kml_.line("</description>");
}

void TGISWriteKML2::coordinates(const TSegments& s) {
  std::string c = "<coordinates>";
  for (int32_t i = 0; i < s.count(); ++i) {
    const TFloatPoint& p = s.points[static_cast<size_t>(i)];
    c += fmt(p.x) + "," + fmt(p.y) + ",0.00000 ";
  }
  c += "</coordinates>";
  kml_.line(c);
}

void TGISWriteKML2::BeginRecord(int32_t n, const std::string& values) {
  SplitValues(values);
  TGISWrite::BeginRecord(n, values);
  polygon_open_ = false;
  kml_.line("<Placemark>");
  if (feature_type_ == ft_Polyline) {
    if (PenColor == kDefaultPenColor) {
      kml_.line("<styleUrl>#pline</styleUrl>");
    } else {
      for (const std::string& s : {std::string("<Style>"), std::string("<LineStyle>"),
                                   "<color>FF" + kml_colour(PenColor) + "</color>", std::string("<width>2</width>"),
                                   std::string("</LineStyle>"), std::string("</Style>")})
        kml_.line(s);
    }
  } else if (feature_type_ == ft_Region) {
    if (BrushForeColor == kDefaultBrushForeColor) {
      kml_.line("<styleUrl>#region</styleUrl>");
    } else {
      for (const std::string& s :
           {std::string("<Style>"), std::string("<LineStyle>"), std::string("<color>ff000000</color>"),
            std::string("<width>0</width>"), std::string("</LineStyle>"), std::string("<PolyStyle>"),
            "<color>7F" + kml_colour(BrushForeColor) + "</color>", std::string("<outline>0</outline>"),
            std::string("</PolyStyle>"), std::string("</Style>")})
        kml_.line(s);
    }
  } else if (feature_type_ == ft_Point) {
    kml_.line("<styleUrl>#point</styleUrl>");
  }
  description(values);
  if (n <= 0 || feature_type_ == ft_None) kml_.line("</Placemark>");
  else kml_.line("<MultiGeometry>");
}

void TGISWriteKML2::WriteSection(int32_t ring, const TSegments& s) {
  TGISWrite::WriteSection(ring, s);
  if (feature_type_ == ft_None) return;
  if (feature_type_ == ft_Polyline) {
    kml_.line("<LineString>");
    coordinates(s);
    kml_.line("</LineString>");
  } else if (feature_type_ == ft_Region) {
    bool inner = ring > 0 && polygon_open_;
    if (inner) {
      kml_.line("<innerBoundaryIs>");
    } else {
      if (polygon_open_) kml_.line("</Polygon>");
      kml_.line("<Polygon>");
      kml_.line("<outerBoundaryIs>");
      polygon_open_ = true;
    }
    kml_.line("<LinearRing>");
    coordinates(s);
    kml_.line("</LinearRing>");
    kml_.line(inner ? "</innerBoundaryIs>" : "</outerBoundaryIs>");
  } else if (received_ == 1) {
    kml_.line("<Point>");
    kml_.line("<coordinates>" + fmt(s.points[0].x) + "," + fmt(s.points[0].y) + ",0</coordinates>");
    kml_.line("</Point>");
  }
  if (received_ == announced_) {
    if (feature_type_ == ft_Region) kml_.line("</Polygon>");
    polygon_open_ = false;
    kml_.line("</MultiGeometry>");
    kml_.line("</Placemark>");
  }
}

void TGISWriteKML2::AddPoint(const std::string& values, double x, double y) {
  require_record_start();
  SplitValues(values);
  // A placemark of the layer's folder: a folder per point reads as a layer per point.
  kml_.line("<Placemark>");
  kml_.line("<styleUrl>#point</styleUrl>");
  description(values);
  kml_.line("<Point>");
  kml_.line("<coordinates>" + fmt(x) + "," + fmt(y) + ",0</coordinates>");
  kml_.line("</Point>");
  kml_.line("</Placemark>");
}

void TGISWriteKML2::Close() {
  if (open_) {
    kml_.line("</Folder>");
    kml_.line("</kml>");
    kml_.close();
  }
  TGISWrite::Close();
}

void TGISWriteKML2::Discard() {
  kml_.close_quietly();
  discard_files();
  TGISWrite::Close();
}

}  // namespace korvo::gis
