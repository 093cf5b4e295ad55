/*
 * Turns placement requests from the model into timeline edits: media clips laid down or inserted,
 * text clips added, text restyled. A media request goes through two stages. First the canvas fps
 * is read and a worker resolves each entry into a finished spec, with its source, kind, source
 * window, length and notes; then one operation commits all the specs together. Resolving is where
 * catalog reads and probes happen, and an OpError or probe error there becomes a refusal before
 * the timeline is touched, so one bad entry stops the whole batch. The text tools need no probes
 * and go straight to the commit.
 */
#include "tools/timeline/placement_tools.h"

#include <cmath>
#include <cstdio>

#include "edit/engine.h"
#include "media/formats.h"
#include "media/source_probe.h"
#include "store/paths.h"
#include "timeline/errors.h"
#include "timeline/frames.h"
#include "timeline/helpers.h"
#include "timeline/placement.h"
#include "timeline/source_window.h"
#include "timeline/text_update.h"
#include "tools/host/apply.h"
#include "tools/timeline/common.h"
#include "tools/timeline/probes.h"

namespace rk::tools::timeline_tools {

namespace {

using timeline::Frame;
using timeline::OpError;

std::string fixed2(double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", x);
  return buf;
}

// The media an entry points at, resolved and probed.
struct EntryMedia {
  // Kept for matching catalog rows and for error texts; the clip itself gets `source`.
  std::string ref;     // as the caller typed it, trimmed
  std::string source;  // the reference stored on the clip
  std::string path;    // what the probes read
  timeline::MediaKind kind;
  // Set for a generating or failed row. Nothing is probed for it, so its length counts as unknown
  // and the caller has to give one.
  bool pending = false;
  // Speaks of a video's own sound only: it stays false for audio media, where the clip itself is
  // the sound.
  bool hasAudio = false;
};

// Strict on purpose of type: only a JSON true counts, so a missing field, the number 1 or the text
// "true" all read as false.
bool truthy(const Json& v) {
  return v.is_boolean() && v.get<bool>();
}

// A generating or failed catalog row that the reference names, by id, filename or alias.
std::optional<LibraryClip> pendingRow(const std::vector<LibraryClip>& rows,
                                      const std::string& ref) {
  for (const auto& row : rows) {
    bool named = row.id == ref || (row.filename && *row.filename == ref);
    for (const auto& alias : row.aliases) named = named || alias == ref;
    if (!named) continue;
    // A row that matches by name but has another status, or none, does not end the search; a later
    // row with the same filename or alias can still be the pending one.
    auto status = row.extra.find("status");
    if (status != row.extra.end() && status->is_string() &&
        (*status == "generating" || *status == "failed")) {
      return row;
    }
  }
  return std::nullopt;
}

// A still image is placed for the still length whatever its container reports (a JPEG reads as
// one frame): the catalog's kind for the row the reference names, else any accepted image
// extension (HEIC and HEIF too), decides before a probe is asked.
bool isStillImage(const std::vector<LibraryClip>& rows, const std::string& ref,
                  const std::string& path) {
  for (const auto& row : rows) {
    bool named = row.id == ref || row.path == ref || (row.filename && *row.filename == ref);
    for (const auto& alias : row.aliases) named = named || alias == ref;
    // The first named row that has a kind settles it, even against the extension: a row marked
    // "video" is not a still although its path ends in .png. A named row without a kind is passed
    // over.
    if (named && row.kind) return *row.kind == "image";
  }
  return media::kindOf(path) == media::MediaKind::Image;
}

// Works from cheap checks to costly ones: the reference is validated, a pending row returns early
// because it has no finished media to probe, and only then are the kind and the sound of a real
// file settled. Throws OpError for a reference that may not be placed.
EntryMedia resolveEntryMedia(const ProjectStoreAccess& store, CommandRunner& runner,
                             const std::vector<LibraryClip>& rows, const Json& entry) {
  EntryMedia m;
  const Json& raw = arg(entry, "media_ref");
  m.ref = raw.is_string() ? trim(raw.get<std::string>()) : "";
  if (m.ref.empty()) throw OpError("each entry needs a non-empty 'media_ref'");
  // The agent places library media only; a system path is linked by an import, never here.
  if (isUnsafeAgentRef(m.ref)) {
    throw OpError("media_ref must be a library asset (media id / filename), not a system path: " +
                  m.ref);
  }
  // A reference the store cannot resolve is carried on as its own path, so the kind check and the
  // probes below work on the text as typed.
  m.path = store.resolveMediaRef(m.ref).value_or(m.ref);
  if (auto row = pendingRow(rows, m.ref)) {
    m.pending = true;
    // The clip refers to the row by its id, not by a path as finished media does below.
    m.source = row->id;
    m.path = clipAbs(store.projectDir(), *row);
    const std::string kind = row->kind.value_or("");
    // Anything but audio or image counts as video, including a row with no kind at all.
    m.kind = kind == "audio" || kind == "image" ? kind : "video";
    // A generated video may or may not carry sound; the export drops audio it lacks.
    m.hasAudio = m.kind == "video";
    return m;
  }
  m.kind = timeline::detectKind(m.path);
  // Subtitles are kept out of the still check so that they reach their own refusal below. For the
  // rest, a still overrides the detected kind, which also spares it the video probes.
  if (m.kind != "subtitle" && isStillImage(rows, m.ref, m.path)) m.kind = "image";
  if (m.kind == "subtitle") {
    throw OpError("'" + m.ref +
                  "' is a subtitle file and can't be placed as a clip — use add_captions with "
                  "subtitle_media_ref to place its cues as captions");
  }
  // A container with sound only is one audio clip, not a picture shell plus linked audio.
  if (m.kind == "video" && !sourceHasVideo(runner, m.path)) m.kind = "audio";
  // Comes after the kind may have changed to audio: a container with sound only then ends with
  // hasAudio false, and no linked audio is asked for beside it.
  m.hasAudio = m.kind == "video" && sourceHasAudio(runner, m.path);
  m.source = store.toMediaRef(m.path);
  return m;
}

// The source's whole length in frames at fps; 0 when unknown (a still, a pending row).
Frame wholeFrames(CommandRunner& runner, const EntryMedia& m, double fps) {
  // Stills and pending rows leave before the probe, so a one-frame duration reported for a JPEG
  // never becomes a clip length.
  if (m.pending || m.kind == "image") return 0;
  const double seconds = sourceDurationSeconds(runner, m.path);
  // A NaN, infinite, zero or negative duration becomes 0, which callers read as "no known end" and
  // not as an empty source.
  if (!std::isfinite(seconds) || seconds <= 0) return 0;
  // For example 2.5 s at 30 fps is 75 frames. A source shorter than half a frame rounds to 0 and
  // so counts as unknown too.
  return static_cast<Frame>(timeline::roundHalfUp(seconds * fps));
}

// Decides whether source_span counts at all. A span that fails here, such as a zero-filled [0, 0],
// is passed over and the entry's other length fields apply; it is not refused.
bool validSpan(const Json& span) {
  if (!span.is_array() || span.size() != 2 || !span[0].is_number() || !span[1].is_number())
    return false;
  const double a = span[0].get<double>(), b = span[1].get<double>();
  return std::isfinite(a) && std::isfinite(b) && a >= 0 && b > a;
}

// A half-open window in source frames: `out` is the first frame not played, so the length is out -
// in.
struct SourceFrames {
  Frame in = 0, out = 0;
};

// [start seconds, end seconds] to a source window in frames, clamped to the media's end.
SourceFrames spanToFrames(const Json& span, double fps, Frame duration) {
  if (!span.is_array() || span.size() != 2)
    throw OpError("source_span must be [startSeconds, endSeconds]");
  for (const auto& v : span) {
    if (!v.is_number() || !std::isfinite(v.get<double>()))
      throw OpError("source_span values must be numbers (seconds)");
  }
  const double start = span[0].get<double>(), end = span[1].get<double>();
  if (start < 0 || !(end > start))
    throw OpError("source_span must have 0 <= start < end (got " + span.dump() + ")");
  // Each end is rounded by itself: [1.0, 2.5] at 30 fps gives frames 30 to 75, a length of 45. If
  // the media has 60 frames, the clamp below brings the end to 60 and the length to 30.
  SourceFrames f{static_cast<Frame>(timeline::roundHalfUp(start * fps)),
                 static_cast<Frame>(timeline::roundHalfUp(end * fps))};
  // A duration of 0 means the length is unknown, so the window is left as asked.
  if (duration > 0) {
    if (f.in >= duration) {
      throw OpError("source_span start " + fixed2(start) + "s is at/after the media's end (" +
                    fixed2(static_cast<double>(duration) / fps) + "s)");
    }
    // An over-long guess never makes a clip run past the end of its media.
    f.out = std::min(f.out, duration);
  }
  return f;
}

// A length field counts only when the model meant it (it often fills the others with zeros).
std::optional<Frame> positiveFrames(const Json& value, double fps) {
  if (value.is_null()) return std::nullopt;
  const Frame f = timeline::toFrames(jv(value), fps);
  // Zero and negative lengths count as not given, so the caller falls through to its next source
  // of a length.
  if (f <= 0) return std::nullopt;
  return f;
}

// Appends with a space, so an entry can collect several notes and an earlier one is never lost.
void addNote(std::optional<std::string>& note, const std::string& text) {
  note = note ? *note + " " + text : text;
}

// Loop and stretch as the entry gives them, after the rule that only audio fills a span.
struct Fill {
  bool loop = false, stretch = false;
  std::optional<std::string> note;
};

Fill fillOf(const Json& entry, const EntryMedia& m) {
  Fill f{truthy(arg(entry, "loop")), truthy(arg(entry, "stretch")), std::nullopt};
  // Settled before the kind check, so an entry with both flags on a video is still refused by the
  // check below.
  if (f.loop && f.stretch) {
    f.stretch = false;
    addNote(f.note,
            "set both loop and stretch; kept loop and ignored stretch (both fill a longer span).");
  }
  if ((f.loop || f.stretch) && m.kind != "audio")
    throw OpError("loop/stretch apply to audio clips only");
  return f;
}

Frame fillWindow(CommandRunner& runner, const EntryMedia& m, double fps) {
  const Frame whole = wholeFrames(runner, m, fps);
  // A fill is built on the whole source, so an unknown length is an error here, where other
  // placements fall back to a default length or go unclamped.
  if (whole <= 0)
    throw OpError("could not determine source duration for loop/stretch fill: " + m.path);
  return whole;
}

// The entry's playback rate when it asks for one other than 1 (the contract keeps it in bounds).
std::optional<double> entrySpeed(const Json& entry, const EntryMedia& m) {
  const Json& v = arg(entry, "speed");
  if (!v.is_number() || (m.kind != "video" && m.kind != "audio")) return std::nullopt;
  const double speed = v.get<double>();
  // A rate of 1 is treated like no rate: the spec's speed stays unset and the retiming step is
  // skipped. So is a zero, negative or non-finite rate.
  if (!std::isfinite(speed) || speed <= 0 || speed == 1) return std::nullopt;
  return speed;
}

// A placement's length and window, worked out at speed 1, to be retimed.
struct Timing {
  // These are references into the spec being built or the caller's locals. applySpeed writes its
  // results through them, so a Timing must not outlive the call it is made for.
  Frame& length;
  std::optional<Frame>& sIn;
  std::optional<Frame>& sOut;
  std::optional<std::string>& note;
  bool fill = false;
};

// Retimes a placement the way a speed change on the placed clip would: a length the caller gave
// is kept and the window widens or narrows, otherwise the same content plays in a new length;
// either way the window stays on the media.
void applySpeed(Timing t, double speed, bool lengthGiven, Frame whole) {
  if (t.fill) return;  // a fill keeps its span; the rate only changes how the source plays
  // The request holds what must be honoured, the state holds the placement as it stands at speed
  // 1. Which fields go into the request decides what the retiming keeps and what it works out.
  timeline::SourceWindowRequest request;
  timeline::SourceWindowState state;
  state.speed = speed;
  state.speedChanged = true;
  // Left unset when the source length is unknown, since a total of 0 would read as a real bound.
  if (whole > 0) state.totalFrames = static_cast<double>(whole);
  state.length = static_cast<double>(t.length);
  state.sourceIn = static_cast<double>(t.sIn.value_or(0));
  // An explicit window is requested as it is, so the length has to follow. Otherwise a given
  // length is requested and the window follows. With neither, the current content is described as
  // running from the start for the whole length: a 150-frame clip without a window becomes source
  // frames 0 to 150.
  if (t.sIn && t.sOut) {
    request.sourceIn = static_cast<double>(*t.sIn);
    request.sourceOut = static_cast<double>(*t.sOut);
    state.sourceOut = request.sourceOut;
  } else if (lengthGiven) {
    request.duration = state.length;
  } else {
    state.sourceOut = *state.sourceIn + state.length;
  }
  const auto r = timeline::resolveSourceWindow(request, state);
  // All three are overwritten together, because window and length only agree as a set.
  t.sIn = r.sourceIn;
  t.sOut = r.sourceOut;
  t.length = r.length;
  for (const auto& n : r.notes) addNote(t.note, n);
}

// Works out one add_clips entry at speed 1, then retimes it. The length comes from the first of
// these that applies: a loop or stretch fill, a valid source_span, timeline_out or duration, the
// whole source, and last a default of 5 seconds.
timeline::MediaSpec addSpec(CommandRunner& runner, const EntryMedia& m, const Json& entry,
                            double fps) {
  timeline::MediaSpec spec;
  spec.source = m.source;
  spec.kind = m.kind;
  spec.hasAudio = m.hasAudio;
  if (auto track = text(arg(entry, "track_id"))) spec.trackId = *track;
  if (!has(entry, "timeline_in")) throw OpError("each entry needs 'timeline_in'");
  spec.tin = timeline::toFrames(jv(arg(entry, "timeline_in")), fps);
  Fill fill = fillOf(entry, m);
  spec.loop = fill.loop;
  spec.stretch = fill.stretch;
  spec.note = fill.note;

  std::optional<Frame> out;
  if (has(entry, "timeline_out")) {
    const Frame o = timeline::toFrames(jv(arg(entry, "timeline_out")), fps);
    // An end at or before the start counts as not given: timeline_in 100 with timeline_out 0 falls
    // back to the duration or the source.
    if (o > spec.tin) out = o;
  }
  const auto duration = positiveFrames(arg(entry, "duration"), fps);
  const Json& span = arg(entry, "source_span");
  // A source_span does not count as a length here, because there is no media yet to hold it
  // against.
  if (m.pending && !out && !duration) {
    throw OpError("'" + m.ref +
                  "' is still being generated, so its length is not known yet — give this entry "
                  "a timeline_out or duration.");
  }
  // A fill comes before source_span: it uses the source from frame 0 to its end and takes its
  // length from the timeline side, where timeline_out wins over duration.
  if (spec.loop || spec.stretch) {
    if (!out && !duration) throw OpError("loop/stretch need a timeline_out or duration to fill");
    spec.sIn = 0;
    spec.sOut = fillWindow(runner, m, fps);
    spec.tout = out ? *out : spec.tin + *duration;
  } else if (validSpan(span)) {
    const auto f = spanToFrames(span, fps, wholeFrames(runner, m, fps));
    spec.sIn = f.in;
    spec.sOut = f.out;
    const Frame length = f.out - f.in;
    spec.tout = spec.tin + length;
    if (out || duration) {
      const Frame given = out ? *out - spec.tin : *duration;
      // One frame of difference is accepted as rounding. A 45-frame span with a duration of 46
      // passes silently; with 60 the span still wins, but a note tells the model so.
      if (std::llabs(given - length) > 1) {
        addNote(spec.note, "used source_span (~" + std::to_string(length) +
                               " frames); ignored the timeline_out/duration you also set (" +
                               std::to_string(given) + " frames) — they disagreed on the length.");
      }
    }
  } else if (out || duration) {
    spec.tout = out ? *out : spec.tin + *duration;
  } else {
    const Frame whole = wholeFrames(runner, m, fps);
    // A still or a source of unknown length gets 5 seconds, which is 150 frames at 30 fps.
    spec.tout = spec.tin + (whole > 0 ? whole : static_cast<Frame>(timeline::roundHalfUp(5 * fps)));
  }
  if (const auto speed = entrySpeed(entry, m)) {
    spec.speed = speed;
    Frame length = spec.tout - spec.tin;
    // Once a window is set the content is fixed and the length must give way to the speed, so a
    // length only counts as given when there is no window.
    const bool lengthGiven = !spec.sIn && (out || duration);
    applySpeed({length, spec.sIn, spec.sOut, spec.note, spec.loop || spec.stretch}, *speed,
               lengthGiven, wholeFrames(runner, m, fps));
    // The spec stores an end and not a length, so the retimed length is turned back into one;
    // timeline_in never moves.
    spec.tout = spec.tin + length;
  }
  return spec;
}

// The insert_clips counterpart of addSpec. An entry has no position of its own, so only a length
// is worked out, and here a valid source_span comes before loop and stretch.
timeline::InsertSpec insertSpec(CommandRunner& runner, const EntryMedia& m, const Json& entry,
                                double fps) {
  timeline::InsertSpec spec;
  spec.source = m.source;
  spec.kind = m.kind;
  spec.hasAudio = m.hasAudio;
  Fill fill = fillOf(entry, m);
  spec.loop = fill.loop;
  spec.stretch = fill.stretch;
  spec.note = fill.note;
  const auto duration = positiveFrames(arg(entry, "duration"), fps);
  const Json& span = arg(entry, "source_span");
  if (m.pending && !duration) {
    throw OpError("'" + m.ref +
                  "' is still being generated, so its length is not known yet — give this entry "
                  "a duration.");
  }
  if (validSpan(span)) {
    const auto f = spanToFrames(span, fps, wholeFrames(runner, m, fps));
    spec.sIn = f.in;
    spec.sOut = f.out;
    spec.dur = f.out - f.in;
    if (duration && std::llabs(*duration - spec.dur) > 1) {
      addNote(spec.note, "used source_span (~" + std::to_string(spec.dur) +
                             " frames); ignored the duration you also set (" +
                             std::to_string(*duration) +
                             " frames) — they disagreed on the length.");
    }
    if (spec.loop || spec.stretch) {
      // Clearing both flags also matters for the speed step below: applySpeed leaves a fill alone,
      // and this exact span has to be retimed.
      spec.loop = spec.stretch = false;
      addNote(spec.note,
              "source_span cuts an exact span, so the loop/stretch you also passed was ignored — "
              "use duration + loop/stretch to fill a longer span.");
    }
  } else if (duration) {
    spec.dur = *duration;
    if (spec.loop || spec.stretch) {
      spec.sIn = 0;
      spec.sOut = fillWindow(runner, m, fps);
    }
  } else {
    const Frame whole = wholeFrames(runner, m, fps);
    spec.dur = whole > 0 ? whole : static_cast<Frame>(timeline::roundHalfUp(5 * fps));
  }
  // A length of 0 skips the retiming and goes to the check below, so the error reports the entry's
  // own length.
  if (const auto speed = entrySpeed(entry, m); speed && spec.dur > 0) {
    spec.speed = speed;
    const bool lengthGiven = !spec.sIn && duration.has_value();
    applySpeed({spec.dur, spec.sIn, spec.sOut, spec.note, spec.loop || spec.stretch}, *speed,
               lengthGiven, wholeFrames(runner, m, fps));
  }
  // Reached when a very short span rounds to nothing: [1.0, 1.01] at 30 fps gives frames 30 to 30.
  if (spec.dur <= 0) {
    throw OpError("insert entry duration must be > 0 (got " + std::to_string(spec.dur) +
                  " frames)");
  }
  return spec;
}

// Runs the resolution of every entry on a worker: catalog reads and probes block.
template <class Spec, class Build>
Task<std::vector<Spec>> resolveEntries(const ClientToolContext& ctx, const Json& entries,
                                       double fps, Build build) {
  // The store and the runner are copied out so that the worker's lambda holds its own and never
  // reaches back into ctx.
  auto store = ctx.store;
  auto runner = ctx.runner;
  auto task = onWorker([store, runner, entries, fps, build] {
    // Listed once, so all entries of a request are judged against the same catalog.
    const auto rows = store.listClips();
    std::vector<Spec> specs;
    // Specs keep the order of the entries, and the first entry that throws ends the run with no
    // specs returned.
    for (const auto& entry : entries) {
      const auto media = resolveEntryMedia(store, *runner, rows, entry);
      specs.push_back(build(*runner, media, entry, fps));
    }
    return specs;
  });
  co_return co_await std::move(task);
}

bool nonEmptyList(const Json& v) {
  return v.is_array() && !v.empty();
}

// The canvas fps of the current timeline; throws with the read's error.
Task<double> currentFps(const ClientToolContext& ctx) {
  auto load = edit::loadTimeline(ctx.store);
  const auto t = co_await std::move(load);
  co_return timeline::canvasFps(t);
}

Task<Json> addClips(Json args, ToolContextPtr ctx) {
  if (!ctx) co_return notReadyResult();
  const Json entries = arg(args, "entries");
  if (!nonEmptyList(entries)) co_return refusal("entries[] must be non-empty");
  std::string failure;
  std::vector<timeline::MediaSpec> specs;
  try {
    auto fpsRead = currentFps(*ctx);
    const double fps = co_await std::move(fpsRead);
    auto resolving = resolveAddSpecs(*ctx, entries, fps);
    specs = co_await std::move(resolving);
  } catch (const OpError& e) {
    // The message is carried out of the handler and turned into a refusal below, before the commit
    // is started.
    failure = e.what();
  } catch (const media::SourceProbeError& e) {
    failure = e.what();
  }
  if (!failure.empty()) co_return refusal(failure);
  // The callback owns a copy of the finished specs, so it does no probing while the timeline is
  // being changed.
  auto task = ctxApplyOp(*ctx, "add_clips", [specs](timeline::Timeline& t) {
    const auto r = timeline::placeClips(t, specs);
    Json facts{{"created", createdToJson(r.created)}, {"count", r.count}};
    if (!r.notes.empty()) facts["notes"] = r.notes;
    return std::optional<Json>(facts);
  });
  co_return co_await std::move(task);
}

Task<Json> insertClipsTool(Json args, ToolContextPtr ctx) {
  if (!ctx) co_return notReadyResult();
  const Json entries = arg(args, "entries");
  if (!nonEmptyList(entries)) co_return refusal("entries[] must be non-empty");
  // Only a starting value: a failed read returns below before it is used.
  double fps = 30;
  std::string failure;
  try {
    auto fpsRead = currentFps(*ctx);
    fps = co_await std::move(fpsRead);
  } catch (const std::exception& e) {
    failure = std::string("could not read timeline.json: ") + e.what();
  }
  if (!failure.empty()) co_return refusal(failure);
  Frame at = 0;
  std::vector<timeline::InsertSpec> specs;
  try {
    at = timeline::toFrames(jv(arg(args, "at")), fps);
    // Checked before any entry is resolved, so a bad insertion point costs no probes.
    if (at < 0) throw OpError("'at' must be >= 0 frames");
    auto resolving = resolveEntries<timeline::InsertSpec>(*ctx, entries, fps, insertSpec);
    specs = co_await std::move(resolving);
  } catch (const OpError& e) {
    failure = e.what();
  } catch (const media::SourceProbeError& e) {
    failure = e.what();
  }
  if (!failure.empty()) co_return refusal(failure);
  // One track and one insertion point serve the whole request; the answer repeats the values
  // insertClips returns for them.
  const auto track = text(arg(args, "track_id"));
  auto task = ctxApplyOp(*ctx, "insert_clips", [specs, track, at](timeline::Timeline& t) {
    const auto r = timeline::insertClips(t, specs, track, at);
    Json facts{{"created", createdToJson(r.created)},
               {"count", r.count},
               {"at", r.at},
               {"pushed_by", r.pushed_by},
               {"track_id", r.track_id}};
    if (!r.notes.empty()) facts["notes"] = r.notes;
    return std::optional<Json>(facts);
  });
  co_return co_await std::move(task);
}

// Entries are passed on as they came, without reading the fps first: timeline::addTextClips
// interprets them against the timeline being written.
Task<Json> addTextClips(Json args, ToolContextPtr ctx) {
  if (!ctx) co_return notReadyResult();
  const Json entries = arg(args, "entries");
  if (!nonEmptyList(entries)) co_return refusal("entries[] must be non-empty");
  std::vector<timeline::JsonValue> list;
  for (const auto& e : entries) list.push_back(jv(e));
  auto task = ctxApplyOp(*ctx, "add_text_clips", [list](timeline::Timeline& t) {
    const auto r = timeline::addTextClips(t, list);
    Json created = Json::array();
    for (const auto& c : r.created)
      created.push_back({{"clip_id", c.clip_id}, {"track_id", c.track_id}});
    return std::optional<Json>(Json{{"created", created}, {"count", r.count}});
  });
  co_return co_await std::move(task);
}

Task<Json> updateText(Json args, ToolContextPtr ctx) {
  if (!ctx) co_return notReadyResult();
  std::vector<std::string> ids;
  if (arg(args, "clip_ids").is_array()) {
    for (const auto& v : arg(args, "clip_ids")) {
      // Entries that are not text, or are empty, are dropped silently; if none remain and there is
      // no group, the call is refused.
      if (v.is_string() && !v.get<std::string>().empty()) ids.push_back(v.get<std::string>());
    }
  }
  const auto group = text(arg(args, "caption_group"));
  if (ids.empty() && !group) co_return refusal("pass clip_ids[] or caption_group");
  Json patch = Json::object();
  // Only these keys reach the patch. Other arguments are ignored, and a call with nothing but
  // those is refused as having nothing to change.
  for (const char* key : {"content", "style", "transform", "animation", "rotate"}) {
    if (has(args, key)) patch[key] = arg(args, key);
  }
  if (patch.empty())
    co_return refusal(
        "pass at least one of content, style, transform, animation, rotate to change");
  auto task = ctxApplyOp(*ctx, "update_text", [ids, group, patch](timeline::Timeline& t) {
    std::vector<std::string> targets = ids;
    // A group replaces the listed ids and does not add to them: when both are passed, only the
    // group's clips are changed.
    if (group) {
      // Found on the timeline being written, so a group changed meanwhile is restyled as it is.
      targets.clear();
      for (const auto& track : t.tracks) {
        for (const auto& c : track.clips) {
          if (c.caption_group && *c.caption_group == *group) targets.push_back(c.idText());
        }
      }
      if (targets.empty()) throw OpError("no clips found for caption_group: " + *group);
    }
    const auto r = timeline::updateTextClips(t, targets, jv(patch));
    Json updated = Json::array();
    for (const auto& c : r.updated)
      updated.push_back({{"clip_id", c.clip_id}, {"track_id", c.track_id}});
    return std::optional<Json>(Json{{"updated", updated}, {"count", r.count}});
  });
  co_return co_await std::move(task);
}

}  // namespace

// Lets other code resolve add_clips entries by the same rules without placing them. It throws
// where addClips would refuse, so a caller has to handle OpError and SourceProbeError itself.
Task<std::vector<timeline::MediaSpec>> resolveAddSpecs(const ClientToolContext& ctx,
                                                       const Json& entries, double fps) {
  auto resolving = resolveEntries<timeline::MediaSpec>(ctx, entries, fps, addSpec);
  co_return co_await std::move(resolving);
}

void registerPlacementTools(ClientToolRegistry& registry) {
  registry.add("add_clips", addClips);
  registry.add("insert_clips", insertClipsTool);
  // A negative insertion point is refused as the caller gave it, in numbers as in time codes.
  registry.keepUnclamped("insert_clips", {"at"});
  registry.add("add_text_clips", addTextClips);
  registry.add("update_text", updateText);
}

}  // namespace rk::tools::timeline_tools
