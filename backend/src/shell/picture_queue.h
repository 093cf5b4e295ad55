// Pictures waiting for their moments, for either of the monitor surface's painters (the main
// thread's, or the X11 child window's own thread). Not thread-safe: each painter guards its own.
#pragma once
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

#include "shell/monitor_picture.h"

namespace rk::host {

// `Tag` travels with each picture (where to paint it, for the X11 window).
template <class Tag>
class PictureQueue {
 public:
  struct Entry {
    std::shared_ptr<const MonitorPicture> picture;
    Tag tag{};
  };

  // Pictures come in the order of their moments: one earlier than the last queued means the
  // page's clock went back (a seek while playing), and what waits is no longer to be shown. A
  // page that stops sending mid-play leaves no more than kMax waiting.
  void push(std::shared_ptr<const MonitorPicture> picture, Tag tag = {}) {
    if (!entries_.empty() && picture->showAtMs < entries_.back().picture->showAtMs)
      entries_.clear();
    if (entries_.size() >= kMax) entries_.pop_front();
    entries_.push_back({std::move(picture), std::move(tag)});
  }

  // The last picture whose moment has come by `nowMs` (a millisecond early counts), those before
  // it dropped: of several due at once only the last is painted.
  std::optional<Entry> takeDue(double nowMs) {
    std::optional<Entry> due;
    while (!entries_.empty() && entries_.front().picture->showAtMs <= nowMs + 1) {
      due = std::move(entries_.front());
      entries_.pop_front();
    }
    return due;
  }

  // The next moment, in the system's real-time milliseconds; nothing when none waits.
  std::optional<double> nextMoment() const {
    if (entries_.empty()) return std::nullopt;
    return entries_.front().picture->showAtMs;
  }

  // Drops the pictures whose moment is after `afterMs`; those due by then are still shown.
  void dropAfter(double afterMs) {
    while (!entries_.empty() && entries_.back().picture->showAtMs > afterMs + 1)
      entries_.pop_back();
  }

  void clear() { entries_.clear(); }

 private:
  static constexpr std::size_t kMax = 16;
  std::deque<Entry> entries_;
};

}  // namespace rk::host
