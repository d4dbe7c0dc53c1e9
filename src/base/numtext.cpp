#include "base/numtext.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace korvo {

bool parse_number(const char* text, double& out) {
  if (!text) return false;
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  const char* start = p;
  const char* q = p;
  if (*q == '+' || *q == '-') ++q;
  int digits = 0;
  while (*q >= '0' && *q <= '9') { ++q; ++digits; }
  if (*q == '.') {
    ++q;
    while (*q >= '0' && *q <= '9') { ++q; ++digits; }
  }
  if (digits == 0) return false;
  if (*q == 'e' || *q == 'E') {
    ++q;
    if (*q == '+' || *q == '-') ++q;
    int ed = 0;
    while (*q >= '0' && *q <= '9') { ++q; ++ed; }
    if (ed == 0) return false;
  }
  if (*q != '\0') return false;
  // from_chars takes no '+' and is locale independent.
  if (*start == '+') ++start;
  double v = 0;
  auto r = std::from_chars(start, q, v);
  if (r.ec == std::errc::result_out_of_range) {
    // Overflow and underflow keep their sign and scale.
    bool neg = *start == '-';
    const char* e = std::strpbrk(start, "eE");
    bool tiny = e && e[1] == '-';
    v = tiny ? (neg ? -0.0 : 0.0) : (neg ? -HUGE_VAL : HUGE_VAL);
  } else if (r.ec != std::errc() || r.ptr != q) {
    return false;
  }
  out = v;
  return true;
}

std::string format_general(double v, char sep) {
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v > 0 ? "INF" : "-INF";
  if (v == 0) return "0";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15g", v);
  std::string s(buf);
  // Host-neutral exponent form: "E", a minus only when negative, no padding.
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == 'e' || c == 'E') {
      out += 'E';
      std::size_t j = i + 1;
      if (j < s.size() && (s[j] == '+' || s[j] == '-')) {
        if (s[j] == '-') out += '-';
        ++j;
      }
      while (j + 1 < s.size() && s[j] == '0') ++j;
      out.append(s, j, std::string::npos);
      break;
    }
    out += (c == '.' || c == ',') ? sep : c;
  }
  return out;
}

void copy_to_buffer(char* buffer, std::size_t capacity, const std::string& text) {
  std::size_t n = text.size() < capacity ? text.size() : capacity;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

void copy_vb(char* buffer, int32_t n, const std::string& text) {
  if (!buffer || n < 0) return;
  copy_to_buffer(buffer, static_cast<std::size_t>(n), text);
}

}  // namespace korvo
