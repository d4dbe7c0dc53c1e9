#include "gisout/tab_library.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "base/numtext.h"
#include "platform/platform.h"

namespace korvo::gis {

namespace {

struct Binding {
  bool tried = false;
  int32_t state = -2;
  std::unique_ptr<TabLibrary> lib;
  TabLibrary* override_lib = nullptr;
  bool overridden = false;
  int32_t override_state = -2;
};
Binding& binding() {
  static Binding b;
  return b;
}

std::unique_ptr<TabLibrary> bind_library(int32_t& state);

}  // namespace

TabLibrary* tab_library() {
  Binding& b = binding();
  if (b.overridden) return b.override_state == 0 ? b.override_lib : nullptr;
  if (!b.tried) {
    b.tried = true;
    b.lib = bind_library(b.state);
  }
  return b.state == 0 ? b.lib.get() : nullptr;
}

int32_t tab_bind_state() {
  Binding& b = binding();
  if (b.overridden) return b.override_state;
  tab_library();
  return b.state;
}

void set_tab_library_for_tests(TabLibrary* lib, int32_t state) {
  Binding& b = binding();
  b.overridden = true;
  b.override_lib = lib;
  b.override_state = lib ? state : (state == 0 ? -2 : state);
}

void reset_tab_library_for_tests() { binding().overridden = false; }

// ---- .prj texts -------------------------------------------------------------------

std::string prj_text(int32_t epsg) {
  static const char* wgs84 =
      "GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\",6378137.0,298.257223563]],"
      "PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]]";
  switch (epsg) {
    case 4326: return wgs84;
    case 4258:
      return "GEOGCS[\"GCS_ETRS_1989\",DATUM[\"D_ETRS_1989\",SPHEROID[\"GRS_1980\",6378137.0,298.257222101]],"
             "PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]]";
    case 4269:
      return "GEOGCS[\"GCS_North_American_1983\",DATUM[\"D_North_American_1983\",SPHEROID[\"GRS_1980\",6378137.0,"
             "298.257222101]],PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]]";
    case 3857:
      return std::string("PROJCS[\"WGS_1984_Web_Mercator_Auxiliary_Sphere\",") + wgs84 +
             ",PROJECTION[\"Mercator_Auxiliary_Sphere\"],PARAMETER[\"False_Easting\",0.0],"
             "PARAMETER[\"False_Northing\",0.0],PARAMETER[\"Central_Meridian\",0.0],"
             "PARAMETER[\"Standard_Parallel_1\",0.0],PARAMETER[\"Auxiliary_Sphere_Type\",0.0],UNIT[\"Meter\",1.0]]";
    default: break;
  }
  bool north = epsg >= 32601 && epsg <= 32660;
  bool south = epsg >= 32701 && epsg <= 32760;
  if (!north && !south) return {};
  int zone = epsg % 100;
  char buf[512];
  std::snprintf(buf, sizeof buf,
                "PROJCS[\"WGS_1984_UTM_Zone_%d%c\",%s,PROJECTION[\"Transverse_Mercator\"],"
                "PARAMETER[\"False_Easting\",500000.0],PARAMETER[\"False_Northing\",%s],"
                "PARAMETER[\"Central_Meridian\",%d.0],PARAMETER[\"Scale_Factor\",0.9996],"
                "PARAMETER[\"Latitude_Of_Origin\",0.0],UNIT[\"Meter\",1.0]]",
                zone, north ? 'N' : 'S', wgs84, north ? "0.0" : "10000000.0", zone * 6 - 183);
  return buf;
}

namespace {

#ifdef _WIN32
// ---- mitab.dll ----------------------------------------------------------------------
class MitabDll final : public TabLibrary {
 public:
  using GetVersion = int(__stdcall*)();
  using Create = void*(__stdcall*)(const char*, const char*, const char*, double, double, double, double);
  using AddField = int(__stdcall*)(void*, const char*, int, int, int, int, int);
  using CreateFeature = void*(__stdcall*)(void*, int);
  using SetField = void(__stdcall*)(void*, int, const char*);
  using SetPoints = void(__stdcall*)(void*, int, int, double*, double*);
  using SetPen = void(__stdcall*)(void*, int, int, int);
  using SetBrush = void(__stdcall*)(void*, int, int, int, int);
  using SetSymbol = void(__stdcall*)(void*, int, int, int);
  using WriteFeature = int(__stdcall*)(void*, void*);
  using DestroyFeature = void(__stdcall*)(void*);
  using CloseFn = void(__stdcall*)(void*);

