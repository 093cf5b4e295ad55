/*
 * Copies the process's environment entry by entry, dropping proxy settings, which are recognised
 * by the end of their name alone.
 */
#include "system/helper_env.h"

#include <algorithm>
#include <cctype>
#include <string_view>

extern char** environ;

namespace rk {

namespace {

// http_proxy, HTTPS_PROXY, all_proxy, no_proxy, socks_proxy, ...: every way of steering a
// helper's connections that the helpers' libraries read.
bool routesConnections(std::string_view name) {
  constexpr std::string_view suffix = "_proxy";
  if (name.size() < suffix.size()) return false;
  const auto tail = name.substr(name.size() - suffix.size());
  // For "HTTPS_PROXY" the tail starts at offset 5, and only its side is lowered because the suffix
  // is already lower case.
  return std::equal(tail.begin(), tail.end(), suffix.begin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == b;
  });
}

}  // namespace

std::vector<std::string> helperEnvironment() {
  std::vector<std::string> out;
  bool path = false;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    const auto eq = entry.find('=');
    // An entry without a name before "=" is dropped.
    if (eq == std::string_view::npos || eq == 0) continue;
    const auto name = entry.substr(0, eq);
    if (routesConnections(name)) continue;
    path = path || name == "PATH";
    out.emplace_back(entry);
  }
  // An empty PATH still counts as set.
  if (!path) out.emplace_back("PATH=/usr/local/bin:/usr/bin:/bin");
  return out;
}

}  // namespace rk
