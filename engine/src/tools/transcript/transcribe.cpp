/*
 * Produces word-timed transcripts through three layers of files on disk: the extracted WAV, the
 * recogniser's own JSON and the canonical transcript. ensureTranscript looks for the last one and,
 * on a miss, calls runWhisper, which makes or reuses the first two, so a deleted transcript can be
 * rebuilt from a kept recognition without running it again. Each derived file name hashes what the
 * content depends on, so a change of input leads to a new name rather than an overwrite.
 * clipWordFrames is separate from the caching and places finished words on the timeline.
 */
#include "tools/transcript/transcribe.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <stdexcept>

#include "lib/atomic_write.h"
#include "lib/text.h"
#include "media/probe.h"
#include "media/source_reading.h"
#include "system/sidecar_runner.h"
#include "tools/transcript/whisper_model.h"

namespace rk::transcript {

namespace fs = std::filesystem;

namespace {

// "<bytes>|<modification time>" of a file: part of every cache key, so a file replaced in place
// never serves the old file's WAV, recognition or transcript.
std::string fileStamp(const std::string& path) {
  // Only an unreadable size counts as a missing file. If just the modification time can't be read,
  // its part becomes 0 and the size alone tells versions apart: a 1000-byte file gives "1000|0".
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) throw std::runtime_error("file not found: " + path);
  const auto mtime = fs::last_write_time(path, ec);
  const auto ticks = ec ? 0 : mtime.time_since_epoch().count();
  return std::to_string(size) + "|" + std::to_string(ticks);
}

// A file's identity inside the project: its library-relative form for a file in the project's
// library (which survives the project folder moving), else its absolute path. Never a cut of an
// outside path, so two different files can never share an identity.
std::string fileIdentity(const ProjectStoreAccess& store, const std::string& absPath) {
  // The slash at the end keeps a sibling such as "library2" from matching as the library.
  const std::string lib = store.projectDir() + "/library/";
  if (absPath.rfind(lib, 0) == 0) return "library/" + absPath.substr(lib.size());
  return absPath;
}

// The error code is dropped so that a failed clean-up can't replace the exception the caller is
// about to throw.
void removeQuietly(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// gmtime_r fills a local struct instead of shared static storage, which matters because this runs
// on worker threads. The text has no zone suffix.
std::string utcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return buf;
}

// Binary mode hands over the bytes unchanged; parseWhisperCliJson depends on that, since it
// repairs characters split between tokens byte by byte.
std::string readWhole(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) throw std::runtime_error("could not read " + path);
  std::string out;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

}  // namespace

std::string cacheDir(const ProjectStoreAccess& store) {
  return store.projectDir() + "/internals/cache";
}

// The cast gives null for any other kind of runner, which then counts as not installed, as does a
// path that can't be examined. Only the file's presence is tested; nothing is started.
bool recogniserInstalled(const std::shared_ptr<CommandRunner>& runner) {
  auto sidecar = std::dynamic_pointer_cast<SidecarCommandRunner>(runner);
  std::error_code ec;
  return sidecar && fs::exists(sidecar->installDir() / "binaries" / "whisper-cli", ec);
}

std::string lastChars(const std::string& text, std::size_t max) {
  return text.size() <= max ? text : text.substr(text.size() - max);
}

// The rate and channel count don't reach the cache keys from here: runWhisper writes "16k" into
// the WAV's key itself. A change to these arguments needs a new SOUND_RECIPE, or old WAVs keep
// being used.
std::vector<std::string> transcriptionSoundArgs(const std::string& source,
                                                const render::SoundRead& read,
                                                const std::string& out) {
  return render::soundToWavArgs(source, read, 16000, 1, out);
}

