// HostFs: the file access behind every project store on the desktop. The local file system for
// the ordinary operations; the native library below the engine for what it cannot do alone: the
// media probe, the desktop trash, and a rename onto another volume (commit_file copies it into
// place).
#pragma once
#include <functional>

#include "lib/abort_signal.h"
#include "lib/local_fs.h"

namespace rk {

class HostFs : public LocalFs {
 public:
  // Receives each probe's progress (path, bytes read, total) on the probing thread; the import
  // progress display keys it by path, so concurrent probes are never confused.
  using ProbeProgressSink =
      std::function<void(const std::string& path, std::uint64_t read, std::uint64_t total)>;

  // stop: when raised (the program closing), a probe in progress ends at once.
  explicit HostFs(ProbeProgressSink progress = {}, const AbortSignal* stop = nullptr)
      : progress_(std::move(progress)), stop_(stop) {}

  bool supports(FsOp op) const override { return true; }
  MediaProbe probeMedia(const std::string& path, std::uint64_t headBytes) override;
  void trash(const std::string& path) override;
  void rename(const std::string& from, const std::string& to) override;
  std::optional<std::string> downloadDir() override;

 private:
  ProbeProgressSink progress_;
  const AbortSignal* stop_;
};

}  // namespace rk
