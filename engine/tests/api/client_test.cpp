// The cloud client against the fake cloud service over real HTTP on loopback.
#include "api/client.h"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <tuple>

#include "api/errors.h"
#include "fake-cloud/fake_cloud.h"
#include "test_support.h"

namespace rk::api {
namespace {

using rk::test::FakeClock;
using rk::test::runOnEditor;
using namespace std::chrono;

class CloudClient : public ::testing::Test {
 protected:
  CloudClient() {
    fake.control({{"reset", true}});
    clock = std::make_shared<FakeClock>();
    ApiClientOptions options;
    options.apiBase = [this] { return base; };
    options.auth = &auth;
    options.usage = &usage;
    options.clock = clock;
    options.random01 = [] { return 0.0; };
    options.correlationIds = [] { return Json{{"project_id", "p_1"}, {"transcript_id", nullptr}}; };
    client = std::make_unique<ApiClient>(workers, std::move(options));
  }

  template <class T>
  T run(Task<T> task) {
    return runOnEditor(editor, std::move(task));
  }
  Json userRound(const std::string& text) { return {{"round_input", {{"user_text", text}}}}; }
  std::vector<std::string> paths() {
    std::vector<std::string> out;
    for (const auto& r : fake.requests()) out.push_back(r["path"].get<std::string>());
    return out;
  }

