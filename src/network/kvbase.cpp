/*
 * Holds the network object's settings and its one owned network, and keeps the attached listeners
 * in step with both. Setters check their argument, then recompute the derived factors or the
 * coordinate window. install_network, unload and the lend/give-back pair manage the network, and
 * each change is announced to every listener. While the network is lent, unload throws, and so
 * does install_network, which calls it.
 */
#include "network/kvbase.h"

#include <algorithm>

#include "base/errors.h"
#include "network/network.h"
#include "network/turns.h"

namespace korvo {

namespace {
constexpr float kCoordFactor[16] = {
    1.609344f, 1.0f, 0.0000254f, 0.0003048f, 0.0009144f, 0.000001f, 0.00001f, 0.001f,
    0.0003048006f, 1.853184f, 1.0f, 0.0002011684f, 0.0201168f, 0.00502921f, 0.0001f, 0.00000035277778f};
}

TKorvoBase::TKorvoBase() {
  for (auto& m : speed)
    for (float& s : m) s = 1.0f;
  recompute_factors();
}

TKorvoBase::~TKorvoBase() {
  unload();
  // Loops over a copy of the list so that a listener which detaches itself during the callback
  // does not disturb the loop.
  for (NetworkListener* c : std::vector<NetworkListener*>(bound_)) c->network_object_gone();
}

void TKorvoBase::recompute_factors() {
  // The table is indexed by the coordinate setting, which set_coord keeps within 0..15.
  coordinate_factor_ = kCoordFactor[coord_];
  unit_factor_ = units_ == Miles ? 1.609344f : 1.0f;
  planar_factor_ = coordinate_factor_ / unit_factor_;
}

void TKorvoBase::set_coord(int32_t v) {
  if (v < 0 || v > 15) return;
  coord_ = static_cast<TCoordinate>(v);
  recompute_factors();
  notify_stale();
}

void TKorvoBase::set_units(int32_t v) {
  if (v >= 0 && v <= 1) units_ = static_cast<TUnit>(v);
  recompute_factors();
}

void TKorvoBase::set_coordinate_window(double percent) {
  coordinate_window_ = percent;
  recompute_window();
}

void TKorvoBase::recompute_window() {
  if (!net_) return;
  const double w = coordinate_window_ / 100;
  // With a 20 percent window and x running from 0 to 10, dx is 2 and the window spans -2 to 12.
  const double dx = (net_->max_x - net_->min_x) * w, dy = (net_->max_y - net_->min_y) * w;
  window_[0] = net_->min_x - dx;
  window_[1] = net_->min_y - dy;
  window_[2] = net_->max_x + dx;
  window_[3] = net_->max_y + dy;
}

bool TKorvoBase::in_window(double x, double y) const {
  if (coordinate_window_ < 0) return true;
  return x >= window_[0] && x <= window_[2] && y >= window_[1] && y <= window_[3];
}

void TKorvoBase::set_coordsys(const std::string& s) { coordsys_ = s.substr(0, 239); }

void TKorvoBase::set_directory(const std::string& d) {
  // Trims blanks and tabs, collapses trailing separators to one, and adds one when missing. For
  // example, "  data//  " becomes "data/" where '/' is a separator, and an all-blank string gives
  // an empty directory.
  std::size_t b = d.find_first_not_of(" \t");
  if (b == std::string::npos) {
    directory_.clear();
    return;
  }
  std::size_t e = d.find_last_not_of(" \t");
  std::string s = d.substr(b, e - b + 1);
  while (s.size() > 1 && platform::is_separator(s.back()) && platform::is_separator(s[s.size() - 2])) s.pop_back();
  if (!platform::is_separator(s.back())) s += platform::kSeparator;
  directory_ = s;
}

void TKorvoBase::set_encryption_key(int32_t k) {
  if (!loaded()) encryption_key_ = k;
}

void TKorvoBase::set_gis_format(int32_t f) {
  // Values 4 (gf_None) and 5 (gf_Array) fall outside both ranges, so they leave the format
  // unchanged.
  if ((f >= 0 && f <= 3) || (f >= 6 && f <= 9)) gis_format_ = static_cast<TGISFormat>(f);
}

void TKorvoBase::set_mode(int32_t m) {
  if (m >= 1 && m <= 4) mode_ = static_cast<uint8_t>(m);
}

void TKorvoBase::set_spatial_index_links_per_cell(int32_t v) {
  if (v > 0) links_per_cell_ = v;
}

void TKorvoBase::set_turnmode(bool t) {
  if (!loaded()) turnmode_ = t;
}

Network& TKorvoBase::require_net() {
  if (!net_) throw KvError(kNotLoaded);
  return *net_;
}

void TKorvoBase::install_network(std::unique_ptr<Network> n) {
  unload();
  net_ = std::move(n);
  if (net_->order.size() != static_cast<std::size_t>(net_->node_count) + 1) build_node_order(*net_);
  if (turnmode_) turns = std::make_unique<TTurnRestrictions>(net_->link_count);
  coordsys_ = net_->coordsys.substr(0, 239);
  // The window is computed before the listeners hear of the load. They are then marked stale so
  // earlier results are not reused.
  recompute_window();
  for (NetworkListener* c : bound_) c->network_loaded();
  notify_stale();
}

void TKorvoBase::unload() {
  if (lent_) throw KvError(kGeneral, "the network is in use");
  if (!net_) return;
  // Road names, external IDs and listeners are handled while the network still exists; the turn
  // restrictions and the network itself are freed last.
  roadnames.close_all();
  externid.close();
  for (NetworkListener* c : bound_) c->network_unloaded();
  turns.reset();
  net_.reset();
}

std::unique_ptr<Network> TKorvoBase::lend_network() {
  // Asking for a network that is already lent throws the same not-loaded error.
  if (!net_ || lent_) throw KvError(kNotLoaded);
  lent_ = true;
  return std::move(net_);
}

void TKorvoBase::give_back_network(std::unique_ptr<Network> n) {
  net_ = std::move(n);
  lent_ = false;
}

void TKorvoBase::attach(NetworkListener* c) {
  if (std::find(bound_.begin(), bound_.end(), c) == bound_.end()) bound_.push_back(c);
}

void TKorvoBase::detach(NetworkListener* c) { bound_.erase(std::remove(bound_.begin(), bound_.end(), c), bound_.end()); }

void TKorvoBase::times_changed() {
  for (NetworkListener* c : bound_) c->reset_max_link_cost();
  if (net_) net_->top_speed = 0;
}

void TKorvoBase::notify_stale() {
  for (NetworkListener* c : bound_) c->mark_stale();
}

}  // namespace korvo
