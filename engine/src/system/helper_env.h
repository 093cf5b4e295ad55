// The environment every helper program starts with. The editor writes it instead of handing on
// its own: proxy variables (http_proxy, no_proxy and the rest) would send a helper around the
// egress proxy or let it resolve names itself, so only what the helpers need to find their
// programs, their files, the language and the fonts is copied over.
#pragma once
#include <string>
#include <vector>

namespace rk {

// "NAME=value" entries: PATH, HOME, the user and locale, TMPDIR, the XDG folders, fontconfig's
// settings and the helpers' own REELKITE_* switches, taken from the editor's environment.
std::vector<std::string> helperEnvironment();

}  // namespace rk
