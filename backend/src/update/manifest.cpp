/*
 * Asks the configured endpoints in turn for a JSON manifest and turns the first usable one into an
 * UpdateRecord, or into no update. UpdaterSettings::fromJson checks the endpoint addresses up
 * front; checkForUpdate then fetches, readManifest validates and picks the package for this
 * system, and the versions are compared last. Faults travel as UpdateError: checkForUpdate
 * remembers those from readManifest and tries the next endpoint, throwing the latest only when
 * none gave an answer.
 */
#include "update/manifest.h"

#include <cctype>

#include "api/errors.h"
#include "api/http.h"
#include "update/date_text.h"

namespace rk::update {
namespace {

// The lower-case scheme of an absolute address with a host ("https://host/..."), or "".
std::string schemeOf(const std::string& url) {
  const auto mark = url.find("://");
  if (mark == std::string::npos || mark == 0 || mark + 3 >= url.size()) return {};
  std::string scheme = url.substr(0, mark);
  for (auto& c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  const char first = url[mark + 3];
  if (first == '/' || first == '?' || first == '#') return {};
  return scheme;
}

// A download address: an absolute http(s) URL; plain http only where the settings allow it.
std::string downloadUrl(const Json& value, bool insecureTransport) {
  if (!value.is_string()) throw UpdateError("invalid type for `url`: expected a string");
  const std::string url = value.get<std::string>();
  const std::string scheme = schemeOf(url);
  if (scheme == "https" || (scheme == "http" && insecureTransport)) return url;
  throw UpdateError("invalid value for `url`: " + url + " is not an https address");
}

std::string signatureText(const Json& value) {
  if (!value.is_string()) throw UpdateError("invalid type for `signature`: expected a string");
  return value.get<std::string>();
}

// Used for the error text: two names give ["a", "b"], none gives [].
std::string quotedList(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += "\"" + names[i] + "\"";
  }
  return out + "]";
}

}  // namespace

UpdaterSettings UpdaterSettings::fromJson(const Json& section) {
  UpdaterSettings settings;
  // Read before the endpoints, because their check depends on it. Only the JSON value true
  // switches it on; the string "true" does not.
  if (section.contains("dangerousInsecureTransportProtocol")) {
    settings.insecureTransport = section["dangerousInsecureTransportProtocol"] == true;
  }
  if (section.contains("endpoints") && section["endpoints"].is_array()) {
    for (const auto& e : section["endpoints"]) {
      // Entries that aren't strings are skipped, but a single address with a refused scheme fails
      // the whole section.
      if (!e.is_string()) continue;
      const std::string url = e.get<std::string>();
      const std::string scheme = schemeOf(url);
      if (scheme != "https" && !(scheme == "http" && settings.insecureTransport)) {
        throw UpdateError("The update feed address " + url + " does not use https.");
      }
      settings.endpoints.push_back(url);
    }
  }
  if (section.contains("pubkey") && section["pubkey"].is_string()) {
    settings.pubkey = section["pubkey"].get<std::string>();
  }
  return settings;
}

std::vector<std::string> targetNames() {
#if defined(__x86_64__)
  const std::string arch = "x86_64";
#elif defined(__aarch64__)
  const std::string arch = "aarch64";
#else
  const std::string arch = "unknown";
#endif
  // Order is preference: readManifest takes the first name the manifest has, so the "-targz" entry
  // wins over the plain one.
  return {"linux-" + arch + "-targz", "linux-" + arch};
}

std::string userAgent(const std::string& currentVersion) {
  return "reelkite-updater/" + currentVersion;
}

UpdateRecord readManifest(const Json& manifest, const std::vector<std::string>& targets,
                          const SemVer& current, bool insecureTransport) {
  if (!manifest.is_object()) throw UpdateError("invalid type: expected an update manifest object");
  // "name" is consulted only when the "version" key is absent; a "version" of null is a type
  // error, not a reason to fall back.
  const Json* version = nullptr;
  if (manifest.contains("version")) {
    version = &manifest["version"];
  } else if (manifest.contains("name")) {
    version = &manifest["name"];
  }
  if (!version) throw UpdateError("missing field `version`");
  if (!version->is_string()) throw UpdateError("invalid type for `version`: expected a string");
  std::string versionText = version->get<std::string>();
  // "v0.13.0" reads as "0.13.0".
  while (!versionText.empty() && versionText.front() == 'v') versionText.erase(0, 1);
  auto offered = parseSemVer(versionText);
  if (!offered) {
    throw UpdateError("invalid value for `version`: " + versionText + " is not a semantic version");
  }

  UpdateRecord record;
  record.version = *offered;
  record.currentVersion = current.text();
  if (manifest.contains("notes") && !manifest["notes"].is_null()) {
    if (!manifest["notes"].is_string())
      throw UpdateError("invalid type for `notes`: expected a string");
    record.notes = manifest["notes"].get<std::string>();
  }
  if (manifest.contains("pub_date") && !manifest["pub_date"].is_null()) {
    if (!manifest["pub_date"].is_string()) {
      throw UpdateError("invalid type for `pub_date`: expected a string");
    }
    try {
      record.date = releaseDateText(manifest["pub_date"].get<std::string>());
    } catch (const DateError& e) {
      // Rethrown as UpdateError so that checkForUpdate remembers it and goes on to the next
      // endpoint.
      throw UpdateError(std::string("invalid value for `pub_date`: ") + e.what());
    }
  }

  // A null "platforms" counts as absent, and the url and signature are then read from the top
  // level.
  const bool hasPlatforms = manifest.contains("platforms") && !manifest["platforms"].is_null();
  if (hasPlatforms) {
    const Json& platforms = manifest["platforms"];
    if (!platforms.is_object())
      throw UpdateError("invalid type for `platforms`: expected an object");
    // Every entry is checked, not just the one for this system, so a missing field under another
    // platform rejects the whole manifest. The later lookups can then rely on both keys being
    // there.
    for (const auto& [name, entry] : platforms.items()) {
      if (!entry.is_object()) throw UpdateError("invalid type for platform " + name);
      if (!entry.contains("url")) throw UpdateError("missing field `url` for platform " + name);
      if (!entry.contains("signature")) {
        throw UpdateError("missing field `signature` for platform " + name);
      }
    }
    for (const auto& target : targets) {
      if (!platforms.contains(target)) continue;
      record.target = target;
      record.url = downloadUrl(platforms[target]["url"], insecureTransport);
      record.signature = signatureText(platforms[target]["signature"]);
      break;
    }
  } else {
    if (!manifest.contains("url"))
      throw UpdateError("the `url` field was not set on the updater response");
    if (!manifest.contains("signature")) {
      throw UpdateError("the `signature` field was not set on the updater response");
    }
    record.url = downloadUrl(manifest["url"], insecureTransport);
    record.signature = signatureText(manifest["signature"]);
    // The top-level form names no platform, so the preferred target is recorded; otherwise the
    // empty-target check below would reject it.
    if (!targets.empty()) record.target = targets.front();
  }
  // Decided before the versions are compared: a manifest without this system's package is a
  // fault of the feed whatever it offers.
  if (record.target.empty()) {
    throw UpdateError("None of the fallback platforms `" + quotedList(targets) +
                      "` were found in the response `platforms` object");
  }
  return record;
}

std::optional<UpdateRecord> checkForUpdate(const UpdaterSettings& settings,
                                           const std::string& currentVersion, AbortSignal* signal) {
  if (settings.endpoints.empty()) throw UpdateError("Updater does not have any endpoints set.");
  auto current = parseSemVer(currentVersion);
  if (!current)
    throw UpdateError("the running version " + currentVersion + " is not a semantic version");

  // Holds the latest failure; a later one replaces an earlier one.
  std::optional<std::string> remembered;
  for (const auto& endpoint : settings.endpoints) {
    api::HttpRequest request;
    request.url = endpoint;
    request.headers = {{"Accept", "application/json"}, {"User-Agent", userAgent(currentVersion)}};
    request.maxRedirects = 5;
    api::HttpResponse response;
    try {
      response = api::performHttp(request, signal);
    } catch (const std::exception& e) {
      remembered = e.what();
      continue;
    }
    // 204 means the feed has nothing to offer, which ends the search without asking further
    // endpoints. Other statuses outside the ok range move on and leave no message of their own.
    if (response.status == 204) return std::nullopt;
    if (!response.ok()) continue;
    Json manifest;
    try {
      manifest = Json::parse(response.body);
    } catch (const std::exception& e) {
      // Thrown outside the try block below, so a body that isn't JSON ends the whole check rather
      // than moving to the next endpoint.
      throw UpdateError(std::string("error decoding response body: ") + e.what());
    }
    try {
      UpdateRecord record =
          readManifest(manifest, targetNames(), *current, settings.insecureTransport);
      // An equal or older version is an answer too: running 0.13.0 and offered 0.13.0 gives no
      // update, and later endpoints aren't asked.
      if (compareSemVer(record.version, *current) <= 0) return std::nullopt;
      return record;
    } catch (const UpdateError& e) {
      remembered = e.what();
    }
  }
  if (remembered) throw UpdateError(*remembered);
  // Reached when every endpoint answered with a status that isn't ok, so there is no specific
  // message to pass on.
  throw UpdateError("Could not fetch a valid release JSON from the remote");
}

// No update becomes JSON null. Otherwise all four keys are present, with missing notes or date as
// empty strings, so a reader needn't test for them.
Json updateInfoJson(const std::optional<UpdateRecord>& record) {
  if (!record) return Json(nullptr);
  Json info = Json::object();
  info["version"] = record->version.text();
  info["current_version"] = record->currentVersion;
  info["notes"] = record->notes.value_or("");
  info["date"] = record->date.value_or("");
  return info;
}

}  // namespace rk::update
