/*
 * Writes a new named style from reference videos and registers the tool that does so. Each
 * reference is resolved or downloaded, probed and re-encoded small on a worker, then all of them
 * go to one "style_analyze" call whose Markdown answer is parsed, saved and summarised. Arguments,
 * the style name and the cloud client are checked before the first download, and the size and
 * length limits before the paid call. The style's folder is written after the answer has passed
 * its checks, so a refusal leaves at most cached downloads and encodes behind.
 */
#include "tools/style/style_tools.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <regex>
#include <variant>

#include "api/client.h"
#include "media/probe.h"
#include "store/paths.h"
#include "tools/host/ffmpeg_output.h"
#include "tools/net/ytdlp.h"
#include "tools/style/style_schema.h"
#include "tools/vision/ai_support.h"
#include "tools/vision/compact_encode.h"

namespace rk::tools {

// The name becomes a folder name under the project, so slashes, dots and blanks must not pass. One
// leading character plus 1 to 63 more gives the 2 to 64 range: "a" fails, "a1" passes, "-a" fails.
bool validStyleName(const std::string& name) {
  static const std::regex re("^[a-z0-9][a-z0-9_-]{1,63}$");
  return std::regex_match(name, re);
}

// The argument is the sum over all references, not the length of one. The limits are inclusive:
// 300 s gives 16 fps and 600 s gives 8, both 4,800 frames, while 3,600 s at 4 fps is 14,400.
int styleAnalysisFps(double total) {
  return total <= 300 ? 16 : total <= 600 ? 8 : 4;
}

namespace {

// The time in UTC with milliseconds. Seconds and milliseconds come from the same clock reading, so
// they cannot straddle a second; the remainder by 1000 keeps just the part within it, 5250 ms
// giving 250.
std::string isoNow() {
  const auto now = std::chrono::system_clock::now();
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  return buf;
}

// The seconds come from the source and stay 0 when the probe reports no duration; the bytes are
// those of the encoded copy, which is what counts against the payload limit.
struct PreparedReference {
  std::string path;  // what is sent
  double seconds = 0;
  std::uint64_t bytes = 0;
};

// Resolves (or downloads), probes and shrinks one reference. Blocking.
std::variant<PreparedReference, std::string> prepareReference(const ClientToolContext& ctx,
                                                              const std::string& ref,
                                                              std::size_t index) {
  // A reference is first taken as project media. One that resolves to a file that is gone is
  // treated like one that did not resolve, and falls through to the download.
  std::optional<std::string> src = ctx.store.resolveMediaRef(ref);
  if (src && !ctx.store.exists(*src)) src.reset();
  if (!src) {
    // The file name is a hash of the reference text, so the same reference finds its earlier
    // download and skips yt-dlp.
    const std::string out =
        ctx.store.prepareArtifact("style_dl/ref_" + media::shortHash(ref) + ".mp4");
    if (!ctx.store.exists(out)) {
      bool ok = false;
      // A refused URL leaves ok false and so ends in the same message as a failed download.
      if (!net::refuseYtdlpUrl(ref)) {
        // Both a successful run and the expected file are required, since the code below reads
        // that exact path. The format prefers a single file of at most 720 lines and falls back to
        // the best one.
        ok = net::runYtdlp(
                 ctx,
                 {"-f", "best[height<=720]/best", "--no-playlist", "-o", net::outputTemplate(out)},
                 ref)
                 .ok &&
             ctx.store.exists(out);
      }
      if (!ok) {
        return "reference " + std::to_string(index + 1) + ": could not download '" + ref +
               "' with yt-dlp. If this is a site yt-dlp can't handle (e.g. Instagram), download "
               "the video manually, import_media it, and pass its media id instead.";
      }
    }
    src = out;
  }
  PreparedReference p;
  const Json probe = media::probePath(*ctx.runner, *src);
  if (probe.contains("duration_s") && probe["duration_s"].is_number()) {
    p.seconds = probe["duration_s"].get<double>();
  }
  // Named after the source path, so a retry, or a second reference to the same file, reuses one
  // encode.
  const std::string enc =
      ctx.store.prepareArtifact("style_enc/" + media::shortHash(*src) + ".sent.mp4");
  // The height becomes 360 and the width follows the aspect ratio, rounded to an even number as
  // the H.264 encode needs: 1920x1080 becomes 640x360.
  if (!ctx.store.exists(enc)) {
    // A failed or killed encode leaves nothing, so the next call never reuses half a file.
    const CommandResult r =
        ffmpegToUploadFile(ctx.store, *ctx.runner, ctx.signal.get(),
                           {"-nostdin", "-i", *src, "-vf", "scale=-2:360", "-c:v", "libx264",
                            "-crf", "32", "-preset", "veryfast", "-c:a", "aac", "-b:a", "96k"},
                           enc);
    // Never the file itself in its place: it carries its tags (names, folders, a location).
    if (r.code != 0) {
      return "reference " + std::to_string(index + 1) +
             ": could not re-encode it to send: " + stderrExcerpt(r.stderr, 200);
    }
  }
  p.path = enc;
  p.bytes = ctx.store.byteSize(p.path).value_or(0);
  return p;
}

Task<Json> extractStyle(Json args, ToolContextPtr ctx) {
  using namespace style;
  if (!ctx || !ctx->runner) co_return notReadyResult();
  const std::vector<std::string> refs = textList(args, "references");
  const std::string name = textArg(args, "style_name");
  if (refs.empty()) co_return refusal("no references provided");
  if (refs.size() > STYLE_MAX_REFERENCES) {
    co_return refusal("too many references (" + std::to_string(refs.size()) + "); max 5");
  }
  if (!validStyleName(name)) {
    co_return refusal("style_name must be lowercase a-z0-9 with - or _ (2-64 chars)");
  }
  const std::string dirRef = std::string(INTERNAL_DIR) + "/styles/" + name;
  const std::string dir = joinPath({ctx->store.projectDir(), dirRef});
  // A style counts as taken when either its folder or a sibling "<name>.md" exists. The lambda
  // owns copies of what it reads, because it runs on another thread.
  auto taken = onWorker(
      [store = ctx->store, dir] { return store.exists(dir) || store.exists(dir + ".md"); });
  if (co_await std::move(taken)) {
    co_return refusal("style '" + name + "' already exists; choose another name");
  }
  // Asked for before any reference is prepared, so a missing cloud connection costs no download or
  // encode.
  auto client = cloudClient(*ctx);
  if (!client) co_return noCloudResult();

  std::vector<PreparedReference> prepared;
  std::uint64_t payload = 0;
  double total = 0;
  // References are prepared one after another, and the payload is checked after each, so a set
  // that is already too large stops before the next download.
  for (std::size_t i = 0; i < refs.size(); ++i) {
    auto prep = onWorker([ctx, ref = refs[i], i] { return prepareReference(*ctx, ref, i); });
    auto got = co_await std::move(prep);
    if (auto* error = std::get_if<std::string>(&got)) co_return refusal(*error);
    const PreparedReference p = std::get<PreparedReference>(got);
    payload += p.bytes;
    total += p.seconds;
    // The limit is 18 * 1024 * 1024 = 18,874,368 bytes, which the message gives in decimal
    // megabytes as 19.
    if (payload > STYLE_MAX_PAYLOAD_BYTES) {
      co_return refusal("reference payload " + fixed(payload / 1e6, 1) +
                        " MB exceeds the inline transport limit (19 MB). Trim references; a "
                        "GCS-backed long-video path is a planned follow-up.");
    }
    prepared.push_back(p);
  }
  if (total > STYLE_MAX_TOTAL_SECONDS) {
    co_return refusal("total reference length " + fixed(total, 0) +
                      "s exceeds the 1-hour cap (3600s); use fewer/shorter references");
  }
  const int fps = styleAnalysisFps(total);

  // The three stay in step: "v0" in the list of videos is the key of the first file in media, and
  // the first duration belongs to it.
  Json videos = Json::array(), durations = Json::array(), media = Json::object();
  for (std::size_t i = 0; i < prepared.size(); ++i) {
    const std::string key = "v" + std::to_string(i);
    auto mediaTask = aiMediaOfFile(*ctx, prepared[i].path, ".mp4");
    media[key] = co_await std::move(mediaTask);
    videos.push_back(key);
    durations.push_back(prepared[i].seconds);
  }
  Json result;
  try {
    auto call = client->callAiProxy(
        "style_analyze",
        {{"args",
          {{"fps", fps}, {"n", prepared.size()}, {"videos", videos}, {"durations", durations}}},
         {"media", media}},
        ctx->signal.get());
    const Json answer = co_await std::move(call);
    // An answer without a result becomes an empty object, which the check of "ok" below turns into
    // a refusal.
    result = answer.value("result", Json::object());
  } catch (const std::exception& e) {
    co_return refusal(e.what());
  }
  if (!result.value("ok", false)) {
    const std::string error = textOf(result, "error");
    co_return refusal(error.empty() ? "analyze stage failed" : error);
  }
  const std::string body = trim(textOf(result, "body"));
  if (body.empty()) co_return refusal("analyze stage produced empty output");

  // The parse serves the report alone: the body is saved as received, and a missing required
  // dimension gives a warning, not a refusal, so the paid answer is kept.
  const ParsedStyle parsed = parseStyleMarkdown(name, body);
  Json warnings = Json::array();
  if (!parsed.missing_required.empty()) {
    std::string names;
    for (const auto& id : parsed.missing_required) {
      // The parse yields ids; the warning shows the display names, looked up in the dimension
      // table.
      for (const auto& d : styleDimensions()) {
        if (id == d.id) names += (names.empty() ? "" : ", ") + std::string(d.displayName);
      }
    }
    warnings.push_back("generated style missing required dimension(s): " + names +
                       " (consider re-running or editing)");
  }
  const Json inputTokens = result.value("input_tokens", Json(nullptr));
  const Json outputTokens = result.value("output_tokens", Json(nullptr));
  const double payloadMb = roundTo(payload / 1e6, 2);
  const Json refsJson = refs;

  auto write = onWorker([store = ctx->store, dir, name, body, refsJson, fps, total, payloadMb,
                         inputTokens, outputTokens, n = prepared.size()]() -> int {
    const std::string now = isoNow();
    // For a new style there is no usable meta, so a fresh one starts at version 0 and this write
    // becomes version 1. If a valid meta has appeared since the name check, its count goes on: 3
    // leads to v4.md.
    Json meta = store.readJson(dir + "/meta.json", Json());
    if (!meta.is_object() || !meta.contains("current_version") ||
        !meta["current_version"].is_number_integer()) {
      meta = {{"name", name},
              {"current_version", 0},
              {"created_at", now},
              {"updated_at", now},
              {"versions", Json::array()}};
    }
    const int version = meta["current_version"].get<int>() + 1;
    // The text is kept twice, as the numbered version and as the current style.md. The meta that
    // names the version is written after both.
    store.writeProjectText(dir + "/versions/v" + std::to_string(version) + ".md", body);
    store.writeProjectText(dir + "/style.md", body);
    meta["current_version"] = version;
    meta["updated_at"] = now;
    // The check above covers just current_version, so the list itself may still be missing or of
    // another type, and appending needs an array.
    if (!meta["versions"].is_array()) meta["versions"] = Json::array();
    meta["versions"].push_back({{"version", version},
                                {"origin", "extraction"},
                                {"references", refsJson},
                                {"diff_summary", "extracted from " + std::to_string(n) +
                                                     " reference(s) (single Gemini pass)"},
                                {"timestamp", now}});
    store.writeProjectText(dir + "/meta.json", dumpText(meta, 2));
    const Json analyze = {{"fps", fps},
                          {"n_references", n},
                          {"total_seconds", roundTo(total, 1)},
                          {"payload_mb", payloadMb},
                          {"input_tokens", inputTokens},
                          {"output_tokens", outputTokens},
                          {"references", refsJson}};
    store.writeProjectText(dir + "/extraction/analyze.json", dumpText(analyze, 2));
    return version;
  });
  const int version = co_await std::move(write);

  Json present = Json::array();
  for (const auto& id : parsed.present_required) present.push_back(id);
  for (const auto& id : parsed.present_optional) present.push_back(id);
  co_return Json{
      {"ok", true},
      {"style_name", name},
      {"version", version},
      {"style_path", dirRef + "/style.md"},
      {"references", refsJson},
      {"metrics_summary",
       {{"fps", fps},
        {"total_seconds", roundTo(total, 1)},
        {"payload_mb", payloadMb},
        {"dimensions_present", present}}},
      {"draft_preview", body.substr(0, 1200)},
      {"cost", {{"analyze_input_tokens", inputTokens}, {"analyze_output_tokens", outputTokens}}},
      {"warnings", warnings}};
}

}  // namespace

void registerStyleTools(ClientToolRegistry& registry) {
  registry.add("extract_style", extractStyle);
}

}  // namespace rk::tools
