// Import by address: an http or https download (redirects followed, but only to http or https)
// spooled to a file and hashed while it streams, so no download is ever held in memory whatever
// its size. The declared length is a claim; the running count decides when to stop.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "lib/abort_signal.h"
#include "lib/errors.h"
#include "media/hash_copy.h"

namespace rk::media {

// 5 GiB.
inline constexpr std::uint64_t MAX_DOWNLOAD_BYTES = 5ull * 1024 * 1024 * 1024;

// An expected refusal of a download (scheme, status, size, empty body); the message is the
// sentence for the caller.
class DownloadRefused : public TavroError {
 public:
  explicit DownloadRefused(const std::string& message)
      : TavroError("download_refused", message, true) {}
};

// The address's scheme in lower case when it is http or https; otherwise refuses with
// "only http and https addresses can be imported (got '<scheme>:')" or, for text that names no
// scheme, "'<address>' is not an http or https address".
std::string checkDownloadAddress(const std::string& url);

struct DownloadOptions {
  AbortSignal* signal = nullptr;
  // Bytes received so far and the declared total (0 when none was declared).
  ByteProgress progress;
  std::uint64_t limit = MAX_DOWNLOAD_BYTES;
  // Through the egress proxy (system/egress_proxy.h), so the address and every redirect are held
  // to the address policy where each connection is made. Every address that comes from outside
  // (a model, a page, the user) sets it; a refusal throws DownloadRefused with the policy's
  // sentence.
  bool guarded = false;
};

struct Download {
  HashedFile file;
  // The last path segment of the final address (after redirects), percent-decoded; may be "".
  std::string urlName;
  std::string contentType;  // without parameters, lower case; "" when none
};

// Fetches the address into a new file at spoolPath (its folder must exist). Refusals, with the
// spool file removed: "download failed: HTTP <status>", "that download is <x.y> GB; the limit is
// 5 GB. Download it yourself and import the file.", "download stopped: the file is over the 5 GB
// limit. Download it yourself and import the file.", "imported media was empty". Network
// failures throw the HTTP client's errors; an abort throws TransferStoppedError.
Download downloadToFile(const std::string& url, const std::string& spoolPath,
                        const DownloadOptions& options = {});

// The last segment of the address's path, percent-decoded ("" for none).
std::string lastUrlSegment(const std::string& url);

}  // namespace rk::media
