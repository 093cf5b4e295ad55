// The per-project tool host: its cache, effect-class routing through the document's job scope,
// each run's own signal and origin, the runner it hands to handlers, and ctxApplyOp.
#include <gtest/gtest.h>

#include <deque>

#include "../edit/fixture.h"
#include "contract/catalog.h"
#include "project/jobs.h"
#include "store/session.h"
#include "tools/host/apply.h"
#include "tools/host/host.h"
#include "tools/host/native_context.h"

namespace rk::tools {
namespace {

using edit::testing::EditFixture;

// Records what each call received and answers code 0.
struct RecordingRunner : CommandRunner {
  struct Call {
    std::string program;
    AbortSignal* signal;
    std::optional<std::string> cwd;
    bool hasOnStdout;
  };
  std::vector<Call> calls;
  CommandResult run(const std::string& program, const std::vector<std::string>&,
                    const RunOptions& options) override {
    calls.push_back({program, options.signal, options.cwd, static_cast<bool>(options.onStdout)});
    if (options.onStdout) options.onStdout("out");
    return CommandResult{0, "out", ""};
  }
};

// What a parked handler saw, and the switch that lets it finish.
struct Parked {
  ToolContextPtr ctx;
  project::Promise<project::Unit> release;
  bool done = false;
};

struct HostTest : EditFixture {
  contract::ToolContract contract{h.executor(), []() -> Task<Json> { co_return Json::object(); },
                                  [](const std::string&) {}};
  std::shared_ptr<ClientToolRegistry> registry = std::make_shared<ClientToolRegistry>(contract);
  std::shared_ptr<RecordingRunner> runner = std::make_shared<RecordingRunner>();
  int builds = 0;
  int failBuilds = 0;  // how many builds fail before one succeeds
  // The folders the next builds name, in order (then the document's own folder): the folder a
  // project had when a host was built for it.
  std::deque<std::string> buildAt;
  std::shared_ptr<ToolHostCache> cache;
  std::map<std::string, std::shared_ptr<Parked>> parked;  // by the run's "tag" argument

  void SetUp() override {
    EditFixture::SetUp();
    cache = ToolHostCache::create(
        registry, [this](project::ProjectId id) -> Task<std::shared_ptr<ClientToolContext>> {
          ++builds;
          if (failBuilds > 0) {
            --failBuilds;
            throw std::runtime_error("cannot reach the project folder");
          }
          std::string folder = dir;
          if (!buildAt.empty()) {
            folder = buildAt.front();
            buildAt.pop_front();
          }
          auto ctx = std::make_shared<ClientToolContext>(id, ProjectStoreAccess(folder, fs));
          ctx->runner = runner;
          co_return ctx;
        });
    // A job tool, a read and a mutation that park until released, reporting what they saw.
    for (const char* name : {"get_transcript", "probe_media"}) {
      registry->add(name, [this](Json args, ToolContextPtr ctx) -> Task<Json> {
        auto p = std::make_shared<Parked>();
        p->ctx = ctx;
        parked[textOf(args, "_tag")] = p;
        auto wait = p->release.future().wait();
        co_await std::move(wait);
        p->done = true;
        co_return Json{{"ok", true}, {"aborted", ctx->aborted()}};
      });
    }
  }
  void TearDown() override { EditFixture::TearDown(); }

