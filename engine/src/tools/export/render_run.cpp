/*
 * Turns a project's timeline into an ffmpeg command and runs it. prepareRender loads and checks
 * the timeline, answers a refusal as JSON when it cannot be rendered, and otherwise resolves the
 * sources on a copy, adds the branding and has buildPlan collect facts about the sources and build
 * the command. runRenderPlan takes the finished plan, writes its files into a scratch folder, runs
 * ffmpeg there and deletes the folder. File work and probes go through blocking, so the coroutines
 * wait for them without holding their own thread. The resource folders are looked up once and
 * shared under a mutex.
 */
#include "tools/export/render_run.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <type_traits>

#include "edit/engine.h"
#include "lib/base36.h"
#include "lib/process.h"
#include "media/image_dims.h"
#include "media/shared_probes.h"
#include "media/source_reading.h"
#include "media/stamped_cache.h"
#include "project/runtime.h"
#include "render/render_plan.h"
#include "store/paths.h"
#include "timeline/helpers.h"
#include "timeline/validate.h"
#include "timeline/visibility.h"
#include "tools/timeline/probes.h"

namespace rk::exporting {

namespace {

namespace fs = std::filesystem;

// One mutex guards both slots and the root override. The accessors below do not lock, so their
// callers must hold it.
std::mutex& resourceMutex() {
  static std::mutex m;
  return m;
}
// The outer optional says whether the folder was looked up, the inner one whether it was there. A
// missing folder is thus remembered too, until setBundledResourceRoot clears the slot.
std::optional<std::optional<std::string>>& brandSlot() {
  static std::optional<std::optional<std::string>> slot;
  return slot;
}
std::optional<std::optional<std::string>>& fontSlot() {
  static std::optional<std::optional<std::string>> slot;
  return slot;
}
std::optional<std::string>& rootOverride() {
  static std::optional<std::string> root;
  return root;
}

std::optional<std::string> lookUp(std::optional<std::optional<std::string>>& slot,
                                  const char* name) {
  std::lock_guard lock(resourceMutex());
  if (!slot) {
    const fs::path root =
        rootOverride() ? fs::path(*rootOverride()) : executableDir() / "resources";
    std::error_code ec;
    const fs::path dir = root / name;
    // Both branches have the type std::optional<std::string>, so a missing folder fills the slot
    // with an empty inner value. Assigning a bare std::nullopt would empty the slot itself and
    // repeat the lookup at each call.
    slot = fs::is_directory(dir, ec) ? std::optional<std::string>(dir.string()) : std::nullopt;
  }
  return *slot;
}

// Runs fn on the given pool or, without one, on the project runtime's file workers, and answers
// what fn returns. The callers capture by value, shared pointers included, so the work owns what
// it reads while it is on another thread.
template <class Fn>
auto blocking(WorkerPool* pool, Fn fn) -> Task<std::invoke_result_t<Fn>> {
  if (pool) {
    auto task = pool->offload(std::move(fn));
    co_return co_await std::move(task);
  }
  auto task = project::projectRuntime().files.run(std::move(fn));
  co_return co_await std::move(task);
}

// Accepts both separators, whatever the platform: "clips\a/b.wav" gives "b.wav", and a path
// without a separator is returned whole.
std::string baseName(const std::string& path) {
  const auto at = path.find_last_of("/\\");
  return at == std::string::npos ? path : path.substr(at + 1);
}

Json refusalOf(const std::string& error) {
  return Json{{"ok", false}, {"error", error}};
}

// Runs `probe` for every path, eight at a time, and keeps each answer under its path.
template <class Probe>
auto probeEach(const std::set<std::string>& paths, const Probe& probe) {
  using Answer = std::invoke_result_t<const Probe&, const std::string&>;
  // Works in batches: a full batch is collected before the next one starts, so 20 paths run as 8,
  // 8 and 4, and one slow probe holds back the paths after its batch.
  constexpr std::size_t AT_ONCE = 8;
  std::map<std::string, Answer> out;
  std::vector<std::pair<std::string, std::future<Answer>>> running;
  auto collect = [&] {
    // get rethrows what a probe threw. Even then no thread outlives this call and its reference to
    // probe: futures made by std::async wait for their thread when they are destroyed.
    for (auto& [path, answer] : running) out.emplace(path, answer.get());
    running.clear();
  };
  for (const std::string& path : paths) {
    running.emplace_back(path,
                         std::async(std::launch::async, [&probe, path] { return probe(path); }));
    if (running.size() == AT_ONCE) collect();
  }
  collect();
  return out;
}

// Whether each source has an audio stream, every source probed once and all of them at the same
// time, through the program-wide probe cache (a source probed before is not probed again). Only
// a probe that positively found no audio stream answers false.
std::map<std::string, bool> audioPresence(const std::shared_ptr<CommandRunner>& runner,
                                          const std::set<std::string>& paths) {
  return probeEach(paths, [runner](const std::string& path) {
    try {
      return tools::timeline_tools::sourceHasAudio(*runner, path);
    } catch (...) {
      // A false answer makes resolveClipSources silence the clip, so a failed probe must not give
      // one.
      return true;
    }
  });
}

// How each source is coded and timed, every source probed once and all of them at the same time,
// through the program-wide probe cache: placing a clip probed its source already, so a plan made
// right after an edit (the monitor's next still) waits for no probe. A probe that failed is asked
// again next time.
struct Described {
  std::map<std::string, render::SourceColour> colours;
  std::map<std::string, render::SourceReading> readings;
  std::map<std::string, int> soundRates;
};

// What the probes said of a source, where they said anything.
template <typename Fact>
std::optional<Fact> knownFor(const std::map<std::string, Fact>& facts, const std::string& path) {
  const auto it = facts.find(path);
  if (it == facts.end()) return std::nullopt;
  return it->second;
}

// A fact the probes could not supply gets no entry in its map, so knownFor answers nullopt for it,
// as it does for a path never probed.
Described describe(const std::shared_ptr<CommandRunner>& runner,
                   const std::set<std::string>& paths) {
  const auto probed = probeEach(paths, [runner](const std::string& path) {
    const auto video = tools::timeline_tools::sourceVideoRecord(*runner, path);
    const auto timing = media::sharedTiming(*runner, path);
    return std::make_tuple(video ? render::sourceColourOf(*video) : std::nullopt,
                           timing ? render::sourceReadingOf(*timing) : std::nullopt,
                           media::sharedSoundRate(*runner, path));
  });
  Described out;
  for (const auto& [path, found] : probed) {
    const auto& [colour, reading, rate] = found;
    if (colour) out.colours.emplace(path, *colour);
    if (reading) out.readings.emplace(path, *reading);
    if (rate) out.soundRates.emplace(path, *rate);
  }
  return out;
}

// The watermark's visible part, read once per file (and again when the file changes).
std::optional<render::VisibleExtent> watermarkExtent(CommandRunner& runner,
                                                     const std::string& path) {
  static media::StampedCache<std::optional<render::VisibleExtent>> known;
  // Taken before ffmpeg reads the file. If the file is replaced during the read, the answer is
  // kept under the old stamp and does not pass for the new content.
  const auto stamp = media::stampOf(path);
  if (stamp)
    if (auto extent = known.find(path, *stamp)) return *extent;
  CommandResult r = runner.run("ffmpeg", render::alphaMapArgs(path));
  const auto extent = r.code == 0 ? render::visibleExtent(r.stdout) : std::nullopt;
  // A successful read is kept even when it found no visible part; a failed one is not, so the next
  // export tries again. A file without a stamp is read each time.
  if (stamp && r.code == 0) known.keep(path, *stamp, extent);
  return extent;
}
}  // namespace

std::optional<std::string> bundledBrandDir() {
  return lookUp(brandSlot(), "brand");
}
std::optional<std::string> bundledFontDir() {
  return lookUp(fontSlot(), "fonts");
}

void setBundledResourceRoot(std::optional<std::string> root) {
  // The root and both slots change under one lock. Without the resets, a lookup made earlier would
  // go on answering with a folder under the previous root.
  std::lock_guard lock(resourceMutex());
  rootOverride() = std::move(root);
  brandSlot().reset();
  fontSlot().reset();
}

// The time in milliseconds and six random characters, both in base 36, keep renders started in the
// same millisecond from meeting in one folder.
std::string scratchName() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return "renderer/caps-" + base36(static_cast<std::uint64_t>(ms)) + "-" + randomBase36(6);
}

