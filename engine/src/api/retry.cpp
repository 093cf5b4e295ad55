#include "api/retry.h"

#include <curl/curl.h>

#include <algorithm>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cmath>
#include <cstdlib>

#include "api/errors.h"

namespace rk::api {

RateLimitConfig defaultRateLimitConfig() {
  RateLimitConfig config;
#ifdef RK_RATE_LIMIT_RETRIES
  config.retries = std::clamp(RK_RATE_LIMIT_RETRIES, 0, 10);
#endif
#ifdef RK_RATE_LIMIT_CAP_S
  config.capS = std::clamp<double>(RK_RATE_LIMIT_CAP_S, 1, 3600);
#endif
  return config;
}

Task<> AsioRetryClock::sleep(std::chrono::milliseconds duration, AbortSignal* signal) {
  if (signal && signal->aborted()) throw RequestAbortedError();
  auto ex = co_await asio::this_coro::executor;
  auto timer = std::make_shared<asio::steady_timer>(ex, duration);
  {
    // The signal may fire on any thread; the timer is only touched on its own executor.
    AbortListener listener(signal, [timer, ex] { asio::post(ex, [timer] { timer->cancel(); }); });
    boost::system::error_code ec;
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  if (signal && signal->aborted()) throw RequestAbortedError();
}

std::chrono::milliseconds rateLimitDelay(const std::string& retryAfter, int n,
                                         const RateLimitConfig& config,
                                         std::chrono::system_clock::time_point now,
                                         double random01) {
  double seconds = -1;
  if (!retryAfter.empty()) {
    char* end = nullptr;
    double value = std::strtod(retryAfter.c_str(), &end);
    if (end && end != retryAfter.c_str() && *end == '\0' && std::isfinite(value)) {
      seconds = std::max(0.0, value);
    } else {
      time_t when = curl_getdate(retryAfter.c_str(), nullptr);
      if (when != -1) {
        const auto delta = std::chrono::system_clock::from_time_t(when) - now;
        seconds = std::max(0.0, std::chrono::duration<double>(delta).count());
      }
    }
  }
  if (seconds < 0) seconds = config.baseS * std::pow(2.0, n);
  seconds = std::min(seconds, config.capS);
  seconds += std::clamp(random01, 0.0, 1.0) * 0.2 * seconds;
  return std::chrono::milliseconds(static_cast<long long>(std::llround(seconds * 1000)));
}

}  // namespace rk::api
