// The one door the web helpers (the headless browser and yt-dlp) reach the network through: an
// HTTP proxy on 127.0.0.1 inside the editor. Checking an address once before a helper starts
// leaves redirects, sub-resources, frames and script navigations unchecked, and lets a second DNS
// answer point a checked name somewhere else. Here every connection a helper opens is judged by
// the address policy (url_policy.h) when it is opened, the name is resolved by the proxy alone,
// and the connection goes to the address that was checked.
//
// Plain http requests (absolute-form) are forwarded one per connection; https and WebSockets
// arrive as CONNECT tunnels. A refused request is answered 403 with the policy's sentence as its
// body and the header "X-ReelKite-Refused: 1", so a helper can tell it from a page's own 403.
#pragma once
#include <string>

namespace rk::tools::web {

// "http://127.0.0.1:<port>", starting the proxy on first use; empty when it could not start (the
// helpers then refuse to run rather than go out unchecked). Thread-safe.
std::string egressProxyUrl();

}  // namespace rk::tools::web