// Rewrites copy in place in two passes: references become absolute paths, then playing audio clips
// whose source has no audio stream are suppressed, with one warning for each. The caller's
// timeline must live until the task has finished.
Task<std::vector<std::string>> resolveClipSources(const RenderEnv& env, timeline::Timeline& copy) {
  std::vector<std::string> warnings;
  ProjectStoreAccess store = env.store;
  std::shared_ptr<CommandRunner> runner = env.runner;
  // Every reference resolved in one piece of file work.
  auto resolving = blocking(env.workers, [store, copy]() mutable {
    for (auto& track : copy.tracks) {
      for (auto& clip : track.clips) {
        // A reference that does not resolve stays as it was, unlike a LUT below, which is set to
        // the empty string.
        if (clip.media_ref)
          if (auto abs = store.resolveRef(*clip.media_ref)) clip.media_ref = *abs;
        if (clip.color && clip.color->isObject()) {
          if (const auto value = clip.color->get("lut"); const std::string* lut = value.string()) {
            auto abs = store.resolveMediaRef(*lut);
            // No arbitrary path reaches the lut3d filter: an unsafe or unknown reference is
            // dropped.
            clip.color->set("lut", abs ? timeline::JsonValue(*abs) : timeline::JsonValue(""));
          }
        }
      }
    }
    return copy;
  });
  // The worker changed its own copy of the timeline; the caller's object is replaced only here,
  // after that work has ended.
  copy = co_await std::move(resolving);

  std::set<std::string> audible;
  for (const auto& track : copy.tracks)
    for (const auto& clip : track.clips)
      if (clip.kind == std::optional<std::string>("audio") && timeline::clipPlays(clip) &&
          clip.media_ref)
        audible.insert(*clip.media_ref);
  // Without a runner nothing can be probed, so no clip is suppressed.
  if (audible.empty() || !runner) co_return warnings;
  auto probing =
      blocking(env.workers, [runner, audible] { return audioPresence(runner, audible); });
  const std::map<std::string, bool> hasAudio = co_await std::move(probing);
  for (auto& track : copy.tracks) {
    for (auto& clip : track.clips) {
      // The same condition as in the collecting loop above, so the clips looked up here are those
      // whose sources were probed.
      if (clip.kind != std::optional<std::string>("audio") || !timeline::clipPlays(clip) ||
          !clip.media_ref)
        continue;
      const auto found = hasAudio.find(*clip.media_ref);
      if (found == hasAudio.end() || found->second) continue;
      timeline::suppressClip(clip);
      warnings.push_back("audio clip " + (clip.idText().empty() ? "?" : clip.idText()) + ": '" +
                         baseName(*clip.media_ref) + "' has no audio stream — not rendered");
    }
  }
  co_return warnings;
}

