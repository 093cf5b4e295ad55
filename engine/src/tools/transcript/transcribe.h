// Speech to word-timed text on this machine: ffmpeg extracts a 16 kHz mono WAV, whisper-cli
// recognises it, and its JSON becomes the canonical transcript, cached per media file under the
// project's internals/cache/transcripts/. Every expensive step is cached on disk and every cached
// file is written under a temporary sibling name and renamed, so a killed run never leaves a
// partial file that a later run would take as done.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/abort_signal.h"
#include "render/source_read.h"
#include "store/store.h"
#include "system/command.h"
#include "timeline/model.h"
#include "tools/transcript/whisper_json.h"

namespace rk::transcript {

// What a blocking transcription needs: the project's store, the helper runner and the caller's
// abort signal (aborting kills the helper's process tree).
struct TranscribeEnv {
  ProjectStoreAccess store;
  CommandRunner* runner = nullptr;
  AbortSignal* signal = nullptr;
};

// How the recogniser's sound is read from a source, named in the key of every file made from it
// (the WAV, the recognition, the transcript): a new recipe gives new times, so it makes each of
// them again once rather than serving words timed by the old one.
inline constexpr const char* SOUND_RECIPE = "r2";

// The project's cache folder: <project>/internals/cache.
std::string cacheDir(const ProjectStoreAccess& store);

// The ffmpeg arguments that write the recogniser's 16 kHz mono WAV of a source's sound, read as
// `read` plans it (the whole sound, on the source's clock: media::sourceSoundRead from 0).
std::vector<std::string> transcriptionSoundArgs(const std::string& source,
                                                const render::SoundRead& read,
                                                const std::string& out);

// Blocking. The transcript of an absolute source path; throws std::runtime_error naming the step
// that failed ("whisper model '<size>' unavailable: ...", "audio extraction failed (code=..):
// ...", "whisper-cli failed (code=..): ..."). No language means detection.
ParsedTranscript runWhisper(const TranscribeEnv& env, const std::string& source,
                            const std::string& size, const std::string& language);

struct EnsuredTranscript {
  std::string path;  // absolute
  ParsedTranscript parsed;
  bool existed = false;
};

// Blocking. The canonical transcript of a media reference: the cached file when there is one,
// else a new one. Throws "file not found: <reference>" and runWhisper's errors; a corrupt cached
// file fails with its parse error.
EnsuredTranscript ensureTranscript(const TranscribeEnv& env, const std::string& ref,
                                   const std::string& size = "small",
                                   const std::optional<std::string>& outputRel = std::nullopt,
                                   const std::string& language = "");

// The cache name (without folder) of a media file's transcript: 12 hex digits of the file's
// identity (its library-relative form inside the project's library, else its absolute path), the
// model size, the file's byte size and modification time, the language when given, and the sound's
// recipe.
std::string transcriptKey(const ProjectStoreAccess& store, const std::string& absPath,
                          const std::string& size, const std::string& language);

// A transcript word placed on the timeline.
struct FrameWord {
  std::string text;
  long long frame = 0;
  const WordPayload* word = nullptr;
};

// Words whose source frame lies in [source_in, source_out) mapped to project frames:
// round(timeline_in + (source frame - source_in) / speed); the rest dropped.
std::vector<FrameWord> clipWordFrames(const std::vector<WordPayload>& words,
                                      const timeline::Clip& clip, double fps);

// Whether the runner can start the recogniser: a helper runner whose binaries/ holds whisper-cli.
bool recogniserInstalled(const std::shared_ptr<CommandRunner>& runner);

// The last `max` characters of an error text.
std::string lastChars(const std::string& text, std::size_t max = 200);

}  // namespace rk::transcript
