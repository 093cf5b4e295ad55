// The in-memory timeline of one open document: the live timeline, 50 steps of undo and redo,
// a revision that moves on every state change, and whether the live state has been written.
// Callers hold the project's mutation lease for every call that changes it.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "edit_session/transition.h"
#include "lib/errors.h"

namespace rk::edit {

inline constexpr std::size_t HISTORY_CAP = 50;

struct HistoryEntry {
  Timeline timeline;
  // Couples the entry to a library side effect (a cascade delete); none for a plain edit.
  std::optional<std::string> tag;
};

struct TimelineHistoryResult {
  bool ok = false;
  std::string error;
  std::size_t remainingUndo = 0;
  std::size_t remainingRedo = 0;
  std::optional<std::string> tag;
};

class TimelineSession {
 public:
  explicit TimelineSession(Timeline initial);

  const Timeline& current() const { return current_; }
  std::uint64_t revision() const { return revision_; }
  bool isDirty() const { return dirty_; }
  bool canUndo() const { return !undo_.empty(); }
  bool canRedo() const { return !redo_.empty(); }
  bool inTransaction() const { return tx_.has_value(); }
  std::size_t undoDepth() const { return undo_.size(); }
  std::size_t redoDepth() const { return redo_.size(); }
  // Every timeline of the undo stack, then every one of the redo stack.
  std::vector<Timeline> historySnapshots() const;

  TimelineTransitionResult apply(const std::string& label, const Mutate& mutate,
                                 std::optional<std::string> tag = std::nullopt);

  // Runs work as one undo entry; nested calls join the outer transaction. Work that throws
  // restores the timeline before the transaction and the error propagates. More than one
  // tagged step fails with "<label>: a transaction may contain at most one composite
  // (library-coupled) edit, got <n>" (as an OpError) after restoring.
  void transaction(const std::string& label, const std::function<void()>& work);

  TimelineHistoryResult undo();
  TimelineHistoryResult redo();
  // Rolls back the last apply carrying this tag (its library half failed); no redo entry.
  bool revertLastApply(const std::string& tag);
  // A restore: validated, then both stacks emptied.
  TimelineHistoryResult replace(Timeline timeline);
  // Clears dirty only when that revision is still the current one.
  void markSaved(std::uint64_t revision);

 private:
  struct Transaction {
    Timeline before;
    std::uint64_t beforeIdentity = 0;
    std::vector<std::string> tags;
  };
  void setCurrent(Timeline timeline);
  static void push(std::deque<HistoryEntry>& stack, HistoryEntry entry);
  TimelineHistoryResult stepHistory(std::deque<HistoryEntry>& from, std::deque<HistoryEntry>& to,
                                    const std::string& verb);

  Timeline current_;
  // Changes whenever current_ is replaced; a transaction compares it to see whether anything did.
  std::uint64_t identity_ = 0;
  std::uint64_t nextIdentity_ = 1;
  std::deque<HistoryEntry> undo_;
  std::deque<HistoryEntry> redo_;
  std::uint64_t revision_ = 0;
  bool dirty_ = false;
  std::optional<Transaction> tx_;
};

}  // namespace rk::edit
