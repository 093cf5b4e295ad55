// Local file paths out of a text/uri-list, the form in which other programs offer dragged files.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace rk::host {

// One absolute path per local file URI, in list order. Lines are separated by CR LF (a bare LF is
// accepted too); lines starting with "#" are comments. Only file: URIs naming this machine
// ("file:///p", "file://localhost/p", "file:/p") count; every other URI (http:, a file URI on
// another host) is left out, as is one whose percent escapes are broken or decode to a NUL.
std::vector<std::string> pathsFromUriList(std::string_view text);

}  // namespace rk::host
