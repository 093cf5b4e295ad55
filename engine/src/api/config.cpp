/*
 * Checks and cleans service addresses and holds the one in force. A new address passes through
 * setApiBase in a fixed order: checked, normalised, compared with the current override, persisted,
 * swapped in, then announced if the effective server differs. The mutex guards override_ alone;
 * the listener map is used without it and so belongs to the editor thread.
 */
#include "api/config.h"

#include <algorithm>
#include <cctype>

#include "api/errors.h"
#include "lib/text.h"
#include "lib/web_address.h"

namespace rk::api {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Whether the text names a scheme ("ftp:", "file:") before anything else.
bool namesScheme(std::string_view text) {
  // Without a colon, or with one at the very start, there is no scheme. "localhost:8000" does
  // count as naming one, since every character before its colon fits.
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  return std::all_of(text.begin(), text.begin() + colon, [](unsigned char c) {
    return std::isalnum(c) || c == '+' || c == '-' || c == '.';
  });
}

// Forms that parsers read differently ("\" ending the authority for a browser and not for the
// transport, userinfo, blanks and control characters): a service address never needs them, and
// without them the host checked is the host the transport connects to.
bool ambiguous(std::string_view text) {
  const auto start = text.find("://");
  const auto authority = text.substr(start == std::string_view::npos ? 0 : start + 3);
  const auto end = authority.find_first_of("/?#");
  return std::any_of(text.begin(), text.end(),
                     [](unsigned char c) { return c <= 0x20 || c == 0x7F || c == '\\'; }) ||
         authority.substr(0, end).find('@') != std::string_view::npos;
}

constexpr const char* kHttpsNeeded = "Use https:// for a server that isn't on this computer.";

}  // namespace

std::string defaultApiBase() {
#ifdef RK_DEFAULT_API_BASE
  return RK_DEFAULT_API_BASE;
#else
  return "http://127.0.0.1:8000";
#endif
}

std::string normalizeApiBase(std::string_view url) {
  std::string out(trimAsciiSpace(url));
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

std::optional<std::string> validateApiBase(std::string_view urlIn) {
  auto url = trimAsciiSpace(urlIn);
  if (url.empty()) return "Enter a server address.";
  const auto parsed = ambiguous(url) ? std::nullopt : parseWebAddress(std::string(url));
  if (!parsed) {
    const bool other = namesScheme(url) && !ambiguous(url) &&
                       lower(url.substr(0, url.find(':'))) != "http" &&
                       lower(url.substr(0, url.find(':'))) != "https";
    return other ? "The address must start with http:// or https://"
                 : "That isn't a valid address \u2014 include http:// or https://";
  }
  if (parsed->scheme == "http" && !isLoopback(*parsed)) return kHttpsNeeded;
  return std::nullopt;
}

void requireUsableBase(const std::string& base) {
  if (auto problem = validateApiBase(base)) throw ServiceAddressError(*problem);
}

namespace {
// Text made only of blanks and slashes normalises to nothing and counts as no override.
std::optional<std::string> normalizedOverride(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string normalized = normalizeApiBase(*value);
  if (normalized.empty()) return std::nullopt;
  return normalized;
}
}  // namespace

ApiBaseSetting::ApiBaseSetting(std::optional<std::string> storedOverride, Persist persist)
    : override_(normalizedOverride(storedOverride)), persist_(std::move(persist)) {}

std::string ApiBaseSetting::apiBase() const {
  std::lock_guard lock(mu_);
  return override_.value_or(defaultApiBase());
}

bool ApiBaseSetting::isApiBaseOverridden() const {
  std::lock_guard lock(mu_);
  return override_.has_value();
}

bool ApiBaseSetting::setApiBase(const std::optional<std::string>& url) {
  if (url) requireUsableBase(*url);
  const std::optional<std::string> next = url ? normalizedOverride(url) : std::nullopt;
  std::string before;
  {
    std::lock_guard lock(mu_);
    // Compares overrides, not effective addresses, and returns before anything is written.
    if (next == override_) return false;
    before = override_.value_or(defaultApiBase());
  }
  // Stored first: a failed write leaves the address (and so the token) as they were.
  if (persist_) persist_(next);
  std::string after;
  {
    std::lock_guard lock(mu_);
    override_ = next;
    after = override_.value_or(defaultApiBase());
  }
  // Overriding with the default's own address is stored but announces nothing, as the server stays
  // the same.
  if (after == before) return false;
  // Iterates over a copy, so a listener may add or remove listeners while it runs. The lock is
  // already released, so it may also call apiBase().
  auto listeners = listeners_;
  for (auto& [id, listener] : listeners) listener(after);
  return true;
}

std::function<void()> ApiBaseSetting::onApiBaseChange(
    std::function<void(const std::string& base)> listener) {
  // Ids are not reused, so calling a remover twice is harmless. It holds a bare pointer to this
  // object and must not be called after the object is gone.
  const auto id = next_++;
  listeners_.emplace(id, std::move(listener));
  return [this, id] { listeners_.erase(id); };
}

}  // namespace rk::api
