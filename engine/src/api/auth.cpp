/*
 * Keeps one bearer token in step across memory, the optional secret store and the identity hook.
 * Setting a token trims it, saves it and then tells the hook; blank text counts as signed out.
 * Failure listeners are told separately, and a reported failure alone leaves the token in place.
 */
#include "api/auth.h"

#include <cctype>

#include "api/secret_store.h"

namespace rk::api {

namespace {
std::optional<std::string> trimmed(std::optional<std::string> token) {
  if (!token) return std::nullopt;
  std::string& s = *token;
  std::size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  if (a == b) return std::nullopt;
  return s.substr(a, b - a);
}
}  // namespace

AuthSession::AuthSession(SecretStore* store) : store_(store) {
  if (store_) token_ = trimmed(store_->load());
}

void AuthSession::setAccessSecret(std::optional<std::string> token) {
  token_ = trimmed(std::move(token));
  if (store_) store_->save(token_);
  if (identify_) identify_(token_);
}

Headers AuthSession::authHeaders() const {
  if (!token_) return {};
  return {{"Authorization", "Bearer " + *token_}};
}

std::function<void()> AuthSession::onAuthFailure(std::function<void()> listener) {
  const auto id = next_++;
  listeners_.emplace(id, std::move(listener));
  // The returned function holds this session's address, so it must not run after the session is
  // destroyed.
  return [this, id] { listeners_.erase(id); };
}

void AuthSession::notifyAuthFailure() {
  // Looping over a copy lets a listener unsubscribe itself or add another without invalidating the
  // iteration.
  auto copy = listeners_;
  for (auto& [id, listener] : copy) listener();
}

void AuthSession::apiBaseChanged() {
  setAccessSecret(std::nullopt);
  notifyAuthFailure();
}

}  // namespace rk::api
