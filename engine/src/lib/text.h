// Small text helpers shared by pure and engine code alike (no heavy headers).
#pragma once
#include <string_view>

namespace rk {

// The text without leading and trailing ASCII white space (space, \t, \n, \v, \f, \r).
inline std::string_view trimAsciiSpace(std::string_view s) {
  constexpr std::string_view ws = " \t\n\v\f\r";
  const auto begin = s.find_first_not_of(ws);
  if (begin == std::string_view::npos) return {};
  return s.substr(begin, s.find_last_not_of(ws) - begin + 1);
}

}  // namespace rk
