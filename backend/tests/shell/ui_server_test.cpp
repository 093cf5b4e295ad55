// The UI server against a real Beast client: access rules, the WebSocket protocol with the real
// engine behind it, and media by byte range.
#include "shell/ui_server.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/engine.h"
#include "lib/json.h"
#include "lib/user_folders.h"
#include "shell/asset_ranges.h"
#include "shell/server_state.h"

namespace rk::host {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using Response = http::response<http::string_body>;

class UiServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side out of each other's folders. Tests
    // within one process reuse the same path, so TearDown has to empty it.
    root = fs::temp_directory_path() / ("rk-ui-server-" + std::to_string(::getpid()));
    fs::create_directories(root / "media");
    fs::create_directories(root / "private");
    media = root / "media" / "clip.bin";
    std::ofstream out(media, std::ios::binary);
    // The byte at offset i is i % 251, so a wrong offset shows up in the data. 251 is prime, so
    // the pattern does not line up with power-of-two block sizes: offset 256 holds 5, not 0.
    for (int i = 0; i < 3'000'000; ++i) out.put(static_cast<char>(i % 251));
    out.close();
    std::ofstream(root / "private" / "secret.txt") << "secret";

    // The engine runs before the server that hands it commands, and TearDown stops them the other
    // way round, because a closing session calls back into engine.sessionClosed.
    engine.start();
    // $DATA resolves to root here, so the one scope covers what lies beneath root/media, and
    // root/private stays outside it.
    server = std::make_unique<UiServer>(UiServer::Options{
        engine.router(), engine.events(), assets,
        resolveScopes({"$DATA/media/**"}, UserFolders{"/nonexistent", root, root, root}), "0.12.1",
        [this](std::uint64_t session) { engine.sessionClosed(session); }});
    server->open();
    server->start();
    // Read after open and start, so the Host header and origin carry the port in use.
    host = "127.0.0.1:" + std::to_string(server->port());
    cookie = "rk_token=" + server->token();
  }

  void TearDown() override {
    server->stop();
    engine.stop();
    fs::remove_all(root);
  }

  // Blocks until the whole answer is in. It uses the throwing overloads, so a refused or dropped
  // connection surfaces as an exception, not as a status. An empty hostHeader means the server's
  // own host, and an empty range sends no Range header.
  Response get(const std::string& target, const std::string& range = "", bool withCookie = true,
               std::string hostHeader = "") {
    asio::io_context ioc;
    beast::tcp_stream stream(ioc);
    stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server->port()));
    http::request<http::empty_body> req{http::verb::get, target, 11};
    req.set(http::field::host, hostHeader.empty() ? host : hostHeader);
    if (withCookie) req.set(http::field::cookie, cookie);
    if (!range.empty()) req.set(http::field::range, range);
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // 64 << 20 is 67,108,864 bytes, ample room for the 3,000,000 byte clip when it is fetched
    // whole.
    parser.body_limit(64 << 20);
    http::read(stream, buffer, parser);
    return parser.release();
  }

  // Opens a WebSocket; answers the refusal's status when the upgrade is declined.
  std::unique_ptr<websocket::stream<tcp::socket>> connect(asio::io_context& ioc,
                                                          const std::string& origin,
                                                          int* refusedWith = nullptr) {
    auto ws = std::make_unique<websocket::stream<tcp::socket>>(ioc);
    ws->next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server->port()));
    // The decorator runs while handshake builds the upgrade request, so its by-reference captures
    // are still alive. The right cookie goes out every time, which leaves the origin as the only
    // thing a caller varies.
    ws->set_option(websocket::stream_base::decorator([&](websocket::request_type& req) {
      req.set(http::field::origin, origin);
      req.set(http::field::cookie, cookie);
    }));
    websocket::response_type answer;
    beast::error_code error;
    ws->handshake(answer, host, "/ws", error);
    // Zero means the upgrade went through. On a refusal, answer holds the server's HTTP response,
    // for example 403.
    if (refusedWith) *refusedWith = error ? static_cast<int>(answer.result_int()) : 0;
    if (error) return nullptr;
    return ws;
  }

  // Returns the very next frame, whatever it is. When a command causes an event, that event comes
  // back here and the reply is left for a later next.
  static Json exchange(websocket::stream<tcp::socket>& ws, const Json& frame) {
    ws.write(asio::buffer(frame.dump()));
    return next(ws);
  }

  // Blocks until one whole message has arrived, and throws if the connection closes first.
  static Json next(websocket::stream<tcp::socket>& ws) {
    beast::flat_buffer buffer;
    ws.read(buffer);
    return Json::parse(beast::buffers_to_string(buffer.data()));
  }

  // Reads frames until the reply with this id, passing over events.
  static Json replyTo(websocket::stream<tcp::socket>& ws, std::int64_t id) {
    // Events and channel messages carry no id, so they are dropped here, as is a reply to another
    // request.
    for (;;) {
      Json frame = next(ws);
      if (frame.contains("id") && frame["id"] == id) return frame;
    }
  }

  // Asks the engine directly, without a socket, so the question does not add a session to the
  // count it reads.
  Json status() {
    // A promise can only be moved, so it is shared to let the callback be copied. The shared
    // pointer also keeps it alive until the callback has run.
    auto promise = std::make_shared<std::promise<ipc::CommandResult>>();
    engine.router().dispatch({"app_status", Json::object(), {}, 0},
                             [promise](ipc::CommandResult r) { promise->set_value(r); });
    // get waits for the callback. std::get throws if the command answered with anything but a Json
    // result.
    return std::get<Json>(promise->get_future().get());
  }

  std::string origin() const { return "http://" + host; }

  fs::path root;
  fs::path media;
  // Declared before server, so it is destroyed after it: the server is built from this engine's
  // router and events.
  Engine engine{Engine::Options{"0.12.1", 2}};
  AssetStore assets{packagedAssets()};
  std::unique_ptr<UiServer> server;
  std::string host;
  std::string cookie;
};

