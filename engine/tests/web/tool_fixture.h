// The tool layer as the program assembles it, on a real engine and a real project, with the
// system's helper programs (ffmpeg, ffprobe, yt-dlp, and the browser helper as node + our script)
// and, for the paid tools, a cloud client on the fake cloud service.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "../media/media_files.h"
#include "api/client.h"
#include "app/engine.h"
#include "fake-cloud/fake_cloud.h"
#include "projects/assembly.h"
#include "store/store.h"
#include "system/host_fs.h"
#include "system/sidecar_runner.h"
#include "tools/host/native_context.h"
#include "tools/index/layer.h"
#include "tools/library/catalog.h"

namespace rk::testing {

namespace fsys = std::filesystem;

// An install folder: binaries/ links the system's programs (or a stand-in script), resources/
// holds the browser helper's script.
inline fsys::path makeInstallDir(const fsys::path& dir,
                                 const std::map<std::string, std::string>& overrides = {}) {
  fsys::create_directories(dir / "binaries");
  fsys::create_directories(dir / "resources");
  const std::map<std::string, std::string> programs = {{"ffmpeg", onPath("ffmpeg")},
                                                       {"ffprobe", onPath("ffprobe")},
                                                       {"yt-dlp", onPath("yt-dlp")},
                                                       {"reelkite-browser", onPath("node")}};
  for (const auto& [name, target] : programs) {
    const auto it = overrides.find(name);
    const std::string t = it != overrides.end() ? it->second : target;
    std::error_code ec;
    fsys::remove(dir / "binaries" / name, ec);
    if (!t.empty()) fsys::create_symlink(t, dir / "binaries" / name, ec);
  }
  std::error_code ec;
  fsys::remove(dir / "resources" / "reelkite-browser.mjs", ec);
  fsys::create_symlink(std::string(RK_SOURCE_DIR) + "/packaging/browser/reelkite-browser.mjs",
                       dir / "resources" / "reelkite-browser.mjs", ec);
  return dir;
}

// A stand-in program: a shell script written into the scratch folder.
inline std::string writeScript(const std::string& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  fsys::permissions(path, fsys::perms::owner_all);
  return path;
}

class ToolFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    fsys::remove_all(scratch.path / "data");
    ::setenv("XDG_DATA_HOME", (scratch.path / "data").c_str(), 1);
    install = makeInstallDir(scratch.path / "install", overrides());
    auto fs = std::make_shared<HostFs>();
    projectLayer = projects::assembleProjectLayer(engine, fs);
    tools::ToolLayerOptions options;
    options.fs = fs;
    options.build =
        [this](project::ProjectId id) -> Task<std::shared_ptr<tools::ClientToolContext>> {
      auto task = nativeBuild(id);
      auto ctx = co_await std::move(task);
      ctx->runner = std::make_shared<SidecarCommandRunner>(install);
      co_return ctx;
    };
    toolLayer = tools::assembleToolLayer(engine, std::move(options));
    nativeBuild = tools::nativeContextBuilder(toolLayer->services);
    if (withCloud()) {
      cloud = std::make_unique<FakeCloud>();
      api::ApiClientOptions o;
      o.apiBase = [base = cloud->base()] { return base; };
      toolLayer->services->provide(std::make_shared<api::ApiClient>(engine.workers(), o));
    }
    engine.start();
    const Json created = send("project_create", {{"name", "Research"}});
    projectId = textOf(created, "id");
    projectDir = textOf(created, "path");
    ASSERT_FALSE(projectId.empty()) << created.dump();
    ASSERT_FALSE(projectDir.empty()) << created.dump();
  }
  void TearDown() override { engine.stop(); }

  virtual std::map<std::string, std::string> overrides() { return {}; }
  virtual bool withCloud() { return false; }

  Json send(const std::string& name, Json args) {
    auto promise = std::make_shared<std::promise<ipc::CommandResult>>();
    auto reply = promise->get_future();
    ipc::Call call{name, std::move(args), {}, 1};
    engine.router().dispatch(std::move(call),
                             [promise](ipc::CommandResult r) { promise->set_value(std::move(r)); });
    const auto result = reply.get();
    if (auto* error = std::get_if<ipc::CommandError>(&result)) {
      ADD_FAILURE() << name << ": " << error->message;
      return nullptr;
    }
    return std::get<Json>(result);
  }
  Json tool(const std::string& name, Json args) {
    return send("tool_run",
                Json{{"projectId", projectId}, {"name", name}, {"args", std::move(args)}});
  }
  // The library row of an id, or null.
  Json row(const std::string& id) {
    std::ifstream in(projectDir + "/internals/library.json");
    const Json doc = Json::parse(in, nullptr, false);
    if (!doc.is_object() || !doc.contains("clips")) return nullptr;
    for (const auto& r : doc["clips"]) {
      if (r.value("id", "") == id) return r;
    }
    return nullptr;
  }

  ScratchDir scratch;
  fsys::path install;
  Engine engine{Engine::Options{"0.12.1", 4}};
  std::unique_ptr<projects::ProjectLayer> projectLayer;
  std::unique_ptr<tools::ToolLayer> toolLayer;
  tools::ContextBuilder nativeBuild;
  std::unique_ptr<FakeCloud> cloud;
  std::string projectId;
  std::string projectDir;
};

}  // namespace rk::testing
