// Every persistent preference of the program, the engine's and the UI's, in `preferences.json` in
// the data folder. The UI server's port (and so the page's origin) changes at every launch, so the
// page's own storage would forget them; the page keeps a synchronous copy and writes back through
// `prefs_set`. Only known keys are kept; the access secret never is (it lives in the secret store).
#pragma once
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "ipc/ipc.h"
#include "lib/errors.h"

namespace rk {

// A refused preference key. Expected: the caller asked for something that is not kept here.
class PreferenceError : public TavroError {
 public:
  explicit PreferenceError(const std::string& message)
      : TavroError("preference_refused", message, true) {}
};

class Preferences {
 public:
  // Reads `<dataDir>/preferences.json`. A file that does not parse is moved aside and the
  // preferences start empty; a file that cannot be read leaves the store unable to write (so the
  // unread values are never overwritten) until it is reloaded.
  explicit Preferences(std::filesystem::path dataDir);

  // Throws PreferenceError when the key is not one of ours.
  static void checkKey(const std::string& key);

  std::optional<std::string> get(const std::string& key) const;
  std::map<std::string, std::string> all() const;
  // Writes the file atomically before answering; throws PreferenceError for a refused key and
  // FsError when the file cannot be written (the value in memory is then unchanged).
  void set(const std::string& key, const std::string& value);
  void remove(const std::string& key);

  const std::filesystem::path& file() const { return file_; }

  // A key whose changes its owner applies (checked, normalised, with their consequences) instead
  // of a plain write. `prefs_set` hands it the value (nothing = remove); the owner answers through
  // `respond`, from any thread, with the value now stored (a text or null) or an error.
  using Owner = std::function<void(std::optional<std::string> value, ipc::Responder respond)>;
  void setOwner(const std::string& key, Owner owner);
  Owner owner(const std::string& key) const;

 private:
  void load();
  void persist(const std::map<std::string, std::string>& values) const;

  std::filesystem::path file_;
  mutable std::mutex mu_;
  std::map<std::string, std::string> values_;
  std::map<std::string, Owner> owners_;
  std::string loadError_;
};

// `prefs_get_all` answers every stored preference as one object; `prefs_set` with `key` and
// `value` (a text, or null to remove) stores it (through the key's owner when it has one), emits
// `preferences_changed` {key, value: what is now stored} and answers null.
void registerPreferenceCommands(ipc::CommandRouter& router, ipc::EventHub& events,
                                Preferences& preferences);

}  // namespace rk
