// Small hand-made attribute tables for tests: a dBase / MapInfo .dat image
// built field by field, so that a test shows exactly the bytes it feeds in.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace korvo::test {

struct FixtureField {
  std::string name;
  char type;        // as stored in the header: C, N, F, L, D
  uint8_t length;
  uint8_t decimals = 0;
};

// cells[r][f] are the raw bytes of each cell; shorter texts are padded to the
// field width: numbers (N, F) right-aligned with blanks, text left-aligned
// with `pad` (blank for dBase, zero bytes for MapInfo .dat).
inline std::string make_table(const std::vector<FixtureField>& fields,
                              const std::vector<std::vector<std::string>>& cells, char pad = ' ') {
  const uint16_t hl = static_cast<uint16_t>(32 * (fields.size() + 1) + 1);
  uint16_t rl = 1;
  for (const auto& f : fields) rl = static_cast<uint16_t>(rl + f.length);
  std::string h(hl, '\0');
  h[0] = 3;
  int32_t n = static_cast<int32_t>(cells.size());
  std::memcpy(&h[4], &n, 4);
  std::memcpy(&h[8], &hl, 2);
  std::memcpy(&h[10], &rl, 2);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    char* d = &h[32 * (i + 1)];
    std::memcpy(d, fields[i].name.data(), std::min<std::size_t>(fields[i].name.size(), 11));
    d[11] = fields[i].type;
    d[16] = static_cast<char>(fields[i].length);
    d[17] = static_cast<char>(fields[i].decimals);
  }
  h[hl - 1] = 0x0D;
  std::string out = h;
  for (const auto& rec : cells) {
    std::string r = " ";
    for (std::size_t i = 0; i < fields.size(); ++i) {
      std::string c = i < rec.size() ? rec[i] : std::string();
      c = c.substr(0, fields[i].length);
      std::size_t padn = fields[i].length - c.size();
      if (fields[i].type == 'N' || fields[i].type == 'F')
        c.insert(0, padn, ' ');
      else
        c.append(padn, pad);
      r += c;
    }
    out += r;
  }
  out += '\x1A';
  return out;
}

// One numeric field of width 11 with 3 decimals holding the given values.
inline std::string make_numeric_table(const std::string& name, const std::vector<std::string>& values) {
  std::vector<std::vector<std::string>> cells;
  for (const auto& v : values) cells.push_back({v});
  return make_table({{name, 'N', 11, 3}}, cells);
}

// Little-endian bytes of an integer, for binary .dat cells.
inline std::string le_bytes(int64_t v, int n) {
  std::string s(static_cast<std::size_t>(n), '\0');
  for (int i = 0; i < n; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

}  // namespace korvo::test