  int32_t bind() {
    if (!dll_.load("mitab.dll")) return -2;
    auto version = sym<GetVersion>("_mitab_c_getlibversion@0");
    if (!version) return -3;
    if (version() != 1007000) return -4;
    create_ = sym<Create>("_mitab_c_create@44");
    add_field_ = sym<AddField>("_mitab_c_add_field@28");
    create_feature_ = sym<CreateFeature>("_mitab_c_create_feature@8");
    set_field_ = sym<SetField>("_mitab_c_set_field@12");
    set_points_ = sym<SetPoints>("_mitab_c_set_points@20");
    set_pen_ = sym<SetPen>("_mitab_c_set_pen@16");
    set_brush_ = sym<SetBrush>("_mitab_c_set_brush@20");
    set_symbol_ = sym<SetSymbol>("_mitab_c_set_symbol@16");
    write_feature_ = sym<WriteFeature>("_mitab_c_write_feature@8");
    destroy_feature_ = sym<DestroyFeature>("_mitab_c_destroy_feature@4");
    close_ = sym<CloseFn>("_mitab_c_close@4");
    if (!create_ || !add_field_ || !create_feature_ || !set_field_ || !set_points_ || !set_pen_ || !set_brush_ ||
        !set_symbol_ || !write_feature_ || !destroy_feature_ || !close_)
      return -4;
    return 0;
  }

  void* create(const std::string& tab, const std::string& cs, double n, double s, double e, double w) override {
    return create_(tab.c_str(), "tab", cs.c_str(), n, s, e, w);
  }
  void add_field(void* ds, const std::string& name, int type, int width, int decimals) override {
    add_field_(ds, name.c_str(), type, width, decimals, 0, 0);
  }
  void* create_feature(void* ds, int cls) override { return create_feature_(ds, cls); }
  void set_field(void* f, int i, const std::string& v) override { set_field_(f, i, v.c_str()); }
  void set_points(void* f, int part, int count, const double* x, const double* y) override {
    set_points_(f, part, count, const_cast<double*>(x), const_cast<double*>(y));
  }
  void set_pen(void* f, int w, int p, int c) override { set_pen_(f, w, p, c); }
  void set_brush(void* f, int fc, int bc, int p, int t) override { set_brush_(f, fc, bc, p, t); }
  void set_symbol(void* f, int shape, int size, int color) override { set_symbol_(f, shape, size, color); }
  bool write_feature(void* ds, void* f) override {
    write_feature_(ds, f);  // its result is not relied on
    return true;
  }
  void destroy_feature(void* f) override { destroy_feature_(f); }
  void close(void* ds) override { close_(ds); }

 private:
  template <class F>
  F sym(const char* name) {
    return reinterpret_cast<F>(dll_.symbol(name));
  }
  platform::DynLib dll_;
  Create create_ = nullptr;
  AddField add_field_ = nullptr;
  CreateFeature create_feature_ = nullptr;
  SetField set_field_ = nullptr;
  SetPoints set_points_ = nullptr;
  SetPen set_pen_ = nullptr;
  SetBrush set_brush_ = nullptr;
  SetSymbol set_symbol_ = nullptr;
  WriteFeature write_feature_ = nullptr;
  DestroyFeature destroy_feature_ = nullptr;
  CloseFn close_ = nullptr;
};

std::unique_ptr<TabLibrary> bind_library(int32_t& state) {
  auto lib = std::make_unique<MitabDll>();
  state = lib->bind();
  if (state != 0) lib.reset();
  return lib;
}

#else
// ---- GDAL's C interface ----------------------------------------------------------------
// Only the calls below are used; their prototypes follow GDAL's public C API.
class GdalTab final : public TabLibrary {
  using H = void*;
  struct Dataset {
    H ds = nullptr;
    H layer = nullptr;
    std::vector<int> types;  // field types, 0-based
    bool multi = false;      // lines and regions always multi-part
  };
  struct Part {
    int part;
    std::vector<double> x, y;
  };
  struct Feature {
    Dataset* ds;
    H f;
    int cls;
    std::vector<Part> parts;
    std::string pen, brush, symbol;
  };

