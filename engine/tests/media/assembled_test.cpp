// Media, import and library as the program assembles them: the project layer, the tool layer
// (tools run through the project's ToolHost by tool_run) and the library commands of the UI's
// tree on one engine, with the events and progress messages a UI receives.
#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <mutex>

#include "app/engine.h"
#include "media/hash_copy.h"
#include "media/linked_scope.h"
#include "media_files.h"
#include "projects/assembly.h"
#include "store/data_root.h"
#include "system/host_fs.h"
#include "tools/host/native_context.h"
#include "tools/index/layer.h"
#include "tools/library/commands.h"

namespace rk::tools {
namespace {

namespace fsys = std::filesystem;
using rk::testing::makeAudio;
using rk::testing::makeVideo;
using rk::testing::readFile;
using rk::testing::writeFile;

class AssembledMediaTest : public ::testing::Test {
 protected:
  AssembledMediaTest() {
    fsys::remove_all(scratch.path / "data");
    ::setenv("XDG_DATA_HOME", (scratch.path / "data").c_str(), 1);
    auto fs = std::make_shared<HostFs>();
    projectLayer = projects::assembleProjectLayer(engine, fs);
    ToolLayerOptions options;
    options.fs = fs;
    // The program's own context, with ffprobe from this system.
    options.build = [this](project::ProjectId id) -> Task<std::shared_ptr<ClientToolContext>> {
      auto task = nativeBuild(id);
      auto ctx = co_await std::move(task);
      ctx->runner = std::make_shared<SidecarCommandRunner>(helpers.dir);
      co_return ctx;
    };
    toolLayer = assembleToolLayer(engine, std::move(options));
    // Kept for the fixture's life: the program's builder finishes work in the background.
    nativeBuild = nativeContextBuilder(toolLayer->services);
    library::registerLibraryCommands(engine, {{}, [this](const std::string& path) {
                                                std::lock_guard lock(mu);
                                                allowed.push_back(path);
                                              }});
    engine.events().subscribe([this](const std::string& name, const Json& payload) {
      std::lock_guard lock(mu);
      if (name == "library_changed") changes.push_back(payload);
    });
    engine.start();
    media = scratch / "home";
    fsys::create_directories(media);
  }
  ~AssembledMediaTest() override {
    engine.stop();
    media::setLinkedMediaHook({});
  }

  // The command's result; a failed command fails the test with its message.
  Json send(const std::string& name, Json args) {
    auto promise = std::make_shared<std::promise<ipc::CommandResult>>();
    auto reply = promise->get_future();
    ipc::Call call{name, std::move(args), {}, 1};
    call.channel = [this](std::int64_t channel, Json payload) {
      std::lock_guard lock(mu);
      progress.push_back(Json{{"channel", channel}, {"payload", payload}});
    };
    engine.router().dispatch(std::move(call),
                             [promise](ipc::CommandResult r) { promise->set_value(std::move(r)); });
    const auto result = reply.get();
    if (auto* error = std::get_if<ipc::CommandError>(&result)) {
      ADD_FAILURE() << name << ": " << error->message;
      return nullptr;
    }
    return std::get<Json>(result);
  }
  // The command's error message, or "" when it succeeded.
  std::string failure(const std::string& name, Json args) {
    auto promise = std::make_shared<std::promise<ipc::CommandResult>>();
    auto reply = promise->get_future();
    engine.router().dispatch(ipc::Call{name, std::move(args), {}, 1},
                             [promise](ipc::CommandResult r) { promise->set_value(std::move(r)); });
    const auto result = reply.get();
    const auto* error = std::get_if<ipc::CommandError>(&result);
    return error ? error->message : "";
  }
  Json tool(const std::string& id, const std::string& name, Json args) {
    return send("tool_run", Json{{"projectId", id}, {"name", name}, {"args", std::move(args)}});
  }
  std::string newProject() { return textOf(send("project_create", {{"name", "Clips"}}), "id"); }

