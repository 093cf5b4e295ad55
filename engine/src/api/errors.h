// Typed errors of the cloud service client. Limits (rate, credit) are expected outcomes shown to
// the user or handed to the model as a tool's error, never reported as faults.
#pragma once
#include <string>

#include "lib/errors.h"
#include "lib/json.h"

namespace rk::api {

// A non-success answer of the service. message: the server's detail; the sentence for people is
// chosen by status.
class ApiError : public TavroError {
 public:
  ApiError(int status, const std::string& message)
      : TavroError("http", message, false), status_(status) {}
  int status() const { return status_; }
  std::string userMessage() const override;

 private:
  int status_;
};

class RateLimitError : public TavroError {
 public:
  static constexpr const char* kDefaultMessage =
      "Rate-limited: the service is busy right now. Wait a moment and try again.";
  explicit RateLimitError(const std::string& message = kDefaultMessage)
      : TavroError("rate_limited", message, true) {}
};

class CreditLimitError : public TavroError {
 public:
  explicit CreditLimitError(Json detail)
      : TavroError("credit_limit",
                   "You've reached your credit limit. It resets at the start of your next window.",
                   true),
        detail_(std::move(detail)) {}
  // The server's 402 detail (an object with the counts, or its text).
  const Json& detail() const { return detail_; }

 private:
  Json detail_;
};

// No answer at all: nothing listening, a name that does not resolve, a broken connection.
class NetworkError : public TavroError {
 public:
  explicit NetworkError(const std::string& detail)
      : TavroError("network", "network error: " + detail, false) {}
  std::string userMessage() const override {
    return "Couldn't reach the server. Check your connection and try again.";
  }
};

// The caller's abort signal fired (a user's Stop); never retried.
class RequestAbortedError : public TavroError {
 public:
  RequestAbortedError() : TavroError("aborted", "The request was stopped.", true) {}
};

// A service address the client refuses to talk to: not a URL, another scheme, or plain http:// to
// another machine (the bearer token would cross the network in the clear).
class ServiceAddressError : public TavroError {
 public:
  explicit ServiceAddressError(const std::string& message)
      : TavroError("service_address", message, true) {}
};

// The service broke the shape of its answer: an event stream over its size cap, a stream that
// ended without a result, a body that is no JSON where JSON is required.
class ServiceReplyError : public TavroError {
 public:
  explicit ServiceReplyError(const std::string& message)
      : TavroError("service_reply", message, false) {}
};

}  // namespace rk::api
