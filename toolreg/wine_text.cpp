/*
 * Converts text between UTF-8 and the UTF-16 code units a wine registry file stores, and reads and
 * writes the backslash escapes that carry those units as ASCII. unescape gathers units from the
 * file text and turns them into UTF-8 once the closing character is reached. wine_escape runs the
 * other way, splitting UTF-8 into units and escaping each one. value_data uses unescape only to
 * step over a quoted value name.
 */
#include "wine_text.h"

#include <cstdio>

#include "wine_registry.h"

namespace toolreg {

namespace wine_text {

// ---- text: the file holds UTF-16 code units in an escaped ASCII form -------

std::u16string utf8_to_units(const std::string& s) {
  std::u16string out;
  std::size_t i = 0;
  // True only for an in-range continuation byte (10xxxxxx), so a sequence cut short at the end of
  // s is never read past its size.
  auto cont = [&](std::size_t k) { return k < s.size() && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80; };
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp = c;
    std::size_t len = 1;
    // Lead bytes start at 0xC2 so overlong two-byte forms fall through; "é" as C3 A9 gives
    // (3<<6)|0x29 = 0xE9.
    if (c >= 0xC2 && c < 0xE0 && cont(i + 1)) {
      cp = ((c & 0x1Fu) << 6) | (s[i + 1] & 0x3F);
      len = 2;
    } else if (c >= 0xE0 && c < 0xF0 && cont(i + 1) && cont(i + 2)) {
      cp = ((c & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3F);
      // Overlong forms and surrogate code points are refused; only the lead byte is then consumed,
      // and its continuation bytes are later taken one by one as Latin-1.
      len = (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) ? 3 : 1;
      if (len == 1) cp = c;
    } else if (c >= 0xF0 && c < 0xF5 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
      cp = ((c & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3F);
      len = (cp >= 0x10000 && cp <= 0x10FFFF) ? 4 : 1;
      if (len == 1) cp = c;
    }
    // A byte that starts no valid sequence stands for itself (Latin-1).
    if (cp >= 0x10000) {
      // Splits into a surrogate pair: U+1F600 leaves 0xF600, giving 0xD800+0x3D = 0xD83D and
      // 0xDC00+0x200 = 0xDE00.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += len;
  }
  return out;
}

void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string units_to_utf8(const std::u16string& u) {
  std::string out;
  for (std::size_t i = 0; i < u.size(); ++i) {
    uint32_t c = u[i];
    // Only a high unit directly followed by a low unit is joined; a lone surrogate goes to
    // append_utf8 as its own three-byte form.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < u.size() && u[i + 1] >= 0xDC00 && u[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (u[i + 1] - 0xDC00);
      ++i;
    }
    append_utf8(out, c);
  }
  return out;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads escaped text from s[pos] up to the unescaped `end` character, which
// is consumed. False when the text ends first.
bool unescape(const std::string& s, std::size_t& pos, char end, std::string& out) {
  std::u16string u;
  while (pos < s.size()) {
    char c = s[pos++];
    if (c == end) {
      out = units_to_utf8(u);
      return true;
    }
    if (c != '\\') {
      // The file is ASCII; anything else is taken as UTF-8 already.
      std::size_t start = pos - 1;
      while (pos < s.size() && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) ++pos;
      // The lead byte and its continuation bytes are converted together so a multi-byte character
      // stays whole.
      u += utf8_to_units(s.substr(start, pos - start));
      continue;
    }
    // A backslash as the last character ends the text without its closing character.
    if (pos >= s.size()) return false;
    c = s[pos++];
    switch (c) {
      case 'a': u += u'\a'; break;
      case 'b': u += u'\b'; break;
      case 'e': u += char16_t(27); break;
      case 'f': u += u'\f'; break;
      case 'n': u += u'\n'; break;
      case 'r': u += u'\r'; break;
      case 't': u += u'\t'; break;
      case 'v': u += u'\v'; break;
      case 'x': {
        unsigned v = 0;
        int n = 0;
        while (n < 4 && pos < s.size() && hex_digit(s[pos]) >= 0) v = v * 16 + static_cast<unsigned>(hex_digit(s[pos++])), ++n;
        // Up to four hex digits are read, so "\x41" gives 'A'; "\x" with no digit gives a literal
        // x.
        if (n == 0) u += u'x';
        else u += static_cast<char16_t>(v);
        break;
      }
      case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
        unsigned v = static_cast<unsigned>(c - '0');
        // Up to three octal digits: "\101" gives 65, 'A'; the largest, 0777, still fits a unit.
        for (int n = 1; n < 3 && pos < s.size() && s[pos] >= '0' && s[pos] <= '7'; ++n) v = v * 8 + static_cast<unsigned>(s[pos++] - '0');
        u += static_cast<char16_t>(v);
        break;
      }
      default: u += static_cast<char16_t>(static_cast<unsigned char>(c)); break;
    }
  }
  return false;
}

std::size_t skip_blanks(const std::string& s, std::size_t pos) {
  while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
  return pos;
}

// Moves p past the value's name and '=' of a value line (name=data) to the
// first character of the data; false when the line has no '='.
bool value_data(const std::string& raw, std::size_t& p) {
  p = skip_blanks(raw, 0);
  std::string skipped;
  if (p < raw.size() && raw[p] == '"') {
    ++p;
    // The decoded name is discarded; unescape only moves p past the closing quote.
    unescape(raw, p, '"', skipped);
  } else {
    // An unquoted name is taken as one character and skipped.
    ++p;
  }
  p = skip_blanks(raw, p);
  if (p >= raw.size() || raw[p] != '=') return false;
  p = skip_blanks(raw, p + 1);
  return true;
}

}  // namespace wine_text

std::string wine_escape(const std::string& utf8, const char quote[2]) {
  // Indexed by control code; '.' marks codes without a letter escape, which are written in octal
  // instead.
  static const char escapes[33] = ".......abtnvfr.............e....";
  std::u16string u = wine_text::utf8_to_units(utf8);
  std::string out;
  char buf[16];
  for (std::size_t i = 0; i < u.size(); ++i) {
    char16_t c = u[i];
    bool next_hex = i + 1 < u.size() && u[i + 1] < 128 && wine_text::hex_digit(static_cast<char>(u[i + 1])) >= 0;
    bool next_oct = i + 1 < u.size() && u[i + 1] >= '0' && u[i + 1] <= '7';
    if (c > 127) {
      // When the next unit is a hex digit the code is padded to four digits, so the reader's
      // four-digit limit stops there: "é1" becomes "\x00e91".
      std::snprintf(buf, sizeof buf, next_hex ? "\\x%04x" : "\\x%x", static_cast<unsigned>(c));
      out += buf;
    } else if (c < 32) {
      if (escapes[c] != '.') {
        out += '\\';
        out += escapes[c];
      } else {
        // Padding to three octal digits keeps a following digit apart: code 1 before '5' becomes
        // "\0015".
        std::snprintf(buf, sizeof buf, next_oct ? "\\%03o" : "\\%o", static_cast<unsigned>(c));
        out += buf;
      }
    } else {
      // The backslash and both quote characters are escaped so unescape never ends the text early.
      if (c == '\\' || c == quote[0] || c == quote[1]) out += '\\';
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace toolreg
