// Compact, cached re-encodes of a video or an image that are cheap to hand to a vision model.
// The output name is a hash of the source and the settings, so a repeated request reuses the
// file; each is written under a temporary sibling name and renamed, so a killed encode is never
// reused.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "tools/transcript/transcribe.h"

namespace rk::inspect {

using Env = transcript::TranscribeEnv;

struct VideoEncodeOptions {
  double fps = 1;
  int maxDim = 480;
  bool keepAudio = false;
  std::optional<double> start, end;
  std::string tag = "gemini";
};

struct ImageEncodeOptions {
  int maxDim = 512;
  int quality = 70;
  std::string tag = "gemini";
};

// Blocking. The encoded MP4's absolute path; throws "encode for gemini failed: <excerpt>".
std::string encodeVideoForGemini(const Env& env, const std::string& source,
                                 const VideoEncodeOptions& options = {});
// Blocking. The JPEG's absolute path, or the source itself when the encode fails.
std::string encodeImageForGemini(const Env& env, const std::string& source,
                                 const ImageEncodeOptions& options = {});

// Blocking. Runs ffmpeg -y -hide_banner -loglevel error <args> <temporary sibling of dest> and
// renames the result onto dest; answers the run (code 0 and the file in place on success).
CommandResult ffmpegTo(const Env& env, std::vector<std::string> args, const std::string& dest);

// A name no other call uses: "<stem>-<6 random characters>".
std::string uniqueName(const std::string& stem);

}  // namespace rk::inspect