 public:
  int32_t bind() {
    static const char* names[] = {"libgdal.so.32", "libgdal.so.31", "libgdal.so.30", "libgdal.so.28", "libgdal.so"};
    bool ok = false;
    for (const char* n : names)
      if ((ok = lib_.load(n))) break;
    if (!ok) return -2;
    if (!(version_info_ = sym<const char* (*)(const char*)>("GDALVersionInfo"))) return -3;
    const char* v = version_info_("VERSION_NUM");
    if (!v || std::atol(v) < 3000000) return -4;  // axis-order handling needs 3.0
    all_register_ = sym<void (*)()>("GDALAllRegister");
    driver_by_name_ = sym<H (*)(const char*)>("GDALGetDriverByName");
    create_ = sym<H (*)(H, const char*, int, int, int, int, char**)>("GDALCreate");
    create_layer_ = sym<H (*)(H, const char*, H, int, char**)>("GDALDatasetCreateLayer");
    close_ = sym<void (*)(H)>("GDALClose");
    fld_create_ = sym<H (*)(const char*, int)>("OGR_Fld_Create");
    fld_width_ = sym<void (*)(H, int)>("OGR_Fld_SetWidth");
    fld_precision_ = sym<void (*)(H, int)>("OGR_Fld_SetPrecision");
    fld_subtype_ = sym<void (*)(H, int)>("OGR_Fld_SetSubType");
    fld_destroy_ = sym<void (*)(H)>("OGR_Fld_Destroy");
    l_create_field_ = sym<int (*)(H, H, int)>("OGR_L_CreateField");
    l_defn_ = sym<H (*)(H)>("OGR_L_GetLayerDefn");
    l_create_feature_ = sym<int (*)(H, H)>("OGR_L_CreateFeature");
    f_create_ = sym<H (*)(H)>("OGR_F_Create");
    f_destroy_ = sym<void (*)(H)>("OGR_F_Destroy");
    f_set_string_ = sym<void (*)(H, int, const char*)>("OGR_F_SetFieldString");
    f_set_int_ = sym<void (*)(H, int, int)>("OGR_F_SetFieldInteger");
    f_set_datetime_ = sym<void (*)(H, int, int, int, int, int, int, int, int)>("OGR_F_SetFieldDateTime");
    f_set_geometry_ = sym<int (*)(H, H)>("OGR_F_SetGeometryDirectly");
    f_set_style_ = sym<void (*)(H, const char*)>("OGR_F_SetStyleString");
    g_create_ = sym<H (*)(int)>("OGR_G_CreateGeometry");
    g_add_point_ = sym<void (*)(H, double, double)>("OGR_G_AddPoint_2D");
    g_add_geometry_ = sym<int (*)(H, H)>("OGR_G_AddGeometryDirectly");
    srs_new_ = sym<H (*)(const char*)>("OSRNewSpatialReference");
    srs_from_mi_ = sym<int (*)(H, const char*)>("OSRImportFromMICoordSys");
    srs_from_epsg_ = sym<int (*)(H, int)>("OSRImportFromEPSG");
    srs_axis_ = sym<void (*)(H, int)>("OSRSetAxisMappingStrategy");
    srs_release_ = sym<void (*)(H)>("OSRRelease");
    push_handler_ = sym<void (*)(void*)>("CPLPushErrorHandler");
    pop_handler_ = sym<void (*)()>("CPLPopErrorHandler");
    quiet_handler_ = lib_.symbol("CPLQuietErrorHandler");
    if (!all_register_ || !driver_by_name_ || !create_ || !create_layer_ || !close_ || !fld_create_ || !fld_width_ ||
        !fld_precision_ || !fld_subtype_ || !fld_destroy_ || !l_create_field_ || !l_defn_ || !l_create_feature_ ||
        !f_create_ || !f_destroy_ || !f_set_string_ || !f_set_int_ || !f_set_datetime_ || !f_set_geometry_ ||
        !f_set_style_ || !g_create_ || !g_add_point_ || !g_add_geometry_ || !srs_new_ || !srs_from_mi_ ||
        !srs_axis_ || !srs_release_ || !push_handler_ || !pop_handler_ || !quiet_handler_)
      return -4;
    all_register_();
    if (!(driver_ = driver_by_name_("MapInfo File"))) return -4;
    if (srs_from_epsg_) gpkg_driver_ = driver_by_name_("GPKG");
    return 0;
  }

