/*
 * Talks to the service over HTTP and turns its answers into JSON values, results or typed errors.
 * Requests are put together by makeRequest and go out through send, which checks the address and
 * runs the transfer on the worker pool. Small calls are sent once, while AI calls pass through
 * fetchWithRetry and then throwCallFailure. A 401 on most signed-in calls is passed to the auth
 * session's listeners, and a 402 marks the usage mirror as over its limit. The sign-in, usage and
 * feedback calls report an unreachable service through their result, or ignore it, instead of
 * throwing.
 */
#include "api/client.h"

#include <openssl/evp.h>

#include <random>

#include "api/config.h"
#include "api/errors.h"
#include "lib/text.h"

namespace rk::api {

namespace {

// The lenient reader, for error bodies and optional details: an unreadable text becomes null, so a
// server's HTML error page cannot hide the status it came with.
Json parseOrNull(const std::string& text) {
  if (text.empty()) return nullptr;
  Json parsed = Json::parse(text, nullptr, false);
  return parsed.is_discarded() ? Json(nullptr) : parsed;
}

// The strict reader, for successful answers: no body is a valid null, but a body that is not JSON
// throws, so callers do not mistake it for an empty answer.
Json parseAnswer(const HttpResponse& response) {
  if (response.status == 204 || response.body.empty()) return nullptr;
  Json parsed = Json::parse(response.body, nullptr, false);
  if (parsed.is_discarded())
    throw ServiceReplyError("The service sent an answer that could not be read.");
  return parsed;
}

// An error's text cut to a sentence's length on a whole character: a server's error page can be
// long, and the text becomes a tool's error for the model and a line for the user.
std::string excerptOf(std::string_view text) {
  constexpr std::size_t MAX_CHARS = 300;
  text = trimAsciiSpace(text);
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++chars) {
    // Tested before a character is passed, so a text of exactly 300 characters returns whole and
    // one of 301 is cut and gets the ellipsis. Characters here are code points, not UTF-16 units.
    if (chars == MAX_CHARS) return std::string(text.substr(0, i)) + "\u2026";
    const auto c = static_cast<unsigned char>(text[i]);
    i += c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  }
  return std::string(text);
}

// The JSON body's `detail` member when it is text, else the status text.
std::string detailOf(const HttpResponse& response) {
  Json body = parseOrNull(response.body);
  if (body.is_object() && body.contains("detail") && body["detail"].is_string()) {
    return excerptOf(body["detail"].get<std::string>());
  }
  // Some answers carry no status text; a 502 without one reads "HTTP 502".
  return response.statusText.empty() ? "HTTP " + std::to_string(response.status)
                                     : response.statusText;
}

std::optional<std::string> textMember(const Json& body, const char* key) {
  if (body.is_object() && body.contains(key) && body[key].is_string())
    return body[key].get<std::string>();
  return std::nullopt;
}

// A refused sign-in's or sign-up's reason for the dialog: the answer's `detail`, cut as any
// error text is, or the fallback when there is none.
std::string authDetail(const Json& answer, const char* fallback) {
  const std::string detail = excerptOf(textMember(answer, "detail").value_or(""));
  return detail.empty() ? fallback : detail;
}

}  // namespace

ApiClient::ApiClient(WorkerPool& workers, ApiClientOptions options)
    : workers_(workers), options_(std::move(options)) {
  // Missing callables get defaults here so later code can call them unchecked. The auth, usage and
  // correlationIds options may stay unset and are tested where they are used.
  if (!options_.apiBase) options_.apiBase = [] { return defaultApiBase(); };
  if (!options_.clock) options_.clock = std::make_shared<AsioRetryClock>();
  if (!options_.random01) {
    // The engine is shared because std::function copies its target: copies of random01 then
    // advance one sequence instead of repeating the same numbers.
    auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
    options_.random01 = [engine] { return std::uniform_real_distribution<double>(0, 1)(*engine); };
  }
}

// The option is asked again for every request, so a changed address applies to the next call
// without rebuilding the client. A base that normalizes to nothing falls back to the default.
std::string ApiClient::apiBase() const {
  std::string base = normalizeApiBase(options_.apiBase());
  return base.empty() ? defaultApiBase() : base;
}

void ApiClient::notifyAuthFailure() {
  if (options_.auth) options_.auth->notifyAuthFailure();
}

HttpRequest ApiClient::makeRequest(const std::string& method, const std::string& path,
                                   const std::optional<Json>& body, bool bearer) const {
  HttpRequest request;
  request.method = method;
  request.url = apiBase() + path;
  // authHeaders is empty while signed out, so the request then goes without an Authorization
  // header. Callers that pass bearer as false add their own or need none.
  if (bearer && options_.auth) request.headers = options_.auth->authHeaders();
  if (body) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = dumpText(*body);
  }
  return request;
}

