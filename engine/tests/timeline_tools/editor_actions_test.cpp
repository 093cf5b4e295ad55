// Each editor action is one change through the edit pipeline, built from the timeline operations
// the tools use; a bad argument is refused in one sentence and changes nothing.
#include <gtest/gtest.h>

#include "edit_session/transition.h"
#include "lib/errors.h"
#include "timeline/document_json.h"
#include "timeline/helpers.h"
#include "tools/timeline/editor_entry.h"

namespace rk::tools::timeline_tools {
namespace {

using timeline::Timeline;

//   v1 | A 0..30 | B 30..60 | C 60..90 |  gap  | D 100..120 |
//   a1 (empty)
Timeline fixture() {
  // The source window is derived from the footprint, so picture plays one source frame per
  // timeline frame: B sits at 30..60 with source_in 100, which gives source_out 100 + 60 - 30 =
  // 130.
  auto clip = [](const char* id, int in, int out, int src) {
    return Json{{"id", id},
                {"kind", "video"},
                {"media_ref", "media_aaaaaaaaaaaa.mp4"},
                {"source_in", src},
                {"source_out", src + out - in},
                {"timeline_in", in},
                {"timeline_out", out}};
  };
  // Two details of this layout carry later tests. The gap 90..100 is what ripple_trim must
  // preserve and ripple_delete_gap must close, and B starts at source 100 while its neighbours
  // start at 0, so B's head has material before it and C's head has none.
  Json doc = {{"canvas", {{"width", 1920}, {"height", 1080}, {"fps", 30}}},
              {"tracks",
               {{{"id", "v1"},
                 {"kind", "video"},
                 {"clips",
                  {clip("A", 0, 30, 0), clip("B", 30, 60, 100), clip("C", 60, 90, 0),
                   clip("D", 100, 120, 0)}}},
                {{"id", "a1"}, {"kind", "audio"}, {"clips", Json::array()}}}}};
  return timeline::timelineFromJson(doc);
}

// Builds a fresh fixture per call, so no action sees the result of an earlier one. No source
// bounds are passed here; tests about footage limits call the transition directly.
edit::TimelineTransitionResult run(const std::string& action, const Json& args) {
  return edit::applyTimelineTransition(fixture(), action, editorAction(action, args));
}

// "in..out@source_in" of a clip after the action.
std::string span(const Timeline& t, const std::string& id) {
  // A deleted clip becomes the word "missing" and an absent frame becomes -1, so presence, place
  // and source edge can all be checked with one string comparison. source_out is not part of the
  // string.
  const auto found = timeline::findClip(t, id);
  if (!found) return "missing";
  const auto& c = *found.clip;
  return std::to_string(c.timeline_in.value_or(-1)) + ".." +
         std::to_string(c.timeline_out.value_or(-1)) + "@" +
         std::to_string(c.source_in.value_or(-1));
}

TEST(EditorActions, EachGestureIsItsOperation) {
  struct Case {
    const char* name;
    const char* action;
    Json args;
    // Clip id and the span wanted after the action. Clips left out of the list are not checked.
    std::vector<std::pair<std::string, std::string>> expect;
  };
  // Worked numbers: ripple_trim cuts A's tail from 30 to 20, so B and D both move 10 left and the
  // gap before D stays 10 wide. Roll moves the cut from 30 to 40, so B loses 10 frames at its head
  // and its source_in goes from 100 to 110. Slide by 5 keeps B's length and content, while A grows
  // to 35 and C starts 5 later in both timeline and source.
  const std::vector<Case> cases = {
      {"move to a free place",
       "move",
       {{"moves", {{{"clip_id", "D"}, {"to_timeline_in", 200}}}}},
       {{"D", "200..220@0"}, {"A", "0..30@0"}}},
      {"trim the tail", "trim", {{"clip_id", "A"}, {"timeline_out", 20}}, {{"A", "0..20@0"}}},
      {"a head trim carries its source edge",
       "trim",
       {{"clip_id", "B"}, {"timeline_in", 40}, {"source_in", 110}},
       {{"B", "40..60@110"}}},
      {"ripple trim closes up the track",
       "ripple_trim",
       {{"clip_id", "A"}, {"edge", "tail"}, {"frame", 20}},
       {{"A", "0..20@0"}, {"B", "20..50@100"}, {"D", "90..110@0"}}},
      {"roll moves only the cut",
       "roll",
       {{"clip_id", "A"}, {"frame", 40}},
       {{"A", "0..40@0"}, {"B", "40..60@110"}, {"C", "60..90@0"}}},
      {"slip moves the content only",
       "slip",
       {{"clip_id", "B"}, {"delta", 10}},
       {{"B", "30..60@110"}}},
      {"slide: the neighbours give and take",
       "slide",
       {{"clip_id", "B"}, {"delta", 5}},
       {{"A", "0..35@0"}, {"B", "35..65@100"}, {"C", "65..90@5"}}},
      {"split at a frame", "split", {{"clip_ids", {"A"}}, {"at", 10}}, {{"A", "0..10@0"}}},
      {"delete leaves a gap",
       "delete",
       {{"clip_ids", {"B"}}},
       {{"B", "missing"}, {"C", "60..90@0"}}},
      {"ripple delete of a gap",
       "ripple_delete_gap",
       {{"track_id", "v1"}, {"start", 90}, {"end", 100}},
       {{"C", "60..90@0"}, {"D", "90..110@0"}}},
      {"ripple delete of a clip",
       "ripple_delete_clip",
       {{"clip_id", "B"}},
       {{"B", "missing"}, {"C", "30..60@0"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = run(c.action, c.args);
    // A failed assertion leaves the whole test, so the cases after it do not run; the trace above
    // names the one that stopped it.
    ASSERT_TRUE(r.ok) << r.error;
    for (const auto& [id, want] : c.expect) EXPECT_EQ(span(r.next, id), want) << id;
  }
}

TEST(EditorActions, PasteAndSplitAnswerTheNewClips) {
  // The temporary fixture lives until the end of this statement, long enough for the clip it owns
  // to be turned into Json.
  const Json copied = timeline::clipToJson(*timeline::findClip(fixture(), "A").clip);
  const auto pasted = run("paste", {{"clip", copied}, {"track_id", "v1"}, {"at", 200}});
  ASSERT_TRUE(pasted.ok) << pasted.error;
  const std::string id = pasted.receipt["new_clip_ids"][0];
  EXPECT_NE(id, "A");
  // The paste keeps A's 30 frames and its source start, so at 200 it ends at 230.
  EXPECT_EQ(span(pasted.next, id), "200..230@0");

  const auto split = run("split", {{"clip_ids", {"A"}}, {"at", 10}});
  ASSERT_TRUE(split.ok) << split.error;
  // The left part keeps the id A, so the new id belongs to the right part: it starts at frame 10
  // of the timeline and, since A began at source 0, at source frame 10.
  EXPECT_EQ(span(split.next, split.receipt["new_clip_ids"][0]), "10..30@10");
}

TEST(EditorActions, SpeedKeepsTheFootprintAndMovesTheWindow) {
  const auto r = run("set_properties", {{"clip_ids", {"B"}}, {"props", {{"speed", 2}}}});
  ASSERT_TRUE(r.ok) << r.error;
  const auto& b = *timeline::findClip(r.next, "B").clip;
  EXPECT_EQ(span(r.next, "B"), "30..60@100");
  // 30 timeline frames at speed 2 use 60 source frames, so the window runs from 100 to 160. It is
  // checked apart from the span, which does not show source_out.
  EXPECT_EQ(b.source_out, 160);
}

TEST(EditorActions, TracksAreAddedUnderTheNextFreeNameAndRemoved) {
  const auto added = run("add_track", {{"kind", "video"}});
  ASSERT_TRUE(added.ok) << added.error;
  EXPECT_EQ(added.receipt["track_id"], "v2");
  const auto* track = timeline::findTrack(added.next, "v2");
  ASSERT_NE(track, nullptr);
  EXPECT_EQ(track->kind, "video");
  // Starts from the fixture again, without the v2 added above. Removing a track that holds clips
  // is allowed and takes them with it.
  const auto removed = run("remove_track", {{"track_id", "v1"}});
  ASSERT_TRUE(removed.ok) << removed.error;
  EXPECT_EQ(timeline::findTrack(removed.next, "v1"), nullptr);
  EXPECT_EQ(span(removed.next, "A"), "missing");

  EXPECT_FALSE(run("remove_track", {{"track_id", "v7"}}).ok);
  EXPECT_FALSE(run("add_track", {{"kind", "sub"}}).ok);
}

TEST(EditorActions, TrimsStopAtTheEndOfTheFootage) {
  // D plays source 0..20 of a 25-frame file: its tail cannot pass frame 125.
  SourceBounds bounds;
  // Footage lengths are keyed by clip id and counted in source frames.
  bounds.lengths = {{"D", 25.0}};
  const auto r = edit::applyTimelineTransition(
      fixture(), "trim",
      editorAction("trim", {{"clip_id", "D"}, {"timeline_out", 200}, {"source_out", 100}}, bounds));
  ASSERT_TRUE(r.ok) << r.error;
  // Both requested edges lie past the footage. D starts at 100 with source_in 0, so 25 frames of
  // footage end it at 125, and the trim succeeds with the shortened value instead of being
  // refused.
  EXPECT_EQ(timeline::findClip(r.next, "D").clip->timeline_out, 125);
  // Unknown length: no bound, as before.
  EXPECT_EQ(span(run("trim", {{"clip_id", "D"}, {"timeline_out", 200}}).next, "D"), "100..200@0");
}

TEST(EditorActions, SlidesStopAtTheNeighboursFootage) {
  // A plays source 0..30 and B's slide to the right lengthens A's tail; C starts at its footage's
  // first frame, so a slide to the left, which lengthens C's head, has nothing to show.
  struct Case {
    const char* name;
    int delta;
    timeline::MediaLengths lengths;
    std::vector<std::pair<std::string, std::string>> expect;  // empty: refused
  };
  // In the first case A already plays 30 of 32 frames, so a slide of 5 is cut to 2 and B and C
  // follow that smaller step. With 30 of 30 there is no room and the slide is refused. The
  // leftward case needs no length at all: C's source_in is 0 and cannot go lower.
  const std::vector<Case> cases = {
      {"the left neighbour's footage ends two frames on",
       5,
       {{"A", 32.0}},
       {{"A", "0..32@0"}, {"B", "32..62@100"}, {"C", "62..90@2"}}},
      {"room in the footage", 5, {{"A", 300.0}}, {{"A", "0..35@0"}, {"B", "35..65@100"}}},
      {"the left neighbour plays all of its footage", 5, {{"A", 30.0}}, {}},
      {"the right neighbour starts at its first frame", -5, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SourceBounds bounds;
    bounds.lengths = c.lengths;
    const auto r = edit::applyTimelineTransition(
        fixture(), "slide", editorAction("slide", {{"clip_id", "B"}, {"delta", c.delta}}, bounds));
    // A slide with no room left is an error, not a success that changes nothing.
    if (c.expect.empty()) {
      EXPECT_FALSE(r.ok);
      continue;
    }
    ASSERT_TRUE(r.ok) << r.error;
    for (const auto& [id, want] : c.expect) EXPECT_EQ(span(r.next, id), want) << id;
  }
}

TEST(EditorActions, SlipsStopAtTheFootagesEnd) {
  // B plays source 100..130: its window keeps its 30 frames and ends with the footage at most.
  struct Case {
    const char* name;
    int delta;
    double length;
    std::string expect;  // empty: refused
  };
  // The latest possible source_in is the length less B's 30 frames. For 150 that is 120, so asking
  // for 200 gives 120; for 300 it is 270, so asking for 367 gives 270. With 130 the limit is the
  // present 100, nothing can move and the slip is refused.
  const std::vector<Case> cases = {
      {"within the footage", 10, 150.0, "30..60@110"},
      {"past the footage's end", 100, 150.0, "30..60@120"},
      {"far past it", 267, 300.0, "30..60@270"},
      {"already at the end", 10, 130.0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SourceBounds bounds;
    bounds.lengths = {{"B", c.length}};
    const auto r = edit::applyTimelineTransition(
        fixture(), "slip", editorAction("slip", {{"clip_id", "B"}, {"delta", c.delta}}, bounds));
    if (c.expect.empty()) {
      EXPECT_FALSE(r.ok);
      continue;
    }
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(span(r.next, "B"), c.expect);
  }
}

TEST(EditorActions, BadArgumentsAreRefusedInOneSentence) {
  struct Case {
    const char* action;
    Json args;
    std::string error;
  };
  // The sentences are compared whole, so a change of wording in the program has to be made here
  // too.
  const std::vector<Case> cases = {
      {"move", Json::object(), "`moves` must be a non-empty list."},
      {"ripple_trim",
       {{"clip_id", "A"}, {"edge", "middle"}, {"frame", 3}},
       "`edge` must be \"head\" or \"tail\"."},
      {"set_properties",
       {{"clip_ids", {"A"}}, {"props", {{"source_in", 4}}}},
       "`source_in` is set by trimming, not as a property."},
      {"delete", {{"clip_ids", Json::array()}}, "`clip_ids` must be a non-empty list of clip ids."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    const auto r = run(c.action, c.args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.error);
  }
  EXPECT_FALSE(isEditorAction("format_disk"));
  // An unknown action name throws, unlike a bad argument, which comes back as a result with ok
  // false and the sentence in error.
  EXPECT_THROW(editorAction("format_disk", Json::object()), OpError);
}

}  // namespace
}  // namespace rk::tools::timeline_tools
