/*
 * Runs one WebSocket connection as a chain of asynchronous steps: an accepted upgrade registers
 * the session in the shared state, then each finished read handles its message and starts the next
 * read. Text messages are parsed into calls for the router, whose replies and channel messages
 * come back through a queue that writes one frame at a time. The first read or write error ends
 * the session, which takes it out of the shared map and reports its id.
 */
#include "shell/ws_session.h"

#include <boost/asio/post.hpp>

#include <iostream>

#include "lib/json.h"

namespace rk::host {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

WsSession::WsSession(asio::ip::tcp::socket&& socket, std::shared_ptr<ServerState> state)
    : ws_(std::move(socket)), state_(std::move(state)), id_(state_->nextSession++) {}

void WsSession::run(beast::http::request<beast::http::string_body> request) {
  // The WebSocket stream keeps its own timeouts, so a deadline left on the TCP stream must not cut
  // a long-lived connection.
  beast::get_lowest_layer(ws_).expires_never();
  ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  ws_.read_message_max(state_->maxMessageBytes);
  ws_.async_accept(request, beast::bind_front_handler(&WsSession::onAccept, shared_from_this()));
}

void WsSession::onAccept(beast::error_code error) {
  if (error) return;
  {
    std::lock_guard lock(state_->mu);
    // Held weakly, so the map does not keep a finished session alive. A failed upgrade returns
    // before this and leaves nothing to remove.
    state_->sessions[id_] = weak_from_this();
  }
  readNext();
}

void WsSession::readNext() {
  ws_.async_read(buffer_, beast::bind_front_handler(&WsSession::onRead, shared_from_this()));
}

void WsSession::onRead(beast::error_code error, std::size_t) {
  if (error) {
    end();
    return;
  }
  if (ws_.got_text()) {
    handleFrame(beast::buffers_to_string(buffer_.data()));
  } else if (state_->onBinaryFrame) {
    // A flat_buffer holds the message in one block, so the view needs no copy; it is valid only
    // until the consume below.
    const auto data = buffer_.cdata();
    state_->onBinaryFrame(id_,
                          std::string_view(static_cast<const char*>(data.data()), data.size()));
  }
  // Without this the next message would be appended to the one just handled.
  buffer_.consume(buffer_.size());
  readNext();
}

// {"id":7,"cmd":"name","args":{...}} goes to the router with this session's id and a channel
// sink that writes {"channel":n,"payload":...} back to this session.
void WsSession::handleFrame(const std::string& text) {
  // With exceptions off, broken JSON gives a discarded value, which is not an object and so takes
  // the same exit as any other stray frame.
  const Json frame = Json::parse(text, nullptr, false);
  const auto idIt = frame.is_object() ? frame.find("id") : frame.end();
  if (!frame.is_object() || idIt == frame.end() || !idIt->is_number_integer()) {
    std::cerr << "reelkite: ignoring a WebSocket frame that is not a command\n";
    return;
  }
  const std::int64_t id = idIt->get<std::int64_t>();
  const auto cmdIt = frame.find("cmd");
  const auto argsIt = frame.find("args");
  const bool argsOk = argsIt == frame.end() || argsIt->is_object() || argsIt->is_null();
  if (cmdIt == frame.end() || !cmdIt->is_string() || !argsOk) {
    send(dumpText(
        ipc::replyFrame(id, ipc::CommandError{"The message is not a valid command.", false})));
    return;
  }
  ipc::Call call;
  call.name = cmdIt->get<std::string>();
  if (argsIt != frame.end() && argsIt->is_object()) call.args = *argsIt;
  call.session = id_;
  std::weak_ptr<WsSession> weak = weak_from_this();
  call.channel = [weak](std::int64_t channel, Json payload) {
    if (auto self = weak.lock()) self->send(dumpText(ipc::channelFrame(channel, payload)));
  };
  // Marked before dispatch so the state events that the attach emits reach this page.
  if (call.name == "app_attach") attached_ = true;
  auto replied = std::make_shared<std::atomic<bool>>(false);
  auto respond = [weak, id, replied](ipc::CommandResult result) {
    // The first reply wins: a command that has answered and then throws still sends one reply
    // frame.
    if (replied->exchange(true)) return;
    if (auto self = weak.lock()) self->send(dumpText(ipc::replyFrame(id, result)));
  };
  // A command that throws on its way in is answered with an error; it never takes the server's
  // thread (and so the program) down with it.
  try {
    state_->router.dispatch(std::move(call), respond);
  } catch (const std::exception& e) {
    std::cerr << "reelkite: command failed: " << e.what() << "\n";
    respond(ipc::CommandError{"Something went wrong. Please try again.", false});
  } catch (...) {
    respond(ipc::CommandError{"Something went wrong. Please try again.", false});
  }
}

void WsSession::send(std::string frame) {
  asio::post(ws_.get_executor(), [self = shared_from_this(), frame = std::move(frame)]() mutable {
    if (self->ended_) return;
    self->queue_.push_back(std::move(frame));
    // The front stays queued until onWrite pops it, so a size of 1 means no write is running. A
    // second frame makes it 2 and waits, because the stream allows one write at a time.
    if (self->queue_.size() == 1) self->writeNext();
  });
}

void WsSession::writeNext() {
  ws_.text(true);
  ws_.async_write(asio::buffer(queue_.front()),
                  beast::bind_front_handler(&WsSession::onWrite, shared_from_this()));
}

void WsSession::onWrite(beast::error_code error, std::size_t) {
  if (error) {
    end();
    return;
  }
  queue_.pop_front();
  if (!ended_ && !queue_.empty()) writeNext();
}

void WsSession::end() {
  // A failed read and a failed write can both arrive here; only the first is reported.
  if (ended_) return;
  // A write may still be using the queue's front; the queue dies with the session.
  ended_ = true;
  {
    std::lock_guard lock(state_->mu);
    state_->sessions.erase(id_);
  }
  if (state_->onSessionClosed) state_->onSessionClosed(id_);
}

}  // namespace rk::host
