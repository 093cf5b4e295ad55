/*
 * Decides which route texts the editor accepts, by exact match for the home route and by checking
 * the id after the prefix for a project.
 */
#include "app/route.h"

#include <array>
#include <cctype>

namespace rk::app {

namespace {

bool isReservedDeviceName(std::string_view id) {
  static constexpr std::array<std::string_view, 4> kPlain = {"con", "prn", "aux", "nul"};
  for (auto name : kPlain)
    if (id == name) return true;
  // com0..com9 and lpt0..lpt9
  return id.size() == 4 && (id.starts_with("com") || id.starts_with("lpt")) &&
         std::isdigit(static_cast<unsigned char>(id[3]));
}

}  // namespace

bool isRouteProjectId(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  // Checked last, when the id is known to be lower case, so plain comparisons suffice: "com1" is
  // refused, "com10" passes.
  return !isReservedDeviceName(id);
}

std::optional<std::string> routeProjectId(std::string_view route) {
  constexpr std::string_view prefix = "/p/";
  if (!route.starts_with(prefix)) return std::nullopt;
  auto id = route.substr(prefix.size());
  // "/p/" leaves an empty id and "/p/a/b" contains a slash, so both give nothing.
  if (!isRouteProjectId(id)) return std::nullopt;
  return std::string(id);
}

bool isAcceptedRoute(std::string_view route) {
  return route == kHomeRoute || routeProjectId(route).has_value();
}

}  // namespace rk::app
