// The diagnostic snapshot that goes with a thumbs vote or a problem report: the conversation, the
// live timeline and the project's two small manifests, never media bytes, kept under the
// service's size cap. Absolute paths are reduced to base names: the user's folder layout (and the
// account name in it) is not ours to send.
#pragma once
#include <cstddef>

#include "lib/json.h"
#include "store/store.h"

namespace rk::chat {

inline constexpr std::size_t FEEDBACK_BUNDLE_CAP = 1'500'000;

// Blocking when a store is given (reads the manifests).
Json buildFeedbackBundle(const ProjectStoreAccess* store, const Json& transcript,
                         const Json& timeline, std::size_t cap = FEEDBACK_BUNDLE_CAP);

}  // namespace rk::chat
