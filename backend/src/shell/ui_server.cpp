/*
 * Serves the page, its scripts and media over HTTP on the loopback address and hands upgraded
 * connections to WsSession. Each accepted socket becomes an HttpSession that loops through read,
 * gate, serve and write until the connection ends. The calls on UiServer have an order: open()
 * binds and learns the port, on which the Host and Origin checks and the content policy depend,
 * then start() subscribes to events and launches the one thread that runs the io_context. Sessions
 * share ServerState by shared_ptr, and its session map and linked-file set have a mutex each
 * because other threads reach them too.
 */
#include "shell/ui_server.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <thread>

#include "lib/json.h"
#include "lib/runtime.h"
#include "lib/user_folders.h"
#include "shell/asset_ranges.h"
#include "shell/server_state.h"
#include "shell/ws_session.h"

namespace rk::host {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace urls = boost::urls;
using tcp = asio::ip::tcp;

// ---- access rules ------------------------------------------------------------------------------

std::string newToken() {
  unsigned char bytes[32];
  // RAND_bytes returns 1 only on success. Throwing here makes the UiServer constructor fail, so no
  // server exists with a predictable token.
  if (RAND_bytes(bytes, sizeof bytes) != 1)
    throw std::runtime_error("no random bytes for the token");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  // High half first: the byte 0x3f becomes "3f", and 32 bytes give 64 digits.
  for (unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// bytes above 0x7f become where char is signed.
std::string lowerCase(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

bool ServerState::hostAllowed(std::string_view host) const {
  const std::string h = lowerCase(host);
  const std::string suffix = ":" + std::to_string(port);
  return h == "127.0.0.1" + suffix || h == "localhost" + suffix;
}

// Browsers do not hold WebSocket connections to the same-origin policy, so this header is what
// tells the server's own page from another site's. A missing header arrives as empty text and
// fails.
bool ServerState::originAllowed(std::string_view origin) const {
  const std::string o = lowerCase(origin);
  const std::string suffix = ":" + std::to_string(port);
  return o == "http://127.0.0.1" + suffix || o == "http://localhost" + suffix;
}

bool ServerState::tokenMatches(std::string_view candidate) const {
  // The sizes must agree first, since CRYPTO_memcmp reads token.size() bytes from both sides and
  // would run past a shorter candidate.
  return candidate.size() == token.size() &&
         CRYPTO_memcmp(candidate.data(), token.data(), token.size()) == 0;
}

// Walks the pairs between semicolons. For "a=1; rk_token=X" the first turn sees "a=1", the second
// trims the space and compares X. A wrong rk_token does not end the walk, so a later pair of the
// same name can still match.
bool ServerState::cookieCarriesToken(std::string_view header) const {
  while (!header.empty()) {
    const auto semicolon = header.find(';');
    const std::string_view pair = trim(header.substr(0, semicolon));
    const auto equals = pair.find('=');
    if (equals != std::string_view::npos && pair.substr(0, equals) == "rk_token" &&
        tokenMatches(pair.substr(equals + 1))) {
      return true;
    }
    if (semicolon == std::string_view::npos) break;
    header.remove_prefix(semicolon + 1);
  }
  return false;
}

// ---- HTTP --------------------------------------------------------------------------------------

namespace {

using Request = http::request<http::string_body>;

template <class Body>
void commonHeaders(http::response<Body>& response, const ServerState& state, const Request& req) {
  response.set("Content-Security-Policy", state.csp);
  response.set("X-Content-Type-Options", "nosniff");
  response.set(http::field::cache_control, "no-cache");
  // Copied from the request so that write() can read it off the answer and decide whether to wait
  // for another request.
  response.keep_alive(req.keep_alive());
}

http::message_generator textAnswer(const ServerState& state, const Request& req,
                                   http::status status, std::string body,
                                   std::string_view type = "text/plain; charset=utf-8") {
  http::response<http::string_body> response{status, req.version()};
  commonHeaders(response, state, req);
  response.set(http::field::content_type, type);
  response.body() = std::move(body);
  // Derives Content-Length from the body, so the body has to be in place by now.
  response.prepare_payload();
  return response;
}

http::message_generator forbidden(const ServerState& state, const Request& req) {
  return textAnswer(state, req, http::status::forbidden, "Forbidden\n");
}

// Host, token and cookie: the rules every request meets before anything is served. Answers the
// refusal or the token's redirect, or nothing when the request may go on.
std::optional<http::message_generator> gate(const ServerState& state, const Request& req,
                                            const urls::url_view& url) {
  if (!state.hostAllowed(req[http::field::host])) return forbidden(state, req);
  // A wrong token is not refused at this point: the request falls through to the cookie check, so
  // a page that already holds the cookie still gets in.
  const auto tokenParam = url.params().find("token");
  if (tokenParam != url.params().end() && (*tokenParam).has_value &&
      state.tokenMatches((*tokenParam).value)) {
    // The token is presented once; from here on the page carries it as an HttpOnly cookie and
    // the address bar no longer shows it.
    urls::url next(url);
    // Other parameters survive the redirect: "/?token=T&p=1" goes to "/?p=1", and "/?token=T" to
    // plain "/".
    next.params().erase("token");
    if (next.params().empty()) next.remove_query();
    http::response<http::empty_body> response{http::status::found, req.version()};
    commonHeaders(response, state, req);
    response.set(http::field::location, next.buffer());
    // SameSite=Strict keeps the browser from attaching the cookie to requests that other sites
    // start. Without an expiry it ends with the browser session.
    response.set(http::field::set_cookie,
                 "rk_token=" + state.token + "; HttpOnly; SameSite=Strict; Path=/");
    response.prepare_payload();
    return http::message_generator(std::move(response));
  }
  if (!state.cookieCarriesToken(req[http::field::cookie])) return forbidden(state, req);
  return std::nullopt;
}

http::message_generator serveAsset(const ServerState& state, const Request& req,
                                   std::string_view encodedPath) {
  // What follows the prefix must decode to an absolute path: "/asset/%2Fhome%2Fu%2Fa.mp4" means
  // "/home/u/a.mp4", while "/asset/home/u/a.mp4" is answered with 400. A NUL is refused because
  // system calls would stop at it and open a different path from the one checked.
  const auto decoded = percentDecode(encodedPath);
  if (!decoded || decoded->empty() || decoded->front() != '/' ||
      decoded->find('\0') != std::string::npos) {
    return textAnswer(state, req, http::status::bad_request, "Bad asset path\n");
  }
  // Links and ".." are resolved before the scope check, and the steps below use the resolved path,
  // so the file opened is the one that was checked.
  const auto resolved = resolveForScope(*decoded);
  if (!inScopes(resolved, state.assetScopes) && !state.linkedFileAllowed(resolved)) {
    return forbidden(state, req);
  }

  std::error_code error;
  // With the error_code overload a missing or unreadable path yields false instead of throwing;
  // folders and devices end in the same 404.
  if (!std::filesystem::is_regular_file(resolved, error)) {
    return textAnswer(state, req, http::status::not_found, "Not found\n");
  }
  const std::uint64_t size = std::filesystem::file_size(resolved, error);
  if (error) return textAnswer(state, req, http::status::not_found, "Not found\n");
  const std::string type(mimeTypeFor(resolved.string()));

  const auto range = parseByteRange(req[http::field::range], size);
  if (range.kind == ByteRange::Kind::Unsatisfiable) {
    http::response<http::string_body> response{http::status::range_not_satisfiable, req.version()};
    commonHeaders(response, state, req);
    response.set(http::field::content_range, "bytes */" + std::to_string(size));
    response.prepare_payload();
    return response;
  }
  // file_body streams from the open file in pieces, so a large video is not loaded into memory.
  if (range.kind == ByteRange::Kind::Whole) {
    http::file_body::value_type body;
    beast::error_code openError;
    body.open(resolved.c_str(), beast::file_mode::scan, openError);
    if (openError) return textAnswer(state, req, http::status::not_found, "Not found\n");
    http::response<http::file_body> response{http::status::ok, req.version()};
    commonHeaders(response, state, req);
    response.set(http::field::content_type, type);
    response.set(http::field::accept_ranges, "bytes");
    response.body() = std::move(body);
    response.prepare_payload();
    return response;
  }
  // Both ends are inclusive: first 100 and last 199 make 199 - 100 + 1 = 100 bytes, which are read
  // into memory in one go.
  const std::uint64_t length = range.last - range.first + 1;
  std::string bytes(length, '\0');
  std::ifstream in(resolved, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(range.first));
  in.read(bytes.data(), static_cast<std::streamsize>(length));
  // A short read also sets the fail state, so a file that shrank after its size was taken gives
  // 404 rather than zero bytes passed off as content.
  if (!in) return textAnswer(state, req, http::status::not_found, "Not found\n");
  http::response<http::string_body> response{http::status::partial_content, req.version()};
  commonHeaders(response, state, req);
  response.set(http::field::content_type, type);
  response.set(http::field::accept_ranges, "bytes");
  response.set(http::field::content_range, "bytes " + std::to_string(range.first) + "-" +
                                               std::to_string(range.last) + "/" +
                                               std::to_string(size));
  response.body() = std::move(bytes);
  response.prepare_payload();
  return response;
}

http::message_generator serve(const ServerState& state, const Request& req,
                              const urls::url_view& url) {
  if (req.method() != http::verb::get) {
    auto answer = textAnswer(state, req, http::status::method_not_allowed, "Method not allowed\n");
    return answer;
  }
  // The prefix is matched on the still encoded path so that serveAsset() decodes exactly once. A
  // file named "a%20b" is requested as "a%2520b"; a second decoding would turn it into "a b".
  const std::string_view encoded = url.encoded_path();
  constexpr std::string_view assetPrefix = "/asset/";
  if (encoded.starts_with(assetPrefix)) {
    return serveAsset(state, req, encoded.substr(assetPrefix.size()));
  }
  std::string path = url.path();
  if (path == "/__host/internals.js") {
    // JSON text is also a valid JavaScript expression, so it can be assigned as it stands.
    const Json internals{{"platform", "linux"},
                         {"version", state.version},
                         {"downloadsDir", userFolders().downloads.generic_string()}};
    return textAnswer(state, req, http::status::ok,
                      "window.__HOST_INTERNALS__ = " + dumpText(internals) + ";\n",
                      "text/javascript; charset=utf-8");
  }
  if (path == "/") path = "/index.html";
  if (!state.assets.has(path)) {
    // A client route such as /p/abc has no extension: the page's router handles it.
    const auto lastSegment = path.substr(path.rfind('/') + 1);
    // A dot marks a file: a missing "/img/logo.png" gets 404 instead of the index page posing as a
    // picture.
    if (lastSegment.find('.') != std::string::npos) {
      return textAnswer(state, req, http::status::not_found, "Not found\n");
    }
    path = "/index.html";
  }
  // By now path is either one the store has or "/index.html", so the assets must include that
  // page.
  return textAnswer(state, req, http::status::ok, *state.assets.read(path), mimeTypeFor(path));
}

// One HTTP connection. The handler of each pending read or write holds a shared_ptr to the
// session, so it lives as long as an operation is outstanding and dies when a handler returns
// without starting another. One thread runs the handlers and a new read waits for the previous
// answer, so the members need no lock.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket&& socket, std::shared_ptr<ServerState> state)
      : stream_(std::move(socket)), state_(std::move(state)) {
    // Tied to the object's lifetime, so the count drops however the connection ends, including by
    // an upgrade.
    ++state_->httpConnections;
  }
  ~HttpSession() { --state_->httpConnections; }

  // Not part of the constructor, because shared_from_this() works only once a shared_ptr owns the
  // object.
  void run() { readNext(); }

 private:
  void readNext() {
    // A parser handles a single message, so each request gets a new one. buffer_ is kept because
    // it may already hold the start of the next request.
    parser_.emplace();
    parser_->body_limit(64 * 1024);  // the server takes no uploads
    // Also limits how long an idle kept-alive connection can occupy a place under the connection
    // cap.
    stream_.expires_after(std::chrono::seconds(60));
    http::async_read(stream_, buffer_, *parser_,
                     beast::bind_front_handler(&HttpSession::onRead, shared_from_this()));
  }

  void onRead(beast::error_code error, std::size_t) {
    if (error) {
      // end_of_stream means the client closed between requests, which is answered by closing the
      // sending side. Any other error, an expired deadline included, just lets the session go.
      if (error != http::error::end_of_stream) return;
      beast::error_code ignored;
      stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
      return;
    }
    Request req = parser_->release();
    const auto parsed = urls::parse_origin_form(req.target());
    if (!parsed) {
      write(textAnswer(*state_, req, http::status::bad_request, "Bad request\n"));
      return;
    }
    // A view into the target text held by req, so req must stay unmoved while url is in use; the
    // move into run() below comes after its last use.
    const urls::url_view url = *parsed;
    if (auto refusal = gate(*state_, req, url)) {
      write(std::move(*refusal));
      return;
    }
    if (url.path() == "/ws") {
      if (!beast::websocket::is_upgrade(req)) {
        write(textAnswer(*state_, req, http::status::upgrade_required, "WebSocket only\n"));
      } else if (!state_->originAllowed(req[http::field::origin])) {
        write(forbidden(*state_, req));
      } else {
        stream_.expires_never();
        // The socket leaves stream_ here, so this session must not read or write again. Returning
        // without a write() drops its last reference.
        std::make_shared<WsSession>(stream_.release_socket(), state_)->run(std::move(req));
      }
      return;
    }
    write(serve(*state_, req, url));
  }

  void write(http::message_generator answer) {
    // Read before the answer is moved into async_write.
    const bool keepAlive = answer.keep_alive();
    beast::async_write(
        stream_, std::move(answer),
        [self = shared_from_this(), keepAlive](beast::error_code error, std::size_t) {
          if (error) return;
          if (!keepAlive) {
            beast::error_code ignored;
            self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
            return;
          }
          // The next request is read only after this answer is fully sent, so answers keep the
          // order of requests.
          self->readNext();
        });
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::shared_ptr<ServerState> state_;
};

// Contains the port, so it can be built only after binding. Scripts run from this server or when
// their hash is listed, and connect-src spells out the WebSocket address for both host names that
// hostAllowed() admits.
std::string contentSecurityPolicy(const ServerState& state) {
  const std::string port = std::to_string(state.port);
  std::string scripts = "'self'";
  for (const auto& hash : state.assets.cspScriptHashes()) scripts += " " + std::string(hash);
  return "default-src 'self'; script-src " + scripts +
         "; style-src 'self' 'unsafe-inline'; img-src 'self' blob: data:; media-src 'self' blob:; "
         "connect-src 'self' ws://127.0.0.1:" +
         port + " ws://localhost:" + port +
         "; worker-src 'self' blob:; object-src 'none'; base-uri 'none'; frame-ancestors 'none'";
}

// The MCP server's relays (tavro://mcp-request, tavro://mcp-cancel) are answered by the engine's
// own bridge; no page listens to them, and a relayed call's arguments can be megabytes.
bool forPages(const std::string& eventName) {
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  return eventName.rfind("tavro://mcp-", 0) != 0;
}

}  // namespace

// ---- server ------------------------------------------------------------------------------------

struct UiServer::Impl {
  // Declared before the acceptor and the timer so that it is destroyed after them. The 1 says that
  // a single thread will run it.
  asio::io_context ioc{1};
  std::size_t maxConnections = MAX_UI_CONNECTIONS;
  tcp::acceptor acceptor{ioc};
  std::shared_ptr<ServerState> state;
  std::thread thread;
  std::optional<ipc::EventHub::Token> subscription;

  asio::steady_timer acceptPause{ioc};

  // Keeps one accept outstanding, each completion starting the next. The handlers capture a bare
  // this, so the thread must be joined before Impl is destroyed, which stop() does.
  void acceptNext() {
    acceptor.async_accept([this](beast::error_code error, tcp::socket socket) {
      if (!acceptor.is_open()) return;
      if (error) {
        // Out of descriptors (or another passing failure): wait a moment before asking again
        // rather than spinning on the same error.
        acceptPause.expires_after(std::chrono::milliseconds(50));
        acceptPause.async_wait([this](beast::error_code) {
          if (acceptor.is_open()) acceptNext();
        });
        return;
      }
      // Sessions are created on this same thread, so no other accept can slip in between the check
      // and the increment.
      if (state->httpConnections.load() >= maxConnections) {
        beast::error_code ignored;
        socket.close(ignored);
      } else {
        std::make_shared<HttpSession>(std::move(socket), state)->run();
      }
      acceptNext();
    });
  }
};

// Fills in the state but opens no socket; the port stays 0 until open(). The router, the hub and
// the assets are held by reference and must outlive the server.
UiServer::UiServer(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->state = std::make_shared<ServerState>(options.router, options.events, options.assets);
  auto& state = *impl_->state;
  state.assetScopes = std::move(options.assetScopes);
  state.version = std::move(options.version);
  state.onSessionClosed = std::move(options.onSessionClosed);
  state.onBinaryFrame = std::move(options.onBinaryFrame);
  state.maxMessageBytes = options.maxMessageBytes;
  state.token = newToken();
}

UiServer::~UiServer() {
  stop();
}

void UiServer::open() {
  // Port 0 lets the system choose a free one, which is read back after binding.
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen(asio::socket_base::max_listen_connections);
  impl_->state->port = impl_->acceptor.local_endpoint().port();
  impl_->state->csp = contentSecurityPolicy(*impl_->state);
}

void UiServer::start() {
  // A second call while the thread exists does nothing, so events are not subscribed twice.
  if (impl_->thread.joinable()) return;
  // Every event goes to every page that attached, serialised once, and only when one has.
  std::weak_ptr<ServerState> weak = impl_->state;
  impl_->subscription =
      impl_->state->events.subscribe([weak](const std::string& name, const Json& payload) {
        auto state = weak.lock();
        // The hub's callback holds only a weak reference, so it does not keep the state alive, and
        // an event arriving after the state is gone is ignored.
        if (!state || !forPages(name)) return;
        std::vector<std::shared_ptr<WsSession>> targets;
        {
          // Live sessions are copied out under the lock and sent to after its release, so neither
          // serialising nor send() runs with mu held. The copies keep the sessions alive
          // meanwhile.
          std::lock_guard lock(state->mu);
          for (const auto& [id, session] : state->sessions) {
            if (auto live = session.lock(); live && live->attached()) targets.push_back(live);
          }
        }
        if (targets.empty()) return;
        const std::string frame = dumpText(ipc::eventFrame(name, payload));
        for (const auto& session : targets) session->send(frame);
      });
  // Queued before the thread starts, because an io_context stops running as soon as it has no work
  // left.
  impl_->acceptNext();
  impl_->thread = std::thread([this] { runGuarded(impl_->ioc, "UI server"); });
}

// Unsubscribes first so that no further events are passed on, and joins last. Repeated calls and a
// server that was never started are fine, as the subscription and the thread are each checked. It
// must not be called on the server's own thread, which cannot join itself.
void UiServer::stop() {
  if (impl_->subscription) {
    impl_->state->events.unsubscribe(*impl_->subscription);
    impl_->subscription.reset();
  }
  asio::post(impl_->ioc, [this] {
    beast::error_code ignored;
    impl_->acceptor.close(ignored);
  });
  impl_->ioc.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

void UiServer::allowLinkedFile(const std::string& path) {
  if (path.empty() || path.front() != '/') return;
  // Resolved before taking the lock, since this touches the disk, and stored in resolved form
  // because serveAsset() looks up the resolved path by exact equality.
  const auto resolved = resolveForScope(path);
  std::lock_guard lock(impl_->state->linkedMu);
  impl_->state->linkedFiles.insert(resolved);
}

void UiServer::sendToSession(std::uint64_t session, std::string text) {
  std::shared_ptr<WsSession> target;
  {
    std::lock_guard lock(impl_->state->mu);
    auto it = impl_->state->sessions.find(session);
    // The map holds weak references, so an entry may outlast its session; lock() then gives null
    // and the text is dropped.
    if (it != impl_->state->sessions.end()) target = it->second.lock();
  }
  if (target) target->send(std::move(text));
}

unsigned short UiServer::port() const {
  return impl_->state->port;
}

const std::string& UiServer::token() const {
  return impl_->state->token;
}

// Meaningful only after open(), as the port is 0 before. gate() exchanges the token in this
// address for the cookie.
std::string UiServer::address() const {
  return "http://127.0.0.1:" + std::to_string(port()) + "/?token=" + token();
}

}  // namespace rk::host
