#include "tools/production/production_tools.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <regex>
#include <set>

#include "lib/atomic_write.h"
#include "lib/text.h"
#include "media/formats.h"
#include "media/picture_order.h"
#include "media/probe.h"
#include "media/source_reading.h"
#include "tools/host/ffmpeg_output.h"
#include "tools/import/import_media.h"
#include "tools/production/ffmpeg_sandbox.h"
#include "tools/web/library_file.h"

namespace rk::tools {

namespace fs = std::filesystem;

namespace {

// A boolean argument: true only when it is the JSON value true.
bool flagArg(const Json& args, const char* key) {
  return args.is_object() && args.contains(key) && args[key].is_boolean() && args[key].get<bool>();
}

// Refuses an output whose content is not the media its name promises (a text file named .mp4,
// a video without a stream), as every import door does; then registers it from the call's own
// file, which registration moves into the library. Answers the library row, or the refusal.
struct Registered {
  std::optional<import::LibEntry> entry;
  std::string refusal;
};

Task<Registered> confirmAndRegister(const ClientToolContext& ctx, std::string path,
                                    std::string name, media::MediaKind kind, std::string addedBy) {
  auto confirm = onWorker([runner = ctx.runner, path, kind, name] {
    return import::confirmKindByProbe(*runner, path, kind, name);
  });
  const std::optional<std::string> why = co_await std::move(confirm);
  if (why) {
    Registered refused;
    refused.refusal = *why;
    co_return refused;
  }
  auto reg = registerProducedFile(ctx, std::move(path), std::move(name), kind,
                                  Json{{"added_by", std::move(addedBy)}}, /*keepSource=*/false);
  Registered done;
  done.entry = co_await std::move(reg);
  co_return done;
}

// Removes a folder or file of one call's own when the call leaves, however it leaves.
struct RemoveOnExit {
  std::string path;
  ~RemoveOnExit() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

std::string failureText(const CommandResult& r, const std::string& fallback) {
  if (!trimAsciiSpace(r.stderr).empty()) return stderrExcerpt(r.stderr, 500);
  if (!trimAsciiSpace(r.stdout).empty()) return stderrExcerpt(r.stdout, 500);
  return fallback;
}

std::string fixed3(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  return buf;
}

bool isFile(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec) && fs::file_size(path, ec) > 0;
}

// Runs ffmpeg with `args` and the temporary sibling of dest last, then settles the result onto
// dest (produceFile): code 0 only when a non-empty file is in place.
Task<CommandResult> produceWith(const ClientToolContext& ctx, std::vector<std::string> args,
                                std::string dest) {
  auto work = onWorker(
      [store = ctx.store, runner = ctx.runner, keep = ctx.signal, args = std::move(args), dest] {
        return produceFile(store, dest, [&](const std::string& tmp) {
          auto full = args;
          full.push_back(tmp);
          return runner->run("ffmpeg", full, RunOptions{});
        });
      });
  co_return co_await std::move(work);
}

// ffmpeg names its inputs and output by their full paths; the model knows them by its references
// and the output's name. Longer paths go first, so one that begins another is never half
// replaced.
std::string withoutPaths(std::string text, std::vector<std::pair<std::string, std::string>> names) {
  std::stable_sort(names.begin(), names.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  for (const auto& [path, name] : names) {
    if (path.empty()) continue;
    for (std::size_t at = text.find(path); at != std::string::npos;
         at = text.find(path, at + name.size()))
      text.replace(at, path.size(), name);
  }
  return text;
}

// A model's reference resolved on the worker, or why it is not: `missing` for one that names
// nothing, the folder-gone sentence when the project folder itself has gone (then nothing
// resolves, and calling the media missing would send the model looking for it).
struct Input {
  std::string path;
  std::string refusal;
};
Task<Input> resolveInput(const ClientToolContext& ctx, std::string ref, std::string missing) {
  auto task = onWorker([store = ctx.store, ref, missing] {
    if (auto path = store.resolveMediaRef(ref)) return Input{*path, ""};
    std::error_code ec;
    if (!fs::exists(store.projectDir(), ec) && !ec) {
      return Input{"", projectFolderGoneMessage(store.projectDir())};
    }
    return Input{"", missing};
  });
  co_return co_await std::move(task);
}

// A time as ffmpeg reads one ("12.5", "90s", "1500ms", "00:01:02.5"), in seconds; nothing for a
// form this does not read.
std::optional<double> ffmpegSeconds(const std::string& text) {
  static const std::regex plain(R"(^(-?\d+(?:\.\d*)?)(s|ms|us)?$)");
  static const std::regex clock(R"(^(-?)(?:(\d+):)?(\d+):(\d+(?:\.\d*)?)$)");
  std::smatch m;
  if (std::regex_match(text, m, plain)) {
    const double v = std::stod(m[1].str());
    return m[2] == "ms" ? v / 1e3 : m[2] == "us" ? v / 1e6 : v;
  }
  if (std::regex_match(text, m, clock)) {
    const double v = (m[2].matched ? std::stod(m[2].str()) * 3600 : 0) +
                     std::stod(m[3].str()) * 60 + std::stod(m[4].str());
    return m[1].length() ? -v : v;
  }
  return std::nullopt;
}

// What an input holds, as far as a seek into it can miss all of it.
struct InputExtent {
  std::optional<double> length;      // the file's
  std::optional<double> pictureEnd;  // where its moving picture ends, read where a seek passes it
  double pictureArea = 0;            // its moving picture's size; 0 without one
};

// The option a model's argument names: ffmpeg reads "-t:v" (a stream specifier) and "--t" as
// "-t", and so for every option.
std::string optionOf(const std::string& arg) {
  const std::string option = arg.rfind("--", 0) == 0 ? arg.substr(1) : arg;
  return option.substr(0, option.find(':'));
}

// The input a placeholder names ("{in2}": 2), or nothing.
std::optional<std::size_t> inputNumber(const std::string& arg) {
  static const std::regex input(R"(^\{in(\d+)\}$)");
  std::smatch m;
  if (!std::regex_match(arg, m, input)) return std::nullopt;
  return std::stoul(m[1].str());
}

// The seek ffmpeg is given before each input, by the input's number.
std::map<std::size_t, double> inputSeeks(const std::vector<std::string>& raw) {
  std::map<std::size_t, double> out;
  std::optional<double> seek;
  for (std::size_t i = 0; i + 1 < raw.size(); ++i) {
    if (optionOf(raw[i]) == "-ss") {
      seek = ffmpegSeconds(raw[i + 1]);
    } else if (raw[i] == "-i") {
      if (const auto n = inputNumber(raw[i + 1]); n && seek) out[*n] = *seek;
      seek.reset();
    }
  }
  return out;
}

// Whether the output takes input `n`'s moving picture: a video output without -vn whose -map
// options name that input's pictures ("0", "0:v", "0:V:0", "0:v?"), or, without any, whose own
// choice of picture falls on it (the largest of the inputs', the first of equals). A map onto a
// filter's output or a stream by its number is not read, and so taken for none.
bool takesPicture(const std::vector<std::string>& raw, std::size_t n,
                  const std::vector<InputExtent>& inputs, bool videoOutput) {
  if (!videoOutput || n >= inputs.size() || !(inputs[n].pictureArea > 0)) return false;
  static const std::regex pictures(R"(^(\d+)(:[vV](:.*)?)?\??$)");
  bool mapped = false;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const std::string option = optionOf(raw[i]);
    if (option == "-vn") return false;
    if (option != "-map" || i + 1 >= raw.size()) continue;
    mapped = true;
    std::smatch m;
    if (std::regex_match(raw[i + 1], m, pictures) && std::stoul(m[1].str()) == n) return true;
  }
  if (mapped) return false;
  for (std::size_t k = 0; k < inputs.size(); ++k)
    if (k < n ? inputs[k].pictureArea >= inputs[n].pictureArea
              : inputs[k].pictureArea > inputs[n].pictureArea)
      return false;
  return true;
}

// Why the model's arguments ask for nothing, before anything runs: a length of 0 or less ("-t 0",
// which a stream copy of pictures that reorder still filled with a frame or two), a seek into an
// input at or past its end (which Matroska and AVI outputs filled from the last key frame), or a
// seek past the end of a picture the output takes, into the sound running on after it (the same
// outputs held two seconds of the pictures before it). `inputs` are in the order of their
// placeholders.
std::optional<std::string> asksForNothing(const std::vector<std::string>& raw,
                                          const std::vector<InputExtent>& inputs,
                                          bool videoOutput) {
  for (std::size_t i = 0; i + 1 < raw.size(); ++i) {
    const std::string& next = raw[i + 1];
    if (optionOf(raw[i]) != "-t") continue;
    if (const auto t = ffmpegSeconds(next); t && !(*t > 0))
      return raw[i] + " " + next + " asks for an output of no length.";
  }
  for (const auto& [n, seek] : inputSeeks(raw)) {
    if (n >= inputs.size()) continue;
    const std::string name = "{in" + std::to_string(n) + "}";
    const InputExtent& in = inputs[n];
    if (in.length && seek >= *in.length)
      return "-ss before " + name + " is at or past its end (" + fixed3(*in.length) +
             "s): the output would hold nothing of it.";
    if (in.pictureEnd && seek >= *in.pictureEnd && takesPicture(raw, n, inputs, videoOutput))
      return "-ss before " + name + " is at or past the end of its picture (" +
             fixed3(*in.pictureEnd) +
             "s): the output's picture would hold nothing of it. To keep the sound that runs on "
             "after it, map that alone (-map " +
             std::to_string(n) + ":a).";
  }
  return std::nullopt;
}

// What each input holds, for asksForNothing: its length, and for an input the arguments seek in,
// where its moving picture ends when that lies at or before the seek.
std::vector<InputExtent> inputExtents(CommandRunner& runner, const std::vector<std::string>& paths,
                                      const std::map<std::size_t, double>& seeks) {
  std::vector<InputExtent> out;
  for (std::size_t n = 0; n < paths.size(); ++n) {
    InputExtent in;
    const Json probe = media::probePath(runner, paths[n]);
    if (probe.value("ok", false)) {
      in.length = media::numOrNull(probe.value("duration_s", Json()));
      const Json video = probe.value("video", Json());
      if (video.is_object() && !(video.contains("cover") && video["cover"] == true))
        in.pictureArea = media::numOrNull(video.value("width", Json())).value_or(0) *
                         media::numOrNull(video.value("height", Json())).value_or(0);
    }
    const auto seek = seeks.find(n);
    if (seek != seeks.end() && in.pictureArea > 0 && (!in.length || seek->second < *in.length)) {
      // The pictures from the last key frame before the seek to a second past it: the seek's own
      // picture, or the last of all when the picture ends before it.
      const auto reading = media::sourceReading(runner, paths[n]);
      const double zero = reading ? reading->startUs / 1e6 : 0;
      const auto end =
          media::pictureEndSec(runner, paths[n], zero + seek->second, zero + seek->second + 1);
      if (end && *end - zero <= seek->second) in.pictureEnd = *end - zero;
    }
    out.push_back(in);
  }
  return out;
}

Task<Json> runFfmpegTool(Json args, ToolContextPtr ctx) {
  if (!ctx || !ctx->runner) co_return notReadyResult();
  const Json inputsJson = args.contains("inputs") ? args["inputs"] : Json::array();
  if (!inputsJson.is_array() || !std::all_of(inputsJson.begin(), inputsJson.end(),
                                             [](const Json& v) { return v.is_string(); }))
    co_return refusal("inputs must be a list of strings.");
  const Json argsJson = args.contains("args") ? args["args"] : Json();
  if (!argsJson.is_array() || argsJson.empty() ||
      !std::all_of(argsJson.begin(), argsJson.end(), [](const Json& v) { return v.is_string(); }))
    co_return refusal("args must be a non-empty list of strings.");
  if (inputsJson.size() > 12) co_return refusal("too many inputs (max 12).");
  const std::string outputName = textOf(args, "output_name");
  if (auto bad = badOutputName(outputName)) co_return refusal(*bad);

  std::vector<std::string> resolved;
  for (std::size_t i = 0; i < inputsJson.size(); ++i) {
    const std::string ref = inputsJson[i];
    auto task = resolveInput(*ctx, ref,
                             "input " + std::to_string(i) + " not found: " + ref +
                                 ". Pass a library asset id or filename (not a system path).");
    const Input input = co_await std::move(task);
    if (!input.refusal.empty()) co_return refusal(input.refusal);
    resolved.push_back(input.path);
  }

  std::vector<std::string> raw;
  for (const auto& a : argsJson) raw.push_back(a.get<std::string>());
  // Placeholders first, so a model that named a missing input learns what it may name.
  std::set<std::string> available = {"out"};
  for (std::size_t i = 0; i < resolved.size(); ++i) available.insert("in" + std::to_string(i));
  std::set<std::string> unknown;
  bool mentionsOut = false;
  static const std::regex placeholder(R"(\{(\w+)\})");
  for (const auto& a : raw) {
    for (std::sregex_iterator it(a.begin(), a.end(), placeholder), end; it != end; ++it) {
      const std::string name = (*it)[1];
      if (!available.count(name)) unknown.insert(name);
      if (name == "out") mentionsOut = true;
    }
  }
  if (!unknown.empty()) {
    co_return refusal("unknown placeholder(s) " + Json(unknown).dump() +
                      "; available: " + Json(available).dump() + ".");
  }
  if (!mentionsOut) co_return refusal("args must reference the output via {out} at least once.");
  if (auto why = unsafeFfmpegArgs(raw)) co_return refusal(*why);
  {
    auto extents = onWorker([runner = ctx->runner, resolved, seeks = inputSeeks(raw)] {
      return inputExtents(*runner, resolved, seeks);
    });
    const bool videoOutput = media::kindOf(outputName) == media::MediaKind::Video;
    if (auto why = asksForNothing(raw, co_await std::move(extents), videoOutput))
      co_return refusal(*why);
  }

  // The model's command runs confined, or not at all. The first call starts a trivial sandboxed
  // program to find out, so it runs off the editor thread.
  auto sandboxCheck = onWorker([] { return sandbox::unavailableReason(); });
  if (auto why = co_await std::move(sandboxCheck)) co_return refusal(*why);

  const std::string outRel = "internals/cache/ffmpeg/" + outputName;
  const std::string dest = ctx->store.projectDir() + "/" + outRel;
  // The scratch folder is the one place the command can write, and this call's alone: the output
  // is made there, and a media output is probed and registered from there, so calls that share
  // an output_name never read or register each other's file.
  const std::string scratch =
      ctx->store.projectDir() + "/internals/cache/ffmpeg/.run-" + randomTempSuffix();
  try {
    ctx->store.prepareFolder(scratch);
  } catch (const std::exception& e) {
    co_return refusal(e.what());
  }
  RemoveOnExit cleanup{scratch};
  const std::string tmp = scratch + "/" + outputName;
  // No banner: the excerpt of a failure has room for the lines that explain it. Errors only,
  // unless the model asked for a level itself: at ffmpeg's default level every input is described
  // with its tags, and this text goes back to the model.
  std::vector<std::string> full = {"-y", "-nostdin", "-hide_banner"};
  if (std::none_of(raw.begin(), raw.end(),
                   [](const std::string& a) { return a == "-loglevel" || a == "-v"; }))
    full.insert(full.end(), {"-loglevel", "error"});
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const std::string& a = raw[i];
    if (a == "-i") {
      // Every input may be opened as a plain file only.
      full.insert(full.end(), {"-protocol_whitelist", "file"});
    }
    if (a == "{out}") {
      full.push_back(tmp);
    } else if (std::regex_match(a, std::regex(R"(\{in(\d+)\})"))) {
      full.push_back(resolved[std::stoul(a.substr(3, a.size() - 4))]);
    } else {
      full.push_back(a);
    }
  }
  RunOptions options;
  options.cwd = scratch;
  options.launchThrough = sandbox::confineTo(resolved, scratch);
  auto run = runCommand(*ctx, "ffmpeg", full, std::move(options));
  const CommandResult r = co_await std::move(run);
  // The model knows its inputs by its references and the output by its name: ffmpeg's text is
  // answered in those terms, without the machine's paths.
  std::vector<std::pair<std::string, std::string>> names = {{scratch + "/", ""}};
  for (std::size_t i = 0; i < resolved.size(); ++i) {
    names.emplace_back(resolved[i], inputsJson[i].get<std::string>());
  }
  auto failed = [&](const std::string& what) {
    Json out = refusal(what + " Read stderr_tail and fix your args.");
    out["stderr_tail"] = stderrExcerpt(withoutPaths(r.stderr, names), 1500);
    return out;
  };
  if (r.code != 0 || !isFile(tmp)) {
    co_return failed("ffmpeg failed (code=" + std::to_string(r.code) + ").");
  }
  const auto kind = media::kindOf(outputName);
  if (!kind) {
    // Not media: the file stays in the cache under its own name, for the model to read.
    auto settle = onWorker([runner = ctx->runner, tmp, dest]() -> std::optional<Json> {
      std::error_code ec;
      fs::rename(tmp, dest, ec);
      if (ec) return std::nullopt;
      return media::probePath(*runner, dest);
    });
    const auto probe = co_await std::move(settle);
    if (!probe) co_return refusal("ffmpeg output could not be saved.");
    const bool probed = probe->value("ok", true) && !probe->contains("error");
    const auto duration =
        probed ? media::numOrNull(probe->value("duration_s", Json())) : std::nullopt;
    co_return Json{{"ok", true},
                   {"output_ref", outRel},
                   {"duration_s", duration ? Json(*duration) : Json(nullptr)}};
  }
  auto probeTask = onWorker([runner = ctx->runner, tmp] { return media::probePath(*runner, tmp); });
  const Json probe = co_await std::move(probeTask);
  const bool probed = probe.value("ok", true) && !probe.contains("error");
  const double duration =
      probed ? media::numOrNull(probe.value("duration_s", Json())).value_or(0.0) : 0.0;
  // Sound or moving pictures of no length are no output (a seek past the input's end, "-t 0"):
  // registered, they would only fail where they are placed. (An output with no stream at all is
  // refused by registration, which says what it holds.)
  const bool streams = probed && (probe.value("video", Json()).is_object() ||
                                  probe.value("audio", Json()).is_object());
  if ((*kind == media::MediaKind::Video || *kind == media::MediaKind::Audio) && streams &&
      !(duration > 0)) {
    co_return failed("ffmpeg's output " + outputName + " came out empty (no length).");
  }
  auto reg = confirmAndRegister(*ctx, tmp, outputName, *kind, "run_ffmpeg");
  const Registered done = co_await std::move(reg);
  if (!done.entry) co_return refusal(done.refusal);
  co_return Json{{"ok", true},
                 {"media_ref", done.entry->id},
                 {"filename", done.entry->filename},
                 {"kind", done.entry->kind},
                 {"duration_s", probed ? Json(duration) : Json(nullptr)},
                 {"video", probed && probe.contains("video") ? probe["video"] : Json(nullptr)},
                 {"audio", probed && probe.contains("audio") ? probe["audio"] : Json(nullptr)}};
}

// The name a cut is written and registered under: the model's name, with a container added when
// it names none (the muxer picks its format by the name). A stream copy keeps the source's own
// container, whose streams it holds; a re-encode is H.264 and AAC in mp4. Sound (a cover picture
// aside) is cut into a sound container: its own for a copy, else m4a, which holds AAC and ALAC
// only: any other sound copied out of a container made for pictures too is cut into FLAC.
std::string cutFileName(const std::string& outputName, const std::string& source,
                        const std::string& soundCodec, bool reencode, bool sound) {
  if (media::kindOf(outputName)) return outputName;
  const auto sourceKind = media::kindOf(source);
  const auto own = sound ? media::MediaKind::Audio : media::MediaKind::Video;
  if (!reencode && sourceKind == own) return outputName + "." + media::extOf(source);
  if (!sound) return outputName + ".mp4";
  return outputName + (reencode || soundCodec == "aac" || soundCodec == "alac" ? ".m4a" : ".flac");
}

// True when the file's first stream of the kind ffprobe's `stream` names ("V:0": a moving
// picture, never a cover attached to sound; "a:0": sound) holds a frame: a stream with none in
// it holds nothing.
bool holdsFrame(CommandRunner& runner, const std::string& path, const std::string& stream) {
  const auto r =
      runner.run("ffprobe", {"-v", "error", "-select_streams", stream, "-show_entries",
                             "packet=pts_time", "-read_intervals", "%+#1", "-of", "csv=p=0", path});
  return r.code == 0 && !trimAsciiSpace(r.stdout).empty();
}

std::string fixed2(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, std::fabs(v) < 1e9 ? "%.2f" : "%.3g", v);
  return buf;
}

