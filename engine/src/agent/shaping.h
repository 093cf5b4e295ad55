// The boundary between the editor and the model: the one text the model reads for a message (the
// user's words, the editor references and the attached media), and the shaping of every tool
// result before the model sees it (absolute paths reduced to base names, since the model addresses
// media by ref and the user's folder layout is private; oversized results cut down with a note).
#pragma once
#include <cstddef>
#include <string>

#include "agent/path_scrub.h"
#include "lib/json.h"
#include "store/store.h"

namespace rk::agent {

inline constexpr std::size_t DEFAULT_RESULT_CAP = 200'000;

// mentions: the editor references staged with the message; attachments: {path, kind, caption}.
std::string composeModelText(const std::string& text, const Json& attachments,
                             const Json& mentions);

// Length in 16-bit code units, the unit the model's limits are stated in.
std::size_t utf16Length(const std::string& text);
// The longest prefix of at most `units` code units that ends on a whole character.
std::string utf16Prefix(const std::string& text, std::size_t units);

// The result, or a cut copy whose JSON text is at most maxChars long (see the note it carries).
Json capToolResult(const Json& result, std::size_t maxChars = DEFAULT_RESULT_CAP);

// Reads the media a tool asked the model to see ({path, kind, caption, fps} items) into
// {kind, b64, caption, fps, ext}. Only files inside the project folder are read; an item that
// cannot be read is skipped.
Json collectInferenceAttachments(const Json& raw, const ProjectStoreAccess* store);

}  // namespace rk::agent
