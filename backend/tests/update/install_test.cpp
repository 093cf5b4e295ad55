// Installing from a loopback feed: a good package replaces the tree and starts the new version; a
// package that is tampered with, signed with another key or unsafe to unpack changes nothing.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "lib/commands/update_commands.h"
#include "support.h"
#include "update/leftovers.h"
#include "update/tar_unpack.h"

namespace rk::update {
namespace {
namespace fs = std::filesystem;
using test::TarEntry;

class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    tree = dir.path() / "app";
    test::writeAll(tree / "reelkite", "#!/bin/sh\necho old\n");
    fs::permissions(tree / "reelkite", fs::perms(0755));
    test::writeAll(tree / "VERSION", "0.12.1");
    test::writeAll(tree / "resources" / "reelkite.mcpb", "bundle");
    marker = dir.path() / "started.txt";

    host::commands::UpdateCommandContext context;
    context.settings =
        UpdaterSettings::fromJson(Json{{"endpoints", {feed.url("/updates/latest.json")}},
                                       {"pubkey", key.publicKey()},
                                       {"dangerousInsecureTransportProtocol", true}});
    context.currentVersion = "0.12.1";
    context.runtime = [](std::function<void()> work) { work(); };
    context.tree = [this] {
      return InstalledTree{tree, "reelkite", {"--no-window", "--mcp-port", "0"}};
    };
    context.endProcess = [this] { ended = true; };
    context.holdOpening = [this](bool held) { events.push_back(held ? "hold" : "allow"); };
    context.handOver.release = [this] { events.push_back("release"); };
    context.handOver.resume = [this] { events.push_back("resume"); };
    context.handOver.healthLimit = std::chrono::milliseconds(1500);
    context.resourceDir = [this] { return dir.path(); };
    host::commands::registerUpdateCommands(router, std::move(context));
  }

  // The new version: a program that writes its arguments to the marker file and confirms its
  // start the way the real program does; or another start-up script.
  std::string newPackage(std::string startUp = "") const {
    if (startUp.empty()) {
      startUp = "#!/bin/sh\necho \"$@\" > " + marker.string() +
                "\necho ok >&$REELKITE_UPDATE_HEALTH_FD\nsleep 1\n";
    }
    return test::tarGz({{"./", '5', "", 0755},
                        {"./reelkite", '0', startUp, 0755},
                        {"./VERSION", '0', "0.13.0"},
                        {"./data/", '5', "", 0755},
                        {"./data/version", '2', "../VERSION"}});
  }

  void offer(const std::string& package, const std::string& signature) {
    feed.set("/pkg.tar.gz", {200, package});
    feed.set("/updates/latest.json", {200, Json{{"version", "0.13.0"},
                                                {"url", feed.url("/pkg.tar.gz")},
                                                {"signature", signature}}
                                               .dump()});
  }

  ipc::CommandResult install() {
    ipc::CommandResult result;
    router.dispatch(ipc::Call{"install_update", Json::object(), {}, 0},
                    [&](ipc::CommandResult r) { result = std::move(r); });
    return result;
  }

  std::string failure() {
    auto result = install();
    if (auto* error = std::get_if<ipc::CommandError>(&result)) return error->message;
    return "no failure";
  }

  // The tree as it was, and nothing left beside it.
  void expectUntouched() {
    EXPECT_EQ(test::readAll(tree / "VERSION"), "0.12.1");
    EXPECT_EQ(test::readAll(tree / "reelkite"), "#!/bin/sh\necho old\n");
    std::vector<std::string> siblings;
    for (const auto& e : fs::directory_iterator(dir.path()))
      siblings.push_back(e.path().filename());
    EXPECT_EQ(siblings, std::vector<std::string>{"app"});
    EXPECT_FALSE(ended);
  }

  test::TempDir dir;
  fs::path tree;
  fs::path marker;
  test::LoopbackServer feed;
  test::TestKey key;
  ipc::CommandRouter router;
  bool ended = false;
  std::vector<std::string> events;  // hand-over calls, in order
};

TEST_F(Install, AGoodPackageIsInstalledAndTheNewVersionStarted) {
  const std::string package = newPackage();
  offer(package, key.sign(package));
  auto result = install();
  ASSERT_TRUE(std::holds_alternative<Json>(result)) << std::get<ipc::CommandError>(result).message;
  EXPECT_TRUE(ended);
  // Opening stays refused through the end of this process.
  EXPECT_EQ(events, (std::vector<std::string>{"hold", "release"}));
  EXPECT_EQ(test::readAll(tree / "VERSION"), "0.13.0");
  EXPECT_EQ(test::readAll(tree / "data" / "version"), "0.13.0");
  EXPECT_EQ(feed.accept("/pkg.tar.gz"), "application/octet-stream");
  // The old tree is gone; only the installed one remains.
  std::vector<std::string> siblings;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    if (e.path() != marker) siblings.push_back(e.path().filename());
  }
  EXPECT_EQ(siblings, std::vector<std::string>{"app"});
  // The new program runs on its own, with this run's start-up arguments.
  for (int i = 0; i < 100 && test::readAll(marker).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(test::readAll(marker), "--no-window --mcp-port 0\n");
}

