#include "routing/attributes.h"

#include <cmath>
#include <cstdlib>
#include <vector>

#include "formats/datfile.h"
#include "base/errors.h"
#include "base/events.h"
#include "formats/encoder.h"
#include "network/kvbase.h"
#include "network/network.h"
#include "platform/platform.h"
#include "routing/kvcalc.h"

namespace korvo::attr {

namespace {

const char* const kAttributeFile = "attribute.bin";

Network& net_with_link(TKorvoBase& b, int32_t link) {
  Network& n = b.require_net();
  check(n.valid_link(link), kOutOfBounds);
  return n;
}

void set_flag(std::vector<uint8_t>& v, const Network& n, int32_t link, bool on) {
  if (v.size() != static_cast<std::size_t>(n.link_count) + 1) v.assign(static_cast<std::size_t>(n.link_count) + 1, 0);
  v[static_cast<std::size_t>(link)] = on ? 1 : 0;
}

// Nearest integer, halves to the even neighbour.
long round_even(double v) { return static_cast<long>(std::nearbyint(v)); }

std::string read_whole(const std::string& path) {
  platform::File f(path, platform::File::Mode::Read);
  std::string s(static_cast<std::size_t>(f.size()), '\0');
  f.read_at(0, s.data(), s.size());
  return s;
}


// One integer per line (blank lines are skipped); `progress` gets the
// per-mille of bytes read, counting each line as its length plus 2.
template <class Sink>
void read_integer_lines(const std::string& text, const TProgressEvent1& event, Sink sink) {
  Progress1 progress(event);
  progress.report(0);
  const double total = text.empty() ? 1.0 : static_cast<double>(text.size());
  double consumed = 0;
  long last_permille = -1;
  std::size_t p = 0;
  while (p < text.size()) {
    std::size_t e = text.find('\n', p);
    if (e == std::string::npos) e = text.size();
    std::string line = text.substr(p, e - p);
    consumed += static_cast<double>(line.size()) + 2;
    p = e + 1;
    std::size_t b = line.find_first_not_of(" \t\r");
    if (b != std::string::npos) {
      std::size_t z = line.find_last_not_of(" \t\r");
      std::string t = line.substr(b, z - b + 1);
      std::size_t digits = (t[0] == '-' || t[0] == '+') ? 1 : 0;
      if (digits == t.size() || t.find_first_not_of("0123456789", digits) != std::string::npos || t.size() > 19)
        fail(kGeneral);
      sink(std::strtoll(t.c_str(), nullptr, 10));
    }
    long permille = round_even(std::min(1000.0, 1000.0 * consumed / total));
    if (permille != last_permille) {
      last_permille = permille;
      progress.report(static_cast<int>(round_even(static_cast<double>(permille) / 10)));
    }
  }
  progress.report(0);
}

// Opens a table and finds a numeric field: -32, -30, -20, -22.
int open_numeric_field(TDatFile& t, const std::string& table, const std::string& field, int32_t number) {
  t.open_checked(table);
  int f = t.resolve_field(field, number);
  t.require_numeric(f);
  return f;
}

std::string limit_file(const TKorvoBase& b, int32_t n) { return b.file("limit" + std::to_string(n) + ".bin"); }

// Opens attribute.bin for an edit of one link's word and checks the link
// against the network (when loaded) and the file: -30, -47.
platform::File open_for_edit(TKorvoBase& b, int32_t link, int64_t& offset) {
  check(link >= 1, kOutOfBounds);
  if (b.loaded()) check(link <= b.net().link_count, kOutOfBounds);
  check(b.encryption_key() == 0, kEncrypted);
  platform::File f(b.file(kAttributeFile), platform::File::Mode::ReadWrite);
  offset = 2 * static_cast<int64_t>(link - 1);
  // Never write before the file or grow it past its links.
  check(offset + 2 <= f.size(), kOutOfBounds);
  return f;
}

uint16_t read_word(const platform::File& f, int64_t offset) {
  unsigned char w[2];
  f.read_at(offset, w, 2);
  return static_cast<uint16_t>(w[0] | (w[1] << 8));
}

void write_word(platform::File& f, int64_t offset, uint16_t v) {
  unsigned char w[2] = {static_cast<unsigned char>(v & 0xFF), static_cast<unsigned char>(v >> 8)};
  f.write_at(offset, w, 2);
}

}  // namespace

// ---- open state ---------------------------------------------------------------

int32_t open_status(const Network& n, int32_t link) {
  bool from_closed = false, to_closed = false;
  const int32_t f = n.from[link], t = n.to[link];
  if (f == 0) return 0;
  const int32_t* s = n.links_of(f);
  for (int32_t i = 0, v = n.valency(f); i < v; ++i)
    if (std::abs(s[i]) == link) {
      from_closed = s[i] < 0;
      break;
    }
  // A loop's to-node end is its second entry.
  s = n.links_of(t);
  for (int32_t i = n.valency(t) - 1; i >= 0; --i)
    if (std::abs(s[i]) == link) {
      to_closed = s[i] < 0;
      break;
    }
  return (from_closed ? kOpenBackward : 0) | (to_closed ? kOpenForward : 0);
}

void set_open_status(Network& n, int32_t link, int32_t status) {
  const int32_t f = n.from[link], t = n.to[link];
  if (f == 0) return;
  ++n.cost_version;
  int32_t* s = n.links_of(t);
  for (int32_t i = 0, v = n.valency(t); i < v; ++i)
    if (std::abs(s[i]) == link) s[i] = (status & kOpenForward) ? -link : link;
  s = n.links_of(f);
  for (int32_t i = 0, v = n.valency(f); i < v; ++i)
    if (std::abs(s[i]) == link) s[i] = (status & kOpenBackward) ? -link : link;
}

void close_link(TKorvoBase& b, int32_t link, int32_t status) {
  Network& n = net_with_link(b, link);
  check(valid_open_status(status), kOutOfBounds);
  set_open_status(n, link, status);
}

int32_t get_open_status(TKorvoBase& b, int32_t link) { return open_status(net_with_link(b, link), link); }

int32_t get_number_of_restricted_links(TKorvoBase& b, int32_t status) {
  Network& n = b.require_net();
  n.restricted.clear();
  if (!valid_open_status(status)) return 0;
  for (int32_t l = 1; l <= n.link_count; ++l)
    if (n.valid_link(l) && open_status(n, l) == status) n.restricted.push_back(l);
  return static_cast<int32_t>(n.restricted.size());
}

int32_t get_item(TKorvoBase& b, int32_t index) {
  Network& n = b.require_net();
  if (index < 0 || static_cast<std::size_t>(index) >= n.restricted.size()) return 0;
  return n.restricted[static_cast<std::size_t>(index)];
}

// ---- times and speeds ---------------------------------------------------------

double time_from_speed(const TKorvoBase& b, double km, double speed) {
  return minutes_at(km, speed, b.units() == Miles);
}

void set_speed(TKorvoBase& b, int32_t road_type, double speed) {
  if (road_type < 0 || road_type > 31 || !(speed >= 1)) return;
  b.speed[b.mode() - 1][road_type] = static_cast<float>(speed);
}

void set_link_speed(TKorvoBase& b, int32_t link, double speed) {
  Network& n = net_with_link(b, link);
  check(speed > 0, kOutOfBounds);
  n.times_for_write()[link] = static_cast<float>(time_from_speed(b, n.length[link], speed));
  b.times_changed();
}

void set_link_speed_default(TKorvoBase& b, int32_t link) {
  Network& n = net_with_link(b, link);
  platform::File f(b.file(kAttributeFile), platform::File::Mode::Read);
  uint16_t word = read_word(f, 2 * static_cast<int64_t>(link - 1));
  // The file is one keystream run: step over the words before this one.
  T32EnCoder enc(b.encryption_key());
  if (enc.active()) {
    for (int32_t i = 1; i < link; ++i) enc.word16(0);
    word = static_cast<uint16_t>(enc.word16(word));
  }
  n.times_for_write()[link] = static_cast<float>(time_from_speed(b, n.length[link], b.speed[b.mode() - 1][word & 31]));
  b.times_changed();
}

void set_link_time(TKorvoBase& b, int32_t link, double minutes) {
  Network& n = net_with_link(b, link);
  if (!(minutes > 0)) return;
  n.times_for_write()[link] = static_cast<float>(minutes);
  b.times_changed();
}

double get_link_speed(TKorvoBase& b, int32_t link) {
  Network& n = net_with_link(b, link);
  const double t = n.time(link);
  if (!(t > 0)) return 0;
  double v = static_cast<double>(n.length[link]) / t * 60;
  return b.units() == Miles ? v / kMileKm : v;
}

double get_link_time(TKorvoBase& b, int32_t link) { return net_with_link(b, link).time(link); }

void read_speed(TKorvoBase& b, const std::string& table, const std::string& field, int32_t number) {
  Network& n = b.require_net();
  TDatFile t;
  const int f = open_numeric_field(t, table, field, number);
  check(t.RecordCount() == n.link_count, kRecordCount);
  // Read everything first: a failing read changes nothing.
  std::vector<double> v(static_cast<std::size_t>(n.link_count) + 1, 0.0);
  for (int32_t r = 1; r <= n.link_count; ++r) v[static_cast<std::size_t>(r)] = t.ReadFloat(f, r);
  for (int32_t l = 1; l <= n.link_count; ++l) {
    // Placeholder links are in no link list.
    if (n.from[l] == 0) continue;
    const double s = v[static_cast<std::size_t>(l)];
    if (s < 0 || std::isnan(s))
      set_open_status(n, l, kOpenClosed);
    else if (s > 0)
      n.times_for_write()[l] = static_cast<float>(time_from_speed(b, n.length[l], s));
  }
  b.times_changed();
}

// ---- attribute.bin ------------------------------------------------------------

void attribute_create(TKorvoBase& b, const std::string& text_file) {
  const std::string text = read_whole(b.file(text_file));
  T32EnCoder enc(b.encryption_key());
  std::string out;
  read_integer_lines(text, b.OnAttributeCreateProgress, [&](long long v) {
    uint16_t w = static_cast<uint16_t>(enc.word16(static_cast<uint32_t>(static_cast<uint64_t>(v) & 0xFFFFu)));
    out += static_cast<char>(w & 0xFF);
    out += static_cast<char>(w >> 8);
  });
  platform::replace_file(b.file(kAttributeFile), out);
}

void attribute_create2(TKorvoBase& b, const std::string& table, const std::string& field, int32_t number) {
  TDatFile t;
  const int f = open_numeric_field(t, table, field, number);
  T32EnCoder enc(b.encryption_key());
  Progress1 progress(b.OnAttributeCreateProgress);
  progress.report(0);
  const int32_t count = t.RecordCount();
  std::string out;
  out.reserve(2 * static_cast<std::size_t>(count));
  long last = -1;
  for (int32_t r = 1; r <= count; ++r) {
    int32_t v = t.ReadInteger(f, r);
    if (v < 0 || v > 65535) v = 0;
    uint16_t w = static_cast<uint16_t>(enc.word16(static_cast<uint32_t>(v)));
    out += static_cast<char>(w & 0xFF);
    out += static_cast<char>(w >> 8);
    long permille = round_even(1000.0 * r / count);
    if (permille != last) {
      last = permille;
      progress.report(static_cast<int>(round_even(static_cast<double>(permille) / 10)));
    }
  }
  t.Close();
  platform::replace_file(b.file(kAttributeFile), out);
  progress.report(0);
}

void attribute_load(TKorvoBase& b, const std::string& path, bool oneway) {
  Network& n = b.require_net();
  const int32_t count = n.link_count;
  // The whole file is read and checked before anything in memory changes.
  std::vector<uint16_t> words(static_cast<std::size_t>(count) + 1, 0);
  {
    platform::File f(path, platform::File::Mode::Read);
    if (f.size() < 2 * static_cast<int64_t>(count)) throw FileError("attribute file too short: " + path);
    std::vector<unsigned char> raw(2 * static_cast<std::size_t>(count));
    if (!raw.empty()) f.read_at(0, raw.data(), raw.size());
    T32EnCoder enc(b.encryption_key());
    for (int32_t l = 1; l <= count; ++l) {
      const std::size_t o = 2 * static_cast<std::size_t>(l - 1);
      words[static_cast<std::size_t>(l)] = static_cast<uint16_t>(enc.word16(static_cast<uint32_t>(raw[o] | (raw[o + 1] << 8))));
    }
  }

  Progress1 progress(b.OnAttributeLoadProgress);
  progress.report(0);
  for (int32_t& s : n.slots) s = std::abs(s);
  ++n.cost_version;
  const int mode = b.mode();
  const uint16_t closed_bit = static_cast<uint16_t>(1u << (4 + mode));
  const float* speeds = b.speed[mode - 1];
  const bool turn = b.turnmode();
  // Sized by the first link the file ignores: most files ignore none.
  std::vector<uint8_t>().swap(n.link_ignore);
  // The times follow from the classes and these speeds.
  FlatArray<uint8_t> classes(static_cast<std::size_t>(count) + 1, 0);
  long last = -1;
  for (int32_t l = 1; l <= count; ++l) {
    const uint16_t a = words[static_cast<std::size_t>(l)];
    classes[static_cast<std::size_t>(l)] = static_cast<uint8_t>(a & 31);
    if (n.from[l] != 0) {
      int32_t status = 0;
      if (a & closed_bit) status = kOpenClosed;
      // A closed link stays closed whatever its one-way bits say.
      if (oneway && n.from[l] != n.to[l]) status |= a & 0x600;
      if (status != 0) set_open_status(n, l, status);
    }
    if (a & 0x0800) set_flag(n.roundabout, n, l, true);
    if (a & 0x1000) set_flag(n.uncounted_dist, n, l, true);
    if (turn && (a & 0x2000)) set_flag(n.uturn_from, n, l, true);
    if (turn && (a & 0x4000)) set_flag(n.uturn_to, n, l, true);
    if (a & 0x8000) set_flag(n.link_ignore, n, l, true);
    long permille = round_even(1000.0 * l / count);
    if (permille != last) {
      last = permille;
      progress.report(static_cast<int>(round_even(static_cast<double>(permille) / 10)));
    }
  }
  n.set_class_times(std::move(classes), speeds, b.units() == Miles);
  n.attr_oneway = oneway ? 1 : 0;
  b.times_changed();
  progress.report(0);
}

void attribute_set(TKorvoBase& b, int32_t link, int32_t word) {
  int64_t offset;
  platform::File f = open_for_edit(b, link, offset);
  write_word(f, offset, static_cast<uint16_t>(word));
}

void attribute_set_bit(TKorvoBase& b, int32_t link, int32_t bit, bool set) {
  int64_t offset;
  platform::File f = open_for_edit(b, link, offset);
  const uint16_t mask = static_cast<uint16_t>((1u << (static_cast<uint32_t>(bit) & 31u)) & 0xFFFFu);
  uint16_t w = read_word(f, offset);
  w = set ? static_cast<uint16_t>(w | mask) : static_cast<uint16_t>(w & ~mask);
  write_word(f, offset, w);
}

void change_mode(TKorvoBase& b, int32_t link, int32_t mode, bool closed) {
  check(mode >= 1 && mode <= 4, kOutOfBounds);
  int64_t offset;
  platform::File f = open_for_edit(b, link, offset);
  const uint16_t mask = static_cast<uint16_t>(1u << (mode + 4));
  uint16_t w = read_word(f, offset);
  w = closed ? static_cast<uint16_t>(w | mask) : static_cast<uint16_t>(w & ~mask);
  write_word(f, offset, w);
  f.close();
  if (!b.loaded()) return;
  Network& n = b.net();
  if (n.from[link] == 0) return;
  // The state loading would give this word: the current mode's closure
  // first, then the one-way bits when the last load applied them.
  int32_t status = 0;
  if (w & (1u << (4 + b.mode())))
    status = kOpenClosed;
  else if (n.attr_oneway != 0 && n.from[link] != n.to[link])
    status = w & 0x600;
  set_open_status(n, link, status);
}

void close_link_fixed(TKorvoBase& b, int32_t link, int32_t status) {
  net_with_link(b, link);
  check(valid_open_status(status), kOutOfBounds);
  check(b.encryption_key() == 0, kEncrypted);
  platform::File f(b.file(kAttributeFile), platform::File::Mode::ReadWrite);
  const int64_t offset = 2 * static_cast<int64_t>(link - 1);
  if (offset + 2 > f.size()) throw FileError("attribute.bin has no word for the link");
  uint16_t w = read_word(f, offset);
  write_word(f, offset, static_cast<uint16_t>(status | (w & 0xF9FF)));
}

// ---- limits -------------------------------------------------------------------

void limit_create(TKorvoBase& b, int32_t n, const std::string& text_file) {
  check(n >= 1 && n <= 9, kOutOfBounds);
  const std::string text = read_whole(b.file(text_file));
  T32EnCoder enc(b.encryption_key());
  std::string out;
  TProgressEvent1 none;
  read_integer_lines(text, none, [&](long long v) {
    uint32_t c = v < 0 ? 0u : v > 255 ? 255u : static_cast<uint32_t>(v);
    out += static_cast<char>(enc.byte8(c) & 0xFF);
  });
  platform::replace_file(limit_file(b, n), out);
}

void limit_create2(TKorvoBase& b, int32_t n, const std::string& table, const std::string& field, int32_t number) {
  check(n >= 1 && n <= 9, kOutOfBounds);
  TDatFile t;
  const int f = open_numeric_field(t, table, field, number);
  T32EnCoder enc(b.encryption_key());
  std::string out;
  out.reserve(static_cast<std::size_t>(t.RecordCount()));
  for (int32_t r = 1; r <= t.RecordCount(); ++r) {
    const double v = t.ReadFloat(f, r);
    const uint32_t c = !(v > 0) ? 0u : v > 255 ? 255u : static_cast<uint32_t>(round_even(v));
    out += static_cast<char>(enc.byte8(c) & 0xFF);
  }
  t.Close();
  platform::replace_file(limit_file(b, n), out);
}

void limit_load(TKorvoBase& b, int32_t n, int32_t layer, bool bit_pattern) {
  Network& net = b.require_net();
  check(n >= 1 && n <= 9 && layer >= 1 && layer <= 9, kOutOfBounds);
  platform::File f(limit_file(b, n), platform::File::Mode::Read);
  check(f.size() == net.link_count, kLimitFileSize);
  std::vector<uint8_t> bytes(static_cast<std::size_t>(net.link_count) + 1, 0);
  if (net.link_count > 0) f.read_at(0, bytes.data() + 1, static_cast<std::size_t>(net.link_count));
  T32EnCoder enc(b.encryption_key());
  for (int32_t l = 1; l <= net.link_count; ++l) bytes[static_cast<std::size_t>(l)] = static_cast<uint8_t>(enc.byte8(bytes[static_cast<std::size_t>(l)]));
  net.limit_layer[layer] = std::move(bytes);
  net.limit_bit_mode[layer] = bit_pattern;
  int32_t c = 0;
  while (c < 9 && !net.limit_layer[c + 1].empty()) ++c;
  net.limit_layer_count = c;
  ++net.cost_version;
}

void limit_set(TKorvoBase& b, int32_t layer, int32_t link, int32_t value) {
  Network& n = b.require_net();
  check(layer >= 1 && layer <= 9 && !n.limit_layer[layer].empty() && n.valid_link(link), kOutOfBounds);
  n.limit_layer[layer][static_cast<std::size_t>(link)] = static_cast<uint8_t>(value & 0xFF);
  ++n.cost_version;
}

bool link_passes_limits(const Network& n, const TKVcalc& c, int32_t link) {
  if (link < 1 || link > n.link_count) return true;
  for (int32_t i = 1; i <= n.limit_layer_count; ++i) {
    const uint8_t have = n.limit_layer[i][static_cast<std::size_t>(link)];
    const uint8_t want = c.LimitValues[i];
    if (n.limit_bit_mode[i] ? (have & want) != 0 : (have != 0 && have < want)) return false;
  }
  return true;
}

void set_limit(TKVcalc& c, int32_t layer, int32_t value) {
  if (layer >= 1 && layer <= 9) c.LimitValues[layer] = static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
  c.LimitActive = false;
  for (int i = 1; i <= 9; ++i) c.LimitActive = c.LimitActive || c.LimitValues[i] != 0;
  if (c.LimitActive) {
    // The hook outlives this call: hold the object, not the parameter.
    TKVcalc* calc = &c;
    c.limit_test = [calc](int32_t link) {
      const TKorvoBase* b = calc->base();
      return !b || !b->loaded() || link_passes_limits(b->net(), *calc, link);
    };
  } else {
    c.limit_test = nullptr;
  }
}

void install_uturn_rule(TKVcalc& c) {
  TKVcalc* calc = &c;
  c.uturn_prohibited = [calc](int32_t link, int32_t node) {
    const TKorvoBase* b = calc->base();
    if (!b || !b->loaded()) return false;
    const Network& n = b->net();
    const std::size_t l = static_cast<std::size_t>(link);
    if (node == n.from[link] && l < n.uturn_from.size() && n.uturn_from[l]) return true;
    return node == n.to[link] && l < n.uturn_to.size() && n.uturn_to[l] != 0;
  };
}

// ---- per-link result value ------------------------------------------------------

void set_link_result(TKVcalc& c, int32_t link, double value) {
  check(c.base() != nullptr, kNotLoaded);
  Network& n = net_with_link(*c.base(), link);
  const std::size_t size = static_cast<std::size_t>(n.link_count) + 1;
  if (c.LinkSource.size() != size) c.LinkSource.assign(size, 0.0f);
  c.LinkSource[static_cast<std::size_t>(link)] = static_cast<float>(value);
}

}  // namespace korvo::attr
