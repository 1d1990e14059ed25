/*
 * Decodes and classifies characters with GLib, checking a UTF-8 sequence before trusting its
 * length.
 */
#include <glib.h>

#include "platform/unicode/unicode.hpp"

namespace norva::platform {

Utf8Char first_utf8_char(std::string_view text) {
  if (text.empty()) return {};
  const gunichar c = g_utf8_get_char_validated(text.data(), static_cast<gssize>(text.size()));
  // GLib answers -1 for a malformed sequence and -2 for one cut short; both become the default
  // result, invalid with length 1.
  if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) return {};
  // Takes the step from the lead byte alone, so it depends on the check above: "é" (C3 A9) gives
  // code 0xE9 and length 2.
  const char* next = g_utf8_next_char(text.data());
  return {static_cast<char32_t>(c), static_cast<std::size_t>(next - text.data()), true};
}

bool is_letter(char32_t c) { return g_unichar_isalpha(static_cast<gunichar>(c)) != FALSE; }

bool is_number(char32_t c) {
  switch (g_unichar_type(static_cast<gunichar>(c))) {
    case G_UNICODE_DECIMAL_NUMBER:
    case G_UNICODE_LETTER_NUMBER:
    case G_UNICODE_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

}  // namespace norva::platform