// Works in a fixed order: model, WAV, recognition, parse. Each of the two made files is skipped
// when its final name exists, so a run stopped after extraction resumes at recognition.
ParsedTranscript runWhisper(const TranscribeEnv& env, const std::string& source,
                            const std::string& size, const std::string& language) {
  if (!env.runner) throw std::runtime_error("no helper-program runner");
  // The model is about half a gigabyte: before fetching it, make sure the recogniser that would
  // use it starts at all.
  {
    std::error_code ec;
    if (!fs::exists(whisperModelPath(size), ec)) {
      const auto r =
          env.runner->run("whisper-cli", {"--help"}, RunOptions{env.signal, std::nullopt, {}});
      if (r.code != 0) {
        throw std::runtime_error("whisper-cli is not available (code=" + std::to_string(r.code) +
                                 "): " + stderrExcerpt(r.stderr, 200));
      }
    }
  }
  EnsuredModel model;
  try {
    model = ensureWhisperModel(size, env.signal);
  } catch (const std::exception& e) {
    throw std::runtime_error("whisper model '" + size + "' unavailable: " + e.what());
  }
  // Read once, before any work, so the WAV and the recognition are named after the same state of
  // the source.
  const std::string stamp = fileStamp(source);
  const std::string dir = cacheDir(env.store) + "/transcribe";
  env.store.prepareFolder(dir);
  std::error_code ec;

  // Step 1: the 16 kHz mono WAV, on the source's clock: its second 0 is the first picture's, as
  // source times count, so that the words' times are source times.
  const std::string wav =
      dir + "/" + media::shortHash(source + "|" + stamp + "|16k|" + SOUND_RECIPE) + ".wav";
  if (!fs::is_regular_file(wav, ec)) {
    // The random suffix gives two runs on the same source separate temporary files, so neither
    // writes into the other's.
    const std::string tmp = textTempPath(wav, randomTempSuffix());
    const auto r = env.runner->run(
        "ffmpeg",
        transcriptionSoundArgs(source, media::sourceSoundRead(*env.runner, source, 0, {}), tmp),
        RunOptions{env.signal, std::nullopt, {}});
    // An exit code of 0 isn't enough: the output must also exist before it can take the final
    // name.
    if (r.code != 0 || !fs::is_regular_file(tmp, ec)) {
      removeQuietly(tmp);
      throw std::runtime_error("audio extraction failed (code=" + std::to_string(r.code) +
                               "): " + stderrExcerpt(r.stderr, 200));
    }
    if (!env.store.commitMadeFile(tmp, wav))
      throw std::runtime_error("audio extraction failed: the project closed or moved meanwhile");
  }

  // Step 2: recognition. The language is part of the key: a transcript asked for in another
  // language is never served from the first one's output.
  std::string keyText = source + "|" + stamp + "|" + size;
  // Detection adds nothing to the key, so "...|small|r2" and "...|small|de|r2" name different
  // recognitions of one file.
  if (!language.empty()) keyText += "|" + language;
  keyText += std::string("|") + SOUND_RECIPE;
  const std::string base = dir + "/" + media::shortHash(keyText);
  const std::string json = base + ".json";
  if (!fs::is_regular_file(json, ec)) {
    const std::string tmpBase = base + ".tmp-" + randomTempSuffix();
    const std::string tmpJson = tmpBase + ".json";
    // -ojf asks for the full JSON, whose token entries the parser builds words from. -of takes a
    // name without extension and whisper-cli adds ".json", which is why tmpJson is derived from
    // tmpBase.
    const auto r = env.runner->run("whisper-cli",
                                   {"-m", model.path, "-f", wav, "-ojf", "-of", tmpBase, "-np",
                                    "-l", language.empty() ? std::string("auto") : language},
                                   RunOptions{env.signal, std::nullopt, {}});
    if (r.code != 0 || !fs::is_regular_file(tmpJson, ec)) {
      removeQuietly(tmpJson);
      throw std::runtime_error("whisper-cli failed (code=" + std::to_string(r.code) +
                               "): " + stderrExcerpt(r.stderr, 200));
    }
    if (!env.store.commitMadeFile(tmpJson, json))
      throw std::runtime_error(
          "whisper-cli output could not be saved: the project closed or moved meanwhile");
  }
  // A fresh result is read back from disk too, so new and cached recognitions take the same path.
  return parseWhisperCliJson(readWhole(json));
}

