// The project bundle: one self-contained ZIP of a project (<name>.reelkite.zip) holding its
// settings, the timeline as the editor shows it (unsaved edits included), the library catalog
// rewritten so every item is project-relative, every media file that can be found (linked media
// collected in) and the thumbnail.
//
// Media is streamed from disk into the archive, never held in memory; the archive is written to
// a temporary sibling and moved to a free name, so an existing file is never overwritten and a
// failed build leaves nothing behind. Layout:
//   internals/project.json   internals/timeline.json   internals/library.json
//   internals/thumbnail.jpg  library/<id><extension> ...
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "lib/errors.h"
#include "lib/json.h"
#include "lib/runtime.h"
#include "store/store.h"

namespace rk::bundle {

// The media of one bundle may total at most 2 GiB.
inline constexpr std::uint64_t PACK_MEDIA_BUDGET = 2147483648ull;

class BundleError : public TavroError {
 public:
  explicit BundleError(const std::string& message, bool expected = true)
      : TavroError("bundle", message, expected) {}
};

struct PackReport {
  int clips = 0;                 // catalog items considered
  int collected = 0;             // linked items pulled into the bundle
  Json missing = Json::array();  // [{id, path}] that could not be found or read
  std::uint64_t bytes = 0;       // media bytes written into the bundle
};

struct PackResult {
  std::string path;  // the written bundle
  PackReport report;
  std::string name;  // the suggested base name
};

// The project's name trimmed, else the folder's last segment, else "project".
std::string bundleBaseName(const Json& project, const std::string& projectDir);
// Runs of characters other than letters, digits, "_", ".", "-" and blank become "_"; trimmed;
// "project" when empty; then ".reelkite.zip":  "Trailer: v2/final" -> "Trailer_
// v2_final.reelkite.zip"
std::string bundleFileName(const std::string& baseName);
// The path itself when nothing is there, else "<stem> 2<ext>", "<stem> 3<ext>", ...
std::string nextFreeBundlePath(const std::string& path);

// Builds the bundle at `destination` (a file path; a free variant of it when it is taken).
Task<PackResult> packProject(ProjectStoreAccess store, std::string destination);
// Into the Downloads folder, or the project folder when there is none.
Task<PackResult> packProjectToDownloads(ProjectStoreAccess store);

}  // namespace rk::bundle
