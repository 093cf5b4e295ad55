/*
 * Answers three tools by running yt-dlp and turning what it prints or writes into JSON replies.
 * Each handler checks its arguments first, hands the blocking work to a worker through onWorker,
 * and awaits the reply. A metadata lookup and an enriched search share fetchMetadata and its
 * mutex-guarded cache, so an address looked up by one is answered from memory for the other. A
 * download goes further: yt-dlp writes the file into the store, the file is probed and measured,
 * and only then is it registered in the library under the id the reply carries.
 */
#include "tools/net/net_tools.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <thread>

#include "media/probe.h"
#include "store/paths.h"
#include "tools/host/ffmpeg_output.h"
#include "tools/net/metadata.h"
#include "tools/net/ytdlp.h"
#include "tools/vision/ai_support.h"
#include "tools/vision/compact_encode.h"
#include "tools/web/library_file.h"

namespace rk::tools {

namespace {

using net::runYtdlp;

// Only formats fetched over http(s), HLS or DASH: those go through the egress proxy, while
// others (rtsp, rtmp, mms, ...) would have ffmpeg open its own connection to wherever a page
// points.
#define RK_WEB_PROTOCOL "[protocol~='^(https?|m3u8(_native)?|http_dash_segments(_generator)?)$']"
// yt-dlp tries the alternatives between slashes from left to right, and "+" merges a video stream
// with an audio one. MP4 with M4A at up to 720 lines comes first; the later alternatives give up
// the container and then the height limit, so a larger video is still possible.
constexpr const char* WITH_AUDIO_FORMAT =
    "bv*[height<=720][ext=mp4]" RK_WEB_PROTOCOL "+ba[ext=m4a]" RK_WEB_PROTOCOL
    "/bv*[height<=720]" RK_WEB_PROTOCOL "+ba" RK_WEB_PROTOCOL
    "/b[height<=720][ext=mp4]" RK_WEB_PROTOCOL "/b[ext=mp4]" RK_WEB_PROTOCOL "/bv*" RK_WEB_PROTOCOL
    "+ba" RK_WEB_PROTOCOL "/b" RK_WEB_PROTOCOL;
// The first two alternatives ask for no separate audio, but the later ones may bring a soundtrack
// along. The reply's has_audio therefore comes from the probe, not from the request.
constexpr const char* VIDEO_ONLY_FORMAT =
    "bv*[height<=720][ext=mp4]" RK_WEB_PROTOCOL "/bv*[height<=720]" RK_WEB_PROTOCOL
    "/bv*[ext=mp4]" RK_WEB_PROTOCOL "+ba[ext=m4a]" RK_WEB_PROTOCOL "/b[ext=mp4]" RK_WEB_PROTOCOL
    "/bv*" RK_WEB_PROTOCOL "+ba" RK_WEB_PROTOCOL "/b" RK_WEB_PROTOCOL;
#undef RK_WEB_PROTOCOL

// The process-wide metadata cache, keyed by address.
std::mutex metadataMu;
// Hold metadataMu while using the returned reference. Entries last as long as the process, and
// failures are not stored, so a failed address is tried afresh next time.
std::map<std::string, Json>& metadataCache() {
  static std::map<std::string, Json> cache;
  return cache;
}

// {ok, cached, metadata} or {ok false, error, url}. Blocking.
Json fetchMetadata(const ClientToolContext& ctx, const std::string& url) {
  {
    // The lock covers just the lookup and is released before yt-dlp runs; otherwise the parallel
    // fetches of a search would wait for one another. Two callers that miss on the same address at
    // once both fetch it, and the later one overwrites the entry.
    std::lock_guard lock(metadataMu);
    auto it = metadataCache().find(url);
    if (it != metadataCache().end()) {
      return {{"ok", true}, {"cached", true}, {"metadata", it->second}};
    }
  }
  if (auto why = net::refuseYtdlpUrl(url)) return {{"ok", false}, {"error", *why}, {"url", url}};
  // The final true demands output: an exit code of 0 with blank stdout counts as a failure and
  // moves on to the next client.
  const auto run = runYtdlp(
      ctx, {"--dump-single-json", "--skip-download", "--no-playlist", "--no-warnings"}, url, true);
  if (!run.ok) {
    // With blank stderr, failureExcerpt would fall back to stdout, which here may hold a piece of
    // JSON rather than a message, so a fixed text is used.
    const std::string err = trim(run.result.stderr).empty()
                                ? std::string("yt-dlp failed")
                                : net::failureExcerpt(run.result, 500, "yt-dlp failed");
    return {{"ok", false}, {"error", err}, {"url", url}};
  }
  Json info;
  try {
    info = Json::parse(run.result.stdout);
  } catch (const std::exception& e) {
    return {{"ok", false}, {"error", std::string("yt-dlp JSON parse failed: ") + e.what()}};
  }
  // Valid JSON that is not an object, such as null, is replaced by an empty object, so
  // curateMetadata is handed an object in either case.
  Json curated = net::curateMetadata(url, info.is_object() ? info : Json::object());
  std::lock_guard lock(metadataMu);
  metadataCache()[url] = curated;
  return {{"ok", true}, {"cached", false}, {"metadata", curated}};
}

Task<Json> videoGetMetadata(Json args, ToolContextPtr ctx) {
  if (!ctx || !ctx->runner) co_return notReadyResult();
  const std::string url = textArg(args, "url");
  if (url.empty()) co_return refusal("url is required.");
  auto work = onWorker([ctx, url] { return fetchMetadata(*ctx, url); });
  co_return co_await std::move(work);
}

Task<Json> youtubeSearch(Json args, ToolContextPtr ctx) {
  if (!ctx || !ctx->runner) co_return notReadyResult();
  const std::string query = textArg(args, "query");
  if (query.empty()) co_return refusal("query is required.");
  long long n = intArg(args, "n").value_or(0);
  // A missing n and an explicit 0 both mean 5. Other values are clamped: -3 becomes 1 and 100
  // becomes 25.
  if (n == 0) n = 5;
  n = std::clamp(n, 1LL, 25LL);
  const bool enrich = notFalse(args, "enrich");
  const Json beatId = args.contains("beat_id") ? args["beat_id"] : Json(nullptr);
  // The return type is spelled out because a lambda cannot deduce one from the braced lists it
  // returns.
  auto work = onWorker([ctx, query, n, enrich, beatId]() -> Json {
    // The search term goes after "--": a query that begins with "-" is never an option.
    const auto run = runYtdlp(
        *ctx, {"--dump-single-json", "--flat-playlist", "--skip-download", "--no-warnings"},
        "ytsearch" + std::to_string(n) + ":" + query, true);
    if (!run.ok) {
      return {{"ok", false},
              {"query", query},
              {"error", "ytsearch failed: " + net::failureExcerpt(run.result, 300, "no output")}};
    }
    Json info;
    try {
      info = Json::parse(run.result.stdout);
    } catch (const std::exception& e) {
      return {{"ok", false},
              {"query", query},
              {"error", std::string("ytsearch JSON parse failed: ") + e.what()}};
    }
    Json results = Json::array();
    if (info.is_object() && info.contains("entries") && info["entries"].is_array()) {
      for (const auto& e : info["entries"]) {
        if (!e.is_object()) continue;
        std::string url = textOf(e, "url");
        const std::string id = textOf(e, "id");
        // Flat entries may carry just an id, from which the watch address is built. An entry with
        // neither is dropped, so result_count can be lower than n.
        if (url.empty() && !id.empty()) url = "https://www.youtube.com/watch?v=" + id;
        if (url.empty()) continue;
        // The default covers a missing key, while the null test also catches a key present with a
        // null value; both fall through to uploader.
        Json channel = e.value("channel", Json(nullptr));
        if (channel.is_null()) channel = e.value("uploader", Json(nullptr));
        results.push_back({{"url", url},
                           {"title", e.value("title", Json(nullptr))},
                           {"channel", channel},
                           {"duration_s", e.value("duration", Json(nullptr))},
                           {"is_short", false}});
      }
    }
    if (enrich && !results.empty()) {
      // One yt-dlp per hit at the same time; each keeps its own client rotation.
      std::vector<Json> fetched(results.size());
      // fetched already has its full size, so each thread writes its own element without a lock
      // and nothing is reallocated under it.
      std::vector<std::thread> threads;
      for (std::size_t i = 0; i < results.size(); ++i) {
        // i is captured by value because the loop goes on changing it. The rest is captured by
        // reference, which holds because the threads are joined before those locals go away.
        threads.emplace_back([&, i] {
          // An exception leaving a thread would end the whole process, so it becomes a failure
          // record for this hit alone.
          try {
            fetched[i] = fetchMetadata(*ctx, results[i]["url"].get<std::string>());
          } catch (const std::exception& e) {
            fetched[i] = {{"ok", false}, {"error", e.what()}};
          }
        });
      }
      for (auto& t : threads) t.join();
      // Hits keep their search order whichever thread finished first. A failed lookup marks its
      // own hit through metadata_error and leaves the overall reply ok.
      for (std::size_t i = 0; i < results.size(); ++i) {
        if (fetched[i].value("ok", false)) {
          results[i]["metadata"] = net::slimMetadata(fetched[i]["metadata"]);
          results[i]["metadata_error"] = nullptr;
        } else {
          const std::string err = textOf(fetched[i], "error");
          results[i]["metadata"] = nullptr;
          results[i]["metadata_error"] = err.empty() ? "unknown" : err;
        }
      }
    } else {
      // Both keys are set to null so that a hit has the same shape with and without enrichment.
      for (auto& r : results) {
        r["metadata"] = nullptr;
        r["metadata_error"] = nullptr;
      }
    }
    return {{"ok", true},         {"query", query},     {"result_count", results.size()},
            {"results", results}, {"enriched", enrich}, {"beat_id", beatId}};
  });
  co_return co_await std::move(work);
}

Task<Json> downloadVideo(Json args, ToolContextPtr ctx) {
  if (!ctx || !ctx->runner) co_return notReadyResult();
  const std::string url = textArg(args, "url");
  const std::string name = textArg(args, "output_name");
  if (url.empty()) co_return refusal("url is required.");
  if (auto bad = badOutputName(name)) co_return refusal(*bad);
  if (auto why = net::refuseYtdlpUrl(url)) co_return refusal(*why);
  const bool withAudio = isTrue(args, "with_audio");
  const auto start = numArg(args, "start_s");
  const auto end = numArg(args, "end_s");
  // Stays empty unless both ends are given and end_s is greater than start_s. In the other cases
  // the whole video is fetched, and note tells the caller when a given bound was ignored.
  std::optional<std::pair<double, double>> window;
  Json note = nullptr;
  if (start.has_value() != end.has_value()) {
    note =
        "only one of start_s/end_s was provided; downloaded the FULL video. Omit BOTH for the "
        "whole video, or pass BOTH for a sub-window.";
  } else if (start && end) {
    if (*end <= *start) {
      note =
          "requested window was empty/inverted; downloaded the FULL video instead. For a "
          "sub-window pass start_s < end_s; omit both for the whole video.";
    } else {
      window = std::make_pair(*start, *end);
    }
  }

  // What the worker hands back to the coroutine. A non-empty error means failure, and probe is
  // then left unset.
  struct Fetched {
    std::string path;
    std::string error;
    Json probe;
  };
  auto work = onWorker([ctx, url, name, withAudio, window]() -> Fetched {
    Fetched f;
    f.path = ctx->store.prepareArtifact("downloads/" + name);
    std::vector<std::string> opts;
    if (net::supportsJsRuntimes(*ctx)) opts.insert(opts.end(), {"--js-runtimes", "node"});
    opts.insert(opts.end(), {"-f", withAudio ? WITH_AUDIO_FORMAT : VIDEO_ONLY_FORMAT,
                             "--merge-output-format", "mp4"});
    // The leading "*" makes yt-dlp read the value as a time range instead of a chapter title
    // pattern: 12 and 20 give "*12.00-20.00".
    if (window) {
      opts.insert(opts.end(), {"--download-sections",
                               "*" + fixed(window->first, 2) + "-" + fixed(window->second, 2)});
    }
    // Without --force-overwrites, yt-dlp would keep a file left by an earlier download of the same
    // output_name and still exit 0, and the old video would be taken for the new one.
    opts.insert(opts.end(), {"-o", net::outputTemplate(f.path), "--no-playlist", "--no-warnings",
                             "--force-overwrites"});
    const auto run = runYtdlp(*ctx, opts, url);
    // An exit code of 0 is not enough: the file must also exist at the expected path.
    if (!run.ok || !ctx->store.exists(f.path)) {
      f.error = net::failureExcerpt(run.result, 500, "yt-dlp failed");
      return f;
    }
    f.probe = media::probePath(*ctx->runner, f.path);
    return f;
  });
  const Fetched f = co_await std::move(work);
  if (!f.error.empty()) co_return refusal(f.error);
  const Json& probe = f.probe;
  // A missing or non-numeric duration counts as 0, which fails the window check below but passes
  // for a full download.
  const double actual = probe.value("duration_s", Json(nullptr)).is_number()
                            ? probe["duration_s"].get<double>()
                            : 0.0;
  if (window) {
    const double requested = window->second - window->first;
    // The limit is half a second, or a quarter of the request when that is shorter: an 8 s window
    // needs 0.5 s, a 1 s window 0.25 s. Returning here, before registerProducedFile, keeps the
    // clip out of the library.
    if (actual < std::min(0.5, requested / 4)) {
      co_return Json{{"ok", false},
                     {"error", "yt-dlp produced a near-empty clip (actual_duration=" +
                                   fixed(actual, 2) + "s, requested=" + fixed(requested, 2) +
                                   "s). Likely an out-of-bounds section. Try a different window."},
                     {"video_duration_s", nullptr}};
    }
  }
  auto sizeTask = onWorker([store = ctx->store, path = f.path] { return store.byteSize(path); });
  const auto size = co_await std::move(sizeTask);
  auto reg = registerProducedFile(*ctx, f.path, name, media::MediaKind::Video,
                                  Json{{"added_by", "download_video"}, {"url", url}}, false);
  const import::LibEntry entry = co_await std::move(reg);
  const Json video = probe.value("video", Json(nullptr));
  // Yields null when the probe found no video object, so width, height and fps stay in the reply
  // as nulls.
  auto videoField = [&](const char* key) {
    return video.is_object() ? video.value(key, Json(nullptr)) : Json(nullptr);
  };
  Json result = {{"ok", true},
                 {"media_ref", entry.id},
                 {"size_bytes", size ? Json(*size) : Json(nullptr)},
                 {"duration_s", probe.value("duration_s", Json(nullptr))},
                 {"width", videoField("width")},
                 {"height", videoField("height")},
                 {"fps", videoField("fps")},
                 {"has_audio", probe.value("has_audio", false)},
                 {"metadata", probe},
                 {"actual_duration_s", actual},
                 {"video_duration_s", nullptr}};
  if (!note.is_null()) result["note"] = note;
  co_return result;
}

}  // namespace

void registerNetTools(ClientToolRegistry& registry) {
  registry.add("download_video", downloadVideo);
  registry.add("video_get_metadata", videoGetMetadata);
  registry.add("youtube_search", youtubeSearch);
}

}  // namespace rk::tools
