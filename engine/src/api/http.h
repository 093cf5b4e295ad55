// The one HTTP client of the engine, on libcurl. perform() blocks and belongs on the worker pool;
// the caller's abort signal ends a transfer at once (a wakeup of curl's poll plus its progress
// callback), whatever the transfer is waiting on.
#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/abort_signal.h"

namespace rk::api {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds connectTimeout{10'000};
  // A transfer that moves no byte, either way, for this long ends with a NetworkError: a server
  // that accepted and then went silent must never hold a round (or the program's exit) forever.
  std::chrono::milliseconds stallLimit{60'000};
  // Redirects followed (to http and https only); none by default.
  long maxRedirects = 0;
  // When set ("http://user:password@host:port"), every connection of the transfer goes through
  // this HTTP proxy (https as CONNECT), and the environment's proxy settings are ignored.
  std::string proxy;
};

// The most of an error answer's body that is read (see HttpResponse::body).
inline constexpr std::size_t MAX_ERROR_BODY = 64 * 1024;

struct HttpResponse {
  int status = 0;
  std::string statusText;
  std::map<std::string, std::string> headers;  // names in lower case; the last value wins
  // The whole body of a successful answer read without a sink; of any other, the first
  // MAX_ERROR_BODY bytes (the transfer ends there).
  std::string body;
  // The address that answered (the last one after redirects).
  std::string url;

  bool ok() const { return status >= 200 && status < 300; }
  // The header's value, or "" (name in any case).
  std::string header(std::string_view name) const;
};

// Receives the body of a successful (2xx) answer piece by piece, on the worker thread. An answer
// with another status is collected into HttpResponse::body instead, for its error text. A sink
// may throw to end the transfer; perform() rethrows it.
using BodySink = std::function<void(std::string_view)>;
// Told the status and headers of the answer that carries the body (not of a redirect) before any
// of the body arrives; it may throw to end the transfer, and perform() rethrows it.
using HeadSink = std::function<void(const HttpResponse&)>;

// Throws NetworkError when no answer arrives (nothing reachable, the connect timeout, the stall
// limit) and RequestAbortedError when the signal fires.
HttpResponse performHttp(const HttpRequest& request, AbortSignal* signal, const BodySink& sink = {},
                         const HeadSink& head = {});

}  // namespace rk::api
