// Where a deliverable goes: the one rule shared by a typed path (the assistant, an agent) and a
// picked one (the menu's Save As). Without a path the file goes to the Downloads folder (else the
// project's internals/cache/exports/) under a free name, so a default export never replaces an
// earlier one; an explicit path is overwritten (the menu asks the user first).
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "store/store.h"

namespace rk::exporting {

struct ExportDest {
  bool ok = false;
  std::string path;      // absolute destination
  std::string filename;  // shown to the user and the model; never a full path
  bool defaulted = false;
  std::string error;
};

// A safe file stem from a requested name: the base name without extension, with path separators,
// reserved characters, control and invisible direction characters removed, at most 80 code
// points; the fallback for an empty result or a device name.
std::string exportStem(std::string_view raw, const std::string& fallback);
// The project folder's base name, or "tavro-export" when that is empty.
std::string defaultExportStem(std::string_view projectDir);
// The stem of the project's exports: its name ("Holiday" for the folder holiday_6da3e4) made
// safe, else the folder's stem.
std::string projectExportStem(const ProjectStoreAccess& store);

ExportDest exportDestination(const ProjectStoreAccess& store,
                             const std::optional<std::string>& name,
                             const std::optional<std::string>& outputPath);

// What the save question offers first: the project's stem under a free name in the folder (an
// absolute path), by the same rule as the default destination; without a usable folder, the
// default destination itself.
ExportDest freeDestinationIn(const ProjectStoreAccess& store, const std::string& folder);

// Whether an explicit destination names a file that exists already: replacing it needs the
// user's yes.
bool destinationTaken(const ProjectStoreAccess& store, const std::string& outputPath);

// The staging sibling: the final ".mp4" (any case) replaced by ".part-<6 random base-36>.mp4",
// so the container is still chosen by the ending.
std::string stagingPathFor(const std::string& destination);
// Backslashes as "/", trailing slashes removed, lower-cased: the key of a reserved destination.
std::string normalizedDestKey(const std::string& path);

}  // namespace rk::exporting
