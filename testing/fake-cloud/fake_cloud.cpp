/*
 * Runs the fake service as a child process and talks to it over loopback HTTP. The constructor
 * spawns the program, reads the port it prints through a pipe and stores it in port_, on which
 * base() and call() depend. control() and requests() both go through call(), which opens a new
 * connection for each exchange and turns any status but 200 into an exception. The destructor
 * stops the child and reaps it.
 */
#include "fake-cloud/fake_cloud.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <stdexcept>

extern char** environ;

namespace rk::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

FakeCloud::FakeCloud() {
  int fds[2];
  // Both ends are close-on-exec, so the child keeps neither; the dup2 below gives it a standard
  // output without that flag, which survives the exec.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  std::string exe = RK_FAKE_CLOUD_EXE;
  char* argv[] = {exe.data(), const_cast<char*>("--port"), const_cast<char*>("0"), nullptr};
  int rc = posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    throw std::runtime_error("could not start " + exe);
  }
  std::string line;
  pollfd pfd{fds[0], POLLIN, 0};
  // The parent's write end is closed by now, so a child that exits early shows up as end of file
  // instead of a wait for the timeout.
  while (line.find('\n') == std::string::npos) {
    if (::poll(&pfd, 1, 10'000) <= 0) break;
    char buf[64];
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  // atoi stops at the newline: "40123\n" gives 40123, and an empty line gives 0, which is never a
  // listening port.
  port_ = static_cast<unsigned short>(std::atoi(line.c_str()));
  if (port_ == 0) throw std::runtime_error("the fake cloud service did not report its port");
}

FakeCloud::~FakeCloud() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

std::string FakeCloud::base() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

nlohmann::ordered_json FakeCloud::call(const std::string& method, const std::string& path,
                                       const std::string& body) {
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
  http::request<http::string_body> req{http::string_to_verb(method), path, 11};
  req.set(http::field::host, "127.0.0.1");
  req.set(http::field::content_type, "application/json");
  req.keep_alive(false);
  req.body() = body;
  req.prepare_payload();
  http::write(socket, req);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(socket, buffer, res);
  if (res.result_int() != 200) throw std::runtime_error("fake control failed: " + res.body());
  return nlohmann::ordered_json::parse(res.body());
}

void FakeCloud::control(const nlohmann::ordered_json& script) {
  call("POST", "/__control", script.dump());
}

nlohmann::ordered_json FakeCloud::requests() {
  return call("GET", "/__control/log", "")["requests"];
}

unsigned short unusedLoopbackPort() {
  asio::io_context io;
  // Port 0 makes the system pick a free one.
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

}  // namespace rk::testing
