/*
 * Builds caption clips from a subtitle file or from spoken audio. addCaptions loads the timeline
 * and either hands over to subtitleCaptions or transcribes the clips of the audio tracks and maps
 * the words from source seconds to project frames. Both paths make cues, fit their spans, pair the
 * fitted spans with text again and end in place, which makes the single edit. Bad input and
 * missing speech are answered with a refusal before that edit, so the timeline is then unchanged.
 */
#include "tools/caption/caption_tools.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "edit/engine.h"
#include "lib/text.h"
#include "timeline/caption_chunk.h"
#include "timeline/document_json.h"
#include "timeline/frames.h"
#include "timeline/structure.h"
#include "timeline/subtitle_parse.h"
#include "timeline/text_patch.h"
#include "timeline_text/case_mapping.h"
#include "tools/host/apply.h"
#include "tools/transcript/transcribe.h"

namespace rk::tools {

namespace {

using timeline::CaptionSpan;
using timeline::CaptionWord;

// Centred, low in the frame: text otherwise renders dead centre, which suits a title.
const Json CAPTION_DEFAULT_POSITION = {{"x", 0.5}, {"y", 0.9}};

struct Cue {
  std::string text;
  double in = 0, out = 0;  // project frames, not yet rounded
};

std::optional<double> numberArg(const Json& args, const char* key) {
  if (!args.contains(key) || !args[key].is_number()) return std::nullopt;
  return args[key].get<double>();
}

// The caller's transform with the default position under the caller's own position fields.
Json captionTransform(const Json& requested) {
  Json t = requested.is_object() ? requested : Json::object();
  // Merged field by field, so a caller's position of only y 0.2 still gets x 0.5. Other transform
  // fields pass through unchanged.
  Json position = CAPTION_DEFAULT_POSITION;
  if (t.contains("position") && t["position"].is_object()) {
    for (auto it = t["position"].begin(); it != t["position"].end(); ++it) {
      position[it.key()] = it.value();
    }
  }
  t["position"] = position;
  return t;
}

// Step 11: each fitted span takes the text of the next cue that does not start before it.
std::vector<std::pair<CaptionSpan, std::string>> pairSpans(const std::vector<CaptionSpan>& spans,
                                                           const std::vector<Cue>& cues) {
  std::vector<std::pair<CaptionSpan, std::string>> out;
  // k only moves forward, so cues must be in start order. With cues starting at 10, 12 and 40 and
  // spans starting at 10 and 40, the first span takes the first cue, the cue at 12 is skipped, and
  // the second span takes the cue at 40.
  std::size_t k = 0;
  for (const auto& span : spans) {
    while (k < cues.size() && std::llround(cues[k].in) < span.in) ++k;
    // Once the cues run out, later spans repeat the last cue's text. The index needs at least one
    // cue whenever there is a span.
    const std::size_t pick = k < cues.size() ? k : cues.size() - 1;
    out.emplace_back(span, cues[pick].text);
    if (k < cues.size()) ++k;
  }
  return out;
}

// Adds all captions in one edit, on one track and under one group id. ctx is a reference held
// across the await, so the calling coroutine must keep its context alive until this finishes; both
// callers do so by awaiting it directly.
Task<Json> place(const ClientToolContext& ctx,
                 std::vector<std::pair<CaptionSpan, std::string>> captions,
                 std::optional<std::string> textTrackId, Json style, Json transform, Json animation,
                 Json facts) {
  auto task = ctxApplyOp(ctx, "add_captions", [=](edit::Timeline& tl) -> std::optional<Json> {
    // Drawn inside the edit, against the groups the timeline already has.
    const std::string group = timeline::newId("cap");
    std::vector<timeline::FrameSpan> spans;
    for (const auto& [span, text] : captions) spans.push_back({span.in, span.out});
    // The track is resolved from the spans of the whole set, so the captions are not spread over
    // several tracks.
    const std::size_t ti = timeline::resolveCaptionTrack(tl, textTrackId, spans);
    auto& track = tl.tracks[ti];
    Json created = Json::array();
    for (const auto& [span, text] : captions) {
      Json clip{{"id", timeline::newId("txt")},
                {"kind", "text"},
                {"timeline_in", span.in},
                {"timeline_out", span.out},
                {"content", Json::array({{{"text", text}}})},
                {"caption_group", group}};
      // A style or animation that is not an object, such as the null from the subtitle path,
      // leaves the key out of the clip. The transform is always written.
      if (style.is_object()) clip["style"] = style;
      clip["transform"] = transform;
      if (animation.is_object()) clip["animation"] = animation;
      created.push_back({{"clip_id", clip["id"]}, {"track_id", track.idText()}});
      track.clips.push_back(timeline::clipFromJson(clip));
    }
    Json out = facts;
    out["created"] = created;
    out["count"] = created.size();
    out["caption_group"] = group;
    return out;
  });
  co_return co_await std::move(task);
}

// Takes text and timing from the file, so an argument that would alter either is refused by name
// and not silently ignored. Null arguments count as not given, and keys starting with an
// underscore are passed over.
Task<Json> subtitleCaptions(Json args, ToolContextPtr ctx, double fps) {
  std::vector<std::string> others;
  for (auto it = args.begin(); it != args.end(); ++it) {
    const std::string& key = it.key();
    if (key == "subtitle_media_ref" || key == "text_track_id" || key.rfind('_', 0) == 0) continue;
    if (it.value().is_null()) continue;
    others.push_back(key);
  }
  // Sorted so the refusal names the arguments in a fixed order: style and case give "drop case,
  // style".
  std::sort(others.begin(), others.end());
  if (!others.empty()) {
    std::string list;
    for (const auto& k : others) list += (list.empty() ? "" : ", ") + k;
    co_return refusal("subtitle_media_ref uses the file's text and timing as-is; drop " + list);
  }
  const std::string ref = std::string(trimAsciiSpace(textOf(args, "subtitle_media_ref")));
  auto resolveTask = onWorker([store = ctx->store, ref] { return store.resolveMediaRef(ref); });
  const auto path = co_await std::move(resolveTask);
  if (!path) co_return refusal("subtitle asset not found: " + ref);
  const auto format = timeline::subtitleFormat(*path);
  if (!format) {
    co_return refusal("'" + ref +
                      "' is not a subtitle file (.srt/.vtt). Omit subtitle_media_ref to caption "
                      "spoken audio.");
  }
  std::vector<timeline::SubtitleCue> parsed;
  // Reading and parsing share one handler, so a failure in either becomes a refusal that carries
  // its message.
  try {
    auto read = onWorker([store = ctx->store, p = *path] { return store.readText(p); });
    const std::string text = co_await std::move(read);
    parsed = timeline::parseSubtitles(text, *format);
  } catch (const std::exception& e) {
    co_return refusal("could not read '" + ref + "': " + e.what());
  }
  std::vector<Cue> cues;
  std::vector<std::pair<double, double>> spans;
  timeline::Frame limit = 0;
  for (const auto& c : parsed) {
    // Rounded to whole frames here, so the rounding in pairSpans changes nothing for these cues.
    // At 30 fps, 1.25 s is 37.5 and becomes frame 38.
    const double in = std::llround(c.start * fps), out = std::llround(c.end * fps);
    cues.push_back({c.text, in, out});
    spans.emplace_back(in, out);
    limit = std::max<timeline::Frame>(limit, static_cast<timeline::Frame>(out));
  }
  // The gap is 0 because the file's own timing is kept, and the limit is the latest cue end, as
  // there is no audio clip to take it from.
  const auto fitted = timeline::fitSpans(spans, {0, limit});
  if (fitted.empty()) co_return refusal("no speech detected to caption");
  std::optional<std::string> textTrack;
  if (!textOf(args, "text_track_id").empty()) textTrack = textOf(args, "text_track_id");
  auto task = place(*ctx, pairSpans(fitted, cues), textTrack, nullptr,
                    captionTransform(Json::object()), nullptr, Json{{"source", ref}});
  co_return co_await std::move(task);
}

Task<Json> addCaptions(Json args, ToolContextPtr ctx) {
  // Checked before anything else because both paths dereference ctx.
  if (!ctx || !ctx->runner) co_return notReadyResult();
  if (!args.is_object()) args = Json::object();
  // This copy only decides what to caption. The edit in place works on the timeline given to its
  // callback, so only ids and values are carried over, no references into this one.
  timeline::Timeline tl;
  try {
    auto load = edit::loadTimeline(ctx->store);
    tl = co_await std::move(load);
  } catch (const std::exception& e) {
    co_return refusal(std::string("could not read timeline.json: ") + e.what());
  }
  const double fps = timeline::canvasFps(tl);
  if (args.contains("subtitle_media_ref") && !args["subtitle_media_ref"].is_null()) {
    // args is moved away here, so nothing after this call may read it; the branch returns at once.
    auto sub = subtitleCaptions(std::move(args), ctx, fps);
    co_return co_await std::move(sub);
  }

  // Candidate tracks: audio tracks with clips that have media, each sorted by position.
  struct Candidate {
    std::string trackId;
    std::vector<timeline::Clip> clips;
  };
  std::vector<Candidate> candidates;
  for (const auto& t : tl.tracks) {
    // The kind must be stated: a track without one is not a candidate.
    if (t.kind.value_or("") != "audio") continue;
    Candidate c{t.idText(), {}};
    for (const auto& clip : t.clips)
      if (clip.media_ref && !clip.media_ref->empty()) c.clips.push_back(clip);
    if (c.clips.empty()) continue;
    // A missing timeline_in sorts as 0, and clips with equal starts keep their document order.
    std::stable_sort(c.clips.begin(), c.clips.end(), [](const auto& a, const auto& b) {
      return a.timeline_in.value_or(0) < b.timeline_in.value_or(0);
    });
    candidates.push_back(std::move(c));
  }
  if (candidates.empty()) co_return refusal("no audio on the timeline to caption");
  const std::string trackArg = std::string(trimAsciiSpace(textOf(args, "track_id")));
  if (!trackArg.empty()) {
    auto it = std::find_if(candidates.begin(), candidates.end(),
                           [&](const Candidate& c) { return c.trackId == trackArg; });
    if (it == candidates.end()) {
      co_return refusal("track '" + trackArg +
                        "' has no audio clips; omit track_id to caption the track with the most "
                        "speech");
    }
    // The braces copy the chosen candidate before the assignment discards the old list, so the
    // iterator is still valid when it is read.
    candidates = {*it};
  }
  double maxGap = 0.5;
  if (args.contains("max_gap_seconds") && !args["max_gap_seconds"].is_null()) {
    const auto g = numberArg(args, "max_gap_seconds");
    // A value that is not a number is refused here too, while an absent or null one keeps 0.5. The
    // finite test is needed because NaN would pass both range comparisons.
    if (!g || !std::isfinite(*g) || *g < 0 || *g > 2) {
      co_return refusal("max_gap_seconds must be a number from 0 through 2");
    }
    maxGap = *g;
  }
  timeline::ChunkOptions chunk;
  // Absent or non-numeric limits stay unset and are left to chunkWords.
  chunk.maxWords = numberArg(args, "max_words");
  chunk.maxCharacters = numberArg(args, "max_characters");
  const std::string language =
      transcript::normLanguage(args.contains("language") && args["language"].is_string()
                                   ? std::optional<std::string>(args["language"].get<std::string>())
                                   : std::nullopt);
  const std::string caseMode = textOf(args, "case");

  struct TrackCues {
    std::string trackId;
    std::vector<Cue> cues;
    timeline::Frame limit = 0;
  };
  std::vector<TrackCues> perTrack;
  Json failed = Json::array();
  // Every candidate is transcribed before one is chosen, since the choice depends on how many cues
  // each gives.
  for (const auto& cand : candidates) {
    TrackCues tc{cand.trackId, {}, 0};
    for (const auto& clip : cand.clips) {
      // Taken before the transcription, so a clip that fails still extends the track's limit.
      tc.limit = std::max<timeline::Frame>(tc.limit, clip.timeline_out.value_or(0));
      transcript::EnsuredTranscript got;
      try {
        // The worker captures copies of the smart pointers, which keep the objects behind the raw
        // pointers alive while it runs.
        auto work = onWorker([store = ctx->store, runner = ctx->runner, signal = ctx->signal,
                              ref = *clip.media_ref, language] {
          return transcript::ensureTranscript(
              transcript::TranscribeEnv{store, runner.get(), signal.get()}, ref, "small",
              std::nullopt, language);
        });
        got = co_await std::move(work);
      } catch (const std::exception& e) {
        // One failed clip does not stop the others. The list covers all candidate tracks, not only
        // the one chosen later.
        failed.push_back({{"clip_id", clip.idText()}, {"error", transcript::lastChars(e.what())}});
        continue;
      }
      std::vector<CaptionWord> words;
      for (const auto& w : got.parsed.words) {
        const std::string text = std::string(trimAsciiSpace(w.word));
        // A NaN time must not get through: the visible span test below compares false with NaN and
        // would let the cue pass.
        if (text.empty() || !std::isfinite(w.start_seconds) || !std::isfinite(w.end_seconds))
          continue;
        words.push_back({text, w.start_seconds, w.end_seconds});
      }
      const double sIn = static_cast<double>(clip.source_in.value_or(0));
      // A missing, zero or negative speed counts as 1, which also keeps the division below
      // defined.
      const double speed = clip.speed && *clip.speed > 0 ? *clip.speed : 1.0;
      const double tIn = static_cast<double>(clip.timeline_in.value_or(0));
      const double tOut = static_cast<double>(clip.timeline_out.value_or(0));
      for (const auto& phrase : timeline::chunkWords(words, chunk)) {
        // Source seconds become frames, lose the trimmed start, are scaled by speed and shifted to
        // the clip's place. At 30 fps with source_in 60, timeline_in 100 and speed 2, a phrase at
        // 4 s is (120 - 60) / 2 = 30 frames in, at frame 130.
        double in = std::round(tIn + (phrase.start * fps - sIn) / speed);
        double out = std::round(tIn + (phrase.end * fps - sIn) / speed);
        // For a clip at 100 to 200, a phrase at 90 to 100 is dropped, and one at 90 to 105 is cut
        // to 100 to 105.
        if (out <= tIn || in >= tOut) continue;  // wholly outside the visible span
        in = std::clamp(in, tIn, tOut);
        out = std::clamp(out, tIn, tOut);
        // Case is mapped after chunking, so the character limit applies to the words as
        // transcribed; upper case can be longer, as STRASSE is than Straße.
        tc.cues.push_back({timeline::applyCase(phrase.text, caseMode), in, out});
      }
    }
    perTrack.push_back(std::move(tc));
  }
  // The track with the most cues: a music bed must not win over dialogue by being longer.
  const TrackCues* best = nullptr;
  // The comparison is strict, so on a tie the earlier track wins. best points into perTrack, which
  // must not change from here on.
  for (const auto& tc : perTrack)
    if (!tc.cues.empty() && (!best || tc.cues.size() > best->cues.size())) best = &tc;
  if (!best) {
    // A failed transcription also leaves a track without cues, so failures are looked at before
    // the answer that there was no speech.
    if (!failed.empty()) {
      Json out = refusal("transcription failed for all " + std::to_string(failed.size()) +
                         " audio clip(s) — a tool failure, NOT an absence of speech: " +
                         textOf(failed[0], "error"));
      out["failed"] = failed;
      co_return out;
    }
    co_return refusal("no speech detected to caption");
  }
  std::vector<Cue> cues = best->cues;
  // Clips that overlap on the track can give interleaved cues, and pairSpans needs them in start
  // order. The spans are built from the same sorted list.
  std::stable_sort(cues.begin(), cues.end(),
                   [](const Cue& a, const Cue& b) { return a.in < b.in; });
  std::vector<std::pair<double, double>> spans;
  for (const auto& c : cues) spans.emplace_back(c.in, c.out);
  // The gap is turned into frames: 0.5 s at 30 fps is 15.
  const auto fitted = timeline::fitSpans(spans, {std::round(maxGap * fps), best->limit});
  if (fitted.empty()) co_return refusal("no speech detected to caption");

  std::optional<std::string> textTrack;
  if (!textOf(args, "text_track_id").empty()) textTrack = textOf(args, "text_track_id");
  Json facts{{"source_track", best->trackId}};
  if (!failed.empty()) facts["failed"] = failed;
  const Json style = args.contains("style") && args["style"].is_object() ? args["style"] : Json();
  const Json animation =
      args.contains("animation") && args["animation"].is_object() ? args["animation"] : Json();
  const Json transform = captionTransform(
      args.contains("transform") && args["transform"].is_object() ? args["transform"] : Json());
  auto task = place(*ctx, pairSpans(fitted, cues), textTrack, style, transform, animation, facts);
  co_return co_await std::move(task);
}

}  // namespace

void registerCaptionTools(ClientToolRegistry& registry) {
  registry.add("add_captions", addCaptions);
  // The handler's own range is narrower than the declared one and a value below it is refused,
  // not taken as 0: a negative gap is a caller's mistake, not "no gap closing".
  registry.keepUnclamped("add_captions", {"max_gap_seconds"});
}

}  // namespace rk::tools
