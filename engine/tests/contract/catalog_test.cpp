// The live catalog loaded from the fake cloud service over real HTTP.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

#include "../api/test_support.h"
#include "api/client.h"
#include "contract/catalog.h"
#include "contract/clamp.h"
#include "contract/params.h"
#include "contract/snapshot.h"
#include "fake-cloud/fake_cloud.h"
#include "lib/unique_fd.h"

namespace rk::contract {
namespace {

using rk::test::runOnEditor;

// Each test gets its own service, editor thread, workers, client and contract. The declaration
// order matters: base is read from the fake, client is built on the workers, and the contract's
// callbacks reach client and logged. Members are destroyed in reverse, so the contract goes before
// the client and the client before its workers.
class LiveCatalog : public ::testing::Test {
 protected:
  // The body runs after the members are built, so the reset reaches the service before a test asks
  // it for failures.
  LiveCatalog() { fake.control({{"reset", true}}); }

  api::ApiClientOptions clientOptions() {
    api::ApiClientOptions options;
    // The lambda reads base through the fixture on each call, so a client built from these options
    // must not outlive the fixture.
    options.apiBase = [this] { return base; };
    options.clock = std::make_shared<rk::test::FakeClock>();
    return options;
  }
  // Adds one for each recorded request to the catalog path. Tests use the count to tell a shared
  // load, where it stays the same, from a new fetch.
  int catalogRequests() {
    int n = 0;
    for (const auto& r : fake.requests()) n += r["path"] == "/contract/tools";
    return n;
  }
  template <class T>
  T run(Task<T> task) {
    return runOnEditor(editor, std::move(task));
  }

