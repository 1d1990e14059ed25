// Text helpers shared by the commands and the document routing.
#include "util/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace norva {
namespace {

TEST(Utf8Lossy, ReplacesEachIllFormedPart) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain \u00e9\u20ac\U0001F600", "plain \u00e9\u20ac\U0001F600"},
      {"\xC0\xAF", "\uFFFD\uFFFD"},            // overlong: both bytes bad
      {"\xE2\x82", "\uFFFD"},                  // cut-off sequence: one mark
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // surrogate
      {"\xF0\x9F\x98x", "\uFFFDx"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(norva::utf8_lossy(c.in), c.out);
  }
}

}  // namespace
}  // namespace norva
