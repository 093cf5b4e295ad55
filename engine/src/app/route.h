// The application route: which page the editor shows. "/" is the project picker, "/p/<id>" an
// open project. The engine holds it; the UI's router only follows it.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace rk::app {

inline constexpr std::string_view kHomeRoute = "/";

// A project id as it may appear in a route: 1 to 64 of a-z, 0-9 and '_', never a reserved
// device name. Such an id is always one path segment, so a crafted route ("/p/..%2Fx") can never
// name a folder outside the projects folder.
bool isRouteProjectId(std::string_view id);

// The project id of a "/p/<id>" route; nothing for "/" or anything malformed.
std::optional<std::string> routeProjectId(std::string_view route);

// True for "/" and "/p/<id>" with an acceptable id.
bool isAcceptedRoute(std::string_view route);

}  // namespace rk::app