  rk::testing::ScratchDir scratch;
  rk::testing::SystemHelpers helpers;
  Engine engine{Engine::Options{"0.12.1", 2}};
  std::unique_ptr<projects::ProjectLayer> projectLayer;
  std::unique_ptr<ToolLayer> toolLayer;
  ContextBuilder nativeBuild;
  std::string media;
  std::mutex mu;
  std::vector<std::string> allowed;
  std::vector<Json> changes;
  std::vector<Json> progress;
};

TEST_F(AssembledMediaTest, MediaToolsRunThroughTheProjectsToolHost) {
  const std::string id = newProject();
  ASSERT_FALSE(id.empty());
  makeVideo(media + "/clip.mp4", 2, true);

  Json r = tool(id, "import_media", {{"source", {{"path", media + "/clip.mp4"}}}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  const std::string ref = textOf(r, "media_ref");
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(allowed, std::vector<std::string>{media + "/clip.mp4"});
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes.back(), Json({{"projectId", id}}));
  }

  r = tool(id, "probe_media", {{"media_ref", ref}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["has_audio"], true);
  EXPECT_EQ(r["video"]["width"], 160);
  EXPECT_FALSE(r.contains("path"));
  EXPECT_EQ(tool(id, "probe_media", {{"media_ref", media + "/clip.mp4"}})["error"],
            "media not found: " + media +
                "/clip.mp4. Pass a library asset id or filename (not a system path).");

  r = tool(id, "library_op", {{"action", "list"}});
  ASSERT_EQ(r["clips"].size(), 1u);
  EXPECT_EQ(r["clips"][0]["offline"], false);
  EXPECT_EQ(tool(id, "library_op", {{"action", "delete"}, {"id", ref}})["unlinked_external"], true);
  EXPECT_TRUE(fsys::exists(media + "/clip.mp4"));
}

TEST_F(AssembledMediaTest, TheLibraryTreesCommands) {
  const std::string id = newProject();
  // Past one 8 MiB progress step, so the copy reports on the call's channel: real sound, since
  // an import looks at what a file holds.
  makeAudio(media + "/big.wav", 110);
  const std::string big = readFile(media + "/big.wav");
  ASSERT_GT(big.size(), 8u * 1024 * 1024);
  makeAudio(media + "/voice.wav", 1);

  Json r = send(
      "library_import_paths",
      {{"projectId", id}, {"paths", {media + "/big.wav"}}, {"mode", "copy"}, {"onProgress", 7}});
  ASSERT_EQ(r["imported"].size(), 1u) << r.dump();
  const std::string bigId = textOf(r["imported"][0], "id");
  EXPECT_EQ(bigId, "media_" + media::sha256Hex(big).substr(0, 12));
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_EQ(progress[0]["channel"], 7);
    EXPECT_EQ(progress[0]["payload"]["path"], media + "/big.wav");
    EXPECT_EQ(progress[0]["payload"]["total"], big.size());
  }

  r = send("library_import_paths",
           {{"projectId", id}, {"paths", {media + "/voice.wav", media + "/nope.txt"}}});
  EXPECT_EQ(r["imported"].size(), 1u);
  EXPECT_EQ(r["notice"].get<std::string>().rfind("Couldn't import nope.txt: ", 0), 0u);
  const std::string voiceId = textOf(r["imported"][0], "id");

  // Bytes in chunks, as a paste arrives.
  const std::string begun = textOf(
      send("library_import_bytes_begin", {{"projectId", id}, {"name", "note.srt"}}), "uploadId");
  send("library_import_bytes_chunk",
       {{"uploadId", begun}, {"data", "MQowMDowMDowMCwwMDAgLS0+IDAw"}});
  send("library_import_bytes_chunk", {{"uploadId", begun}, {"data", "OjAwOjAxLDAwMApIaQo="}});
  r = send("library_import_bytes_end", {{"uploadId", begun}});
  EXPECT_EQ(r["name"], "note.srt");
  EXPECT_EQ(readFile(textOf(r, "path")), "1\n00:00:00,000 --> 00:00:01,000\nHi\n");

  r = send("library_list", {{"projectId", id}});
  EXPECT_EQ(r["clips"].size(), 3u);
  ASSERT_EQ(r["files"].size(), 3u);  // two copies in library/ and the linked voice
  bool voiceListed = false;
  for (const auto& node : r["files"]) voiceListed = voiceListed || node["path"] == voiceId;
  EXPECT_TRUE(voiceListed);

  // The linked file moves: offline, then relinked, then copied in.
  fsys::create_directories(media + "/moved");
  fsys::rename(media + "/voice.wav", media + "/moved/voice.wav");
  r = send("library_relink",
           {{"projectId", id}, {"id", voiceId}, {"path", media + "/moved/voice.wav"}});
  EXPECT_EQ(r, Json({{"relinked", {voiceId}}, {"remaining", 0}}));
  r = send("library_copy_into_project", {{"projectId", id}, {"id", voiceId}});
  EXPECT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["path"], "library/" + voiceId + ".wav");
  std::lock_guard lock(mu);
  EXPECT_GE(changes.size(), 5u);
}

// The doors never make a project: an id nobody created is refused and leaves no folder.
TEST_F(AssembledMediaTest, TheDoorsRefuseAProjectThatDoesNotExist) {
  makeAudio(media + "/voice.wav", 1);
  EXPECT_EQ(failure("library_import_bytes_begin", {{"projectId", "ghost_one"}, {"name", "a.wav"}}),
            "no project with id ghost_one");
  EXPECT_EQ(failure("library_import_paths",
                    {{"projectId", "ghost_two"}, {"paths", {media + "/voice.wav"}}}),
            "no project with id ghost_two");
  EXPECT_FALSE(fsys::exists(safeProjectDir("ghost_one")));
  EXPECT_FALSE(fsys::exists(safeProjectDir("ghost_two")));
}

}  // namespace
}  // namespace rk::tools
