// The text form of a wine registry file: UTF-16 code units written as
// escaped ASCII, and the parts of key and value lines.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace toolreg::wine_text {

std::u16string utf8_to_units(const std::string& s);
std::string units_to_utf8(const std::u16string& u);
// Value of a hexadecimal digit, -1 for any other character.
int hex_digit(char c);
// Reads an escaped string from s at pos up to the closing `end`, into out.
bool unescape(const std::string& s, std::size_t& pos, char end, std::string& out);
std::size_t skip_blanks(const std::string& s, std::size_t pos);
// Moves p past the value's name and '=' of a value line (name=data) to the
// first character of the data; false when the line has no '='.
bool value_data(const std::string& raw, std::size_t& p);

}  // namespace toolreg::wine_text
