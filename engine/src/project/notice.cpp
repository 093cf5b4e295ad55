/*
 * Keeps each project's warnings in a map and hands a project's whole list to the subscribers after
 * a change. Calls that change the map end in announce, which reads the list back through of. A
 * project without warnings has no entry, so the map's keys are the answer of projects.
 */
#include "project/notice.h"

namespace rk::project {

const ProjectNotices::Records& ProjectNotices::of(const std::string& projectId) const {
  // Shared empty list, so a reference can be returned without adding an entry.
  static const Records none;
  auto it = notices_.find(projectId);
  return it == notices_.end() ? none : it->second;
}

std::vector<std::string> ProjectNotices::projects() const {
  std::vector<std::string> out;
  for (const auto& [id, records] : notices_) out.push_back(id);
  return out;
}

void ProjectNotices::notify(const std::string& projectId, const std::string& kind,
                            std::string message) {
  auto& records = notices_[projectId];
  bool replaced = false;
  for (auto& r : records) {
    if (r.kind == kind) {
      r.message = std::move(message);
      replaced = true;
      break;
    }
  }
  if (!replaced) records.push_back({kind, std::move(message)});
  announce(projectId);
}

void ProjectNotices::clear(const std::string& projectId) {
  if (notices_.erase(projectId) == 0) return;
  announce(projectId);
}

void ProjectNotices::dismiss(const std::string& projectId, const std::string& kind) {
  auto it = notices_.find(projectId);
  if (it == notices_.end()) return;
  auto& records = it->second;
  const auto before = records.size();
  std::erase_if(records, [&](const ProjectNoticeRecord& r) { return r.kind == kind; });
  if (records.size() == before) return;
  // No empty list stays behind; records dangles after this erase, so announce looks the project up
  // afresh.
  if (records.empty()) notices_.erase(it);
  announce(projectId);
}

std::function<void()> ProjectNotices::subscribe(Listener listener) {
  const int id = next_++;
  listeners_[id] = std::move(listener);
  // Holds this, so it must not be called after the object is gone.
  return [this, id] { listeners_.erase(id); };
}

void ProjectNotices::announce(const std::string& projectId) {
  // Both copies let a listener notify, dismiss or unsubscribe during the round; one removed
  // meanwhile is still called.
  const Records current = of(projectId);
  auto copy = listeners_;
  for (auto& [id, listener] : copy) {
    try {
      listener(projectId, current);
    } catch (...) {
      // One listener's failure never reaches the warning's author or the other listeners.
    }
  }
}

ProjectNotices& projectNotices() {
  static ProjectNotices notices;
  return notices;
}

Json noticesJson(const ProjectNotices::Records& notices) {
  Json out = Json::array();
  for (const auto& n : notices) out.push_back(Json{{"kind", n.kind}, {"message", n.message}});
  return out;
}

}  // namespace rk::project
