#include "tools/net/ytdlp.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "store/paths.h"
#include "system/egress_proxy.h"
#include "system/helper_network.h"
#include "system/url_policy.h"

namespace rk::tools::net {

std::optional<std::string> refuseYtdlpUrl(const std::string& url) {
  // Anything that is not an http(s) address could be an option or a local file to yt-dlp.
  const bool clean = std::none_of(url.begin(), url.end(),
                                  [](unsigned char c) { return std::iscntrl(c) || c == ' '; });
  if (!clean || !parseWebAddress(url)) return "url must be an http(s) address: " + url;
  return egress::refuseFetchUrl(url);
}

std::string outputTemplate(const std::string& path) {
  std::string out;
  for (char c : path) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

std::vector<std::string> commonArgs(const std::string& client) {
  return {"--extractor-args",   "youtube:player_client=" + client,
          "--retries",          "3",
          "--fragment-retries", "3",
          "--sleep-requests",   "1.5"};
}

YtdlpRun runYtdlp(const ClientToolContext& ctx, const std::vector<std::string>& toolOptions,
                  const std::string& target, bool needOutput) {
  YtdlpRun run;
  // Every request yt-dlp makes (pages, redirects, manifests, fragments) goes through the
  // editor's egress proxy, which holds each to the address policy; yt-dlp and whatever it starts
  // (ffmpeg for a window, node) run in the helpers' network, where nothing else answers.
  const std::string proxy = egress::egressProxyUrl();
  if (proxy.empty()) {
    run.result = CommandResult{-1, "", egress::unavailableReason()};
    return run;
  }
  RunOptions options;
  options.launchThrough = insideHelperNetwork;
  for (const auto& client : YTDLP_CLIENTS) {
    std::vector<std::string> args = {"--proxy", proxy};
    const auto common = commonArgs(client);
    args.insert(args.end(), common.begin(), common.end());
    args.insert(args.end(), toolOptions.begin(), toolOptions.end());
    args.push_back("--");
    args.push_back(target);
    run.result = ctx.runner->run("yt-dlp", args, options);
    if (run.result.code == 0 && (!needOutput || !trim(run.result.stdout).empty())) {
      run.ok = true;
      return run;
    }
    // A refusal of the guard's stays one: another client would only be refused again.
    if (ctx.aborted() || egress::refusalIn(run.result.stderr)) break;
  }
  return run;
}

bool supportsJsRuntimes(const ClientToolContext& ctx) {
  static std::once_flag once;
  static bool supported = false;
  std::call_once(once, [&] {
    const CommandResult r = ctx.runner->run("yt-dlp", {"--help"});
    supported = r.code == 0 && r.stdout.find("--js-runtimes") != std::string::npos;
  });
  return supported;
}

std::string failureExcerpt(const CommandResult& r, std::size_t max, const std::string& fallback) {
  // The guard's own sentence, not the helper's report of an anonymous 403 around it.
  if (auto why = egress::refusalIn(r.stderr)) return *why;
  if (!trim(r.stderr).empty()) return stderrExcerpt(trim(r.stderr), max);
  if (!trim(r.stdout).empty()) return stderrExcerpt(trim(r.stdout), max);
  return fallback;
}

}  // namespace rk::tools::net
