#include "system/url_policy.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>

namespace rk::egress {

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

std::uint32_t v4At(const unsigned char* b) {
  return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) |
         b[3];
}

bool zeros(const unsigned char* from, const unsigned char* to) {
  return std::all_of(from, to, [](unsigned char x) { return x == 0; });
}

// Whether the address is one of this machine's own (any interface, global ones included): a
// service bound to all interfaces answers there as it does on loopback.
bool ownAddress(const sockaddr* sa) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return true;  // unknown: refuse rather than guess
  bool own = false;
  for (ifaddrs* i = list; i && !own; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != sa->sa_family) continue;
    if (sa->sa_family == AF_INET) {
      own = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr ==
            reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr;
    } else if (sa->sa_family == AF_INET6) {
      own = std::memcmp(&reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr,
                        &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, 16) == 0;
    }
  }
  ::freeifaddrs(list);
  return own;
}

bool ownV4(std::uint32_t a) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = htonl(a);
  return ownAddress(reinterpret_cast<const sockaddr*>(&in));
}

// A public IPv4 address that is not this machine's.
bool openV4(std::uint32_t a) {
  return publicV4(a) && !ownV4(a);
}

// Whether one resolved address may be opened.
bool admitted(const sockaddr* sa) {
  const bool loopbackOk = loopbackAdmitted.load();
  if (sa->sa_family == AF_INET) {
    const auto a = ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr);
    return (loopbackOk && testLoopback(a)) || openV4(a);
  }
  if (sa->sa_family != AF_INET6) return false;
  const auto& in6 = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
  const unsigned char* b = in6.s6_addr;
  // Forms that carry an IPv4 address which is what gets reached: mapped (::ffff:a.b.c.d),
  // compatible (::a.b.c.d), SIIT (::ffff:0:a.b.c.d) and well-known NAT64 (64:ff9b::/96) keep it
  // in the last four bytes; 6to4 (2002::/16) right after the prefix; Teredo (2001::/32) holds
  // its server there and its client, inverted, at the end.
  if (zeros(b, b + 10) && ((b[10] == 0xff && b[11] == 0xff) || (b[10] == 0 && b[11] == 0))) {
    const std::uint32_t a = v4At(b + 12);
    if (IN6_IS_ADDR_UNSPECIFIED(&in6) || IN6_IS_ADDR_LOOPBACK(&in6)) return false;
    return (loopbackOk && testLoopback(a) && IN6_IS_ADDR_V4MAPPED(&in6)) || openV4(a);
  }
  if (zeros(b, b + 8) && b[8] == 0xff && b[9] == 0xff && b[10] == 0 && b[11] == 0)
    return openV4(v4At(b + 12));
  if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b) {
    // Only the well-known prefix is routed the same everywhere; the local-use one
    // (64:ff9b:1::/48) leads into a network's own translator.
    return zeros(b + 4, b + 12) && openV4(v4At(b + 12));
  }
  if (b[0] == 0x20 && b[1] == 0x02) return openV4(v4At(b + 2)) && !ownAddress(sa);
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x00 && b[3] == 0x00) {
    const std::uint32_t client = ~v4At(b + 12);
    return openV4(v4At(b + 4)) && openV4(client) && !ownAddress(sa);
  }
  if (IN6_IS_ADDR_LINKLOCAL(&in6) || IN6_IS_ADDR_SITELOCAL(&in6) || IN6_IS_ADDR_MULTICAST(&in6))
    return false;
  if ((b[0] & 0xFE) == 0xFC) return false;  // unique local
  return !ownAddress(sa);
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
  if (isLoopback(address)) return {{}, refused};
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

}  // namespace rk::egress