TEST_F(UiServerTest, TokenIsPresentedOnceAndExchangedForACookie) {
  EXPECT_EQ(server->token().size(), 64u);
  EXPECT_EQ(server->token().find_first_not_of("0123456789abcdef"), std::string::npos);

  EXPECT_EQ(get("/", "", false).result(), http::status::forbidden);
  EXPECT_EQ(get("/?token=" + std::string(64, '0'), "", false).result(), http::status::forbidden);

  // Only the token is cut from the address: the redirect keeps the path and x=1. The browser then
  // holds the secret in a cookie that page scripts cannot read (HttpOnly) and that other sites'
  // requests do not carry (SameSite=Strict).
  auto redirect = get("/p/abc?x=1&token=" + server->token(), "", false);
  EXPECT_EQ(redirect.result(), http::status::found);
  EXPECT_EQ(redirect[http::field::location], "/p/abc?x=1");
  EXPECT_EQ(redirect[http::field::set_cookie],
            "rk_token=" + server->token() + "; HttpOnly; SameSite=Strict; Path=/");

  auto page = get("/");
  EXPECT_EQ(page.result(), http::status::ok);
  EXPECT_NE(page.body().find("<div id=\"root\""), std::string::npos);
  // The policy has to name the WebSocket address with the port of this run, since the page's
  // script may connect only to what connect-src lists.
  EXPECT_NE(page["Content-Security-Policy"].find("connect-src 'self' ws://127.0.0.1:" +
                                                 std::to_string(server->port())),
            std::string::npos);
}

TEST_F(UiServerTest, HostHeaderMustNameTheLoopbackServer) {
  const std::string port = std::to_string(server->port());
  EXPECT_EQ(get("/", "", true, "localhost:" + port).result(), http::status::ok);
  // Each request carries a valid cookie, so the Host header alone causes the refusal. The cases
  // are a foreign name with the right port, a missing port, a wrong port, and a name that merely
  // begins with localhost.
  for (const std::string& bad : std::vector<std::string>{
           "evil.example:" + port, "127.0.0.1", "127.0.0.1:1", "localhost.evil.example:" + port}) {
    EXPECT_EQ(get("/", "", true, bad).result(), http::status::forbidden) << bad;
  }
}

