// The fake cloud service's behaviour, apart from its sockets: each request in, one reply out.
// Thread-safe (one thread per connection in main.cpp).
#pragma once
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace rk::fake {

using Json = nlohmann::ordered_json;

struct Request {
  std::string method;
  std::string path;  // without the query
  std::string authorization;
  std::string body;
  std::string target;  // as sent, the query included
  std::vector<std::pair<std::string, std::string>> headers;  // every header, as sent
};

struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // A server-sent-event answer: each event written after delayMs, then the connection closes.
  // Any other answer is written whole after delayMs.
  bool stream = false;
  std::vector<std::string> events;
  int delayMs = 0;
};

class FakeService {
 public:
  FakeService();
  Reply handle(const Request& request);

 private:
  Reply control(const Json& script);
  Reply route(const Request& request, const Json& body);
  Json nextRound(const Json& body, Json* deltas);
  bool signedIn(const Request& request) const;

  std::mutex mu_;
  Json log_ = Json::array();
  std::deque<Json> faults_;
  std::deque<Json> rounds_;
  Json catalog_;
  int catalogFailures_ = 0;
  bool streamMissing_ = false;
  int streamDelayMs_ = 0;
  // What a paid call (/ai/<name>) answers: its media list ({b64, ext}) and how long it takes.
  Json aiMedia_ = Json::array();
  int aiDelayMs_ = 0;
  bool streamNoResult_ = false;
  std::string instructions_;
  Json usage_;
  bool requireAuth_ = false;
  std::map<std::string, std::string> users_;
  std::set<std::string> tokens_;
  int roundCount_ = 0;
};

// The catalog served by default: the contract snapshot without the client-side effect classes.
Json defaultCatalog();

}  // namespace rk::fake
