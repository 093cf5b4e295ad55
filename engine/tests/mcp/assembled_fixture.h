// The bridge on the program's own project layer, tool layer, library and editor commands, over a
// file access whose operations a test can hold mid-way (../projects/route_support.h), driven as the
// host and the page drive it: relay events in, mcp_reply out, page commands through the router.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "../api/test_support.h"
#include "../projects/route_support.h"
#include "api/client.h"
#include "editor/commands.h"
#include "fake-cloud/fake_cloud.h"
#include "mcp/init.h"
#include "mcp/result.h"
#include "project/open_documents.h"
#include "projects/assembly.h"
#include "system/sidecar_runner.h"
#include "tools/host/native_context.h"
#include "tools/index/layer.h"
#include "tools/library/commands.h"

namespace rk::bridge {

namespace fsys = std::filesystem;

// The program's context, with helper programs from the build's bin/binaries (the test binary
// lives elsewhere).
inline Task<std::shared_ptr<tools::ClientToolContext>> buildContext(
    std::shared_ptr<std::shared_ptr<const tools::ToolServices>> services, project::ProjectId id) {
  // The slot is read when a context is built, not when the callback is made, so the constructor
  // can fill it after assembling the tool layer.
  auto build = tools::nativeContextBuilder(*services)(std::move(id));
  auto ctx = co_await std::move(build);
  ctx->runner = std::make_shared<SidecarCommandRunner>(fsys::path(RK_BINARY_DIR) / "bin");
  co_return ctx;
}

class AssembledBridge : public ::testing::Test {
 protected:
  // addTools puts tools of the test's own into the registry before the engine starts.
  explicit AssembledBridge(std::function<void(tools::ClientToolRegistry&)> addTools = {}) {
    // The process id keeps test binaries running side by side out of each other's folders.
    // Anything left under that name is removed first, and XDG_DATA_HOME is pointed here before any
    // layer is assembled.
    dataHome = fsys::temp_directory_path() / ("rk_bridge_tools_" + std::to_string(::getpid()));
    fsys::remove_all(dataHome);
    fsys::create_directories(dataHome);
    ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);

    // Takes the host's place as receiver of replies: each payload is filed under its request id,
    // then waiters are woken once the lock is released.
    engine.router().add("mcp_reply", [this](ipc::Call call, ipc::Responder respond) {
      {
        std::lock_guard lock(mu);
        replies[call.args["id"].get<std::uint64_t>()] = call.args["payload"];
      }
      arrived.notify_all();
      respond(Json());
    });
    engine.router().add("mcp_set_instructions",
                        [](ipc::Call, ipc::Responder respond) { respond(Json()); });
    projectLayer = projects::assembleProjectLayer(engine, fs);
    // Breaks a cycle: the build callback needs the tool services, but they exist only once
    // assembleToolLayer has returned. The slot stays empty until then, and no tool call may run
    // before it is filled.
    auto services = std::make_shared<std::shared_ptr<const tools::ToolServices>>();
    tools::ToolLayerOptions options;
    options.fs = fs;
    options.contract = &contract;
    options.build = [services](project::ProjectId id) { return buildContext(services, id); };
    toolLayer = tools::assembleToolLayer(engine, std::move(options));
    *services = toolLayer->services;
    if (addTools) addTools(*toolLayer->registry);
    library::LibraryCommandsOptions library;
    library.fsForCall = [fs = fs](library::ProbeProgressSink) { return fs; };
    library::registerLibraryCommands(engine, std::move(library));
    editor::registerEditorCommands(engine, fs);
    engine.start();
    bridge = makeMcpBridge(engine, McpBridgeParts{projectLayer->area,
                                                  &contract,
                                                  [this] { return client.instructions(); },
                                                  {},
                                                  std::chrono::seconds(10)});
    bridge->start();
  }
  ~AssembledBridge() override {
    // Stopped first because the handlers capture this and use mu and replies, which are destroyed
    // before the engine. The resolver and host cache are set through free functions, so they are
    // cleared here rather than left for the next test to find.
    engine.stop();
    project::setOpenDocumentResolver({});
    tools::installToolHostCache(nullptr);
    fsys::remove_all(dataHome);
    fsys::remove_all(trashDir);
  }