TEST_F(UiServerTest, ServesHostScriptAndFallsBackToThePageForClientRoutes) {
  auto script = get("/__host/internals.js");
  EXPECT_EQ(script.result(), http::status::ok);
  // The body is compared as exact text. The downloads folder comes from the process's own
  // userFolders(), not from the temporary folders the fixture passes for scopes.
  const Json internals{{"platform", "linux"},
                       {"version", "0.12.1"},
                       {"downloadsDir", userFolders().downloads.generic_string()}};
  EXPECT_EQ(script.body(), "window.__HOST_INTERNALS__ = " + dumpText(internals) + ";\n");
  // A client route answers with the same page as index.html, while a missing script stays a 404
  // and is not answered with HTML.
  EXPECT_EQ(get("/p/my_film_00aa11").body(), get("/index.html").body());
  EXPECT_EQ(get("/missing.js").result(), http::status::not_found);
}

TEST_F(UiServerTest, WebSocketNeedsTheServersOwnOrigin) {
  asio::io_context ioc;
  for (const std::string& bad :
       std::vector<std::string>{"http://evil.example", "http://127.0.0.1:1", "null", ""}) {
    int status = 0;
    EXPECT_EQ(connect(ioc, bad, &status), nullptr) << bad;
    EXPECT_EQ(status, 403) << bad;
  }
  EXPECT_NE(connect(ioc, "http://localhost:" + std::to_string(server->port())), nullptr);
}

TEST_F(UiServerTest, EventsCausedByACommandArriveBeforeItsReply) {
  asio::io_context ioc;
  auto page = connect(ioc, origin());
  auto other = connect(ioc, origin());
  ASSERT_TRUE(page && other);

  // The first frame back is the event and the reply follows it, so a page has seen the change by
  // the time its command completes.
  EXPECT_EQ(exchange(*page, Json{{"id", 1}, {"cmd", "app_attach"}, {"args", Json::object()}}),
            (Json{{"event", "route_changed"}, {"payload", {{"route", "/"}}}}));
  EXPECT_EQ(next(*page), (Json{{"id", 1}, {"result", {{"route", "/"}, {"version", "0.12.1"}}}}));

  // The second page has not attached: it gets replies but no events.
  EXPECT_EQ(exchange(*other, Json{{"id", 9}, {"cmd", "app_status"}}),
            (Json{{"id", 9}, {"result", {{"attached", 1}, {"route", "/"}}}}));

  EXPECT_EQ(exchange(*page, Json{{"id", 2}, {"cmd", "route_set"}, {"args", {{"route", "/p/x1"}}}}),
            (Json{{"event", "route_changed"}, {"payload", {{"route", "/p/x1"}}}}));
  EXPECT_EQ(next(*page), (Json{{"id", 2}, {"result", {{"route", "/p/x1"}}}}));

  // The refused route sends no event ahead of its error. Its expected flag is true, whereas the
  // unknown command below answers false.
  auto refused =
      exchange(*page, Json{{"id", 3}, {"cmd", "route_set"}, {"args", {{"route", "/p/.."}}}});
  EXPECT_EQ(refused["id"], 3);
  EXPECT_EQ(refused["error"]["expected"], true);
  EXPECT_EQ(
      exchange(*page, Json{{"id", 4}, {"cmd", "no_such_thing"}}),
      (Json{{"id", 4},
            {"error", {{"message", "Command no_such_thing not found"}, {"expected", false}}}}));
  EXPECT_EQ(exchange(*page, Json{{"id", 5}, {"cmd", 5}})["error"]["message"],
            "The message is not a valid command.");
}

TEST_F(UiServerTest, ChannelMessagesGoToTheCallingSession) {
  // Registered on the router itself, so the handler answers through respond and not by returning a
  // value. The page picks the channel number and passes it as an argument, and each message comes
  // back labelled with it.
  engine.router().add("count_to", [](ipc::Call call, ipc::Responder respond) {
    const auto channel = call.args.at("onProgress").get<std::int64_t>();
    for (int i = 1; i <= 3; ++i) call.channel(channel, Json{{"n", i}});
    respond(Json(nullptr));
  });
  asio::io_context ioc;
  auto page = connect(ioc, origin());
  ASSERT_TRUE(page);
  page->write(
      asio::buffer(Json{{"id", 1}, {"cmd", "count_to"}, {"args", {{"onProgress", 7}}}}.dump()));
  // This page never attached, yet the channel messages reach it, since they belong to the call and
  // not to the event stream. They arrive in sending order, before the reply.
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(next(*page), (Json{{"channel", 7}, {"payload", {{"n", i}}}}));
  }
  EXPECT_EQ(next(*page), (Json{{"id", 1}, {"result", nullptr}}));
}

