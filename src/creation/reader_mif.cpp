// MIF source: the text is read line by line; geometry keywords are found as
// substrings of the upper-cased line.
#include <charconv>
#include <cstring>

#include "creation/readers_impl.h"

namespace korvo::creation {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

void upper_into(const std::string& s, std::string& out) {
  out.resize(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    out[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
}

bool has(const std::string& s, const char* word) { return s.find(word) != std::string::npos; }

bool has_keyword(const std::string& up) {
  static const char* const kWords[] = {"LINE", "POINT", "REGION", "ARC", "NONE", "TEXT", "RECT", "ELLIPSE"};
  for (const char* w : kWords)
    if (has(up, w)) return true;
  return false;
}

// [b, e) without blanks at both ends.
void trim(const char*& b, const char*& e) {
  while (b < e && is_blank(*b)) ++b;
  while (e > b && is_blank(e[-1])) --e;
}

// The text after the first blank of [b, e), or an empty range.
void after_first_blank(const char*& b, const char* e) {
  const char* p = b;
  while (p < e && !is_blank(*p)) ++p;
  b = p < e ? p + 1 : e;
}

// A trimmed line with a blank inside: room for x and y.
bool two_fields(const std::string& line) {
  const char* b = line.data();
  const char* e = b + line.size();
  trim(b, e);
  while (b < e && !is_blank(*b)) ++b;
  return b < e;
}

// A whole decimal integer (blanks around allowed); 0 otherwise.
int64_t whole_integer(const char* b, const char* e) {
  trim(b, e);
  if (b < e && *b == '+') ++b;
  int64_t v = 0;
  auto r = std::from_chars(b, e, v);
  if (r.ec != std::errc() || r.ptr != e || b == e) return 0;
  return v;
}

}  // namespace

MifReader::MifReader(const std::string& base_path) : path_(base_path + ".mif") { files = {path_}; }

void MifReader::open() {
  in_.open(path_);
  coordsys = "CoordSys Earth Projection 1, 0";
  std::string line, up;
  while (in_.next(line)) {
    upper_into(line, up);
    const char* b = up.data();
    const char* e = b + up.size();
    trim(b, e);
    if (std::string_view(b, static_cast<std::size_t>(e - b)) == "DATA") break;
    if (has(up, "COORDSYS")) {
      const char* lb = line.data();
      const char* le = lb + line.size();
      trim(lb, le);
      coordsys.assign(lb, le);
    }
  }
  data_pos_ = in_.position();
  ended_ = false;
}

void MifReader::rewind() {
  in_.rewind();
  std::string line, up;
  while (in_.position() < data_pos_ && in_.next(line)) {
  }
  ended_ = false;
}

void MifReader::cut() const { throw SourceCut("The file " + path_ + " ends inside an object"); }

// The sections of a Pline Multiple or Region object: a vertex count line,
// then that many vertex lines each. Only the end of the file is an error
// here; the lines themselves are not interpreted further.
void MifReader::skip_sections(int64_t sections) {
  for (int64_t s = 0; s < sections; ++s) {
    if (!in_.next(vertex_)) cut();
    const int64_t n = whole_integer(vertex_.data(), vertex_.data() + vertex_.size());
    for (int64_t i = 0; i < n; ++i)
      if (!in_.next(vertex_)) cut();
  }
}

void MifReader::check_complete(int64_t objects) {
  const std::string mid = platform::find_case_insensitive(path_.substr(0, path_.size() - 4) + ".mid");
  TextLines in;
  if (!in.try_open(mid)) return;
  // One line per record; blank lines after the last record are not records.
  int64_t lines = 0, records = 0;
  std::string line;
  while (in.next(line)) {
    ++lines;
    if (line.find_first_not_of(" \t\r") != std::string::npos) records = lines;
  }
  if (records != objects)
    throw SourceCut("The file " + mid + " holds " + std::to_string(records) + " records for " +
                    std::to_string(objects) + " objects");
}

double MifReader::fraction() const {
  return in_.size() > 0 ? static_cast<double>(in_.position()) / static_cast<double>(in_.size()) : 1.0;
}

void MifReader::read_xy(const std::string& line, double& x, double& y) {
  const char* b = line.data();
  const char* e = b + line.size();
  trim(b, e);
  const char* p = b;
  while (p < e && !is_blank(*p)) ++p;
  x = mif_number(b, p);
  y = p < e ? mif_number(p + 1, e) : 0.0;
}

bool MifReader::next(SourceObject& obj) {
  if (ended_) return false;
  for (;;) {
    if (!in_.next(line_)) {
      ended_ = true;
      return false;
    }
    upper_into(line_, up_);
    if (has_keyword(up_)) break;
  }
  const bool has_line = has(up_, "LINE");
  if (in_.eof() && !has_line) {
    ended_ = true;
    return false;
  }
  obj.xy.clear();
  obj.count = 0;
  const bool multiple = has(up_, "MULTIPLE");
  if (has(up_, "PLINE") && !multiple) {
    const char* b = line_.data();
    const char* e = b + line_.size();
    after_first_blank(b, e);
    const int64_t count = whole_integer(b, e);
    // The first vertex line is always read, then count - 1 more.
    int64_t read = 0;
    for (int64_t i = 0; i == 0 || i < count; ++i) {
      if (!in_.next(vertex_)) break;
      ++read;
      double x, y;
      read_xy(vertex_, x, y);
      obj.xy.push_back(x);
      obj.xy.push_back(y);
    }
    if (count < 2) {
      obj.kind = ObjKind::kFewVertices;
      obj.count = static_cast<int32_t>(count < INT32_MIN ? INT32_MIN : count);
      obj.xy.clear();
    } else if (read < count || (!in_.ended() && !two_fields(vertex_))) {
      // The last vertex line, when the file stops inside it, may have lost its y.
      cut();
    } else {
      obj.kind = ObjKind::kLine;
    }
    return true;
  }
  if (has_line && !multiple) {
    const char* b = line_.data();
    const char* e = b + line_.size();
    after_first_blank(b, e);
    double v[4];
    for (int i = 0; i < 4; ++i) {
      trim(b, e);
      const char* p = b;
      if (i < 3)
        while (p < e && !is_blank(*p)) ++p;
      else
        p = e;
      v[i] = mif_number(b, p);
      b = p < e ? p + 1 : e;
    }
    obj.kind = ObjKind::kLine;
    obj.xy.assign(v, v + 4);
    return true;
  }
  if (multiple) {
    const std::size_t at = up_.find("MULTIPLE") + 8;
    const char* b = line_.data() + at;
    const char* e = line_.data() + line_.size();
    while (b < e && is_blank(*b)) ++b;
    const char* p = b;
    while (p < e && !is_blank(*p)) ++p;
    const int64_t n = whole_integer(b, p);
    obj.kind = ObjKind::kParts;
    obj.count = static_cast<int32_t>(n > INT32_MAX ? INT32_MAX : (n < INT32_MIN ? INT32_MIN : n));
    if (has(up_, "PLINE")) skip_sections(n);
    return true;
  }
  obj.kind = ObjKind::kNotPolyline;
  if (has(up_, "REGION")) {
    const char* b = line_.data();
    const char* e = b + line_.size();
    after_first_blank(b, e);
    skip_sections(whole_integer(b, e));
  }
  return true;
}

}  // namespace korvo::creation
