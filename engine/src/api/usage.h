// The credit mirror: what the service last said about the user's metered credits.
#pragma once
#include <cstdint>
#include <functional>
#include <map>

#include "lib/json.h"

namespace rk::api {

struct UsageState {
  bool metered = false;
  double used = 0;
  double limit = 0;
  double remaining = 0;
  bool over = false;
  bool operator==(const UsageState&) const = default;
};

class UsageMirror {
 public:
  const UsageState& getUsage() const { return state_; }
  std::function<void()> subscribeUsage(std::function<void(const UsageState&)> listener);

  // Applies a GET /usage answer.
  void applyAnswer(const Json& answer);
  // A 402 said the limit is reached; detail may carry `used` and `limit`.
  void markOverLimit(const Json& detail);
  void clearUsage();

 private:
  void set(const UsageState& next);
  UsageState state_;
  std::map<std::uint64_t, std::function<void(const UsageState&)>> listeners_;
  std::uint64_t next_ = 1;
};

}  // namespace rk::api
