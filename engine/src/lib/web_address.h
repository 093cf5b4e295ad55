// http(s) addresses read the way a browser reads them (the WHATWG URL rules for special schemes),
// so the host the address policy checks is the host Chromium, Node and yt-dlp's libraries would
// connect to: "\" ends the authority like "/", the host follows the last "@" before it, slashes
// after the scheme may be any number of "/" and "\", the host is percent-decoded and mapped
// through IDNA (full-width digits and dots included), and a host that ends in a number is an IPv4
// address in any of its decimal, octal, hex or shortened forms.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace rk {

struct WebAddress {
  enum class HostKind { Domain, IPv4, IPv6 };
  std::string scheme;  // "http" or "https"
  HostKind kind = HostKind::Domain;
  // The serialized host: a lower-case ASCII domain, dotted IPv4, or IPv6 without brackets.
  std::string host;
  std::uint32_t ipv4 = 0;                // for IPv4
  std::array<unsigned char, 16> ipv6{};  // for IPv6
  int port = 0;                          // the explicit port, else the scheme's default
};

// The parsed address, or nothing when it is not an http(s) address a browser would accept.
std::optional<WebAddress> parseWebAddress(const std::string& url);

// The authority of a proxy's CONNECT request ("host:port", "[v6]:port") read the same way.
std::optional<WebAddress> parseConnectTarget(const std::string& authority);

// Whether the address is this computer's own loopback: "localhost" and names under it,
// 127.0.0.0/8, ::1, and 127.0.0.0/8 mapped into IPv6.
bool isLoopback(const WebAddress& address);

}  // namespace rk
