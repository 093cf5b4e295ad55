// The chat store against the fake cloud service, on a project opened through the program's own
// project and tool layers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "../api/test_support.h"
#include "../media/media_files.h"
#include "api/client.h"
#include "chat/store.h"
#include "chat/transcript_file.h"
#include "fake-cloud/fake_cloud.h"
#include "lib/local_fs.h"
#include "project/open_documents.h"
#include "projects/assembly.h"
#include "store/data_root.h"
#include "tools/index/layer.h"

namespace rk::chat {
namespace {

namespace fsys = std::filesystem;

class ChatStoreTest : public ::testing::Test {
 protected:
  ChatStoreTest() {
    fake.control({{"reset", true}});
    dataHome = fsys::temp_directory_path() / ("rk_chat_store_" + std::to_string(::getpid()));
    fsys::remove_all(dataHome);
    fsys::create_directories(dataHome);
    ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    auto fs = std::make_shared<LocalFs>();
    projectLayer = projects::assembleProjectLayer(engine, fs);
    toolLayer = tools::assembleToolLayer(engine, {.fs = fs});
    engine.start();
    const Json created = command("project_create", {{"name", "Chat"}});
    projectId = textOf(created, "id");
    projectDir = textOf(created, "path");
    command("route_set", {{"route", "/p/" + projectId}});
    ChatEnv env;
    env.client = &client;
    env.shows = [](const std::string&) { return true; };
    env.openHost = [](const std::string& id) { return tools::openToolHost(id); };
    env.heldHost = [](const std::string& id) -> tools::ToolHostPtr {
      auto cache = tools::toolHostCache();
      return cache ? cache->find(id) : nullptr;
    };
    chat = callOnEditor(engine.editor(), [&] { return ChatStore::create(projectId, env); }).get();
    settle([this] { return chat->load(); });
  }
  ~ChatStoreTest() override {
    callOnEditor(engine.editor(), [this] {
      chat->quiesce();
      return 0;
    }).get();
    engine.stop();
    project::setOpenDocumentResolver({});
    fsys::remove_all(dataHome);
  }

