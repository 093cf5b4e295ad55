// Server-sent-event reading: bytes in, one callback per complete message. Lines and messages
// have a size cap, so a server that never ends a line cannot make the editor buffer without end.
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"

namespace rk::api {

struct SseMessage {
  std::string event;  // "message" unless the server named one
  Json data;          // parsed JSON when the data is JSON, else the text
};

struct SseLimits {
  std::size_t maxLine = 4u << 20;     // bytes in one line
  std::size_t maxMessage = 8u << 20;  // bytes of data in one message
};

// Throws ServiceReplyError("The service sent a streamed message larger than the client accepts.")
// from feed() when a cap is passed.
class SseReader {
 public:
  using OnEvent = std::function<void(SseMessage)>;
  explicit SseReader(OnEvent onEvent, SseLimits limits = {});

  // Any chunking; a line may span chunks ("\n" or "\r\n" endings).
  void feed(std::string_view bytes);
  // The stream ended: data lines not yet delivered are delivered; an unfinished line is dropped.
  void finish();

 private:
  void line(std::string_view text);
  void dispatch();

  OnEvent onEvent_;
  SseLimits limits_;
  std::string pending_;  // the unfinished last line
  std::string event_ = "message";
  std::vector<std::string> data_;
  std::size_t dataBytes_ = 0;
};

}  // namespace rk::api
