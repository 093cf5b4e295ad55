/*
 * Turns the text of an http or https address, or a bare "host:port" target, into a scheme, a
 * normalised host and a port, and tells whether such a host is loopback. Both parsers end in
 * parseHostPort and parseHost, so a host gets the same form whichever way it came in. Text that
 * breaks a rule at any step gives no address at all. Names are judged by their spelling alone;
 * nothing is looked up.
 */
#include "lib/web_address.h"

#include <arpa/inet.h>
#include <unicode/uidna.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <vector>

namespace rk {

namespace {

bool asciiAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string lowerAscii(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One pass only: "%2541" becomes "%41", not "A". A '%' without two hex digits after it stays as it
// is.
std::string percentDecode(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Code points no domain may hold once decoded and mapped.
bool forbiddenInDomain(unsigned char c) {
  // '%' is listed because decoding runs once, so a host that still holds one is refused. The
  // delimiters are listed because decoding "%2F" or mapping a wide character can bring them in
  // after the address was split.
  static const std::string FORBIDDEN = " #%/:<>?@[\\]^|";
  return c <= 0x20 || c == 0x7F || FORBIDDEN.find(static_cast<char>(c)) != std::string::npos;
}

// UTS #46 to ASCII with the browser's options: no hyphen or length checks, no STD3 rules,
// non-transitional. Nothing when the name is not valid.
std::optional<std::string> domainToAscii(const std::string& utf8) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UIDNA, decltype(&uidna_close)> idna(
      uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII,
                      &status),
      &uidna_close);
  if (U_FAILURE(status)) return std::nullopt;
  // A longer result is not cut short: ICU reports the overflow as a failed status, and the name is
  // refused.
  std::vector<char> out(utf8.size() * 4 + 64);
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  const int32_t n =
      uidna_nameToASCII_UTF8(idna.get(), utf8.data(), static_cast<int32_t>(utf8.size()), out.data(),
                             static_cast<int32_t>(out.size()), &info, &status);
  if (U_FAILURE(status)) return std::nullopt;
  // Faults in the name itself arrive in info.errors while status still reads as success, so both
  // are checked. Length and hyphen faults are let through here; any other bit refuses the name.
  const uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                           UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                           UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if ((info.errors & ~ignored) != 0) return std::nullopt;
  return std::string(out.data(), static_cast<std::size_t>(n));
}

// Gives at least one part, even for an empty string, so callers may use back() unchecked. Empty
// labels are kept: "a..b" gives "a", "" and "b".
std::vector<std::string> splitDots(const std::string& s) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const auto dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts;
}

// True for an empty string, so callers that need a digit test for emptiness themselves. The
// unsigned char matters: the ctype functions are undefined for negative values other than EOF.
bool allOf(const std::string& s, int (*pred)(int)) {
  return std::all_of(s.begin(), s.end(), [pred](unsigned char c) { return pred(c) != 0; });
}

// Whether the host's last label (a trailing empty one set aside) is a number, which makes the
// whole host an IPv4 address or a failure.
bool endsInANumber(const std::string& host) {
  auto parts = splitDots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string& last = parts.back();
  if (!last.empty() && allOf(last, isdigit)) return true;
  // A bare "0x" counts as a number too, and ipv4Number reads it as 0.
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X'))
    return allOf(last.substr(2), isxdigit);
  return false;
}

// One part of an IPv4 address: decimal, "0x" hex or "0" octal; nothing when it is not a number.
std::optional<std::uint64_t> ipv4Number(std::string s) {
  // "0x7f" is 127 and "010" is 8; "08" is refused, as 8 is no octal digit. A lone "0" stays
  // decimal.
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s = s.substr(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s = s.substr(1);
  }
  std::uint64_t value = 0;
  for (char c : s) {
    const int d = hexValue(c);
    if (d < 0 || d >= radix) return std::nullopt;
    value = value * radix + d;
    // The cap is 2^32, which parseIPv4 refuses in any position. A further digit keeps the value
    // above the cap, so a long run of digits cannot wrap round to a small number.
    if (value > 0xFFFFFFFFull) value = 0x100000000ull;  // too large either way; stop growing
  }
  return value;
}

std::optional<std::uint32_t> parseIPv4(const std::string& host) {
  auto parts = splitDots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (const auto& p : parts) {
    auto n = ipv4Number(p);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::size_t count = numbers.size();
  // The last number fills all the bytes the earlier ones leave: with four parts it must be below
  // 2^8, with two below 2^24, with one below 2^32.
  const std::uint64_t limit = 1ull << (8 * (5 - count));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  // For "127.1" the last number is 1 and 127 is shifted by 24 bits, which gives 0x7F000001, the
  // same address as with all four parts written out.
  for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

std::string dotted(std::uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." +
         std::to_string((a >> 8) & 0xFF) + "." + std::to_string(a & 0xFF);
}

// The host part of an authority, parsed into `out`.
bool parseHost(const std::string& input, WebAddress& out) {
  if (input.empty()) return false;
  if (input.front() == '[') {
    if (input.back() != ']' || input.size() < 3) return false;
    const std::string inside = input.substr(1, input.size() - 2);
    if (::inet_pton(AF_INET6, inside.c_str(), out.ipv6.data()) != 1) return false;
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET6, out.ipv6.data(), text, sizeof text);
    out.kind = WebAddress::HostKind::IPv6;
    // The host is kept without brackets and in inet_ntop's short form, so "[0:0:0:0:0:0:0:1]" is
    // stored as "::1".
    out.host = text;
    return true;
  }
  // The order counts: decoding and mapping can both produce ASCII digits, dots and delimiters, so
  // the checks for forbidden characters and for a number look at the final text.
  const std::string decoded = percentDecode(input);
  auto ascii = domainToAscii(decoded);
  if (!ascii || ascii->empty()) return false;
  const std::string host = lowerAscii(*ascii);
  if (std::any_of(host.begin(), host.end(), [](unsigned char c) { return forbiddenInDomain(c); }))
    return false;
  if (endsInANumber(host)) {
    auto v4 = parseIPv4(host);
    if (!v4) return false;
    out.kind = WebAddress::HostKind::IPv4;
    out.ipv4 = *v4;
    out.host = dotted(*v4);
    return true;
  }
  out.kind = WebAddress::HostKind::Domain;
  out.host = host;
  return true;
}

// "host[:port]" into `out`; the port must be digits and at most 65535.
bool parseHostPort(const std::string& hostPort, WebAddress& out, bool portRequired) {
  // Colons inside brackets belong to an IPv6 address, so "[::1]:8080" is split at the colon before
  // 8080.
  std::size_t colon = std::string::npos;
  bool inBrackets = false;
  for (std::size_t i = 0; i < hostPort.size(); ++i) {
    if (hostPort[i] == '[') inBrackets = true;
    if (hostPort[i] == ']') inBrackets = false;
    if (hostPort[i] == ':' && !inBrackets) {
      colon = i;
      break;
    }
  }
  if (!parseHost(hostPort.substr(0, colon), out)) return false;
  const std::string port = colon == std::string::npos ? "" : hostPort.substr(colon + 1);
  // An empty port, as in "host" or "host:", leaves out.port as the caller set it.
  if (port.empty()) return !portRequired;
  // At most five digits reach stoi, so it cannot throw for a value out of range.
  if (port.size() > 5 || !allOf(port, isdigit)) return false;
  const int value = std::stoi(port);
  if (value > 65535) return false;
  out.port = value;
  return true;
}

}  // namespace

std::optional<WebAddress> parseWebAddress(const std::string& raw) {
  // Leading and trailing controls and blanks are dropped, tabs and newlines removed anywhere.
  std::size_t begin = 0, end = raw.size();
  while (begin < end && static_cast<unsigned char>(raw[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(raw[end - 1]) <= 0x20) --end;
  std::string url;
  for (std::size_t i = begin; i < end; ++i) {
    if (raw[i] != '\t' && raw[i] != '\n' && raw[i] != '\r') url += raw[i];
  }
  if (url.empty() || !asciiAlpha(url[0])) return std::nullopt;
  std::size_t i = 0;
  while (i < url.size() && (std::isalnum(static_cast<unsigned char>(url[i])) || url[i] == '+' ||
                            url[i] == '-' || url[i] == '.'))
    ++i;
  if (i >= url.size() || url[i] != ':') return std::nullopt;
  WebAddress out;
  out.scheme = lowerAscii(url.substr(0, i));
  if (out.scheme != "http" && out.scheme != "https") return std::nullopt;
  // The scheme's default is set before parseHostPort, which overwrites it only for an explicit
  // port.
  out.port = out.scheme == "http" ? 80 : 443;
  ++i;
  while (i < url.size() && (url[i] == '/' || url[i] == '\\')) ++i;
  // The authority is cut off before '@' is looked for, so an '@' in the path or query is not taken
  // for the end of user info.
  const std::size_t authorityEnd = url.find_first_of("/\\?#", i);
  std::string authority =
      url.substr(i, authorityEnd == std::string::npos ? std::string::npos : authorityEnd - i);
  // The last '@' ends the user info: "a@b@host" names "host".
  if (const auto at = authority.rfind('@'); at != std::string::npos) {
    authority = authority.substr(at + 1);
    if (authority.empty()) return std::nullopt;
  }
  if (!parseHostPort(authority, out, false)) return std::nullopt;
  return out;
}

// Takes no scheme, path or user info, and the port must be given. Nothing is trimmed, so a blank
// around the host or port makes it fail.
std::optional<WebAddress> parseConnectTarget(const std::string& authority) {
  WebAddress out;
  out.scheme = "https";
  if (authority.find_first_of("/\\?#@") != std::string::npos) return std::nullopt;
  if (!parseHostPort(authority, out, true)) return std::nullopt;
  return out;
}

bool isLoopback(const WebAddress& address) {
  switch (address.kind) {
    case WebAddress::HostKind::IPv4:
      // The whole 127 block is loopback, not just its first address.
      return (address.ipv4 >> 24) == 127;
    case WebAddress::HostKind::IPv6: {
      const auto& b = address.ipv6;
      const bool zeroHead =
          std::all_of(b.begin(), b.begin() + 10, [](unsigned char x) { return x == 0; });
      // An IPv4 address mapped into IPv6 ("::ffff:" and four bytes) has its first byte at b[12],
      // so it follows the IPv4 rule.
      if (zeroHead && b[10] == 0xff && b[11] == 0xff) return b[12] == 127;
      return zeroHead && b[10] == 0 && b[11] == 0 && b[12] == 0 && b[13] == 0 && b[14] == 0 &&
             b[15] == 1;
    }
    case WebAddress::HostKind::Domain: {
      std::string name = address.host;
      // "localhost." with the root dot is the same name. The comparison is exact because parseHost
      // has already lowercased the host.
      if (name.size() > 1 && name.back() == '.') name.pop_back();
      // The dot in the suffix keeps "mylocalhost" out.
      return name == "localhost" || name.ends_with(".localhost");
    }
  }
  return false;
}

}  // namespace rk
