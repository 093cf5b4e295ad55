// The cloud service client: every call of the editor to the maker's service goes through here.
// Coroutines run on the editor thread; each transfer runs on the worker pool, so nothing in the
// engine waits on the service except the AI surface that asked for it.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "api/auth.h"
#include "api/http.h"
#include "api/records.h"
#include "api/retry.h"
#include "api/sse.h"
#include "api/usage.h"
#include "lib/abort_signal.h"
#include "lib/json.h"
#include "lib/runtime.h"

namespace rk::api {

struct ApiClientOptions {
  // The base address in force (the `tavro.api_base` preference, else defaultApiBase()); read at the
  // moment of every request, so a change takes effect on the next one.
  std::function<std::string()> apiBase;
  AuthSession* auth = nullptr;        // bearer token and auth-failure listeners; none = signed out
  UsageMirror* usage = nullptr;       // told about 402 answers and /usage
  std::shared_ptr<RetryClock> clock;  // AsioRetryClock when not given
  std::function<double()> random01;   // jitter source in [0, 1); uniform random when not given
  RateLimitConfig rateLimit = defaultRateLimitConfig();
  // The error-reporting correlation ids ({project_id, transcript_id}, each only while set), laid
  // over the body of every paid call.
  std::function<Json()> correlationIds;
  // Shown in "Can't reach the <name> server."
  std::string brandName = "ReelKite";
  // Runs (best-effort) before every model round: the tool contract's ensureContract, given the
  // round's abort signal so that a Stop during a slow catalog load still ends the round.
  std::function<Task<>(AbortSignal*)> beforeRound;
  SseLimits sseLimits;
  // Raised when the program closes: every transfer in flight ends at once, so the worker pool
  // can be joined without waiting out a slow service.
  AbortSignal* shutdown = nullptr;
};

struct RetryOptions {
  // Retries after a failure without an answer or a 5xx; only idempotent reads opt in, since
  // re-sending a paid request after an ambiguous failure can charge twice.
  int transientRetries = 0;
};

struct AuthResult {
  bool ok = false;
  std::string error;
  int code = 0;
};

class ApiClient {
 public:
  ApiClient(WorkerPool& workers, ApiClientOptions options);

  // The normalised base in force.
  std::string apiBase() const;

  // Small JSON calls. A failure status throws ApiError (after telling the auth-failure listeners
  // on a 401); a 204 yields null.
  Task<Json> health();
  Task<Json> contract();
  Task<Json> instructions();
  Task<Json> stop();

  // Sends with the rate-limit retry loop: a 429 waits (Retry-After, else 15 s doubling, capped)
  // and tries again up to `retries` times; every other status goes back to the caller.
  Task<HttpResponse> fetchWithRetry(HttpRequest request, AbortSignal* signal,
                                    RetryOptions options = {});

  // POST /ai/{name}: a paid tool call. Answers the service's AiProxyResult.
  Task<Json> callAiProxy(std::string name, Json body, AbortSignal* signal = nullptr,
                         RetryOptions options = {});

  // One model round, plain (with the 429 retry loop).
  Task<RoundResultDTO> inferRound(Json body, AbortSignal* signal = nullptr);
  // One model round over the event stream: deltas go to onDelta on the editor thread as they
  // arrive; the returned record equals what inferRound would have answered. A base without the
  // stream route (404/405) is remembered and served by inferRound from then on.
  Task<RoundResultDTO> inferRoundStreaming(Json body,
                                           std::function<void(const RoundDelta&)> onDelta,
                                           AbortSignal* signal = nullptr);
  bool knownWithoutStream(const std::string& base) const { return noStream_.count(base) > 0; }

  Task<bool> verifyAccess(std::optional<std::string> token = std::nullopt);
  Task<AuthResult> login(std::string username, std::string password);
  Task<AuthResult> signup(std::string username, std::string password);
  // Refreshes the credit mirror; a failure leaves it as it was.
  Task<> refreshUsage();
  // True only when the service took the report; never throws.
  Task<bool> submitFeedback(Json payload);

 private:
  HttpRequest makeRequest(const std::string& method, const std::string& path,
                          const std::optional<Json>& body, bool bearer) const;
  Task<HttpResponse> send(HttpRequest request, AbortSignal* signal);
  // Coroutine parameters are taken by value: the frame outlives the caller's temporaries.
  Task<Json> smallCall(std::string method, std::string path,
                       std::optional<Json> body = std::nullopt);
  Task<RoundResultDTO> inferRoundPlain(Json body, AbortSignal* signal);
  Task<> ensureContractQuietly(AbortSignal* signal);
  // The error of a failed round or paid call (401 tells the listeners, 402 credit limit, 429 rate
  // limit, else "<status>: <text>").
  [[noreturn]] void throwCallFailure(const HttpResponse& response, const std::string& proxyName);
  void notifyAuthFailure();

  WorkerPool& workers_;
  ApiClientOptions options_;
  std::set<std::string> noStream_;  // bases known to lack /inference/stream
};

// Standard base64 of raw bytes, and back (invalid input throws ServiceReplyError).
std::string toB64(std::string_view bytes);
std::string fromB64(std::string_view text);

}  // namespace rk::api