// The check and the download say nothing of the user: run from a home named as a person is, under
// a login of its own, neither request's line nor headers hold the name, the login or the folder.
TEST_F(Install, TheCheckAndTheDownloadCarryNothingOfTheUser) {
  const std::string login = "zoeq";
  const fs::path home = dir.path() / "Zo\u00eb \u0141ukasz-Ortiz";
  fs::create_directories(home);
  struct Kept {
    const char* name;
    std::string value;
    bool set;
  };
  std::vector<Kept> kept;
  for (const char* name : {"HOME", "USER", "LOGNAME"}) {
    const char* v = std::getenv(name);
    kept.push_back({name, v ? v : "", v != nullptr});
  }
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("USER", login.c_str(), 1);
  ::setenv("LOGNAME", login.c_str(), 1);
  const std::string package = newPackage();
  offer(package, key.sign(package));
  ipc::CommandResult checked;
  router.dispatch(ipc::Call{"check_for_update", Json::object(), {}, 0},
                  [&](ipc::CommandResult r) { checked = std::move(r); });
  const auto installed = install();
  for (const Kept& k : kept) {
    if (k.set)
      ::setenv(k.name, k.value.c_str(), 1);
    else
      ::unsetenv(k.name);
  }
  ASSERT_TRUE(std::holds_alternative<Json>(checked));
  EXPECT_EQ(std::get<Json>(checked)["version"], "0.13.0");
  ASSERT_TRUE(std::holds_alternative<Json>(installed));
  const auto heads = feed.heads();
  ASSERT_GE(heads.size(), 2u);  // the check and the download at least
  for (const std::string& head : heads) {
    for (const std::string& word : {std::string("Zo\u00eb"), std::string("\u0141ukasz"),
                                    std::string("%C5%81"), login, home.string()})
      EXPECT_EQ(head.find(word), std::string::npos) << head;
  }
}

TEST_F(Install, ANewVersionThatDoesNotConfirmItsStartIsRolledBack) {
  // It fails at once (a missing library), it hangs, or it exits cleanly without a word.
  const std::string startUps[] = {
      "#!/bin/sh\necho $$ > " + marker.string() + "\nexit 127\n",
      "#!/bin/sh\necho $$ > " + marker.string() + "\nexec sleep 30\n",
      "#!/bin/sh\necho $$ > " + marker.string() + "\n",
  };
  for (const auto& startUp : startUps) {
    events.clear();
    fs::remove(marker);
    const std::string package = newPackage(startUp);
    offer(package, key.sign(package));
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(failure(),
              "The new version did not start properly, so the previous version was restored.")
        << startUp;
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
    // It did run, is not running any more, and this version took its port back afterwards.
    const std::string pid = test::readAll(marker);
    ASSERT_FALSE(pid.empty()) << startUp;
    EXPECT_NE(::kill(std::stoi(pid), 0), 0) << startUp;
    EXPECT_EQ(events, (std::vector<std::string>{"hold", "release", "resume", "allow"}));
    fs::remove(marker);
    expectUntouched();
  }
}

TEST_F(Install, RefusedPackagesChangeNothing) {
  const std::string good = newPackage();
  std::string tampered = good;
  tampered[tampered.size() / 2] ^= 0x20;
  const std::string html = "<html><body>Not the package</body></html>";
  const std::string noProgram = test::tarGz({{"./VERSION", '0', "0.13.0"}});
  const std::string nested = test::tarGz({{"./bin/reelkite", '0', "#!/bin/sh\n", 0755}});
  const std::string escaping = test::tarGz({{"./reelkite", '0', "x", 0755}, {"../evil", '0', "x"}});
  test::TestKey other;

  struct Case {
    const char* what;
    std::string package;
    std::string signature;
    std::string text;
  };
  const Case cases[] = {
      {"tampered", tampered, key.sign(good), "The signature verification failed"},
      {"legacy signature, tampered", tampered, key.sign(good, false),
       "The signature verification failed"},
      {"an html page", html, key.sign(good), "The signature verification failed"},
      {"another key", good, other.sign(good),
       "The signature was created with a different key than the one provided"},
      {"not a signature", good, test::TestKey().publicKey(), "Invalid encoding in minisign data"},
      {"signed, not an archive", html, key.sign(html), "invalid updater binary format"},
      {"no program", noProgram, key.sign(noProgram),
       "binary for the current target not found in the archive"},
      {"program only in a folder", nested, key.sign(nested),
       "binary for the current target not found in the archive"},
      {"an entry outside the tree", escaping, key.sign(escaping),
       "the update archive has an entry outside the new tree (../evil)"},
  };
  for (const auto& c : cases) {
    events.clear();
    offer(c.package, c.signature);
    EXPECT_EQ(failure(), c.text) << c.what;
    expectUntouched();
    EXPECT_EQ(events, (std::vector<std::string>{"hold", "allow"})) << c.what;
  }
  EXPECT_FALSE(fs::exists(dir.path().parent_path() / "evil"));

  feed.set(
      "/updates/latest.json",
      {200,
       Json{{"version", "0.13.0"}, {"url", feed.url("/gone.tar.gz")}, {"signature", "s"}}.dump()});
  EXPECT_EQ(failure(), "`Download request failed with status: 404 Not Found`");
  feed.set("/updates/latest.json", {204, ""});
  EXPECT_EQ(failure(), "no update available");
  expectUntouched();

  // A program that is not in a folder of its own (a bare copy in a shared folder) never swaps it.
  offer(good, key.sign(good));
  fs::remove_all(tree / "resources");
  EXPECT_EQ(failure(), "this copy is not in its own application folder (" + tree.string() +
                           "), so it cannot replace itself");
  EXPECT_EQ(test::readAll(tree / "VERSION"), "0.12.1");
}

