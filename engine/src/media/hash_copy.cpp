#include "media/hash_copy.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/local_fs.h"
#include "lib/unique_fd.h"

namespace rk::media {

namespace {

constexpr std::uint64_t kMinStep = 8ull * 1024 * 1024;
// Four 4 MiB buffers in flight: enough to keep the reader, the writer and the hasher busy, and a
// fixed 16 MiB whatever the size of the file.
constexpr std::size_t kChunk = 4u * 1024 * 1024;
constexpr std::size_t kBuffers = 4;
// Beside the kernel copy, the hash reads the source in pieces small enough to stay in the core's
// own cache between the read and the digest; a 4 MiB piece left it each time and came back from
// further away, and the hash sets the pace of that pass whenever the disk keeps up.
constexpr std::size_t kHashPiece = 256u * 1024;

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

DigestContext newDigest() {
  DigestContext ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    throw FsError("the SHA-256 digest could not be computed");
  }
  return ctx;
}

void digestUpdate(EVP_MD_CTX* ctx, const void* data, std::size_t n) {
  if (EVP_DigestUpdate(ctx, data, n) != 1) {
    throw FsError("the SHA-256 digest could not be computed");
  }
}

std::string digestHex(EVP_MD_CTX* ctx) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx, digest, &length) != 1 || length != 32) {
    throw FsError("the SHA-256 digest could not be computed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(64);
  for (unsigned int i = 0; i < length; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0xF]);
  }
  return hex;
}

void keepHead(Bytes& head, std::uint64_t headBytes, const std::uint8_t* data, std::size_t n) {
  if (head.size() >= headBytes) return;
  const std::size_t take =
      static_cast<std::size_t>(std::min<std::uint64_t>(n, headBytes - head.size()));
  head.insert(head.end(), data, data + take);
}

void writeAll(int fd, const std::string& path, const std::uint8_t* data, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      throwPathError(path, errno);
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
}

// Fills the buffer as far as the file goes; 0 at the end.
std::size_t readFull(int fd, const std::string& path, std::uint8_t* data, std::size_t cap) {
  std::size_t got = 0;
  while (got < cap) {
    const ssize_t n = ::read(fd, data + got, cap - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      throwPathError(path, errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

// The new file is locked (flock) while it is written, so another process that finds it (a sweep
// of left-over spools) can tell a file being written from one whose writer is gone: the lock
// goes with the descriptor, whichever way the writer ends. A file system without locks just
// goes without.
UniqueFd createExclusive(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (fd.get() < 0) throwPathError(path, errno);
  (void)::flock(fd.get(), LOCK_EX | LOCK_NB);
  return fd;
}

// Left alone, the kernel keeps most of a large copy dirty in memory until the final fsync, which
// then writes all of it while nothing else runs: the disk idles while the hash runs, and the hash
// is long done when the disk starts. So each stretch of the copy is handed to the disk as soon as
// it is written, and the copy waits for a stretch once a window of later ones has followed it:
// the disk writes while the hash reads, the final fsync finds little left to do, and no more
// than the window sits dirty in the page cache whatever the size of the file. The fsync at the
// end stays the one promise of durability; this only moves the writing earlier.
class WritebackPacer {
 public:
  WritebackPacer(int fd, const std::string& path) : fd_(fd), path_(path) {}

  void wrote(std::uint64_t offset, std::uint64_t length) {
    if (!enabled_ || length == 0) return;
    if (!flush(offset, length, SYNC_FILE_RANGE_WRITE)) return;
    inFlight_.push_back({offset, length});
    inFlightBytes_ += length;
    while (inFlightBytes_ > kWindow) {
      const auto [oldOffset, oldLength] = inFlight_.front();
      inFlight_.pop_front();
      inFlightBytes_ -= oldLength;
      if (!flush(
              oldOffset, oldLength,
              SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER)) {
        return;
      }
    }
  }

 private:
  // A deep enough queue for the disk to stay busy: a 32 MiB window left it idle between waits
  // and was no faster than flushing everything at the end.
  static constexpr std::uint64_t kWindow = 128ull * 1024 * 1024;

  // False when this file system cannot take the hint (the final fsync then does all the work).
  // A write error is thrown here: the wait consumes it, so the final fsync would not see it.
  bool flush(std::uint64_t offset, std::uint64_t length, unsigned int flags) {
    while (::sync_file_range(fd_, static_cast<off64_t>(offset), static_cast<off64_t>(length),
                             flags) != 0) {
      if (errno == EINTR) continue;
      if (errno == EINVAL || errno == ESPIPE || errno == ENOSYS || errno == EOPNOTSUPP) {
        enabled_ = false;
        inFlight_.clear();
        return false;
      }
      throwPathError(path_, errno);
    }
    return true;
  }

  int fd_;
  const std::string& path_;
  std::deque<std::pair<std::uint64_t, std::uint64_t>> inFlight_;
  std::uint64_t inFlightBytes_ = 0;
  bool enabled_ = true;
};

// The copy's one promise of durability, made as soon as its last byte is written: the digest may
// still be running, and the flush (the slowest step on a disk behind a cache) runs beside it.
void flushCopy(int out, const std::string& to) {
  if (::fsync(out) != 0) throwPathError(to, errno);
}

void report(const ByteProgress& progress, std::uint64_t done, std::uint64_t total) {
  if (!progress) return;
  try {
    progress(done, total);
  } catch (...) {
  }
}

// Hashes buffers on its own thread, in the order they are handed over.
class HashStage {
 public:
  explicit HashStage(std::array<std::vector<std::uint8_t>, kBuffers>& buffers)
      : buffers_(buffers), ctx_(newDigest()), thread_([this] { loop(); }) {}
  ~HashStage() { stop(); }

  // Waits until the buffer is no longer being hashed.
  void waitFree(std::size_t index) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !busy_[index]; });
  }
  void submit(std::size_t index, std::size_t length) {
    std::lock_guard lock(mu_);
    busy_[index] = true;
    queue_.push_back({index, length});
    cv_.notify_all();
  }
  std::string finish() {
    stop();
    if (failed_) throw FsError("the SHA-256 digest could not be computed");
    return digestHex(ctx_.get());
  }

 private:
  void loop() {
    for (;;) {
      std::pair<std::size_t, std::size_t> job;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return done_ || !queue_.empty(); });
        if (queue_.empty()) return;
        job = queue_.front();
        queue_.pop_front();
      }
      if (!failed_ && EVP_DigestUpdate(ctx_.get(), buffers_[job.first].data(), job.second) != 1) {
        failed_ = true;
      }
      std::lock_guard lock(mu_);
      busy_[job.first] = false;
      cv_.notify_all();
    }
  }
  void stop() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
      cv_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
  }

  std::array<std::vector<std::uint8_t>, kBuffers>& buffers_;
  DigestContext ctx_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::pair<std::size_t, std::size_t>> queue_;
  std::array<bool, kBuffers> busy_{};
  bool done_ = false;
  bool failed_ = false;
  std::thread thread_;
};

}  // namespace

