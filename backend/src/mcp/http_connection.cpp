#include "mcp/http_connection.h"

#include <malloc.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstring>
#include <variant>

#include "mcp/compact_json.h"
#include "mcp/json_reader.h"
#include "mcp/jsonrpc.h"
#include "mcp/utf8_text.h"

namespace rk::mcp {

bool originAllowed(std::string_view origin) {
  auto schemeEnd = origin.find("://");
  if (schemeEnd == std::string_view::npos) return false;
  std::string_view scheme = origin.substr(0, schemeEnd);
  if (scheme != "http" && scheme != "https") return false;
  std::string_view rest = origin.substr(schemeEnd + 3);
  if (!rest.empty() && rest.front() == '[') {
    auto close = rest.find(']', 1);
    if (close == std::string_view::npos) return false;
    if (rest.substr(1, close - 1) != "::1") return false;
    return close + 1 == rest.size() || rest[close + 1] == ':' || rest[close + 1] == '/';
  }
  std::string_view host = rest.substr(0, rest.find_first_of(":/"));
  return host == "127.0.0.1" || host == "localhost";
}

std::uint64_t parseContentLength(std::string_view value) {
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return 0;
  for (char c : value) {
    if (c < '0' || c > '9') return 0;
  }
  std::uint64_t length = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
  if (ec != std::errc() || end != value.data() + value.size()) return 0;
  return length;
}

namespace {

// Writes all of `bytes` before `deadline`; false on an error, a peer gone, or the time running out
// (a client that does not read its answer).
bool sendAll(int fd, std::string_view bytes, std::chrono::steady_clock::time_point deadline) {
  while (!bytes.empty()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd writable{fd, POLLOUT, 0};
    const int ready =
        ::poll(&writable, 1, static_cast<int>(std::min<std::int64_t>(left.count(), INT_MAX)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return false;
    if (ready == 0) continue;  // the loop's head decides whether time is left
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads through an 8,192-byte buffer. Any receive error, including the idle time or the whole
// request's time running out, makes the request unreadable.
class BufferedReader {
 public:
  using Clock = std::chrono::steady_clock;
  BufferedReader(int fd, std::chrono::milliseconds idle, Clock::time_point deadline)
      : fd_(fd), idle_(idle), deadline_(deadline) {}

  // Everything up to and including the next line feed, or up to the end of the stream (an empty
  // text at the end). nullopt on a receive error, or when the line would pass `max` bytes (then
  // `tooLong` is set and nothing more is read).
  std::optional<std::string> readLine(std::size_t max, bool& tooLong) {
    std::string line;
    tooLong = false;
    for (;;) {
      if (pos_ == len_ && !fill()) return failed_ ? std::nullopt : std::optional(line);
      const char* start = buffer_ + pos_;
      const void* feed = std::memchr(start, '\n', len_ - pos_);
      const std::size_t n =
          feed ? static_cast<std::size_t>(static_cast<const char*>(feed) - start + 1) : len_ - pos_;
      if (line.size() + n > max) {
        tooLong = true;
        return std::nullopt;
      }
      line.append(start, n);
      pos_ += n;
      if (feed) return line;
    }
  }

  // Exactly `length` bytes, taking first what the buffer holds; nullopt when the stream ends or
  // fails before.
  std::optional<std::string> readExactly(std::size_t length) {
    std::string out;
    out.reserve(length);
    std::size_t buffered = std::min(length, len_ - pos_);
    out.append(buffer_ + pos_, buffered);
    pos_ += buffered;
    while (out.size() < length) {
      if (!fill()) return std::nullopt;
      std::size_t n = std::min(length - out.size(), len_ - pos_);
      out.append(buffer_ + pos_, n);
      pos_ += n;
    }
    return out;
  }

 private:
  // Each receive waits for the idle time, or for what is left of the whole request's time.
  bool waitLimit() {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
    if (left.count() <= 0) return false;
    if (idle_.count() > 0) left = std::min(left, idle_);
    timeval wait{};
    wait.tv_sec = static_cast<time_t>(left.count() / 1000);
    wait.tv_usec = static_cast<suseconds_t>((left.count() % 1000) * 1000);
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    return true;
  }

  bool fill() {
    for (;;) {
      if (!waitLimit()) {
        failed_ = true;
        return false;
      }
      ssize_t n = ::recv(fd_, buffer_, sizeof buffer_, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) failed_ = true;
      if (n <= 0) return false;
      pos_ = 0;
      len_ = static_cast<std::size_t>(n);
      return true;
    }
  }

  int fd_;
  std::chrono::milliseconds idle_;
  Clock::time_point deadline_;
  char buffer_[8192];
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  bool failed_ = false;
};

struct HttpRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // lower-cased names; the last line wins
  std::string body;

  const std::string* header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? nullptr : &it->second;
  }
};

// One answer, built whole before anything is written, so what it was built from (the request's
// body, the parsed messages) is gone while a slow client reads it.
struct Answer {
  std::uint16_t status = 0;
  std::string reason;
  std::string body;
  HeaderLines headers;
};

// A request refused before it was read whole: answered, then closed. (An empty outcome: closed
// unanswered.)
using ReadOutcome = std::variant<std::monostate, HttpRequest, Answer>;

Answer jsonAnswer(std::uint16_t status, const char* reason, std::string body) {
  return {status, reason, std::move(body), {}};
}

ReadOutcome readRequest(BufferedReader& reader, const McpApp& app) {
  bool tooLong = false;
  auto requestLine = reader.readLine(app.maxRequestLineBytes, tooLong);
  if (tooLong) return jsonAnswer(414, "URI Too Long", R"({"error":"request line too long"})");
  if (!requestLine || !isValidUtf8(*requestLine)) return {};
  auto tokens = splitWhiteSpace(*requestLine);
  if (tokens.size() < 2) return {};
  HttpRequest request;
  request.method = std::string(tokens[0]);
  request.path = std::string(tokens[1].substr(0, tokens[1].find('?')));

  const Answer headersTooLarge = jsonAnswer(431, "Request Header Fields Too Large",
                                            R"({"error":"request headers too large"})");
  std::size_t headerBytes = 0;
  for (;;) {
    if (headerBytes >= app.maxHeaderBytes) return headersTooLarge;
    auto line = reader.readLine(app.maxHeaderBytes - headerBytes, tooLong);
    if (tooLong) return headersTooLarge;
    if (!line || !isValidUtf8(*line)) return {};
    headerBytes += line->size();
    if (trimWhiteSpaceEnd(*line).empty()) break;  // the blank line, or the end of the stream
    auto colon = line->find(':');
    if (colon == std::string::npos) continue;
    std::string name(trimWhiteSpace(std::string_view(*line).substr(0, colon)));
    for (char& c : name) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    request.headers[name] = std::string(trimWhiteSpace(std::string_view(*line).substr(colon + 1)));
  }

  std::uint64_t length = 0;
  if (const std::string* value = request.header("content-length")) {
    length = parseContentLength(*value);
  }
  // A body we will not hold is dropped with the connection rather than allocated.
  if (length > app.maxBodyBytes) return {};
  auto body = reader.readExactly(static_cast<std::size_t>(length));
  if (!body) return {};
  // Valid text (every well-behaved client's) is kept as read rather than copied.
  request.body = isValidUtf8(*body) ? std::move(*body) : decodeUtf8Lossy(*body);
  return request;
}

// The session of a POST: a held session named by the client; a new one for an initialize; the
// fixed "tavro-0" without a header; or the client's own (unknown) value, echoed back.
std::string resolveSession(const McpState& state, const Json& message,
                           const std::string* sessionHeader) {
  const bool isInitialize = message.is_object() && message.contains("method") &&
                            message.at("method").is_string() &&
                            message.at("method").get<std::string>() == "initialize";
  if (sessionHeader) {
    bool held =
        state.sessions->with([&](auto& sessions) { return sessions.count(*sessionHeader) > 0; })
            .value_or(false);
    if (held) return *sessionHeader;
  }
  if (isInitialize) {
    std::string id = "tavro-" + std::to_string(state.takeNumber());
    state.sessions->with([&](auto& sessions) { sessions.insert(id); });
    return id;
  }
  if (!sessionHeader) return "tavro-0";
  return *sessionHeader;
}

// Whether the connection has been cut (shut down by the program's end) or reset by the client:
// nobody can read an answer on it any more.
bool connectionCut(int fd) {
  pollfd status{fd, 0, 0};
  return ::poll(&status, 1, 0) > 0 && (status.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// A batch is dispatched in order, one message at a time, on this thread. Each message is handed
// over whole and each answer is written into the batch's text as it comes, so the batch's memory
// shrinks as its answer grows. Past `maxBatchAnswerBytes` the rest is not dispatched. The size of
// an answer is known only once its message has run, so what ran before has run: the 413 says how
// many of the batch's first messages ran (`ran`), so that a client resends only the rest rather
// than running a change twice. Once the connection is cut (the program's end cuts every
// connection it has given its moment) or reset, the rest is not dispatched either and nothing is
// answered: nobody would read it, and a long batch would otherwise hold the program's end.
std::optional<Answer> answerBatch(const McpApp& app, const McpState& state, Json batch,
                                  const std::string& session, int fd) {
  std::string text = "[";
  const std::size_t total = batch.size();
  std::size_t ran = 0;
  for (Json& element : batch) {
    if (connectionCut(fd)) return std::nullopt;
    std::optional<Json> response = handle_jsonrpc(app, state, std::move(element), session);
    ++ran;
    element = Json();
    if (!response) continue;
    if (text.size() > 1) text += ',';
    text += dumpSorted(*response);
    if (text.size() > app.maxBatchAnswerBytes) {
      std::string().swap(text);
      Json refusal = Json::object();
      refusal["error"] = "the answers to this batch are too large to send: its first " +
                         std::to_string(ran) + " of " + std::to_string(total) +
                         " messages ran and their answers are dropped; the rest did not run. "
                         "Send the rest in smaller batches.";
      refusal["ran"] = ran;
      return jsonAnswer(413, "Content Too Large", dumpSorted(refusal));
    }
  }
  if (text.size() == 1) return Answer{202, "Accepted", "", {{"Mcp-Session-Id", session}}};
  text += ']';
  return Answer{200, "OK", std::move(text), {{"Mcp-Session-Id", session}}};
}

std::optional<Answer> answerPost(const McpApp& app, const McpState& state, HttpRequest request,
                                 int fd) {
  // A body cut off from its client (the program's end cuts what is still served) is not read on.
  auto parsed = readJsonText(request.body, [fd] { return !connectionCut(fd); });
  std::string().swap(request.body);
  if (std::holds_alternative<JsonReadAbandoned>(parsed)) return std::nullopt;
  if (std::holds_alternative<JsonReadTooLarge>(parsed)) {
    Json refusal = Json::object();
    refusal["error"] = "this request holds more than " + std::to_string(MAX_JSON_VALUES) +
                       " JSON values, more than one request may; nothing in it ran. Send the "
                       "work in smaller requests.";
    return jsonAnswer(413, "Content Too Large", dumpSorted(refusal));
  }
  if (auto* fault = std::get_if<JsonReadError>(&parsed)) {
    Json answer = errorResponse(nullptr, PARSE_ERROR, "parse error: " + fault->message());
    return jsonAnswer(400, "Bad Request", dumpSorted(answer));
  }
  Json message = std::move(std::get<Json>(parsed));
  const std::string session = resolveSession(state, message, request.header("mcp-session-id"));
  if (message.is_array()) return answerBatch(app, state, std::move(message), session, fd);
  if (auto response = handle_jsonrpc(app, state, std::move(message), session)) {
    return Answer{200, "OK", dumpSorted(*response), {{"Mcp-Session-Id", session}}};
  }
  return Answer{202, "Accepted", "", {{"Mcp-Session-Id", session}}};
}

// The answer to a request read whole; nothing when it is to be closed unanswered.
std::optional<Answer> route(const McpApp& app, const McpState& state, HttpRequest request, int fd) {
  const std::string* origin = request.header("origin");
  if (origin && !originAllowed(*origin)) {
    return jsonAnswer(403, "Forbidden", R"({"error":"origin not allowed"})");
  }
  if (request.path != "/" && request.path != "/mcp") {
    return jsonAnswer(404, "Not Found", R"({"error":"not found"})");
  }
  if (request.method == "GET") {
    return jsonAnswer(405, "Method Not Allowed", R"({"error":"no event stream"})");
  }
  if (request.method == "DELETE") {
    if (const std::string* session = request.header("mcp-session-id")) {
      state.sessions->with([&](auto& sessions) { sessions.erase(*session); });
    }
    return jsonAnswer(200, "OK", "{}");
  }
  if (request.method == "POST") return answerPost(app, state, std::move(request), fd);
  return jsonAnswer(405, "Method Not Allowed", R"({"error":"use POST"})");
}

// A request and answer this large together give what they freed back to the system at once.
constexpr std::size_t LARGE_EXCHANGE_BYTES = 4 * 1024 * 1024;

// Discards request bytes still waiting in the socket (beyond the announced length), so closing
// does not reset the connection under an answer the client has not read yet.
void discardUnread(int fd) {
  char scratch[8192];
  for (std::size_t total = 0; total < (1u << 20);) {
    ssize_t n = ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    total += static_cast<std::size_t>(n);
  }
}

}  // namespace

void refuse_busy(int connection) {
  // Said from the accept loop itself, which must not wait on a client that does not read.
  write_response(connection, 503, "Service Unavailable", {},
                 R"({"error":"too many connections; try again shortly"})", std::chrono::seconds(1));
}

void write_response(int connection, std::uint16_t status, const std::string& reason,
                    const HeaderLines& extraHeaders, const std::string& body,
                    std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
  head += "Content-Type: application/json\r\n";
  for (const auto& [name, value] : extraHeaders) head += name + ": " + value + "\r\n";
  head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  head += "Connection: close\r\n\r\n";
  sendAll(connection, head, deadline);
  if (!body.empty()) sendAll(connection, body, deadline);
}

void handle_connection(UniqueFd connection, McpApp app, McpState state) {
  serve_connection(connection.get(), app, state);
}

void serve_connection(int fd, const McpApp& app, const McpState& state) {
  // The connection's one descriptor is read directly: a connection costs the process one
  // descriptor, however many are served at once.
  BufferedReader reader(fd, app.idleTimeout, BufferedReader::Clock::now() + app.requestDeadline);
  ReadOutcome outcome = readRequest(reader, app);
  if (std::holds_alternative<std::monostate>(outcome)) return;
  const auto* request = std::get_if<HttpRequest>(&outcome);
  const std::size_t requestBytes = request ? request->body.size() : 0;
  std::optional<Answer> routed =
      request ? route(app, state, std::move(std::get<HttpRequest>(outcome)), fd)
              : std::optional<Answer>(std::move(std::get<Answer>(outcome)));
  outcome = std::monostate{};
  if (!routed) return;
  Answer answer = std::move(*routed);
  // The allocator keeps what a large request freed (its text, its parsed messages) for later use;
  // a client that reads slowly would keep all of it taken until the answer's time runs out.
  if (requestBytes + answer.body.size() >= LARGE_EXCHANGE_BYTES) ::malloc_trim(0);
  write_response(fd, answer.status, answer.reason, answer.headers, answer.body, app.answerDeadline);
  discardUnread(fd);
}

}  // namespace rk::mcp
