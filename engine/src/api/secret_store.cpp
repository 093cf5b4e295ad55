#include "api/secret_store.h"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "lib/atomic_write.h"
#include "lib/user_folders.h"

namespace rk::api {

namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {
      "app.reelkite.AccessSecret",
      SECRET_SCHEMA_NONE,
      {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &s;
}

constexpr const char* kPurpose = "access_secret";

bool writeAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

SecretStore::SecretStore(Options options)
    : dir_(options.fallbackDir.empty() ? defaultDir() : options.fallbackDir),
      useSecretService_(options.useSecretService) {}

std::filesystem::path SecretStore::defaultDir() {
  // Never relative to wherever the program was started: without a known home there is no file.
  const auto config = userFolders().config;
  return config.empty() ? std::filesystem::path() : config / "ReelKite";
}

// Without a session bus libsecret would try to start one; a headless run has no Secret Service
// to find, so it goes straight to the file.
bool SecretStore::secretServiceUsable() const {
  if (!useSecretService_) return false;
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return bus && *bus;
}

// A keyring that could not be cleared at sign-out may answer again at the next start with the
// old secret: the marker file says the user signed out, so that secret is cleared then instead of
// coming back.
bool SecretStore::clearKeyring() {
  GError* error = nullptr;
  secret_password_clear_sync(schema(), nullptr, &error, "purpose", kPurpose, nullptr);
  if (!error) return true;
  g_error_free(error);
  return false;
}

std::optional<std::string> SecretStore::load() {
  std::error_code ec;
  const bool signedOut = !dir_.empty() && std::filesystem::exists(signedOutMarker(), ec);
  if (secretServiceUsable()) {
    if (signedOut) {
      if (clearKeyring()) std::filesystem::remove(signedOutMarker(), ec);
      backend_ = Backend::SecretService;
      return std::nullopt;
    }
    GError* error = nullptr;
    gchar* value =
        secret_password_lookup_sync(schema(), nullptr, &error, "purpose", kPurpose, nullptr);
    if (!error) {
      backend_ = Backend::SecretService;
      if (value) {
        std::string out(value);
        secret_password_free(value);
        return out;
      }
      // Nothing in the keyring: a secret written while no Secret Service ran may sit in the file.
      return loadFile();
    }
    g_error_free(error);
  }
  backend_ = Backend::File;
  if (signedOut) return std::nullopt;
  return loadFile();
}

bool SecretStore::save(const std::optional<std::string>& secret) {
  std::error_code ec;
  if (!secret) {
    // Both places are cleared; a keyring that does not answer leaves the marker behind, so its
    // copy is never read back (and is cleared when it answers again).
    const bool keyring = !secretServiceUsable() || clearKeyring();
    const bool file = saveFile(std::nullopt);
    bool marked = keyring;
    if (!keyring) marked = writeMarker();
    backend_ = secretServiceUsable() && keyring ? Backend::SecretService : Backend::File;
    if (keyring && !dir_.empty()) std::filesystem::remove(signedOutMarker(), ec);
    return file && marked;
  }
  if (secretServiceUsable()) {
    GError* error = nullptr;
    secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "ReelKite access secret",
                               secret->c_str(), nullptr, &error, "purpose", kPurpose, nullptr);
    if (!error) {
      backend_ = Backend::SecretService;
      // The keyring holds it now: leave no copy in a file.
      saveFile(std::nullopt);
      if (!dir_.empty()) std::filesystem::remove(signedOutMarker(), ec);
      return true;
    }
    g_error_free(error);
  }
  backend_ = Backend::File;
  const bool ok = saveFile(secret);
  if (ok) std::filesystem::remove(signedOutMarker(), ec);
  return ok;
}

bool SecretStore::writeMarker() {
  if (dir_.empty()) return false;
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
  const int fd = ::open(signedOutMarker().c_str(),
                        O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  return (::close(fd) == 0) && ok;
}

std::optional<std::string> SecretStore::loadFile() {
  if (dir_.empty()) return std::nullopt;
  int fd = ::open(fallbackFile().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return std::nullopt;
  }
  // A copy restored from a backup may have come back readable by others; narrow it again.
  if ((st.st_mode & 077) != 0) ::fchmod(fd, 0600);
  std::string data;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) data.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  while (!data.empty() && (data.back() == '\n' || data.back() == '\r')) data.pop_back();
  if (data.empty()) return std::nullopt;
  return data;
}

// Written atomically: a temporary sibling created 0600 from the start (never briefly readable by
// others), synced, then renamed over the target.
bool SecretStore::saveFile(const std::optional<std::string>& secret) {
  if (dir_.empty()) return false;
  std::error_code ec;
  const auto target = fallbackFile();
  if (!secret) {
    std::filesystem::remove(target, ec);
    return !ec;
  }
  std::filesystem::create_directories(dir_, ec);
  if (ec) return false;
  ::chmod(dir_.c_str(), 0700);
  const auto tmp = dir_ / (".access_secret.tmp-" + randomTempSuffix());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, *secret) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(tmp.c_str(), target.c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

}  // namespace rk::api
