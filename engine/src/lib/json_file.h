// Reading JSON documents that we own: a file that does not parse is kept aside instead of being
// overwritten, and a file that exists but cannot be read is an error, never "missing".
#pragma once
#include <functional>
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
// How a parsed document fits the shape its readers expect.
enum class DocumentFit {
  // Usable as it is.
  Whole,
  // Usable once members of the wrong type were put right in place; their old values would be
  // lost at the next write.
  Repaired,
  // Not usable at all (a list where a record belongs, the main list of the wrong type).
  Unusable,
};
// Checks a parsed document and may put its odd members right in place.
using DocumentShape = std::function<DocumentFit(Json& value)>;

struct DocumentRead {
  // The document (repaired when it had to be), or the fallback.
  Json value;
  // The file existed but could not be used as it was (it did not parse, or did not fit).
  bool odd = false;
  // Its bytes are kept aside (false when keeping them failed; the file is then left as it was).
  bool keptAside = false;
};

// The one reader of a stored document. What cannot be read as its shape is kept aside byte for
// byte before anything can write over it:
// - missing: the fallback, nothing written;
// - text that does not parse, or a value the shape calls Unusable: the file is moved aside
//   (keepCorruptJson) and the fallback answered;
// - a value the shape Repaired: a copy of the bytes is kept aside (once per distinct content)
//   and the repaired value answered, so the next write loses nothing that was never read.
// Throws FsError for a file that exists but cannot be read.
DocumentRead readDocument(FsLike& fs, const std::string& path, const Json& fallback,
                          const DocumentShape& shape = {});

// The text of a document that we own, or nothing when it is missing. A file whose existence or
// text cannot be read throws FsError, as above.
std::optional<std::string> readOwnedText(FsLike& fs, const std::string& path);
// Where a document that cannot be used is kept: `<path>.corrupt-<ms since 1970>`, a name this
// process never gives twice.
std::string corruptAsidePath(const std::string& path);

// Keeps the bytes of a document that cannot be used at `<path>.corrupt-<ms since 1970>`: the file
// is renamed there, or its text written there when the file access cannot rename. False when
// neither worked (the file is then left as it was).
bool keepCorruptJson(FsLike& fs, const std::string& path, const std::string& text);
// Writes a copy of the bytes beside the document (`<path>.corrupt-<ms>`), leaving the document in
// place; nothing when a copy with the same bytes is already there. False when no copy exists.
bool keepCorruptCopy(FsLike& fs, const std::string& path, const std::string& text);

}  // namespace rk
