// TKorvoBase: the process-wide network object. It owns the loaded network and
// everything that belongs to it; the calculation objects bound to it are told
// when a network comes and goes.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/events.h"
#include "network/externid.h"
#include "network/roadname.h"
#include "platform/platform.h"

namespace korvo {

struct Network;  // network/network.h
class TTurnRestrictions;  // network/turns.h

// What the network object tells the objects bound to it (the calculation
// object implements it); declared here so that network needs nothing above it.
class NetworkListener {
 public:
  virtual void network_loaded() = 0;    // a network was installed
  virtual void network_unloaded() = 0;  // the network is about to go
  virtual void mark_stale() = 0;        // results no longer match the settings
  virtual void reset_max_link_cost() = 0;  // link times changed
  // The network object itself is going: forget it.
  virtual void network_object_gone() = 0;

 protected:
  ~NetworkListener() = default;
};

enum TCoordinate : int32_t {
  XYMiles = 0, XYKm, XYInch, XYft, XYyd, XYmm, XYcm, XYm, XYsurveyft, XYnmi,
  LatLong, XYlink, XYchain, XYrod, XYdm, XYpoint
};
enum TUnit : int32_t { Km = 0, Miles = 1 };
enum TGISFormat : int32_t {
  gf_MIF = 0, gf_SHP = 1, gf_MITAB = 2, gf_GML2 = 3, gf_None = 4, gf_Array = 5, gf_KML2 = 6, gf_MFAL = 7,
  gf_GeoJSON = 8, gf_GPKG = 9
};

class TKorvoBase {
 public:
  TKorvoBase();
  ~TKorvoBase();
  TKorvoBase(const TKorvoBase&) = delete;
  TKorvoBase& operator=(const TKorvoBase&) = delete;

  // ---- published properties ----
  bool CompactMIF = false;
  bool Coord2 = false;
  bool Coord3 = false;
  bool Coord3Cache = false;
  int32_t Epsg = 4326;
  bool EpsgSet = false;  // set by the host, so right for any network
  int32_t ExtendedDataCheck = 0;
  std::string ZLevelFile = "elevation.txt";

  TCoordinate coord() const { return coord_; }
  void set_coord(int32_t v);              // > 15 ignored; factors; results stale
  TUnit units() const { return units_; }
  void set_units(int32_t v);              // > 1 ignored; factors recomputed always
  double coordinate_window() const { return coordinate_window_; }
  void set_coordinate_window(double percent);
  const std::string& coordsys() const { return coordsys_; }
  void set_coordsys(const std::string& s);  // cut to 239 characters
  const std::string& directory() const { return directory_; }
  void set_directory(const std::string& d);
  int32_t encryption_key() const { return encryption_key_; }
  void set_encryption_key(int32_t k);     // ignored while loaded
  TGISFormat gis_format() const { return gis_format_; }
  void set_gis_format(int32_t f);         // gf_None ignored
  uint8_t mode() const { return mode_; }
  void set_mode(int32_t m);               // 1..4 only
  int32_t spatial_index_links_per_cell() const { return links_per_cell_; }
  void set_spatial_index_links_per_cell(int32_t v);  // > 0 only
  bool turnmode() const { return turnmode_; }
  void set_turnmode(bool t);              // ignored while loaded

  // Derived factors (single precision).
  float coordinate_factor() const { return coordinate_factor_; }
  float unit_factor() const { return unit_factor_; }
  float planar_factor() const { return planar_factor_; }

  // Events.
  TProgressEvent1 OnNWLoadProgress, OnNWexportProgress, OnRoadNameCreateProgress,
      OnAttributeLoadProgress, OnAttributeCreateProgress;
  TProgressEvent2 OnNWCreateProgress, OnAnalyzeProgress;

  // ---- the loaded network ----
  bool loaded() const { return net_ != nullptr; }
  Network& net() { return *net_; }
  const Network& net() const { return *net_; }
  // Throws -10 when no network is loaded.
  Network& require_net();
  // Installs a freshly loaded network (after unloading the old one) and tells
  // the bound calculation objects.
  void install_network(std::unique_ptr<Network> n);
  // Throws -40 while the network is lent (a host callback of the operation
  // holding it would otherwise free or replace it underneath).
  void unload();
  // The network taken out for an operation that moves its arrays aside:
  // meanwhile the exports see none, and no load or unload may happen.
  // give_back_network puts it back, unchanged for every observer.
  std::unique_ptr<Network> lend_network();
  void give_back_network(std::unique_ptr<Network> n);
  std::string file(const std::string& name) const { return directory_ + name; }

  // ---- coordinate window (network store) ----
  // True when the window is off (negative percentage) or (x, y) lies inside it.
  bool in_window(double x, double y) const;
  // From the loaded network's extent and CoordinateWindow; called at load.
  void recompute_window();

  // ---- external IDs and road names (closed by unload) ----
  TExternID externid;
  TRoadNames roadnames;

  // ---- link attributes (attributes layer) ----
  // Link times changed: drops MaxLinkCost of every bound calculation object
  // and the network's cached top speed.
  void times_changed();

  // ---- spatial search (network/spatial.h) ----
  // Whether Coordinate2Location skips the link ignore set; kept across loads.
  bool link_ignore_enabled = true;

  // Turn restrictions: present while a network is loaded in turn mode.
  std::unique_ptr<TTurnRestrictions> turns;

  // Speed table: 4 modes x 32 road classes, [mode-1][class].
  float speed[4][32];

  // The network object's own lock (grid searches).
  platform::Lock lock;

  // ---- binding ----
  void attach(NetworkListener* c);
  void detach(NetworkListener* c);
  void notify_stale();

 private:
  void recompute_factors();

  TCoordinate coord_ = LatLong;
  TUnit units_ = Km;
  double coordinate_window_ = 20;
  std::string coordsys_;
  std::string directory_;
  int32_t encryption_key_ = 0;
  TGISFormat gis_format_ = gf_MITAB;
  uint8_t mode_ = 1;
  int32_t links_per_cell_ = 50;
  bool turnmode_ = false;
  float coordinate_factor_ = 1, unit_factor_ = 1, planar_factor_ = 1;
  double window_[4] = {0, 0, 0, 0};  // min x, min y, max x, max y (network store)

  std::unique_ptr<Network> net_;
  bool lent_ = false;
  std::vector<NetworkListener*> bound_;
};

}  // namespace korvo
