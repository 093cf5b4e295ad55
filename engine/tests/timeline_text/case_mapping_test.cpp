// Caption case follows Unicode, not ASCII, and never depends on the machine's language.
#include <gtest/gtest.h>

#include "timeline_text/case_mapping.h"

namespace rk::timeline {
namespace {

TEST(ApplyCase, MapsByUnicodeRules) {
  struct Case {
    const char* text;
    const char* mode;
    const char* expect;
  } cases[] = {
      {"Hello there", "upper", "HELLO THERE"},
      {"Straße", "upper", "STRASSE"},           // one letter becomes two
      {"ÉCOLE Ωμέγα", "lower", "école ωμέγα"},  // accents and Greek
      {"istanbul", "upper", "ISTANBUL"},        // root locale: no dotted capital I
      {"Mixed Case", "title", "Mixed Case"},    // unknown mode: unchanged
      {"Mixed Case", "", "Mixed Case"},
      {"emoji 😀 ok", "upper", "EMOJI 😀 OK"},
  };
  for (const auto& c : cases) EXPECT_EQ(applyCase(c.text, c.mode), c.expect) << c.text;
}

TEST(ApplyCase, InvalidBytesBecomeReplacementCharacters) {
  EXPECT_EQ(applyCase("a\xFF"
                      "b",
                      "upper"),
            "A\xEF\xBF\xBD"
            "B");
}

}  // namespace
}  // namespace rk::timeline