// Probes the sources of the playing video and audio clips and puts the answers into options as
// lookup functions. It takes media_ref as the path to probe and as the key, so the clips must have
// been through resolveClipSources before.
Task<render::ExportOptions> withSourceFacts(const RenderEnv& env, const timeline::Timeline& copy,
                                            render::ExportOptions options) {
  std::set<std::string> sources;
  for (const auto& track : copy.tracks)
    for (const auto& clip : track.clips) {
      const std::string kind = timeline::clipKind(clip);
      if (clip.media_ref && timeline::clipPlays(clip) && (kind == "video" || kind == "audio"))
        sources.insert(*clip.media_ref);
    }
  // The options go back unchanged, possibly without a sourceReading function, which
  // planReadingKeyFrames tests for.
  if (sources.empty() || !env.runner) co_return options;
  auto probing =
      blocking(env.workers, [runner = env.runner, sources] { return describe(runner, sources); });
  // Held by a shared pointer in each of the functions, so copies of the options stay usable after
  // this coroutine has ended and do not duplicate the maps.
  auto known = std::make_shared<const Described>(co_await std::move(probing));
  options.sourceColour = [known](const std::string& path) {
    return knownFor(known->colours, path);
  };
  options.sourceReading = [known](const std::string& path) {
    return knownFor(known->readings, path);
  };
  options.soundRate = [known](const std::string& path) {
    return knownFor(known->soundRates, path);
  };
  // Receives no runner and so answers only from what is already known. nullopt leaves the question
  // open for planReadingKeyFrames.
  options.keyFrames = [known](const std::string& path, double sourceSec) -> std::optional<double> {
    const auto reading = knownFor(known->readings, path);
    if (!reading) return std::nullopt;
    return media::knownSourceKeyFrameBefore(path, *reading, sourceSec);
  };
  co_return options;
}

