// Number <-> text conversions of the A variants and of GIS files.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace korvo {

// Strict parse: leading blanks, optional sign, digits, optional '.' and
// fraction, optional exponent; nothing may follow. '.' is always the separator.
bool parse_number(const char* text, double& out);

// General format, up to 15 significant digits, shortest form, exponent when
// needed ("1E20", "1.5E-7"). sep is the decimal separator to use.
std::string format_general(double v, char sep = '.');
inline std::string format_file(double v) { return format_general(v, '.'); }
// format_user (the user's decimal separator) is in platform/usertext.h.

// Copy into a result buffer of `capacity` characters plus a terminating zero.
void copy_to_buffer(char* buffer, std::size_t capacity, const std::string& text);
// VB variant: at most n characters and a zero; nothing when n < 0 or no buffer.
void copy_vb(char* buffer, int32_t n, const std::string& text);

}  // namespace korvo
