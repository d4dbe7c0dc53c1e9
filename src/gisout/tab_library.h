// The run-time TAB library behind one small adapter. On Windows it is
// mitab.dll (decorated standard-call names, version 1007000 only); elsewhere
// GDAL's C interface with its "MapInfo File" driver. Both are loaded at run
// time; without them the TAB formats fall back to MIF/MID.
#pragma once
#include <cstdint>
#include <string>

namespace korvo::gis {

class TabLibrary {
 public:
  virtual ~TabLibrary() = default;
  // A dataset for `tab_path` (ends in ".tab"), nullptr when it cannot be created.
  virtual void* create(const std::string& tab_path, const std::string& coordsys, double north, double south,
                       double east, double west) = 0;
  // Field types as the writer's (1 char .. 7 logical).
  virtual void add_field(void* ds, const std::string& name, int type, int width, int decimals) = 0;
  // Feature classes: 0 none, 1 point, 5 polyline, 7 region.
  virtual void* create_feature(void* ds, int feature_class) = 0;
  virtual void set_field(void* feature, int index, const std::string& value) = 0;
  // Part r-1 for the r-th section; a negative part begins a further polygon.
  virtual void set_points(void* feature, int part, int count, const double* x, const double* y) = 0;
  virtual void set_pen(void* feature, int width, int pattern, int color) = 0;
  virtual void set_brush(void* feature, int fore, int back, int pattern, int transparent) = 0;
  virtual void set_symbol(void* feature, int shape, int size, int color) = 0;
  // false when the feature could not be stored
  virtual bool write_feature(void* ds, void* feature) = 0;
  virtual void destroy_feature(void* feature) = 0;
  virtual void close(void* ds) = 0;
  // A GeoPackage holding one layer of the feature class (0, 1, 5 or 7, as
  // above; lines and regions always multi-part), with the EPSG code's
  // reference system (else the CoordSys clause's). nullptr when it cannot
  // be created; only the GDAL binding can.
  virtual void* create_gpkg(const std::string& /*path*/, const std::string& /*layer*/, int32_t /*epsg*/,
                            const std::string& /*coordsys*/, int /*feature_class*/) {
    return nullptr;
  }
  virtual bool has_gpkg() const { return false; }
};

// The bound library, or nullptr; the binding is tried at the first call.
TabLibrary* tab_library();
// 0 bound, -2 not loadable, -3 version function missing, -4 version rejected.
int32_t tab_bind_state();
// Tests: replace the binding (nullptr with a state: behave as without library).
void set_tab_library_for_tests(TabLibrary* lib, int32_t state);
// Restores the real binding.
void reset_tab_library_for_tests();

// The ESRI projection text of an EPSG code for a .prj file, empty when unknown.
std::string prj_text(int32_t epsg);

#ifdef _WIN32
// MapInfo's feature access library (ordinals, C calling convention).
class MfalLibrary {
 public:
  using CoordSysFn = int(__cdecl*)(const char*, void*);
  using CreateFn = void*(__cdecl*)(const char*, void*, int, void*, int);
  using WriteFn = int(__cdecl*)(void*, const char*, void*, int*);
  using CloseFn = int(__cdecl*)(void*);
  CoordSysFn coordsys = nullptr;  // 150
  CreateFn create = nullptr;      // 106
  WriteFn write = nullptr;        // 134
  CloseFn close = nullptr;        // 102
};
MfalLibrary* mfal_library();
int32_t mfal_bind_state();
#endif

}  // namespace korvo::gis