Task<Json> clipVideo(Json args, ToolContextPtr ctx) {
  if (!ctx || !ctx->runner) co_return notReadyResult();
  const std::string ref = std::string(trimAsciiSpace(textOf(args, "media_ref")));
  if (ref.empty()) co_return refusal("media_ref is required.");
  if (!args.contains("start_s") || !args["start_s"].is_number() || !args.contains("end_s") ||
      !args["end_s"].is_number())
    co_return refusal("start_s and end_s are required numbers.");
  const double start = args["start_s"], end = args["end_s"];
  if (!std::isfinite(start) || !std::isfinite(end)) {
    co_return refusal("start_s and end_s must be finite numbers of seconds.");
  }
  if (!(end > start)) co_return refusal("end_s must be > start_s");
  if (!(end > 0)) co_return refusal("end_s must be > 0");
  const std::string outputName = textOf(args, "output_name");
  if (auto bad = badOutputName(outputName)) co_return refusal(*bad);
  auto resolve = resolveInput(*ctx, ref, "input not found: " + ref);
  const Input input = co_await std::move(resolve);
  if (!input.refusal.empty()) co_return refusal(input.refusal);
  const std::string source = input.path;

  // A range that starts at or after the media's end cuts nothing: ffmpeg's seek then fails and it
  // copies from the start into a file that claims no length. One that ends past it is cut to the
  // end, and said so.
  auto sourceProbe = onWorker([runner = ctx->runner, source] {
    return std::make_pair(media::probePath(*runner, source), holdsFrame(*runner, source, "V:0"));
  });
  const auto [sourceInfo, movingPicture] = co_await std::move(sourceProbe);
  const auto length = sourceInfo.value("ok", false)
                          ? media::numOrNull(sourceInfo.value("duration_s", Json()))
                          : std::nullopt;
  std::optional<std::string> note;
  double cutEnd = end;
  if (length && std::isfinite(*length) && *length > 0) {
    if (start >= *length) {
      co_return refusal("start_s " + fixed2(start) + "s is at/after the media's end (" +
                        fixed2(*length) + "s)");
    }
    if (end > *length) {
      note = "end_s " + fixed2(end) + "s is past the media's end (" + fixed2(*length) +
             "s); the cut ends there.";
      cutEnd = *length;
    }
  } else if (end > 1e12) {
    // Past what ffmpeg's clock can count (microseconds in 63 bits), and past any media's end.
    co_return refusal("end_s " + fixed2(end) + "s is past any media's end.");
  }

  const bool reencode = flagArg(args, "reencode");
  const bool sound = !movingPicture && sourceInfo.value("audio", Json()).is_object();
  const std::string soundCodec = textOf(sourceInfo.value("audio", Json()), "codec");
  const std::string fileName = cutFileName(outputName, source, soundCodec, reencode, sound);
  // Cut into a file of this call's own (a same-named call at the same time makes its own), which
  // registration then moves into the library under its name.
  const std::string cuts = ctx->store.projectDir() + "/internals/cache/cuts/";
  const std::string dest = cuts + uniqueName(fs::path(fileName).stem().string()) +
                           fs::path(fileName).extension().string();
  RemoveOnExit cleanup{dest};
  // Errors only: a refusal then quotes ffmpeg's cause, not its listing of the input.
  std::vector<std::string> a = {"-y", "-nostdin", "-hide_banner", "-loglevel", "error"};
  if (movingPicture) {
    // A picture is cut on the clock the export reads it by (media::sourceWindowRead): from its
    // first frame at or after the start, counted from the first picture, in every container.
    const bool hasSound = sourceInfo.value("audio", Json()).is_object();
    auto plan = onWorker([runner = ctx->runner, source, start, cutEnd, reencode] {
      return reencode ? std::make_pair(media::sourceWindowRead(*runner, source, start, cutEnd),
                                       std::optional<render::CopyRead>())
                      : std::make_pair(render::WindowRead{},
                                       media::sourceCopyRead(*runner, source, start, cutEnd));
    });
    const auto [window, copy] = co_await std::move(plan);
    if (reencode) {
      std::string pictures, sounds;
      for (const std::string& f : window.filters) pictures += (pictures.empty() ? "" : ",") + f;
      for (const std::string& f : window.soundFilters) sounds += (sounds.empty() ? "" : ",") + f;
      a.insert(a.end(), window.input.begin(), window.input.end());
      a.insert(a.end(), {"-i", source});
      if (hasSound) {
        a.insert(a.end(), window.soundInput.begin(), window.soundInput.end());
        a.insert(a.end(), {"-i", source});
      }
      // The moving picture, never a cover (ffmpeg's own pick goes by size, and libx264 cannot
      // encode an attached picture), each frame at its own time, and the first sound.
      a.insert(a.end(), {"-map", "0:V:0", "-vf", pictures, "-fps_mode", "passthrough", "-c:v",
                         "libx264", "-preset", "fast"});
      if (hasSound) a.insert(a.end(), {"-map", "1:a:0", "-af", sounds, "-c:a", "aac"});
    } else if (!copy) {
      co_return refusal("a stream copy cannot cut " + ref +
                        " at a time: its container keeps no index of key frames. Cut it with "
                        "reencode: true.");
    } else {
      a.insert(a.end(), copy->input.begin(), copy->input.end());
      a.insert(a.end(), {"-i", source, "-c", "copy"});
      a.insert(a.end(), copy->output.begin(), copy->output.end());
    }
  } else {
    // A seek to the start is left out: it is no seek.
    if (start > 0) a.insert(a.end(), {"-ss", fixed3(start)});
    a.insert(a.end(), {"-to", fixed3(cutEnd), "-i", source});
    if (reencode) {
      a.insert(a.end(),
               {"-map", "0:a:0?", "-c:a", "aac", "-t", fixed3(cutEnd - std::max(start, 0.0))});
    } else if (sound) {
      // FLAC is cut by encoding it again, which loses nothing: copied, its stream keeps the header
      // of the whole file and the cut claims the whole file's length. Any sound cut into FLAC is
      // encoded, as no other codec fits there.
      const bool flac = soundCodec == "flac" || media::extOf(fileName) == "flac";
      a.insert(a.end(), {"-map", "0:a:0", "-c:a", flac ? "flac" : "copy"});
    } else {
      a.insert(a.end(), {"-c", "copy"});
    }
  }
  auto run = produceWith(*ctx, std::move(a), dest);
  CommandResult r = co_await std::move(run);
  if (r.code != 0) {
    const std::vector<std::pair<std::string, std::string>> names = {{source, ref}, {cuts, ""}};
    r.stderr = withoutPaths(r.stderr, names);
    r.stdout = withoutPaths(r.stdout, names);
    co_return refusal("the cut of " + ref + " from " + fixed3(start) + "s to " + fixed3(cutEnd) +
                      "s failed: " + failureText(r, "ffmpeg failed"));
  }
  // ffmpeg can succeed and still write no usable cut (no stream, no length): that is no success.
  auto probeTask =
      onWorker([runner = ctx->runner, dest] { return media::probePath(*runner, dest); });
  const Json probe = co_await std::move(probeTask);
  const auto cutLength = media::numOrNull(probe.value("duration_s", Json()));
  if (!probe.value("ok", false) ||
      (probe.value("video", Json()).is_null() && probe.value("audio", Json()).is_null())) {
    co_return refusal("the cut of " + ref + " from " + fixed3(start) + "s to " + fixed3(cutEnd) +
                      "s holds no playable media.");
  }
  if (cutLength && !(*cutLength > 0)) {
    co_return refusal("the cut of " + ref + " from " + fixed3(start) + "s to " + fixed3(cutEnd) +
                      "s came out empty (no length).");
  }
  const auto kind = media::kindOf(fileName).value_or(media::MediaKind::Video);
  // A video cut of a moving picture, or a sound cut, that kept none of the frames it was cut for
  // (a range within the last frame, an input ffmpeg cannot seek in) is no cut of them, whatever
  // else it holds.
  const bool picture = movingPicture && kind == media::MediaKind::Video;
  if (picture || kind == media::MediaKind::Audio) {
    auto framesTask = onWorker([runner = ctx->runner, dest, picture] {
      return holdsFrame(*runner, dest, picture ? "V:0" : "a:0");
    });
    if (!co_await std::move(framesTask)) {
      co_return refusal("the cut of " + ref + " from " + fixed3(start) + "s to " + fixed3(cutEnd) +
                        "s came out without its " + (picture ? "picture." : "sound."));
    }
  }
  auto reg = confirmAndRegister(*ctx, dest, fileName, kind, "clip_video");
  const Registered done = co_await std::move(reg);
  if (!done.entry) co_return refusal(done.refusal);
  Json out = {{"ok", true},
              {"media_ref", done.entry->id},
              {"filename", done.entry->filename},
              {"size_bytes", probe.contains("size_bytes") ? probe["size_bytes"] : Json(nullptr)}};
  if (note) out["note"] = *note;
  co_return out;
}

