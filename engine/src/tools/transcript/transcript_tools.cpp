/*
 * Answers get_transcript by choosing audio clips from the timeline, fetching each one's transcript
 * on a worker and turning its words into rows of project frames. Clips are handled one after
 * another in timeline order and share one running word index, one script text and one size limit.
 * A clip that fails is recorded and the loop goes on; the whole call is refused only when there
 * were failures and no word came out.
 */
#include "tools/transcript/transcript_tools.h"

#include <algorithm>
#include <cmath>

#include "edit/engine.h"
#include "tools/transcript/transcribe.h"

namespace rk::tools {

namespace {

using transcript::TranscribeEnv;

// A limit on the whole answer, not on each clip; truncated is set only when a further word would
// have been added.
constexpr std::size_t MAX_WORDS = 10000;

std::optional<long long> frameArg(const Json& args, const char* key) {
  if (!args.is_object() || !args.contains(key) || !args[key].is_number()) return std::nullopt;
  return static_cast<long long>(std::floor(args[key].get<double>()));
}

struct ClipFailure {
  std::string clipId, error;
};

// Arguments are taken by value because the coroutine suspends at each co_await and must own what
// it uses afterwards.
Task<Json> getTranscript(Json args, ToolContextPtr ctx) {
  if (!ctx || !ctx->runner) co_return notReadyResult();
  timeline::Timeline tl;
  try {
    auto load = edit::loadTimeline(ctx->store);
    tl = co_await std::move(load);
  } catch (const std::exception&) {
    co_return refusal("no timeline to transcribe");
  }
  // A canvas without a positive rate falls back to 30. The same value places the words and is
  // returned as "fps", so the frames can be turned back into seconds.
  const double fps = tl.canvas && tl.canvas->fps && *tl.canvas->fps > 0 ? *tl.canvas->fps : 30.0;

  // Scope: one clip and every clip of its link group (a video's id selects its audio).
  const std::string clipId = textOf(args, "clip_id");
  std::optional<std::string> group;
  if (!clipId.empty()) {
    // The search covers every kind of track, since a video clip's id must be found here before its
    // link group can lead to the audio.
    const timeline::Clip* found = nullptr;
    for (const auto& t : tl.tracks)
      for (const auto& c : t.clips)
        if (c.id && *c.id == clipId) found = &c;
    if (!found) co_return refusal("clip not found on the timeline: " + clipId);
    if (found->link_group && !found->link_group->empty()) group = *found->link_group;
  }
  struct Item {
    timeline::Clip clip;
    std::string trackId;
  };
  std::vector<Item> items;
  for (const auto& t : tl.tracks) {
    // A video clip is never transcribed itself, so naming one without linked audio selects nothing
    // and gives an answer with zero words.
    if (t.kind.value_or("") != "audio") continue;
    for (const auto& c : t.clips) {
      if (!c.media_ref || c.media_ref->empty()) continue;
      if (!clipId.empty()) {
        const bool self = c.id && *c.id == clipId;
        const bool linked = group && c.link_group && *c.link_group == *group;
        if (!self && !linked) continue;
      }
      items.push_back({c, t.idText()});
    }
  }
  // This order sets the word indexes and decides which words the limit cuts off. Being stable, the
  // sort keeps track order for clips that start together; a missing timeline_in counts as 0.
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    return a.clip.timeline_in.value_or(0) < b.clip.timeline_in.value_or(0);
  });

  const auto startFrame = frameArg(args, "start_frame");
  const auto endFrame = frameArg(args, "end_frame");
  Json clips = Json::array();
  std::vector<ClipFailure> failed;
  std::string script;
  std::size_t count = 0;
  bool truncated = false;
  for (const auto& item : items) {
    if (truncated) break;
    transcript::EnsuredTranscript got;
    try {
      // TranscribeEnv holds raw pointers, so the lambda keeps its own copies of the handles for as
      // long as the worker runs. Model size and language stay at ensureTranscript's defaults:
      // "small", with detection.
      auto work = onWorker([store = ctx->store, runner = ctx->runner, signal = ctx->signal,
                            ref = *item.clip.media_ref] {
        return transcript::ensureTranscript(TranscribeEnv{store, runner.get(), signal.get()}, ref);
      });
      got = co_await std::move(work);
    } catch (const std::exception& e) {
      failed.push_back({item.clip.idText(), transcript::lastChars(e.what())});
      continue;
    }
    Json rows = Json::array();
    for (const auto& w : transcript::clipWordFrames(got.parsed.words, item.clip, fps)) {
      // The range is tested before the limit, so words outside it use up neither the limit nor an
      // index. The end frame is excluded: 0 to 100 keeps a word at 99 and drops one at 100.
      if (startFrame && w.frame < *startFrame) continue;
      if (endFrame && w.frame >= *endFrame) continue;
      if (count >= MAX_WORDS) {
        truncated = true;
        break;
      }
      rows.push_back(Json::array({count, w.text, w.frame}));
      if (!script.empty()) script += ' ';
      script += w.text;
      ++count;
    }
    if (!rows.empty()) {
      clips.push_back({{"clip_id", item.clip.idText()},
                       {"track_id", item.trackId},
                       {"words", std::move(rows)}});
    }
  }
  Json failedJson = Json::array();
  for (const auto& f : failed) failedJson.push_back({{"clip_id", f.clipId}, {"error", f.error}});
  if (!failed.empty() && count == 0) {
    // An empty transcript must never pass for silence.
    Json out = refusal("transcription failed for all " + std::to_string(failed.size()) +
                       " audio clip(s) — this is a tool failure, NOT an absence of speech: " +
                       failed.front().error);
    out["failed"] = std::move(failedJson);
    co_return out;
  }
  // Characters are counted as the page counts them (UTF-16 units), and the preview ends on a
  // whole character, so it stays valid UTF-8.
  std::size_t chars = 0, cut = 0;
  // The lead byte gives the width of each character, and a 4-byte one counts as two units. `chars`
  // runs on to the full total while `cut` stays at the last end within 600: after 599 units an
  // emoji makes 601, so the preview stops before it.
  for (std::size_t i = 0; i < script.size();) {
    const auto lead = static_cast<unsigned char>(script[i]);
    const std::size_t width = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    chars += width == 4 ? 2 : 1;
    i = std::min(script.size(), i + width);
    if (chars <= 600) cut = i;
  }
  Json out{{"ok", true},
           {"fps", fps},
           {"timing", "project_frames"},
           {"word_format", Json::array({"index", "text", "start_frame"})},
           {"clips", std::move(clips)},
           {"word_count", count},
           {"truncated", truncated},
           {"script_preview", script.substr(0, cut)},
           {"script_chars", chars}};
  if (!failed.empty()) out["failed"] = std::move(failedJson);
  co_return out;
}

}  // namespace

void registerTranscriptTools(ClientToolRegistry& registry) {
  registry.add("get_transcript", getTranscript);
}

}  // namespace rk::tools
