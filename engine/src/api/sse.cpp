#include "api/sse.h"

#include <cctype>

#include "api/errors.h"
#include "lib/text.h"

namespace rk::api {

namespace {

constexpr const char* kTooLarge =
    "The service sent a streamed message larger than the client accepts.";

}  // namespace

SseReader::SseReader(OnEvent onEvent, SseLimits limits)
    : onEvent_(std::move(onEvent)), limits_(limits) {}

void SseReader::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    auto nl = bytes.find('\n');
    if (nl == std::string_view::npos) {
      if (pending_.size() + bytes.size() > limits_.maxLine) throw ServiceReplyError(kTooLarge);
      pending_.append(bytes);
      return;
    }
    std::string_view piece = bytes.substr(0, nl);
    bytes.remove_prefix(nl + 1);
    if (pending_.size() + piece.size() > limits_.maxLine) throw ServiceReplyError(kTooLarge);
    if (pending_.empty()) {
      if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
      line(piece);
    } else {
      pending_.append(piece);
      std::string whole = std::move(pending_);
      pending_.clear();
      if (!whole.empty() && whole.back() == '\r') whole.pop_back();
      line(whole);
    }
  }
}

void SseReader::line(std::string_view text) {
  if (text.empty()) {
    dispatch();
    return;
  }
  if (text.front() == ':') return;
  if (text.rfind("event:", 0) == 0) {
    event_ = std::string(trimAsciiSpace(text.substr(6)));
  } else if (text.rfind("data:", 0) == 0) {
    auto value = trimAsciiSpace(text.substr(5));
    dataBytes_ += value.size() + 1;
    if (dataBytes_ > limits_.maxMessage) throw ServiceReplyError(kTooLarge);
    data_.emplace_back(value);
  }
}

void SseReader::dispatch() {
  if (!data_.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < data_.size(); ++i) {
      if (i) joined += '\n';
      joined += data_[i];
    }
    Json parsed = Json::parse(joined, nullptr, false);
    SseMessage message{event_, parsed.is_discarded() ? Json(joined) : std::move(parsed)};
    data_.clear();
    dataBytes_ = 0;
    event_ = "message";
    onEvent_(std::move(message));
    return;
  }
  event_ = "message";
}

void SseReader::finish() {
  pending_.clear();
  dispatch();
}

}  // namespace rk::api
