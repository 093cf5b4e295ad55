// The one resolver of the user's folders: only absolute values count, and without a usable $HOME
// the password database names the home (never the current folder, never nothing at all).
#include "lib/user_folders.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

namespace rk {
namespace {

namespace fs = std::filesystem;

// Sets or unsets environment variables for one case and puts them back afterwards.
class ScopedEnv {
 public:
  void set(const char* name, const std::optional<std::string>& value) {
    // Only the first set of a name records the old value. Saving again on a second set would store
    // the test's own value, and the destructor would then restore that.
    if (!saved_.count(name)) {
      const char* old = std::getenv(name);
      // nullopt records that the variable was unset, which is kept apart from set but empty so
      // that each is restored as it was.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// Reads the home from the password database without looking at $HOME, giving the fallback rows
// their expected value; an empty path means there is no usable entry.
fs::path accountHome() {
  const passwd* entry = ::getpwuid(::getuid());
  return entry && entry->pw_dir ? fs::path(entry->pw_dir) : fs::path();
}

TEST(UserFolders, HomeComesFromAnAbsoluteHomeElseThePasswordDatabase) {
  const fs::path account = accountHome();
  ASSERT_FALSE(account.empty());
  struct Case {
    const char* what;
    std::optional<std::string> home;
    fs::path expected;
  } cases[] = {
      {"unset", std::nullopt, account},
      {"empty", "", account},
      {"relative", "some/where", account},
      {"dot", ".", account},
      {"absolute", "/srv/me", "/srv/me"},
      {"absolute with a trailing slash", "/srv/me/", "/srv/me"},
      {"absolute with dots", "/srv/x/../me", "/srv/me"},
  };
  for (const auto& c : cases) {
    // Declared inside the loop so that each row's environment is put back before the next row
    // starts.
    ScopedEnv env;
    env.set("HOME", c.home);
    // Cleared so that the three folders derive from home; a value set on the machine running the
    // test would otherwise take over.
    for (const char* xdg : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
      env.set(xdg, std::nullopt);
    }
    const auto folders = userFolders();
    EXPECT_EQ(folders.home, c.expected) << c.what;
    EXPECT_EQ(folders.data, c.expected / ".local/share") << c.what;
    EXPECT_EQ(folders.config, c.expected / ".config") << c.what;
    EXPECT_EQ(folders.cache, c.expected / ".cache") << c.what;
  }
}

TEST(UserFolders, BaseDirectoriesAndDownloadsFollowTheirSettingsWhenAbsolute) {
  const fs::path tmp = fs::temp_directory_path() / ("rk-folders-" + std::to_string(::getpid()));
  fs::create_directories(tmp / "config");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before userFolders() reads it.
  std::ofstream(tmp / "config" / "user-dirs.dirs")
      << "# written by xdg-user-dirs-update\nXDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n";
  ScopedEnv env;
  env.set("HOME", (tmp / "home").string());
  env.set("XDG_DATA_HOME", "relative/data");  // ignored: not absolute
  env.set("XDG_CONFIG_HOME", (tmp / "config").string());
  env.set("XDG_CACHE_HOME", "/var/cache/me");
  const auto folders = userFolders();
  EXPECT_EQ(folders.data, tmp / "home/.local/share");
  EXPECT_EQ(folders.config, tmp / "config");
  EXPECT_EQ(folders.cache, "/var/cache/me");
  // $HOME inside user-dirs.dirs expands to the HOME set above, so "$HOME/Fetched" becomes
  // tmp/home/Fetched even though that home folder is never created.
  EXPECT_EQ(folders.downloads, tmp / "home/Fetched");
  fs::remove_all(tmp);
}

}  // namespace
}  // namespace rk
