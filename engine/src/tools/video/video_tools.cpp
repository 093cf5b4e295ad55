/*
 * Answers questions about a local video by sending an encoded copy to a cloud model and
 * translating the times in its reply. Both tools take the same path: resolveVideo finds the file,
 * askVideoModel encodes it and asks, and the functions of answer_parse read the reply. When the
 * caller named a clip, times go from source seconds to project frames through the clip's
 * placement; otherwise they stay in seconds. A refusal travels as the Json side of a variant, so
 * callers must test for it before they take the value.
 */
#include "tools/video/video_tools.h"

#include <algorithm>
#include <cmath>

#include "api/client.h"
#include "edit/engine.h"
#include "media/probe.h"
#include "store/paths.h"
#include "timeline/helpers.h"
#include "tools/video/answer_parse.h"
#include "tools/vision/ai_support.h"
#include "tools/vision/compact_encode.h"

namespace rk::tools {

namespace {

using timeline::Clip;

// What resolveVideo settled on. clip is set only when the caller gave a clip_id, and its presence
// switches the results from seconds to frames; fps is the project's rate, not the file's. duration
// stays empty when the probe gave none.
struct VideoSource {
  std::string path;
  std::optional<Clip> clip;
  double fps = 30;
  std::optional<double> duration;
};

using Resolved = std::variant<VideoSource, Json>;
using Asked = std::variant<std::string, Json>;
// Built in place: converting a Json into these variants is ambiguous (Json converts to text).
Resolved refusedSource(Json j) {
  return Resolved(std::in_place_index<1>, std::move(j));
}
Asked refusedAsk(Json j) {
  return Asked(std::in_place_index<1>, std::move(j));
}

// Case is ignored, and the YouTube hosts match anywhere in the text, so a link pasted without its
// scheme is caught too.
bool looksLikeUrl(const std::string& ref) {
  std::string low = ref;
  std::transform(low.begin(), low.end(), low.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return low.rfind("http://", 0) == 0 || low.rfind("https://", 0) == 0 ||
         low.find("youtube.com") != std::string::npos || low.find("youtu.be") != std::string::npos;
}

// The video a question is about, or the refusal.
Task<Resolved> resolveVideo(Json args, ToolContextPtr ctx, std::string tool) {
  // clip_id decides the file when both are given, and media_ref then serves as a cross-check. A
  // URL in media_ref is refused even beside a valid clip_id, because that test comes first.
  const std::string ref = textArg(args, "media_ref");
  const std::string clipId = textArg(args, "clip_id");
  if (!ref.empty() && looksLikeUrl(ref)) {
    co_return refusedSource(
        refusal(tool + (tool == "video_ask" ? " now accepts" : " accepts") +
                " LOCAL FILE PATHS ONLY. Got URL: " + ref.substr(0, 120) +
                ". Call `download_video(url, output_name, ...)` first, then pass the local "
                "path returned by that tool."));
  }
  VideoSource src;
  if (!clipId.empty()) {
    timeline::Timeline tl;
    try {
      auto load = edit::loadTimeline(ctx->store);
      tl = co_await std::move(load);
    } catch (const std::exception& e) {
      co_return refusedSource(
          refusal(std::string("clip_id given but the timeline could not be read: ") + e.what()));
    }
    const auto found = timeline::findClip(tl, clipId);
    if (!found)
      co_return refusedSource(
          refusal("clip not found on the timeline (or it has no source media): " + clipId));
    if (!found.clip->media_ref || trim(*found.clip->media_ref).empty()) {
      co_return refusedSource(
          refusal("clip " + clipId + " has no source media (e.g. a text clip)."));
    }
    // Takes a copy, since tl ends with this block while src is returned.
    src.clip = *found.clip;
    // A rate of 0 must not get through: clipFrame multiplies seconds by it, so all times would
    // land on one frame. The default of 30 stays in that case.
    if (tl.canvas && tl.canvas->fps && *tl.canvas->fps > 0) src.fps = *tl.canvas->fps;
    const std::string clipRef = *found.clip->media_ref;
    // An empty media_ref gives no path here, which switches off the comparison that follows.
    auto resolve = onWorker(
        [ctx, clipRef, ref]() -> std::pair<std::optional<std::string>, std::optional<std::string>> {
          return {ctx->store.resolveRef(clipRef),
                  ref.empty() ? std::nullopt : ctx->store.resolveMediaRef(ref)};
        });
    const auto [clipPath, refPath] = co_await std::move(resolve);
    // Compares resolved paths rather than the references, so an asset id and a filename of the
    // same file agree. A media_ref that resolves to nothing is not a mismatch; the clip's file is
    // used.
    if (!ref.empty() && refPath && clipPath && *refPath != *clipPath) {
      co_return refusedSource(refusal("clip_id " + clipId + " references " + clipRef +
                                      ", which does not match media_ref " + ref + "."));
    }
    if (!clipPath || !ctx->store.exists(*clipPath)) {
      co_return refusedSource(
          refusal("local file not found: " + clipRef +
                  ". Pass a library asset id (media_...), a library filename, or a "
                  "project-relative path. To probe a URL, call `download_video` first, then "
                  "pass the local path it returns."));
    }
    src.path = *clipPath;
  } else if (ref.empty()) {
    co_return refusedSource(
        refusal("provide media_ref (a library asset) or clip_id (a placed timeline clip)."));
  } else {
    auto resolve = onWorker([ctx, ref] { return ctx->store.resolveMediaRef(ref); });
    const auto path = co_await std::move(resolve);
    if (!path || !ctx->store.exists(*path)) {
      co_return refusedSource(
          refusal("local file not found: " + ref +
                  ". Pass a library asset id (media_...), a library filename, or a "
                  "project-relative path. To probe a URL, call `download_video` first, then "
                  "pass the local path it returns."));
    }
    src.path = *path;
  }
  auto probe = onWorker([ctx, path = src.path] { return media::probePath(*ctx->runner, path); });
  const Json p = co_await std::move(probe);
  // A missing ok counts as success. Without a numeric duration_s the duration stays empty and the
  // tools go on without it.
  if (p.value("ok", true) && p.contains("duration_s") && p["duration_s"].is_number()) {
    src.duration = p["duration_s"].get<double>();
  }
  co_return Resolved(std::in_place_index<0>, std::move(src));
}

// The project frame of a source time through the clip's trim, speed and position; nothing
// outside the clip's visible span.
std::optional<long long> clipFrame(const Clip& clip, double fps, double seconds) {
  // Example: timeline_in 100, source_in 30, speed 2 and 30 fps put second 3 at 100 + (90 - 30) / 2
  // = frame 130. source_in is thus counted in frames at the project rate.
  const double tin = static_cast<double>(clip.timeline_in.value_or(0));
  const double tout = static_cast<double>(clip.timeline_out.value_or(0));
  const double sin = static_cast<double>(clip.source_in.value_or(0));
  // An absent or non-positive speed counts as 1, which also keeps the division defined.
  const double speed = clip.speed && *clip.speed > 0 ? *clip.speed : 1;
  const double f = tin + (seconds * fps - sin) / speed;
  // Tested before rounding, with both ends included: for a timeline_out of 200, 200.0 passes and
  // 200.2 does not, although it would round to 200.
  if (f < tin || f > tout) return std::nullopt;
  return static_cast<long long>(std::floor(f + 0.5));
}

// For 2000 seconds this gives "2000s = 33.3 min, cap 1800s = 30 min". The cap is written out as
// text, so it has to be changed together with VIDEO_ANALYSIS_MAX_SECONDS.
std::string limitText(double seconds) {
  return fixed(seconds, 0) + "s = " + fixed(seconds / 60, 1) + " min, cap 1800s = 30 min";
}

// Added to the video_ask prompt because the reply is free text that citedTimes scans afterwards;
// the forms asked for here are ones its patterns read.
const char* TIMESTAMP_RULE =
    "\n\n---\nTIMESTAMP FORMAT \xE2\x80\x94 STRICT: whenever you cite a moment in the video, write "
    "it as MM:SS.sss with THREE decimal digits of seconds (millisecond precision). Valid examples: "
    "'00:03.480', '01:24.567', '12:08.012'. For values >= 1 hour use H:MM:SS.sss (e.g. "
    "'1:02:04.250'). DO NOT write bare 'MM:SS' (e.g. '01:24'), single-digit fractions ('01:24.5'), "
    "or vague phrases like 'around 1:24'. DO NOT round to quarter-seconds out of habit "
    "\xE2\x80\x94 "
    "if the moment is at 01:24.567, write 01:24.567, not 01:24.500.";

// Used by video_ask only. momentPrompt carries its own shorter wording of the same rule, so a
// change of meaning belongs in both.
const char* VISUAL_ONLY_BLOCK =
    "\n\n---\nVISUAL-ONLY MODE \xE2\x80\x94 STRICT:\n"
    "Judge ONLY the pixels rendered into the frame. Ignore the audio track entirely: narration, "
    "voice-over, music, sound effects, and any captions or subtitles that come from the audio "
    "track or the player. Count text as on-screen only when it is burned into the picture "
    "(lower-thirds, title cards, watermarks, logos, broadcast banners, mission patches, "
    "hard-coded subtitles).";

// Encodes and asks; the model's text, or the refusal.
Task<Asked> askVideoModel(ToolContextPtr ctx, std::string path, VideoEncodeOptions encode,
                          Json callArgs) {
  // Checked before the encode, so no encoding work is spent when there is no cloud client.
  auto client = cloudClient(*ctx);
  if (!client) co_return refusedAsk(noCloudResult());
  auto enc = onWorker([ctx, path, encode]() -> Asked {
    // An encoder failure is caught inside the worker call and handed back as a refusal, so the
    // caller sees the same variant either way.
    try {
      return Asked(std::in_place_index<0>, encodeVideoForGemini(*ctx, path, encode));
    } catch (const std::exception& e) {
      return refusedAsk(refusal(e.what()));
    }
  });
  auto encoded = co_await std::move(enc);
  if (auto* refused = std::get_if<Json>(&encoded)) co_return refusedAsk(*refused);
  auto mediaTask = aiMediaOfFile(*ctx, std::get<std::string>(encoded), ".mp4");
  Json sent = co_await std::move(mediaTask);
  Json media = {{"video", std::move(sent)}};
  try {
    api::RetryOptions retry;
    retry.transientRetries = 1;
    auto call = client->callAiProxy("vision_video", {{"args", callArgs}, {"media", media}},
                                    ctx->signal.get(), retry);
    const Json answer = co_await std::move(call);
    // A reply without a result becomes an empty object, whose missing ok reads as false. It
    // therefore ends as "video model failed", not as an empty success.
    const Json result = answer.value("result", Json::object());
    if (!result.value("ok", false)) {
      const std::string error = textOf(result, "error");
      co_return refusedAsk(refusal(error.empty() ? "video model failed" : error));
    }
    co_return Asked(std::in_place_index<0>, textOf(result, "text"));
  } catch (const std::exception& e) {
    co_return refusedAsk(refusal(e.what()));
  }
}

std::string reasoningMode(const Json& args) {
  const std::string mode = textArg(args, "reasoning_mode");
  return mode.empty() ? "off" : mode;
}

// The window is in source seconds even when a clip is named, and only that stretch is encoded. The
// response text keeps the model's own times, counted from the window's start; timestamps_found
// holds the converted ones.
Task<Json> videoAsk(Json args, ToolContextPtr ctx) {
  if (!ctx || !ctx->runner) co_return notReadyResult();
  const std::string prompt = textOf(args, "prompt");
  auto resolving = resolveVideo(args, ctx, "video_ask");
  auto resolved = co_await std::move(resolving);
  if (auto* refused = std::get_if<Json>(&resolved)) co_return *refused;
  const VideoSource src = std::get<VideoSource>(resolved);

  const auto startArg = numArg(args, "start_seconds");
  const auto endArg = numArg(args, "end_seconds");
  std::optional<std::pair<double, double>> window;
  if (startArg || endArg) {
    const double start = std::max(0.0, startArg.value_or(0));
    // A missing end means the end of the video. If the duration is unknown as well, end becomes 0
    // and the window is refused by the check that follows.
    double end = endArg ? *endArg : src.duration.value_or(0);
    // Cuts the window to the file, so the length check and the reported window_s use the real end:
    // 90 in a 60 s video becomes 60.
    if (src.duration) end = std::min(end, *src.duration);
    if (end <= start) {
      co_return refusal(
          "invalid window: end_seconds must be greater than start_seconds (got start=" +
          fixed(start, 3) + ", end=" + fixed(end, 3) + ").");
    }
    window = std::make_pair(start, end);
  }
  // The cap applies to the window, so a two-hour video passes with a ten-minute window. Without a
  // window, an unknown duration counts as 0.
  const double length = window ? window->second - window->first : src.duration.value_or(0);
  const Json durationJson = src.duration ? Json(*src.duration) : Json(nullptr);
  if (length > VIDEO_ANALYSIS_MAX_SECONDS) {
    co_return Json{{"ok", false},
                   {"error", "too long for video_ask (" + limitText(length) +
                                 "). Pass a shorter start_seconds/end_seconds window."},
                   {"video_duration_s", durationJson}};
  }
  std::string fullPrompt = prompt + TIMESTAMP_RULE;
  if (notFalse(args, "visual_only")) fullPrompt += VISUAL_ONLY_BLOCK;
  VideoEncodeOptions encode{VIDEO_ANALYSIS_FPS, VIDEO_ANALYSIS_HEIGHT, false,
                            std::nullopt,       std::nullopt,          "gemini"};
  if (window) {
    encode.start = window->first;
    encode.end = window->second;
  }
  auto asking = askVideoModel(ctx, src.path, encode,
                              {{"prompt", fullPrompt},
                               {"fps", VIDEO_ANALYSIS_FPS},
                               {"reasoning_mode", reasoningMode(args)},
                               {"tool_name", "video_ask"},
                               {"video", "video"},
                               {"max_output_tokens", VIDEO_MAX_OUTPUT_TOKENS}});
  auto asked = co_await std::move(asking);
  if (auto* refused = std::get_if<Json>(&asked)) co_return *refused;
  const std::string text = std::get<std::string>(asked);

  // The encode of a window starts at the window: its times count from there.
  const double offset = window ? window->first : 0;
  Json found = Json::array();
  for (const auto& t : video::citedTimes(text)) {
    // Example: with a window starting at 60, a cited 00:05.250 is source second 65.25.
    const double source = roundTo(t.seconds + offset, 3);
    if (src.clip) {
      // A time outside the clip's visible span has no project frame and is left out of the list,
      // though it still stands in the response text.
      if (auto frame = clipFrame(*src.clip, src.fps, source)) {
        found.push_back({{"text", t.text}, {"frame", *frame}});
      }
    } else {
      found.push_back({{"text", t.text}, {"seconds", source}});
    }
  }
  co_return Json{
      {"ok", true},
      {"response", text},
      {"timing", src.clip ? "project_frames" : "source_seconds"},
      {"timestamps_found", found},
      {"video_duration_s", durationJson},
      {"window_s", window ? Json::array({window->first, window->second}) : Json(nullptr)}};
}

// The answer format is a contract with parseMoment. The Moment heading, the Shot headers and the
// labels Why, Timestamp, What is in frame, On-screen text and Tone/mood are matched by name there,
// so a renamed label has to change in both places.
std::string momentPrompt(const std::string& query, std::optional<double> duration,
                         bool visualOnly) {
  std::string p =
      "Find the single best contiguous moment in this video for the following intent, and "
      "describe it shot by shot.\n\nINTENT: " +
      query + "\n\n";
  // The length is given in plain seconds and in the notation the answer must use: 95.5 appears as
  // 95.500 and as 01:35.500. parseMoment gets the same duration and passes over a moment that ends
  // more than half a second beyond it.
  if (duration) {
    p += "The video is exactly " + fixed(*duration, 3) +
         " seconds long (=" + video::mmss(*duration) +
         " in MM:SS). All timestamps MUST be within [00:00, " + video::mmss(*duration) + "].\n\n";
  }
  if (visualOnly) {
    p += "Judge only what is visible in the frame; ignore the audio track entirely.\n\n";
  }
  p += "Rank candidate moments by editorial quality, not by order of appearance: prefer a clear, "
       "well-composed window free of overlays, with at least 2 s of content.\n\n"
       "Answer in exactly this format:\n"
       "## Moment 1  MM:SS.sss \xE2\x80\x93 MM:SS.sss\n"
       "**Why:** one or two sentences.\n\n"
       "**Shot 1**\n"
       "- **Timestamp:** MM:SS.sss \xE2\x80\x93 MM:SS.sss\n"
       "- **What is in frame:** ...\n"
       "- **On-screen text:** ... (or 'none')\n"
       "- **Tone/mood:** 2-3 words\n\n"
       "List the shots strictly in chronological order, back to back from the moment's start to "
       "its end, starting a new shot at every cut or angle change. Write every timestamp as "
       "MM:SS.sss. Begin with \"## Moment 1\" and output only that block.";
  return p;
}

// Takes no window: the whole source file is encoded and a known duration must fit the cap, even if
// the clip shows only part of it. The moment found is mapped onto the clip afterwards and may fall
// outside it.
Task<Json> videoFindMoment(Json args, ToolContextPtr ctx) {
  if (!ctx || !ctx->runner) co_return notReadyResult();
  const std::string query = textOf(args, "query");
  auto resolving = resolveVideo(args, ctx, "video_find_moment");
  auto resolved = co_await std::move(resolving);
  if (auto* refused = std::get_if<Json>(&resolved)) co_return *refused;
  const VideoSource src = std::get<VideoSource>(resolved);
  const Json durationJson = src.duration ? Json(*src.duration) : Json(nullptr);
  if (src.duration && *src.duration > VIDEO_ANALYSIS_MAX_SECONDS) {
    co_return Json{
        {"ok", false},
        {"error", "video too long for video_find_moment (" + limitText(*src.duration) + ")."},
        {"video_duration_s", durationJson}};
  }
  auto asking =
      askVideoModel(ctx, src.path,
                    VideoEncodeOptions{VIDEO_ANALYSIS_FPS, VIDEO_ANALYSIS_HEIGHT, false,
                                       std::nullopt, std::nullopt, "gemini"},
                    {{"prompt", momentPrompt(query, src.duration, notFalse(args, "visual_only"))},
                     {"fps", 1},
                     {"reasoning_mode", reasoningMode(args)},
                     {"tool_name", "video_find_moment"},
                     {"video", "video"},
                     {"max_output_tokens", VIDEO_MAX_OUTPUT_TOKENS}});
  auto asked = co_await std::move(asking);
  if (auto* refused = std::get_if<Json>(&asked)) co_return *refused;
  const std::string text = std::get<std::string>(asked);
  const auto moment = video::parseMoment(text, src.duration);

  Json moments = Json::array();
  if (moment) {
    // The peak is the midpoint in source seconds, not something the model reports: a moment from
    // 10 to 16 gives 13.
    const double peak = (moment->start + moment->end) / 2;
    if (src.clip) {
      const Clip& c = *src.clip;
      auto a = clipFrame(c, src.fps, moment->start);
      auto b = clipFrame(c, src.fps, moment->end);
      // A moment that only partly shows is clamped to the visible span.
      const long long tin = c.timeline_in.value_or(0), tout = c.timeline_out.value_or(0);
      const double speed = c.speed && *c.speed > 0 ? *c.speed : 1;
      // The same mapping as clipFrame without its bounds test and rounding, so that times outside
      // the span can still be compared with it. The two formulas must stay alike, or the overlap
      // test and the frames would disagree.
      auto raw = [&](double s) {
        return tin + (s * src.fps - static_cast<double>(c.source_in.value_or(0))) / speed;
      };
      // Touching ends count as overlap. A moment wholly outside the clip leaves moments empty, and
      // raw_text stays null because the answer itself was parsed.
      if (raw(moment->end) >= tin && raw(moment->start) <= tout) {
        // Example: on a clip at frames 100 to 200, a moment that maps to 80 to 150 has no start
        // frame of its own and is reported as 100 to 150.
        const long long sf =
            a ? *a : std::clamp<long long>(std::llround(raw(moment->start)), tin, tout);
        const long long ef =
            b ? *b : std::clamp<long long>(std::llround(raw(moment->end)), tin, tout);
        // The peak can lie outside the span although the moment overlaps it. A moment mapping to
        // 20 to 120 on a clip at 100 to 200 peaks at 70, so the middle of the clamped range is
        // used: (100 + 120) / 2 = 110.
        auto pf = clipFrame(c, src.fps, peak);
        Json shots = Json::array();
        for (const auto& s : moment->shots) {
          // Shots that miss the visible span are dropped and the rest are clamped to it, so
          // reported frames stay between timeline_in and timeline_out.
          if (raw(s.out) < tin || raw(s.in) > tout) continue;
          shots.push_back(
              {{"in_frame", std::clamp<long long>(std::llround(raw(s.in)), tin, tout)},
               {"out_frame", std::clamp<long long>(std::llround(raw(s.out)), tin, tout)},
               {"description", s.description}});
        }
        moments.push_back({{"start_frame", sf},
                           {"end_frame", ef},
                           {"peak_frame", pf ? *pf : (sf + ef) / 2},
                           {"why", moment->why},
                           {"shots", shots}});
      }
    } else {
      Json shots = Json::array();
      for (const auto& s : moment->shots) {
        shots.push_back({{"in_s", s.in}, {"out_s", s.out}, {"description", s.description}});
      }
      moments.push_back({{"start_s", roundTo(moment->start, 3)},
                         {"end_s", roundTo(moment->end, 3)},
                         {"peak_s", roundTo(peak, 3)},
                         {"why", moment->why},
                         {"shots", shots}});
    }
  }
  // ok is true even when no moment could be read. moments is then empty and raw_text carries the
  // first 1500 bytes of the answer, so the caller can still see what the model said.
  co_return Json{{"ok", true},
                 {"timing", src.clip ? "project_frames" : "source_seconds"},
                 {"moments", moments},
                 {"video_duration_s", durationJson},
                 {"raw_text", moment ? Json(nullptr) : Json(text.substr(0, 1500))}};
}

}  // namespace

void registerVideoTools(ClientToolRegistry& registry) {
  // These names also appear inside the functions, as tool_name and as the argument resolveVideo
  // puts in its refusals and compares to choose its wording, so rename them together.
  registry.add("video_ask", videoAsk);
  registry.add("video_find_moment", videoFindMoment);
}

}  // namespace rk::tools
