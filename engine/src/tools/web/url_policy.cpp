/*
 * Decides whether an address may be fetched. The host is cut out of the URL text and resolved, and
 * each resulting address is tested against the non-public IPv4 and IPv6 ranges; one bad address
 * refuses the whole host. A process-wide atomic flag, off by default, relaxes the loopback part of
 * the test and nothing else.
 */
#include "tools/web/url_policy.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>

namespace rk::tools::web {

namespace {

std::atomic<bool> loopbackAdmitted{false};

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The host of an http(s) address (brackets of an IPv6 literal removed), or nothing.
std::optional<std::string> httpHost(const std::string& url) {
  const auto colon = url.find("://");
  if (colon == std::string::npos) return std::nullopt;
  const std::string scheme = lower(url.substr(0, colon));
  if (scheme != "http" && scheme != "https") return std::nullopt;
  std::string rest = url.substr(colon + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // The last "@" ends the user part, so text before it is not mistaken for the host.
  if (const auto at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
  std::string host;
  // An IPv6 literal contains colons itself, so its end is the closing bracket, not the first
  // colon.
  if (!rest.empty() && rest[0] == '[') {
    const auto close = rest.find(']');
    if (close == std::string::npos) return std::nullopt;
    host = rest.substr(1, close - 1);
  } else {
    host = rest.substr(0, rest.find(':'));
  }
  if (host.empty()) return std::nullopt;
  for (unsigned char c : host) {
    if (std::isspace(c) || std::iscntrl(c)) return std::nullopt;
  }
  return lower(host);
}

bool loopbackV4(std::uint32_t a) {
  return (a >> 24) == 127;
}

bool publicV4(std::uint32_t a) {
  const unsigned b0 = a >> 24, b1 = (a >> 16) & 0xFF;
  if (b0 == 0 || b0 == 10 || b0 == 127) return false;  // this network, private, loopback
  // The mask keeps the top two bits of the second octet, so this covers 100.64 to 100.127.
  if (b0 == 100 && (b1 & 0xC0) == 64) return false;    // shared address space
  if (b0 == 169 && b1 == 254) return false;            // link-local (metadata services)
  // Covers 172.16 to 172.31: 31 & 0xF0 is 16, while 32 & 0xF0 is 32 and passes.
  if (b0 == 172 && (b1 & 0xF0) == 16) return false;    // private
  if (b0 == 192 && b1 == 168) return false;            // private
  if (b0 == 192 && b1 == 0 && ((a >> 8) & 0xFF) == 0) return false;  // protocol assignments
  if (b0 == 198 && (b1 & 0xFE) == 18) return false;                  // benchmarking
  if (b0 >= 224) return false;  // multicast, reserved, broadcast
  return true;
}

// Whether one resolved address may be opened.
bool admitted(const sockaddr* sa) {
  const bool loopbackOk = loopbackAdmitted.load();
  if (sa->sa_family == AF_INET) {
    const auto a = ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr);
    return publicV4(a) || (loopbackOk && loopbackV4(a));
  }
  if (sa->sa_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
    const unsigned char* b = in6.s6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&in6) || IN6_IS_ADDR_V4COMPAT(&in6)) {
      const std::uint32_t a = (std::uint32_t(b[12]) << 24) | (std::uint32_t(b[13]) << 16) |
                              (std::uint32_t(b[14]) << 8) | b[15];
      return publicV4(a) || (loopbackOk && loopbackV4(a));
    }
    if (IN6_IS_ADDR_LOOPBACK(&in6)) return loopbackOk;
    if (IN6_IS_ADDR_UNSPECIFIED(&in6) || IN6_IS_ADDR_LINKLOCAL(&in6) ||
        IN6_IS_ADDR_SITELOCAL(&in6) || IN6_IS_ADDR_MULTICAST(&in6))
      return false;
    if ((b[0] & 0xFE) == 0xFC) return false;  // unique local
    return true;
  }
  return false;
}

}  // namespace

void admitLoopbackForTests(bool admit) {
  loopbackAdmitted.store(admit);
}

std::optional<std::string> refuseFetchUrl(const std::string& url) {
  const auto host = httpHost(url);
  if (!host) return "url must be an http(s) address: " + url;
  const std::string refused =
      "refusing to open " + *host + ": it is a loopback or private network address.";
  // Local names are refused by name, before any lookup. With the flag on they still go through
  // resolution and the address test.
  if (*host == "localhost" || host->ends_with(".localhost")) {
    if (!loopbackAdmitted.load()) return refused;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host->c_str(), nullptr, &hints, &found) != 0 || !found) {
    return "could not resolve " + *host + ".";
  }
  bool ok = true;
  for (addrinfo* ai = found; ai; ai = ai->ai_next) {
    // A host with one public and one private address is refused, since the connection could use
    // either. The loop runs to the end so the list is freed in one place.
    if (!admitted(ai->ai_addr)) ok = false;
  }
  ::freeaddrinfo(found);
  if (!ok) return refused;
  return std::nullopt;
}

}  // namespace rk::tools::web
