#include "formats/datfile.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/errors.h"
#include "base/numtext.h"

namespace korvo {

namespace {

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

std::string trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  std::size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Fixed size of the binary cell types; 0 for text cells.
int binary_size(char type) {
  switch (type) {
    case 'I': return 4;
    case 'S': return 2;
    case 'F': return 8;
    default: return 0;
  }
}

// Nearest integer, halves to the even neighbour; 0 outside +-2147483647.
int32_t round_even(double v) {
  if (!(v <= 2147483647.0 && v >= -2147483647.0)) return 0;
  double f = std::floor(v);
  double d = v - f;
  if (d > 0.5 || (d == 0.5 && std::fmod(f, 2.0) != 0)) f += 1;
  return static_cast<int32_t>(f);
}

// .tab files are a few hundred bytes; anything beyond this is not one.
constexpr int64_t kMaxTabSize = 1 << 20;

}  // namespace

bool TDatFile::OpenRead(const std::string& path) { return open(path, platform::File::Mode::Read); }
bool TDatFile::OpenReadWrite(const std::string& path) { return open(path, platform::File::Mode::ReadWrite); }

void TDatFile::Close() {
  file_.close();
  block_.clear();
  block_.shrink_to_fit();
  fields_.clear();
  open_ = writable_ = false;
  header_length_ = record_length_ = 0;
  record_count_ = 0;
  kind_ = kOther;
}

bool TDatFile::open(const std::string& path, platform::File::Mode mode) {
  Close();
  std::string real = platform::find_case_insensitive(path);
  if (!file_.try_open(real, mode)) return false;
  file_name_ = path;

  std::size_t sep = real.find_last_of("/\\");
  std::size_t dot = real.find_last_of('.');
  std::string ext = (dot != std::string::npos && (sep == std::string::npos || dot > sep)) ? upper(real.substr(dot)) : "";
  kind_ = ext == ".DAT" ? kDat : ext == ".DBF" ? kDbf : kOther;
  writable_ = mode != platform::File::Mode::Read;
  open_ = true;
  if (kind_ == kOther) return true;

  bool ok = false;
  try {
    ok = read_header();
    if (ok && kind_ == kDat) {
      std::string tab = platform::find_case_insensitive(real.substr(0, dot) + ".tab");
      if (platform::file_exists(tab)) read_tab(tab);
    }
  } catch (const FileError&) {
    ok = false;
  }
  if (!ok) Close();
  return ok;
}

bool TDatFile::read_header() {
  const int64_t size = file_.size();
  if (size < 32) return false;
  unsigned char h[32];
  file_.read_at(0, h, 32);
  const int32_t records = static_cast<int32_t>(le32(h + 4));
  const uint16_t hl = le16(h + 8);
  const uint16_t rl = le16(h + 10);
  // A header must hold at least its 32 bytes and a terminator, fit the file,
  // and the records must at least hold their deletion byte.
  if (hl < 33 || hl > size || records < 0 || rl < 1) return false;

  std::vector<unsigned char> head(hl);
  file_.read_at(0, head.data(), hl);
  const int count = ((hl - 1) >> 5) - 1;
  const std::size_t max_name = kind_ == kDbf ? 11 : 10;
  std::vector<TDatField> fields;
  int32_t offset = 1;
  for (int i = 1; i <= count; ++i) {
    const unsigned char* d = head.data() + 32 * i;
    // The descriptor list ends at its terminator even when the header is
    // longer (headers with trailing extra bytes).
    if (d[0] == 0x0D) break;
    TDatField f;
    std::size_t n = 0;
    while (n < max_name && d[n] != 0) ++n;
    f.Name = upper(std::string(reinterpret_cast<const char*>(d), n));
    char t = static_cast<char>(d[11]);
    if (t == 'F' && kind_ == kDbf) t = 'N';
    if (t == 'C' && kind_ == kDat) t = 'X';
    f.FieldType = t;
    f.Length = d[16];
    f.Decimals = d[17];
    f.IndexNo = 255;
    f.Offset = static_cast<uint16_t>(offset);
    offset += f.Length;
    // Fields that run past the record would read into the next one.
    if (offset > rl) return false;
    fields.push_back(std::move(f));
  }
  // A header that promises more records than the file holds belongs to a cut
  // file: its missing records would read as invented values. Bytes after the
  // last record (the end-of-file mark, padding) are allowed.
  if (static_cast<int64_t>(hl) + static_cast<int64_t>(records) * rl > size) return false;
  header_length_ = hl;
  record_length_ = rl;
  record_count_ = records;
  fields_ = std::move(fields);
  return true;
}

void TDatFile::read_tab(const std::string& tab_path) {
  platform::File tab;
  if (!tab.try_open(tab_path, platform::File::Mode::Read)) return;
  int64_t size = tab.size();
  if (size <= 0 || size > kMaxTabSize) return;
  std::string text(static_cast<std::size_t>(size), '\0');
  text.resize(tab.read_some_at(0, text.data(), text.size()));

  std::vector<std::string> lines;
  std::size_t p = 0;
  while (p < text.size()) {
    std::size_t e = text.find('\n', p);
    if (e == std::string::npos) e = text.size();
    lines.push_back(text.substr(p, e - p));
    p = e + 1;
  }
  std::size_t i = 0;
  while (i < lines.size() && upper(lines[i]).find("FIELDS") == std::string::npos) ++i;
  if (i == lines.size()) return;
  ++i;
  for (TDatField& f : fields_) {
    if (i >= lines.size()) break;
    std::string line = upper(trim(lines[i++]));
    std::size_t blank = line.find_first_of(" \t");
    std::string name = line.substr(0, blank);
    std::string rest = blank == std::string::npos ? std::string() : line.substr(blank);
    f.Name = name.substr(0, 80);
    if (rest.find("CHAR") != std::string::npos) f.FieldType = 'C';
    if (rest.find("DATE") != std::string::npos) f.FieldType = 'D';
    if (rest.find("SMALLINT") != std::string::npos) f.FieldType = 'S';
    if (rest.find("INTEGER") != std::string::npos) f.FieldType = 'I';
    if (rest.find("FLOAT") != std::string::npos) f.FieldType = 'F';
    std::size_t ix = rest.find("INDEX");
    f.IndexNo = 0;
    if (ix != std::string::npos && ix + 6 < rest.size()) {
      std::string num = trim(rest.substr(ix + 6, 2));
      int v = 0;
      auto r = std::from_chars(num.data(), num.data() + num.size(), v);
      if (r.ec == std::errc() && v >= 0 && v <= 255) f.IndexNo = static_cast<uint8_t>(v);
    }
  }
}

const TDatField& TDatFile::Field(int field) const {
  if (field < 1 || field > FieldCount()) fail(kOutOfBounds);
  return fields_[static_cast<std::size_t>(field - 1)];
}

int TDatFile::FieldIndex(const std::string& name) const {
  std::string u = upper(name);
  for (std::size_t i = 0; i < fields_.size(); ++i)
    if (fields_[i].Name == u) return static_cast<int>(i + 1);
  return 0;
}

int64_t TDatFile::cell_position(const TDatField& f, int32_t record) const {
  return static_cast<int64_t>(header_length_) + static_cast<int64_t>(record_length_) * (record - 1) + f.Offset;
}

std::string TDatFile::raw_cell(int field, int32_t record) const {
  if (!open_ || field < 1 || field > FieldCount() || record < 1 || record > record_count_) return {};
  const TDatField& f = fields_[static_cast<std::size_t>(field - 1)];
  int n = binary_size(f.FieldType);
  if (n == 0) n = f.Length;
  std::string s(static_cast<std::size_t>(n), '\0');
  s.resize(read_cached(cell_position(f, record), s.data(), s.size()));
  return s;
}

std::size_t TDatFile::read_cached(int64_t pos, char* out, std::size_t n) const {
  constexpr std::size_t kBlock = 1 << 16;
  const auto held = static_cast<int64_t>(block_.size());
  if (pos < block_pos_ || pos + static_cast<int64_t>(n) > block_pos_ + held) {
    // A cell wider than a block is read on its own.
    if (n > kBlock) return file_.read_some_at(pos, out, n);
    block_.resize(kBlock);
    block_.resize(file_.read_some_at(pos, block_.data(), kBlock));
    block_pos_ = pos;
  }
  const int64_t from = pos - block_pos_;
  const std::size_t got = std::min<std::size_t>(n, static_cast<std::size_t>(static_cast<int64_t>(block_.size()) - from));
  std::memcpy(out, block_.data() + from, got);
  return got;
}

std::string TDatFile::ReadString(int field, int32_t record) const {
  std::string s = raw_cell(field, record);
  if (kind_ == kDbf) {
    std::size_t e = s.find_last_not_of(' ');
    s.resize(e == std::string::npos ? 0 : e + 1);
  }
  return s;
}

std::string TDatFile::ReadText(int field, int32_t record) const {
  std::string s = ReadString(field, record);
  std::size_t z = s.find('\0');
  if (z != std::string::npos) s.resize(z);
  std::size_t e = s.find_last_not_of(' ');
  s.resize(e == std::string::npos ? 0 : e + 1);
  return s;
}

double TDatFile::ReadFloat(int field, int32_t record) const {
  if (field < 1 || field > FieldCount()) return 0;
  std::string s = raw_cell(field, record);
  char type = fields_[static_cast<std::size_t>(field - 1)].FieldType;
  int n = binary_size(type);
  if (n > 0) {
    unsigned char b[8] = {};
    std::memcpy(b, s.data(), std::min<std::size_t>(s.size(), 8));
    if (type == 'I') return static_cast<int32_t>(le32(b));
    if (type == 'S') return static_cast<int16_t>(le16(b));
    uint64_t bits = le32(b) | (static_cast<uint64_t>(le32(b + 4)) << 32);
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
  }
  return parse_cell_number(s);
}

int32_t TDatFile::ReadInteger(int field, int32_t record) const {
  if (field < 1 || field > FieldCount()) return 0;
  char type = fields_[static_cast<std::size_t>(field - 1)].FieldType;
  double v = ReadFloat(field, record);
  if (type == 'I' || type == 'S') return static_cast<int32_t>(v);
  return round_even(v);
}

double TDatFile::parse_cell_number(const std::string& text) {
  std::size_t b = text.find_first_not_of(std::string(" \0", 2));
  if (b == std::string::npos) return 0;
  std::size_t e = text.find_last_not_of(std::string(" \0", 2));
  std::string s = text.substr(b, e - b + 1);
  if (s.find('\0') != std::string::npos) return std::nan("");
  double v;
  return parse_number(s.c_str(), v) ? v : std::nan("");
}

std::string TDatFile::decimal_text(double value) {
  if (std::isnan(value)) value = 0;
  if (value > 9999999.999) value = 9999999.999;
  if (value < -999999.999) value = -999999.999;
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 3);
  std::string s(buf, r.ptr);
  if (s == "-0.000") s = "0.000";
  if (s.size() < 11) s.insert(0, 11 - s.size(), ' ');
  return s.substr(0, 11);
}

