/*
 * Remembers up to eight parsed timelines, one per path, each beside the exact text it came from. A
 * lookup hits only when the whole text matches. One mutex guards the map and the store counter.
 */
#include "edit/timeline_file_cache.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>

namespace rk::edit {
namespace {

struct Kept {
  std::string text;
  timeline::Timeline timeline;
  // Taken from the store counter; lookups do not refresh it, so eviction follows store order, not
  // use.
  std::uint64_t keptAt = 0;
};

// A handful of projects are read at a time; past that the oldest reads are simply parsed again.
constexpr std::size_t MAX_KEPT = 8;

std::mutex keptLock;
std::uint64_t keeps = 0;
std::map<std::string, Kept>& keptByPath() {
  static std::map<std::string, Kept> kept;
  return kept;
}

}  // namespace

std::optional<timeline::Timeline> keptTimeline(const std::string& path, const std::string& text) {
  std::lock_guard lock(keptLock);
  auto& kept = keptByPath();
  if (auto it = kept.find(path); it != kept.end() && it->second.text == text) {
    return it->second.timeline;
  }
  return std::nullopt;
}

void keepTimeline(const std::string& path, std::string text, const timeline::Timeline& timeline) {
  std::lock_guard lock(keptLock);
  auto& kept = keptByPath();
  // A known path replaces its own entry, so only a ninth distinct path evicts.
  if (kept.size() >= MAX_KEPT && !kept.contains(path)) {
    auto oldest = std::min_element(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
      return a.second.keptAt < b.second.keptAt;
    });
    kept.erase(oldest);
  }
  kept.insert_or_assign(path, Kept{std::move(text), timeline, ++keeps});
}

}  // namespace rk::edit
