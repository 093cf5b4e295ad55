// Answers kept per file and per version of it (its size and modification time): a file replaced in
// place is read again instead of answering what the old one held. Thread-safe; the caller computes
// a missing answer outside the lock, so two callers may compute the same one.
#pragma once
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "media/source_probe.h"

namespace rk::media {

template <class T>
class StampedCache {
 public:
  // The answer kept for this version of the file, if any.
  std::optional<T> find(const std::string& path, const FileStamp& stamp) const {
    std::lock_guard lock(mu_);
    const auto it = entries_.find(path);
    if (it == entries_.end() || !(it->second.first == stamp)) return std::nullopt;
    return it->second.second;
  }

  void keep(const std::string& path, const FileStamp& stamp, T answer) {
    std::lock_guard lock(mu_);
    entries_[path] = {stamp, std::move(answer)};
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::pair<FileStamp, T>> entries_;
};

}  // namespace rk::media