TEST_F(Install, LeftoversOfACutShortSwapAreRemovedUnlessSomeoneHoldsThem) {
  for (const char* name : {".app.update-a1", ".app.update-b2", ".other.update-c3", "app-copy"}) {
    test::writeAll(dir.path() / name / "lib" / "old.so", "previous");
  }
  test::writeAll(dir.path() / ".app.update-file", "not a tree");
  UniqueFd held = holdFolder(dir.path() / ".app.update-b2");
  ASSERT_TRUE(held.valid());
  // A second hold, as another process's install would take, is refused while the first lasts.
  EXPECT_FALSE(holdFolder(dir.path() / ".app.update-b2").valid());

  EXPECT_EQ(removeUpdateLeftovers(tree, kSkipHeld), 1);
  EXPECT_FALSE(fs::exists(dir.path() / ".app.update-a1"));
  EXPECT_TRUE(fs::exists(dir.path() / ".app.update-b2"));
  for (const char* kept : {".other.update-c3", "app-copy", ".app.update-file", "app"}) {
    EXPECT_TRUE(fs::exists(dir.path() / kept)) << kept;
  }
  // An install in progress finds the tree held and refuses to start a second swap of it.
  UniqueFd treeHeld = holdFolder(tree);
  const std::string package = newPackage();
  offer(package, key.sign(package));
  EXPECT_EQ(failure(), "an update is already being installed");
  treeHeld.reset();
  held.reset();
  EXPECT_EQ(removeUpdateLeftovers(tree, kSkipHeld), 1);
  EXPECT_FALSE(fs::exists(dir.path() / ".app.update-b2"));
}

TEST(Unpack, RefusesEntriesThatLandOutsideTheTree) {
  const std::pair<std::vector<TarEntry>, std::string> cases[] = {
      {{{"../evil", '0', "x"}}, "../evil"},
      {{{"a/../../evil", '0', "x"}}, "a/../../evil"},
      {{{"/tmp/rk-abs-evil", '0', "x"}}, "/tmp/rk-abs-evil"},
      {{{"out", '2', "/etc"}}, "(out)"},
      {{{"out", '2', "../.."}}, "(out)"},
      {{{"d/", '5', ""}, {"out", '2', "d/../.."}}, "(out)"},
      // A link reached through another link: "a" is the tree itself, so "a/b -> .." leaves it.
      {{{"a", '2', "."}, {"a/b", '2', ".."}}, "(a/b)"},
      {{{"hard", '1', "../outside"}}, "(hard)"},
      {{{"tty", '3', ""}}, "(tty)"},
  };
  for (const auto& [entries, name] : cases) {
    test::TempDir dir;
    test::writeAll(dir.path() / "pkg.tar.gz", test::tarGz(entries));
    fs::create_directory(dir.path() / "new");
    try {
      unpackTarGz(dir.path() / "pkg.tar.gz", dir.path() / "new");
      ADD_FAILURE() << name << " was unpacked";
    } catch (const UpdateError& e) {
      EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(dir.path() / "evil"));
    EXPECT_FALSE(fs::exists("/tmp/rk-abs-evil"));
  }

  // Links that stay inside are kept, and set-id bits are dropped.
  test::TempDir dir;
  test::writeAll(dir.path() / "pkg.tar.gz", test::tarGz({{"bin/tool", '0', "t", 04755},
                                                         {"lib/x", '0', "x"},
                                                         {"bin/x", '2', "../lib/x"},
                                                         {"bin/same", '1', "lib/x"}}));
  fs::create_directory(dir.path() / "new");
  unpackTarGz(dir.path() / "pkg.tar.gz", dir.path() / "new");
  EXPECT_EQ(test::readAll(dir.path() / "new/bin/x"), "x");
  EXPECT_EQ(test::readAll(dir.path() / "new/bin/same"), "x");
  EXPECT_EQ(fs::status(dir.path() / "new/bin/tool").permissions(), fs::perms(0755));
}

}  // namespace
}  // namespace rk::update
