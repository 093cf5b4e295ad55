// Base64 for bytes that arrive inline (a tool's source.bytes, the UI's upload chunks).
#pragma once
#include <string_view>

#include "lib/fs_like.h"

namespace rk {

// Decodes standard or URL-safe base64; white space is skipped and padding is optional. Throws
// std::invalid_argument ("invalid base64 character at <n>") for anything else.
Bytes decodeBase64(std::string_view text);
// The text after a leading "data:…," prefix, or the text itself.
std::string_view stripDataUrlPrefix(std::string_view text);

}  // namespace rk
