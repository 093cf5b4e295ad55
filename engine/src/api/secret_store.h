// Where the access secret (the signed-in user's bearer token) rests between runs: the desktop's
// keyring (Secret Service, through libsecret) when a session bus is there and the keyring answers;
// otherwise, and whenever a keyring call fails, a plain-text file only the user can read (0600, in
// a 0700 folder), so anything running as that user can read it. The secret is never logged and
// never sent to the page.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace rk::api {

class SecretStore {
 public:
  enum class Backend { SecretService, File };

  struct Options {
    // The folder of the fallback file; defaultDir() when empty.
    std::filesystem::path fallbackDir;
    // False keeps to the file (tests, and sessions without a bus).
    bool useSecretService = true;
  };

  SecretStore() : SecretStore(Options{}) {}
  explicit SecretStore(Options options);

  // The stored secret, or nothing (also when the store cannot be read).
  std::optional<std::string> load();
  // Stores the secret, or removes it for nothing. False when it could not be written or removed.
  // A keyring that cannot be cleared counts as removed once a marker file says the user signed
  // out: its copy never loads again and is cleared when the keyring answers. The caller keeps its
  // in-memory value either way.
  bool save(const std::optional<std::string>& secret);

  // Which backend the last load or save used.
  Backend backend() const { return backend_; }
  std::filesystem::path fallbackFile() const { return dir_ / "access_secret"; }
  std::filesystem::path signedOutMarker() const { return dir_ / "signed_out"; }

  // $XDG_CONFIG_HOME/ReelKite (default ~/.config/ReelKite); empty without a known home, and then
  // nothing is kept in a file.
  static std::filesystem::path defaultDir();

 private:
  bool secretServiceUsable() const;
  bool clearKeyring();
  bool writeMarker();
  std::optional<std::string> loadFile();
  bool saveFile(const std::optional<std::string>& secret);

  std::filesystem::path dir_;
  bool useSecretService_;
  Backend backend_ = Backend::File;
};

}  // namespace rk::api
