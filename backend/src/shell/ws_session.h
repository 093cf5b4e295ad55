// One WebSocket connection from a page: reads command frames and hands them to the router, and
// writes replies, events and channel messages from one queue in the order they were produced.
// Alive through shared_from_this while a read or a write is pending.
#pragma once
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <deque>
#include <memory>
#include <string>

#include "shell/server_state.h"

namespace rk::host {

class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(boost::asio::ip::tcp::socket&& socket, std::shared_ptr<ServerState> state);

  // Completes the upgrade that the HTTP side already checked.
  void run(boost::beast::http::request<boost::beast::http::string_body> request);
  // Queues one text frame; callable from any thread.
  void send(std::string frame);
  // Whether the page sent app_attach, after which it receives every event.
  bool attached() const { return attached_; }
  std::uint64_t id() const { return id_; }

 private:
  void onAccept(boost::beast::error_code error);
  void readNext();
  void onRead(boost::beast::error_code error, std::size_t bytes);
  void handleFrame(const std::string& text);
  void writeNext();
  void onWrite(boost::beast::error_code error, std::size_t bytes);
  void end();

  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
  boost::beast::flat_buffer buffer_;
  std::shared_ptr<ServerState> state_;
  std::uint64_t id_;
  std::atomic<bool> attached_{false};
  // Touched only on the server's thread.
  std::deque<std::string> queue_;
  bool ended_ = false;
};

}  // namespace rk::host
