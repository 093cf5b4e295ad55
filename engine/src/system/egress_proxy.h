// The one door the fetching helpers (the headless browser, yt-dlp and its ffmpeg) and the
// editor's own imports by address reach the network through: an HTTP proxy served inside the
// editor. Checking an address once before a helper starts leaves redirects, sub-resources, frames
// and script navigations unchecked, and lets a second DNS answer point a checked name somewhere
// else. Here every connection is judged by the address policy (url_policy.h) when it is opened,
// the name is resolved by the proxy alone, and the connection goes to the address that was
// checked. The helpers run in a network namespace whose only listening socket is this proxy's
// (helper_network.h), so nothing else on the machine can use it and nothing of theirs goes around
// it; the editor's own transfers use a second listener on the machine's loopback that serves only
// requests carrying a credential the editor made for them (407 for anything else).
//
// Plain http requests (absolute-form) are forwarded one per connection; https and WebSockets
// arrive as CONNECT tunnels. A refused request is answered 403 with the policy's sentence as its
// reason phrase and body and the header "X-ReelKite-Refused: 1", so a helper's own error text
// carries the sentence and a helper can tell it from a page's own 403. An address that cannot be
// connected to is answered 502 with "could not connect to <host>" and the header
// "X-ReelKite-Unreached: 1", so a browser shown that text knows the page was never reached.
// Connections beyond a cap are answered 503 at once, on either listener, with the same mark.
#pragma once
#include <optional>
#include <string>

namespace rk::egress {

// "http://127.0.0.1:<port>", valid inside the helpers' network namespace only, starting the proxy
// on first use; empty when it could not start (the helpers then refuse to run rather than go out
// unchecked, with unavailableReason()). Thread-safe.
std::string egressProxyUrl();
std::string unavailableReason();

// The policy's refusal sentence inside a helper's error text ("refusing to open ...", "could not
// resolve ..."), when the proxy refused one of its requests.
std::optional<std::string> refusalIn(const std::string& text);

// The editor's own transfers through the proxy (api::HttpRequest::proxy): a credential of their
// own for the proxy's listener on the machine's loopback, which answers nothing without one.
// refusal() is the policy's sentence when the proxy refused one of this session's requests.
class EgressSession {
 public:
  EgressSession();
  ~EgressSession();
  EgressSession(const EgressSession&) = delete;
  EgressSession& operator=(const EgressSession&) = delete;

  // "http://rk:<token>@127.0.0.1:<port>", or "" when the proxy could not start.
  std::string proxyUrl() const;
  std::string refusal() const;

 private:
  std::string token_;
};

}  // namespace rk::egress
