// A service that accepts a connection and then says nothing must never hold a request, a round
// or the program's exit: the stall limit ends the transfer with an error, and the caller's Stop
// (or the program's shutdown) ends it at once.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <future>
#include <thread>

#include "api/errors.h"
#include "api/http.h"
#include "lib/unique_fd.h"

namespace rk::api {
namespace {

using namespace std::chrono_literals;

// A loopback port whose connections complete (the kernel's backlog) but are never answered.
class SilentServer {
 public:
  SilentServer() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd_.get(), 16), 0);
    socklen_t size = sizeof address;
    ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  UniqueFd fd_;
  unsigned short port_ = 0;
};

// Runs the transfer on its own thread; fails the test instead of hanging when it never ends.
template <class Fn>
std::exception_ptr endsWithin(std::chrono::milliseconds limit, Fn fn) {
  auto done = std::make_shared<std::promise<std::exception_ptr>>();
  auto future = done->get_future();
  std::thread([done, fn] {
    try {
      fn();
      done->set_value(nullptr);
    } catch (...) {
      done->set_value(std::current_exception());
    }
  }).detach();
  if (future.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "the transfer did not end within " << limit.count() << " ms";
    return nullptr;
  }
  return future.get();
}

TEST(TransferLimits, SilenceAfterTheConnectionEndsTheRequestWithAnError) {
  SilentServer server;
  for (const char* method : {"GET", "POST"}) {
    SCOPED_TRACE(method);
    HttpRequest request;
    request.method = method;
    request.url = server.url("/contract/tools");
    request.body = method == std::string("POST") ? "{}" : "";
    request.stallLimit = 300ms;
    const auto started = std::chrono::steady_clock::now();
    auto error = endsWithin(5s, [request] { performHttp(request, nullptr); });
    ASSERT_TRUE(error);
    try {
      std::rethrow_exception(error);
    } catch (const NetworkError& e) {
      EXPECT_NE(std::string(e.what()).find("sent nothing"), std::string::npos) << e.what();
    }
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
  }
}

TEST(TransferLimits, StopEndsAWaitingRequestAtOnce) {
  SilentServer server;
  HttpRequest request;
  request.url = server.url("/inference");
  AbortSignal stop;
  std::thread presser([&] {
    std::this_thread::sleep_for(200ms);
    stop.abort("stopped");
  });
  auto error = endsWithin(3s, [&] { performHttp(request, &stop); });
  presser.join();
  ASSERT_TRUE(error);
  EXPECT_THROW(std::rethrow_exception(error), RequestAbortedError);
}

TEST(TransferLimits, EitherOfTwoSignalsEndsTheTransfer) {
  AbortSignal stop;
  AbortSignal shutdown;
  {
    LinkedAbortSignal either(&stop, &shutdown);
    ASSERT_NE(either.get(), nullptr);
    shutdown.abort("closing");
    EXPECT_TRUE(either.get()->aborted());
    EXPECT_EQ(either.get()->reason(), "closing");
    EXPECT_FALSE(stop.aborted());
  }
  // Gone listeners leave nothing behind to call.
  stop.abort();
  LinkedAbortSignal none(nullptr, nullptr);
  EXPECT_EQ(none.get(), nullptr);
}

}  // namespace
}  // namespace rk::api
