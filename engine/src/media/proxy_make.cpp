#include "media/proxy_make.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>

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
  // Not committed when the project closed or moved while the helper ran: the folder it was made
  // for is no longer the project's to write.
  return store.commitMadeFile(tmp, dest);
}

// What the preview would show of a video file, from ffprobe's streams: its first moving picture,
// else its cover (a still attached to sound, as music files carry one).
struct Picture {
  std::string index;  // the stream's index, for -map
  std::string codec;
  bool cover = false;
};
struct Examined {
  std::string format;
  std::optional<double> duration;
  std::optional<Picture> picture;
};

std::optional<Examined> examine(CommandRunner& runner, const std::string& path,
                                AbortSignal* signal) {
  const auto r = runner.run(
      "ffprobe", {"-v", "error", "-print_format", "json", "-show_format", "-show_streams", path},
      RunOptions{signal, std::nullopt, {}});
  if (r.code != 0) return std::nullopt;
  Json doc;
  try {
    doc = Json::parse(r.stdout);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!doc.is_object()) return std::nullopt;
  Examined out;
  if (auto format = doc.find("format"); format != doc.end() && format->is_object()) {
    out.format = textOf(*format, "format_name");
    out.duration = numOrNull(format->value("duration", Json()));
  }
  std::optional<Picture> cover;
  const Json streams = doc.value("streams", Json::array());
  for (const auto& stream : streams.is_array() ? streams : Json::array()) {
    if (!stream.is_object() || textOf(stream, "codec_type") != "video") continue;
    const auto index = numOrNull(stream.value("index", Json()));
    if (!index) continue;
    const Json disposition = stream.value("disposition", Json::object());
    const bool attached = disposition.is_object() &&
                          numOrNull(disposition.value("attached_pic", Json())).value_or(0) != 0;
    Picture picture{std::to_string(std::llround(*index)), lower(textOf(stream, "codec_name")),
                    attached};
    if (!attached) {
      out.picture = picture;
      return out;
    }
    if (!cover) cover = picture;
  }
  out.picture = cover;
  return out;
}

}  // namespace

void removeInterruptedOutputs(const ProjectStoreAccess& store) {
  for (const char* folder : {"proxies", "posters"}) {
    const fs::path dir = fs::path(store.projectDir()) / "internals" / "cache" / folder;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().filename().string().find(".tmp-") == std::string::npos) continue;
      std::error_code removeEc;
      fs::remove(it->path(), removeEc);
    }
  }
}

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
  const std::string poster = root + posterRel(source, store.projectDir());
  const std::vector<std::string> posterRecipe = {"-frames:v",    "1",    "-vf",
                                                 "scale=-2:360", "-q:v", "4"};
  if (kind == MediaKind::Image) {
    if (!needsPreviewProxy(source)) return false;
    const auto path = store.resolveRef(source);
    if (!path) return false;
    bool made = false;
    const std::string proxy = root + imageProxyRel(source, store.projectDir());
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
  const std::string proxy = root + proxyRel(source, store.projectDir());
  const std::string marker = root + webOkRel(source, store.projectDir());
  if (upToDate(proxy, *path) || upToDate(marker, *path)) return made;
  const auto examined = examine(runner, *path, signal);
  // Examined again by a later coordinator: the probe failed, or there is no picture.
  if (!examined || !examined->picture || examined->picture->codec.empty()) return made;
  const Picture& picture = *examined->picture;
  const std::vector<std::string> encode = {
      "-c:v", "libx264", "-preset", "veryfast", "-crf", "24",   "-pix_fmt",  "yuv420p",
      "-g",   "15",      "-c:a",    "aac",      "-b:a", "128k", "-movflags", "+faststart"};
  if (picture.cover) {
    // Sound with a cover picture: the preview cannot show a still as a video track, and copied
    // as it is the cover keeps its attached-picture mark, which no mp4 takes for H.264, and
    // lasts one frame. The proxy shows the cover for the whole sound.
    const auto length = examined->duration;
    if (!length || !std::isfinite(*length) || *length <= 0) return made;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", *length);
    slow();
    std::vector<std::string> recipe = {
        "-i",
        *path,
        "-map",
        "0:" + picture.index,
        "-map",
        "0:a:0?",
        "-vf",
        "loop=loop=-1:size=1,settb=1/25,setpts=N,fps=25,scale=-2:720",
        "-t",
        seconds,
        "-disposition:v:0",
        "default"};
    recipe.insert(recipe.end(), encode.begin(), encode.end());
    made |= makeOutput(store, runner, proxy, recipe, signal);
  } else if (!previewDecodes(picture.codec, examined->format)) {
    slow();
    // The moving picture by its stream, not ffmpeg's pick by size, which may be a cover. Each
    // source frame becomes one proxy frame at its own time: held to a constant rate, a picture
    // starting after its container's clock (sound primed ahead of it, as in transport streams and
    // Matroska files) began with a copy of its first frame, and the preview, which counts from
    // the first frame, showed every frame one late.
    std::vector<std::string> recipe = {"-i",        *path,    "-map", "0:" + picture.index,
                                       "-map",      "0:a:0?", "-vf",  "scale=-2:720",
                                       "-fps_mode", "vfr"};
    recipe.insert(recipe.end(), encode.begin(), encode.end());
    made |= makeOutput(store, runner, proxy, recipe, signal);
  } else {
    try {
      // As every made file: only while the open it was made for lasts.
      store.writeProjectText(marker, "", store.sessionGuard());
    } catch (...) {
      // Only costs a probe on the next load.
    }
  }
  return made;
}

}  // namespace rk::media