// Builds the plan once to learn which key frames it needs and does not know, has them read, then
// builds it again. Without open questions, a runner or source readings, the first plan is the
// answer.
Task<render::RenderPlan> planReadingKeyFrames(const RenderEnv& env, const timeline::Timeline& copy,
                                              std::string outputPath,
                                              render::ExportOptions options) {
  render::RenderPlan plan = render::buildRenderCommand(copy, outputPath, options);
  if (plan.keyFrameQuestions.empty() || !env.runner || !options.sourceReading) co_return plan;
  // Sources whose container has no index of key frames, read where the plan starts them.
  auto reading = blocking(env.workers, [runner = env.runner, reading = options.sourceReading,
                                        questions = plan.keyFrameQuestions] {
    for (const auto& q : questions)
      if (const auto known = reading(q.path))
        media::sourceKeyFrameBefore(*runner, q.path, *known, q.sourceSec);
  });
  co_await std::move(reading);
  co_return render::buildRenderCommand(copy, outputPath, options);
}

// The facts come first because the plan is built from them, and planReadingKeyFrames needs the
// sourceReading function they set.
Task<render::RenderPlan> buildPlan(const RenderEnv& env, const timeline::Timeline& copy,
                                   std::string outputPath, render::ExportOptions options) {
  auto probing = withSourceFacts(env, copy, std::move(options));
  render::ExportOptions known = co_await std::move(probing);
  auto planning = planReadingKeyFrames(env, copy, std::move(outputPath), std::move(known));
  co_return co_await std::move(planning);
}

