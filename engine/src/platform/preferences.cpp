/*
 * Keeps text preferences in a map, mirrors them to one JSON file and offers them as two commands.
 * Loading filters the file down to known keys with text values. A change copies the map, edits and
 * writes the copy, and only then swaps it in, so a failed write leaves memory as it was. One mutex
 * guards the map, the owners and the load error. A change that arrives as a command goes either to
 * the key's owner or to a plain write, and a successful one is announced before it is answered.
 */
#include "platform/preferences.h"

#include <array>
#include <string_view>

#include "ipc/ipc.h"
#include "lib/atomic_write.h"
#include "lib/json.h"
#include "lib/json_file.h"
#include "lib/local_fs.h"

namespace rk {

namespace {

constexpr std::array<std::string_view, 7> kExactKeys = {
    "tavro.api_base", "tavro.mcp.enabled", "tavro.export_dir", "tavro.session",
    "tavro-panes-v1", "tavro-sections-v1", "tavro:libview",
};
constexpr std::string_view kPanelLayoutPrefix = "panel-layout:";
constexpr std::string_view kSecretKey = "tavro.access_secret";
constexpr std::size_t kMaxKeyLength = 128;

bool knownKey(const std::string& key) {
  for (auto k : kExactKeys) {
    if (key == k) return true;
  }
  // The bare prefix is refused. It is 13 characters long, so 1 to 115 characters may follow it.
  return key.size() > kPanelLayoutPrefix.size() && key.size() <= kMaxKeyLength &&
         key.compare(0, kPanelLayoutPrefix.size(), kPanelLayoutPrefix) == 0;
}

}  // namespace

Preferences::Preferences(std::filesystem::path dataDir) : file_(dataDir / "preferences.json") {
  load();
}

void Preferences::checkKey(const std::string& key) {
  // The secret's key is not in the known list and would be refused below anyway; testing it first
  // gives the caller the specific reason.
  if (key == kSecretKey) {
    throw PreferenceError("The access secret is kept in the secret store, never in preferences.");
  }
  if (!knownKey(key)) throw PreferenceError("Unknown preference key: " + key + ".");
}

void Preferences::load() {
  LocalFs fs;
  std::lock_guard lock(mu_);
  values_.clear();
  loadError_.clear();
  // A file that is not a record is moved aside; one holding a known key with a value of the wrong
  // type keeps a copy of its bytes aside, since that value is dropped at the next write. Keys we
  // no longer keep are dropped on the next write too.
  auto shape = [](Json& doc) {
    if (!doc.is_object()) return DocumentFit::Unusable;
    for (auto it = doc.begin(); it != doc.end(); ++it) {
      if (knownKey(it.key()) && !it.value().is_string()) return DocumentFit::Repaired;
    }
    return DocumentFit::Whole;
  };
  Json doc;
  try {
    doc = readDocument(fs, file_.generic_string(), Json::object(), shape).value;
  } catch (const std::exception& e) {
    // The map stays empty here. Keeping the text makes persist refuse to write, otherwise the next
    // change would replace the unread file with almost nothing.
    loadError_ = e.what();
    return;
  }
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    if (it.value().is_string() && knownKey(it.key())) values_[it.key()] = it.value();
  }
}

std::optional<std::string> Preferences::get(const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

std::map<std::string, std::string> Preferences::all() const {
  std::lock_guard lock(mu_);
  return values_;
}

// Takes no lock itself: set and remove call it while holding mu_, which is not recursive.
void Preferences::persist(const std::map<std::string, std::string>& values) const {
  if (!loadError_.empty()) {
    throw FsError("preferences were not saved because " + file_.generic_string() +
                  " could not be read: " + loadError_);
  }
  Json doc = Json::object();
  for (const auto& [k, v] : values) doc[k] = v;
  writeFileAtomically(file_, dumpText(doc, 2) + "\n");
}

void Preferences::set(const std::string& key, const std::string& value) {
  checkKey(key);
  std::lock_guard lock(mu_);
  auto next = values_;
  next[key] = value;
  persist(next);
  values_ = std::move(next);
}

void Preferences::remove(const std::string& key) {
  checkKey(key);
  std::lock_guard lock(mu_);
  // Removing an absent key succeeds without touching the file, even when the file could not be
  // loaded.
  if (!values_.count(key)) return;
  auto next = values_;
  next.erase(key);
  persist(next);
  values_ = std::move(next);
}

void Preferences::setOwner(const std::string& key, Owner owner) {
  checkKey(key);
  std::lock_guard lock(mu_);
  owners_[key] = std::move(owner);
}

Preferences::Owner Preferences::owner(const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = owners_.find(key);
  // Returned as a copy so that the caller runs it without the lock, which leaves the owner free to
  // call get or set. A key with no owner gives an empty function, which tests false.
  return it == owners_.end() ? Owner() : it->second;
}

void registerPreferenceCommands(ipc::CommandRouter& router, ipc::EventHub& events,
                                Preferences& preferences) {
  router.add("prefs_get_all", [&preferences](ipc::Call, ipc::Responder respond) {
    Json out = Json::object();
    for (const auto& [k, v] : preferences.all()) out[k] = v;
    respond(std::move(out));
  });
  router.add("prefs_set", [&preferences, &events](ipc::Call call, ipc::Responder respond) {
    const Json& args = call.args;
    if (!args.is_object() || !args.contains("key") || !args["key"].is_string()) {
      respond(ipc::CommandError{"prefs_set needs a text `key`.", true});
      return;
    }
    const std::string key = args["key"].get<std::string>();
    // A missing value counts as null, so it removes the preference.
    const Json value = args.contains("value") ? args["value"] : Json(nullptr);
    if (!value.is_string() && !value.is_null()) {
      respond(ipc::CommandError{"prefs_set needs a text `value`, or null to remove it.", true});
      return;
    }
    try {
      // Checked before the owner is looked up, since the owner's path does not go through set or
      // remove and their own checks.
      Preferences::checkKey(key);
    } catch (const TavroError& e) {
      respond(ipc::CommandError{e.userMessage(), e.expected()});
      return;
    }
    if (auto owner = preferences.owner(key)) {
      std::optional<std::string> text;
      if (value.is_string()) text = value.get<std::string>();
      // The owner may answer after this handler has returned, so the key and the responder are
      // captured by copy. The event carries what the owner stored, which may differ from the value
      // sent.
      owner(std::move(text), [&events, key, respond](ipc::CommandResult result) {
        if (const auto* stored = std::get_if<Json>(&result)) {
          events.emit("preferences_changed", Json{{"key", key}, {"value", *stored}});
          respond(Json(nullptr));
        } else {
          respond(std::move(result));
        }
      });
      return;
    }
    try {
      if (value.is_null()) {
        preferences.remove(key);
      } else {
        preferences.set(key, value.get<std::string>());
      }
    } catch (const TavroError& e) {
      respond(ipc::CommandError{e.userMessage(), e.expected()});
      return;
    }
    // Reached only when the store accepted the change. Removing a key that was not there also gets
    // here and is announced with null.
    events.emit("preferences_changed", Json{{"key", key}, {"value", value}});
    respond(Json(nullptr));
  });
}

}  // namespace rk