std::string sha256Hex(std::string_view bytes) {
  auto ctx = newDigest();
  digestUpdate(ctx.get(), bytes.data(), bytes.size());
  return digestHex(ctx.get());
}

std::uint64_t progressStep(std::uint64_t size) {
  const std::uint64_t hundredth = size / 100;
  return hundredth > kMinStep ? hundredth : kMinStep;
}

namespace {

// The buffered pass: reads and writes on this thread while the hash stage digests the same
// buffers on another.
void bufferedCopyHashing(int in, int out, const std::string& from, const std::string& to,
                         std::uint64_t total, const CopyOptions& options, HashedFile& result) {
  const std::uint64_t step = progressStep(total);
  std::uint64_t next = step;
  std::array<std::vector<std::uint8_t>, kBuffers> buffers;
  for (auto& b : buffers) b.resize(kChunk);
  HashStage hasher(buffers);
  WritebackPacer writeback(out, to);
  std::uint64_t done = 0;
  for (std::size_t turn = 0;; ++turn) {
    if (options.signal && options.signal->aborted()) throw TransferStoppedError();
    const std::size_t index = turn % kBuffers;
    hasher.waitFree(index);
    auto& buffer = buffers[index];
    const std::size_t n = readFull(in, from, buffer.data(), buffer.size());
    if (n == 0) break;
    keepHead(result.head, options.headBytes, buffer.data(), n);
    hasher.submit(index, n);
    writeAll(out, to, buffer.data(), n);
    writeback.wrote(done, n);
    done += n;
    if (done >= next) {
      report(options.progress, done, total);
      next = done + step;
    }
  }
  flushCopy(out, to);
  result.sha256 = hasher.finish();
  result.size = done;
}

bool sameVersion(const struct stat& a, const struct stat& b) {
  return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// The kernel copies (copy_file_range: the bytes never pass through this process) while one more
// thread reads the same bytes for the digest and the head, so the pass costs about as much as the
// slower of a plain copy and a hash. Returns false, having written nothing, when the kernel cannot
// copy between these two files; the caller then takes the buffered pass. The source is checked
// for change afterwards: the copy and the digest read it separately, and a file rewritten in
// between would otherwise be filed under another content's identifier.
bool kernelCopyHashing(int in, int out, const std::string& from, const std::string& to,
                       const struct stat& before, const CopyOptions& options, HashedFile& result) {
  const auto total = static_cast<std::uint64_t>(before.st_size);
  std::atomic<bool> stop{false};
  std::exception_ptr hashFailure;
  std::uint64_t hashed = 0;
  std::string digest;
  std::thread hasher([&] {
    try {
      auto ctx = newDigest();
      std::vector<std::uint8_t> buffer(kHashPiece);
      while (hashed < total && !stop.load()) {
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(kHashPiece, total - hashed));
        const ssize_t n = ::pread(in, buffer.data(), want, static_cast<off_t>(hashed));
        if (n < 0) {
          if (errno == EINTR) continue;
          throwPathError(from, errno);
        }
        if (n == 0) break;
        keepHead(result.head, options.headBytes, buffer.data(), static_cast<std::size_t>(n));
        digestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n));
        hashed += static_cast<std::uint64_t>(n);
      }
      digest = digestHex(ctx.get());
    } catch (...) {
      hashFailure = std::current_exception();
    }
  });
  struct Joiner {
    std::atomic<bool>& stop;
    std::thread& thread;
    ~Joiner() {
      stop = true;
      if (thread.joinable()) thread.join();
    }
  } joiner{stop, hasher};

  const std::uint64_t step = progressStep(total);
  std::uint64_t next = step;
  loff_t inOffset = 0;
  loff_t outOffset = 0;
  WritebackPacer writeback(out, to);
  std::uint64_t done = 0;
  while (done < total) {
    if (options.signal && options.signal->aborted()) throw TransferStoppedError();
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(4 * kChunk, total - done));
    const ssize_t n = ::copy_file_range(in, &inOffset, out, &outOffset, want, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (done == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
                        errno == EOPNOTSUPP || errno == EBADF)) {
        return false;
      }
      throwPathError(to, errno);
    }
    if (n == 0) break;  // the file shrank; caught by the check below
    writeback.wrote(done, static_cast<std::uint64_t>(n));
    done += static_cast<std::uint64_t>(n);
    if (done >= next) {
      report(options.progress, done, total);
      next = done + step;
    }
  }
  flushCopy(out, to);
  hasher.join();
  if (hashFailure) std::rethrow_exception(hashFailure);
  struct stat after;
  if (::fstat(in, &after) != 0) throwPathError(from, errno);
  if (done != total || hashed != total || !sameVersion(before, after)) {
    throw FsError(from + " changed while it was being copied; try again once it is complete");
  }
  result.sha256 = digest;
  result.size = done;
  return true;
}

}  // namespace

