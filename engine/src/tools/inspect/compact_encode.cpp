/*
 * Shrinks a video or image with ffmpeg into a cached file. Each encoder hashes the source path and
 * settings into the output name and returns at once if that file exists. Otherwise it hands its
 * arguments to ffmpegTo, which appends a temporary path and renames it to the final name only
 * after a non-empty result. A failed video encode throws, while a failed image encode falls back
 * to the source path.
 */
#include "tools/inspect/compact_encode.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <stdexcept>

#include "lib/atomic_write.h"
#include "tools/inspect/sampling.h"

namespace rk::inspect {

namespace fs = std::filesystem;

std::string uniqueName(const std::string& stem) {
  return stem + "-" + randomTempSuffix();
}

CommandResult ffmpegTo(const Env& env, std::vector<std::string> args, const std::string& dest) {
  std::error_code ec;
  fs::create_directories(fs::path(dest).parent_path(), ec);
  const std::string tmp = textTempPath(dest, randomTempSuffix());
  std::vector<std::string> full = {"-y", "-hide_banner", "-loglevel", "error"};
  full.insert(full.end(), args.begin(), args.end());
  full.push_back(tmp);
  CommandResult r = env.runner->run("ffmpeg", full, RunOptions{env.signal, std::nullopt, {}});
  if (r.code == 0 && fs::is_regular_file(tmp, ec) && fs::file_size(tmp, ec) > 0) {
    fs::rename(tmp, dest, ec);
    if (!ec) return r;
    r.stderr = "rename failed: " + ec.message();
  }
  // ffmpeg can exit with 0 yet leave no output or an empty one, and the rename can fail. The code
  // becomes -1 because the encoders test nothing else.
  if (r.code == 0) r.code = -1;
  fs::remove(tmp, ec);
  return r;
}

std::string encodeVideoForGemini(const Env& env, const std::string& source,
                                 const VideoEncodeOptions& o) {
  const std::string fpsText = fixed(std::max(0.1, o.fps), 3);
  // Times enter the key as rounded text, so starts of 1.0001 and 1.0004 share one file.
  const std::string key =
      fnv8(source + "|" + (o.start ? fixed(*o.start, 3) : "") + "|" +
           (o.end ? fixed(*o.end, 3) : "") + "|" + fpsText + "|" + std::to_string(o.maxDim) + "|" +
           (o.keepAudio ? "true" : "false") + "|r1");
  const std::string dest =
      transcript::cacheDir(env.store) + "/" + o.tag + "/gem_vid_" + key + ".mp4";
  std::error_code ec;
  if (fs::is_regular_file(dest, ec)) return dest;
  std::vector<std::string> a;
  if (o.start) a.insert(a.end(), {"-ss", fixed(std::max(0.0, *o.start), 3)});
  a.insert(a.end(), {"-i", source});
  // -ss before -i restarts timestamps at zero, so -t takes a length: start 12 and end 20.5 give
  // 8.500.
  if (o.end) a.insert(a.end(), {"-t", fixed(std::max(0.1, *o.end - o.start.value_or(0)), 3)});
  // maxDim sets the height; -2 keeps the aspect ratio with the even width that yuv420p needs.
  a.insert(a.end(), {"-vf", "scale=-2:" + std::to_string(o.maxDim), "-r", fpsText, "-c:v",
                     "libx264", "-preset", "veryfast", "-crf", "28", "-pix_fmt", "yuv420p"});
  if (o.keepAudio) {
    a.insert(a.end(), {"-c:a", "aac", "-b:a", "96k"});
  } else {
    a.push_back("-an");
  }
  const auto r = ffmpegTo(env, a, dest);
  if (r.code != 0)
    throw std::runtime_error("encode for gemini failed: " + stderrExcerpt(r.stderr, 200));
  return dest;
}

std::string encodeImageForGemini(const Env& env, const std::string& source,
                                 const ImageEncodeOptions& o) {
  const std::string key =
      fnv8(source + "|" + std::to_string(o.maxDim) + "|" + std::to_string(o.quality));
  const std::string dest =
      transcript::cacheDir(env.store) + "/" + o.tag + "/gem_img_" + key + ".jpg";
  std::error_code ec;
  if (fs::is_regular_file(dest, ec)) return dest;
  // Lower -q:v is better: quality 70 gives 10, and 100 gives 0, clamped to 2.
  const int q = std::clamp(static_cast<int>(std::lround((100.0 - o.quality) / 3.0)), 2, 31);
  const std::string dim = std::to_string(o.maxDim);
  const auto r = ffmpegTo(
      env,
      {"-i", source, "-vf",
       // Fitted inside the box and never upscaled.
       "scale='min(" + dim + ",iw)':'min(" + dim + ",ih)':force_original_aspect_ratio=decrease",
       "-frames:v", "1", "-q:v", std::to_string(q)},
      dest);
  return r.code == 0 ? dest : source;
}

}  // namespace rk::inspect
