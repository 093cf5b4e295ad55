#include "api/retry.h"

#include <gtest/gtest.h>

namespace rk::api {
namespace {

using namespace std::chrono;

TEST(RateLimitDelay, FollowsRetryAfterElseDoublesFromFifteenSecondsWithinTheCap) {
  const RateLimitConfig config;
  const auto now = system_clock::from_time_t(1'700'000'000);
  struct Case {
    const char* retryAfter;
    int n;
    double random01;
    long long expectMs;
  } cases[] = {
      {"", 0, 0, 15'000},
      {"", 1, 0, 30'000},
      {"", 2, 0, 60'000},
      {"", 3, 0, 120'000},    // 120 s: the cap
      {"", 5, 1.0, 144'000},  // cap plus the whole 20 % jitter: the longest wait there is
      {"5", 0, 0, 5'000},
      {"5", 2, 0.5, 5'500},  // Retry-After wins over the doubling, jitter still added
      {"600", 0, 0, 120'000},
      {"1.2345", 0, 0, 1'235},                          // rounded to a millisecond
      {"Tue, 14 Nov 2023 22:13:20 GMT", 0, 0, 0},       // a date in the past: at once
      {"Tue, 14 Nov 2023 22:13:30 GMT", 0, 0, 10'000},  // 10 s from now
      {"soon", 1, 0, 30'000},                           // unreadable: as if absent
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rateLimitDelay(c.retryAfter, c.n, config, now, c.random01).count(), c.expectMs)
        << "Retry-After '" << c.retryAfter << "', retry " << c.n;
  }
}

}  // namespace
}  // namespace rk::api