  bool has_gpkg() const override { return gpkg_driver_ != nullptr; }

  void* create_gpkg(const std::string& path, const std::string& layer, int32_t epsg, const std::string& cs,
                    int cls) override {
    if (!gpkg_driver_) return nullptr;
    Quiet q(*this);
    auto d = std::make_unique<Dataset>();
    d->multi = true;
    d->ds = create_(gpkg_driver_, path.c_str(), 0, 0, 0, 0, nullptr);
    if (!d->ds) return nullptr;
    H srs = srs_new_(nullptr);
    if (!(epsg > 0 && srs_from_epsg_(srs, epsg) == 0) && !(!cs.empty() && srs_from_mi_(srs, cs.c_str()) == 0)) {
      srs_release_(srs);
      srs = nullptr;
    }
    if (srs) srs_axis_(srs, 0);  // x, y as given
    const int type = cls == 1 ? 1 : cls == 5 ? 5 : cls == 7 ? 6 : 100;  // point, multi line, multi polygon, none
    d->layer = create_layer_(d->ds, layer.c_str(), srs, type, nullptr);
    if (srs) srs_release_(srs);
    if (!d->layer) {
      close_(d->ds);
      return nullptr;
    }
    return d.release();
  }

  void* create(const std::string& tab, const std::string& cs, double n, double s, double e, double w) override {
    Quiet q(*this);
    auto d = std::make_unique<Dataset>();
    d->ds = create_(driver_, tab.c_str(), 0, 0, 0, 0, nullptr);
    if (!d->ds) return nullptr;
    H srs = nullptr;
    if (!cs.empty()) {
      srs = srs_new_(nullptr);
      if (srs_from_mi_(srs, cs.c_str()) != 0) {
        srs_release_(srs);
        srs = nullptr;
      } else {
        srs_axis_(srs, 0);  // x, y as given
      }
    }
    std::string bounds;
    char* opts[2] = {nullptr, nullptr};
    if (n != 0 || s != 0 || e != 0 || w != 0) {
      bounds = "BOUNDS=" + format_file(w) + "," + format_file(s) + "," + format_file(e) + "," + format_file(n);
      opts[0] = bounds.data();
    }
    std::string name = tab;
    size_t slash = name.find_last_of('/');
    if (slash != std::string::npos) name.erase(0, slash + 1);
    if (name.size() > 4) name.resize(name.size() - 4);
    d->layer = create_layer_(d->ds, name.c_str(), srs, 0, opts);
    if (srs) srs_release_(srs);
    if (!d->layer) {
      close_(d->ds);
      return nullptr;
    }
    return d.release();
  }

  void add_field(void* dsp, const std::string& name, int type, int width, int decimals) override {
    auto* d = static_cast<Dataset*>(dsp);
    int ogr = 4, sub = 0;  // OFTString
    switch (type) {
      case 2: ogr = 0; break;
      case 3: ogr = 0; sub = 2; break;  // OFSTInt16
      case 4:
      case 5: ogr = 2; break;           // OFTReal
      case 6: ogr = 9; break;           // OFTDate
      case 7: ogr = 0; sub = 1; break;  // OFSTBoolean
      default: break;
    }
    H fd = fld_create_(name.c_str(), ogr);
    if (sub) fld_subtype_(fd, sub);
    if (type == 1) fld_width_(fd, width);
    if (type == 4) {
      fld_width_(fd, width);
      fld_precision_(fd, decimals);
    }
    l_create_field_(d->layer, fd, 1);
    fld_destroy_(fd);
    d->types.push_back(type);
  }

  void* create_feature(void* dsp, int cls) override {
    auto* d = static_cast<Dataset*>(dsp);
    return new Feature{d, f_create_(l_defn_(d->layer)), cls, {}, {}, {}, {}};
  }