Task<HttpResponse> ApiClient::send(HttpRequest request, AbortSignal* signal) {
  // The bearer token must never travel in the clear to another machine; the address is checked
  // here, at the moment of sending, whatever the preference holds.
  requireUsableBase(request.url);
  // Tasks and callables are built in statements of their own, never as temporaries inside a
  // co_await expression: GCC 12 can destroy such temporaries twice.
  auto transfer = [request = std::move(request), signal, shutdown = options_.shutdown] {
    // Either the caller's signal or the client's shutdown ends the transfer. The lambda holds
    // plain pointers, so the signal must outlive the awaited call.
    LinkedAbortSignal either(signal, shutdown);
    return performHttp(request, either.get());
  };
  auto task = workers_.offload(std::move(transfer));
  co_return co_await std::move(task);
}

// One attempt with no caller's signal. The listeners hear of a 401 before the exception leaves, so
// the signed-out state is known even if the caller drops the error.
Task<Json> ApiClient::smallCall(std::string method, std::string path, std::optional<Json> body) {
  auto task = send(makeRequest(method, path, body, true), nullptr);
  auto response = co_await std::move(task);
  if (!response.ok()) {
    if (response.status == 401) notifyAuthFailure();
    throw ApiError(response.status, detailOf(response));
  }
  co_return parseAnswer(response);
}

Task<Json> ApiClient::health() {
  return smallCall("GET", "/health");
}
Task<Json> ApiClient::contract() {
  return smallCall("GET", "/contract/tools");
}
Task<Json> ApiClient::instructions() {
  return smallCall("GET", "/contract/instructions");
}
Task<Json> ApiClient::stop() {
  return smallCall("POST", "/stop", Json::object());
}

// Dropped connections and 5xx answers share one counter, and 429 answers have their own. With 2
// transient retries and 3 for rate limits, at most 1 + 2 + 3 = 6 requests are sent. Once a counter
// is used up the last response is returned as it is, and the caller must check its status.
Task<HttpResponse> ApiClient::fetchWithRetry(HttpRequest request, AbortSignal* signal,
                                             RetryOptions options) {
  const int transientCap = std::max(0, options.transientRetries);
  const auto& config = options_.rateLimit;
  // Converted from seconds, with fractions of a millisecond dropped: 1.5 becomes 1500 ms.
  const auto backoff =
      std::chrono::milliseconds(static_cast<long long>(config.transientBackoffS * 1000));
  int transient = 0;
  int limited = 0;
  for (;;) {
    HttpResponse response;
    std::exception_ptr noAnswer;
    try {
      // The request is copied into send, which moves from its parameter, so the original stays
      // whole for the next attempt.
      auto task = send(request, signal);
      response = co_await std::move(task);
    } catch (const NetworkError&) {
      // The exception is kept for later because C++ does not allow co_await inside a catch
      // handler, and the backoff below has to be awaited.
      noAnswer = std::current_exception();
    }
    if (noAnswer) {
      // An aborted transfer also ends without an answer, and retrying it would undo the user's
      // stop, so the failure goes out at once.
      if ((signal && signal->aborted()) || transient >= transientCap)
        std::rethrow_exception(noAnswer);
      ++transient;
      co_await options_.clock->sleep(backoff, signal);
      continue;
    }
    if (response.status >= 500 && transient < transientCap) {
      ++transient;
      co_await options_.clock->sleep(backoff, signal);
      continue;
    }
    if (response.status != 429 || limited >= config.retries) co_return response;
    // limited is still the number of earlier 429 waits here, 0 on the first, and rises after the
    // sleep. The server's retry-after header is handed over along with the clock and a random
    // number.
    const auto wait = rateLimitDelay(response.header("retry-after"), limited, config,
                                     options_.clock->now(), options_.random01());
    co_await options_.clock->sleep(wait, signal);
    ++limited;
  }
}

// Every path ends in a throw. A 401 tells the listeners and then falls through to the general
// ApiError at the end.
void ApiClient::throwCallFailure(const HttpResponse& response, const std::string& proxyName) {
  if (response.status == 401) notifyAuthFailure();
  if (response.status == 402) {
    Json body = parseOrNull(response.body);
    // The detail may be any JSON value and is passed on unchanged; without one, the raw body text
    // stands in. The mirror is marked before the throw so it is up to date when the error is
    // caught.
    Json detail =
        body.is_object() && body.contains("detail") ? body["detail"] : Json(response.body);
    if (options_.usage) options_.usage->markOverLimit(detail);
    throw CreditLimitError(detail);
  }
  if (response.status == 429) {
    if (proxyName.empty()) throw RateLimitError();
    throw RateLimitError(
        proxyName +
        " is rate-limited / out of quota right now (429), and automatic retries are exhausted. Do "
        "NOT immediately retry the same call. Either switch to a different model if this tool "
        "takes one, or tell the user the service is busy and to try again in a few minutes.");
  }
  std::string text = excerptOf(response.body);
  if (text.empty()) text = response.statusText;
  throw ApiError(response.status, std::to_string(response.status) + ": " + text);
}

