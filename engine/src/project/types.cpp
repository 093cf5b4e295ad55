/*
 * Refuses empty project and session ids, mints random session ids, and turns failure kinds and
 * phases into fixed strings. A gate exception becomes text in two steps: gateFailureKind sorts it
 * into a kind, and failureKindName gives that kind's string.
 */
#include "project/types.h"

#include <openssl/rand.h>

#include <cstdio>
#include <random>
#include <stdexcept>

namespace rk::project {

ProjectId asProjectId(const std::string& text) {
  if (text.empty()) throw std::invalid_argument("ProjectId must be a non-empty string");
  return text;
}

SessionId asSessionId(const std::string& text) {
  if (text.empty()) throw std::invalid_argument("SessionId must be a non-empty string");
  return text;
}

SessionId newSessionId() {
  unsigned char b[16];
  // If OpenSSL reports anything but success, the whole buffer is refilled from std::random_device,
  // so no unset byte reaches the id.
  if (RAND_bytes(b, sizeof b) != 1) {
    std::random_device rd;
    for (auto& c : b) c = static_cast<unsigned char>(rd());
  }
  // Fixes the UUID version and variant bits and leaves the rest random: 0xff in b[6] becomes 0x4f,
  // and 0xff in b[8] becomes 0xbf.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  // 32 hex digits, 4 hyphens and the closing null.
  char out[37];
  std::snprintf(out, sizeof out,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return out;
}

const char* failureKindName(ProjectFailureKind kind) {
  switch (kind) {
    case ProjectFailureKind::Cancelled:
      return "cancelled";
    case ProjectFailureKind::Closing:
      return "closing";
    case ProjectFailureKind::StaleOrigin:
      return "stale_origin";
    case ProjectFailureKind::Conflict:
      return "conflict";
    case ProjectFailureKind::Invalid:
      return "invalid";
    case ProjectFailureKind::NotFound:
      return "not_found";
    case ProjectFailureKind::OfflineMedia:
      return "offline_media";
    case ProjectFailureKind::Unsupported:
      return "unsupported";
    case ProjectFailureKind::PersistenceFailed:
      return "persistence_failed";
    case ProjectFailureKind::CorruptProject:
      return "corrupt_project";
  }
  // Reached only by a value outside the enumerators.
  return "invalid";
}

const char* phaseName(ProjectPhase phase) {
  switch (phase) {
    case ProjectPhase::Opening:
      return "opening";
    case ProjectPhase::Open:
      return "open";
    case ProjectPhase::Closing:
      return "closing";
    case ProjectPhase::Saving:
      return "saving";
    case ProjectPhase::CloseFailed:
      return "close-failed";
    case ProjectPhase::Closed:
      return "closed";
    case ProjectPhase::Failed:
      return "failed";
  }
  return "failed";
}

// The pointer casts give null on a mismatch instead of throwing, and they match derived types too.
// An empty result means the error is none of these three.
std::optional<ProjectFailureKind> gateFailureKind(const std::exception& error) {
  if (dynamic_cast<const ProjectClosingError*>(&error)) return ProjectFailureKind::Closing;
  if (dynamic_cast<const MutationConflictError*>(&error)) return ProjectFailureKind::Conflict;
  if (dynamic_cast<const MutationAbortedError*>(&error)) return ProjectFailureKind::Cancelled;
  return std::nullopt;
}

}  // namespace rk::project
