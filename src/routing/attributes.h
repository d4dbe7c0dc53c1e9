// Link attributes, speeds, limits and closures: attribute.bin and the limit
// files beside the network files, link travel times from the speed table, the
// open state of links (the signs in the node link lists) and the vehicle's
// limit test that the searches apply.
//
// Every operation throws KvError with its code (or FileError); the exports
// turn them into results. Operations that change link times call
// TKorvoBase::times_changed().
#pragma once
#include <cstdint>
#include <string>

namespace korvo {

class TKorvoBase;
class TKVcalc;
struct Network;

// Open states of a link, shared with the approach codes of locations.
enum : int32_t { kOpenTwoWay = 0, kOpenForward = 512, kOpenBackward = 1024, kOpenClosed = 1536 };
inline bool valid_open_status(int32_t s) { return s == 0 || s == 512 || s == 1024 || s == 1536; }

namespace attr {

// ---- open state in memory ----
int32_t open_status(const Network& n, int32_t link);
// Sets the signs of the link's entries: 512 forbids leaving the to-node end,
// 1024 the from-node end. No checks.
void set_open_status(Network& n, int32_t link, int32_t status);
void close_link(TKorvoBase& b, int32_t link, int32_t status);    // -10, -30
int32_t get_open_status(TKorvoBase& b, int32_t link);             // -10, -30
int32_t get_number_of_restricted_links(TKorvoBase& b, int32_t status);
int32_t get_item(TKorvoBase& b, int32_t index);                  // 0 outside the collection

// ---- times and speeds ----
// Minutes for a link of `km` at `speed` (km/h, or mph when Units is miles).
double time_from_speed(const TKorvoBase& b, double km, double speed);
void set_speed(TKorvoBase& b, int32_t road_type, double speed);  // ignored outside the rules
void set_link_speed(TKorvoBase& b, int32_t link, double speed);
void set_link_speed_default(TKorvoBase& b, int32_t link);
void set_link_time(TKorvoBase& b, int32_t link, double minutes);
double get_link_speed(TKorvoBase& b, int32_t link);
double get_link_time(TKorvoBase& b, int32_t link);
void read_speed(TKorvoBase& b, const std::string& table, const std::string& field, int32_t number);

// ---- attribute.bin ----
// Text file (relative to the network directory) of one integer per line.
void attribute_create(TKorvoBase& b, const std::string& text_file);
void attribute_create2(TKorvoBase& b, const std::string& table, const std::string& field, int32_t number);
// Loads an attribute file (full path); oneway: apply bits 9 and 10.
void attribute_load(TKorvoBase& b, const std::string& path, bool oneway);
void attribute_set(TKorvoBase& b, int32_t link, int32_t word);
void attribute_set_bit(TKorvoBase& b, int32_t link, int32_t bit, bool set);
void change_mode(TKorvoBase& b, int32_t link, int32_t mode, bool closed);
void close_link_fixed(TKorvoBase& b, int32_t link, int32_t status);

// ---- limits ----
void limit_create(TKorvoBase& b, int32_t n, const std::string& text_file);
void limit_create2(TKorvoBase& b, int32_t n, const std::string& table, const std::string& field, int32_t number);
void limit_load(TKorvoBase& b, int32_t n, int32_t layer, bool bit_pattern);
void limit_set(TKorvoBase& b, int32_t layer, int32_t link, int32_t value);
// Vehicle value of a layer (clamped to 0..255); other layer numbers only
// recompute LimitActive. Keeps c.limit_test in step with LimitActive.
void set_limit(TKVcalc& c, int32_t layer, int32_t value);
// The link limit test of the searches.
bool link_passes_limits(const Network& n, const TKVcalc& c, int32_t link);

// Points the search's U-turn rule at the prohibitions that attribute loading
// sets in turn mode (bits 13 and 14).
void install_uturn_rule(TKVcalc& c);

// ---- per-link result value ----
void set_link_result(TKVcalc& c, int32_t link, double value);

}  // namespace attr
}  // namespace korvo
