/*
 * Implements three tools over the browser helper: a web search, a page's HTML and a page's
 * screenshot. Each handler checks its arguments in the coroutine, moves blocking work to a worker
 * and builds a JSON answer. The two page tools pass the URL check before anything else, then keep
 * their output as artifacts named by a hash of URL and render profile, so a repeated call can
 * reuse the file unless force_refresh is set. A screenshot is also registered in the library and
 * attached to the answer as a compact image.
 */
#include "tools/web/web_tools.h"

#include "media/probe.h"
#include "system/url_policy.h"
#include "tools/host/attachments.h"
#include "tools/host/ffmpeg_output.h"
#include "tools/vision/ai_support.h"
#include "tools/vision/compact_encode.h"
#include "tools/web/browser.h"
#include "tools/web/library_file.h"

namespace rk::tools {

namespace {

using web::BrowserAnswer;
using web::RenderProfile;

Task<Json> webSearch(Json args, ToolContextPtr ctx) {
  if (!ctx || !ctx->runner) co_return notReadyResult();
  const std::string raw = textArg(args, "query");
  if (raw.empty()) co_return refusal("query is required");
  long long n = intArg(args, "n").value_or(0);
  // A missing, zero or negative n becomes 5.
  if (n < 1) n = 5;
  const std::string query = web::withSite(raw, web::siteHost(textOf(args, "site")));
  // The query travels as one --query= word, so a query that begins with "-" stays a query.
  auto run = onWorker([ctx, query, n] {
    return web::runBrowserHelper(*ctx, {"search", "--query=" + query, "--n", std::to_string(n)});
  });
  const BrowserAnswer answer = co_await std::move(run);
  if (answer.failed()) {
    co_return Json{
        {"ok", false}, {"query", query}, {"error", "web_search failed: " + answer.error}};
  }
  // A blocked search comes back from runBrowserHelper with an empty error, so failed() is false
  // and the case needs its own test before the results are read.
  if (answer.value.value("blocked", false)) {
    const std::string error = textOf(answer.value, "error");
    co_return Json{{"ok", false},
                   {"query", query},
                   {"blocked", true},
                   {"error", error.empty() ? "search engine blocked the request" : error}};
  }
  Json results = Json::array();
  if (answer.value.contains("results") && answer.value["results"].is_array()) {
    for (const auto& hit : answer.value["results"]) {
      // Holds the list to n even when the helper returns more hits.
      if (static_cast<long long>(results.size()) >= n) break;
      results.push_back(hit);
    }
  }
  // An empty list is reported as a failure, which also covers an answer whose "results" is missing
  // or not an array.
  if (results.empty()) {
    co_return Json{
        {"ok", false}, {"query", query}, {"error", "no results from the browser helper"}};
  }
  const std::string engine = textOf(answer.value, "engine");
  co_return Json{{"ok", true},
                 {"query", query},
                 {"engine", engine.empty() ? "browser" : engine},
                 {"result_count", results.size()},
                 {"results", results}};
}

// The url argument checked for the page tools; the refusal when it may not be opened.
Task<std::optional<Json>> refusePageUrl(const std::string& url) {
  if (url.empty()) co_return refusal("url is required");
  // Resolving the host name blocks, so the check runs on a worker. The lambda holds its own copy
  // of the URL.
  auto check = onWorker([url] { return egress::refuseFetchUrl(url); });
  auto why = co_await std::move(check);
  if (why) co_return refusal(*why);
  co_return std::nullopt;
}

Task<Json> getPage(Json args, ToolContextPtr ctx) {
  if (!ctx || !ctx->runner) co_return notReadyResult();
  const std::string url = textArg(args, "url");
  auto refused = co_await refusePageUrl(url);
  if (refused) co_return *refused;
  const RenderProfile profile = web::renderProfile(args.value("viewport", Json()));
  // The profile key is part of the hash, so the same URL rendered as mobile (1170x2532) and as
  // desktop (3840x2400) gets two files.
  const std::string name = "research/page_" + media::shortHash(url + "|" + profile.key) + ".html";
  const bool refresh = isTrue(args, "force_refresh");
  auto work = onWorker([ctx, url, profile, name, refresh]() -> Json {
    const std::string path = ctx->store.prepareArtifact(name);
    const std::string ref = ctx->store.toRef(path);
    // Only the HTML is stored, so a cached answer has no final_url or title.
    if (!refresh && ctx->store.exists(path)) {
      return {{"ok", true},
              {"url", url},
              {"html_artifact_id", ref},
              {"html_chars", ctx->store.readText(path).size()},
              {"cached", true}};
    }
    std::vector<std::string> flags = profile.flags(url);
    // The helper expects its subcommand ahead of the flags: page --url and so on.
    flags.insert(flags.begin(), "page");
    BrowserAnswer answer = web::runBrowserHelper(*ctx, flags);
    if (answer.failed()) return refusal("get_page failed: " + answer.error);
    const std::string html = textOf(answer.value, "html");
    // Written atomically because the exists() test above treats whatever is at this path as a
    // finished page.
    ctx->store.writeBytesAtomic(path, Bytes(html.begin(), html.end()));
    const std::string finalUrl = textOf(answer.value, "final_url");
    const std::string title = textOf(answer.value, "title");
    // final_url falls back to the requested URL, and title is null when the helper gives no
    // string. html_chars is the size in bytes, not in characters.
    return {{"ok", true},
            {"url", url},
            {"final_url", finalUrl.empty() ? url : finalUrl},
            {"title", answer.value.contains("title") && answer.value["title"].is_string()
                          ? Json(title)
                          : Json(nullptr)},
            {"html_artifact_id", ref},
            {"html_chars", html.size()},
            {"cached", false}};
  });
  co_return co_await std::move(work);
}

Task<Json> getPageImage(Json args, ToolContextPtr ctx) {
  if (!ctx || !ctx->runner) co_return notReadyResult();
  const std::string url = textArg(args, "url");
  auto refused = co_await refusePageUrl(url);
  if (refused) co_return *refused;
  const RenderProfile profile = web::renderProfile(args.value("viewport", Json()));
  const std::string hash = media::shortHash(url + "|" + profile.key);
  const bool refresh = isTrue(args, "force_refresh");

  // Carries the worker's outcome back to the coroutine. A non-empty error means failure;
  // truncatedHeight stays 0 for a reused capture or when the helper reports no cut.
  struct Shot {
    std::string path;
    std::string error;
    bool cached = false;
    long long truncatedHeight = 0;
    std::string attachment;
  };
  auto work = onWorker([ctx, url, profile, hash, refresh]() -> Shot {
    Shot shot;
    shot.path = ctx->store.prepareArtifact("research/shot_" + hash + ".png");
    if (!refresh && ctx->store.exists(shot.path)) {
      shot.cached = true;
    } else {
      // Captured to a temporary sibling: a capture killed mid-write is never reused as cached.
      BrowserAnswer answer;
      // The callback reports the helper's outcome as an exit code, the form produceFile works
      // with. The full answer is kept in the outer variable because the error text and the
      // truncated height are read from it afterwards.
      const auto made = produceFile(ctx->store, shot.path, [&](const std::string& tmp) {
        std::vector<std::string> flags = profile.flags(url);
        flags.insert(flags.begin(), "shot");
        flags.insert(flags.end(), {"--out", tmp});
        answer = web::runBrowserHelper(*ctx, flags);
        return CommandResult{answer.failed() ? 1 : 0, "", answer.error};
      });
      // Tested before made.code, since a helper failure also yields a non-zero code there and its
      // own message says more. What remains for the second test is a helper that reported success
      // without a usable file.
      if (answer.failed()) {
        shot.error = "get_page_image failed: " + answer.error;
        return shot;
      }
      if (made.code != 0) {
        shot.error = "screenshot was not produced";
        return shot;
      }
      const Json h = answer.value.value("truncated_height", Json());
      if (h.is_number()) shot.truncatedHeight = h.get<long long>();
    }
    // Cached and new captures both pass through here, so the attachment is encoded on each call.
    // An exception becomes shot.error and so an ordinary refusal.
    try {
      shot.attachment = encodeImageForGemini(*ctx, shot.path, {512, 70, "research"});
    } catch (const std::exception& e) {
      shot.error = std::string("get_page_image failed: ") + e.what();
    }
    return shot;
  });
  const Shot shot = co_await std::move(work);
  if (!shot.error.empty()) co_return refusal(shot.error);

  // media_ref starts as null so that the key is present even when registration fails.
  Json result = {{"ok", true}, {"url", url}, {"viewport", profile.key}, {"media_ref", nullptr}};
  try {
    // The last argument keeps the source in place: the PNG at this path is also the cache entry
    // that later calls look for.
    auto reg = registerProducedFile(*ctx, shot.path, "screenshot_" + hash + ".png",
                                    media::MediaKind::Image,
                                    Json{{"tool", "get_page_image"}, {"url", url}}, true);
    const import::LibEntry entry = co_await std::move(reg);
    result["media_ref"] = entry.id;
  } catch (const std::exception& e) {
    // A failed registration does not fail the tool; the answer stays ok and still carries the
    // image.
    result["media_ref_error"] = std::string("screenshot not added to the library: ") + e.what();
  }
  // The page height comes from the helper's answer, which a cached capture does not have, so the
  // note appears on new captures only.
  if (!shot.cached && shot.truncatedHeight > 0) {
    result["note"] = "the page is " + std::to_string(shot.truncatedHeight) +
                     "px tall; this capture is the top portion only";
  }
  result["cached"] = shot.cached;
  result[ATTACHMENTS_KEY] =
      Json::array({imageAttachment(shot.attachment, "get_page_image " + url).toJson()});
  co_return result;
}

}  // namespace

void registerWebTools(ClientToolRegistry& registry) {
  registry.add("web_search", webSearch);
  registry.add("get_page", getPage);
  registry.add("get_page_image", getPageImage);
}

}  // namespace rk::tools
