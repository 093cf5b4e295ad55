// The cloud services as start-up assembles them, against the fake cloud service over real HTTP:
// the catalog loads once without anyone waiting, its health reaches the page as an event, and a
// change of the service address never lets the access secret travel to another server.
#include "app/cloud.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "app/engine.h"
#include "fake-cloud/fake_cloud.h"
#include "platform/preferences.h"

namespace rk::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Gives each test its own engine, preferences folder and cloud services. The event listener
// appends to `events` under `mu` and signals `changed`, and the test thread reads the same list
// through `waitFor`.
class CloudAssembly : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.control({{"reset", true}});
    // The process id and the test name together keep tests, and test programs running side by
    // side, out of each other's preferences.
    dir = fs::temp_directory_path() /
          ("rk-cloud-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    preferences = std::make_unique<Preferences>(dir);
    // Has to be stored before the engine starts, because the catalog request goes out at start and
    // must reach the fake service.
    preferences->set("tavro.api_base", fake.base());
    registerPreferenceCommands(engine.router(), engine.events(), *preferences);
    // Subscribed before start so that the first health event cannot slip by unrecorded.
    engine.events().subscribe([this](const std::string& name, const Json& payload) {
      std::lock_guard lock(mu);
      events.push_back(Json{{"event", name}, {"payload", payload}});
      changed.notify_all();
    });
    CloudOptions options;
    // Secrets go to a folder inside the test's own directory, so the desktop's keyring is neither
    // read nor changed.
    options.secrets.fallbackDir = dir / "secrets";
    options.secrets.useSecretService = false;
    cloud = assembleCloudServices(engine, *preferences, options);
    engine.start();
  }

  void TearDown() override {
    // The engine stops first: the services and the members that the listener uses must still exist
    // while its threads can run.
    engine.stop();
    cloud.reset();
    fs::remove_all(dir);
  }

  // Waits for an event of that name whose payload satisfies `match`.
  Json waitFor(const std::string& name, const std::function<bool(const Json&)>& match) {
    std::unique_lock lock(mu);
    Json found;
    // The whole list is searched from its start on every wake-up, so an event that came before
    // this call counts too and the oldest match wins. A test that wants only new events clears the
    // list first. After 10 s without a match the result stays null.
    changed.wait_for(lock, 10s, [&] {
      for (const auto& e : events) {
        if (e["event"] == name && match(e["payload"])) {
          found = e["payload"];
          return true;
        }
      }
      return false;
    });
    return found;
  }

  ipc::CommandResult call(const std::string& name, Json args) {
    // The callback holds its own share of the promise, so `set_value` can finish even when this
    // frame has already returned.
    auto promise = std::make_shared<std::promise<ipc::CommandResult>>();
    auto future = promise->get_future();
    engine.router().dispatch({name, std::move(args), {}, 0},
                             [promise](ipc::CommandResult r) { promise->set_value(std::move(r)); });
    EXPECT_EQ(future.wait_for(10s), std::future_status::ready) << name;
    return future.get();
  }

  template <class Fn>
  auto onEditor(Fn fn) {
    // Blocks the test thread until `fn` has run on the editor thread, which is where these tests
    // touch the services.
    return callOnEditor(engine.editor(), std::move(fn)).get();
  }

  rk::testing::FakeCloud fake;
  fs::path dir;
  Engine engine{Engine::Options{"0.12.1", 2}};
  std::unique_ptr<Preferences> preferences;
  std::unique_ptr<CloudServices> cloud;
  std::mutex mu;
  std::condition_variable changed;
  std::vector<Json> events;
};

