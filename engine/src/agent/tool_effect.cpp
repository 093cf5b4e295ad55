#include "agent/tool_effect.h"

#include "contract/call_reading.h"

namespace rk::agent {

const std::set<std::string> PAID_TOOLS = {
    "generate_image",    "generate_video", "generate_voiceover", "generate_music", "video_ask",
    "video_find_moment", "image_ask",      "vision_describe",    "find_content",   "extract_style"};

const std::set<std::string> EXTERNAL_FETCH_TOOLS = {"download_video", "get_page_image"};

const std::set<std::string> LOCAL_COMPUTE_TOOLS = {"export", "get_transcript", "add_captions",
                                                   "run_ffmpeg"};

const std::set<std::string> READ_ONLY_TOOLS = {
    "get_project_state", "get_timeline",       "inspect_timeline", "get_transcript",
    "list_projects",     "list_models",        "inspect_media",    "inspect_color",
    "probe_media",       "video_get_metadata", "read_file",        "video_ask",
    "video_find_moment", "image_ask",          "vision_describe",  "find_content",
    "web_search",        "youtube_search",     "get_page"};

// The arguments are read as the tool reads them (contract/call_reading.h): a call that the tool
// would run as a delete or a download is asked about, however it is spelled.
bool isDestructive(const std::string& name, const Json& args) {
  if (name != "library_op") return false;
  const std::string action = contract::libraryOpAction(args);
  return action == "delete" || (action == "delete_folder" && contract::libraryOpForce(args));
}

bool fetchesByAddress(const std::string& name, const Json& args) {
  if (EXTERNAL_FETCH_TOOLS.count(name) > 0) return true;
  // An import from an address pulls outside content in like a download; from a path or bytes it
  // does not.
  if (name != "import_media") return false;
  return contract::importSourceArgs(memberOf(args, "source")).kind() ==
         contract::ImportSourceKind::Url;
}

bool needsApproval(const std::string& name, const Json& args) {
  return PAID_TOOLS.count(name) > 0 || fetchesByAddress(name, args) || isDestructive(name, args);
}

std::string toolEffect(const std::string& name) {
  return READ_ONLY_TOOLS.count(name) ? "read" : "write";
}

int continueCap(const std::string& mode) {
  return mode == "autopilot" ? 40 : 20;
}

bool readsCallingModel(const std::string& name) {
  return name == "inspect_media";
}

}  // namespace rk::agent
