// The model catalog of the generation tools: which image, video, voice-over and music models
// exist, what each accepts, and the defaults. Every argument is checked against it before a paid
// call goes out; the service only maps the chosen levers to its vendor.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "lib/json.h"

namespace rk::tools::gen {

struct GenModel {
  std::string id, kind, provider, backend_id, label;
  std::vector<std::string> aspect_ratios;
  std::vector<int> durations;
  std::vector<std::string> resolutions, qualities;
  int max_images = 0;
  bool supports_start_frame = false, supports_end_frame = false, supports_reference_images = false;
};

struct AudioModel {
  std::string id, category, backend_id, label;
  bool supports_instrumental = false, supports_lyrics = false, supports_style_instructions = false,
       interactions = false;
};

const std::vector<GenModel>& genModels();
const std::vector<AudioModel>& audioModels();
const GenModel* findGenModel(const std::string& id, const std::string& kind);
const AudioModel* findAudioModel(const std::string& id, const std::string& category);
// The ids of a kind (or category) joined with ", ".
std::string genIds(const std::string& kind);
std::string audioIds(const std::string& category);

inline constexpr const char* DEFAULT_IMAGE_MODEL = "nano-banana-pro";
inline constexpr const char* DEFAULT_VIDEO_MODEL = "veo-3.1-fast";
inline constexpr const char* DEFAULT_TTS_MODEL = "gemini-tts-flash";
inline constexpr const char* DEFAULT_MUSIC_MODEL = "lyria";
inline constexpr const char* DEFAULT_VOICE = "Charon";

struct Voice {
  const char* name;
  const char* character;
};
const std::vector<Voice>& ttsVoices();
const std::vector<std::string>& ttsLanguages();
// The voice names in sorted order.
std::vector<std::string> sortedVoiceNames();

// list_models' answer for a type ("", "image", "video" or "audio").
Json listModels(const std::string& type);

}  // namespace rk::tools::gen
