// Where preview proxies, posters and the web-decodable markers live, so the generator, the
// preview's resolver and the thumbnails agree without depending on ffmpeg. Names are keyed by the
// canonical source, so one file of the project's library named by its absolute or its
// project-relative path has one proxy, while a linked file keeps its own whole path: two files
// elsewhere that happen to sit in folders named "library" under one name are two sources. The
// recipe revision is part of the name, so a changed recipe regenerates.
#pragma once
#include <string>

namespace rk::media {

inline constexpr int PROXY_REV = 4;
inline constexpr int POSTER_REV = 1;
inline constexpr int IMAGE_PROXY_REV = 1;

// Back slashes as "/", trimmed; a path into this project's own library folder (given as
// "library/..." in any letter case, or as the project folder's absolute path followed by it) as
// "library/<rest>"; any other path as it is.
std::string canonicalSource(const std::string& source, const std::string& projectDir);
// shortHash of the canonical source.
std::string proxyKey(const std::string& source, const std::string& projectDir);

// <key>.r4.mp4
std::string proxyName(const std::string& source, const std::string& projectDir);
// internals/cache/proxies/<name>
std::string proxyRel(const std::string& source, const std::string& projectDir);
// <key>.r1.png
std::string imageProxyName(const std::string& source, const std::string& projectDir);
std::string imageProxyRel(const std::string& source, const std::string& projectDir);
// <key>.r1.jpg
std::string posterName(const std::string& source, const std::string& projectDir);
// internals/cache/posters/<name>
std::string posterRel(const std::string& source, const std::string& projectDir);
// internals/cache/proxies/<key>.webok
std::string webOkRel(const std::string& source, const std::string& projectDir);

}  // namespace rk::media
