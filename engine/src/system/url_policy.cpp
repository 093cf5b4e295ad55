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

// The one address the test switch opens: the test servers listen there.
bool testLoopback(std::uint32_t a) {
  return a == 0x7F000001;
}

bool publicV4(std::uint32_t a) {
  const unsigned b0 = a >> 24, b1 = (a >> 16) & 0xFF;
  if (b0 == 0 || b0 == 10 || b0 == 127) return false;  // this network, private, loopback
  if (b0 == 100 && (b1 & 0xC0) == 64) return false;    // shared address space
  if (b0 == 169 && b1 == 254) return false;            // link-local (metadata services)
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
    return publicV4(a) || (loopbackOk && testLoopback(a));
  }
  if (sa->sa_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
    const unsigned char* b = in6.s6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&in6) || IN6_IS_ADDR_V4COMPAT(&in6)) {
      const std::uint32_t a = (std::uint32_t(b[12]) << 24) | (std::uint32_t(b[13]) << 16) |
                              (std::uint32_t(b[14]) << 8) | b[15];
      return publicV4(a) || (loopbackOk && testLoopback(a));
    }
    // NAT64 (64:ff9b::/96) and 6to4 (2002::/16) carry an IPv4 address that gets reached.
    if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b &&
        std::all_of(b + 4, b + 12, [](unsigned char x) { return x == 0; })) {
      const std::uint32_t a = (std::uint32_t(b[12]) << 24) | (std::uint32_t(b[13]) << 16) |
                              (std::uint32_t(b[14]) << 8) | b[15];
      return publicV4(a);
    }
    if (b[0] == 0x20 && b[1] == 0x02) {
      const std::uint32_t a = (std::uint32_t(b[2]) << 24) | (std::uint32_t(b[3]) << 16) |
                              (std::uint32_t(b[4]) << 8) | b[5];
      return publicV4(a);
    }
    if (IN6_IS_ADDR_LOOPBACK(&in6)) return false;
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

AdmittedAddresses admittedAddresses(const WebAddress& address) {
  AdmittedAddresses out;
  const std::string refused =
      "refusing to open " + address.host + ": it is a loopback or private network address.";
  if (address.kind == WebAddress::HostKind::IPv4) {
    sockaddr_storage ss{};
    auto* in = reinterpret_cast<sockaddr_in*>(&ss);
    in->sin_family = AF_INET;
    in->sin_port = htons(static_cast<std::uint16_t>(address.port));
    in->sin_addr.s_addr = htonl(address.ipv4);
    if (!admitted(reinterpret_cast<sockaddr*>(&ss))) return {{}, refused};
    out.addresses.push_back(ss);
    return out;
  }
  if (address.kind == WebAddress::HostKind::IPv6) {
    sockaddr_storage ss{};
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&ss);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(static_cast<std::uint16_t>(address.port));
    std::memcpy(in6->sin6_addr.s6_addr, address.ipv6.data(), 16);
    if (!admitted(reinterpret_cast<sockaddr*>(&ss))) return {{}, refused};
    out.addresses.push_back(ss);
    return out;
  }
  std::string name = address.host;
  if (name.size() > 1 && name.back() == '.') name.pop_back();
  if (name == "localhost" || name.ends_with(".localhost")) return {{}, refused};
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(address.port);
  if (::getaddrinfo(name.c_str(), port.c_str(), &hints, &found) != 0 || !found) {
    return {{}, "could not resolve " + address.host + "."};
  }
  for (addrinfo* ai = found; ai; ai = ai->ai_next) {
    if (!admitted(ai->ai_addr)) {
      ::freeaddrinfo(found);
      return {{}, refused};
    }
    sockaddr_storage ss{};
    std::memcpy(&ss, ai->ai_addr, ai->ai_addrlen);
    out.addresses.push_back(ss);
  }
  ::freeaddrinfo(found);
  return out;
}

std::optional<std::string> refuseFetchUrl(const std::string& url) {
  const auto address = parseWebAddress(url);
  if (!address) return "url must be an http(s) address: " + url;
  AdmittedAddresses admitted = admittedAddresses(*address);
  if (!admitted.refusal.empty()) return admitted.refusal;
  return std::nullopt;
}

}  // namespace rk::tools::web