  api::ApiClientOptions clientOptions() {
    api::ApiClientOptions options;
    options.apiBase = [this] { return fake.base(); };
    options.clock = std::make_shared<rk::test::FakeClock>();
    return options;
  }
  Json command(const std::string& name, Json args) {
    auto promise = std::make_shared<std::promise<ipc::CommandResult>>();
    auto reply = promise->get_future();
    engine.router().dispatch(ipc::Call{name, std::move(args), {}, 1},
                             [promise](ipc::CommandResult r) { promise->set_value(std::move(r)); });
    auto result = reply.get();
    if (auto* error = std::get_if<ipc::CommandError>(&result))
      throw std::runtime_error(error->message);
    return std::get<Json>(result);
  }
  template <class Fn>
  auto onEditor(Fn fn) {
    return callOnEditor(engine.editor(), std::move(fn)).get();
  }
  template <class Make>
  void settle(Make make) {
    auto done = std::make_shared<std::promise<void>>();
    callOnEditor(engine.editor(), [&] {
      asio::co_spawn(engine.editor().executor(), make(),
                     [done](std::exception_ptr) { done->set_value(); });
      return 0;
    }).get();
    done->get_future().wait();
  }
  Json state() {
    return onEditor([this] { return chat->stateJson(); });
  }
  bool eventually(const std::function<bool()>& pred) {
    for (int i = 0; i < 1000; ++i) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  std::size_t rounds() {
    std::size_t n = 0;
    for (const auto& r : fake.requests()) {
      if (r["path"].get<std::string>().rfind("/inference", 0) == 0) ++n;
    }
    return n;
  }
  // Continue, then the last turn's status as it stands right after.
  std::string continueNow() {
    return onEditor([this] {
      chat->continueRun();
      const Json s = chat->stateJson();
      return s["turns"].back()["status"].get<std::string>();
    });
  }

  rk::testing::FakeCloud fake;
  fsys::path dataHome;
  Engine engine{Engine::Options{"0.12.1", 2}};
  std::unique_ptr<projects::ProjectLayer> projectLayer;
  std::unique_ptr<tools::ToolLayer> toolLayer;
  api::ApiClient client{engine.workers(), clientOptions()};
  std::string projectId;
  std::string projectDir;
  std::shared_ptr<ChatStore> chat;
};

// Continue goes on with a paused turn only: after a finished turn or a Stop there is nothing to
// continue, and no round is sent (and billed) for it.
TEST_F(ChatStoreTest, ContinueWithNothingPausedSendsNoRound) {
  ASSERT_TRUE(onEditor([this] { return chat->send("hello", Json::array()); }));
  ASSERT_TRUE(eventually([&] { return state()["turns"].back()["status"] == "done"; }))
      << state().dump();
  const std::size_t finished = rounds();
  ASSERT_GE(finished, 1u);
  EXPECT_EQ(continueNow(), "done");

  fake.control({{"stream_delay_ms", 300}});
  ASSERT_TRUE(onEditor([this] { return chat->send("again", Json::array()); }));
  ASSERT_TRUE(eventually([&] { return rounds() > finished; }));
  onEditor([this] {
    chat->stop();
    return 0;
  });
  const std::size_t stopped = rounds();
  EXPECT_EQ(continueNow(), "done");
  EXPECT_EQ(state()["streaming"], false);
  // A later turn still runs: the store was not left stuck.
  fake.control({{"stream_delay_ms", 0}});
  ASSERT_TRUE(onEditor([this] { return chat->send("third", Json::array()); }));
  ASSERT_TRUE(eventually([&] { return state()["turns"].back()["status"] == "done"; }));
  EXPECT_EQ(rounds(), stopped + 1);
}

// In "default" mode a call that would delete media or fetch an address waits for the user,
// however its arguments are spelled; nothing of the batch runs before the answer.
TEST_F(ChatStoreTest, DeletionsAndDownloadsWaitForTheUserHoweverTheyAreSpelled) {
  const std::vector<std::pair<std::string, Json>> calls = {
      {"library_op", {{"action", " delete"}, {"id", "media_000000000000"}}},
      {"library_op", {{"action", "delete "}, {"id", "media_000000000000"}}},
      {"library_op", {{"action", " delete_folder"}, {"folder", "b-roll"}, {"force", true}}},
      {"import_media", {{"source", {{"path", "   "}, {"url", "https://v.example/a.mp4"}}}}},
  };
  for (const auto& [name, args] : calls) {
    SCOPED_TRACE(args.dump());
    const Json toolRound = {
        {"result",
         {{"kind", "tool_calls"},
          {"pending_calls", {{{"call_id", "c1"}, {"name", name}, {"arguments", args}}}}}}};
    const Json textRound = {{"result", {{"kind", "text"}, {"final_text", "ok"}}}};
    fake.control({{"rounds", {toolRound, textRound}}});
    ASSERT_TRUE(onEditor([this] { return chat->send("tidy up", Json::array()); }));
    ASSERT_TRUE(eventually([&] { return state()["turns"].back()["status"] == "awaiting"; }))
        << state().dump();
    const Json s = state();
    ASSERT_EQ(s["pending"].size(), 1u);
    EXPECT_EQ(s["pending"][0]["name"], name);
    EXPECT_EQ(s["turns"].back()["parts"].size(), 0u) << "a call ran before the answer";
    onEditor([this] {
      chat->deny(std::nullopt, std::nullopt);
      return 0;
    });
    ASSERT_TRUE(eventually([&] { return state()["turns"].back()["status"] == "done"; }));
  }
}

// A message carries exactly the references shown with it. A wake-up for finished background work
// that starts between staging and sending takes none of them, and one staged after the page drew
// its chips waits for the next message.
TEST_F(ChatStoreTest, AMessageCarriesTheMentionsShownWithItWhateverRanMeanwhile) {
  const Json clip = {
      {"kind", "clip"}, {"clipId", "c1"}, {"trackId", "v1"}, {"startFrame", 0}, {"endFrame", 30}};
  const Json playhead = {{"kind", "playhead"}, {"frame", 12}, {"timecode", "00:00:00:12"}};
  const Json media = {{"kind", "media"}, {"ref", "library/a.png"}};
  auto lastText = [this] {
    Json text;
    for (const auto& r : fake.requests()) {
      if (r["path"] == "/inference/stream") text = r["body"]["round_input"]["user_text"];
    }
    return text.is_string() ? text.get<std::string>() : std::string();
  };
  auto idle = [this] {
    return eventually([&] {
      const Json s = state();
      return !s["streaming"].get<bool>() && s["turns"].back()["status"] == "done";
    });
  };
  const Json jobs =
      Json::array({{{"label", "an image"}, {"status", "done"}, {"media_refs", {"library/a.png"}}}});
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    onEditor([&] {
      chat->addMention(clip);
      return 0;
    });
    ASSERT_TRUE(onEditor([&] { return chat->resumeForJobs(jobs); }));
    ASSERT_TRUE(idle()) << state().dump();
    EXPECT_EQ(lastText().rfind("Background work you started earlier has finished:", 0), 0u);
    EXPECT_EQ(lastText().find("Editor context"), std::string::npos) << lastText();
    EXPECT_EQ(state()["pendingMentions"], Json::array({clip}));

    // Staged after the page drew the clip's chip: not shown, so not sent.
    onEditor([&] {
      chat->addMention(playhead);
      return 0;
    });
    ASSERT_TRUE(onEditor([&] {
      return chat->send("trim this", Json::array(), false, Json::array({clip, media}));
    }));
    ASSERT_TRUE(idle());
    const std::string sent = lastText();
    EXPECT_EQ(sent.rfind("trim this\n\nEditor context", 0), 0u) << sent;
    EXPECT_NE(sent.find("  - clip c1 on track v1: frames [0, 30)"), std::string::npos) << sent;
    EXPECT_NE(sent.find("  - media asset library/a.png"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("playhead"), std::string::npos) << sent;
    EXPECT_EQ(state()["turns"].back()["mentions"], Json::array({clip, media}));
    EXPECT_EQ(state()["pendingMentions"], Json::array({playhead}));

    // A sender that names none (another client) takes what is staged.
    ASSERT_TRUE(onEditor([&] { return chat->send("and this", Json::array()); }));
    ASSERT_TRUE(idle());
    EXPECT_NE(lastText().find("  - playhead: frame 12 (00:00:00:12)"), std::string::npos);
    EXPECT_EQ(state()["pendingMentions"], Json::array());
  }
}

// A stored conversation with members of the wrong type still loads, takes new turns, undoes them
// and saves: none of it may leave the assistant unusable or the project unable to close.
TEST_F(ChatStoreTest, OddStoredMembersNeitherLockTheChatNorItsSave) {
  ASSERT_FALSE(projectDir.empty());
  std::ofstream(projectDir + "/internals/transcript.json") << R"({"version":1,"requests":[
    {"id":"a","message":{"text":"earlier"},"undone":"yes",
     "response":[null,{"kind":"text","text":"fine","partial":"no"}]}]})";
  settle([this] { return chat->load(); });
  Json s = state();
  ASSERT_EQ(s["loaded"], true);
  ASSERT_EQ(s["turns"].size(), 1u);
  EXPECT_EQ(s["turns"][0]["parts"],
            (Json::array({{{"kind", "text"}, {"text", "fine"}, {"partial", "no"}}})));

