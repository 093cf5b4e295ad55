#include "media/proxy_make.h"

#include <algorithm>
#include <filesystem>
#include <iostream>

#include "lib/atomic_write.h"
#include "media/formats.h"
#include "media/probe.h"
#include "media/proxy_paths.h"

namespace rk::media {

namespace fs = std::filesystem;

namespace {

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Present and not older than the source: an output made before the source was replaced in place
// is stale.
bool upToDate(const std::string& output, const std::string& source) {
  std::error_code ec;
  if (!fs::is_regular_file(output, ec)) return false;
  const auto out = fs::last_write_time(output, ec);
  if (ec) return false;
  const auto src = fs::last_write_time(source, ec);
  return ec || out >= src;
}

bool makeOutput(const ProjectStoreAccess& store, CommandRunner& runner, const std::string& dest,
                std::vector<std::string> recipe, AbortSignal* signal) {
  std::error_code ec;
  store.prepareFolder(parentPath(dest));
  const std::string tmp = textTempPath(dest, randomTempSuffix());
  std::vector<std::string> args = {"-y", "-hide_banner", "-loglevel", "error"};
  args.insert(args.end(), recipe.begin(), recipe.end());
  args.push_back(tmp);
  const auto r = runner.run("ffmpeg", args, RunOptions{signal, std::nullopt, {}});
  if (r.code != 0 || !fs::is_regular_file(tmp, ec)) {
    std::cerr << "[mediaProxy] ffmpeg failed dest=" << dest << " code=" << r.code
              << " stderr=" << stderrExcerpt(r.stderr, 300) << std::endl;
    fs::remove(tmp, ec);
    return false;
  }
  fs::rename(tmp, dest, ec);
  if (ec) {
    std::cerr << "[mediaProxy] rename failed " << tmp << " -> " << dest << ": " << ec.message()
              << std::endl;
    fs::remove(tmp, ec);
    return false;
  }
  return true;
}

}  // namespace

bool previewDecodes(const std::string& codec, const std::string& formatNames) {
  static const std::vector<std::string> codecs = {"h264", "vp8", "vp9", "av1"};
  static const std::vector<std::string> containers = {"mov", "mp4", "m4a", "3gp", "3g2", "mj2"};
  if (std::find(codecs.begin(), codecs.end(), lower(codec)) == codecs.end()) return false;
  const std::string names = lower(formatNames);
  std::size_t start = 0;
  while (start <= names.size()) {
    const auto comma = names.find(',', start);
    const std::string part =
        names.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (std::find(containers.begin(), containers.end(), part) != containers.end()) return true;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return false;
}

bool processImportedMedia(const ProjectStoreAccess& store, CommandRunner& runner,
                          const std::string& source, const std::function<void()>& onSlow,
                          AbortSignal* signal) {
  const std::string root = store.projectDir() + "/";
  bool slowCalled = false;
  auto slow = [&] {
    if (!slowCalled && onSlow) onSlow();
    slowCalled = true;
  };
  const auto kind = kindOf(source);
  const std::string poster = root + posterRel(source);
  const std::vector<std::string> posterRecipe = {"-frames:v",    "1",    "-vf",
                                                 "scale=-2:360", "-q:v", "4"};
  if (kind == MediaKind::Image) {
    if (!needsPreviewProxy(source)) return false;
    const auto path = store.resolveRef(source);
    if (!path) return false;
    bool made = false;
    const std::string proxy = root + imageProxyRel(source);
    if (!upToDate(proxy, *path)) {
      slow();
      made |= makeOutput(store, runner, proxy,
                         {"-i", *path, "-frames:v", "1", "-vf", "scale='min(3840,iw)':-1"}, signal);
    }
    if (!upToDate(poster, *path)) {
      std::vector<std::string> recipe = {"-i", *path};
      recipe.insert(recipe.end(), posterRecipe.begin(), posterRecipe.end());
      made |= makeOutput(store, runner, poster, recipe, signal);
    }
    return made;
  }
  if (kind != MediaKind::Video) return false;
  const auto path = store.resolveRef(source);
  if (!path) return false;
  bool made = false;
  if (!upToDate(poster, *path)) {
    std::vector<std::string> recipe = {"-i", *path};
    recipe.insert(recipe.end(), posterRecipe.begin(), posterRecipe.end());
    made |= makeOutput(store, runner, poster, recipe, signal);
  }
  const std::string proxy = root + proxyRel(source);
  const std::string marker = root + webOkRel(source);
  if (upToDate(proxy, *path) || upToDate(marker, *path)) return made;
  const Json probe = probePath(runner, *path, RunOptions{signal, std::nullopt, {}});
  const std::string codec =
      probe.contains("video") && probe["video"].is_object() ? textOf(probe["video"], "codec") : "";
  if (codec.empty()) return made;  // examined again by a later coordinator
  if (!previewDecodes(codec, textOf(probe, "format"))) {
    slow();
    made |=
        makeOutput(store, runner, proxy,
                   {"-i",       *path,  "-vf",  "scale=-2:720", "-c:v",      "libx264",   "-preset",
                    "veryfast", "-crf", "24",   "-pix_fmt",     "yuv420p",   "-g",        "15",
                    "-c:a",     "aac",  "-b:a", "128k",         "-movflags", "+faststart"},
                   signal);
  } else {
    try {
      store.writeProjectText(marker, "");
    } catch (...) {
      // Only costs a probe on the next load.
    }
  }
  return made;
}

}  // namespace rk::media
