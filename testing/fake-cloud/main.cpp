// rk_fake_cloud: a stand-in for the maker's cloud service, for tests over real HTTP on loopback.
//
// Usage: rk_fake_cloud [--port N]      (N = 0, the default, picks a free port)
// Prints the port it listens on as one line on standard output, then serves until killed.
//
// Routes: GET /health, GET /contract/tools (the 61 tools of the contract snapshot with their
// parameter schemas), GET /contract/instructions, POST /inference, POST /inference/stream
// (server-sent events: "delta" events, then one "result"), POST /ai/{name}, GET /auth/verify,
// POST /auth/login (user "editor", password "secret" gives the token "token-editor"),
// POST /auth/signup, GET /usage, POST /telemetry/feedback, POST /stop.
//
// Knobs: POST /__control with a JSON script; every member is optional:
//   "reset": true              forget all knobs, scripts and the request log first
//   "faults": [{"route": "/inference" | "*", "status": 429, "headers": {"Retry-After": "5"},
//               "body": {...} | "text", "times": 1}]
//                              canned answers, used in order before the real route (401, 402,
//                              429 with Retry-After, 5xx ...)
//   "rounds": [{"deltas": [{"kind": "text", "text": "..."}], "result": {RoundResultDTO}}]
//                              the next model rounds (else the round echoes the user's text)
//   "stream_missing": true     /inference/stream answers 404
//   "stream_delay_ms": 200     wait before each event of a stream (a slow stream)
//   "stream_no_result": true   a stream ends after its deltas without a "result" event
//   "catalog": {...}           the catalog to serve instead of the snapshot's
//   "version": "2.4.0"         the catalog's version
//   "catalog_failures": 2      the next N catalog requests answer 503
//   "instructions": "..."      the instruction text
//   "usage": {...}             the /usage answer
//   "require_auth": true       routes outside /auth/ and /health need a known bearer token
//   "tokens": ["t1"]           bearer tokens to accept
// GET /__control/log answers {"requests": [{method, path, authorization, body, target, headers,
// raw_body}, ...]}: every request as sent (its line, all its headers, its body unparsed too).
#include <sys/prctl.h>

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "fake_service.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

void writeStream(tcp::socket& socket, const rk::fake::Reply& reply) {
  std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
      "Connection: close\r\n\r\n";
  asio::write(socket, asio::buffer(head));
  for (const auto& event : reply.events) {
    if (reply.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(reply.delayMs));
    asio::write(socket, asio::buffer(event));  // throws once the client has gone
  }
}

void serve(tcp::socket socket, rk::fake::FakeService& service) {
  try {
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(64u << 20);
      http::read(socket, buffer, parser);
      auto& req = parser.get();
      rk::fake::Request request;
      request.method = std::string(req.method_string());
      std::string target(req.target());
      request.path = target.substr(0, target.find('?'));
      request.authorization = std::string(req[http::field::authorization]);
      request.body = req.body();
      request.target = target;
      for (const auto& field : req)
        request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));

      rk::fake::Reply reply = service.handle(request);
      if (reply.stream) {
        writeStream(socket, reply);
        break;
      }
      if (reply.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(reply.delayMs));
      http::response<http::string_body> res{static_cast<http::status>(reply.status), req.version()};
      for (const auto& [name, value] : reply.headers) res.set(name, value);
      res.body() = reply.body;
      res.keep_alive(req.keep_alive());
      res.prepare_payload();
      http::write(socket, res);
      if (!req.keep_alive()) break;
    }
  } catch (const std::exception&) {
    // The client went away; nothing to tell anyone.
  }
  beast::error_code ec;
  socket.shutdown(tcp::socket::shutdown_both, ec);
}

}  // namespace

int main(int argc, char** argv) {
  // A test that crashes must not leave its fake service running.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  unsigned short port = 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) port = static_cast<unsigned short>(std::atoi(argv[++i]));
  }
  try {
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    std::cout << acceptor.local_endpoint().port() << std::endl;
    rk::fake::FakeService service;
    for (;;) {
      tcp::socket socket(io);
      acceptor.accept(socket);
      std::thread(serve, std::move(socket), std::ref(service)).detach();
    }
  } catch (const std::exception& e) {
    std::cerr << "rk_fake_cloud: " << e.what() << "\n";
    return 1;
  }
}
