// Small text helpers shared by the commands and the document routing.
#pragma once

#include <string>
#include <string_view>

namespace norva {

// The bytes as UTF-8 text: every invalid sequence (a maximal ill-formed
// subpart, as browsers count them) becomes U+FFFD. Valid input is unchanged.
std::string utf8_lossy(std::string_view bytes);

// Decodes %XX escapes (either case of hex digit) to raw bytes. A "%" without
// two hex digits after it stays literal. Query strings also spell a blank as
// "+", paths do not, hence the switch.
std::string percent_unescape(std::string_view text, bool plus_is_space);

}  // namespace norva