  api::ApiClientOptions clientOptions() {
    api::ApiClientOptions options;
    // Asks the fake cloud for its address on each use; fake is declared before client, so it is
    // already built and outlives it.
    options.apiBase = [this] { return fake.base(); };
    options.clock = std::make_shared<rk::test::FakeClock>();
    return options;
  }
  // Returns without waiting. Ids start at 1 and rise by one, so several requests can be in flight
  // and each is collected by passing its id to waitReply.
  std::uint64_t send(Json params) {
    const std::uint64_t id = nextId++;
    engine.events().emit(REQUEST_EVENT,
                         Json{{"id", id}, {"method", "tools/call"}, {"params", std::move(params)}});
    return id;
  }
  // A command as the page sends it; its answer, or the refusal's message as {error}.
  Json page(const std::string& name, Json args = Json::object()) {
    // Shared with the responder so the promise stays alive for as long as the responder is held.
    // The get() below has no timeout, so a command that never responds blocks the test, unlike
    // waitReply.
    auto answered = std::make_shared<std::promise<ipc::CommandResult>>();
    auto answer = answered->get_future();
    engine.router().dispatch(
        ipc::Call{name, std::move(args), {}, 1},
        [answered](ipc::CommandResult r) { answered->set_value(std::move(r)); });
    const ipc::CommandResult result = answer.get();
    if (const auto* error = std::get_if<ipc::CommandError>(&result)) {
      return Json{{"error", error->message}};
    }
    return std::get<Json>(result);
  }
  Json call(const std::string& name, Json args = Json::object()) {
    return waitReply(send(Json{{"name", name}, {"arguments", std::move(args)}}));
  }
  // The tool's result is JSON carried as text inside the envelope: a text of {"created":"x"} comes
  // back as an object whose created is "x". Text that is not JSON makes parse throw.
  static Json body(const Json& envelope) {
    return Json::parse(envelope["content"][0]["text"].get<std::string>());
  }
  template <class Fn>
  auto onEditor(Fn fn) {
    return callOnEditor(engine.editor(), std::move(fn)).get();
  }
  // Replies are never erased, so ids can be awaited in any order, even after their replies have
  // arrived. After 30 seconds without one, the test is marked failed and a null Json is returned,
  // so the caller carries on.
  Json waitReply(std::uint64_t id) {
    std::unique_lock lock(mu);
    const bool came =
        arrived.wait_for(lock, std::chrono::seconds(30), [&] { return replies.count(id) > 0; });
    EXPECT_TRUE(came) << "no reply for request " << id;
    return came ? replies[id] : Json();
  }

  // Declaration order matters from here on: members are built top to bottom and destroyed in
  // reverse. client needs engine and fake, contract needs engine and client, and gate needs
  // trashDir.
  rk::testing::FakeCloud fake;
  fsys::path dataHome;
  Engine engine{Engine::Options{"0.12.1", 2}};
  fsys::path trashDir =
      fsys::temp_directory_path() / ("rk_bridge_tools_trash_" + std::to_string(::getpid()));
  // gate and fs are the same object: tests hold operations through gate, while the layers see only
  // the FsLike interface.
  std::shared_ptr<test::GatedFs> gate = std::make_shared<test::GatedFs>(trashDir);
  std::shared_ptr<FsLike> fs = gate;
  std::unique_ptr<projects::ProjectLayer> projectLayer;
  api::ApiClient client{engine.workers(), clientOptions()};
  contract::ToolContract contract{engine.editor().executor(), [this] { return client.contract(); },
                                  [](const std::string&) {}};
  std::unique_ptr<tools::ToolLayer> toolLayer;
  std::shared_ptr<McpBridge> bridge;

  // Guards replies, which the mcp_reply handler writes and waitReply reads.
  std::mutex mu;
  std::condition_variable arrived;
  std::map<std::uint64_t, Json> replies;
  std::uint64_t nextId = 1;
};

}  // namespace rk::bridge