  rk::testing::FakeCloud fake;
  std::string base = fake.base();
  EditorThread editor;
  WorkerPool workers{2};
  api::ApiClient client{workers, clientOptions()};
  std::vector<std::string> logged;
  ToolContract contract{editor.executor(), [this] { return client.contract(); },
                        [this](const std::string& line) { logged.push_back(line); }};
};

// Three callers end up with one request: the second asks while the first load is in flight, and
// ensureContract asks after it is ready. The listener is told once, for the outcome; the step to
// Loading adds no call.
TEST_F(LiveCatalog, LoadsOnceForEveryCallerAndMovesFromIdleThroughLoadingToReady) {
  int told = 0;
  auto off = contract.subscribeContract([&] { ++told; });
  EXPECT_EQ(contract.contractStatus(), ContractStatus::Idle);
  auto first = contract.loadContract();  // starts at once, like start-up does without waiting
  EXPECT_EQ(contract.contractStatus(), ContractStatus::Loading);
  auto second = contract.loadContract();
  run(std::move(first));
  run(std::move(second));
  run(contract.ensureContract());
  EXPECT_EQ(catalogRequests(), 1);
  EXPECT_EQ(told, 1);
  // The contract belongs to the fixture and outlives this test body, so the listener holding a
  // reference to the local counter is removed before the counter goes.
  off();

  EXPECT_EQ(contract.contractStatus(), ContractStatus::Ready);
  EXPECT_EQ(contract.contractVersion(), "2.3.0");
  EXPECT_FALSE(contract.contractVersionMismatch());
  EXPECT_FALSE(contract.contractError().has_value());
  ASSERT_EQ(contract.allTools().size(), 61u);
  for (const auto& tool : snapshotTools()) {
    ASSERT_NE(contract.toolByName(tool.name), nullptr) << tool.name;
    // Vectors compare by position, so the served names must match the snapshot in order as well as
    // in content.
    EXPECT_EQ(contract.liveParamNames(tool.name), tool.params) << tool.name;
    EXPECT_EQ(contract.liveRequiredParams(tool.name), tool.required) << tool.name;
  }
  EXPECT_TRUE(contract.toolByName("generate_video")->expensive);
  EXPECT_FALSE(contract.toolByName("undo")->expensive);
}

TEST_F(LiveCatalog, AFailedLoadIsSharedUntilEnsureContractLetsItGoThenLoadsAgain) {
  // Makes one catalog request fail; the next one is served normally, which the later
  // ensureContract relies on.
  fake.control({{"catalog_failures", 1}});
  int told = 0;
  auto off = contract.subscribeContract([&] { ++told; });
  EXPECT_THROW(run(contract.loadContract()), api::ApiError);
  EXPECT_EQ(contract.contractStatus(), ContractStatus::Error);
  EXPECT_EQ(contract.contractError(), "The catalog is warming up.");
  EXPECT_EQ(told, 1);
  ASSERT_EQ(logged.size(), 1u);
  // The doubled full stop is expected: the service's message ends with one and the log line adds
  // its own.
  EXPECT_EQ(logged[0],
            "[contract] failed to load the tool catalog: The catalog is warming up.. Arg "
            "validation + clamping fall back to a bundled snapshot until it loads.");

  EXPECT_THROW(run(contract.loadContract()), api::ApiError) << "the same failure, not a new fetch";
  EXPECT_EQ(catalogRequests(), 1);
  EXPECT_NO_THROW(run(contract.ensureContract()));  // awaits the failure, then forgets it
  // Still one request: this ensureContract only waited on the stored failure and swallowed it.
  // Clearing it is what lets the next call fetch.
  EXPECT_EQ(catalogRequests(), 1);
  EXPECT_NO_THROW(run(contract.ensureContract()));  // fetches again
  EXPECT_EQ(catalogRequests(), 2);
  EXPECT_EQ(contract.contractStatus(), ContractStatus::Ready);
  EXPECT_FALSE(contract.contractError().has_value());
  // One call for the failed load and one for the good one. Rethrowing or forgetting the stored
  // failure tells nobody.
  EXPECT_EQ(told, 2);
  off();
}

TEST_F(LiveCatalog, ArgumentsAreCheckedStrippedAndClampedAgainstTheServedSchemas) {
  run(contract.ensureContract());
  // Mixes the cases in one call: three numbers out of range, an empty string, a null, and the
  // _origin key, which is not reported as unknown.
  const Json props = {{"clip_ids", {"c1"}}, {"opacity", 5}, {"speed", 0.01},
                      {"volume", -2},       {"fade", ""},   {"rotate", nullptr},
                      {"_origin", "model"}};
  // Values move to the nearest bound: opacity 5 becomes 1, speed 0.01 becomes 0.1 and volume -2
  // becomes 0.
  EXPECT_EQ(clampArgs(contract, "set_clip_properties", props)["opacity"], 1);
  EXPECT_EQ(clampArgs(contract, "set_clip_properties", props)["speed"], 0.1);
  EXPECT_EQ(clampArgs(contract, "set_clip_properties", props)["volume"], 0);
  // Only the empty fade and the null rotate go. Out-of-range numbers stay as they were, since
  // clamping is a separate step.
  EXPECT_EQ(dropStrictNulls(contract, "set_clip_properties", props), Json({{"clip_ids", {"c1"}},
                                                                           {"opacity", 5},
                                                                           {"speed", 0.01},
                                                                           {"volume", -2},
                                                                           {"_origin", "model"}}));
  EXPECT_TRUE(unknownParams(contract, "set_clip_properties", props).empty());
  EXPECT_EQ(
      unknownParams(contract, "set_clip_properties", {{"clip_ids", {"c1"}}, {"colour", "red"}}),
      (std::vector<std::string>{"colour"}));

  // Entries of a list are walked one by one; the nullable transition keeps its null.
  const Json entries = {
      {"entries",
       {{{"media_ref", "a.mp4"}, {"timeline_in", 0}, {"opacity", 7}, {"track_id", nullptr}},
        {{"media_ref", "b.mp4"}, {"timeline_in", -30}, {"speed", 99}}}}};
  // Strips first, then clamps the result. The first entry loses its null track_id and has opacity
  // 7 cut to 1; in the second, timeline_in -30 rises to 0 and speed 99 falls to 16.
  Json cleaned = clampArgs(contract, "add_clips", dropStrictNulls(contract, "add_clips", entries));
  EXPECT_EQ(cleaned["entries"][0],
            Json({{"media_ref", "a.mp4"}, {"timeline_in", 0}, {"opacity", 1}}));
  EXPECT_EQ(cleaned["entries"][1]["timeline_in"], 0);
  EXPECT_EQ(cleaned["entries"][1]["speed"], 16);
  EXPECT_EQ(
      dropStrictNulls(contract, "set_transition", {{"clip_id", "c1"}, {"transition_in", nullptr}}),
      Json({{"clip_id", "c1"}, {"transition_in", nullptr}}));
}

// The hook awaits ensureContract before each round. That call swallows a failed load, so the first
// round still gets its answer, and it drops the failure, so the second round fetches the catalog
// again.
TEST_F(LiveCatalog, ModelRoundsMakeSureOfTheCatalogFirstButNeverFailOnIt) {
  api::ApiClientOptions options = clientOptions();
  options.beforeRound = [this](AbortSignal* signal) { return contract.ensureContract(signal); };
  // A second client carries the hook. The contract keeps fetching through the fixture's client,
  // whose options leave beforeRound unset.
  api::ApiClient rounds(workers, options);
  fake.control({{"catalog_failures", 1}});
  auto result = run(rounds.inferRoundStreaming({{"round_input", {{"user_text", "hi"}}}}, {}));
  EXPECT_EQ(result.final_text, "echo: hi");
  EXPECT_EQ(contract.contractStatus(), ContractStatus::Error);
  run(rounds.inferRound({{"round_input", {{"user_text", "again"}}}}));
  EXPECT_EQ(contract.contractStatus(), ContractStatus::Ready);
  std::vector<std::string> paths;
  for (const auto& r : fake.requests()) paths.push_back(r["path"]);
  // The order shows that each round asks for the catalog before it calls the model, even when that
  // load fails.
  EXPECT_EQ(paths, (std::vector<std::string>{"/contract/tools", "/inference/stream",
                                             "/contract/tools", "/inference"}));
}

TEST(OfflineCatalog, StopDuringASilentCatalogLoadEndsTheRoundAtOnce) {
  // The service accepts connections and never answers: the catalog load hangs until its stall
  // limit, but the user's Stop must end the round now.
  UniqueFd silent(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // The zeroed port asks the kernel to pick a free one; getsockname reads the choice back, in
  // network byte order, for the URL.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(silent.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The kernel completes connections into the backlog without an accept call, so the client
  // connects and then waits for a reply that never comes.
  ASSERT_EQ(::listen(silent.get(), 16), 0);
  socklen_t size = sizeof address;
  ::getsockname(silent.get(), reinterpret_cast<sockaddr*>(&address), &size);
  const std::string base = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));

