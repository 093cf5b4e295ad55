// Streaming content hashing for media that enters the library: a file copied while its SHA-256
// is computed over exactly the bytes written (one read of the source, never whole in memory), and
// a writer that hashes bytes as they arrive (downloads, uploads in chunks). The identifier of the
// result is the first 12 hex digits of that digest.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "lib/abort_signal.h"
#include "lib/errors.h"
#include "lib/fs_like.h"

namespace rk::media {

inline constexpr std::uint64_t HEAD_BYTES = 65536;

// What a hashing pass knows of the bytes: the identifier digits, the size and the first bytes.
struct HashedFile {
  std::string id12;    // first 12 lower-case hex digits of the SHA-256
  std::string sha256;  // all 64
  std::uint64_t size = 0;
  Bytes head;  // the first min(size, headBytes) bytes
};

// The run was stopped through its abort signal; whatever it wrote is gone.
class TransferStoppedError : public TavroError {
 public:
  TransferStoppedError() : TavroError("transfer_stopped", "the import was stopped", true) {}
};

// The SHA-256 of a buffer as 64 lower-case hex digits.
std::string sha256Hex(std::string_view bytes);

// (bytes done, total bytes) on the working thread; a throwing sink never stops the work.
using ByteProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// The distance between progress reports: a hundredth of the size when that is above 8 MiB, else
// 8 MiB; the first report comes one step in and none at the end, as the native probe reports.
std::uint64_t progressStep(std::uint64_t size);

struct CopyOptions {
  std::uint64_t headBytes = HEAD_BYTES;
  ByteProgress progress;
  AbortSignal* signal = nullptr;
};

// Copies `from` to a new file `to` (created exclusively; its folder must exist) and hashes it:
// the kernel copies while another thread hashes (or, where the kernel cannot copy between the two
// files, this thread reads and writes while another hashes), so the pass runs at the speed of the
// slower of the two. A source that changes during the copy is refused. The copy is flushed to the
// disk before this returns. On any failure (or an abort) `to` is removed and the error rethrown;
// `from` is never changed. `to` holds an exclusive flock while it is written.
HashedFile copyHashing(const std::string& from, const std::string& to,
                       const CopyOptions& options = {});

// A new file written piece by piece and hashed on the way: for downloads and uploads, whose
// bytes arrive in chunks and must never be gathered in memory.
class HashingWriter {
 public:
  // Creates `path` exclusively (its folder must exist) and holds an exclusive flock on it until
  // finish or discard, so another process can tell it is being written. Throws FsError.
  explicit HashingWriter(std::string path, std::uint64_t headBytes = HEAD_BYTES);
  ~HashingWriter();  // an unfinished writer removes its file
  HashingWriter(const HashingWriter&) = delete;
  HashingWriter& operator=(const HashingWriter&) = delete;

  void append(std::string_view bytes);
  std::uint64_t size() const;
  const std::string& path() const { return path_; }
  // Flushes the file to the disk and answers the hash; the file stays.
  HashedFile finish();
  // Removes the file (idempotent).
  void discard();

 private:
  struct State;
  std::string path_;
  std::unique_ptr<State> state_;
};

}  // namespace rk::media
