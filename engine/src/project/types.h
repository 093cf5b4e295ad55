// Identifiers and result types of the project layer: which project, which open of it, how a
// change of it ended, and the phases of an open document.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "lib/errors.h"

namespace rk::project {

// A project's id (see isSafeProjectId for the rule its values follow).
using ProjectId = std::string;
// One open of one project: drawn fresh for every open and reopen, so work captured by an earlier
// open is told apart from the same project opened again.
using SessionId = std::string;

// Fails with "ProjectId must be a non-empty string" for an empty text.
ProjectId asProjectId(const std::string& text);
// Fails with "SessionId must be a non-empty string" for an empty text.
SessionId asSessionId(const std::string& text);
// A random UUID (version 4).
SessionId newSessionId();

// The expected failures of the project layer.
enum class ProjectFailureKind {
  Cancelled,
  Closing,
  StaleOrigin,
  Conflict,
  Invalid,
  NotFound,
  OfflineMedia,
  Unsupported,
  PersistenceFailed,
  CorruptProject,
};
// "cancelled", "closing", "stale_origin", ...
const char* failureKindName(ProjectFailureKind kind);

enum class Persistence { Dirty, Durable };

// An expected outcome of a change, carried as data; violated invariants are thrown instead.
template <class T>
struct ProjectResult {
  bool ok = false;
  // When ok.
  std::optional<T> value;
  std::uint64_t revision = 0;
  Persistence persistence = Persistence::Dirty;
  // When not ok.
  ProjectFailureKind kind = ProjectFailureKind::Invalid;
  std::string code;
  std::string message;
  bool retryable = false;
};

template <class T>
ProjectResult<T> projectOk(T value, std::uint64_t revision,
                           Persistence persistence = Persistence::Dirty) {
  ProjectResult<T> r;
  r.ok = true;
  r.value = std::move(value);
  r.revision = revision;
  r.persistence = persistence;
  return r;
}

template <class T>
ProjectResult<T> projectFail(ProjectFailureKind kind, std::string code, std::string message,
                             bool retryable = false) {
  ProjectResult<T> r;
  r.kind = kind;
  r.code = std::move(code);
  r.message = std::move(message);
  r.retryable = retryable;
  return r;
}

// The chat execution behind an AI tool's change. The user's own changes and MCP calls carry none.
struct MutationOrigin {
  std::string chatSessionId;
  std::int64_t branchId = 0;
  std::int64_t executionId = 0;
};

enum class ProjectPhase { Opening, Open, Closing, Saving, CloseFailed, Closed, Failed };
// "opening", "open", "closing", "saving", "close-failed", "closed", "failed".
const char* phaseName(ProjectPhase phase);

// The kind of a gate error, for callers that map it onto a ProjectResult.
std::optional<ProjectFailureKind> gateFailureKind(const std::exception& error);

// A lease or folder lock asked for again by the task that already holds it. Waiting would never
// end, so it fails at once; this is a programming fault, not an expected outcome.
class LeaseReentryError : public TavroError {
 public:
  explicit LeaseReentryError(const std::string& message)
      : TavroError("lease_reentry", message, false) {}
};

}  // namespace rk::project