double numberOr(const Json& bbox, const char* key, const char* alt, double fallback) {
  for (const char* k : {key, alt}) {
    if (!k || !bbox.contains(k)) continue;
    if (auto v = media::numOrNull(bbox[k])) return *v;
  }
  return fallback;
}

Task<Json> cropImage(Json args, ToolContextPtr ctx) {
  if (!ctx || !ctx->runner) co_return notReadyResult();
  const std::string ref = std::string(trimAsciiSpace(textOf(args, "media_ref")));
  if (ref.empty()) co_return refusal("media_ref is required.");
  auto resolve = resolveInput(*ctx, ref, "image not found: " + ref);
  const Input input = co_await std::move(resolve);
  if (!input.refusal.empty()) co_return refusal(input.refusal);
  const std::string source = input.path;
  const Json bbox =
      args.contains("bbox") && args["bbox"].is_object() ? args["bbox"] : Json::object();
  const double x = numberOr(bbox, "x", nullptr, 0), y = numberOr(bbox, "y", nullptr, 0);
  const double w = numberOr(bbox, "w", "width", 0), h = numberOr(bbox, "h", "height", 0);
  if (!(w > 0) || !(h > 0)) co_return refusal("bbox width and height must be positive");
  auto probeTask =
      onWorker([runner = ctx->runner, src = source] { return media::probePath(*runner, src); });
  const Json probe = co_await std::move(probeTask);
  const Json video = probe.contains("video") ? probe["video"] : Json();
  const auto iw = video.is_object() ? media::numOrNull(video.value("width", Json())) : std::nullopt;
  const auto ih =
      video.is_object() ? media::numOrNull(video.value("height", Json())) : std::nullopt;
  if (!iw || !ih) co_return refusal("could not read image dimensions: " + ref);
  // Clipped to the image before rounding, so no rectangle, however far off, can overflow.
  const long long left = std::llround(std::clamp(x, 0.0, *iw));
  const long long top = std::llround(std::clamp(y, 0.0, *ih));
  const long long right = std::llround(std::clamp(x + w, 0.0, *iw));
  const long long bottom = std::llround(std::clamp(y + h, 0.0, *ih));
  if (right <= left || bottom <= top) co_return refusal("bbox does not overlap the image");
  const std::string digest =
      media::shortHash(source + "|" + std::to_string(left) + "," + std::to_string(top) + "," +
                       std::to_string(right) + "," + std::to_string(bottom));
  // The call's own file: two identical crops at once each register theirs (the library keeps one).
  const std::string dest =
      ctx->store.projectDir() + "/internals/cache/crops/" + uniqueName(digest) + ".png";
  RemoveOnExit cleanup{dest};
  // The rectangle is in the picture's shown pixels, as the probe measured them: ffmpeg turns the
  // picture upright as it decodes, and the upright picture is then scaled to the shown size
  // itself (720x576 at 64:45 is cut from its 1024x576 picture, and turned a quarter from its
  // 576x1024 one), so the cut is square-pixelled. The probe's numbers, not an expression of the
  // decoded sample aspect: a quarter turn leaves that aspect inverted for the turned picture.
  const long long shownW = std::llround(*iw), shownH = std::llround(*ih);
  const std::string crop = "scale=" + std::to_string(shownW) + ":" + std::to_string(shownH) +
                           ",setsar=1,crop=" + std::to_string(right - left) + ":" +
                           std::to_string(bottom - top) + ":" + std::to_string(left) + ":" +
                           std::to_string(top);
  auto run = produceWith(*ctx,
                         {"-y", "-nostdin", "-hide_banner", "-loglevel", "error", "-i", source,
                          "-vf", crop, "-frames:v", "1"},
                         dest);
  CommandResult r = co_await std::move(run);
  if (r.code != 0) {
    const std::vector<std::pair<std::string, std::string>> names = {
        {source, ref}, {ctx->store.projectDir() + "/internals/cache/crops/", ""}};
    r.stderr = withoutPaths(r.stderr, names);
    r.stdout = withoutPaths(r.stdout, names);
    co_return refusal(failureText(r, "ffmpeg crop failed"));
  }
  const std::string name = "crop_" + digest + ".png";
  auto reg = confirmAndRegister(*ctx, dest, name, media::MediaKind::Image, "crop_image");
  const Registered done = co_await std::move(reg);
  if (!done.entry) co_return refusal(done.refusal);
  const long long cw = right - left, ch = bottom - top;
  // Project-relative for a file in the project; media linked from elsewhere has no such form and
  // is named by its library id, never by a system path the model may not use.
  std::string sourceRef = ctx->store.toRef(source);
  if (isAbsolutePath(sourceRef)) {
    auto byId = onWorker([store = ctx->store, src = source] { return store.toMediaRef(src); });
    sourceRef = co_await std::move(byId);
    if (isAbsolutePath(sourceRef)) sourceRef = ref;
  }
  co_return Json{{"ok", true},
                 {"media_ref", done.entry->id},
                 {"filename", name},
                 {"source_media_ref", sourceRef},
                 {"source_size", {{"w", *iw}, {"h", *ih}}},
                 {"bbox", {{"x", left}, {"y", top}, {"w", cw}, {"h", ch}}},
                 {"size", {{"w", cw}, {"h", ch}}}};
}

}  // namespace

void registerProductionTools(ClientToolRegistry& registry) {
  registry.add("run_ffmpeg", runFfmpegTool);
  registry.add("clip_video", clipVideo);
  registry.add("crop_image", cropImage);
}

}  // namespace rk::tools
