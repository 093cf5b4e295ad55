// The update check: the feed's manifest, the version comparison and the choice of this system's
// package. The packaged settings name the feed and the public key; nothing at run time (no
// preference, no command argument) can replace either.
#pragma once
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/abort_signal.h"
#include "lib/json.h"
#include "update/semver.h"

namespace rk::update {

// Every failure of the check and of the install, with its text.
class UpdateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of a minisign public-key file
  // Plain http feeds and downloads; only a test's loopback feed sets it.
  bool insecureTransport = false;

  // Reads the packaged updater section. Throws UpdateError for a feed address that is not https
  // (unless the section allows plain http).
  static UpdaterSettings fromJson(const Json& section);
};

// The names under which a manifest's `platforms` may list this system's package, in order:
// "linux-<processor>-targz", then "linux-<processor>".
std::vector<std::string> targetNames();

struct UpdateRecord {
  SemVer version;
  std::string currentVersion;
  std::optional<std::string> notes;
  std::optional<std::string> date;  // in the release-date text form
  std::string target;
  std::string url;        // the package's download address
  std::string signature;  // base64 of its minisign signature file
};

// Reads a manifest; throws UpdateError with the fault's text.
UpdateRecord readManifest(const Json& manifest, const std::vector<std::string>& targets,
                          const SemVer& current, bool insecureTransport);

// Asks each feed address in turn. Nothing when no newer version is offered.
std::optional<UpdateRecord> checkForUpdate(const UpdaterSettings& settings,
                                           const std::string& currentVersion,
                                           AbortSignal* signal = nullptr);

// `UpdateInfo` {version, current_version, notes, date}, or null.
Json updateInfoJson(const std::optional<UpdateRecord>& record);

std::string userAgent(const std::string& currentVersion);

}  // namespace rk::update
