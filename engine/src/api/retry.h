// Waiting between retries, on a clock tests can replace (so a test of a 60-second back-off does
// not wait a minute).
#pragma once
#include <chrono>
#include <string>

#include "lib/abort_signal.h"
#include "lib/runtime.h"

namespace rk::api {

struct RateLimitConfig {
  int retries = 3;               // 429 retries before the answer goes back to the caller
  double capS = 120;             // longest wait before jitter
  double baseS = 15;             // first wait without Retry-After; doubles each time
  double transientBackoffS = 1;  // wait after a failure without an answer, or a 5xx
};

// The build settings RK_RATE_LIMIT_RETRIES (0..10) and RK_RATE_LIMIT_CAP_S (1..3600), when set.
RateLimitConfig defaultRateLimitConfig();

class RetryClock {
 public:
  virtual ~RetryClock() = default;
  // Waits, ending at once with RequestAbortedError when the signal fires.
  virtual Task<> sleep(std::chrono::milliseconds duration, AbortSignal* signal) = 0;
  // Wall-clock now, for Retry-After given as an HTTP date.
  virtual std::chrono::system_clock::time_point now() = 0;
};

// Real waiting on a timer of the awaiting coroutine's executor.
class AsioRetryClock : public RetryClock {
 public:
  Task<> sleep(std::chrono::milliseconds duration, AbortSignal* signal) override;
  std::chrono::system_clock::time_point now() override { return std::chrono::system_clock::now(); }
};

// The wait before the n-th 429 retry (n from 0): Retry-After when present (seconds, or an HTTP date
// counted from now, never below 0), else baseS x 2^n; capped at capS; then random01 x 20 % of that
// added, rounded to a millisecond.
std::chrono::milliseconds rateLimitDelay(const std::string& retryAfter, int n,
                                         const RateLimitConfig& config,
                                         std::chrono::system_clock::time_point now,
                                         double random01);

}  // namespace rk::api