  void set_field(void* fp, int i, const std::string& v) override {
    auto* f = static_cast<Feature*>(fp);
    if (i < 0 || static_cast<size_t>(i) >= f->ds->types.size()) return;
    int type = f->ds->types[static_cast<size_t>(i)];
    bool blank = v.find_first_not_of(' ') == std::string::npos;
    if (type == 1) {
      f_set_string_(f->f, i, v.c_str());
    } else if (blank) {
      // left unset (null)
    } else if (type == 6) {
      if (v.size() >= 8)
        f_set_datetime_(f->f, i, std::atoi(v.substr(0, 4).c_str()), std::atoi(v.substr(4, 2).c_str()),
                        std::atoi(v.substr(6, 2).c_str()), 0, 0, 0, 0);
    } else if (type == 7) {
      char c = v[0];
      f_set_int_(f->f, i, c == '1' || c == 'T' || c == 't' || c == 'Y' || c == 'y');
    } else {
      f_set_string_(f->f, i, v.c_str());
    }
  }

  void set_points(void* fp, int part, int count, const double* x, const double* y) override {
    auto* f = static_cast<Feature*>(fp);
    f->parts.push_back({part, std::vector<double>(x, x + count), std::vector<double>(y, y + count)});
  }

  void set_pen(void* fp, int w, int p, int c) override {
    static_cast<Feature*>(fp)->pen =
        "PEN(w:" + std::to_string(w) + "px,c:" + colour(c) + ",id:\"mapinfo-pen-" + std::to_string(p) + ",ogr-pen-0\")";
  }
  void set_brush(void* fp, int fc, int bc, int p, int t) override {
    std::string s = "BRUSH(fc:" + colour(fc);
    if (!t) s += ",bc:" + colour(bc);
    s += ",id:\"mapinfo-brush-" + std::to_string(p) + ",ogr-brush-0\")";
    static_cast<Feature*>(fp)->brush = s;
  }
  void set_symbol(void* fp, int shape, int size, int color) override {
    static_cast<Feature*>(fp)->symbol = "SYMBOL(id:\"mapinfo-sym-" + std::to_string(shape) + ",ogr-sym-0\",c:" +
                                        colour(color) + ",s:" + std::to_string(size) + "pt)";
  }

  bool write_feature(void* dsp, void* fp) override {
    auto* d = static_cast<Dataset*>(dsp);
    auto* f = static_cast<Feature*>(fp);
    H g = geometry(*f);
    if (g) f_set_geometry_(f->f, g);
    std::string style = f->cls == 1 ? f->symbol : f->pen + (f->brush.empty() || f->pen.empty() ? "" : ";") + f->brush;
    if (!style.empty()) f_set_style_(f->f, style.c_str());
    Quiet q(*this);
    return l_create_feature_(d->layer, f->f) == 0;
  }

  void destroy_feature(void* fp) override {
    auto* f = static_cast<Feature*>(fp);
    f_destroy_(f->f);
    delete f;
  }

  void close(void* dsp) override {
    auto* d = static_cast<Dataset*>(dsp);
    Quiet q(*this);
    close_(d->ds);
    delete d;
  }

 private:
  struct Quiet {
    explicit Quiet(GdalTab& g) : g_(g) { g_.push_handler_(g_.quiet_handler_); }
    ~Quiet() { g_.pop_handler_(); }
    GdalTab& g_;
  };

  static std::string colour(int c) {
    char b[16];
    std::snprintf(b, sizeof b, "#%06x", static_cast<unsigned>(c) & 0xFFFFFFu);
    return b;
  }

  H line(const Part& p, int type) {
    H g = g_create_(type);
    for (size_t i = 0; i < p.x.size(); ++i) g_add_point_(g, p.x[i], p.y[i]);
    return g;
  }

  H geometry(const Feature& f) {
    if (f.parts.empty()) return nullptr;
    switch (f.cls) {
      case 1: {
        if (f.parts[0].x.empty()) return nullptr;
        H g = g_create_(1);
        g_add_point_(g, f.parts[0].x[0], f.parts[0].y[0]);
        return g;
      }
      case 5: {
        if (f.parts.size() == 1 && !f.ds->multi) return line(f.parts[0], 2);
        H m = g_create_(5);
        for (const Part& p : f.parts) g_add_geometry_(m, line(p, 2));
        return m;
      }
      case 7: {
        // A part of 0 or below begins a polygon; positive parts join the current one.
        std::vector<H> polys;
        for (const Part& p : f.parts) {
          if (polys.empty() || p.part <= 0) polys.push_back(g_create_(3));
          g_add_geometry_(polys.back(), line(p, 101));
        }
        if (polys.size() == 1 && !f.ds->multi) return polys[0];
        H m = g_create_(6);
        for (H p : polys) g_add_geometry_(m, p);
        return m;
      }
      default: return nullptr;
    }
  }