// The checks run from cheap to costly and the first that fails decides the refusal; ok stays false
// until the plan is built. Clips are resolved and sources probed only after all of the refusals
// have been passed.
Task<PreparedRender> prepareRender(RenderEnv env, std::string outputPath,
                                   render::ExportOptions options, bool deliverable) {
  PreparedRender out;
  timeline::Timeline timeline;
  std::optional<std::string> loadError;
  try {
    auto load = edit::loadTimeline(env.store);
    timeline = co_await std::move(load);
  } catch (const std::exception& e) {
    loadError = e.what();
  }
  if (loadError) {
    out.refusal = refusalOf("timeline.json not found — author it first (" + *loadError + ")");
    co_return out;
  }
  const auto errors = timeline::validateTimeline(timeline);
  if (!errors.empty()) {
    out.refusal = refusalOf("timeline preflight failed — fix these before render");
    Json list = Json::array();
    // At most 20 errors are listed: with 35, the last 15 are left out.
    for (std::size_t i = 0; i < errors.size() && i < 20; ++i) list.push_back(errors[i]);
    out.refusal["preflight_errors"] = list;
    co_return out;
  }

  // Media still generating, or whose generation failed.
  ProjectStoreAccess store = env.store;
  auto listing = blocking(env.workers, [store] { return store.listClips(); });
  const auto rows = co_await std::move(listing);
  Json hits = Json::array();
  std::vector<std::string> names;
  bool generating = false;
  // Compares media_ref with the ids of the library rows, so it must run on the timeline as loaded,
  // before the references turn into absolute paths. Hits are collected per clip: one failed source
  // used by two clips appears twice.
  for (const auto& track : timeline.tracks) {
    for (const auto& clip : track.clips) {
      if (!clip.media_ref) continue;
      for (const auto& row : rows) {
        if (row.id != *clip.media_ref) continue;
        const std::string status = textOf(row.extra, "status");
        if (status != "generating" && status != "failed") continue;
        Json hit{{"clip_id", clip.idText()}, {"media_ref", row.id}, {"status", status}};
        if (row.extra.contains("error") && row.extra["error"].is_string())
          hit["error"] = row.extra["error"];
        hits.push_back(hit);
        names.push_back(clip.idText().empty() ? row.id : clip.idText());
        // One generating source is enough for the "still generating" message, which then names the
        // failed clips as well; each hit keeps its own status.
        generating |= status == "generating";
      }
    }
  }
  if (!hits.empty()) {
    std::string joined;
    for (const auto& n : names) joined += (joined.empty() ? "" : ", ") + n;
    const bool several = names.size() > 1;
    out.refusal =
        refusalOf(generating ? "still generating — " + joined + (several ? " are" : " is") +
                                   " not ready yet. Export once it finishes."
                             : "generation failed for " + joined + "; replace or remove " +
                                   (several ? "them" : "it") + " before exporting.");
    out.refusal["unresolved_media"] = hits;
    co_return out;
  }
  if (render::canvasDuration(timeline) <= 0) {
    out.refusal = refusalOf("timeline is empty — add clips before rendering");
    co_return out;
  }

  // Resolving and suppressing change only this copy; the loaded timeline keeps its project
  // references.
  timeline::Timeline copy = timeline;
  auto resolving = resolveClipSources(env, copy);
  std::vector<std::string> warnings = co_await std::move(resolving);

  if (deliverable) {
    // A missing canvas or size is passed on as 0.
    const double w = copy.canvas && copy.canvas->width ? *copy.canvas->width : 0;
    const double h = copy.canvas && copy.canvas->height ? *copy.canvas->height : 0;
    auto lookup = blocking(env.workers, [store, w, h] {
      return render::exportBranding(bundledBrandDir(), w, h,
                                    [&store](const std::string& p) { return store.exists(p); });
    });
    render::BrandingLookup brand = co_await std::move(lookup);
    if (brand.warning) warnings.push_back(*brand.warning);
    if (brand.branding && env.runner) {
      // Only the visible part of the watermark is overlaid; unread, the whole picture is. The
      // sound is padded to the end of the card, whose own length is read; unread, it is taken as
      // the nominal length.
      auto read = blocking(env.workers, [runner = env.runner, branding = *brand.branding] {
        render::Branding read = branding;
        read.watermarkExtent = watermarkExtent(*runner, branding.watermark);
        try {
          const double cardSec =
              tools::timeline_tools::sourceDurationSeconds(*runner, branding.endcard);
          if (cardSec > 0) read.endcardSec = cardSec;
        } catch (const std::exception&) {
        }
        return read;
      });
      brand.branding = co_await std::move(read);
    }
    options.branding = brand.branding;
  } else {
    // Clears branding the caller may have left in the options, so only a deliverable carries it.
    options.branding.reset();
  }
  options.cores = usableCores();
  auto building = buildPlan(env, copy, outputPath, options);
  out.plan = co_await std::move(building);
  // Added after the plan's own warnings, since the plan did not exist while these were collected.
  for (auto& w : warnings) out.plan.warnings.push_back(std::move(w));
  out.ok = true;
  co_return out;
}