TEST_F(CloudAssembly, CatalogLoadsOnceAtStartAndItsHealthReachesThePage) {
  const Json ready =
      waitFor("contract_status", [](const Json& p) { return p["status"] == "ready"; });
  ASSERT_FALSE(ready.is_null()) << "the catalog never reported ready";
  EXPECT_EQ(
      ready,
      Json({{"status", "ready"}, {"error", nullptr}, {"mismatch", false}, {"version", "2.3.0"}}));
  // The number of tools in the fake service's catalog; it has to follow when that catalog grows or
  // shrinks.
  EXPECT_EQ(onEditor([this] { return cloud->contract.allTools().size(); }), 61u);

  // A page that attaches later is told the current health as well.
  {
    std::lock_guard lock(mu);
    // Without this the wait below would find the event from start-up and prove nothing about
    // attaching.
    events.clear();
  }
  ASSERT_TRUE(std::holds_alternative<Json>(call("app_attach", Json::object())));
  EXPECT_EQ(waitFor("contract_status", [](const Json&) { return true; })["status"], "ready");

  int catalogRequests = 0;
  // Each comparison adds 0 or 1. Counting after the attach also shows that telling a page the
  // health does not fetch the catalog again.
  for (const auto& r : fake.requests()) catalogRequests += r["path"] == "/contract/tools";
  EXPECT_EQ(catalogRequests, 1);
}

// The rows build on each other, so their order matters: the refused ones expect the fake's address
// left by the first, and the last one leaves the server that the fifth moved to.
TEST_F(CloudAssembly, ServiceAddressChangesGoThroughTheSetterAndNeverCarryTheTokenAcross) {
  const std::string other = "http://127.0.0.1:" + std::to_string(rk::testing::unusedLoopbackPort());
  struct Case {
    const char* what;
    Json value;           // what prefs_set is given
    bool tokenKept;       // whether the access secret survives
    const char* refusal;  // the error sentence, or nullptr
    Json stored;          // the preference afterwards (null: removed)
  };
  const std::vector<Case> cases = {
      {"the same server, spelt with slashes and blanks", " " + fake.base() + "// ", true, nullptr,
       fake.base()},
      {"not an address", "cloudservice", true,
       "That isn't a valid address \u2014 include http:// or https://", fake.base()},
      {"another scheme", "ftp://files.example.com", true,
       "The address must start with http:// or https://", fake.base()},
      {"plain http to another machine", "http://api.example.com", true,
       "Use https:// for a server that isn't on this computer.", fake.base()},
      {"another server", other + "/", false, nullptr, other},
      {"back to the build default", nullptr, false, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Set anew for each row, since an earlier row may have removed it and its absence must come
    // from this row's change alone.
    onEditor([this] { cloud->auth.setAccessSecret("tok-123"); });
    {
      std::lock_guard lock(mu);
      events.clear();
    }
    auto result = call("prefs_set", Json{{"key", "tavro.api_base"}, {"value", c.value}});
    if (c.refusal) {
      ASSERT_TRUE(std::holds_alternative<ipc::CommandError>(result));
      EXPECT_EQ(std::get<ipc::CommandError>(result).message, c.refusal);
    } else {
      ASSERT_TRUE(std::holds_alternative<Json>(result));
      // The event carries the address as stored, not as typed: the fifth row sends a trailing
      // slash and the page is told the address without it.
      EXPECT_EQ(waitFor("preferences_changed", [](const Json&) { return true; }),
                Json({{"key", "tavro.api_base"}, {"value", c.stored}}));
    }
    const auto token = onEditor([this] { return cloud->auth.getAccessSecret(); });
    EXPECT_EQ(token.has_value(), c.tokenKept);
    const auto stored = preferences->get("tavro.api_base");
    // A removed preference reads as an empty optional and is turned into null here, to compare
    // with the last row's `stored`.
    EXPECT_EQ(stored ? Json(*stored) : Json(nullptr), c.stored);
    // Every request reads the address in force at the moment it is made.
    EXPECT_EQ(onEditor([this] { return cloud->client.apiBase(); }),
              c.stored.is_null() ? api::defaultApiBase() : c.stored.get<std::string>());
  }
}

}  // namespace
}  // namespace rk::app
