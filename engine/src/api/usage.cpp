#include "api/usage.h"

namespace rk::api {

namespace {
double number(const Json& obj, const char* key, double fallback) {
  if (obj.is_object() && obj.contains(key) && obj[key].is_number()) return obj[key].get<double>();
  return fallback;
}
}  // namespace

std::function<void()> UsageMirror::subscribeUsage(std::function<void(const UsageState&)> listener) {
  const auto id = next_++;
  listeners_.emplace(id, std::move(listener));
  return [this, id] { listeners_.erase(id); };
}

void UsageMirror::applyAnswer(const Json& answer) {
  UsageState next = state_;
  if (answer.is_object() && answer.contains("metered") && answer["metered"] == false) {
    next.metered = false;
    next.over = false;
  } else {
    next.metered = true;
    next.used = number(answer, "used", 0);
    next.limit = number(answer, "limit", 0);
    next.remaining = number(answer, "remaining", 0);
    next.over = next.limit > 0 && next.remaining <= 0;
  }
  set(next);
}

void UsageMirror::markOverLimit(const Json& detail) {
  UsageState next = state_;
  next.metered = true;
  next.over = true;
  next.remaining = 0;
  next.used = number(detail, "used", next.used);
  next.limit = number(detail, "limit", next.limit);
  set(next);
}

void UsageMirror::clearUsage() {
  set(UsageState{});
}

void UsageMirror::set(const UsageState& next) {
  if (next == state_) return;
  state_ = next;
  auto copy = listeners_;
  for (auto& [id, listener] : copy) listener(state_);
}

}  // namespace rk::api
