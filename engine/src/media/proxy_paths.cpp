#include "media/proxy_paths.h"

#include <cctype>

#include "lib/text.h"
#include "media/probe.h"

namespace rk::media {

std::string canonicalSource(const std::string& source) {
  std::string s = source;
  for (auto& c : s)
    if (c == '\\') c = '/';
  s = std::string(trimAsciiSpace(s));
  std::string low = s;
  for (auto& c : low) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (low.rfind("library/", 0) == 0) return s;
  const auto at = low.find("/library/");
  return at == std::string::npos ? s : s.substr(at + 1);
}

std::string proxyKey(const std::string& source) {
  return shortHash(canonicalSource(source));
}

std::string proxyName(const std::string& source) {
  return proxyKey(source) + ".r" + std::to_string(PROXY_REV) + ".mp4";
}
std::string proxyRel(const std::string& source) {
  return "internals/cache/proxies/" + proxyName(source);
}
std::string imageProxyName(const std::string& source) {
  return proxyKey(source) + ".r" + std::to_string(IMAGE_PROXY_REV) + ".png";
}
std::string imageProxyRel(const std::string& source) {
  return "internals/cache/proxies/" + imageProxyName(source);
}
std::string posterName(const std::string& source) {
  return proxyKey(source) + ".r" + std::to_string(POSTER_REV) + ".jpg";
}
std::string posterRel(const std::string& source) {
  return "internals/cache/posters/" + posterName(source);
}
std::string webOkRel(const std::string& source) {
  return "internals/cache/proxies/" + proxyKey(source) + ".webok";
}

}  // namespace rk::media
