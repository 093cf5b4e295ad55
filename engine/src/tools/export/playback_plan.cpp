#include "tools/export/playback_plan.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "edit/engine.h"
#include "lib/errors.h"
#include "media/image_dims.h"
#include "media/stamped_cache.h"
#include "project/runtime.h"
#include "render/export_command.h"
#include "store/data_root.h"
#include "store/paths.h"
#include "system/host_fs.h"
#include "system/sidecar_runner.h"

namespace rk::exporting {

namespace {

namespace fs = std::filesystem;

[[noreturn]] void playbackArgError(const std::string& key, const std::string& command) {
  throw TavroError("args", "invalid args `" + key + "` for command `" + command + "`", false);
}

const Json* playbackNumber(const Json& args, const char* key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it != args.end() && it->is_number() ? &*it : nullptr;
}

int playbackSide(const Json& args, const char* key, const std::string& command) {
  const Json* n = playbackNumber(args, key);
  const double v = n ? n->get<double>() : NAN;
  if (!std::isfinite(v) || v != std::floor(v) || v < 16 || v > 4096) playbackArgError(key, command);
  // Whole pairs of pixels: the scaler's 4:2:0 input lines up with them.
  return static_cast<int>(v) / 2 * 2;
}

// Writes `text` as `file` unless it holds it already: aside, then renamed over it.
void putIfChanged(const fs::path& file, const std::string& text) {
  {
    std::ifstream in(file, std::ios::binary);
    if (in) {
      std::string held((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (in.good() || in.eof())
        if (held == text) return;
    }
  }
  const fs::path aside = fs::path(file).concat(".part");
  {
    std::ofstream out(aside, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush())
      throw std::runtime_error("cannot write " + file.filename().string() + " for the playback");
  }
  std::error_code ec;
  fs::rename(aside, file, ec);
  if (ec) {
    fs::remove(aside, ec);
    throw std::runtime_error("cannot write " + file.filename().string() + " for the playback");
  }
}

// Copies `from` to `to` unless a file of its size is there (the bundled faces never change in
// place); a failure leaves it out.
void copyIfChanged(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  const auto size = fs::file_size(from, ec);
  if (ec) return;
  std::error_code held;
  if (fs::file_size(to, held) == size && !held) return;
  const fs::path aside = fs::path(to).concat(".part");
  if (fs::copy_file(from, aside, fs::copy_options::overwrite_existing, ec))
    fs::rename(aside, to, ec);
  if (ec) fs::remove(aside, ec);
}

// Removes the files of `folder` not in `keep` (nor in `folders`, kept whole).
void dropOthers(const std::string& folder, const std::set<std::string>& keep,
                const std::set<std::string>& folders) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (keep.count(name) || folders.count(name)) continue;
    std::error_code gone;
    fs::remove_all(it->path(), gone);
  }
}

// What the run composes, named: its arguments, the files it reads and the version (size and
// modification time) of each input, so a source replaced in place names another composition
// (64-bit FNV-1a over them). Two plans of one signature give the same pictures.
std::string signatureOf(const render::RenderPlan& plan) {
  std::uint64_t h = 14695981039346656037ull;
  auto add = [&h](std::string_view text) {
    for (const char c : text) {
      h ^= static_cast<unsigned char>(c);
      h *= 1099511628211ull;
    }
    h ^= 0xff;  // a separator no text holds
    h *= 1099511628211ull;
  };
  for (const auto& a : plan.args) {
    add(a);
    if (a.rfind("file:", 0) != 0) continue;
    const auto stamp = media::stampOf(a.substr(5));
    add(stamp ? std::to_string(stamp->size) + "@" + std::to_string(stamp->mtimeNs) : "-");
  }
  add(plan.graphFile.name);
  add(plan.graphFile.content);
  for (const auto& f : plan.assFiles) {
    add(f.name);
    add(f.content);
  }
  for (const auto& f : plan.fonts) add(f);
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

std::string fileNameOf(const std::string& path) {
  const auto at = path.find_last_of('/');
  return at == std::string::npos ? path : path.substr(at + 1);
}

}  // namespace

PlaybackRequest playbackRequestOf(const Json& args, const std::string& command) {
  PlaybackRequest r;
  const Json* from = playbackNumber(args, "fromSec");
  r.fromSec = from ? from->get<double>() : NAN;
  if (!std::isfinite(r.fromSec) || r.fromSec < 0) playbackArgError("fromSec", command);
  r.columns = playbackSide(args, "columns", command);
  r.rows = playbackSide(args, "rows", command);
  return r;
}

Task<Json> preparePlayback(RenderEnv env, PlaybackRequest request) {
  ProjectStoreAccess store = env.store;
  auto load = edit::loadTimeline(store);
  timeline::Timeline copy = co_await std::move(load);
  const double end = render::canvasDuration(copy);
  if (end <= 0) throw TavroError("empty", "timeline is empty — add clips before rendering", true);

  // The warnings are the export's to give; the pictures have no use for them.
  auto resolving = resolveClipSources(env, copy);
  co_await std::move(resolving);
  render::ExportOptions options;
  options.playback =
      render::ExportOptions::Playback{request.fromSec, {request.columns, request.rows}};
  auto probing = withSourceFacts(env, copy, std::move(options));
  options = co_await std::move(probing);
  auto building = planReadingKeyFrames(env, copy, "", options);
  render::RenderPlan plan = co_await std::move(building);
  // Named by the plan from the timeline's first frame at the same size: a run started at one
  // moment composes what one started at another would, so the host can read an open run on.
  render::ExportOptions fromStart = options;
  fromStart.playback->fromSec = 0;
  auto buildingFromStart = planReadingKeyFrames(env, copy, "", fromStart);
  const std::string signature = signatureOf(co_await std::move(buildingFromStart));

  const std::string folder = store.artifactPath(PLAYBACK_FOLDER);
  auto files = [store, plan, folder]() -> std::optional<std::string> {
    // An undecodable still is refused here, as the export refuses it: ffmpeg would retry it
    // for ever instead of failing.
    // Judged once per version of the file: each still of the monitor asks again.
    static media::StampedCache<std::optional<std::string>> judged;
    for (const std::string& still : plan.stillImages) {
      const auto version = media::stampOf(still);
      std::optional<std::string> reason;
      if (auto known = version ? judged.find(still, *version) : std::nullopt) {
        reason = *known;
      } else {
        try {
          reason = media::undecodableImageReason(store.readBytes(still));
          if (version) judged.keep(still, *version, reason);
        } catch (...) {
          // Unreadable: ffmpeg reports it.
        }
      }
      if (reason) return "render aborted: '" + fileNameOf(still) + "' " + *reason + ".";
    }
    // Each still writes the same files with little changed (the graph's start, mostly): only a
    // file whose content changed is written, and written aside then renamed over the old one, so
    // the folder is never emptied and a reader finds a whole file, old or new.
    store.prepareFolder(joinPath({folder, "fonts"}));
    std::set<std::string> named;
    auto put = [&](const std::string& name, const std::string& text) {
      named.insert(name);
      putIfChanged(fs::path(folder) / name, text);
    };
    put(plan.graphFile.name, plan.graphFile.content);
    for (const auto& f : plan.assFiles) put(f.name, f.content);
    std::set<std::string> faces;
    if (auto fonts = bundledFontDir())
      for (const auto& font : plan.fonts) {  // a font that cannot be copied falls back in libass
        faces.insert(font);
        copyIfChanged(fs::path(*fonts) / font, fs::path(folder) / "fonts" / font);
      }
    // What an earlier plan wrote and this one does not name goes (a reader keeps what it opened).
    dropOthers(folder, named, {"fonts"});
    dropOthers(joinPath({folder, "fonts"}), faces, {});
    return std::nullopt;
  };
  std::optional<std::string> refusal;
  if (env.workers) {
    auto write = env.workers->offload(std::move(files));
    refusal = co_await std::move(write);
  } else {
    auto write = project::projectRuntime().files.run(std::move(files));
    refusal = co_await std::move(write);
  }
  if (refusal) throw TavroError("render", *refusal, true);

  co_return Json{{"args", plan.args},  {"cwd", fs::absolute(folder).string()},
                 {"fps", plan.fps},    {"fromSec", plan.fromSec},
                 {"durationSec", end}, {"signature", signature}};
}

void registerPlaybackCommand(Engine& engine) {
  auto fsys = std::make_shared<HostFs>();
  engine.addCommand("preview_playback_plan", [&engine, fsys](ipc::Call call) -> Task<Json> {
    auto id = call.args.is_object() ? call.args.find("projectId") : call.args.end();
    if (id == call.args.end() || !id->is_string() || id->get<std::string>().empty())
      playbackArgError("projectId", call.name);
    const PlaybackRequest request = playbackRequestOf(call.args, call.name);
    auto step = engine.workers().offload(
        [fsys, id = id->get<std::string>()] { return projectDirFor(*fsys, id); });
    const std::string dir = co_await std::move(step);
    RenderEnv env{ProjectStoreAccess(dir, fsys),
                  std::make_shared<SidecarCommandRunner>(),
                  &engine.workers(),
                  nullptr,
                  {}};
    auto prepare = preparePlayback(std::move(env), request);
    co_return co_await std::move(prepare);
  });
}

}  // namespace rk::exporting
