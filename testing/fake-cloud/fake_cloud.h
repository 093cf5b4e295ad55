// Starts rk_fake_cloud on a free loopback port for one test and steers it.
#pragma once
#include <sys/types.h>
#include <string>

#include <nlohmann/json.hpp>

namespace rk::testing {

class FakeCloud {
 public:
  // Starts the program and waits (up to 10 s) for the port it prints. The program ends with the
  // thread that started it, so start it from a thread that outlives the test (the test's own).
  FakeCloud();
  // Ends the program.
  ~FakeCloud();
  FakeCloud(const FakeCloud&) = delete;
  FakeCloud& operator=(const FakeCloud&) = delete;

  unsigned short port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string base() const;

  // POST /__control with the script (see the header comment of the program); throws on failure.
  void control(const nlohmann::ordered_json& script);
  // The requests the fake received so far (GET /__control/log).
  nlohmann::ordered_json requests();

 private:
  nlohmann::ordered_json call(const std::string& method, const std::string& path,
                              const std::string& body);
  pid_t pid_ = -1;
  unsigned short port_ = 0;
};

// A loopback port with nothing listening on it (bound, then released).
unsigned short unusedLoopbackPort();

}  // namespace rk::testing
