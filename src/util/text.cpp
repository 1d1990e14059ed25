/*
 * Turns raw bytes into well-formed UTF-8 and percent-escaped text into raw bytes. Each converter
 * walks its input once, left to right, into a fresh string and keeps no state between calls.
 */
#include "util/text.hpp"

namespace norva {

namespace {

// U+FFFD in UTF-8. It takes three bytes, so replacing single bad bytes can grow the output past
// the reserved input length.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string utf8_lossy(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  const std::size_t n = in.size();
  std::size_t i = 0;
  while (i < n) {
    const auto c = static_cast<unsigned char>(in[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // Lead byte: how many continuation bytes follow, and the narrower range
    // allowed for the first of them (excludes overlongs and surrogates).
    std::size_t need = 0;
    // E0 80 80 would be an overlong form: 80 lies below A0, so the match stops at once, E0 is
    // replaced alone and each 80 then fails as a lead byte.
    unsigned char first_lo = 0x80, first_hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c == 0xE0) {
      need = 2, first_lo = 0xA0;
    } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
      need = 2;
    } else if (c == 0xED) {
      need = 2, first_hi = 0x9F;
    } else if (c == 0xF0) {
      need = 3, first_lo = 0x90;
    } else if (c >= 0xF1 && c <= 0xF3) {
      need = 3;
    } else if (c == 0xF4) {
      need = 3, first_hi = 0x8F;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    std::size_t got = 0;
    while (got < need && j < n) {
      const auto d = static_cast<unsigned char>(in[j]);
      const unsigned char lo = got == 0 ? first_lo : 0x80;
      const unsigned char hi = got == 0 ? first_hi : 0xBF;
      if (d < lo || d > hi) break;
      ++got;
      ++j;
    }
    if (got == need) {
      out.append(in.substr(i, need + 1));
    } else {
      out += kReplacement;  // the byte that broke the sequence is read anew
    }
    // j is at least i + 1, so the loop moves on even when nothing matched. E2 82 41 gives one
    // U+FFFD for the first two bytes and keeps the 41.
    i = j;
  }
  return out;
}

std::string percent_unescape(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Both digits must lie inside the text, so a final "%4" stays literal. "%41" gives 4 * 16 + 1
    // = 65, and decoded bytes are not scanned again: "%2541" ends as "%41".
    if (c == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace norva