  ASSERT_TRUE(onEditor([this] { return chat->send("hello", Json::array()); }));
  ASSERT_TRUE(eventually([&] { return state()["turns"].back()["status"] == "done"; }))
      << state().dump();
  bool undone = false;
  settle([&]() -> Task<void> {
    auto task = chat->undo();
    undone = co_await std::move(task);
  });
  EXPECT_TRUE(undone);
  bool saved = false;
  settle([&]() -> Task<void> {
    auto task = chat->saveNow();
    saved = co_await std::move(task);
  });
  EXPECT_TRUE(saved);
  std::ifstream in(projectDir + "/internals/transcript.json");
  const Json stored = Json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
  ASSERT_EQ(stored["requests"].size(), 2u);
  EXPECT_EQ(stored["requests"][0]["message"]["text"], "earlier");
  EXPECT_EQ(stored["requests"][1]["undone"], true);
}

// A conversation loaded in an earlier session of its project (a page asked for it as the project
// was leaving) holds files whose session has ended, so its saves are refused: it is not current,
// and loaded again it saves into the reopened project.
TEST_F(ChatStoreTest, AConversationOfAnEndedSessionIsLoadedAgainToSave) {
  const auto saves = [this] {
    bool saved = false;
    settle([&]() -> Task<void> {
      auto task = chat->saveNow();
      saved = co_await std::move(task);
    });
    return saved;
  };
  const auto current = [this] { return onEditor([this] { return chat->current(); }); };
  EXPECT_TRUE(current());
  command("route_set", {{"route", "/"}});
  command("route_set", {{"route", "/p/" + projectId}});

  EXPECT_FALSE(current());
  EXPECT_FALSE(saves());
  settle([this] { return chat->load(); });
  EXPECT_TRUE(current());
  EXPECT_TRUE(saves());
}

