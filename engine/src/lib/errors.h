// The typed error family of the engine. Every user-facing boundary turns an error into one plain
// sentence with toUserMessage(); expected outcomes (refusals, limits) are never reported as faults.
#pragma once
#include <exception>
#include <stdexcept>
#include <string>

namespace rk {

class TavroError : public std::runtime_error {
 public:
  TavroError(std::string code, const std::string& message, bool expected = false)
      : std::runtime_error(message), code_(std::move(code)), expected_(expected) {}

  // A stable machine text for logs; never shown to people.
  const std::string& code() const { return code_; }
  // True for a handled outcome that a boundary turns into a clean result.
  bool expected() const { return expected_; }
  // The sentence for people; the message unless a subclass says otherwise.
  virtual std::string userMessage() const { return what(); }

 private:
  std::string code_;
  bool expected_;
};

// A timeline operation's refusal.
class OpError : public TavroError {
 public:
  explicit OpError(const std::string& message) : TavroError("op", message, false) {}
};

class ProjectClosingError : public TavroError {
 public:
  explicit ProjectClosingError(const std::string& message)
      : TavroError("project_closing", message, true) {}
};

class MutationConflictError : public TavroError {
 public:
  explicit MutationConflictError(const std::string& message)
      : TavroError("mutation_conflict", message, true) {}
};

class MutationAbortedError : public TavroError {
 public:
  explicit MutationAbortedError(const std::string& message)
      : TavroError("mutation_aborted", message, true) {}
};

bool isExpected(std::exception_ptr error);
// The error's own message for logs and internal reports ("unknown error" for a non-exception).
std::string describeError(std::exception_ptr error);
std::string toUserMessage(std::exception_ptr error);

}  // namespace rk
