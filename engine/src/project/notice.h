// The one-line warning that belongs to a project rather than to a control the user used (another
// instance holds the project, its folder cannot be reached). The workspace shows it with a way to
// dismiss it. Touched on the editor thread only.
#pragma once
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace rk::project {

class ProjectNotice {
 public:
  using Listener = std::function<void(const std::optional<std::string>& message)>;

  const std::optional<std::string>& message() const { return message_; }
  void notify(std::string message) {
    message_ = std::move(message);
    announce();
  }
  void clear() {
    message_.reset();
    announce();
  }
  // Returns the function that removes the listener.
  std::function<void()> subscribe(Listener listener) {
    const auto id = next_++;
    listeners_[id] = std::move(listener);
    return [this, id] { listeners_.erase(id); };
  }

 private:
  void announce() {
    auto copy = listeners_;
    for (auto& [id, l] : copy) {
      try {
        l(message_);
      } catch (...) {
      }
    }
  }
  std::optional<std::string> message_;
  std::map<int, Listener> listeners_;
  int next_ = 1;
};

// The page-wide notice.
inline ProjectNotice& projectNotice() {
  static ProjectNotice notice;
  return notice;
}

}  // namespace rk::project
