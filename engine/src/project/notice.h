// The warnings that belong to a project rather than to a control the user used: another instance
// holds the project, its folder cannot be reached, an import failed. Each open project keeps its
// own list, one record per kind (a repeated warning replaces its earlier record), which the
// workspace shows with a way to dismiss them. Every change is announced with the project's whole
// current list. Touched on the editor thread only.
#pragma once
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "lib/json.h"

namespace rk::project {

// Kinds of the project layer's own notices.
inline constexpr const char* kForeignLockNotice = "foreign_lock";
inline constexpr const char* kUnreachableFolderNotice = "unreachable_folder";

inline constexpr const char* FOREIGN_LOCK_NOTICE =
    "This project is already open somewhere else. Editing it in both places will overwrite one of "
    "them.";

struct ProjectNoticeRecord {
  std::string kind;
  std::string message;
};

class ProjectNotices {
 public:
  using Records = std::vector<ProjectNoticeRecord>;
  using Listener = std::function<void(const std::string& projectId, const Records& notices)>;

  // The project's current notices, oldest first.
  const Records& of(const std::string& projectId) const;
  // Projects that have notices now.
  std::vector<std::string> projects() const;
  // Shows the message under its kind: a notice of the same kind is replaced, in its place.
  void notify(const std::string& projectId, const std::string& kind, std::string message);
  // Dismisses every notice of the project.
  void clear(const std::string& projectId);
  // Removes the notice of that kind once what it warned about is over.
  void dismiss(const std::string& projectId, const std::string& kind);
  // Returns the function that removes the listener.
  std::function<void()> subscribe(Listener listener);

 private:
  void announce(const std::string& projectId);
  std::map<std::string, Records> notices_;
  std::map<int, Listener> listeners_;
  int next_ = 1;
};

// The editor's notices.
ProjectNotices& projectNotices();

// [{kind, message}, ...]
Json noticesJson(const ProjectNotices::Records& notices);

}  // namespace rk::project
