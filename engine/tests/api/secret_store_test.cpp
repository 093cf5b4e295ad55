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