  template <class F>
  F sym(const char* name) {
    return reinterpret_cast<F>(lib_.symbol(name));
  }

  platform::DynLib lib_;
  H driver_ = nullptr;
  H gpkg_driver_ = nullptr;
  int (*srs_from_epsg_)(H, int) = nullptr;
  const char* (*version_info_)(const char*) = nullptr;
  void (*all_register_)() = nullptr;
  H (*driver_by_name_)(const char*) = nullptr;
  H (*create_)(H, const char*, int, int, int, int, char**) = nullptr;
  H (*create_layer_)(H, const char*, H, int, char**) = nullptr;
  void (*close_)(H) = nullptr;
  H (*fld_create_)(const char*, int) = nullptr;
  void (*fld_width_)(H, int) = nullptr;
  void (*fld_precision_)(H, int) = nullptr;
  void (*fld_subtype_)(H, int) = nullptr;
  void (*fld_destroy_)(H) = nullptr;
  int (*l_create_field_)(H, H, int) = nullptr;
  H (*l_defn_)(H) = nullptr;
  int (*l_create_feature_)(H, H) = nullptr;
  H (*f_create_)(H) = nullptr;
  void (*f_destroy_)(H) = nullptr;
  void (*f_set_string_)(H, int, const char*) = nullptr;
  void (*f_set_int_)(H, int, int) = nullptr;
  void (*f_set_datetime_)(H, int, int, int, int, int, int, int, int) = nullptr;
  int (*f_set_geometry_)(H, H) = nullptr;
  void (*f_set_style_)(H, const char*) = nullptr;
  H (*g_create_)(int) = nullptr;
  void (*g_add_point_)(H, double, double) = nullptr;
  int (*g_add_geometry_)(H, H) = nullptr;
  H (*srs_new_)(const char*) = nullptr;
  int (*srs_from_mi_)(H, const char*) = nullptr;
  void (*srs_axis_)(H, int) = nullptr;
  void (*srs_release_)(H) = nullptr;
  void (*push_handler_)(void*) = nullptr;
  void (*pop_handler_)() = nullptr;
  void* quiet_handler_ = nullptr;
};

std::unique_ptr<TabLibrary> bind_library(int32_t& state) {
  auto lib = std::make_unique<GdalTab>();
  state = lib->bind();
  if (state != 0) lib.reset();
  return lib;
}
#endif

}  // namespace

#ifdef _WIN32
// ---- mimfal1500.dll ------------------------------------------------------------------------
namespace {
// The interface number the feature access library checks at initialisation.
constexpr int kMfalInterface = 1500;
struct MfalBinding {
  bool tried = false;
  int32_t state = -2;
  platform::DynLib dll;
  MfalLibrary lib;
};
MfalBinding& mfal_binding() {
  static MfalBinding b;
  return b;
}
}  // namespace

MfalLibrary* mfal_library() {
  MfalBinding& b = mfal_binding();
  if (!b.tried) {
    b.tried = true;
    if (!b.dll.load("mimfal1500.dll")) {
      b.state = -2;
    } else {
      auto init = reinterpret_cast<int(__cdecl*)(int)>(b.dll.symbol(133));
      if (!init || init(kMfalInterface) == 0) {
        b.state = -4;
      } else {
        b.lib.create = reinterpret_cast<MfalLibrary::CreateFn>(b.dll.symbol(106));
        b.lib.coordsys = reinterpret_cast<MfalLibrary::CoordSysFn>(b.dll.symbol(150));
        b.lib.close = reinterpret_cast<MfalLibrary::CloseFn>(b.dll.symbol(102));
        b.lib.write = reinterpret_cast<MfalLibrary::WriteFn>(b.dll.symbol(134));
        b.state = b.lib.create && b.lib.coordsys && b.lib.close && b.lib.write ? 0 : -4;
      }
    }
  }
  return b.state == 0 ? &b.lib : nullptr;
}

int32_t mfal_bind_state() {
  mfal_library();
  return mfal_binding().state;
}
#endif

}  // namespace korvo::gis
