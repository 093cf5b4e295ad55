// The signed-in state: the bearer token in memory, backed by the secret store. Editor thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace rk::api {

class SecretStore;

using Headers = std::vector<std::pair<std::string, std::string>>;

class AuthSession {
 public:
  // Reads the stored secret once; store may be null (nothing persists).
  explicit AuthSession(SecretStore* store = nullptr);

  const std::optional<std::string>& getAccessSecret() const { return token_; }
  // Keeps the trimmed token (blank = signed out) in memory and in the store, and tells the
  // identity hook (error reporting, which only ever sees a digest).
  void setAccessSecret(std::optional<std::string> token);

  // {"Authorization": "Bearer <token>"} while a token is held, else nothing.
  Headers authHeaders() const;

  std::function<void()> onAuthFailure(std::function<void()> listener);
  void notifyAuthFailure();

  // The service address changed: a token minted by one server means nothing to another, so it is
  // dropped and the listeners are told. The preference layer calls this on a real change.
  void apiBaseChanged();

  void setIdentityHook(std::function<void(const std::optional<std::string>&)> hook) {
    identify_ = std::move(hook);
  }

 private:
  SecretStore* store_;
  std::optional<std::string> token_;
  std::map<std::uint64_t, std::function<void()>> listeners_;
  std::uint64_t next_ = 1;
  std::function<void(const std::optional<std::string>&)> identify_;
};

}  // namespace rk::api
