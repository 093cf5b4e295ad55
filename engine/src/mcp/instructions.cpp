/*
 * Builds the instruction text for an MCP client from a fetched prompt and two fixed sections. The
 * getter fetches and trims the prompt, passes it to the composer, and keeps the result for later
 * calls only when the prompt was not empty.
 */
#include "mcp/instructions.h"

#include "mcp/result.h"

namespace rk::bridge {

// The tool and action names are plain text here, so a rename of manage_project or its actions must
// be repeated by hand.
const std::string_view PROJECT_NAVIGATION =
    "# Projects\n"
    "This session may start with NO project open, and every editing tool acts on the open one.\n"
    "Call manage_project with action='list' to see them, then action='open' with an id (or\n"
    "action='create' with a name). action='current' reports what is open. Do this before reading "
    "a\n"
    "timeline or making any edit.";

const std::string_view COST_POLICY =
    "# Cost and destructive actions\n"
    "You are driving someone's real project on their machine, and this connection has no approval\n"
    "prompt — whatever you call runs immediately.\n"
    "- generate_image, generate_video, generate_voiceover, generate_music, video_ask,\n"
    "  video_find_moment, image_ask, vision_describe, find_content and extract_style SPEND THE\n"
    "  USER'S CREDITS and are not undoable. Propose what you intend to run and WAIT for the user "
    "to\n"
    "  confirm before calling one.\n"
    "- download_video and get_page_image fetch from the internet. Say what you are fetching "
    "first.\n"
    "- library_op with action='delete' removes media and every clip using it. Confirm first.\n"
    "- Ordinary timeline edits are reversible and need no permission. Prefer them freely.";

std::string composeInstructions(std::string_view base) {
  std::string text = trimText(base);
  // The separator depends on the base, so an empty base makes the text start directly with "#
  // Projects".
  if (!text.empty()) text += "\n\n";
  text += PROJECT_NAVIGATION;
  text += "\n\n";
  text += COST_POLICY;
  return text;
}

Task<std::string> InstructionText::get() {
  if (cached_) co_return *cached_;
  std::string base;
  try {
    const Json answer = co_await fetch_();
    base = trimText(textOf(answer, "instructions"));
  } catch (const std::exception&) {
    // The service is unreachable or refused: the two sections alone still say how to begin.
  }
  std::string text = composeInstructions(base);
  // An answer whose prompt is blank counts like a failed fetch: the two sections are returned but
  // not cached, and the next call asks again.
  if (!base.empty()) cached_ = text;
  co_return text;
}

}  // namespace rk::bridge