  rk::testing::FakeCloud fake;
  std::string base = fake.base();
  EditorThread editor;
  WorkerPool workers{2};
  AuthSession auth;
  UsageMirror usage;
  std::shared_ptr<FakeClock> clock;
  std::unique_ptr<ApiClient> client;
};

TEST_F(CloudClient, SmallCallsReadTheCatalogAndInstructions) {
  Json catalog = run(client->contract());
  EXPECT_EQ(catalog["version"], "2.3.0");
  EXPECT_EQ(catalog["count"], 61);
  EXPECT_EQ(catalog["tools"].size(), 61u);
  Json instructions = run(client->instructions());
  EXPECT_NE(instructions["instructions"].get<std::string>().find("ReelKite"), std::string::npos);
  EXPECT_EQ(run(client->health())["ok"], true);
}

TEST_F(CloudClient, StreamedRoundDeliversDeltasInOrderThenTheSameRecordAsThePlainRoute) {
  const Json toolRound = {{"deltas",
                           {{{"kind", "reasoning"}, {"text", "Looking at the timeline. "}},
                            {{"kind", "reset"}, {"text", ""}},
                            {{"kind", "text"}, {"text", "Adding "}},
                            {{"kind", "text"}, {"text", "a track."}}}},
                          {"result",
                           {{"kind", "tool_calls"},
                            {"final_text", "Adding a track."},
                            {"pending_calls",
                             {{{"call_id", "c1"},
                               {"name", "add_track"},
                               {"arguments", {{"kind", "video"}}},
                               {"rationale", "needs a second layer"},
                               {"reasoning_summary", {"one", "two"}}}}},
                            {"usage",
                             {{"input_tokens", 100},
                              {"output_tokens", 20},
                              {"reasoning_tokens", 5},
                              {"cost_usd", 0.25}}},
                            {"provider_snapshot", {{"opaque", {1, 2, 3}}}}}}};
  fake.control({{"rounds", {toolRound, toolRound}}});

  std::vector<RoundDelta> deltas;
  bool resultBeforeDeltas = false;
  RoundResultDTO streamed = run([&]() -> Task<RoundResultDTO> {
    auto r = co_await client->inferRoundStreaming(
        userRound("add a track"), [&](const RoundDelta& d) { deltas.push_back(d); });
    resultBeforeDeltas = deltas.size() != 4;
    co_return r;
  }());
  EXPECT_FALSE(resultBeforeDeltas) << "every delta arrives before the round's record";
  ASSERT_EQ(deltas.size(), 4u);
  EXPECT_EQ(deltas[0].kind, "reasoning");
  EXPECT_EQ(deltas[1].kind, "reset");
  EXPECT_EQ(deltas[2].text + deltas[3].text, "Adding a track.");

  EXPECT_EQ(streamed.kind, "tool_calls");
  EXPECT_EQ(streamed.final_text, "Adding a track.");
  ASSERT_EQ(streamed.pending_calls.size(), 1u);
  EXPECT_EQ(streamed.pending_calls[0].call_id, "c1");
  EXPECT_EQ(streamed.pending_calls[0].name, "add_track");
  EXPECT_EQ(streamed.pending_calls[0].arguments, Json({{"kind", "video"}}));
  EXPECT_EQ(streamed.pending_calls[0].reasoning_summary, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(streamed.usage.input_tokens, 100);
  EXPECT_EQ(streamed.usage.cost_usd, 0.25);
  EXPECT_EQ(streamed.provider_snapshot, Json({{"opaque", {1, 2, 3}}}));

  RoundResultDTO plain = run(client->inferRound(userRound("add a track")));
  EXPECT_EQ(plain.raw, streamed.raw);

  auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["path"], "/inference/stream");
  EXPECT_EQ(sent[0]["body"]["round_input"]["user_text"], "add a track");
}

TEST_F(CloudClient, StreamRouteMissingFallsBackOnceAndIsRememberedPerBase) {
  fake.control({{"stream_missing", true}});
  std::vector<RoundDelta> deltas;
  auto onDelta = [&](const RoundDelta& d) { deltas.push_back(d); };

  auto first = run(client->inferRoundStreaming(userRound("one"), onDelta));
  EXPECT_EQ(first.final_text, "echo: one");
  auto second = run(client->inferRoundStreaming(userRound("two"), onDelta));
  EXPECT_EQ(second.final_text, "echo: two");
  EXPECT_TRUE(deltas.empty());
  EXPECT_EQ(paths(), (std::vector<std::string>{"/inference/stream", "/inference", "/inference"}));
  EXPECT_TRUE(client->knownWithoutStream(base));

  // Another base (the same server under another name) gets its own first try.
  base = "http://localhost:" + std::to_string(fake.port());
  fake.control({{"reset", true}});
  auto third = run(client->inferRoundStreaming(userRound("three"), onDelta));
  EXPECT_EQ(third.final_text, "echo: three");
  EXPECT_EQ(paths(), (std::vector<std::string>{"/inference/stream"}));
  EXPECT_FALSE(deltas.empty());
}

TEST_F(CloudClient, RateLimitedRoundsRetryWithBackoffAndThenFailAsExpected) {
  // Three 429s without Retry-After, then the round: waits of 15, 30 and 60 s on the fake clock.
  fake.control({{"faults", {{{"route", "/inference"}, {"status", 429}, {"times", 3}}}}});
  auto round = run(client->inferRound(userRound("hi")));
  EXPECT_EQ(round.final_text, "echo: hi");
  EXPECT_EQ(clock->waitsMs, (std::vector<long long>{15'000, 30'000, 60'000}));

  // Four 429s with Retry-After 5: three waits of 5 s, then the rate-limit error.
  clock->waitsMs.clear();
  fake.control({{"reset", true},
                {"faults",
                 {{{"route", "/inference"},
                   {"status", 429},
                   {"headers", {{"Retry-After", "5"}}},
                   {"times", 4}}}}});
  try {
    run(client->inferRound(userRound("hi")));
    FAIL() << "a fourth 429 must fail the round";
  } catch (const RateLimitError& e) {
    EXPECT_TRUE(e.expected());
    EXPECT_EQ(e.code(), "rate_limited");
    EXPECT_STREQ(e.what(), RateLimitError::kDefaultMessage);
  }
  EXPECT_EQ(clock->waitsMs, (std::vector<long long>{5'000, 5'000, 5'000}));
  EXPECT_EQ(paths().size(), 4u);

  // On the stream route a 429 fails at once: a started stream is never re-sent.
  clock->waitsMs.clear();
  fake.control({{"reset", true}, {"faults", {{{"route", "/inference/stream"}, {"status", 429}}}}});
  EXPECT_THROW(run(client->inferRoundStreaming(userRound("hi"), {})), RateLimitError);
  EXPECT_TRUE(clock->waitsMs.empty());
  EXPECT_EQ(paths().size(), 1u);
}

TEST_F(CloudClient, StopDuringABackoffWaitEndsAtOnceWithoutAnotherRequest) {
  auto signal = makeAbortSignal();
  clock->onSleep = [&] { signal->abort(); };
  fake.control({{"faults", {{{"route", "/inference"}, {"status", 429}, {"times", 3}}}}});
  EXPECT_THROW(run(client->inferRound(userRound("hi"), signal.get())), RequestAbortedError);
  EXPECT_EQ(paths().size(), 1u);
}

TEST_F(CloudClient, CreditLimitIsAnExpectedErrorAndUpdatesTheMirror) {
  fake.control({{"faults",
                 {{{"route", "/inference/stream"},
                   {"status", 402},
                   {"body", {{"detail", {{"used", 100}, {"limit", 100}}}}}}}}});
  try {
    run(client->inferRoundStreaming(userRound("hi"), {}));
    FAIL() << "a 402 must fail the round";
  } catch (const CreditLimitError& e) {
    EXPECT_TRUE(e.expected());
    EXPECT_EQ(e.code(), "credit_limit");
    EXPECT_EQ(e.userMessage(),
              "You've reached your credit limit. It resets at the start of your next window.");
    EXPECT_EQ(e.detail()["used"], 100);
  }
  EXPECT_EQ(usage.getUsage(), (UsageState{true, 100, 100, 0, true}));

  // A plain-text 402 keeps the counts the mirror already had.
  fake.control({{"faults",
                 {{{"route", "/ai/generate_image"}, {"status", 402}, {"body", "out of credit"}}}}});
  try {
    run(client->callAiProxy("generate_image", {{"args", {{"prompt", "a kite"}}}}));
    FAIL();
  } catch (const CreditLimitError& e) {
    EXPECT_EQ(e.detail(), "out of credit");
  }
  EXPECT_EQ(usage.getUsage().used, 100);
  EXPECT_EQ(usage.getUsage().limit, 100);
}

TEST_F(CloudClient, PaidCallsCarryCorrelationIdsAndRetryTransientFailuresOnlyWhenAsked) {
  Json answer = run(client->callAiProxy("vision_image", {{"args", {{"prompt", "what is this"}}}}));
  EXPECT_EQ(answer["result"]["name"], "vision_image");
  auto sent = fake.requests();
  EXPECT_EQ(sent[0]["body"]["project_id"], "p_1");
  EXPECT_FALSE(sent[0]["body"].contains("transcript_id")) << "ids are sent only while set";

  // A 503 with one transient retry: one more attempt after 1 s; the second 503 comes back.
  fake.control({{"reset", true},
                {"faults", {{{"route", "/ai/vision_video"}, {"status", 503}, {"times", 2}}}}});
  try {
    run(client->callAiProxy("vision_video", {{"args", Json::object()}}, nullptr, {1}));
    FAIL();
  } catch (const ApiError& e) {
    EXPECT_EQ(e.status(), 503);
    EXPECT_FALSE(e.expected());
    EXPECT_EQ(e.userMessage(), "The service had a problem. Please try again in a moment.");
  }
  EXPECT_EQ(clock->waitsMs, (std::vector<long long>{1'000}));
  EXPECT_EQ(paths().size(), 2u);

  // Without the opt-in (generation never re-sends a paid request) the first 503 comes back.
  fake.control({{"reset", true}, {"faults", {{{"route", "/ai/generate_video"}, {"status", 503}}}}});
  EXPECT_THROW(run(client->callAiProxy("generate_video", {{"args", Json::object()}})), ApiError);
  EXPECT_EQ(paths().size(), 1u);

  // A paid tool's exhausted rate limit tells the model not to retry.
  fake.control(
      {{"reset", true}, {"faults", {{{"route", "/ai/music"}, {"status", 429}, {"times", 4}}}}});
  try {
    run(client->callAiProxy("music", {{"args", Json::object()}}));
    FAIL();
  } catch (const RateLimitError& e) {
    EXPECT_EQ(
        std::string(e.what()).rfind("music is rate-limited / out of quota right now (429)", 0), 0u);
  }
}

TEST_F(CloudClient, SignInStoresTheTokenSendsItAndA401TellsTheListeners) {
  auto bad = run(client->login("editor", "wrong"));
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.code, 401);
  EXPECT_EQ(bad.error, "Wrong username or password.");
  EXPECT_FALSE(auth.getAccessSecret().has_value());

  EXPECT_TRUE(run(client->login("editor", "secret")).ok);
  EXPECT_EQ(auth.getAccessSecret(), "token-editor");
  EXPECT_TRUE(run(client->verifyAccess()));
  EXPECT_FALSE(run(client->verifyAccess(std::string("forged"))));
  fake.control({{"faults", {{{"route", "/auth/verify"}, {"status", 404}}}}});
  EXPECT_TRUE(run(client->verifyAccess(std::string("forged"))))
      << "a server without the endpoint is open";
  fake.control({{"require_auth", true}});
  EXPECT_EQ(run(client->instructions()).contains("instructions"), true);
  EXPECT_EQ(fake.requests().back()["authorization"], "Bearer token-editor");

  int failures = 0;
  auto off = auth.onAuthFailure([&] { ++failures; });
  auth.setAccessSecret(std::nullopt);
  try {
    run(client->contract());
    FAIL();
  } catch (const ApiError& e) {
    EXPECT_EQ(e.status(), 401);
    EXPECT_EQ(e.userMessage(), "Your session expired. Please sign in again.");
  }
  EXPECT_THROW(run(client->inferRound(userRound("hi"))), ApiError);
  EXPECT_EQ(failures, 2);
  off();

  auto signup = run(client->signup("editor", "x"));
  EXPECT_FALSE(signup.ok);
  EXPECT_EQ(signup.error, "That username is taken.");
  EXPECT_TRUE(run(client->signup("second", "pw")).ok);
}

TEST_F(CloudClient, UsageAndFeedback) {
  fake.control({{"usage", {{"metered", true}, {"used", 40}, {"limit", 50}, {"remaining", 0}}}});
  run(client->refreshUsage());
  EXPECT_EQ(usage.getUsage(), (UsageState{true, 40, 50, 0, true}));
  EXPECT_TRUE(run(client->submitFeedback({{"kind", "up"}, {"bundle", Json::object()}})));
  fake.control({{"faults", {{{"route", "/telemetry/feedback"}, {"status", 500}}}}});
  EXPECT_FALSE(run(client->submitFeedback({{"kind", "down"}, {"bundle", Json::object()}})));
}

// An error answer of any size is read only so far, and reaches the caller as a sentence-sized
// excerpt through every call that reports it: a paid tool, a round plain or streamed, a small call.
TEST_F(CloudClient, ALongErrorAnswerIsReadOnlySoFarAndReportedInShort) {
  const std::string page = "Internal error: " + std::string(1'000'000, 'x');
  fake.control({{"faults", {{{"route", "/ai/vision_image"}, {"status", 500}, {"body", page}}}}});
  HttpRequest request;
  request.method = "POST";
  request.url = base + "/ai/vision_image";
  request.body = "{}";
  const HttpResponse raw = performHttp(request, nullptr);
  EXPECT_EQ(raw.status, 500);
  EXPECT_EQ(raw.body, page.substr(0, MAX_ERROR_BODY));

  const std::string detail(10'000, 'y');
  const std::vector<std::tuple<std::string, Json, std::string, std::function<void()>>> doors = {
      {"/ai/vision_image", page, "500: " + page.substr(0, 300) + "\u2026",
       [&] {
         run(client->callAiProxy("vision_image", {{"args", Json::object()}}));
       }},
      {"/inference", page, "500: " + page.substr(0, 300) + "\u2026",
       [&] { run(client->inferRound(userRound("hi"))); }},
      {"/inference/stream", page, "500: " + page.substr(0, 300) + "\u2026",
       [&] { run(client->inferRoundStreaming(userRound("hi"), {})); }},
      {"/contract/tools", Json{{"detail", detail}}, detail.substr(0, 300) + "\u2026",
       [&] { run(client->contract()); }},
  };
  for (const auto& [route, body, message, call] : doors) {
    fake.control(
        {{"reset", true}, {"faults", {{{"route", route}, {"status", 500}, {"body", body}}}}});
    try {
      call();
      ADD_FAILURE() << route;
    } catch (const ApiError& e) {
      EXPECT_EQ(e.what(), message) << route;
      EXPECT_EQ(e.userMessage(), "The service had a problem. Please try again in a moment.");
    }
  }
  // A refused sign-in or sign-up shows its reason in the dialog, cut the same way.
  for (const std::string route : {"/auth/login", "/auth/signup"}) {
    const Json refusal = {{"detail", detail}};
    fake.control(
        {{"reset", true}, {"faults", {{{"route", route}, {"status", 401}, {"body", refusal}}}}});
    const AuthResult result = run(route == "/auth/login" ? client->login("editor", "wrong")
                                                         : client->signup("editor", "wrong"));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, detail.substr(0, 300) + "\u2026") << route;
  }
}

TEST_F(CloudClient, AStreamWithoutAResultOrOverItsSizeCapFailsTheRound) {
  fake.control({{"stream_no_result", true}});
  try {
    run(client->inferRoundStreaming(userRound("hi"), {}));
    FAIL();
  } catch (const ServiceReplyError& e) {
    EXPECT_STREQ(e.what(), "the inference stream ended without a result");
  }

  ApiClientOptions options;
  options.apiBase = [this] { return base; };
  options.clock = clock;
  options.sseLimits = {256, 256};
  ApiClient capped(workers, options);
  fake.control({{"reset", true},
                {"rounds",
                 {{{"deltas", Json::array()},
                   {"result", {{"kind", "text"}, {"final_text", std::string(1000, 'x')}}}}}}});
  try {
    run(capped.inferRoundStreaming(userRound("hi"), {}));
    FAIL();
  } catch (const ServiceReplyError& e) {
    EXPECT_STREQ(e.what(), "The service sent a streamed message larger than the client accepts.");
  }
}

TEST_F(CloudClient, AbortInTheMiddleOfASlowStreamEndsItPromptlyWhileTheEditorKeepsRunning) {
  std::vector<Json> deltas;
  for (int i = 0; i < 40; ++i) deltas.push_back({{"kind", "text"}, {"text", "w "}});
  fake.control(
      {{"stream_delay_ms", 150},
       {"rounds", {{{"deltas", deltas}, {"result", {{"kind", "text"}, {"final_text", "done"}}}}}}});

  auto signal = makeAbortSignal();
  int seen = 0;
  int ticks = 0;
  bool streaming = true;
  // Other editor work keeps running while the transfer waits on the worker pool.
  auto ticker = [&]() -> Task<> {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (streaming) {
      timer.expires_after(milliseconds(20));
      co_await timer.async_wait(asio::use_awaitable);
      ++ticks;
    }
  };
  spawnOnEditor(editor.executor(), ticker());
  const auto start = steady_clock::now();
  EXPECT_THROW(run([&]() -> Task<RoundResultDTO> {
                 auto r = co_await client->inferRoundStreaming(
                     userRound("hi"),
                     [&](const RoundDelta&) {
                       if (++seen == 3) signal->abort("stop pressed");
                     },
                     signal.get());
                 streaming = false;
                 co_return r;
               }()),
               RequestAbortedError);
  streaming = false;
  const auto elapsed = steady_clock::now() - start;
  EXPECT_GE(seen, 3);
  EXPECT_LT(seen, 40);
  EXPECT_LT(elapsed, seconds(3)) << "the whole stream would take 6 s";
  EXPECT_GT(ticks, 5);
}

TEST(CloudClientOffline, NothingListeningFailsFastWithAPlainSentence) {
  EditorThread editor;
  WorkerPool workers(2);
  AuthSession auth;
  UsageMirror usage;
  const std::string deadBase =
      "http://127.0.0.1:" + std::to_string(rk::testing::unusedLoopbackPort());
  ApiClientOptions options;
  options.apiBase = [&] { return deadBase; };
  options.auth = &auth;
  options.usage = &usage;
  options.clock = std::make_shared<FakeClock>();
  ApiClient client(workers, options);

  const auto start = steady_clock::now();
  try {
    runOnEditor(editor, client.contract());
    FAIL() << "nothing is listening";
  } catch (const NetworkError& e) {
    EXPECT_EQ(toUserMessage(std::current_exception()),
              "Couldn't reach the server. Check your connection and try again.");
    EXPECT_FALSE(e.expected());
  }
  EXPECT_THROW(
      runOnEditor(editor, client.inferRoundStreaming({{"round_input", {{"user_text", "hi"}}}}, {})),
      NetworkError);
  auto login = runOnEditor(editor, client.login("editor", "secret"));
  EXPECT_FALSE(login.ok);
  EXPECT_EQ(login.error, "Can't reach the ReelKite server.");
  runOnEditor(editor, client.refreshUsage());
  EXPECT_EQ(usage.getUsage(), UsageState{});
  EXPECT_FALSE(runOnEditor(editor, client.submitFeedback({{"kind", "up"}})));
  EXPECT_LT(steady_clock::now() - start, seconds(3));
}

TEST(CloudClientAddress, PlainHttpToAnotherMachineIsRefusedBeforeAnythingIsSent) {
  EditorThread editor;
  WorkerPool workers(1);
  AuthSession auth;
  auth.setAccessSecret("tok");
  ApiClientOptions options;
  options.apiBase = [] { return "http://api.example.com"; };
  options.auth = &auth;
  ApiClient client(workers, options);
  try {
    runOnEditor(editor, client.contract());
    FAIL();
  } catch (const ServiceAddressError& e) {
    EXPECT_EQ(e.userMessage(), "Use https:// for a server that isn't on this computer.");
  }
}

}  // namespace
}  // namespace rk::api