// A conversation read while its project was closed, through a host of the folder the list named
// then, is not current once the project lives elsewhere: after a Save As here, or after another
// instance saved it elsewhere and it opens there. Read again, it saves where the project lives,
// and nothing is written into the folder left behind.
TEST_F(ChatStoreTest, AConversationReadBeforeASaveAsIsReadAgainWhereTheProjectLives) {
  const auto saves = [this] {
    bool saved = false;
    settle([&]() -> Task<void> {
      auto task = chat->saveNow();
      saved = co_await std::move(task);
    });
    return saved;
  };
  const auto current = [this] { return onEditor([this] { return chat->current(); }); };
  std::string from = projectDir;
  for (const bool otherInstance : {false, true}) {
    SCOPED_TRACE(otherInstance ? "saved elsewhere by another instance" : "saved elsewhere here");
    const std::string to = (dataHome / (otherInstance ? "by the other" : "by this one")).string();
    command("route_set", {{"route", "/"}});
    settle([this] { return chat->load(); });
    ASSERT_TRUE(current());
    if (otherInstance) {
      fsys::copy(from, to, fsys::copy_options::recursive);
      Json list = Json::parse(std::ifstream(registryPath()));
      for (auto& entry : list["projects"]) {
        if (entry["id"] == projectId) entry["path"] = to;
      }
      std::ofstream(registryPath()) << list.dump(2);
    } else {
      command("project_save_as", {{"id", projectId}, {"folder", to}});
      EXPECT_FALSE(current());
    }
    const auto left = rk::testing::filesWithBytes(from);
    command("route_set", {{"route", "/p/" + projectId}});
    EXPECT_FALSE(current());
    settle([this] { return chat->load(); });
    EXPECT_TRUE(current());
    EXPECT_TRUE(saves());
    EXPECT_TRUE(fsys::exists(to + "/internals/transcript.json"));
    EXPECT_EQ(rk::testing::filesWithBytes(from), left);
    from = to;
  }
}

// A close that stops a load in flight (the project reopened and left at once) writes nothing of
// the half-loaded conversation: the stored turns stay.
TEST_F(ChatStoreTest, AStoppedLoadLeavesTheStoredConversationAsItWas) {
  const std::string file = projectDir + "/internals/transcript.json";
  std::ofstream(file) << R"({"version":1,"requests":[{"id":"a","message":{"text":"hi"},)"
                         R"("response":[{"kind":"text","text":"ok"}]}]})";
  settle([this] { return chat->load(); });
  ASSERT_EQ(state()["turns"].size(), 1u);
  settle([this]() -> Task<void> {
    asio::co_spawn(engine.editor().executor(), chat->load(), asio::detached);
    chat->quiesce();
    auto quiet = chat->whenQuiescent();
    co_await std::move(quiet);
    auto flush = flushPendingSession(projectDir);
    co_await std::move(flush);
  });
  std::ifstream in(file);
  const Json stored = Json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
  EXPECT_EQ(stored["requests"].size(), 1u);
}

}  // namespace
}  // namespace rk::chat