HashedFile copyHashing(const std::string& from, const std::string& to, const CopyOptions& options) {
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (in.get() < 0) throwPathError(from, errno);
  struct stat st;
  if (::fstat(in.get(), &st) != 0) throwPathError(from, errno);
  // A folder, pipe or device has no content to copy: reading it would hang or never end.
  if (!S_ISREG(st.st_mode)) throw FsError(from + ": not a regular file, so it cannot be copied");
  ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) & ~O_NONBLOCK);
  ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  UniqueFd out = createExclusive(to);
  HashedFile result;
  try {
    if (!kernelCopyHashing(in.get(), out.get(), from, to, st, options, result)) {
      result = HashedFile{};
      bufferedCopyHashing(in.get(), out.get(), from, to, static_cast<std::uint64_t>(st.st_size),
                          options, result);
    }
    if (::close(out.release()) != 0) throwPathError(to, errno);
  } catch (...) {
    out.reset();
    ::unlink(to.c_str());
    throw;
  }
  result.id12 = result.sha256.substr(0, 12);
  return result;
}

struct HashingWriter::State {
  UniqueFd fd;
  DigestContext ctx = newDigest();
  std::uint64_t headBytes = HEAD_BYTES;
  HashedFile result;
  bool open = true;
};

HashingWriter::HashingWriter(std::string path, std::uint64_t headBytes)
    : path_(std::move(path)), state_(std::make_unique<State>()) {
  state_->headBytes = headBytes;
  state_->fd = createExclusive(path_);
}

HashingWriter::~HashingWriter() {
  if (state_->open) discard();
}

void HashingWriter::append(std::string_view bytes) {
  if (!state_->open) throw FsError(path_ + ": the file was already closed");
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  keepHead(state_->result.head, state_->headBytes, data, bytes.size());
  digestUpdate(state_->ctx.get(), data, bytes.size());
  writeAll(state_->fd.get(), path_, data, bytes.size());
  state_->result.size += bytes.size();
}

std::uint64_t HashingWriter::size() const {
  return state_->result.size;
}

HashedFile HashingWriter::finish() {
  if (!state_->open) throw FsError(path_ + ": the file was already closed");
  if (::fsync(state_->fd.get()) != 0) throwPathError(path_, errno);
  if (::close(state_->fd.release()) != 0) throwPathError(path_, errno);
  state_->open = false;
  state_->result.sha256 = digestHex(state_->ctx.get());
  state_->result.id12 = state_->result.sha256.substr(0, 12);
  return std::move(state_->result);
}

void HashingWriter::discard() {
  if (state_->open) {
    state_->fd.reset();
    state_->open = false;
  }
  ::unlink(path_.c_str());
}

}  // namespace rk::media
