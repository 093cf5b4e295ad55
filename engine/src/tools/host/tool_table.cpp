/*
 * Two fixed lists, the families and the tools, with two lookups that scan the tool list from the
 * top. Both lists are built on first use and then shared by reference, so callers read the same
 * rows for the life of the program. A row names its family by plain text, which ties it to the
 * family list only by equal spelling.
 */
#include "tools/host/tool_table.h"

namespace rk::tools {

namespace {
using E = contract::ToolEffect;
}

const std::vector<std::string_view>& toolFamilies() {
  // Initialised once, even when several threads make the first call, as the language guarantees
  // for a local static. The views point at string literals, so they stay valid wherever they are
  // copied.
  static const std::vector<std::string_view> families = {
      "media",   "inspect", "file",     "net",     "project", "transcript",
      "caption", "import",  "web",      "vision",  "video",   "generation",
      "audio",   "style",   "timeline", "library", "pack"};
  return families;
}

const std::vector<ToolInfo>& toolTable() {
  // The effect belongs to the tool, not to its family: in "media", probe_media is Read while
  // run_ffmpeg is ProjectJob. A new row needs a name not used above, and a place among its
  // family's rows, since familyTools() returns names in the order they stand here.
  static const std::vector<ToolInfo> table = {
      {"probe_media", "media", E::Read},
      {"run_ffmpeg", "media", E::ProjectJob},
      {"clip_video", "media", E::ProjectJob},
      {"crop_image", "media", E::ProjectJob},
      {"inspect_media", "inspect", E::Read},
      {"inspect_timeline", "inspect", E::Read},
      {"inspect_color", "inspect", E::Read},
      {"read_file", "file", E::Read},
      {"youtube_search", "net", E::Read},
      {"video_get_metadata", "net", E::Read},
      {"download_video", "net", E::ProjectJob},
      {"list_projects", "project", E::AppOperation},
      {"new_project", "project", E::AppOperation},
      {"open_project", "project", E::AppOperation},
      {"rename_project", "project", E::AppOperation},
      {"duplicate_project", "project", E::AppOperation},
      {"get_project_state", "project", E::Read},
      {"set_project_settings", "project", E::ProjectMutation},
      {"get_transcript", "transcript", E::DerivedJob},
      {"add_captions", "caption", E::ProjectMutation},
      {"import_media", "import", E::ProjectJob},
      {"web_search", "web", E::Read},
      {"get_page", "web", E::Read},
      {"get_page_image", "web", E::Read},
      {"vision_describe", "vision", E::Read},
      {"image_ask", "vision", E::Read},
      {"find_content", "vision", E::Read},
      {"video_ask", "video", E::Read},
      {"video_find_moment", "video", E::Read},
      {"list_models", "generation", E::Read},
      {"generate_image", "generation", E::ProjectJob},
      {"generate_video", "generation", E::ProjectJob},
      {"generate_voiceover", "audio", E::ProjectJob},
      {"generate_music", "audio", E::ProjectJob},
      {"extract_style", "style", E::ProjectJob},
      {"get_timeline", "timeline", E::Read},
      {"add_track", "timeline", E::ProjectMutation},
      {"remove_tracks", "timeline", E::ProjectMutation},
      {"set_track", "timeline", E::ProjectMutation},
      {"set_tracks", "timeline", E::ProjectMutation},
      {"undo", "timeline", E::ProjectMutation},
      {"redo", "timeline", E::ProjectMutation},
      {"add_clips", "timeline", E::ProjectMutation},
      {"insert_clips", "timeline", E::ProjectMutation},
      {"add_text_clips", "timeline", E::ProjectMutation},
      {"update_text", "timeline", E::ProjectMutation},
      {"move_clips", "timeline", E::ProjectMutation},
      {"split_clips", "timeline", E::ProjectMutation},
      {"remove_clips", "timeline", E::ProjectMutation},
      {"ripple_delete", "timeline", E::ProjectMutation},
      {"set_clip_properties", "timeline", E::ProjectMutation},
      {"set_keyframes", "timeline", E::ProjectMutation},
      {"apply_effects", "timeline", E::ProjectMutation},
      {"apply_color", "timeline", E::ProjectMutation},
      {"set_transition", "timeline", E::ProjectMutation},
      {"link_clips", "timeline", E::ProjectMutation},
      {"unlink_clips", "timeline", E::ProjectMutation},
      {"export", "timeline", E::Deliverable},
      {"manage_exports", "timeline", E::Read},
      {"library_op", "library", E::ProjectMutation},
      {"pack_project", "pack", E::Deliverable},
  };
  return table;
}

std::optional<ToolInfo> toolInfo(std::string_view name) {
  for (const auto& row : toolTable()) {
    // Exact, case-sensitive match: "undo" gives the row {undo, timeline, ProjectMutation}, "Undo"
    // gives nothing. The first match wins, so a second row with the same name would never be
    // returned here, though familyTools() would still list it. The row is returned as a copy.
    if (row.name == name) return row;
  }
  return std::nullopt;
}

std::vector<std::string_view> familyTools(std::string_view family) {
  std::vector<std::string_view> out;
  for (const auto& row : toolTable()) {
    // For "audio" this collects generate_voiceover, then generate_music. A family that no row
    // names gives an empty list, not an error, so a misspelt family looks the same as one without
    // tools.
    if (row.family == family) out.push_back(row.name);
  }
  return out;
}

}  // namespace rk::tools
