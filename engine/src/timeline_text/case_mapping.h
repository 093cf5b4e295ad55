// Caption case: applied when captions are built and rendered, so the stored words stay readable.
#pragma once
#include <string>
#include <string_view>

namespace rk::timeline {

// "upper" gives upper case and "lower" lower case by full Unicode case mapping (Straße -> STRASSE),
// independent of the user's locale; any other mode gives the text unchanged. Invalid UTF-8 is
// replaced by U+FFFD before mapping.
std::string applyCase(std::string_view text, std::string_view mode);

}  // namespace rk::timeline
