/*
 * Checks the table that gives each contract tool its effect class, and the compiled-in snapshot of
 * tool parameters. A hand-written list of names and classes is compared with toolEffect() entry by
 * entry, while the counts tie that list, the effect table and the snapshot together. The remaining
 * tests cover the predicates that group the classes, and the order and consistency of the
 * snapshot's parameter lists. Nothing here needs a service or a thread.
 */
#include "contract/effects.h"

#include <gtest/gtest.h>

#include "contract/snapshot.h"

namespace rk::contract {
namespace {

// Written out here apart from the compiled-in snapshot, so a slip in either one shows.
const std::pair<const char*, const char*> kExpected[] = {
    {"add_captions", "project-mutation"},
    {"add_clips", "project-mutation"},
    {"add_text_clips", "project-mutation"},
    {"add_track", "project-mutation"},
    {"apply_color", "project-mutation"},
    {"apply_effects", "project-mutation"},
    {"clip_video", "project-job"},
    {"crop_image", "project-job"},
    {"download_video", "project-job"},
    {"duplicate_project", "app-operation"},
    {"export", "deliverable"},
    {"extract_style", "project-job"},
    {"find_content", "read"},
    {"generate_image", "project-job"},
    {"generate_music", "project-job"},
    {"generate_video", "project-job"},
    {"generate_voiceover", "project-job"},
    {"get_page", "read"},
    {"get_page_image", "read"},
    {"get_project_state", "read"},
    {"get_timeline", "read"},
    {"get_transcript", "derived-job"},
    {"image_ask", "read"},
    {"import_media", "project-job"},
    {"insert_clips", "project-mutation"},
    {"inspect_color", "read"},
    {"inspect_media", "read"},
    {"inspect_timeline", "read"},
    {"library_op", "project-mutation"},
    {"link_clips", "project-mutation"},
    {"list_models", "read"},
    {"list_projects", "app-operation"},
    {"manage_exports", "read"},
    {"move_clips", "project-mutation"},
    {"new_project", "app-operation"},
    {"open_project", "app-operation"},
    {"pack_project", "deliverable"},
    {"probe_media", "read"},
    {"read_file", "read"},
    {"redo", "project-mutation"},
    {"remove_clips", "project-mutation"},
    {"remove_tracks", "project-mutation"},
    {"rename_project", "app-operation"},
    {"ripple_delete", "project-mutation"},
    {"run_ffmpeg", "project-job"},
    {"set_clip_properties", "project-mutation"},
    {"set_keyframes", "project-mutation"},
    {"set_project_settings", "project-mutation"},
    {"set_track", "project-mutation"},
    {"set_tracks", "project-mutation"},
    {"set_transition", "project-mutation"},
    {"split_clips", "project-mutation"},
    {"undo", "project-mutation"},
    {"unlink_clips", "project-mutation"},
    {"update_text", "project-mutation"},
    {"video_ask", "read"},
    {"video_find_moment", "read"},
    {"video_get_metadata", "read"},
    {"vision_describe", "read"},
    {"web_search", "read"},
    {"youtube_search", "read"},
};

// The counts matter as much as the loop: the loop finds a missing or wrongly classed tool, but
// only the counts reveal an extra one in the effect table or the snapshot. A new tool therefore
// needs a row in the list above and all three numbers raised.
TEST(ToolEffects, EveryToolHasItsClass) {
  ASSERT_EQ(std::size(kExpected), 61u);
  EXPECT_EQ(toolEffects().size(), 61u);
  EXPECT_EQ(snapshotTools().size(), 61u);
  for (const auto& [name, effect] : kExpected) {
    auto got = toolEffect(name);
    // Stops here on a missing name, since the next line dereferences the optional.
    ASSERT_TRUE(got.has_value()) << name;
    EXPECT_EQ(toString(*got), effect) << name;
  }
  EXPECT_FALSE(toolEffect("manage_project").has_value())
      << "the MCP-only tool is not a contract tool";
  // An empty name gives no value, not some default class.
  EXPECT_FALSE(toolEffect("").has_value());
}

// Both project and derived jobs count as jobs, while a deliverable is not a mutation.
TEST(ToolEffects, JobAndMutationPredicates) {
  EXPECT_TRUE(isJobEffect(ToolEffect::ProjectJob));
  EXPECT_TRUE(isJobEffect(ToolEffect::DerivedJob));
  EXPECT_FALSE(isJobEffect(ToolEffect::ProjectMutation));
  EXPECT_TRUE(isMutationEffect(ToolEffect::ProjectMutation));
  EXPECT_FALSE(isMutationEffect(ToolEffect::Deliverable));
  // Goes through the table, so it also fails if this tool is moved to the mutation class.
  EXPECT_FALSE(isMutationEffect(*toolEffect("manage_exports"))) << "manage_exports only reads";
}

// Pins a few tools whose lists differ in kind: all optional, several required, very long and
// empty. Then it checks every tool for required names that are not declared.
TEST(ToolSnapshot, KeepsParameterOrderAndRequiredNames) {
  EXPECT_EQ(expectedContractVersion(), "2.3.0");
  const auto* addTrack = snapshotTool("add_track");
  // snapshotTool returns a pointer, so the test stops on null before reading through it.
  ASSERT_NE(addTrack, nullptr);
  // Vector equality makes the order part of the check: the same names in another order would fail.
  EXPECT_EQ(addTrack->params, (std::vector<std::string>{"id", "kind", "z"}));
  EXPECT_TRUE(addTrack->required.empty());
  const auto* clip = snapshotTool("clip_video");
  ASSERT_NE(clip, nullptr);
  EXPECT_EQ(clip->required,
            (std::vector<std::string>{"end_s", "media_ref", "output_name", "start_s"}));
  EXPECT_EQ(snapshotTool("apply_color")->params.size(), 29u);
  EXPECT_TRUE(snapshotTool("get_project_state")->params.empty());
  // Every required name is a declared one.
  for (const auto& tool : snapshotTools()) {
    for (const auto& r : tool.required) {
      // Reaching end() means the required name is not among the tool's parameters; the message
      // names the tool and the parameter.
      EXPECT_NE(std::find(tool.params.begin(), tool.params.end(), r), tool.params.end())
          << tool.name << "." << r;
    }
  }
}

}  // namespace
}  // namespace rk::contract
