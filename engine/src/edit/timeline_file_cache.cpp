#include "edit/timeline_file_cache.h"

#include <map>
#include <mutex>

#include "timeline/document_json.h"

namespace rk::edit {
namespace {

struct Kept {
  std::string text;
  timeline::Timeline timeline;
};

// A handful of projects are read at a time; past that the oldest reads are simply parsed again.
constexpr std::size_t MAX_KEPT = 8;

std::mutex keptLock;
std::map<std::string, Kept>& keptByPath() {
  static std::map<std::string, Kept> kept;
  return kept;
}

timeline::Timeline parse(const Json& json) {
  timeline::Timeline t = timeline::timelineFromJson(json);
  if (!t.units) t.units = "frames";
  for (std::size_t i = 0; i < t.tracks.size(); ++i) {
    if (!t.tracks[i].z) t.tracks[i].z = static_cast<double>(i);
  }
  return t;
}

}  // namespace

std::optional<timeline::Timeline> timelineOfFileText(const std::string& path, std::string text) {
  {
    std::lock_guard lock(keptLock);
    auto& kept = keptByPath();
    if (auto it = kept.find(path); it != kept.end() && it->second.text == text) {
      return it->second.timeline;
    }
  }
  const Json json = Json::parse(text);
  if (!json.is_object()) return std::nullopt;
  timeline::Timeline t = parse(json);
  std::lock_guard lock(keptLock);
  auto& kept = keptByPath();
  if (kept.size() >= MAX_KEPT && !kept.contains(path)) kept.erase(kept.begin());
  kept.insert_or_assign(path, Kept{std::move(text), t});
  return t;
}

}  // namespace rk::edit
