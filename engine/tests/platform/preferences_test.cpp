/*
 * Exercises the preference store against a real folder on disk, then its commands through a router
 * and event hub, and last the platform detection. The store tests write through one Preferences
 * object and judge the outcome from a second one opened on the same folder, or from the files left
 * there, so they check what was persisted and not just what is in memory. The command test records
 * events and replies in one list to prove their order.
 */
#include "platform/preferences.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "ipc/ipc.h"
#include "lib/fs_like.h"
#include "lib/json.h"
#include "platform/platform.h"

namespace rk {
namespace {

namespace fs = std::filesystem;

struct PrefsFixture : ::testing::Test {
  fs::path dir;
  void SetUp() override {
    // Process id and test name together keep tests running at the same time out of each other's
    // folders.
    dir = fs::temp_directory_path() /
          ("rk-prefs-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what a killed run may have left under the same name. The folder is not created here,
    // so a test that plants a file must create it first.
    fs::remove_all(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string fileText() {
    std::ifstream in(dir / "preferences.json");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

TEST_F(PrefsFixture, KeepsOnlyKnownKeysAndPersistsThem) {
  Preferences prefs(dir);
  prefs.set("tavro.api_base", "http://127.0.0.1:9/");
  prefs.set("panel-layout:tavro-layout-v3", "[30,70]");
  prefs.set("tavro:libview", "grid");
  // Near misses of the accepted keys: an unknown name after a known prefix, a prefix with nothing
  // after it, and the empty key.
  for (const char* refused : {"tavro.access_secret", "other", "panel-layout:", "tavro.", ""}) {
    EXPECT_THROW(prefs.set(refused, "x"), PreferenceError) << refused;
  }
  EXPECT_EQ(fileText().find("access_secret"), std::string::npos);
  prefs.remove("tavro:libview");

  Preferences again(dir);
  EXPECT_EQ(again.get("tavro.api_base"), "http://127.0.0.1:9/");
  EXPECT_EQ(again.get("tavro:libview"), std::nullopt);
  // Three keys were set and one removed, so two come back from disk.
  EXPECT_EQ(again.all().size(), 2u);
  for (const auto& entry : fs::directory_iterator(dir)) {
    EXPECT_EQ(entry.path().filename(), "preferences.json");  // no temporary file left
  }
}

TEST_F(PrefsFixture, CorruptFileIsKeptAsideAndUnreadableFileIsNeverOverwritten) {
  fs::create_directories(dir);
  std::ofstream(dir / "preferences.json") << "{oops";
  Preferences prefs(dir);
  EXPECT_TRUE(prefs.all().empty());
  int aside = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    // rfind with position 0 matches only at the start of the name, and the comparison adds 1 for
    // each file set aside.
    aside += entry.path().filename().string().rfind("preferences.json.corrupt-", 0) == 0;
  }
  EXPECT_EQ(aside, 1);

  // Something that exists but cannot be read as a file (here a folder in its place) must not be
  // replaced by the defaults on the next write.
  fs::remove(dir / "preferences.json");
  fs::create_directories(dir / "preferences.json");
  // Its survival shows that the refused write neither emptied nor replaced the folder.
  std::ofstream(dir / "preferences.json" / "inside") << "x";
  Preferences unreadable(dir);
  EXPECT_THROW(unreadable.set("tavro.session", "new"), FsError);
  EXPECT_TRUE(fs::exists(dir / "preferences.json" / "inside"));
}

// A file that parses but is not the preferences' shape keeps its bytes aside before the next
// write: moved when nothing in it can be read, copied when a known key's value is of the wrong
// type (that value is dropped by the next write).
TEST_F(PrefsFixture, FilesOfTheWrongShapeKeepTheirBytesBeforeTheNextWrite) {
  struct Row {
    std::string text;
    bool stays;  // the file itself is left in place until the next write
  };
  const Row rows[] = {{"[]", false},
                      {"\"tavro.session\"", false},
                      {R"({"tavro.session":{"token":"precious"},"tavro:libview":"grid"})", true},
                      {R"({"tavro.mcp.enabled":false})", true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / "preferences.json") << row.text;
    Preferences prefs(dir);
    // Opened before the set below, so it holds what loading the malformed file gives, not what the
    // write leaves.
    Preferences again(dir);  // a second read keeps no second copy
    prefs.set("tavro.api_base", "http://127.0.0.1:9/");
    std::vector<std::string> kept;
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.path().filename().string().rfind("preferences.json.corrupt-", 0) != 0) continue;
      std::ifstream in(entry.path());
      kept.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Comparing whole vectors checks both that exactly one copy exists and that its bytes are the
    // original ones.
    EXPECT_EQ(kept, std::vector<std::string>{row.text});
    if (row.stays) {
      // The object stored under this key is dropped on loading instead of being turned into text.
      EXPECT_EQ(again.all().count("tavro.session"), 0u);
    }
  }
}

TEST_F(PrefsFixture, CommandsAnswerAndAnnounceChangesBeforeTheReply) {
  Preferences prefs(dir);
  ipc::CommandRouter router;
  ipc::EventHub events;
  registerPreferenceCommands(router, events, prefs);
  std::vector<std::string> order;
  events.subscribe([&](const std::string& name, const Json& payload) {
    order.push_back(name + " " + payload.dump());
  });
  // Returns right after dispatch, so it relies on the reply callback having run by then; the
  // callback writes to a local by reference and must not outlive the call.
  auto call = [&](const std::string& name, Json args) {
    ipc::CommandResult result;
    router.dispatch({name, std::move(args), {}}, [&](ipc::CommandResult r) {
      order.push_back("reply");
      result = std::move(r);
    });
    return result;
  };
  auto r = call("prefs_set", Json{{"key", "tavro-panes-v1"}, {"value", "{\"a\":1}"}});
  EXPECT_EQ(std::get<Json>(r), Json(nullptr));
  EXPECT_EQ(order,
            (std::vector<std::string>{
                R"(preferences_changed {"key":"tavro-panes-v1","value":"{\"a\":1}"})", "reply"}));
  EXPECT_EQ(std::get<Json>(call("prefs_get_all", Json::object())),
            (Json{{"tavro-panes-v1", "{\"a\":1}"}}));
  // A null value removes the key, which leaves the empty object below.
  call("prefs_set", Json{{"key", "tavro-panes-v1"}, {"value", nullptr}});
  EXPECT_EQ(std::get<Json>(call("prefs_get_all", Json::object())), Json::object());

  auto refused = call("prefs_set", Json{{"key", "tavro.access_secret"}, {"value", "s3cret"}});
  EXPECT_TRUE(std::get<ipc::CommandError>(refused).expected);
  // The key is a known one, so here it is the number in place of text that is refused.
  EXPECT_TRUE(std::holds_alternative<ipc::CommandError>(
      call("prefs_set", Json{{"key", "tavro.session"}, {"value", 5}})));
}

TEST(Platform, DesktopOnlyInsideTheHost) {
  EXPECT_EQ(detectPlatform({}).name, PlatformName::Web);
  EXPECT_FALSE(detectPlatform({}).capabilities.localTools);
  const Platform desktop = detectPlatform({.hostInternals = true});
  EXPECT_TRUE(desktop.desktop());
  EXPECT_TRUE(desktop.capabilities.fileSystem);
  EXPECT_TRUE(platform().desktop());
  setApiBaseSource([] { return std::string("https://svc.example"); });
  EXPECT_EQ(platform().apiBaseUrl(), "https://svc.example");
  // The source outlives this test within the process, so it is cleared for whichever test runs
  // next.
  setApiBaseSource({});
}

}  // namespace
}  // namespace rk
