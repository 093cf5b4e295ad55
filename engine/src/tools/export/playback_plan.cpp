#include "tools/export/playback_plan.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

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

// 64-bit FNV-1a over texts, each closed by a separator no text holds.
struct Fnv {
  std::uint64_t h = 14695981039346656037ull;
  void add(std::string_view text) {
    for (const char c : text) mix(static_cast<unsigned char>(c));
    mix(0xff);
  }
  void mix(unsigned char c) {
    h ^= c;
    h *= 1099511628211ull;
  }
  std::string hex() const {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
  }
};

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

// Each plan's files have a folder of their own in the playback folder, named by their content:
// the run reads them only as it starts, which can be after the next plan was asked for (a frame
// step each), and a plan never changes what an earlier one wrote. A plan named alike reuses its
// folder and marks it used. Folders go once neither among the newest few nor used lately, so a
// run that has not started yet still finds its own; the caption faces are shared (`fonts`).
constexpr const char* FONTS_FOLDER = "fonts";
constexpr std::size_t PLAN_FOLDERS_KEPT = 16;
constexpr auto PLAN_FOLDER_AGE = std::chrono::minutes(2);

std::string planFolderName(const render::RenderPlan& plan) {
  Fnv h;
  h.add(plan.graphFile.name);
  h.add(plan.graphFile.content);
  for (const auto& f : plan.assFiles) {
    h.add(f.name);
    h.add(f.content);
  }
  return "plan-" + h.hex();
}

// Removes what is in `folder` besides the faces, the plan folder `current` and the newest of the
// others, once it has not been used for a while (what an earlier layout left there included).
void pruneOthers(const fs::path& folder, const std::string& current) {
  const auto now = fs::file_time_type::clock::now();
  std::vector<std::pair<fs::file_time_type, fs::path>> others;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name == FONTS_FOLDER || name == current) continue;
    std::error_code when;
    const auto used = fs::last_write_time(it->path(), when);
    if (!when) others.emplace_back(used, it->path());
  }
  if (others.size() < PLAN_FOLDERS_KEPT) return;
  std::sort(others.begin(), others.end(), [](const auto& a, const auto& b) { return a > b; });
  for (std::size_t i = PLAN_FOLDERS_KEPT - 1; i < others.size(); ++i) {
    if (now - others[i].first < PLAN_FOLDER_AGE) continue;
    std::error_code gone;
    fs::remove_all(others[i].second, gone);
  }
}

// Writes the plan's graph and caption files into a folder of their own under `folder` (made
// whole aside, then renamed into place), or marks the one they have as used: its path.
fs::path planFolder(const ProjectStoreAccess& store, const fs::path& folder,
                    const render::RenderPlan& plan) {
  const std::string name = planFolderName(plan);
  const fs::path target = folder / name;
  std::error_code ec;
  if (fs::is_directory(target, ec)) {
    fs::last_write_time(target, fs::file_time_type::clock::now(), ec);
    return target;
  }
  const fs::path aside = folder / (name + ".part");
  fs::remove_all(aside, ec);
  store.prepareFolder(aside.string());
  try {
    store.writeText((aside / plan.graphFile.name).string(), plan.graphFile.content);
    for (const auto& f : plan.assFiles) store.writeText((aside / f.name).string(), f.content);
  } catch (...) {
    fs::remove_all(aside, ec);
    throw;
  }
  fs::rename(aside, target, ec);
  if (ec) {
    fs::remove_all(aside, ec);
    if (!fs::is_directory(target, ec))
      throw std::runtime_error("cannot make the playback's folder");
  }
  pruneOthers(folder, name);
  return target;
}

// What the run composes, named: its arguments, the files it reads and the version (size and
// modification time) of each file it reads, an input or one the graph names (a LUT), so a file
// replaced in place names another composition. Two plans of one signature give the same pictures.
std::string signatureOf(const render::RenderPlan& plan) {
  Fnv h;
  auto addVersion = [&h](const std::string& path) {
    const auto stamp = media::stampOf(path);
    h.add(stamp ? std::to_string(stamp->size) + "@" + std::to_string(stamp->mtimeNs) : "-");
  };
  for (const auto& a : plan.args) {
    h.add(a);
    if (a.rfind("file:", 0) == 0) addVersion(a.substr(5));
  }
  h.add(plan.graphFile.name);
  h.add(plan.graphFile.content);
  for (const auto& path : plan.graphReads) {
    h.add(path);
    addVersion(path);
  }
  for (const auto& f : plan.assFiles) {
    h.add(f.name);
    h.add(f.content);
  }
  for (const auto& f : plan.fonts) h.add(f);
  return h.hex();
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
  // The plan's files are in a folder of their own beside the shared faces.
  options.playback = render::ExportOptions::Playback{
      request.fromSec, {request.columns, request.rows}, std::string("../") + FONTS_FOLDER};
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
  // The refusal, or the folder the run starts in.
  struct Written {
    std::optional<std::string> refusal;
    std::string cwd;
  };
  auto files = [store, plan, folder]() -> Written {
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
      if (reason) return {"render aborted: '" + fileNameOf(still) + "' " + *reason + ".", {}};
    }
    // One writer at a time: another plan's prune never takes a folder this one is reusing.
    static std::mutex writing;
    std::lock_guard lock(writing);
    store.prepareFolder(joinPath({folder, FONTS_FOLDER}));
    // The faces only accumulate (a few bundled files): a run that has not started yet may need
    // one this plan does not name. One that cannot be copied falls back in libass.
    if (auto fonts = bundledFontDir())
      for (const auto& font : plan.fonts)
        copyIfChanged(fs::path(*fonts) / font, fs::path(folder) / FONTS_FOLDER / font);
    return {std::nullopt, fs::absolute(planFolder(store, folder, plan)).string()};
  };
  Written written;
  if (env.workers) {
    auto write = env.workers->offload(std::move(files));
    written = co_await std::move(write);
  } else {
    auto write = project::projectRuntime().files.run(std::move(files));
    written = co_await std::move(write);
  }
  if (written.refusal) throw TavroError("render", *written.refusal, true);

  co_return Json{{"args", plan.args},       {"cwd", written.cwd}, {"fps", plan.fps},
                 {"fromSec", plan.fromSec}, {"durationSec", end}, {"signature", signature}};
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
