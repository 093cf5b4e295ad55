// Which server the client talks to. The address in force comes from the preferences through a
// getter (read at the moment of each request, never cached); these helpers check and normalise it.
#pragma once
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
// host (127.0.0.0/8, ::1, localhost): anything else carries the access secret, so it must be https.
std::optional<std::string> validateApiBase(std::string_view url);

bool isLoopbackHost(std::string_view host);

// Throws ServiceAddressError (with validateApiBase's sentence) unless the base may carry requests.
void requireUsableBase(const std::string& base);

}  // namespace rk::api
