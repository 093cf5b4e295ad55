/*
 * Keeps a live timeline between bounded undo and redo stacks. Outside a transaction, a successful
 * apply moves the old timeline onto undo and empties redo; inside one, steps change only the live
 * timeline and the transaction adds a single entry at its end. The revision moves forward even on
 * a rollback, while the identity returns to its earlier value, which shows that nothing changed
 * overall.
 */
#include "edit_session/session.h"

#include <algorithm>

namespace rk::edit {

TimelineSession::TimelineSession(Timeline initial) : current_(std::move(initial)) {}

std::vector<Timeline> TimelineSession::historySnapshots() const {
  std::vector<Timeline> out;
  for (const auto& e : undo_) out.push_back(e.timeline);
  for (const auto& e : redo_) out.push_back(e.timeline);
  return out;
}

void TimelineSession::push(std::deque<HistoryEntry>& stack, HistoryEntry entry) {
  // The newest entry sits at the back, so a 51st push drops the oldest from the front.
  stack.push_back(std::move(entry));
  while (stack.size() > HISTORY_CAP) stack.pop_front();
}

void TimelineSession::setCurrent(Timeline timeline) {
  current_ = std::move(timeline);
  identity_ = nextIdentity_++;
  ++revision_;
  dirty_ = true;
}

TimelineTransitionResult TimelineSession::apply(const std::string& label, const Mutate& mutate,
                                                std::optional<std::string> tag) {
  auto result = applyTimelineTransition(current_, label, mutate);
  if (!result.ok) return result;
  // The live timeline becomes the undo entry and the result becomes live: moved, not copied.
  Timeline next = std::move(result.next);
  // Inside a transaction the replaced timeline is not kept: the snapshot taken at the start is
  // what undo will return to.
  if (tx_) {
    if (tag) tx_->tags.push_back(*tag);
  } else {
    push(undo_, {std::move(current_), tag});
    redo_.clear();
  }
  setCurrent(std::move(next));
  return result;
}

void TimelineSession::transaction(const std::string& label, const std::function<void()>& work) {
  // A nested call takes no snapshot of its own, so if the outer work catches its error, the inner
  // steps already applied stay.
  if (tx_) {
    work();
    return;
  }
  tx_ = Transaction{current_, identity_, {}};
  const std::uint64_t revisionBefore = revision_;
  try {
    work();
  } catch (...) {
    Transaction tx = std::move(*tx_);
    tx_.reset();
    // When no step was applied there is nothing to put back, and the revision stays as it was.
    if (revision_ != revisionBefore) {
      current_ = std::move(tx.before);
      identity_ = tx.beforeIdentity;
      ++revision_;
    }
    throw;
  }
  Transaction tx = std::move(*tx_);
  tx_.reset();
  // Also true after revertLastApply put the starting identity back: no undo entry is added and
  // redo survives.
  if (identity_ == tx.beforeIdentity) return;
  // A history entry holds a single tag, so two tagged steps could not be recorded as one undo.
  if (tx.tags.size() > 1) {
    current_ = std::move(tx.before);
    identity_ = tx.beforeIdentity;
    ++revision_;
    throw OpError(label +
                  ": a transaction may contain at most one composite (library-coupled) "
                  "edit, got " +
                  std::to_string(tx.tags.size()));
  }
  std::optional<std::string> tag;
  if (!tx.tags.empty()) tag = tx.tags.front();
  push(undo_, {std::move(tx.before), tag});
  redo_.clear();
}

TimelineHistoryResult TimelineSession::undo() {
  return stepHistory(undo_, redo_, "undo");
}

TimelineHistoryResult TimelineSession::redo() {
  return stepHistory(redo_, undo_, "redo");
}

// Undo and redo are one move in opposite directions: the snapshot on top of `from` becomes the
// current timeline, and the current one goes onto `to`.
TimelineHistoryResult TimelineSession::stepHistory(std::deque<HistoryEntry>& from,
                                                   std::deque<HistoryEntry>& to,
                                                   const std::string& verb) {
  TimelineHistoryResult r;
  if (tx_) {
    r.error = verb + ": an edit is still in progress";
    return r;
  }
  if (from.empty()) {
    r.error = "nothing to " + verb;
    return r;
  }
  // Checked where it lies: canonicalising a snapshot changes nothing a reader could tell, and
  // the step then moves timelines between the stacks instead of copying them.
  auto errors = canonicalizeAndValidate(from.back().timeline);
  // Checked before anything moves, so a refused snapshot stays on its stack and the live timeline
  // is kept.
  if (!errors.empty()) {
    r.error = verb + ": invalid timeline snapshot — " + firstErrors(errors);
    return r;
  }
  HistoryEntry entry = std::move(from.back());
  from.pop_back();
  // The tag travels with the step: undoing a tagged edit leaves the same tag for its redo to
  // report.
  push(to, {std::move(current_), entry.tag});
  setCurrent(std::move(entry.timeline));
  const auto& tag = entry.tag;
  r.ok = true;
  r.remainingUndo = undo_.size();
  r.remainingRedo = redo_.size();
  r.tag = tag;
  return r;
}

bool TimelineSession::revertLastApply(const std::string& tag) {
  if (tx_) {
    auto& tags = tx_->tags;
    if (std::find(tags.begin(), tags.end(), tag) == tags.end()) return false;
    tags.clear();
    // Goes back to the transaction's start, untagged steps included. Copied rather than moved,
    // because later work may still throw and need the snapshot.
    current_ = tx_->before;
    identity_ = tx_->beforeIdentity;
    ++revision_;
    dirty_ = true;
    return true;
  }
  // Only the newest undo entry qualifies; once another edit lies on top, the answer is false.
  if (undo_.empty() || undo_.back().tag != tag) return false;
  Timeline previous = std::move(undo_.back().timeline);
  undo_.pop_back();
  setCurrent(std::move(previous));
  return true;
}

TimelineHistoryResult TimelineSession::replace(Timeline timeline) {
  TimelineHistoryResult r;
  if (tx_) {
    r.error = "restore: an edit is still in progress";
    return r;
  }
  auto errors = canonicalizeAndValidate(timeline);
  if (!errors.empty()) {
    r.error = "restore: invalid timeline snapshot — " + firstErrors(errors);
    return r;
  }
  undo_.clear();
  redo_.clear();
  setCurrent(std::move(timeline));
  r.ok = true;
  return r;
}

void TimelineSession::markSaved(std::uint64_t revision) {
  // If a save wrote revision 7 and an edit has since made it 8, the timeline stays dirty.
  if (revision == revision_) dirty_ = false;
}

}  // namespace rk::edit
