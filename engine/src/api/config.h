// Which server the client talks to. The address in force comes from the preferences through a
// getter (read at the moment of each request, never cached); these helpers check and normalise it.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace rk::api {

// The build default: the maker's service, or the local development server when the build names
// none (RK_DEFAULT_API_BASE unset).
std::string defaultApiBase();

// Trimmed, trailing slashes removed.
std::string normalizeApiBase(std::string_view url);

// Nothing when usable, else the sentence to show. Plain http:// is accepted only for a loopback
// host (127.0.0.0/8, ::1, localhost, as lib/web_address.h reads addresses): anything else
// carries the access secret, so it must be https.
std::optional<std::string> validateApiBase(std::string_view url);

// Throws ServiceAddressError (with validateApiBase's sentence) unless the base may carry requests.
void requireUsableBase(const std::string& base);

// The service address in force: the stored override (`tavro.api_base`) or the build default.
// Reading is safe from any thread; changing it happens on the editor thread only, together with
// its consequences (the access secret is dropped by a listener), so no request made there can pair
// the new server with the old server's token.
class ApiBaseSetting {
 public:
  // Writes the normalised override, or removes it for nothing; throws when it cannot be stored
  // (nothing changes then).
  using Persist = std::function<void(const std::optional<std::string>& value)>;

  // storedOverride: what the preferences hold (normalised here; blank counts as none).
  ApiBaseSetting(std::optional<std::string> storedOverride, Persist persist);

  // The override when one is stored, else defaultApiBase().
  std::string apiBase() const;
  bool isApiBaseOverridden() const;

  // Checks the address (ServiceAddressError with validateApiBase's sentence), normalises it and
  // does nothing when it equals the override in force; else stores it (nothing removes the
  // override) and, when the server in force is now another one, calls every listener with the
  // new base. Answers whether the server in force changed.
  bool setApiBase(const std::optional<std::string>& url);

  // Listener of changes of the server in force; answers its remover.
  std::function<void()> onApiBaseChange(std::function<void(const std::string& base)> listener);

 private:
  mutable std::mutex mu_;
  std::optional<std::string> override_;
  Persist persist_;
  std::map<std::uint64_t, std::function<void(const std::string&)>> listeners_;
  std::uint64_t next_ = 1;
};

}  // namespace rk::api
