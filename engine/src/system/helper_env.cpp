#include "system/helper_env.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include "brand/brand.h"

extern char** environ;

namespace rk {

namespace {

constexpr std::array<std::string_view, 12> KEPT = {"PATH",
                                                   "HOME",
                                                   "USER",
                                                   "LOGNAME",
                                                   "LANG",
                                                   "LANGUAGE",
                                                   "TZ",
                                                   "TMPDIR",
                                                   "DISPLAY",
                                                   "LD_LIBRARY_PATH",
                                                   "FONTCONFIG_FILE",
                                                   "FONTCONFIG_PATH"};

// The helpers' own switches: the brand's prefix in capitals and "_".
std::string helperPrefix() {
  std::string prefix(IDENTITY.sidecarPrefix);
  std::transform(prefix.begin(), prefix.end(), prefix.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return prefix + "_";
}

bool kept(std::string_view name, const std::string& own) {
  if (std::find(KEPT.begin(), KEPT.end(), name) != KEPT.end()) return true;
  return name.starts_with("LC_") || name.starts_with("XDG_") || name.starts_with(own);
}

}  // namespace

std::vector<std::string> helperEnvironment() {
  const std::string own = helperPrefix();
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    const auto eq = entry.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    if (kept(entry.substr(0, eq), own)) out.emplace_back(entry);
  }
  if (std::none_of(out.begin(), out.end(),
                   [](const std::string& e) { return e.starts_with("PATH="); }))
    out.emplace_back("PATH=/usr/local/bin:/usr/bin:/bin");
  return out;
}

}  // namespace rk
