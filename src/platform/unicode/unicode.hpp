// The character classes the host needs from the system's Unicode tables.
#pragma once

#include <cstddef>
#include <string_view>

namespace norva::platform {

// The first character of `text`: its code point and its length in bytes, or
// `valid` false (with length 1) when the text does not start with a whole,
// well-formed UTF-8 sequence.
struct Utf8Char {
  char32_t code = 0;
  std::size_t length = 1;
  bool valid = false;
};
Utf8Char first_utf8_char(std::string_view text);

bool is_letter(char32_t c);
// Decimal digits, letter numbers (Roman numerals) and other numbers.
bool is_number(char32_t c);

}  // namespace norva::platform
