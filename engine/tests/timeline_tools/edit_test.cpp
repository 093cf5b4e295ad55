// The read, track, history, structural and property tools through the tool host on a real
// project folder seeded with three clips of real media.
#include "fixture.h"
#include "tools/timeline/editor_entry.h"

namespace rk::tools::testing {
namespace {

// Calls the timeline tools by name with JSON arguments, then checks both the answer and the
// project's current timeline. Each test starts from three touching 30-frame clips, A, B and C, on
// track v1, all showing the first 30 frames of one 300-frame file. Within a test the calls build
// on one another, so their order matters and the expected frames follow from the earlier steps.
// The last test sends editor actions down their own entry point and holds them to the same limits
// as the tools.
struct TimelineEditTools : TimelineToolsTest {
  void SetUp() override {
    // The base fixture comes first, because the seeding below writes to the project's store.
    TimelineToolsTest::SetUp();
    // v1 |A 0..30|B 30..60|C 60..90|, each a window of the 10 s clip.
    auto t = timeline::emptyTimeline(320, 180, 30);
    t.tracks = timeline::starterTracks();
    // Only the first element names the pair type; the others are converted to it.
    for (auto [id, at] : {std::pair{"A", 0}, {"B", 30}, {"C", 60}}) {
      timeline::Clip c;
      c.id = id;
      c.kind = "video";
      c.media_ref = "library/clip.mp4";
      // The source window is as long as the timeline slot, so the clips need no speed.
      c.source_in = 0;
      c.source_out = 30;
      c.timeline_in = at;
      c.timeline_out = at + 30;
      t.tracks[0].clips.push_back(c);
    }
    // The seed must not become an undoable step: the refusal test expects "nothing to undo" with
    // only this edit behind it.
    h.get(edit::replaceTimeline(store(), t));
  }
  // The id must be on the timeline and have a start, since both results are dereferenced directly.
  timeline::Frame startOf(const std::string& id) { return *clip(current(), id)->timeline_in; }
};

TEST_F(TimelineEditTools, RefusalsWordForWord) {
  // Each row holds a tool, its arguments and the complete sentence it must refuse with. Several
  // rows are well formed apart from an unknown clip "Z", so they get past the argument checks and
  // fail on the lookup.
  const std::vector<std::tuple<const char*, Json, std::string>> cases = {
      {"add_track", Json{{"kind", "Picture"}}, "kind must be 'video', 'audio', or 'text'"},
      {"add_track", Json{{"id", "v1"}}, "track 'v1' already exists"},
      {"remove_tracks", Json{{"track_ids", "v1"}}, "track_ids must be a list"},
      {"remove_tracks", Json{{"track_ids", {"zz"}}}, "no matching track ids"},
      {"set_tracks", Json{{"tracks", "v1"}}, "tracks must be a list"},
      {"move_clips", Json{{"moves", "A"}}, "moves must be a list"},
      {"split_clips", Json{{"splits", "A"}}, "splits must be a list"},
      {"remove_clips", Json{{"clip_ids", "A"}}, "clip_ids must be a list"},
      {"link_clips", Json{{"clip_ids", {"A"}}}, "link needs at least 2 clip_ids"},
      {"unlink_clips", Json{{"clip_ids", Json::array()}}, "clip_ids must be a non-empty list"},
      {"set_clip_properties", Json{{"clip_ids", "A"}}, "clip_ids must be a list"},
      {"set_clip_properties", Json{{"clip_ids", {"A"}}}, "pass at least one property to set"},
      {"set_clip_properties", Json{{"clip_ids", {"A"}}, {"source_in", 120}, {"source_out", 60}},
       "source_out must be after source_in (got in=120, out=60 frames)"},
      {"set_keyframes", Json{{"clip_id", "A"}, {"property", "blur"}, {"keyframes", Json::array()}},
       R"(property must be one of ["opacity","rotate","volume","position","scale","scale_x","scale_y"])"},
      {"set_keyframes", Json{{"clip_id", "A"}, {"property", "opacity"}, {"keyframes", 1}},
       "keyframes must be a list"},
      {"set_keyframes",
       Json{{"clip_id", "Z"}, {"property", "opacity"}, {"keyframes", Json::array()}},
       "clip 'Z' not found"},
      {"apply_effects", Json{{"clip_ids", {"A"}}}, "pass 'add' and/or 'remove'"},
      {"apply_effects", Json{{"clip_ids", {"A"}}, {"add", {{{"params", Json::object()}}}}},
       "each effect needs a 'type'"},
      {"apply_effects", Json{{"clip_ids", {"Z"}}, {"remove", {"blur"}}}, "clip 'Z' not found"},
      {"apply_color", Json{{"clip_ids", "A"}}, "clip_ids must be a list"},
      {"apply_color", Json{{"clip_ids", {"A"}}, {"lut", "/etc/grade.cube"}},
       "lut must be a library asset (media_... id or filename), not a system path: "
       "/etc/grade.cube"},
      {"apply_color", Json{{"clip_ids", {"Z"}}, {"brightness", 0.1}}, "clip 'Z' not found"},
      {"get_timeline", Json{{"start_frame", 100}, {"end_frame", 50}},
       "invalid window [100, 50) — end_frame must be greater than start_frame. Omit both to read "
       "the WHOLE timeline; you don't need to know its length."},
  };
  const Json before = timeline::timelineToJson(current());
  for (const auto& [tool, args, error] : cases) {
    EXPECT_EQ(refusalOf(tool, args), error) << tool << " " << args.dump();
  }
  // One snapshot serves for all rows: if any refused call had written something, the timeline
  // would differ here.
  EXPECT_EQ(timeline::timelineToJson(current()), before);
  // An empty history also shows that the refused calls left no undo steps behind.
  EXPECT_EQ(refusalOf("undo", Json::object()), "nothing to undo");
}

TEST_F(TimelineEditTools, StructuralEditsAnswerDeltasAndUndoThroughTheEngine) {
  // Brace depth decides the JSON shape: the extra pair makes "moves" a list holding one object,
  // where one pair fewer would make it the object itself.
  const Json moved = run("move_clips", Json{{"moves", {{{"clip_id", "C"}, {"timeline_in", 100}}}}});
  ASSERT_EQ(moved["ok"], true) << moved.dump();
  EXPECT_EQ(moved["op"], "move_clips");
  EXPECT_EQ(moved["moved"], 1);
  EXPECT_EQ(moved["clips"][0]["id"], "C");  // the delta in the read's vocabulary
  EXPECT_EQ(startOf("C"), 100);
  ASSERT_EQ(run("undo", Json::object())["ok"], true);
  EXPECT_EQ(startOf("C"), 60);
  // The redo is needed by the rest of the test, which counts on C standing at 100.
  ASSERT_EQ(run("redo", Json::object())["ok"], true);
  EXPECT_EQ(startOf("C"), 100);

  const Json split = run("split_clips", Json{{"splits", {{{"clip_id", "A"}, {"at", 15}}}}});
  ASSERT_EQ(split["ok"], true) << split.dump();
  ASSERT_EQ(split["new_clip_ids"].size(), 1u);
  // A keeps its id and the part before the cut, 0 to 15; the part after it is a new clip, known by
  // the id in new_clip_ids.
  EXPECT_EQ(clip(current(), "A")->timeline_out, 15);

  // Removing B shifts nothing. It leaves 30 to 60 empty for the ripple delete that follows.
  EXPECT_EQ(run("remove_clips", Json{{"clip_ids", {"B"}}})["removed"], 1);
  const Json rippled = run("ripple_delete", Json{{"track_id", "v1"}, {"start", 30}, {"end", 60}});
  ASSERT_EQ(rippled["ok"], true) << rippled.dump();
  EXPECT_EQ(rippled["removed_span"], 30);
  // The ripple takes out 60 - 30 = 30 frames, so C moves from 100 to 70.
  EXPECT_EQ(startOf("C"), 70);

  const Json linked = run("link_clips", Json{{"clip_ids", {"A", "C"}}});
  ASSERT_EQ(linked["ok"], true) << linked.dump();
  EXPECT_EQ(clip(current(), "C")->link_group, linked["link_group"].get<std::string>());
  // Only C is named, but two clips are unlinked: a group of two cannot go on with one member, so A
  // loses its link as well.
  EXPECT_EQ(run("unlink_clips", Json{{"clip_ids", {"C"}}})["unlinked"], 2);
  EXPECT_FALSE(clip(current(), "A")->link_group.has_value());
}

TEST_F(TimelineEditTools, TracksAreAddedPatchedAndRemoved) {
  const Json added = run("add_track", Json{{"kind", "AUDIO"}, {"id", "a2"}});
  ASSERT_EQ(added["track_id"], "a2") << added.dump();
  // The timeline is held in a local so that the track pointer taken from it stays valid for the
  // checks below.
  const auto withTrack = current();
  const auto* track = timeline::findTrack(withTrack, "a2");
  ASSERT_NE(track, nullptr);
  // The kind was passed as "AUDIO" and is stored in lower case, while the id is kept as given.
  EXPECT_EQ(track->kind, "audio");
  EXPECT_EQ(run("set_track", Json{{"track_id", "a2"}, {"mute", true}})["ok"], true);
  EXPECT_EQ(timeline::findTrack(current(), "a2")->mute, true);
  EXPECT_EQ(
      run("set_tracks", Json{{"tracks", {{{"track_id", "v1"}, {"sync_locked", false}}}}})["ok"],
      true);
  const Json read = run("get_timeline", Json::object());
  EXPECT_EQ(read["timeline"]["tracks"][0]["sync_locked"], false);
  // The read leaves sync_locked out on the track that was not patched, so a reader has to cope
  // with the field being absent.
  EXPECT_FALSE(read["timeline"]["tracks"][1].contains("sync_locked"));
  EXPECT_EQ(run("remove_tracks", Json{{"track_ids", {"a2"}}})["removed"], 1);
  EXPECT_EQ(timeline::findTrack(current(), "a2"), nullptr);
}

TEST_F(TimelineEditTools, AWindowedReadKeepsOverlappingClipsAndCountsTheRest) {
  // The window excludes its end frame. A covers 0 to 30 and is returned; B starts at exactly 30
  // and is not, which leaves one clip out of three.
  const Json r = run("get_timeline", Json{{"start_frame", 0}, {"end_frame", 30}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["window"], Json::array({0, 30}));
  EXPECT_EQ(r["timeline"]["tracks"][0]["clips"].size(), 1u);
  EXPECT_EQ(r["timeline"]["tracks"][0]["total_clips"], 3);
  // The second track has no clips to leave out, so it carries no count.
  EXPECT_FALSE(r["timeline"]["tracks"][1].contains("total_clips"));
}

TEST_F(TimelineEditTools, PropertiesKeyframesEffectsColourAndTransitions) {
  // A relative length on many clips: each keeps its start.
  const Json props =
      run("set_clip_properties", Json{{"clip_ids", {"A", "B", "C"}}, {"duration", 20}});
  ASSERT_EQ(props["ok"], true) << props.dump();
  // Only the ends move: A becomes 0 to 20, B 30 to 50 and C 60 to 80. The gaps stay open, which
  // matters for the transition at the end of this test.
  for (auto [id, at] : {std::pair{"A", 0}, {"B", 30}, {"C", 60}}) {
    EXPECT_EQ(clip(current(), id)->timeline_in, at);
    EXPECT_EQ(clip(current(), id)->timeline_out, at + 20);
  }
  const Json keys =
      run("set_keyframes", Json{{"clip_id", "B"},
                                {"property", "position"},
                                {"keyframes",
                                 {{{"t", 0}, {"x", 0.2}, {"y", 0.3}},
                                  {{"t", 10}, {"x", 0.8}, {"y", 0.7}, {"ease", "linear"}}}}});
  ASSERT_EQ(keys["ok"], true) << keys.dump();
  // A position key sets x and y together and counts once, although the model stores the two as
  // separate key lists.
  EXPECT_EQ(keys["n"], 2);
  {
    // pos is a reference into this local timeline, so the local must outlive it.
    const auto keyed = current();
    const auto& pos = *clip(keyed, "B")->transform->position;
    ASSERT_FALSE(pos.x->isConstant());
    EXPECT_EQ(pos.x->keys().size(), 2u);
    EXPECT_DOUBLE_EQ(pos.y->keys()[1].v, 0.7);
  }
  const Json cleared =
      run("set_keyframes",
          Json{{"clip_id", "B"}, {"property", "position"}, {"keyframes", Json::array()}});
  EXPECT_EQ(cleared["cleared"], true);
  const auto afterClear = current();
  const auto* b = clip(afterClear, "B");
  // Clearing may drop x, the position or the whole transform. Each level is tested before the next
  // is read, and any of the three counts as cleared.
  EXPECT_FALSE(b->transform && b->transform->position && b->transform->position->x);

  ASSERT_EQ(
      run("apply_effects",
          Json{{"clip_ids", {"C"}}, {"add", {{{"type", "chroma"}}, {{"type", "clarity"}}}}})["ok"],
      true);
  const Json again = run("apply_effects",
                         Json{{"clip_ids", {"C"}},
                              {"add", {{{"type", "chroma"}, {"params", {{"similarity", 0.5}}}}}}});
  ASSERT_EQ(again["ok"], true) << again.dump();
  // Adding a type the clip already has updates that entry instead of appending a second one, so
  // chroma stays ahead of clarity.
  EXPECT_EQ(again["effects"]["C"][0]["type"], "chroma");  // kept its place in the stack
  EXPECT_EQ(again["effects"]["C"][0]["params"]["similarity"], 0.5);
  ASSERT_EQ(
      run("apply_effects", Json{{"clip_ids", {"C"}}, {"remove", {"chroma", "clarity"}}})["ok"],
      true);
  // Removing the last effect removes the field itself, not just its contents.
  EXPECT_FALSE(clip(current(), "C")->effects.has_value());

  const Json graded = run("apply_color", Json{{"clip_ids", {"A"}}, {"brightness", 0.2}});
  ASSERT_EQ(graded["ok"], true) << graded.dump();
  EXPECT_EQ(graded["color"]["A"]["brightness"], 0.2);
  ASSERT_EQ(run("apply_color", Json{{"clip_ids", {"A"}}, {"reset", true}})["ok"], true);
  EXPECT_FALSE(clip(current(), "A")->color.has_value());

  // C starts at 60 after B ends at 50: the transition needs abutting clips, so move C first.
  ASSERT_EQ(run("set_clip_properties", Json{{"clip_ids", {"B"}}, {"duration", 30}})["ok"], true);
  // B now runs 30 to 60 again and touches C at 60. The 10-frame crossfade is shorter than both
  // clips, B with 30 frames and C with 20.
  const Json fade =
      run("set_transition",
          Json{{"clip_id", "C"}, {"transition_in", {{"kind", "crossfade"}, {"duration", 10}}}});
  ASSERT_EQ(fade["ok"], true) << fade.dump();
  EXPECT_EQ(clip(current(), "C")->transition_in->kind, "crossfade");
}

// The editor's inspector and drag-trim take the tools' road: the same probes bound them by the
// real media, so a scale the tool would reduce is reduced for the editor too.
TEST_F(TimelineEditTools, TheEditorsEditsAreBoundedByTheSourceLikeTheTools) {
  // Goes through the editor's entry point instead of the tool call, so the two roads can be
  // compared.
  auto editor = [this](const std::string& action, Json args) {
    return h.get(h.start(timeline_tools::runEditorAction(host->baseContext(), action, args)));
  };
  // Reads the scale as a fixed value, so it suits clips whose scale is set and has no keyframes.
  auto scaleOf = [this](const std::string& id) {
    return clip(current(), id)->transform->scale->constant();
  };
  // clip.mp4 is 160x90 on a 320x180 canvas: scale 20 asks for far more than the footage has.
  const Json byEditor =
      editor("set_properties", {{"clip_ids", {"A"}}, {"props", {{"transform", {{"scale", 20}}}}}});
  ASSERT_EQ(byEditor["ok"], true) << byEditor.dump();
  const Json byTool =
      run("set_clip_properties", Json{{"clip_ids", {"B"}}, {"transform", {{"scale", 20}}}});
  ASSERT_EQ(byTool["ok"], true) << byTool.dump();
  // Equality alone would also hold if both scales had stayed at 20, so the reduction is checked
  // first.
  EXPECT_LT(scaleOf("A"), 20);
  EXPECT_DOUBLE_EQ(scaleOf("A"), scaleOf("B"));
  ASSERT_EQ(byEditor["notes"].size(), 1u) << byEditor.dump();
  // rfind with position 0 is a starts-with test. The rest of the note is left open, so its figures
  // can change without breaking this.
  EXPECT_EQ(byEditor["notes"][0].get<std::string>().rfind("clip A: zoom reduced — ", 0), 0u)
      << byEditor["notes"][0];
  // A scale the footage can carry is kept as asked.
  ASSERT_EQ(editor("set_properties",
                   {{"clip_ids", {"A"}}, {"props", {{"transform", {{"scale", 1.5}}}}}})["ok"],
            true);
  EXPECT_DOUBLE_EQ(scaleOf("A"), 1.5);

  // The drag-trim of C's tail stops where its 10 s (300-frame) source ends.
  const Json trimmed = editor("trim", {{"clip_id", "C"}, {"timeline_out", 1000}});
  ASSERT_EQ(trimmed["ok"], true) << trimmed.dump();
  // C starts at 60 with its source at frame 0, so the tail can reach 60 + 300 = 360, and the
  // requested 1000 is cut to that.
  EXPECT_EQ(clip(current(), "C")->timeline_out, 60 + 300);

  // A plays up to three frames before its footage ends; a slide of B by ten lengthens A, so it
  // stops after three.
  const Json shifted = editor("trim", {{"clip_id", "A"}, {"source_in", 267}, {"source_out", 297}});
  ASSERT_EQ(shifted["ok"], true) << shifted.dump();
  ASSERT_EQ(clip(current(), "A")->source_in, 267);
  const Json slid = editor("slide", {{"clip_id", "B"}, {"delta", 10}});
  ASSERT_EQ(slid["ok"], true) << slid.dump();
  // A's end and its source end move by the same three frames, 30 + 3 = 33 and 297 + 3 = 300, so
  // slot and source window stay equal. B starts at 33 and still touches A.
  EXPECT_EQ(clip(current(), "A")->timeline_out, 33);
  EXPECT_EQ(clip(current(), "A")->source_out, 300);
  EXPECT_EQ(startOf("B"), 33);
  // An unknown action is answered with ok set to false, in the same form as other results.
  EXPECT_EQ(editor("no_such_action", Json::object())["ok"], false);
}

}  // namespace
}  // namespace rk::tools::testing
