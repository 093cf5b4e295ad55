// Where preview proxies, posters and the web-decodable markers live, so the generator, the
// preview's resolver and the thumbnails agree without depending on ffmpeg. Names are keyed by the
// canonical source, so one library file named by its absolute or its project-relative path has
// one proxy; the recipe revision is part of the name, so a changed recipe regenerates.
#pragma once
#include <string>

namespace rk::media {

inline constexpr int PROXY_REV = 4;
inline constexpr int POSTER_REV = 1;
inline constexpr int IMAGE_PROXY_REV = 1;

// Back slashes as "/", trimmed, cut to start at its first "library/" segment (any case).
std::string canonicalSource(const std::string& source);
// shortHash of the canonical source.
std::string proxyKey(const std::string& source);

std::string proxyName(const std::string& source);       // <key>.r4.mp4
std::string proxyRel(const std::string& source);        // internals/cache/proxies/<name>
std::string imageProxyName(const std::string& source);  // <key>.r1.png
std::string imageProxyRel(const std::string& source);
std::string posterName(const std::string& source);  // <key>.r1.jpg
std::string posterRel(const std::string& source);   // internals/cache/posters/<name>
std::string webOkRel(const std::string& source);    // internals/cache/proxies/<key>.webok

}  // namespace rk::media