void TDatFile::ClearDecimal(int field, int32_t record) { WriteDecimal(field, record, 0.0); }

void TDatFile::WriteDecimal(int field, int32_t record, double value) {
  if (!open_ || !writable_ || field < 1 || field > 255 || field > FieldCount() || record < 1 ||
      record > record_count_)
    return;
  const TDatField& f = fields_[static_cast<std::size_t>(field - 1)];
  // Never spill into the neighbouring field or past the records in the file.
  if (f.Length < 11) return;
  int64_t pos = cell_position(f, record);
  if (pos + 11 > file_.size()) return;
  std::string s = decimal_text(value);
  file_.write_at(pos, s.data(), 11);
  // Later reads must see the new cell.
  block_.clear();
}

void TDatFile::open_checked(const std::string& path, bool read_write) {
  bool ok = read_write ? OpenReadWrite(path) : OpenRead(path);
  if (!ok) fail(kFileError);
}

int TDatFile::resolve_field(const std::string& name, int32_t number) const {
  if (number < 0 || number > FieldCount()) fail(kOutOfBounds);
  if (number > 0) return number;
  int f = FieldIndex(name);
  if (f == 0) fail(kFieldNotFound);
  return f;
}

void TDatFile::require_numeric(int field) const {
  char t = Field(field).FieldType;
  if (t != 'F' && t != 'I' && t != 'N' && t != 'S') fail(kFieldNotNumeric);
}

void TDatFile::require_n113(int field) const {
  const TDatField& f = Field(field);
  if (f.FieldType != 'N' || f.Length != 11 || f.Decimals != 3) fail(kFieldNotN113);
}

}  // namespace korvo
