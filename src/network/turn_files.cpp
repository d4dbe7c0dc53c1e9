#include "network/turn_files.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/errors.h"
#include "platform/textlines.h"
#include "network/kvbase.h"
#include "network/network.h"
#include "network/spatial.h"
#include "network/turns.h"
#include "platform/platform.h"

namespace korvo {

namespace {

void put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put_float(std::string& out, float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  put32(out, v);
}
uint32_t get32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
float get_float(const unsigned char* p) {
  const uint32_t v = get32(p);
  float f;
  std::memcpy(&f, &v, 4);
  return f;
}

void write_file(const std::string& path, const std::string& bytes) {
  platform::File f(path, platform::File::Mode::Create);
  if (!bytes.empty()) f.write_at(0, bytes.data(), bytes.size());
  f.close();
}

std::vector<unsigned char> read_file(const std::string& path) {
  platform::File f(path, platform::File::Mode::Read);
  std::vector<unsigned char> raw(static_cast<std::size_t>(f.size()));
  if (!raw.empty()) f.read_at(0, raw.data(), raw.size());
  return raw;
}

struct Parsed {
  float value;
  int32_t count;
  int32_t links[TTurnRestrictions::kMaxLinks];
};

// A record is taken only whole: every link a valid link and the value finite.
// Anything else makes the file malformed, and nothing of it is stored.
bool acceptable(const Network& n, const Parsed& p) {
  if (!std::isfinite(p.value)) return false;
  for (int32_t i = 0; i < p.count; ++i)
    if (!n.valid_link(p.links[i])) return false;
  return true;
}

void store_all(TTurnRestrictions& t, const std::vector<Parsed>& recs) {
  for (const Parsed& p : recs) t.set(p.links, p.count, p.value);
}

}  // namespace

int32_t turn_export(TKorvoBase& base, const std::string& name) {
  TTurnRestrictions& t = require_turns(base);
  std::string out;
  t.for_each([&](const TTurnRestrictions::Record& r, const int32_t* links) {
    if (r.count != 2) return;
    put32(out, static_cast<uint32_t>(links[0]));
    put32(out, static_cast<uint32_t>(links[1]));
    put_float(out, r.value);
  });
  try {
    platform::replace_file(base.file("turn" + name + ".bin"), out);
  } catch (const FileError&) {
    return kGeneral;
  }
  return 0;
}

int32_t turn_import(TKorvoBase& base, const std::string& name, bool clear) {
  TTurnRestrictions& t = require_turns(base);
  const Network& n = base.net();
  if (clear) t.clear();
  const std::vector<unsigned char> raw = read_file(base.file("turn" + name + ".bin"));
  std::vector<Parsed> recs;
  for (std::size_t o = 0; o < raw.size(); o += 12) {
    if (raw.size() - o < 12) return kOutOfBounds;  // a partial record
    Parsed p{get_float(raw.data() + o + 8), 2,
             {static_cast<int32_t>(get32(raw.data() + o)), static_cast<int32_t>(get32(raw.data() + o + 4))}};
    if (!acceptable(n, p)) return kOutOfBounds;
    recs.push_back(p);
  }
  store_all(t, recs);
  return 0;
}

int32_t turn_export2_bin(TKorvoBase& base, const std::string& name) {
  TTurnRestrictions& t = require_turns(base);
  std::string out;
  t.for_each([&](const TTurnRestrictions::Record& r, const int32_t* links) {
    put_float(out, r.value);
    put32(out, static_cast<uint32_t>(r.count));
    for (int32_t i = 0; i < r.count; ++i) put32(out, static_cast<uint32_t>(links[i]));
  });
  write_file(base.file("turn2_" + name + ".bin"), out);
  return 0;
}

int32_t turn_import2_bin(TKorvoBase& base, const std::string& name) {
  TTurnRestrictions& t = require_turns(base);
  const Network& n = base.net();
  const std::vector<unsigned char> raw = read_file(base.file("turn2_" + name + ".bin"));
  std::vector<Parsed> recs;
  std::size_t o = 0;
  while (o < raw.size()) {
    if (raw.size() - o < 8) return kOutOfBounds;
    Parsed p{};
    p.value = get_float(raw.data() + o);
    const int32_t count = static_cast<int32_t>(get32(raw.data() + o + 4));
    if (count < 2 || count > TTurnRestrictions::kMaxLinks) return kOutOfBounds;
    if (raw.size() - o - 8 < 4 * static_cast<std::size_t>(count)) return kOutOfBounds;
    p.count = count;
    for (int32_t i = 0; i < count; ++i) p.links[i] = static_cast<int32_t>(get32(raw.data() + o + 8 + 4 * i));
    if (!acceptable(n, p)) return kOutOfBounds;
    recs.push_back(p);
    o += 8 + 4 * static_cast<std::size_t>(count);
  }
  store_all(t, recs);
  return 0;
}

namespace {

// "-1" -> "  -1.000": three decimals, right-aligned in 8 characters.
std::string value_text(float v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(v), std::chars_format::fixed, 3);
  std::string s(buf, r.ptr);
  if (s.size() < 8) s.insert(0, 8 - s.size(), ' ');
  return s;
}

// Fields split at blanks and commas; double quotes group a field.
std::vector<std::string> split_fields(const std::string& line) {
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false, have = false;
  for (const char ch : line) {
    if (ch == '"') {
      quoted = !quoted;
      have = true;
    } else if (!quoted && (ch == ' ' || ch == ',' || ch == '\t' || ch == '\r')) {
      if (have) out.push_back(cur);
      cur.clear();
      have = false;
    } else {
      cur.push_back(ch);
      have = true;
    }
  }
  if (have) out.push_back(cur);
  return out;
}

bool to_int(const std::string& s, int32_t& v) {
  const char* b = s.data();
  if (!s.empty() && *b == '+') ++b;
  auto r = std::from_chars(b, s.data() + s.size(), v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size() && b != s.data() + s.size();
}

bool to_double(const std::string& s, double& v) {
  const char* b = s.data();
  if (!s.empty() && *b == '+') ++b;
  auto r = std::from_chars(b, s.data() + s.size(), v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size() && b != s.data() + s.size() && std::isfinite(v);
}

bool to_float(const std::string& s, float& v) {
  double d;
  if (!to_double(s, d)) return false;
  v = static_cast<float>(d);
  return std::isfinite(v);
}

}  // namespace

int32_t turn_export2_txt(TKorvoBase& base, const std::string& path) {
  TTurnRestrictions& t = require_turns(base);
  std::string out = "// Korvo Turn Restriction File, Version 2.33+\r\n";
  t.for_each([&](const TTurnRestrictions::Record& r, const int32_t* links) {
    out += r.count == 2 ? "1 " : "6 ";
    for (int32_t i = 0; i < r.count; ++i) out += std::to_string(links[i]) + " ";
    out += value_text(r.value) + "\r\n";
  });
  write_file(path, out);
  return 0;
}

int32_t turn_import2_txt(TKorvoBase& base, const std::string& path) {
  TTurnRestrictions& t = require_turns(base);
  const Network& n = base.net();
  TextLines lines;
  lines.open(path);
  int32_t result = 0;
  std::string line;
  while (lines.next(line)) {
    const std::vector<std::string> f = split_fields(line);
    if (f.empty() || f[0].rfind("//", 0) == 0) continue;
    int32_t code;
    if (!to_int(f[0], code) || code < 0 || code > 6) continue;
    // External-ID codes need the open index; other lines still count.
    if ((code == 0 || code == 3 || code == 5) && !base.externid.is_open()) {
      result = kExternIdNotOpen;
      continue;
    }
    auto link_of_id = [&](const std::string& id) {
      const int32_t r = base.externid.find_index(id);
      return n.valid_link(r) ? r : 0;
    };
    switch (code) {
      case 1:
      case 6:
      case 0:
      case 5: {
        const int32_t k = static_cast<int32_t>(f.size()) - 2;
        float value;
        if (k < 2 || k > TTurnRestrictions::kMaxLinks || !to_float(f.back(), value)) break;
        int32_t links[TTurnRestrictions::kMaxLinks];
        bool ok = true;
        for (int32_t i = 0; i < k && ok; ++i) {
          if (code == 1 || code == 6)
            ok = to_int(f[i + 1], links[i]) && n.valid_link(links[i]);
          else
            ok = (links[i] = link_of_id(f[i + 1])) != 0;
        }
        if (ok) t.set(links, k, value);
        break;
      }
      case 2: {
        double x, y;
        if (f.size() < 3 || !to_double(f[1], x) || !to_double(f[2], y)) break;
        NodeHit hit;
        if (snap_node(base, x, y, hit) == 0 && hit.node > 0) turn_standard(base, hit.node);
        break;
      }
      case 3:
      case 4: {
        if (f.size() < 3) break;
        int32_t a, b;
        if (code == 4) {
          if (!to_int(f[1], a) || !to_int(f[2], b) || !n.valid_link(a) || !n.valid_link(b)) break;
        } else {
          a = link_of_id(f[1]);
          b = link_of_id(f[2]);
          if (a == 0 || b == 0) break;
        }
        turn_mandatory(base, a, b);
        break;
      }
    }
  }
  return result;
}

}  // namespace korvo
