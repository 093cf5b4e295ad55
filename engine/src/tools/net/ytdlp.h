// Runs of yt-dlp for the net family and style extraction. Every run begins with the editor's
// egress proxy (every request yt-dlp makes, redirects included, is held to the web address
// policy there), and yt-dlp with everything it starts runs in the helpers' network namespace
// (system/helper_network.h), where that proxy is the only thing that answers; then the player
// client and retry arguments, and is tried with each client in turn until one exits 0. Addresses
// and search terms always come after "--", so nothing a model passes is read as an option, and only
// public http(s) addresses are handed over (yt-dlp would otherwise open local files and other
// schemes).
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "tools/host/context.h"

namespace rk::tools::net {

inline const std::vector<std::string> YTDLP_CLIENTS = {"default", "web_safari", "ios"};

// Null for an http(s) address the web address policy admits (blocking: it resolves the host),
// else "url must be an http(s) address: <url>" or the policy's refusal.
std::optional<std::string> refuseYtdlpUrl(const std::string& url);

// A path made safe as an output template: every "%" doubled.
std::string outputTemplate(const std::string& path);

// The common arguments for one client.
std::vector<std::string> commonArgs(const std::string& client);

struct YtdlpRun {
  CommandResult result;  // the first success, else the last failure
  bool ok = false;
};

// Runs `options` then "--" then `target` once per client until one exits 0 (and, when
// needOutput, prints something). Blocking: call it on the worker pool.
YtdlpRun runYtdlp(const ClientToolContext& ctx, const std::vector<std::string>& options,
                  const std::string& target, bool needOutput = false);

// Whether this yt-dlp knows --js-runtimes (older releases refuse the whole command line over an
// option they do not know, so it is passed only where it is understood). Asked once per process.
bool supportsJsRuntimes(const ClientToolContext& ctx);

// The failure excerpt: the address guard's refusal sentence when it refused a request, else
// stderr, else stdout, else the fallback, cut to max characters.
std::string failureExcerpt(const CommandResult& r, std::size_t max, const std::string& fallback);

}  // namespace rk::tools::net
