// The speech model: one fixed ggml file ("small") kept in the data folder's models/, shared by
// every project, fetched on first use. The download is checked against a pinned size and SHA-256
// before it takes the model's name, so a cut or tampered transfer never becomes the model.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "lib/abort_signal.h"

namespace rk::transcript {

// The one model every transcription uses.
inline constexpr const char* WHISPER_MODEL_SIZE = "small";

struct WhisperModelSource {
  std::string url;
  std::uint64_t size = 0;
  std::string sha256;  // 64 lower-case hex digits
};

// The pinned source of a model size; nothing for a size without one.
std::optional<WhisperModelSource> pinnedModelSource(const std::string& size);
// Replaces the pinned source of every size (tests serve their own file); nothing restores it.
void overrideModelSource(std::optional<WhisperModelSource> source);

// <data root>/models.
std::string whisperModelDir();
// <data root>/models/ggml-<size>.bin.
std::string whisperModelPath(const std::string& size);

struct EnsuredModel {
  std::string path;
  bool downloaded = false;
};

// The model file, fetched when missing: one download at a time in the whole program, spooled to
// a temporary sibling, checked for size and SHA-256, then renamed into place. Blocking. Throws
// std::runtime_error with "whisper model download failed: HTTP <status>", "whisper model download
// was empty", "whisper model download has the wrong size ..." or "... failed its checksum".
EnsuredModel ensureWhisperModel(const std::string& size, AbortSignal* signal = nullptr);

}  // namespace rk::transcript