Task<Json> ApiClient::callAiProxy(std::string name, Json body, AbortSignal* signal,
                                  RetryOptions options) {
  // The ids below are written as members, so anything but an object is replaced by an empty one.
  if (!body.is_object()) body = Json::object();
  if (options_.correlationIds) {
    Json ids = options_.correlationIds();
    if (ids.is_object()) {
      for (const auto& [key, value] : ids.items()) {
        // An id overwrites a body member of the same name, and a null id leaves the body
        // untouched.
        if (!value.is_null()) body[key] = value;
      }
    }
  }
  auto task = fetchWithRetry(makeRequest("POST", "/ai/" + name, body, true), signal, options);
  auto response = co_await std::move(task);
  if (!response.ok()) throwCallFailure(response, name);
  co_return parseAnswer(response);
}

Task<bool> ApiClient::verifyAccess(std::optional<std::string> token) {
  // Built without the session's header, because the token to check may be a different one and a
  // second Authorization header would conflict with it.
  auto request = makeRequest("GET", "/auth/verify", std::nullopt, false);
  std::optional<std::string> checked =
      token ? token : (options_.auth ? options_.auth->getAccessSecret() : std::nullopt);
  if (checked) request.headers.emplace_back("Authorization", "Bearer " + *checked);
  auto task = send(std::move(request), nullptr);
  auto response = co_await std::move(task);
  // A refused token is the answer to the question asked here, so it returns false and the failure
  // listeners are not told.
  if (response.status == 401) co_return false;
  if (response.status == 404) co_return true;  // a server without the endpoint is open
  if (!response.ok()) throw ApiError(response.status, "verify " + std::to_string(response.status));
  co_return true;
}

Task<AuthResult> ApiClient::login(std::string username, std::string password) {
  Json body = {{"username", username}, {"password", password}};
  HttpResponse response;
  bool reached = true;
  try {
    auto task = send(makeRequest("POST", "/auth/login", body, false), nullptr);
    response = co_await std::move(task);
  } catch (const NetworkError&) {
    reached = false;
  }
  if (!reached)
    co_return AuthResult{false, "Can't reach the " + options_.brandName + " server.", 0};
  Json answer = parseOrNull(response.body);
  auto token = textMember(answer, "token");
  // A successful status is not enough: without a non-empty token there is nothing to sign in with,
  // and the call reports a failure. Storing the token also saves it and informs the identity hook.
  if (response.ok() && token && !token->empty()) {
    if (options_.auth) options_.auth->setAccessSecret(*token);
    co_return AuthResult{true, "", response.status};
  }
  co_return AuthResult{false, authDetail(answer, "Login failed."), response.status};
}

Task<AuthResult> ApiClient::signup(std::string username, std::string password) {
  Json body = {{"username", username}, {"password", password}};
  HttpResponse response;
  bool reached = true;
  try {
    auto task = send(makeRequest("POST", "/auth/signup", body, false), nullptr);
    response = co_await std::move(task);
  } catch (const NetworkError&) {
    reached = false;
  }
  if (!reached)
    co_return AuthResult{false, "Can't reach the " + options_.brandName + " server.", 0};
  // Success stores no token, so the user is not signed in until login is called.
  if (response.ok()) co_return AuthResult{true, "", response.status};
  Json answer = parseOrNull(response.body);
  co_return AuthResult{false, authDetail(answer, "Signup failed."), response.status};
}

Task<> ApiClient::refreshUsage() {
  std::optional<Json> answer;
  try {
    auto task = send(makeRequest("GET", "/usage", std::nullopt, true), nullptr);
    auto response = co_await std::move(task);
    // Other statuses, a 401 among them, leave the optional empty and pass without notice to the
    // auth listeners.
    if (response.ok()) answer = parseOrNull(response.body);
  } catch (const std::exception&) {
    // An unreachable service leaves the mirror as it is.
  }
  if (answer && options_.usage) options_.usage->applyAnswer(*answer);
}

Task<bool> ApiClient::submitFeedback(Json payload) {
  try {
    auto task = send(makeRequest("POST", "/telemetry/feedback", payload, true), nullptr);
    auto response = co_await std::move(task);
    if (response.status == 401) notifyAuthFailure();
    if (!response.ok()) co_return false;
    Json answer = parseOrNull(response.body);
    // An "ok" that is not a boolean makes value() throw, which the catch below turns into false,
    // so true needs a literal JSON true.
    co_return answer.is_object() && answer.value("ok", false) == true;
  } catch (const std::exception&) {
    co_return false;
  }
}

std::string toB64(std::string_view bytes) {
  // Four characters for every started group of three bytes: 5 bytes need 4 * ((5 + 2) / 3) = 8.
  // EVP_EncodeBlock also writes a closing zero, which falls on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string fromB64(std::string_view text) {
  // Padded base64 comes in groups of four, so any other length is refused before decoding. An
  // empty text passes and gives an empty result.
  if (text.size() % 4 != 0)
    throw ServiceReplyError("The service sent data that could not be read.");
  std::string out(3 * text.size() / 4, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) throw ServiceReplyError("The service sent data that could not be read.");
  // EVP_DecodeBlock counts the padding as zero bytes.
  std::size_t pad = 0;
  if (!text.empty() && text.back() == '=') ++pad;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
  // "QUI=" decodes to 3 bytes with one padding sign, so 3 - 1 = 2 bytes remain, "AB". Without this
  // the result would end in extra zero bytes.
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

}  // namespace rk::api
