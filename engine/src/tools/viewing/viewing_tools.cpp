/*
 * Answers three inspection calls with JSON and attached media, so that a model can look at a file,
 * at the rendered timeline or at a colour grade. Each tool checks its arguments, finds the file or
 * loads the timeline, moves blocking ffmpeg and file work to onWorker, and puts what it made under
 * ATTACHMENTS_KEY. inspectMedia branches on the kind of file and the model's family,
 * inspectTimeline takes stills from a cached render, and inspectColor measures a single frame.
 * Their working files share one folder under the transcript cache.
 */
#include "tools/viewing/viewing_tools.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "edit/engine.h"
#include "lib/text.h"
#include "media/formats.h"
#include "media/probe.h"
#include "media/source_reading.h"
#include "timeline/document_json.h"
#include "timeline/frames.h"
#include "timeline/helpers.h"
#include "timeline/validate.h"
#include "tools/export/render_run.h"
#include "tools/host/attachments.h"
#include "tools/host/ffmpeg_output.h"
#include "tools/transcript/transcribe.h"
#include "tools/viewing/frame_sampling.h"
#include "tools/viewing/timeline_render.h"
#include "tools/vision/compact_encode.h"

namespace rk::tools {

namespace fs = std::filesystem;
// The store, runner and signal of one run, as the transcript helpers take them.
using Env = transcript::TranscribeEnv;

namespace {

// The length of a file's moving picture read from its packets, for a file that states none (a
// Matroska or WebM written to a pipe, without cues or duration): from its first packet's time to
// the end of its last; nothing for a single frame or a failed read.
std::optional<double> lengthFromPackets(CommandRunner& runner, const std::string& path) {
  // The capital V selects video streams that are not attached pictures, so a cover is not measured
  // in place of the film.
  const auto r = runner.run("ffprobe", {"-v", "error", "-select_streams", "V:0", "-show_entries",
                                        "packet=pts_time,duration_time", "-of", "csv=p=0", path});
  if (r.code != 0) return std::nullopt;
  std::optional<double> first, end;
  int packets = 0;
  std::size_t at = 0;
  while (at < r.stdout.size()) {
    auto nl = r.stdout.find('\n', at);
    if (nl == std::string::npos) nl = r.stdout.size();
    const std::string line = r.stdout.substr(at, nl - at);
    at = nl + 1;
    const auto comma = line.find(',');
    // A line whose time does not parse as a number is skipped and does not count as a packet.
    const auto pts = media::numOrNull(Json(line.substr(0, comma)));
    if (!pts) continue;
    ++packets;
    const double length = comma == std::string::npos
                              ? 0
                              : media::numOrNull(Json(line.substr(comma + 1))).value_or(0.0);
    // Packets come in decoding order, so with B-frames their times are not ascending, and the
    // smallest start and largest end are tracked instead of the first and last lines. Times 0,
    // 0.12 and 0.04, each 0.04 long, give 0 to 0.16.
    first = first ? std::min(*first, *pts) : *pts;
    end = end ? std::max(*end, *pts + length) : *pts + length;
  }
  // The last test also turns away packets that share one time and state no length, which would
  // otherwise measure 0.
  if (packets < 2 || !first || !end || !(*end > *first)) return std::nullopt;
  return *end - *first;
}

// A boolean argument: true only when it is the JSON value true.
bool flagArg(const Json& args, const char* key) {
  return args.is_object() && args.contains(key) && args[key].is_boolean() && args[key].get<bool>();
}

// Row limits keep a long transcript's answer bounded. Reaching the segment limit also reports
// where the next row starts; reaching the word limit only sets a flag.
constexpr int MAX_SEGMENT_ROWS = 400;
constexpr int MAX_WORD_ROWS = 10000;
// Fits the picture inside a 512 by 512 box with its proportions kept, so 1920x1080 becomes
// 512x288. A smaller picture is scaled up to the box.
const char* STILL_SCALE = "scale=512:512:force_original_aspect_ratio=decrease";

// Answers nothing for a missing key and also for a number sent as text, so the caller's default
// applies in both cases.
std::optional<double> num(const Json& args, const char* key) {
  if (!args.is_object() || !args.contains(key) || !args[key].is_number()) return std::nullopt;
  return args[key].get<double>();
}

// A number as a reader writes it: 2 -> "2", 0.5 -> "0.5".
std::string plainNumber(double x) {
  // Six decimals are written first, so a decimal point always stands between the whole digits and
  // the zeros being trimmed: 10 goes from "10.000000" to "10." to "10", not to "1".
  std::string s = fixed(x, 6);
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

std::string baseName(const std::string& path) {
  return fs::path(path).filename().string();
}

// Blocking. The folder of the inspection files, made through the store: it throws when the
// project folder is gone, so the tool answers that instead of bringing the folder back.
std::string inspectDir(const ProjectStoreAccess& store) {
  const std::string dir = transcript::cacheDir(store) + "/inspect";
  store.prepareFolder(dir);
  return dir;
}

// The runner and signal are passed as bare pointers, so whoever takes an Env to a worker must keep
// the context, or those two objects, alive until the work ends.
Env envOf(const ClientToolContext& ctx) {
  return Env{ctx.store, ctx.runner.get(), ctx.signal.get()};
}

// One still into a per-call unique file, read with `input` before the file's -i and `filters`
// before the scale; empty when it failed.
std::string stillOf(const Env& env, const std::string& path, std::vector<std::string> input,
                    const std::vector<std::string>& filters, const std::string& stem) {
  const std::string dest = inspectDir(env.store) + "/" + uniqueName(stem) + ".png";
  std::string graph;
  // Each filter brings its own trailing comma, so the scale can follow directly and an empty list
  // leaves no stray comma.
  for (const std::string& f : filters) graph += f + ",";
  // The input options must stay ahead of -i: there ffmpeg reads -ss as a seek in the input, while
  // after it the option would apply to the output.
  input.insert(input.end(), {"-i", path, "-vf", graph + STILL_SCALE, "-frames:v", "1"});
  // Stills are attached to the model's rounds.
  const auto r = ffmpegToUploadFile(env.store, *env.runner, env.signal, input, dest);
  return r.code == 0 ? dest : std::string();
}

// One still of the rendered timeline at t.
std::string stillAt(const Env& env, const std::string& path, double t, const std::string& stem) {
  return stillOf(env, path, {"-ss", fixed(std::max(0.0, t), 3)}, {}, stem);
}

// One still of a source, its frame at source time t, read as the export reads it.
std::string sourceStillAt(const Env& env, const std::string& path, double t,
                          const std::string& stem) {
  const render::WindowRead read =
      media::sourceWindowRead(*env.runner, path, std::max(0.0, t), std::nullopt);
  // Both halves of the read have to be passed on: its options go before -i and its filters run
  // ahead of the scale.
  return stillOf(env, path, read.input, read.filters, stem);
}

// Where a clip sits, as needed to turn source seconds into project frames. tIn and tOut are
// project frames, sIn is the source start counted in frames at the canvas rate, and speed is
// source time per project time. speed must stay above 0 because toFrame divides by it.
struct ClipFrames {
  double tIn = 0, sIn = 0, speed = 1, tOut = 0, fps = 30;
};

// The transcript section of inspect_media's result.
Json transcriptSection(const transcript::ParsedTranscript& t, std::optional<double> start,
                       std::optional<double> end, const std::optional<ClipFrames>& clip,
                       bool words) {
  // Keeps a row that overlaps the window or just touches it; a missing bound leaves that side
  // open.
  auto inWindow = [&](double s, double e) { return !(end && s > *end) && !(start && e < *start); };
  auto toFrame = [&](double seconds) {
    // With tIn 100, sIn 60, speed 2 and fps 30, a word at 4 s is source frame 120, which is 60
    // past the clip's source start and so lands on project frame 130.
    return clip->tIn + (seconds * clip->fps - clip->sIn) / clip->speed;
  };
  // A row [text, a, b] in seconds or project frames; nothing when wholly outside the clip.
  auto row = [&](const std::string& text, double s, double e) -> std::optional<Json> {
    if (!clip) {
      return Json::array({text, std::round(s * 1000) / 1000, std::round(e * 1000) / 1000});
    }
    double a = toFrame(s), b = toFrame(e);
    // A row that only touches the clip's edge passes this test, and after the clamping its start
    // and end may be the same frame.
    if (b < clip->tIn || a > clip->tOut) return std::nullopt;
    a = std::clamp(a, clip->tIn, clip->tOut);
    b = std::clamp(b, clip->tIn, clip->tOut);
    return Json::array({text, std::llround(a), std::llround(b)});
  };
  Json segments = Json::array();
  bool truncated = false;
  Json next = nullptr;
  for (const auto& s : t.segments) {
    if (!inWindow(s.start_seconds, s.end_seconds)) continue;
    auto r = row(s.text, s.start_seconds, s.end_seconds);
    if (!r) continue;
    // Tested after the filters and before the append, so truncated is set only when another
    // matching row exists: a transcript of exactly 400 rows is not reported as cut. next holds the
    // start of the first row left out.
    if (static_cast<int>(segments.size()) >= MAX_SEGMENT_ROWS) {
      truncated = true;
      next = (*r)[1];
      break;
    }
    segments.push_back(*r);
  }
  // The last key is named after its unit, seconds or frames, to agree with the format field, so
  // the two conditions must change together.
  Json out{{"format", clip ? "[text, start_frame, end_frame]" : "[text, start_s, end_s]"},
           {"language", t.language ? Json(*t.language) : Json(nullptr)},
           {"segments", std::move(segments)},
           {"truncated", truncated},
           {clip ? "next_start_frame" : "next_start_s", next}};
  if (words) {
    Json rows = Json::array();
    bool wordsTruncated = false;
    for (const auto& w : t.words) {
      if (!inWindow(w.start_seconds, w.end_seconds)) continue;
      auto r = row(w.word, w.start_seconds, w.end_seconds);
      if (!r) continue;
      if (static_cast<int>(rows.size()) >= MAX_WORD_ROWS) {
        wordsTruncated = true;
        break;
      }
      rows.push_back(*r);
    }
    out["words_format"] = out["format"];
    out["words"] = std::move(rows);
    out["words_truncated"] = wordsTruncated;
  }
  return out;
}

Task<Json> transcriptFor(const ClientToolContext& ctx, const std::string& path,
                         std::optional<double> start, std::optional<double> end,
                         std::optional<ClipFrames> clip, bool words) {
  try {
    // keep and sig are not used in the body. They hold the runner and the signal alive while the
    // worker uses the bare pointers inside env.
    auto work = onWorker([env = envOf(ctx), path, keep = ctx.runner, sig = ctx.signal] {
      return transcript::ensureTranscript(env, path);
    });
    const auto got = co_await std::move(work);
    co_return transcriptSection(got.parsed, start, end, clip, words);
  } catch (const std::exception& e) {
    // A failed transcription becomes an error field within the transcript section, so the caller
    // can still return its metadata and attachments.
    co_return Json{{"error", std::string("transcription failed: ") + e.what()}};
  }
}

// Finds the file through clip_id or media_ref, probes it and answers by kind: a picture, sound
// with its transcript, or video as a clip or as stills. start_seconds and end_seconds are source
// seconds even when clip_id is given; the clip only turns the transcript's rows into project
// frames.
Task<Json> inspectMedia(Json args, ToolContextPtr ctx) {
  if (!ctx || !ctx->runner) co_return notReadyResult();
  if (!args.is_object()) args = Json::object();
  const std::string clipId = std::string(trimAsciiSpace(textOf(args, "clip_id")));
  const std::string mediaRef = std::string(trimAsciiSpace(textOf(args, "media_ref")));
  std::optional<std::string> path;
  std::optional<ClipFrames> clipFrames;
  if (!clipId.empty()) {
    timeline::Timeline tl;
    try {
      auto load = edit::loadTimeline(ctx->store);
      tl = co_await std::move(load);
    } catch (const std::exception& e) {
      co_return refusal(std::string("clip_id given but the timeline could not be read: ") +
                        e.what());
    }
    const auto found = timeline::findClip(static_cast<const timeline::Timeline&>(tl), clipId);
    if (!found.clip) co_return refusal("clip not found on the timeline: " + clipId);
    // This refers into tl, so tl must stay in place and unchanged until clipFrames has been
    // filled.
    const auto& clip = *found.clip;
    if (!clip.media_ref || clip.media_ref->empty()) {
      co_return refusal("clip " + clipId + " has no source media to inspect (e.g. a text clip).");
    }
    auto resolve = onWorker([store = ctx->store, ref = *clip.media_ref] {
      auto found = store.resolveRef(ref);
      // Media missing because the whole folder went away is not a wrong reference.
      if (!found) store.requireFolder();
      return found;
    });
    path = co_await std::move(resolve);
    if (!path)
      co_return refusal("media not found: " + *clip.media_ref +
                        ". Pass a library id/filename or a clip_id.");
    // Both arguments may be given when they lead to the same file. Resolved paths are compared
    // rather than the texts, and a media_ref that does not resolve counts as a mismatch.
    if (!mediaRef.empty()) {
      auto other =
          onWorker([store = ctx->store, mediaRef] { return store.resolveMediaRef(mediaRef); });
      const auto otherPath = co_await std::move(other);
      if (otherPath != path) {
        co_return refusal("clip_id " + clipId + " references " + *clip.media_ref +
                          ", which does not match media_ref " + mediaRef +
                          ". Pass just one, or matching values.");
      }
    }
    // Missing frame numbers count as 0 and a missing or non-positive speed as 1, which keeps the
    // division in toFrame defined.
    clipFrames =
        ClipFrames{static_cast<double>(clip.timeline_in.value_or(0)),
                   static_cast<double>(clip.source_in.value_or(0)),
                   clip.speed && *clip.speed > 0 ? *clip.speed : 1.0,
                   static_cast<double>(clip.timeline_out.value_or(0)), timeline::canvasFps(tl)};
  } else if (mediaRef.empty()) {
    co_return refusal("provide media_ref (a library asset) or clip_id (a placed timeline clip).");
  } else {
    auto resolve = onWorker([store = ctx->store, mediaRef] {
      auto found = store.resolveMediaRef(mediaRef);
      if (!found) store.requireFolder();
      return found;
    });
    path = co_await std::move(resolve);
    if (!path) {
      co_return refusal("media not found: " + mediaRef +
                        ". Pass a library id/filename or a clip_id.");
    }
  }
  // The answer names the file by the store's own reference for the path and not by the argument,
  // so a call by clip and a call by media reference report it alike.
  const std::string ref = ctx->store.toMediaRef(*path);
  auto probeTask =
      onWorker([runner = ctx->runner, p = *path] { return media::probePath(*runner, p); });
  Json probe = co_await std::move(probeTask);
  // A failed probe is itself the answer, since the kind of file could not be decided from it.
  if (probe.contains("ok") && probe["ok"] == false) co_return probe;
  // A moving picture whose file states no length is measured from its packets, so that it is
  // taken for a video rather than a still.
  if (probe.value("video", Json()).is_object() && !probe.value("duration_s", Json()).is_number() &&
      media::kindOf(*path) != media::MediaKind::Image) {
    auto measure =
        onWorker([runner = ctx->runner, p = *path] { return lengthFromPackets(*runner, p); });
    // The length goes into the probe itself, so mediaKind, duration and the returned metadata all
    // see the same value. A failed measurement leaves the probe as it was.
    if (const auto length = co_await std::move(measure)) probe["duration_s"] = *length;
  }
  const std::string kind = viewing::mediaKind(*path, probe);
  const Env env = envOf(*ctx);
  // The model's family decides the form of the answer: sound and video clips are attached for this
  // one, while others get stills for video and only the transcript for audio.
  const bool gemini = viewing::isGemini(textOf(args, "_model_id"));
  const bool words = flagArg(args, "word_timestamps");
  // From here on 0 stands for an unknown length, which the answers report as null.
  const double duration = media::numOrNull(probe.value("duration_s", Json())).value_or(0.0);
  const std::string name = baseName(*path);

  if (kind == "image") {
    auto enc = onWorker([ctx, p = *path] { return encodeImageForGemini(*ctx, p, {}); });
    const std::string jpg = co_await std::move(enc);
    // Width and height come from the probe of the source file and not from the encoded attachment;
    // they are null when the probe has no video object.
    const Json video = probe.contains("video") ? probe["video"] : Json();
    co_return Json{{"ok", true},
                   {"kind", "image"},
                   {"media_ref", ref},
                   {"width", video.is_object() ? video.value("width", Json()) : Json()},
                   {"height", video.is_object() ? video.value("height", Json()) : Json()},
                   {"frames_attached", 1},
                   {"metadata", probe},
                   {ATTACHMENTS_KEY,
                    Json::array({imageAttachment(jpg, "inspect_media image " + name).toJson()})}};
  }

  const auto startArg = num(args, "start_seconds");
  const auto endArg = num(args, "end_seconds");
  if (kind == "audio") {
    Json out{{"ok", true},
             {"kind", "audio"},
             {"media_ref", ref},
             {"duration_s", duration > 0 ? Json(duration) : Json(nullptr)}};
    if (gemini) {
      // The name covers the path and both bounds to a millisecond, and a file already under it is
      // used again without encoding. When the encoding options below change, this text must change
      // too, or files made with the old options would be answered.
      const std::string key = media::shortHash(*path + "|" + (startArg ? fixed(*startArg, 3) : "") +
                                               "|" + (endArg ? fixed(*endArg, 3) : "") + "|r2");
      auto naming =
          onWorker([env, key] { return inspectDir(env.store) + "/gem_aud_" + key + ".mp3"; });
      const std::string mp3 = co_await std::move(naming);
      auto enc = onWorker([env, p = *path, mp3, startArg, endArg] {
        std::error_code ec;
        if (fs::is_regular_file(mp3, ec)) return CommandResult{0, "", ""};
        std::vector<std::string> a;
        if (startArg) a.insert(a.end(), {"-ss", fixed(*startArg, 3)});
        a.insert(a.end(), {"-i", p});
        // Seeking before -i makes the output start at zero, so the end is given as a length: 10 to
        // 25 becomes -ss 10 and -t 15. The floor of 0.1 keeps a reversed window from asking for a
        // negative length.
        if (endArg)
          a.insert(a.end(), {"-t", fixed(std::max(0.1, *endArg - startArg.value_or(0)), 3)});
        a.insert(a.end(), {"-vn", "-c:a", "libmp3lame", "-q:a", "5"});
        return ffmpegToUploadFile(env.store, *env.runner, env.signal, a, mp3);
      });
      const auto r = co_await std::move(enc);
      if (r.code == 0) {
        out["audio_attached"] = true;
        out[ATTACHMENTS_KEY] =
            Json::array({audioAttachment(mp3, "inspect_media audio " + name).toJson()});
      } else {
        // A failed extraction does not end the call; the reason is recorded and the transcript is
        // still fetched below.
        out["audio_attached"] = false;
        out["attach_error"] = "extract audio for attach failed: " + stderrExcerpt(r.stderr, 200);
      }
    } else {
      out["frames_attached"] = 0;
    }
    // The bounds go in as they were given, so without arguments the whole transcript is read. The
    // video branch below fills in both bounds first.
    auto tr = transcriptFor(*ctx, *path, startArg, endArg, clipFrames, words);
    out["transcript"] = co_await std::move(tr);
    out["metadata"] = probe;
    co_return out;
  }

  // Video: the window.
  const double start = startArg.value_or(0);
  // A given end wins, then the known length, then one second after the start. The next line
  // replaces an end that is not past the start: in a 20 s file, start 5 with end 3 becomes 5 to
  // 20, and start 30 becomes 30 to 31.
  double end = endArg ? *endArg : duration > 0 ? duration : start + 1;
  if (end <= start) end = duration > start ? duration : start + 1;
  const bool hasAudio = probe.contains("has_audio") && probe["has_audio"] == true;
  // Stays null for a file without sound, which saves a transcription that has nothing to read.
  Json transcriptJson = nullptr;
  if (hasAudio) {
    auto tr = transcriptFor(*ctx, *path, start, end, clipFrames, words);
    transcriptJson = co_await std::move(tr);
  }
  if (gemini) {
    const auto sampleFps = num(args, "sample_fps");
    // A missing, zero or negative rate falls back to one frame per second.
    const double fps = sampleFps && *sampleFps > 0 ? *sampleFps : 1;
    const bool withAudio = flagArg(args, "attach_audio");
    try {
      VideoEncodeOptions o;
      o.fps = fps;
      o.maxDim = 480;
      o.keepAudio = withAudio;
      o.start = start;
      o.end = end;
      o.tag = "inspect";
      auto enc = onWorker([ctx, p = *path, o] { return encodeVideoForGemini(*ctx, p, o); });
      const std::string mp4 = co_await std::move(enc);
      const std::string caption = "inspect_media video " + name + " [" + fixed(start, 2) + "-" +
                                  fixed(end, 2) + "s] @ " + plainNumber(fps) + "fps";
      // Sound is reported as attached only when it was asked for and the file has some; the
      // request alone is not enough.
      co_return Json{{"ok", true},
                     {"kind", "video"},
                     {"media_ref", ref},
                     {"duration_s", duration > 0 ? Json(duration) : Json(nullptr)},
                     {"window_s", Json::array({start, end})},
                     {"attach_fps", fps},
                     {"video_attached", true},
                     {"audio_attached_with_video", withAudio && hasAudio},
                     {"transcript", transcriptJson},
                     {"metadata", probe},
                     {ATTACHMENTS_KEY, Json::array({videoAttachment(mp4, caption, fps).toJson()})}};
    } catch (const std::exception& e) {
      // ok stays true because the file was found and probed, so a reader has to look at
      // video_attached to learn that the encode failed.
      co_return Json{{"ok", true},
                     {"kind", "video"},
                     {"media_ref", ref},
                     {"video_attached", false},
                     {"attach_error", e.what()},
                     {"metadata", probe}};
    }
  }
  int n = 4;
  // The count is cut to a whole number and held between 1 and 12: 0 gives 1, 2.9 gives 2 and 50
  // gives 12. Without the argument it is 4.
  if (const auto m = num(args, "max_frames"))
    n = std::clamp(static_cast<int>(std::trunc(*m)), 1, 12);
  const auto times = viewing::evenTimes(start, end, n);
  auto stills = onWorker([env, p = *path, times] {
    std::vector<std::pair<double, std::string>> out;
    for (double t : times) {
      const std::string png = sourceStillAt(env, p, t, media::shortHash(p + "|" + fixed(t, 3)));
      // A failed still is dropped together with its time, so frames and attachments keep the same
      // order and length.
      if (!png.empty()) out.emplace_back(t, png);
    }
    return out;
  });
  const auto taken = co_await std::move(stills);
  Json frames = Json::array(), attachments = Json::array();
  for (const auto& [t, png] : taken) {
    frames.push_back({{"t", t}});
    attachments.push_back(
        imageAttachment(png, "inspect_media frame @" + fixed(t, 2) + "s").toJson());
  }
  co_return Json{{"ok", true},
                 {"kind", "video"},
                 {"media_ref", ref},
                 {"duration_s", duration > 0 ? Json(duration) : Json(nullptr)},
                 {"frames", std::move(frames)},
                 {"frames_attached", taken.size()},
                 {"transcript", transcriptJson},
                 {"metadata", probe},
                 {ATTACHMENTS_KEY, std::move(attachments)}};
}

// "<size>:<mtime>" of a file, or nothing when it cannot be read.
std::optional<std::string> fileStamp(const std::string& path) {
  // Both reads report through an error code instead of throwing, so an unreadable file gives
  // nothing and the caller can turn to an uncached name. The time is a raw count of the file
  // clock, good for comparing but not a date.
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  const auto mtime = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  return std::to_string(size) + ":" + std::to_string(mtime.time_since_epoch().count());
}

// Validates the timeline, renders it as far as the last wanted frame into a file named after its
// content, then takes one still per frame number. Without end_frame it answers start_frame alone,
// which is 0 by default.
Task<Json> inspectTimeline(Json args, ToolContextPtr ctx) {
  if (!ctx || !ctx->runner) co_return notReadyResult();
  if (!args.is_object()) args = Json::object();
  timeline::Timeline tl;
  try {
    auto load = edit::loadTimeline(ctx->store);
    tl = co_await std::move(load);
  } catch (const std::exception& e) {
    co_return refusal(std::string("timeline.json not found — author it first (") + e.what() + ")");
  }
  const auto problems = timeline::validateTimeline(tl);
  if (!problems.empty()) {
    Json out = refusal("timeline preflight failed");
    Json first = Json::array();
    // Lists at most the first 20 problems, which keeps the refusal short for a badly broken
    // timeline.
    for (std::size_t i = 0; i < problems.size() && i < 20; ++i) first.push_back(problems[i]);
    out["preflight_errors"] = first;
    co_return out;
  }
  const double duration = render::canvasDuration(tl);
  if (duration <= 0) co_return refusal("timeline is empty — add clips first");
  const double fps = timeline::canvasFps(tl);
  const auto s = num(args, "start_frame");
  const long long startFrame = s ? static_cast<long long>(std::trunc(*s)) : 0;
  std::vector<long long> frameNums = {startFrame};
  if (const auto e = num(args, "end_frame")) {
    int n = 5;
    if (const auto m = num(args, "max_frames"))
      n = std::clamp(static_cast<int>(std::trunc(*m)), 1, 12);
    // end_frame is exclusive: 0 to 100 with the default of 5 gives frames 0, 25, 50, 74 and 99.
    frameNums = viewing::evenFrameNums(static_cast<double>(startFrame), *e, n);
  }
  const long long largest = *std::max_element(frameNums.begin(), frameNums.end());
  render::ExportOptions options;
  options.preset = "ultrafast";
  // Rendering stops at the end of the last wanted frame: frame 60 at 30 fps needs 61 / 30, about
  // 2.033 s. The value is part of the cache key, so asking for a later frame makes a longer
  // render.
  options.maxDurationSec = std::min(duration, static_cast<double>(largest) / fps + 1.0 / fps);

  const Env env = envOf(*ctx);
  const exporting::RenderEnv renderEnv = viewing::renderEnvOf(*ctx);
  // The resolved copy, and not tl, feeds both the key and the render, so the two agree on which
  // files are read.
  auto resolving = viewing::renderCopy(renderEnv, tl);
  const timeline::Timeline copy = co_await std::move(resolving);
  // The key: the resolved copy, the options and the size and modification time of every file it
  // reads. A file whose stamp cannot be read makes the render always run: a stale frame is a wrong
  // answer.
  auto keying = onWorker([env, copy, options]() -> std::string {
    Json sizes = Json::array();
    for (const auto& file : viewing::filesRead(copy)) {
      const auto stamp = fileStamp(file);
      if (!stamp) return inspectDir(env.store) + "/" + uniqueName("tl_uncached") + ".mp4";
      sizes.push_back(file + ":" + *stamp);
    }
    // Whatever can change the picture has to be in this document. An export option set above but
    // left out here would let an older render answer for the new settings.
    const Json keyDoc{
        {"tl", timeline::toSecondsView(copy)},
        {"options", {{"preset", *options.preset}, {"maxDurationSec", *options.maxDurationSec}}},
        {"sizes", sizes}};
    return inspectDir(env.store) + "/tl_" + media::shortHash(dumpText(keyDoc)) + ".mp4";
  });
  const std::string mp4 = co_await std::move(keying);
  auto cached = onWorker([mp4] {
    std::error_code ec;
    return fs::is_regular_file(mp4, ec);
  });
  // Existence alone is enough here, because renderTimelineTo puts a file under this name only once
  // it is complete.
  if (!co_await std::move(cached)) {
    auto render = viewing::renderTimelineTo(renderEnv, copy, mp4, options);
    const CommandResult r = co_await std::move(render);
    if (r.code != 0) {
      Json out = refusal("timeline render failed (code=" + std::to_string(r.code) + ")");
      out["stderr_tail"] = stderrExcerpt(r.stderr, 1500);
      co_return out;
    }
  }
  auto work = onWorker([env, mp4, frameNums, fps]() -> Json {
    Json frames = Json::array(), attachments = Json::array();
    int attached = 0;
    for (long long n : frameNums) {
      // Half a frame early: seeking to a frame's own start returns the next frame about half the
      // time after rounding.
      const double t = std::max(0.0, (static_cast<double>(n) - 0.5) / fps);
      // Frame 10 at 30 fps is sought at 9.5 / 30, written as 0.317 s. That lies between frame 9 at
      // 0.300 and frame 10 at 0.333, so the first frame from there on is the wanted one.
      const std::string png = stillAt(env, mp4, t, "tl_" + std::to_string(n));
      // The reported time is the frame's own start, without the half frame taken off for the seek.
      const double at = static_cast<double>(n) / fps;
      // A failed still keeps its row with ok false but adds no attachment, so attachments match
      // the rows marked ok in order, not by index.
      frames.push_back({{"frame", n}, {"time_s", at}, {"ok", !png.empty()}});
      if (!png.empty()) {
        ++attached;
        attachments.push_back(
            imageAttachment(png, "timeline frame " + std::to_string(n) + " (" + fixed(at, 2) + "s)")
                .toJson());
      }
    }
    Json nums = Json::array();
    for (long long n : frameNums) nums.push_back(n);
    return Json{{"ok", true},
                {"frame_numbers", nums},
                {"frames_attached", attached},
                {"frames", frames},
                {ATTACHMENTS_KEY, attachments}};
  });
  Json out = co_await std::move(work);
  if (out.value("ok", false)) {
    // Remains an empty object when the timeline has no canvas, although fps was still worked out
    // for the seeks.
    Json canvas = Json::object();
    if (tl.canvas) {
      canvas = {{"width", tl.canvas->width.value_or(0)},
                {"height", tl.canvas->height.value_or(0)},
                {"fps", fps}};
    }
    // Builds the answer anew so that ok and canvas are set first; ok is then skipped in the copy
    // because it is already there.
    Json ordered{{"ok", true}, {"canvas", canvas}};
    for (auto it = out.begin(); it != out.end(); ++it)
      if (it.key() != "ok") ordered[it.key()] = it.value();
    co_return ordered;
  }
  co_return out;
}

// Blocking. Scopes of one frame file, or null when it cannot be decoded.
Json measure(const Env& env, const std::string& frame) {
  // The size has to be known before decoding, because raw pixels carry no header from which it
  // could be read back.
  const Json probe = media::probePath(*env.runner, frame, RunOptions{env.signal, std::nullopt, {}});
  const Json video = probe.contains("video") ? probe["video"] : Json();
  const auto w = video.is_object() ? media::numOrNull(video.value("width", Json())) : std::nullopt;
  const auto h = video.is_object() ? media::numOrNull(video.value("height", Json())) : std::nullopt;
  if (!w || !h || *w <= 0 || *h <= 0) return nullptr;
  // Shrinks to at most 240 on a side: 1920x1080 gives 0.125 and so 240 by 135. The 1.0 keeps a
  // smaller frame at its own size, and the floor of 1 below saves a very narrow one from a side of
  // 0.
  const double s = std::min({240.0 / *w, 240.0 / *h, 1.0});
  const long long tw = std::max<long long>(1, std::llround(*w * s));
  const long long th = std::max<long long>(1, std::llround(*h * s));
  const std::string raw = inspectDir(env.store) + "/" +
                          uniqueName("color_" + media::shortHash(frame + "|" + std::to_string(tw) +
                                                                 "x" + std::to_string(th))) +
                          ".raw";
  const auto r =
      ffmpegToFile(env.store, *env.runner, env.signal,
                   {"-i", frame, "-vf", "scale=" + std::to_string(tw) + ":" + std::to_string(th),
                    "-pix_fmt", "rgb24", "-f", "rawvideo"},
                   raw);
  if (r.code != 0) return nullptr;
  std::ifstream in(raw, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  std::error_code ec;
  // Removed as soon as it is read and before the length check, so a short file is not left behind
  // either.
  fs::remove(raw, ec);
  const auto pixels = static_cast<std::size_t>(tw * th);
  // rgb24 is three bytes a pixel, so 240 by 135 needs 97200 bytes. With fewer, colorScopes would
  // read past the end of the string.
  if (bytes.size() < 3 * pixels) return nullptr;
  return viewing::colorScopes(reinterpret_cast<const std::uint8_t*>(bytes.data()), pixels);
}

// Blocking. A raw frame of a file: a still of an image (never the file itself, which is attached
// and would carry its EXIF), else a still at 1 s.
std::string rawFrame(const Env& env, const std::string& path, const std::string& tag) {
  if (media::kindOf(path) == media::MediaKind::Image)
    return stillOf(env, path, {}, {}, "color_raw_" + tag + "_" + media::shortHash(path));
  return sourceStillAt(env, path, 1.0, "color_raw_" + tag + "_" + media::shortHash(path));
}

// Gets one frame, measures it and, when a reference is given, measures that too and compares them.
// A clip is rendered alone so that its grade is in the picture, while media_ref is sampled as the
// file stands. clip_id wins when both are given.
Task<Json> inspectColor(Json args, ToolContextPtr ctx) {
  if (!ctx || !ctx->runner) co_return notReadyResult();
  if (!args.is_object()) args = Json::object();
  const std::string clipId = std::string(trimAsciiSpace(textOf(args, "clip_id")));
  const std::string mediaRef = std::string(trimAsciiSpace(textOf(args, "media_ref")));
  const std::string reference = std::string(trimAsciiSpace(textOf(args, "reference")));
  if (clipId.empty() && mediaRef.empty()) co_return refusal("provide clip_id or media_ref");
  const Env env = envOf(*ctx);
  std::string frame;
  std::string subject;
  if (!clipId.empty()) {
    subject = "clip";
    timeline::Timeline tl;
    try {
      auto load = edit::loadTimeline(ctx->store);
      tl = co_await std::move(load);
    } catch (const std::exception& e) {
      co_return refusal(std::string("could not read timeline.json: ") + e.what());
    }
    const auto found = timeline::findClip(static_cast<const timeline::Timeline&>(tl), clipId);
    if (!found.clip) co_return refusal("clip not found on the timeline: " + clipId);
    timeline::Clip copy = *found.clip;
    // At least 1, so length - 1 below cannot turn the position negative.
    const long long length = std::max<long long>(1, copy.length());
    const auto atArg = num(args, "at_frame");
    // at_frame is a project frame and becomes an offset into the clip; without it the middle is
    // taken. For a clip at 100 with length 50, frame 120 gives 20, frame 400 is held to 49, and no
    // argument gives 25.
    long long at = atArg ? std::max<long long>(
                               0, static_cast<long long>(*atArg) - copy.timeline_in.value_or(0))
                         : length / 2;
    at = std::min(at, length - 1);
    // The clip moves to frame 0 of a timeline of its own, where no other track can cover it. The
    // id and the link group are dropped because the clips it was linked to do not come along.
    copy.id.reset();
    copy.link_group.reset();
    copy.timeline_in = 0;
    copy.timeline_out = length;
    timeline::Timeline one;
    one.units = "frames";
    // The project's canvas is kept, so the clip is rendered for the same canvas, and the seek
    // below can use the frame rate taken from tl.
    one.canvas = tl.canvas;
    timeline::Track g;
    g.id = "g";
    g.kind = "video";
    g.z = 0;
    g.clips.push_back(copy);
    one.tracks.push_back(g);
    const double fps = timeline::canvasFps(tl);
    const exporting::RenderEnv renderEnv = viewing::renderEnvOf(*ctx);
    auto resolving = viewing::renderCopy(renderEnv, std::move(one));
    const timeline::Timeline resolved = co_await std::move(resolving);
    auto naming =
        onWorker([env] { return inspectDir(env.store) + "/" + uniqueName("color_clip") + ".mp4"; });
    const std::string mp4 = co_await std::move(naming);
    // A failed render is not answered here; its code travels into the worker below, which returns
    // an empty name for it.
    auto render = viewing::renderTimelineTo(renderEnv, resolved, mp4, {});
    const CommandResult rendered = co_await std::move(render);
    auto work = onWorker([env, mp4, at, fps, ok = rendered.code == 0]() -> std::string {
      if (!ok) return {};
      const std::string dir = inspectDir(env.store);
      const std::string png = dir + "/" + uniqueName("color_clip") + ".png";
      // Half a frame early, as the timeline's stills: a seek to a frame's own time, rounded, landed
      // past it and gave the next frame.
      const double t = std::max(0.0, (static_cast<double>(at) - 0.5) / fps);
      const auto f = ffmpegToUploadFile(env.store, *env.runner, env.signal,
                                        {"-ss", fixed(t, 6), "-i", mp4, "-frames:v", "1"}, png);
      std::error_code ec;
      // The render served this one still, and its unique name means no later call would look for
      // it, so it goes whether or not the still succeeded.
      fs::remove(mp4, ec);
      return f.code == 0 ? png : std::string();
    });
    frame = co_await std::move(work);
  } else {
    subject = "media";
    auto work = onWorker([env, mediaRef]() -> std::string {
      const auto path = env.store.resolveMediaRef(mediaRef);
      // A reference that does not resolve gives an empty name, the same sign as a failed still.
      return path ? rawFrame(env, *path, "subj") : std::string();
    });
    frame = co_await std::move(work);
  }
  // A failed render, an unresolved reference and a failed still all arrive here as an empty name
  // and share one refusal.
  if (frame.empty()) co_return refusal("could not render/sample a frame to measure");
  auto measureTask = onWorker([env, frame] { return measure(env, frame); });
  const Json scopes = co_await std::move(measureTask);
  if (scopes.is_null()) co_return refusal("failed to measure color scopes (frame decode failed)");
  Json out{{"ok", true}, {"subject", subject}, {"scopes", scopes}, {"frame_attached", 1}};
  Json attachments =
      Json::array({imageAttachment(frame, "inspect_color " + subject + " scopes").toJson()});
  if (!reference.empty()) {
    // A reference that cannot be resolved, sampled or measured is left out and the subject's
    // scopes are still answered. The caller can tell by the absence of reference_scopes and gap.
    auto refTask = onWorker([env, reference]() -> std::pair<std::string, Json> {
      const auto path = env.store.resolveMediaRef(reference);
      if (!path) return {"", nullptr};
      const std::string f = rawFrame(env, *path, "ref");
      if (f.empty()) return {"", nullptr};
      return {f, measure(env, f)};
    });
    const auto [refFrame, refScopes] = co_await std::move(refTask);
    if (!refScopes.is_null()) {
      out["reference_scopes"] = refScopes;
      // The subject goes first. Swapping the two would flip the sign of every gap and turn
      // "darker" into "brighter".
      out["gap"] = viewing::colorGapHints(scopes, refScopes);
      attachments.push_back(imageAttachment(refFrame, "inspect_color reference").toJson());
    }
  }
  out[ATTACHMENTS_KEY] = attachments;
  co_return out;
}

}  // namespace

// A call finds its tool by these names, so changing one here stops calls made under the old name.
void registerViewingTools(ClientToolRegistry& registry) {
  registry.add("inspect_media", inspectMedia);
  registry.add("inspect_timeline", inspectTimeline);
  registry.add("inspect_color", inspectColor);
}

}  // namespace rk::tools