// Answers ffmpeg's result, whatever its exit code, or a result with code -1 and a message when a
// still cannot be decoded. Exceptions from preparing or running are passed on after the scratch
// folder has been removed.
Task<CommandResult> runRenderPlan(RenderEnv env, render::RenderPlan plan) {
  ProjectStoreAccess store = env.store;
  // ffmpeg given an undecodable image under -loop 1 retries for ever instead of failing.
  for (const std::string& still : plan.stillImages) {
    auto check = blocking(env.workers, [store, still]() -> std::optional<std::string> {
      Bytes bytes;
      try {
        bytes = store.readBytes(still);
      } catch (...) {
        return std::nullopt;  // left for ffmpeg to report
      }
      return media::undecodableImageReason(bytes);
    });
    if (auto reason = co_await std::move(check)) {
      // Returns before the scratch folder is made, so there is nothing to clean up.
      co_return CommandResult{-1, "", "render aborted: '" + baseName(still) + "' " + *reason + "."};
    }
  }

  const std::string scratch = store.artifactPath(scratchName());
  // Awaited inside the try below, so a folder that was only partly written is removed too.
  auto prepare = blocking(env.workers, [store, scratch, plan] {
    store.prepareFolder(scratch);
    auto put = [&](const std::string& name, const std::string& text) {
      // Binary mode writes the text byte for byte, without line ending conversion on Windows.
      std::ofstream(fs::path(scratch) / name, std::ios::binary) << text;
    };
    put(plan.graphFile.name, plan.graphFile.content);
    for (const auto& f : plan.assFiles) put(f.name, f.content);
    if (!plan.fonts.empty()) {
      if (auto fonts = bundledFontDir()) {
        store.prepareFolder(joinPath({scratch, "fonts"}));
        for (const auto& font : plan.fonts) {
          std::error_code ec;  // a font that cannot be copied is skipped; libass falls back
          fs::copy_file(fs::path(*fonts) / font, fs::path(scratch) / "fonts" / font,
                        fs::copy_options::overwrite_existing, ec);
        }
      }
    }
  });
  CommandResult result;
  std::exception_ptr failure;
  try {
    co_await std::move(prepare);
    RunOptions options;
    options.signal = env.signal.get();
    // The graph and caption files lie in this folder under the names the plan gave them, so
    // relative names in the arguments are found from here.
    options.cwd = scratch;
    if (env.onProgress) {
      // Shared, because std::function copies what it captures: each copy of the options must feed
      // the same buffer, or a block split across chunks would be lost.
      auto reader = std::make_shared<ProgressReader>(env.onProgress);
      options.onStdout = [reader](const std::string& chunk) { reader->feed(chunk); };
    }
    auto runner = env.runner;
    // The options hold only a raw pointer to the signal. Capturing this owner keeps the signal
    // alive for as long as the worker runs ffmpeg.
    AbortSignalPtr keep = env.signal;
    auto run = blocking(env.workers, [runner, keep, args = plan.args, options] {
      return runner->run("ffmpeg", args, options);
    });
    result = co_await std::move(run);
  } catch (...) {
    // C++ does not allow co_await inside a catch handler, so the exception is kept, the clean-up
    // awaited below and the exception rethrown after it.
    failure = std::current_exception();
  }
  // Never while ffmpeg runs; whatever happened.
  auto cleanup = blocking(env.workers, [scratch] {
    std::error_code ec;
    // The error code form does not throw for a file that cannot be deleted, so a failed clean-up
    // does not replace the result of the render.
    fs::remove_all(scratch, ec);
  });
  co_await std::move(cleanup);
  if (failure) std::rethrow_exception(failure);
  co_return result;
}

}  // namespace rk::exporting