TEST_F(UiServerTest, NamesThatAreNotUtf8ReachThePageAndFaultsAnswerErrors) {
  // A Linux file name may hold any bytes; the page gets them with U+FFFD in place of each bad one,
  // in replies, events and channel messages alike, and the program keeps running.
  fs::create_directories(root / "odd");
  std::ofstream(root / "odd" / "clip\xFF\xFE.mp4") << "x";
  // Two bad bytes become two U+FFFD characters, each written as the three bytes EF BF BD.
  const std::string shown = "clip\xEF\xBF\xBD\xEF\xBF\xBD.mp4";
  engine.addCommand("test_list_folder", [this](ipc::Call call) -> Task<Json> {
    Json names = Json::array();
    for (const auto& entry : fs::directory_iterator(root / "odd")) {
      names.push_back(entry.path().filename().string());
    }
    engine.events().emit("test_folder_listed", Json{{"names", names}});
    call.channel(2, Json{{"names", names}});
    co_return Json{{"names", names}};
  });
  // Throws straight out of the handler without touching its responder, so the error reply has to
  // come from whoever called it.
  engine.router().add("test_throws", [](ipc::Call, ipc::Responder) {
    throw std::runtime_error("a fault on the way in");
  });
  // Thrown inside the running coroutine, and not even a std::exception.
  engine.addCommand("test_throws_later", [](ipc::Call call) -> Task<Json> {
    // The request below sends no args, so this throws only because the handler sees an empty
    // object in their place. The co_return after it makes the lambda a coroutine, which puts the
    // throw inside the running body.
    if (call.args.is_object()) throw 42;
    co_return Json();
  });

  asio::io_context ioc;
  auto page = connect(ioc, origin());
  ASSERT_TRUE(page);
  // Only attached pages get events. exchange takes the route event and replyTo reads through the
  // reply, so the next frames read are the ones the test command causes.
  exchange(*page, Json{{"id", 1}, {"cmd", "app_attach"}});
  replyTo(*page, 1);

  page->write(asio::buffer(Json{{"id", 2}, {"cmd", "test_list_folder"}}.dump()));
  EXPECT_EQ(next(*page),
            (Json{{"event", "test_folder_listed"}, {"payload", {{"names", {shown}}}}}));
  EXPECT_EQ(next(*page), (Json{{"channel", 2}, {"payload", {{"names", {shown}}}}}));
  EXPECT_EQ(next(*page), (Json{{"id", 2}, {"result", {{"names", {shown}}}}}));

  // Both faults give the same general message: the thrown text does not reach the page.
  for (const char* name : {"test_throws", "test_throws_later"}) {
    auto failed = exchange(*page, Json{{"id", 3}, {"cmd", name}});
    EXPECT_EQ(
        failed,
        (Json{{"id", 3},
              {"error",
               {{"message", "Something went wrong. Please try again."}, {"expected", false}}}}))
        << name;
  }
  EXPECT_EQ(exchange(*page, Json{{"id", 4}, {"cmd", "app_status"}})["result"]["attached"], 1)
      << "the program still answers";
}

TEST_F(UiServerTest, AttachedSessionsAreCountedUntilTheyClose) {
  asio::io_context ioc;
  auto first = connect(ioc, origin());
  auto second = connect(ioc, origin());
  ASSERT_TRUE(first && second);
  for (auto* ws : {first.get(), second.get()}) {
    ws->write(asio::buffer(Json{{"id", 1}, {"cmd", "app_attach"}}.dump()));
    replyTo(*ws, 1);
  }
  first->write(asio::buffer(Json{{"id", 2}, {"cmd", "app_status"}}.dump()));
  EXPECT_EQ(replyTo(*first, 2)["result"]["attached"], 2);
  second->close(websocket::close_code::normal);
  // The server handles the close on its own time, so the count may drop only after close returns.
  // The loop polls every 10 ms for up to 5 seconds, and the check after it reports the last value.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (status()["attached"] != 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(status()["attached"], 1);
}

