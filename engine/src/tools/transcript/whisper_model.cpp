/*
 * Fetches the speech model on first use and hands back its path. ensureWhisperModel looks for the
 * file, takes the download lock, looks again, asks pinnedModelSource for address, size and hash,
 * and downloads to a spool file beside the target. The spool gets the model's name by a rename as
 * the last step, after size and hash match. A failure of the transfer, the checks or the rename
 * removes the spool and throws.
 */
#include "tools/transcript/whisper_model.h"

#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "lib/atomic_write.h"
#include "media/download.h"
#include "store/data_root.h"

namespace rk::transcript {

namespace {

std::mutex& downloadMutex() {
  static std::mutex mu;
  return mu;
}

// Guards overridden. It is separate from the download lock, so overrideModelSource does not wait
// for a running transfer. ensureWhisperModel takes this one while holding the other, so the
// reverse order could deadlock.
std::mutex overrideMutex;
std::optional<WhisperModelSource> overridden;

}  // namespace

std::optional<WhisperModelSource> pinnedModelSource(const std::string& size) {
  {
    std::lock_guard lock(overrideMutex);
    if (overridden) return overridden;
  }
  if (size == "small") {
    return WhisperModelSource{
        "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-small.bin", 487601967ull,
        "1be3a9b2063867b937e64e2ec7483364a79917e157fa98c5d94b5c1fffea987b"};
  }
  return std::nullopt;
}

void overrideModelSource(std::optional<WhisperModelSource> source) {
  std::lock_guard lock(overrideMutex);
  overridden = std::move(source);
}

std::string whisperModelDir() {
  return dataRoot() + "/models";
}

std::string whisperModelPath(const std::string& size) {
  return whisperModelDir() + "/ggml-" + size + ".bin";
}

EnsuredModel ensureWhisperModel(const std::string& size, AbortSignal* signal) {
  namespace fs = std::filesystem;
  const std::string path = whisperModelPath(size);
  std::error_code ec;
  // Presence alone decides, which rests on the rename at the end: this function never gives a
  // partial file this name. The error_code overload makes a failed lookup count as missing instead
  // of throwing.
  if (fs::is_regular_file(path, ec)) return {path, false};

  // One transfer at a time: a second caller waits and then finds the file.
  std::lock_guard lock(downloadMutex());
  if (fs::is_regular_file(path, ec)) return {path, false};
  const auto source = pinnedModelSource(size);
  if (!source) throw std::runtime_error("no download source for the whisper model '" + size + "'");

  fs::create_directories(whisperModelDir(), ec);
  const std::string spool = bytesTempPath(path, randomTempSuffix());
  // Uses its own error_code, so a failed removal does not hide the error about to be thrown.
  auto drop = [&] {
    std::error_code ignore;
    fs::remove(spool, ignore);
  };
  media::Download got;
  try {
    media::DownloadOptions options;
    options.signal = signal;
    // One byte over the pinned size is enough to know it is wrong.
    options.limit = source->size + 1;
    got = media::downloadToFile(source->url, spool, options);
  } catch (const media::DownloadRefused& e) {
    drop();
    // Refusals are told apart by their wording, so these prefixes must stay in step with
    // media/download: "download failed: HTTP 404" becomes "whisper model download failed: HTTP
    // 404".
    const std::string message = e.what();
    const std::string http = "download failed: HTTP ";
    if (message.rfind(http, 0) == 0) {
      throw std::runtime_error("whisper model download failed: HTTP " +
                               message.substr(http.size()));
    }
    if (message.rfind("that download is", 0) == 0 || message.rfind("download stopped", 0) == 0) {
      throw std::runtime_error("whisper model download is larger than the pinned model");
    }
    if (message == "imported media was empty") {
      throw std::runtime_error("whisper model download was empty");
    }
    throw std::runtime_error("whisper model download failed: " + message);
  } catch (const std::exception& e) {
    drop();
    throw std::runtime_error(std::string("whisper model download failed: ") + e.what());
  }
  if (got.file.size != source->size) {
    drop();
    throw std::runtime_error("whisper model download has the wrong size (" +
                             std::to_string(got.file.size) + " bytes, expected " +
                             std::to_string(source->size) + ")");
  }
  if (got.file.sha256 != source->sha256) {
    drop();
    throw std::runtime_error("whisper model download failed its checksum");
  }
  fs::rename(spool, path, ec);
  if (ec) {
    drop();
    throw std::runtime_error("whisper model could not be saved: " + ec.message());
  }
  return {path, true};
}

}  // namespace rk::transcript
