// The release date as the page receives it: an RFC 3339 date-time rewritten as
// "2025-06-01 9:05:07.25 +02:00:00" (date, time, offset, all as the feed wrote them; nothing is
// converted to another zone).
#pragma once
#include <stdexcept>
#include <string>
#include <string_view>

namespace rk::update {

class DateError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Throws DateError, whose text is the reason, when the text is not an RFC 3339 date-time.
std::string releaseDateText(std::string_view rfc3339);

}  // namespace rk::update