  EditorThread editor;
  WorkerPool workers(2);
  AbortSignal closing;  // the program's exit ends the catalog fetch still waiting on a worker
  api::ApiClientOptions options;
  options.apiBase = [&] { return base; };
  options.shutdown = &closing;
  api::ApiClient client(workers, options);
  ToolContract contract(
      editor.executor(), [&] { return client.contract(); }, [](const std::string&) {});
  // Set after the contract's own client was built, so the hook goes to the rounds client below.
  options.beforeRound = [&](AbortSignal* signal) { return contract.ensureContract(signal); };
  api::ApiClient rounds(workers, options);

  AbortSignal stop;
  // The stop must come from another thread because this one blocks in runOnEditor. The 200 ms
  // delay gives the round time to reach the hanging catalog load.
  std::thread presser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop.abort("stopped");
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(runOnEditor(editor, rounds.inferRoundStreaming(
                                       {{"round_input", {{"user_text", "hi"}}}}, {}, &stop)),
               api::RequestAbortedError);
  // The bound leaves ample slack over the 200 ms delay on a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  presser.join();
  // Stop ended the round, but a worker may still be inside the fetch. Aborting closing comes
  // before the join, which would otherwise wait for that fetch to give up.
  closing.abort("closing");
  workers.join();
}

// With a refused connection, ensureContract returns normally and leaves the Error status, one log
// line and no live tools. Argument checks then answer from the bundled snapshot.
TEST(OfflineCatalog, NothingListeningLeavesToolsWorkingOnTheSnapshot) {
  EditorThread editor;
  WorkerPool workers(2);
  api::ApiClientOptions options;
  const std::string dead = "http://127.0.0.1:" + std::to_string(rk::testing::unusedLoopbackPort());
  options.apiBase = [&] { return dead; };
  api::ApiClient client(workers, options);
  std::vector<std::string> logged;
  ToolContract contract(
      editor.executor(), [&] { return client.contract(); },
      [&](const std::string& line) { logged.push_back(line); });
  const auto start = std::chrono::steady_clock::now();
  runOnEditor(editor, contract.ensureContract());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(contract.contractStatus(), ContractStatus::Error);
  ASSERT_EQ(logged.size(), 1u);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test; the
  // system's error text after it is left open.
  EXPECT_EQ(logged[0].rfind("[contract] failed to load the tool catalog: network error:", 0), 0u);
  EXPECT_TRUE(contract.allTools().empty());
  EXPECT_EQ(unknownParams(contract, "add_track", {{"color", "red"}}),
            (std::vector<std::string>{"color"}));
  // The bundled limits still apply: z 1000 is cut to 99.
  EXPECT_EQ(clampArgs(contract, "add_track", {{"z", 1000}}), Json({{"z", 99}}));
}

}  // namespace
}  // namespace rk::contract
