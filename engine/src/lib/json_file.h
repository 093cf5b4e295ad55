// Reading JSON documents that we own: a file that does not parse is kept aside instead of being
// overwritten, and a file that exists but cannot be read is an error, never "missing".
#pragma once
#include <optional>
#include <string>

#include "lib/fs_like.h"
#include "lib/json.h"

namespace rk {

// 1. A missing file gives the fallback (nothing is created).
// 2. A file that parses gives its value.
// 3. A file that does not parse is moved aside to `<path>.corrupt-<ms since 1970>` (renamed, or
//    its text written there when the file access cannot rename; failures of this step are
//    ignored) and the fallback is returned.
// A file whose existence or text cannot be read throws FsError: callers that would write the
// fallback back must not overwrite a document they could not read. Readers that may answer a
// default instead catch it.
Json readJsonOrRecover(FsLike& fs, const std::string& path, const Json& fallback);
// The text of a document that we own, or nothing when it is missing. A file whose existence or
// text cannot be read throws FsError, as above.
std::optional<std::string> readOwnedText(FsLike& fs, const std::string& path);
// Where a document that cannot be used is kept: `<path>.corrupt-<ms since 1970>`.
std::string corruptAsidePath(const std::string& path);

// Keeps the bytes of a document that cannot be used at `<path>.corrupt-<ms since 1970>`: the file
// is renamed there, or its text written there when the file access cannot rename. False when
// neither worked (the file is then left as it was).
bool keepCorruptJson(FsLike& fs, const std::string& path, const std::string& text);

}  // namespace rk
