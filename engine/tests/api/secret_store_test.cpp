#include "api/secret_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "api/auth.h"

namespace rk::api {
namespace {

namespace fs = std::filesystem;

class SecretStoreFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("rk-secret-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  SecretStore store() { return SecretStore({dir_ / "config", false}); }
  static unsigned mode(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
  }
  fs::path dir_;
};

TEST_F(SecretStoreFile, KeepsTheSecretInAFileOnlyTheUserCanRead) {
  auto s = store();
  EXPECT_FALSE(s.load().has_value());
  ASSERT_TRUE(s.save(std::string("tok-123")));
  EXPECT_EQ(s.backend(), SecretStore::Backend::File);
  EXPECT_EQ(mode(s.fallbackFile()), 0600u);
  EXPECT_EQ(mode(dir_ / "config"), 0700u);
  EXPECT_EQ(store().load(), "tok-123");
  // No temporary sibling is left beside it.
  int files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_ / "config")) ++files;
  EXPECT_EQ(files, 1);

  ASSERT_TRUE(s.save(std::nullopt));
  EXPECT_FALSE(fs::exists(s.fallbackFile()));
  EXPECT_FALSE(store().load().has_value());
}

TEST_F(SecretStoreFile, AFileOthersCouldReadIsNarrowedAndASymlinkIsNotFollowed) {
  auto s = store();
  ASSERT_TRUE(s.save(std::string("tok")));
  ::chmod(s.fallbackFile().c_str(), 0644);
  EXPECT_EQ(s.load(), "tok");
  EXPECT_EQ(mode(s.fallbackFile()), 0600u);

  fs::remove(s.fallbackFile());
  std::ofstream(dir_ / "elsewhere") << "planted";
  fs::create_symlink(dir_ / "elsewhere", s.fallbackFile());
  EXPECT_FALSE(s.load().has_value());
}

TEST_F(SecretStoreFile, AuthSessionTrimsPersistsAndForgetsOnAddressChange) {
  auto s = store();
  {
    AuthSession auth(&s);
    EXPECT_TRUE(auth.authHeaders().empty());
    auth.setAccessSecret("  tok-9 \n");
    ASSERT_EQ(auth.authHeaders().size(), 1u);
    EXPECT_EQ(auth.authHeaders()[0].second, "Bearer tok-9");
  }
  AuthSession reloaded(&s);
  EXPECT_EQ(reloaded.getAccessSecret(), "tok-9");
  int failures = 0;
  auto off = reloaded.onAuthFailure([&] { ++failures; });
  reloaded.apiBaseChanged();
  EXPECT_FALSE(reloaded.getAccessSecret().has_value());
  EXPECT_EQ(failures, 1);
  EXPECT_FALSE(store().load().has_value());
  reloaded.setAccessSecret("   ");  // blank means signed out
  EXPECT_FALSE(reloaded.getAccessSecret().has_value());
  off();
}

}  // namespace
}  // namespace rk::api

namespace rk::api {
namespace {

// A keyring that does not answer at sign-out (here: a session bus nobody listens on) must not
// let the secret come back at the next start: the file is removed and the sign-out is marked.
TEST(SecretStoreKeyring, ASignOutTheKeyringMissedStaysSignedOut) {
  const fs::path dir =
      fs::temp_directory_path() / ("rk-secret-keyring-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  const char* before = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string saved = before ? before : "";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);
  SecretStore keyring({dir, true});
  ASSERT_TRUE(keyring.save(std::string("token-a")));  // lands in the file
  EXPECT_EQ(keyring.load(), "token-a");
  EXPECT_TRUE(keyring.save(std::nullopt));
  EXPECT_FALSE(fs::exists(keyring.fallbackFile()));
  EXPECT_TRUE(fs::exists(keyring.signedOutMarker()));
  EXPECT_EQ(SecretStore({dir, true}).load(), std::nullopt);
  // A file-only run afterwards sees the sign-out too; a new sign-in clears the mark.
  EXPECT_EQ(SecretStore({dir, false}).load(), std::nullopt);
  ASSERT_TRUE(keyring.save(std::string("token-b")));
  EXPECT_FALSE(fs::exists(keyring.signedOutMarker()));
  EXPECT_EQ(SecretStore({dir, false}).load(), "token-b");
  if (before) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
  } else {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace rk::api