  std::string id() const { return doc->id(); }
  project::Future<Json> start(const std::string& tool, const std::string& tag,
                              AbortSignalPtr signal = nullptr,
                              std::optional<project::MutationOrigin> origin = std::nullopt) {
    auto host = cache->open(id());
    return h.start(host->run(tool, Json{{"_tag", tag}}, std::move(signal), std::move(origin)));
  }
  std::vector<std::string> runningJobKinds() const {
    std::vector<std::string> kinds;
    for (const auto& j : doc->jobs()->list()) {
      if (j.state == project::ProjectJobState::Running) kinds.push_back(j.kind);
    }
    return kinds;
  }
};

TEST_F(HostTest, OneHostPerProjectAndAFailedBuildIsEvicted) {
  failBuilds = 1;
  auto first = cache->open(id());
  EXPECT_EQ(cache->open(id()), first);  // shared while it builds
  h.settle();
  EXPECT_TRUE(first->ready().failed());
  EXPECT_EQ(cache->find(id()), nullptr);
  auto run = h.start(first->run("probe_media", Json::object()));
  EXPECT_EQ(h.errorOf(run), "cannot reach the project folder");

  auto second = cache->open(id());
  EXPECT_NE(second, first);
  h.settle();
  EXPECT_FALSE(second->ready().failed());
  EXPECT_EQ(builds, 2);
  ASSERT_NE(second->store(), nullptr);
  EXPECT_EQ(second->store()->projectDir(), dir);

  // A dropped host is rebuilt by the next open.
  cache->close(id());
  EXPECT_NE(cache->open(id()), second);
}

// A host serves the folder its context was built on. Once the project lives elsewhere (a Save As
// left the folder, or it opens at a folder the host never named) the cache builds a new host and
// a run on one held from before goes there; a host of the project's own folder is kept.
TEST_F(HostTest, AHostIsOnlyReusedAtTheFolderTheProjectLivesIn) {
  registry->add("read_file", [](Json, ToolContextPtr ctx) -> Task<Json> {
    co_return Json{{"dir", ctx->store.projectDir()}};
  });
  std::vector<std::string> started;
  cache->onProjectOpened(
      [&started](const ClientToolContext& ctx) { started.push_back(ctx.store.projectDir()); });
  const std::string closedId = "closed_a1b2c3";
  const std::string first = dir + "_first", second = dir + "_second", third = dir + "_third";

  // Made while the project was closed, at the folder the list named then.
  buildAt = {first};
  auto atRest = cache->open(closedId);
  h.settle();
  EXPECT_EQ(cache->open(closedId), atRest);
  cache->forgetUnlessAt(closedId, first);
  EXPECT_EQ(cache->find(closedId), atRest);

  // A Save As leaves that folder: never handed out again, and a held run follows the project.
  markProjectDirMoved(first, second);
  EXPECT_FALSE(atRest->servesFolder(nullptr));
  buildAt = {second};
  auto moved = cache->open(closedId);
  EXPECT_NE(moved, atRest);
  installToolHostCache(cache);
  EXPECT_EQ(h.get(h.start(atRest->run("read_file", Json::object())))["dir"], second);
  installToolHostCache(nullptr);
  EXPECT_EQ(cache->find(closedId), moved);

  // Another instance saved it elsewhere: opening at the third folder drops the host of the second.
  cache->forgetUnlessAt(closedId, third);
  EXPECT_EQ(cache->find(closedId), nullptr);

  // With the project open, a host built at another folder than the document's is not reused, and
  // warming at the document's folder runs the opened-project steps on a host of that folder, even
  // when the build it started named the other one.
  buildAt = {first};
  auto stale = cache->open(id());
  h.settle();
  EXPECT_NE(cache->open(id()), stale);
  buildAt = {third};
  cache->close(id());
  cache->warm(id(), dir);
  h.settle();
  EXPECT_EQ(started, std::vector<std::string>{dir});
  ASSERT_NE(cache->find(id()), nullptr);
  EXPECT_EQ(cache->find(id())->store()->projectDir(), dir);
}

TEST_F(HostTest, ANativeBuildRefusesAnUnsafeIdAndIsForgotten) {
  auto services = std::make_shared<ToolServices>();
  services->fs = fs;
  auto native = ToolHostCache::create(registry, nativeContextBuilder(services));
  auto host = native->open("../escape");
  h.settle();
  EXPECT_TRUE(host->ready().failed());
  EXPECT_EQ(native->find("../escape"), nullptr);
}

TEST_F(HostTest, AJobToolRunsInTheDocumentsScopeAndIsRefusedOnceItCloses) {
  auto caller = makeAbortSignal();
  auto job = start("get_transcript", "job", caller);
  auto read = start("probe_media", "read", caller);
  h.settle();
  // Only the job class enters the scope, under the kind "tool." + name.
  EXPECT_EQ(runningJobKinds(), std::vector<std::string>{"tool.get_transcript"});
  ASSERT_TRUE(parked.count("job") && parked.count("read"));
  // The read sees the caller's own signal; the job a signal of its own joining caller and scope.
  EXPECT_EQ(parked["read"]->ctx->signal, caller);
  EXPECT_NE(parked["job"]->ctx->signal, caller);

  auto closing = doc->close();
  h.settle();
  EXPECT_TRUE(parked["job"]->ctx->aborted());  // closing the project aborts it
  EXPECT_FALSE(parked["read"]->ctx->aborted());
  EXPECT_FALSE(caller->aborted());

  auto late = start("get_transcript", "late");
  EXPECT_EQ(h.get(late),
            (Json{{"ok", false}, {"error", "get_transcript: not run — the project is closing"}}));
  EXPECT_FALSE(parked.count("late"));

  parked["job"]->release.resolve({});
  parked["read"]->release.resolve({});
  EXPECT_EQ(h.get(job), (Json{{"ok", true}, {"aborted", true}}));
  EXPECT_EQ(h.get(read), (Json{{"ok", true}, {"aborted", false}}));
}

TEST_F(HostTest, TheCallersSignalReachesAJobThroughTheScope) {
  auto caller = makeAbortSignal();
  auto job = start("get_transcript", "job", caller);
  h.settle();
  caller->abort("stop");
  EXPECT_TRUE(parked["job"]->ctx->aborted());
  parked["job"]->release.resolve({});
  EXPECT_EQ(h.get(job), (Json{{"ok", true}, {"aborted", true}}));
}

TEST_F(HostTest, OverlappingRunsNeverShareASignalOrAnOrigin) {
  auto a = makeAbortSignal();
  auto b = makeAbortSignal();
  auto runA = start("probe_media", "a", a, project::MutationOrigin{"chat", 1, 7});
  auto runB = start("probe_media", "b", b, project::MutationOrigin{"chat", 1, 8});
  auto runC = start("probe_media", "c");  // an MCP-style run: no signal, no origin
  h.settle();
  a->abort("stopped");
  EXPECT_TRUE(parked["a"]->ctx->aborted());
  EXPECT_FALSE(parked["b"]->ctx->aborted());
  EXPECT_EQ(parked["a"]->ctx->origin->executionId, 7);
  EXPECT_EQ(parked["b"]->ctx->origin->executionId, 8);
  EXPECT_EQ(parked["c"]->ctx->signal, nullptr);
  EXPECT_FALSE(parked["c"]->ctx->origin.has_value());
  for (auto& [tag, p] : parked) p->release.resolve({});
  EXPECT_EQ(h.get(runA)["aborted"], true);
  EXPECT_EQ(h.get(runB)["aborted"], false);
  EXPECT_EQ(h.get(runC)["aborted"], false);
}

TEST_F(HostTest, TheRunnerCarriesTheRunsSignalAndKeepsEveryOtherArgument) {
  AbortSignal* handlerSignal = nullptr;
  registry->add("run_ffmpeg", [&handlerSignal](Json, ToolContextPtr ctx) -> Task<Json> {
    handlerSignal = ctx->signal.get();
    std::string seen;
    RunOptions options;
    options.cwd = "/scratch";
    options.onStdout = [&seen](const std::string& chunk) { seen += chunk; };
    auto task = runCommand(*ctx, "ffmpeg", {"-version"}, options);
    CommandResult r = co_await std::move(task);
    co_return Json{{"code", r.code}, {"streamed", seen}};
  });
  auto signal = makeAbortSignal();
  auto host = cache->open(id());
  auto run = h.start(host->run("run_ffmpeg", Json::object(), signal));
  EXPECT_EQ(h.get(run), (Json{{"code", 0}, {"streamed", "out"}}));
  ASSERT_EQ(runner->calls.size(), 1u);
  // A job tool's signal joins the caller's and the project's close; the runner gets that one.
  ASSERT_NE(handlerSignal, nullptr);
  EXPECT_EQ(runner->calls[0].signal, handlerSignal);
  EXPECT_EQ(runner->calls[0].cwd, "/scratch");
  EXPECT_TRUE(runner->calls[0].hasOnStdout);
}

TEST_F(HostTest, ACallWithASignalOfItsOwnKeepsIt) {
  // A queued export's encode outlives the call: only its own cancel may stop it, and a cancel
  // that reached it must really stop ffmpeg.
  auto own = makeAbortSignal();
  registry->add("export", [own](Json, ToolContextPtr ctx) -> Task<Json> {
    RunOptions options;
    options.signal = own.get();
    ctx->runner->run("ffmpeg", {"-version"}, options);
    co_return Json{{"ok", true}};
  });
  auto host = cache->open(id());
  auto run = h.start(host->run("export", Json::object(), makeAbortSignal()));
  EXPECT_EQ(h.get(run), (Json{{"ok", true}}));
  ASSERT_EQ(runner->calls.size(), 1u);
  EXPECT_EQ(runner->calls[0].signal, own.get());
}

TEST_F(HostTest, CtxApplyOpCommitsThroughTheGateWithTheRunsSignal) {
  registry->add("add_track", [](Json, ToolContextPtr ctx) -> Task<Json> {
    auto task = ctxApplyOp(*ctx, "add_track", [](edit::Timeline& t) -> std::optional<Json> {
      timeline::Track track;
      track.id = "v2";
      track.kind = "video";
      t.tracks.push_back(track);
      return Json{{"track_id", "v2"}};
    });
    co_return co_await std::move(task);
  });
  auto host = cache->open(id());
  const Json done = h.get(h.start(host->run("add_track", Json::object(), makeAbortSignal())));
  EXPECT_EQ(done["ok"], true);
  EXPECT_EQ(done["op"], "add_track");
  EXPECT_EQ(done["track_id"], "v2");
  ASSERT_NE(doc->timeline(), nullptr);
  EXPECT_EQ(doc->timeline()->current().tracks.size(), 3u);

  // A run stopped before its commit was admitted writes nothing.
  auto stopped = makeAbortSignal();
  stopped->abort("stopped");
  const Json refused = h.get(h.start(host->run("add_track", Json::object(), stopped)));
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(doc->timeline()->current().tracks.size(), 3u);
}

}  // namespace
}  // namespace rk::tools
