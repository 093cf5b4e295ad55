#include "api/config.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>

#include "api/errors.h"
#include "lib/text.h"

namespace rk::api {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The URL as the transport itself will read it, so the host checked is the host connected to.
struct ParsedUrl {
  std::string scheme;
  std::string host;
};

std::optional<ParsedUrl> parseUrl(std::string_view text) {
  CURLU* url = curl_url();
  if (!url) return std::nullopt;
  std::optional<ParsedUrl> out;
  if (curl_url_set(url, CURLUPART_URL, std::string(text).c_str(), CURLU_NON_SUPPORT_SCHEME) ==
      CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_get(url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK) {
      out = ParsedUrl{scheme, ""};
      if (curl_url_get(url, CURLUPART_HOST, &host, 0) == CURLUE_OK) out->host = host;
    }
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(url);
  return out;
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

bool isLoopbackHost(std::string_view hostIn) {
  std::string host = lower(hostIn);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  if (host == "localhost" || host == "::1") return true;
  // 127.0.0.0/8 written as a dotted quad.
  if (host.rfind("127.", 0) != 0) return false;
  int parts = 0;
  std::size_t start = 0;
  while (start <= host.size()) {
    auto dot = host.find('.', start);
    auto piece = host.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (piece.empty() || piece.size() > 3 ||
        !std::all_of(piece.begin(), piece.end(), [](unsigned char c) { return std::isdigit(c); }) ||
        std::stoi(piece) > 255) {
      return false;
    }
    ++parts;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts == 4;
}

std::optional<std::string> validateApiBase(std::string_view urlIn) {
  auto url = trimAsciiSpace(urlIn);
  if (url.empty()) return "Enter a server address.";
  auto parsed = parseUrl(url);
  if (!parsed) return "That isn't a valid address \u2014 include http:// or https://";
  const std::string scheme = lower(parsed->scheme);
  if (scheme != "http" && scheme != "https")
    return "The address must start with http:// or https://";
  if (parsed->host.empty()) return "That isn't a valid address \u2014 include http:// or https://";
  if (scheme == "http" && !isLoopbackHost(parsed->host)) return kHttpsNeeded;
  return std::nullopt;
}

void requireUsableBase(const std::string& base) {
  if (auto problem = validateApiBase(base)) throw ServiceAddressError(*problem);
}

namespace {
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
  if (after == before) return false;
  auto listeners = listeners_;
  for (auto& [id, listener] : listeners) listener(after);
  return true;
}

std::function<void()> ApiBaseSetting::onApiBaseChange(
    std::function<void(const std::string& base)> listener) {
  const auto id = next_++;
  listeners_.emplace(id, std::move(listener));
  return [this, id] { listeners_.erase(id); };
}

}  // namespace rk::api