// Idle connections from another local process take at most the cap's worth of descriptors: one
// more is closed unanswered, and once they go the page is served again.
TEST_F(UiServerTest, IdleConnectionsPastTheCapAreClosedAtOnce) {
  asio::io_context ioc;
  const tcp::endpoint at(asio::ip::make_address("127.0.0.1"), server->port());
  // Holding the sockets keeps the connections open without sending a byte, which uses up every
  // slot.
  std::vector<std::unique_ptr<tcp::socket>> idle;
  for (std::size_t i = 0; i < MAX_UI_CONNECTIONS; ++i) {
    idle.push_back(std::make_unique<tcp::socket>(ioc));
    idle.back()->connect(at);
  }
  // One more, asking for the page: no answer, the connection is simply closed.
  beast::tcp_stream extra(ioc);
  extra.connect(at);
  http::request<http::empty_body> req{http::verb::get, "/", 11};
  req.set(http::field::host, host);
  req.set(http::field::cookie, cookie);
  beast::error_code error;
  // The close may surface in the write or only in the read after it, so both take an error code
  // and either one satisfies the check.
  http::write(extra, req, error);
  beast::flat_buffer buffer;
  Response answer;
  if (!error) http::read(extra, buffer, answer, error);
  EXPECT_TRUE(error) << "answered " << answer.result_int();

  idle.clear();
  // The server notices the closes as they come; the page is served once it has.
  Response page;
  for (int attempt = 0; attempt < 200; ++attempt) {
    try {
      page = get("/");
      break;
    } catch (const std::exception&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  EXPECT_EQ(page.result(), http::status::ok);
}

TEST_F(UiServerTest, AssetRangesServeTheRightBytes) {
  const std::string target =
      "/asset/" + std::string("%2F") + media.relative_path().generic_string();  // "%2F" + "tmp/..."
  // Both ends of a range count, so 100-199 is 100 bytes. Values here reach 199, beyond a signed
  // char, hence the cast to unsigned char in the comparison.
  auto part = get(target, "bytes=100-199");
  ASSERT_EQ(part.result(), http::status::partial_content);
  EXPECT_EQ(part[http::field::content_range], "bytes 100-199/3000000");
  ASSERT_EQ(part.body().size(), 100u);
  for (int i = 0; i < 100; ++i)
    EXPECT_EQ(static_cast<unsigned char>(part.body()[i]), (100 + i) % 251);

  // An open range is cut to one answer's worth.
  auto open = get(target, "bytes=1000-");
  // From 1000 to 1024999 is 1,024,000 bytes, the size of kMaxRangeBytes.
  EXPECT_EQ(open[http::field::content_range], "bytes 1000-1024999/3000000");
  EXPECT_EQ(open.body().size(), kMaxRangeBytes);
  // A suffix range counts back from the end, so the last ten bytes start at 2999990. In the next
  // check 3000000 is one past the last byte, so nothing can be served.
  EXPECT_EQ(get(target, "bytes=-10")[http::field::content_range], "bytes 2999990-2999999/3000000");
  EXPECT_EQ(get(target, "bytes=3000000-").result(), http::status::range_not_satisfiable);
  EXPECT_EQ(get(target).body().size(), 3'000'000u);  // no range: the whole file
  EXPECT_EQ(get(target, "", false).result(), http::status::forbidden);
}

TEST_F(UiServerTest, AssetPathsOutsideTheScopesAreRefused) {
  // The link lies inside the scope but its target does not, so access has to be judged on the
  // resolved path.
  fs::create_symlink(root / "private" / "secret.txt", root / "media" / "link.txt");
  const std::string mediaDir = "/asset/" + (root / "media").generic_string();
  // The list covers an encoded absolute path, a plain one, climbing out with encoded and plain
  // slashes, the link, and the media folder itself, which is no file to serve.
  for (const std::string& target : std::vector<std::string>{
           std::string("/asset/%2Fetc%2Fpasswd"),
           "/asset/" + (root / "private/secret.txt").string(),
           mediaDir + "/..%2Fprivate%2Fsecret.txt", mediaDir + "/../private/secret.txt",
           mediaDir + "/link.txt", "/asset/" + (root / "media").string()}) {
    EXPECT_EQ(get(target).result(), http::status::forbidden) << target;
  }
  // Within the scope a missing file is a plain 404. A path that is not absolute is rejected as
  // malformed before scopes come into it.
  EXPECT_EQ(get(mediaDir + "/missing.bin").result(), http::status::not_found);
  EXPECT_EQ(get("/asset/relative%2Fpath").result(), http::status::bad_request);
}

TEST(AssetScopes, NoScopeEverWidensToTheWholeDisk) {
  const fs::path tmp = fs::temp_directory_path() / ("rk-scopes-" + std::to_string(::getpid()));
  fs::create_directories(tmp / "data");
  // Resolved through this link, the $DATA pattern would cover the whole disk, so it must yield no
  // scope at all.
  fs::create_directory_symlink("/", tmp / "data" / "ReelKite");  // a link to the root
  const std::vector<std::string> patterns = {"$DATA/ReelKite/**", "$HOME/**", "$HOME"};
  struct Case {
    const char* what;
    fs::path home;
  } cases[] = {
      {"no home at all", ""},
      {"the root as the home", "/"},
      {"a relative home", "relative/home"},
  };
  for (const auto& c : cases) {
    const auto scopes = resolveScopes(patterns, UserFolders{c.home, tmp / "data", "", ""});
    EXPECT_TRUE(scopes.empty()) << c.what;
    EXPECT_FALSE(inScopes(resolveForScope("/etc/passwd"), scopes)) << c.what;
  }
  // An ordinary home still grants what lies beneath it.
  const auto scopes = resolveScopes(patterns, UserFolders{tmp / "home", tmp / "data", "", ""});
  // The two $HOME patterns each give a scope, while the $DATA one is still dropped because of the
  // link. The home folder is never created, so resolving must also work for paths that do not
  // exist.
  EXPECT_EQ(scopes.size(), 2u);
  EXPECT_TRUE(inScopes(resolveForScope(tmp / "home" / "clip.mp4"), scopes));
  // remove_all deletes the link itself and does not follow it, which matters here because it
  // points at the root.
  fs::remove_all(tmp);
}

TEST(AssetScopes, WithoutAUsableHomeTheAccountsHomeIsUsed) {
  const char* old = std::getenv("HOME");
  // Copied before unsetenv, which may invalidate the pointer from getenv. After that, old only
  // tells whether the variable was set.
  const std::string saved = old ? old : "";
  ::unsetenv("HOME");
  const auto folders = UserFolders::fromEnvironment();
  // The environment belongs to the whole process, so HOME is put back before the checks and later
  // tests find it unchanged.
  if (old) ::setenv("HOME", saved.c_str(), 1);
  EXPECT_FALSE(folders.home.empty());
  EXPECT_NE(folders.home, fs::path("/")) << "the account's home, never the whole disk";
  EXPECT_TRUE(folders.home.is_absolute());
}

TEST_F(UiServerTest, ALinkedFileOutsideTheScopesIsServedAlone) {
  // Media linked from another volume: that one file, never its folder or a sibling.
  std::ofstream(root / "private" / "linked.bin") << "linked bytes";
  const std::string target = "/asset/" + (root / "private/linked.bin").string();
  // Refused at first, which shows that the allowance below, and not a scope, is what opens the
  // file.
  EXPECT_EQ(get(target).result(), http::status::forbidden);
  server->allowLinkedFile((root / "private/linked.bin").string());
  EXPECT_EQ(get(target).body(), "linked bytes");
  EXPECT_EQ(get("/asset/" + (root / "private/secret.txt").string()).result(),
            http::status::forbidden);
  // This path begins with the allowed file's name but leads to its sibling, so a mere prefix
  // comparison would let it through.
  EXPECT_EQ(get("/asset/" + (root / "private/linked.bin/../secret.txt").string()).result(),
            http::status::forbidden);
}

}  // namespace
}  // namespace rk::host
