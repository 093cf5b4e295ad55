#include "timeline_text/case_mapping.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace rk::timeline {

std::string applyCase(std::string_view text, std::string_view mode) {
  bool upper = mode == "upper", lower = mode == "lower";
  if (!upper && !lower) return std::string(text);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale: a caption's case must not depend on the machine's language settings.
  if (upper)
    u.toUpper(icu::Locale::getRoot());
  else
    u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace rk::timeline