// Uses the library-relative identity, whereas runWhisper's keys hold the absolute path. After the
// project folder moves, transcripts of library files are still found, while their WAVs and
// recognitions get new names. Throws when the file is missing.
std::string transcriptKey(const ProjectStoreAccess& store, const std::string& absPath,
                          const std::string& size, const std::string& language) {
  std::string text = fileIdentity(store, absPath) + "|" + size + "|" + fileStamp(absPath);
  if (!language.empty()) text += "|" + language;
  return media::shortHash(text + "|" + SOUND_RECIPE);
}

EnsuredTranscript ensureTranscript(const TranscribeEnv& env, const std::string& ref,
                                   const std::string& size,
                                   const std::optional<std::string>& outputRel,
                                   const std::string& language) {
  const auto resolved = env.store.resolveRef(ref);
  std::error_code ec;
  if (!resolved || !fs::is_regular_file(*resolved, ec)) {
    throw std::runtime_error("file not found: " + ref);
  }
  // A caller's own outputRel bypasses the key, so a file already there is returned whatever size
  // or language is asked for.
  const std::string rel =
      outputRel ? *outputRel
                : "transcripts/" + transcriptKey(env.store, *resolved, size, language) + ".json";
  const std::string path = cacheDir(env.store) + "/" + rel;
  if (fs::is_regular_file(path, ec)) {
    const Json doc = Json::parse(readWhole(path));
    if (!doc.is_object() || !doc.contains("transcription")) {
      throw std::runtime_error("transcript file has no transcription: " + rel);
    }
    return {path, transcriptFromJson(doc["transcription"]), true};
  }
  ParsedTranscript parsed = runWhisper(env, *resolved, size, language);
  Json segments = Json::array();
  for (const auto& s : parsed.segments) segments.push_back(toJson(s));
  Json words = Json::array();
  for (const auto& w : parsed.words) words.push_back(toJson(w));
  // Words are stored twice, inside their segments and as one flat list, because transcriptFromJson
  // reads each list separately. An undetected language is written as null and reads back as
  // absent.
  const Json doc{{"tool", "v4.get_transcript"},
                 {"created_at", utcNow()},
                 {"input", {{"original_path", *resolved}}},
                 {"transcription",
                  {{"model_size", size},
                   {"compute_type", "int8"},
                   {"language", parsed.language ? Json(*parsed.language) : Json(nullptr)},
                   {"language_probability", nullptr},
                   {"duration_seconds", parsed.duration_seconds},
                   {"segments", std::move(segments)},
                   {"words", std::move(words)}}}};
  env.store.writeProjectText(path, dumpText(doc, 2));
  return {path, std::move(parsed), false};
}

// Each result points into `words`, so that vector must outlive the result and stay unmodified. At
// 30 fps, with source_in 60, timeline_in 100 and speed 2, a word at 3.0 s is source frame 90 and
// lands on 100 + 30 / 2 = 115.
std::vector<FrameWord> clipWordFrames(const std::vector<WordPayload>& words,
                                      const timeline::Clip& clip, double fps) {
  const double sIn = static_cast<double>(clip.source_in.value_or(0));
  const std::optional<double> sOut =
      clip.source_out ? std::optional<double>(static_cast<double>(*clip.source_out)) : std::nullopt;
  // A missing, zero or negative speed counts as 1, which also rules out dividing by zero below.
  const double speed = clip.speed && *clip.speed > 0 ? *clip.speed : 1.0;
  const double tIn = static_cast<double>(clip.timeline_in.value_or(0));
  std::vector<FrameWord> out;
  for (const auto& w : words) {
    const double src = w.start_seconds * fps;
    // Only the word's start decides, and it isn't rounded first: at 30 fps a word at 1.99 s is
    // frame 59.7 and falls outside a clip starting at 60. With the end excluded, two clips cut at
    // the same frame never both claim a word.
    if (src < sIn || (sOut && src >= *sOut)) continue;
    out.push_back(FrameWord{w.word, std::llround(tIn + (src - sIn) / speed), &w});
  }
  return out;
}

}  // namespace rk::transcript
