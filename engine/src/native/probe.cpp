// probe_media_file: describes a media file without its bytes going anywhere but the hash.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "lib/system_error.h"
#include "lib/unique_fd.h"
#include "native/native.h"

namespace rk::native {

namespace {

// This is also how much can be read between two looks at the abort signal, so a larger chunk would
// make a cancelled probe slower to stop.
constexpr std::size_t kChunkBytes = 1048576;
constexpr std::uint64_t kMinStep = 8388608;

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

[[noreturn]] void digestFailure() {
  throw NativeFailure("the SHA-256 digest could not be computed");
}

}  // namespace

std::uint64_t probeProgressStep(std::uint64_t size) {
  // For 1,000,000,000 bytes the hundredth is 10,000,000, which is above the minimum and is used.
  // For 100,000,000 bytes it is 1,000,000, so the step is 8,388,608. The result is never zero,
  // even for an empty file.
  const std::uint64_t hundredth = size / 100;
  return hundredth > kMinStep ? hundredth : kMinStep;
}

MediaProbe probe_media_file(const std::string& path, std::uint64_t headBytes,
                            const std::function<void(const ProbeProgress&)>& onProgress,
                            const AbortSignal* abort) {
  refuseNulInPath(path);
  // Read-only, no lock taken; O_NONBLOCK so that opening a FIFO never waits for a writer.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) throw NativeFailure(path + ": " + systemErrorText(errno));
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) throw NativeFailure(systemErrorText(errno));
  // Folders, pipes and devices have no content to name: reading them would hang, fail part-way
  // or never end.
  if (!S_ISREG(st.st_mode)) {
    throw NativeFailure(path + ": not a regular file, so it cannot be probed");
  }
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  // Taken once, before reading. The loop below stops at end of file and not at this count, so the
  // two can differ if the file changes meanwhile.
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t step = probeProgressStep(size);
  std::uint64_t nextThreshold = step;
  std::uint64_t read = 0;

  MediaProbe probe;
  probe.size = size;
  // The smaller of the two, so a large headBytes on a small file reserves no more than the file
  // holds.
  probe.head.reserve(static_cast<std::size_t>(std::min(size, headBytes)));
  std::vector<unsigned char> chunk(kChunkBytes);

  DigestContext ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) digestFailure();

  for (;;) {
    // Sits at the top of the loop, so a read interrupted by a signal also comes back through this
    // check before it is tried again.
    if (abort && abort->aborted()) throw ProbeAborted();
    ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw NativeFailure(systemErrorText(errno));
    }
    if (n == 0) break;
    const auto got = static_cast<std::uint64_t>(n);
    // The head may span several chunks. With headBytes at 1,500,000 and full reads, the first
    // chunk gives 1,048,576 bytes, the second 451,424, and later ones nothing.
    if (probe.head.size() < headBytes) {
      const std::uint64_t take = std::min<std::uint64_t>(got, headBytes - probe.head.size());
      probe.head.insert(probe.head.end(), chunk.begin(), chunk.begin() + static_cast<long>(take));
    }
    if (EVP_DigestUpdate(ctx.get(), chunk.data(), static_cast<std::size_t>(n)) != 1) {
      digestFailure();
    }
    read += got;
    if (read >= nextThreshold) {
      if (onProgress) {
        // A report that cannot be delivered (the page has gone) never stops the probe.
        try {
          onProgress(ProbeProgress{read, size});
        } catch (...) {
        }
      }
      // Counted from the bytes really read, not from the old threshold, so one read gives at most
      // one report.
      nextThreshold = read + step;
    }
  }

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The loop below takes six digest bytes, so a shorter digest must not get past this point.
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1 || length < 6) digestFailure();
  static constexpr char kHex[] = "0123456789abcdef";
  probe.id12.reserve(12);
  // Each byte gives two lowercase digits, high half first: 0xAF becomes "af". Six bytes make the
  // twelve characters of id12.
  for (int i = 0; i < 6; ++i) {
    probe.id12.push_back(kHex[digest[i] >> 4]);
    probe.id12.push_back(kHex[digest[i] & 0xF]);
  }
  return probe;
}

}  // namespace rk::native
