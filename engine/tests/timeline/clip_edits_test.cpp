// Split, duplicate, paste, remove, link, ripple delete, enable and track patches.
#include <gtest/gtest.h>

#include "timeline/clip_edits.h"
#include "timeline_fixture.h"

namespace rk::timeline {
namespace {

using test::S;

// Shared layout: v and a are a linked pair over the same span on two tracks, w follows v after a
// gap, and v2 holds two clips placed so that closing a gap at 100..200 would push n2 onto n1.
const char* kTracks = R"([
  {"id":"v1","kind":"video","z":0,"clips":[
    {"id":"v","kind":"video","media_ref":"m.mp4","source_in":0,"source_out":100,"timeline_in":100,"timeline_out":200,"link_group":"g"},
    {"id":"w","kind":"image","media_ref":"p.png","timeline_in":300,"timeline_out":400}]},
  {"id":"a1","kind":"audio","z":0,"clips":[
    {"id":"a","kind":"audio","media_ref":"m.mp4","source_in":0,"source_out":100,"timeline_in":100,"timeline_out":200,"link_group":"g"}]},
  {"id":"v2","kind":"video","z":1,"clips":[
    {"id":"n1","kind":"image","media_ref":"p.png","timeline_in":150,"timeline_out":250},
    {"id":"n2","kind":"image","media_ref":"p.png","timeline_in":260,"timeline_out":300}]}])";

TEST(ClipEdits, RippleDeleteSyncLockRefusalAndIgnore) {
  Timeline t = test::doc(kTracks);
  RippleDeleteArgs args;
  args.track_id = "v1";
  args.start = JsonValue(100);
  args.end = JsonValue(200);
  // Closing the gap would move n2 from 260..300 to 160..200, into n1 at 150..250. No track here
  // sets sync_locked, so an absent flag counts as locked.
  EXPECT_EQ(test::refusal([&] { rippleDelete(t, args); }),
            "sync-locked track 'v2' can't absorb the 100-frame ripple (its clips would overlap); "
            "pass 'v2' in ignore_sync_locked_tracks to leave it in place");
  args.ignore_sync_locked_tracks = {"v2"};
  // Runs on the same timeline as the refused call, so the spans below also show that the refusal
  // changed nothing.
  RippleDeleteResult r = rippleDelete(t, args);
  EXPECT_EQ(r.removed_span, 100);
  EXPECT_FALSE(findClip(t, "v"));
  EXPECT_FALSE(findClip(t, "a"));  // the whole link group goes
  // w moves left by the 100 removed frames, while n2 on the ignored track stays put.
  EXPECT_EQ(test::span(t, "w"), S(200, 300));
  EXPECT_EQ(test::span(t, "n2"), S(260, 300));
}

TEST(ClipEdits, RippleDeleteRangesAndTargets) {
  struct Case {
    const char* name;
    // Filled by position: track, clip, ranges, start, end, ignored tracks. A track id of blanks
    // counts as not given.
    RippleDeleteArgs args;
    std::string refusal;
    // Counts the frames of the merged ranges, not their sum: 10..20 and 15..30 make 10..30, which
    // is 20 and not 25. With a clip as target the ranges are first cut to its span, so 0..1000 on
    // w removes 100.
    Frame removed;
    std::vector<std::string> notes;
  } cases[] = {
      {"merged overlapping", {std::string("v2"), {}, {{10, 20}, {15, 30}}, {}, {}, {}}, "", 20, {}},
      {"merged touching", {std::string("v2"), {}, {{10, 20}, {20, 30}}, {}, {}, {}}, "", 20, {}},
      {"clip clamps the range", {{}, std::string("w"), {{0, 1000}}, {}, {}, {}}, "", 100, {}},
      {"clip id that misses falls back",
       {std::string("v2"), std::string("zz"), {}, JsonValue(0), JsonValue(10), {}},
       "",
       10,
       {"clip_id 'zz' didn't match any clip, so the cut ran across track_id 'v2' instead."}},
      {"ranges win over start/end",
       {std::string("v2"), {}, {{0, 5}}, JsonValue(0), JsonValue(10), {}},
       "",
       5,
       {"used the ranges list; the single start/end you also passed was ignored."}},
      {"no target",
       {std::string(" "), {}, {}, {}, {}, {}},
       "provide track_id or clip_id — track_id cuts across a whole track; clip_id cuts within one "
       "clip.",
       0,
       {}},
      {"nothing matched",
       {std::string("q"), std::string("zz"), {{0, 5}}, {}, {}, {}},
       "neither clip_id 'zz' nor track_id 'q' matched anything on the timeline.",
       0,
       {}},
      {"clip alone missing",
       {{}, std::string("zz"), {{0, 5}}, {}, {}, {}},
       "clip 'zz' not found",
       0,
       {}},
      {"reversed range",
       {std::string("v2"), {}, {{9, 3}}, {}, {}, {}},
       "ripple range end must be after start (got 9..3)",
       0,
       {}},
      {"no range",
       {std::string("v2"), {}, {}, {}, {}, {}},
       "give the cut window: a non-empty ranges list ([{start,end}, ...] in frames) OR a single "
       "start+end pair.",
       0,
       {}},
      {"range outside the clip",
       {{}, std::string("w"), {{0, 10}}, {}, {}, {}},
       "no range overlaps clip 'w' span [300, 400)",
       0,
       {}},
  };
  for (auto& c : cases) {
    Timeline t = test::doc(kTracks);
    // Has to be set to false explicitly, since an unset flag means locked. Otherwise v2's tightly
    // placed clips could refuse a cut for a reason the row is not about.
    for (auto& tr : t.tracks) tr.sync_locked = false;
    RippleDeleteResult r;
    // refusal gives the message of a refused call and an empty string when the call goes through,
    // so one comparison serves both kinds of row.
    EXPECT_EQ(test::refusal([&] { r = rippleDelete(t, c.args); }), c.refusal) << c.name;
    // After a refusal r was never assigned, so there is nothing to compare.
    if (!c.refusal.empty()) continue;
    EXPECT_EQ(r.removed_span, c.removed) << c.name;
    EXPECT_EQ(r.notes, c.notes) << c.name;
  }
  Timeline t = test::doc(kTracks);
  for (auto& tr : t.tracks) tr.sync_locked = false;
  // The same cut as the clamped row, run again to check that a clip covered from end to end is
  // removed and not left with zero length.
  rippleDelete(t, {{}, std::string("w"), {{0, 1000}}, {}, {}, {}});
  EXPECT_FALSE(findClip(t, "w"));
}

TEST(ClipEdits, SplitLinkedPairCutsBoth) {
  Timeline t = test::doc(kTracks);
  NewClipsResult r = splitClips(t, {{"v", JsonValue(150)}});
  // Only the right half of the clip that was named is reported, although its linked partner is cut
  // too.
  ASSERT_EQ(r.new_clip_ids.size(), 1u);
  const Clip& rightV = test::clipOf(t, r.new_clip_ids[0]);
  // The split falls 50 frames into v, whose source starts at 0, so the right half starts at source
  // frame 50.
  EXPECT_EQ(*rightV.source_in, 50);
  EXPECT_EQ(t.tracks[1].clips.size(), 2u);
  // The two right halves share a new link group and the left halves keep g. With a single group, a
  // later edit to one half would also reach the clips on the other side of the cut.
  EXPECT_EQ(t.tracks[1].clips[1].link_group, rightV.link_group);
  EXPECT_EQ(*test::clipOf(t, "a").link_group, "g");
  EXPECT_NE(*rightV.link_group, "g");
  EXPECT_EQ(test::refusal([&] {
              // 300 is w's first frame, so a split there would leave an empty left half.
              splitClips(t, {{"w", JsonValue(300)}});
            }),
            "split 'at' (300f) must be strictly inside the clip (300..400f)");
}

TEST(ClipEdits, DuplicateAndPaste) {
  Timeline t = test::doc(R"([
    {"id":"v1","kind":"video","z":0,"clips":[{"id":"c","kind":"image","media_ref":"p.png","timeline_in":100,"timeline_out":160,"link_group":"g"}]},
    {"id":"v2","kind":"video","z":1,"clips":[{"id":"early","kind":"image","media_ref":"p.png","timeline_in":150,"timeline_out":155},
                                         {"id":"late","kind":"image","media_ref":"p.png","timeline_in":160,"timeline_out":170}]}])");
  NewClipsResult d = duplicateClips(t, {"c"});
  // The copy goes directly after its original and takes 60 frames. Clips that start at or after
  // 160 make room, on the other track as well: late moves to 220, while early starts before that
  // point and stays.
  EXPECT_EQ(test::span(t, d.new_clip_ids[0]), S(160, 220));
  EXPECT_FALSE(test::clipOf(t, d.new_clip_ids[0]).link_group);
  EXPECT_EQ(test::span(t, "early"), S(150, 155));
  EXPECT_EQ(test::span(t, "late"), S(220, 230));

  Timeline p = test::doc(R"([{"id":"v1","kind":"video","z":0,"clips":[
    {"id":"after","kind":"image","media_ref":"p.png","timeline_in":100,"timeline_out":110}]}])");
  // All three start at 0 and differ only in length, so the paste has to lay them end to end:
  // 100..130, 130..170 and 170..220. The clip already at 100 moves right by the total of 120.
  std::vector<Clip> clips(3);
  Frame lengths[] = {30, 40, 50};
  for (int i = 0; i < 3; ++i) {
    clips[i].kind = "image";
    clips[i].media_ref = "p.png";
    clips[i].timeline_in = 0;
    clips[i].timeline_out = lengths[i];
  }
  clips[0].transition_in = Transition{std::string("fade"), 5.0, {}, {}};
  NewClipsResult r = pasteClips(p, clips, "v1", JsonValue(100));
  EXPECT_EQ(test::span(p, r.new_clip_ids[0]), S(100, 130));
  EXPECT_EQ(test::span(p, r.new_clip_ids[2]), S(170, 220));
  EXPECT_EQ(test::span(p, "after"), S(220, 230));
  // A pasted copy that lands first on its track has nothing to transition from.
  EXPECT_FALSE(test::clipOf(p, r.new_clip_ids[0]).transition_in);
  EXPECT_EQ(test::refusal([&] { pasteClips(p, clips, "nope", {}); }), "track 'nope' not found");
}

TEST(ClipEdits, RemoveLinkEnable) {
  Timeline t = test::doc(kTracks);
  // The edit reaches the whole link group, so naming v also counts and disables a.
  EXPECT_EQ(setClipEnabled(t, {"v"}, false).updated, 2u);
  EXPECT_TRUE(*test::clipOf(t, "a").disabled);
  setClipEnabled(t, {"v"}, true);
  // Enabling clears the flag instead of storing false.
  EXPECT_FALSE(test::clipOf(t, "a").disabled.has_value());

  LinkResult l = linkClips(t, {"w", "v"});
  // Two ids link three clips, because v brings its old partner a into the new group.
  EXPECT_EQ(l.linked, 3u);
  EXPECT_EQ(*test::clipOf(t, "a").link_group, l.link_group);
  // Naming one member dissolves the whole group, which is why the same call straight afterwards
  // finds nothing to unlink.
  EXPECT_EQ(unlinkClips(t, {"a"}).unlinked, 3u);
  EXPECT_EQ(test::refusal([&] { unlinkClips(t, {"a"}); }), "no linked clips to unlink");

  // A fresh document, since the group was just dissolved and the removal below relies on v and a
  // being linked.
  t = test::doc(kTracks);
  // Unknown ids are skipped as long as at least one matches; the call is refused only when none
  // do.
  EXPECT_EQ(removeClips(t, {"v", "missing"}).removed, 2u);
  EXPECT_FALSE(findClip(t, "a"));
  EXPECT_EQ(test::refusal([&] { removeClips(t, {"missing"}); }), "no matching clip ids");
  t.tracks[0].locked = true;
  EXPECT_EQ(test::refusal([&] { removeClips(t, {"w"}); }),
            "track 'v1' is locked — unlock it to edit its clips");
}

TEST(ClipEdits, TrackPatchesUseTruthValues) {
  Timeline t = test::doc(kTracks);
  t.tracks[0].locked = true;
  // Patches are filled by position: the values here set hidden, locked and z, and an empty slot
  // leaves its field alone. The track starts out locked, yet the patch goes through, as it must
  // for a track to be unlocked at all.
  setTracks(t, {{"v1", {}, JsonValue(true), {}, JsonValue(false), {}, JsonValue(4.9)},
                {"a1", {}, {}, {}, JsonValue("false"), {}, {}}});
  EXPECT_FALSE(*t.tracks[0].locked);
  EXPECT_TRUE(*t.tracks[0].hidden);
  // z drops its fraction instead of rounding, so 4.9 gives 4.
  EXPECT_EQ(*t.tracks[0].z, 4);
  EXPECT_TRUE(*t.tracks[1].locked);  // any non-empty text counts as true
  EXPECT_EQ(test::refusal([&] {
              setTrack(t, {"zz", {}, {}, {}, {}, {}, {}});
            }),
            "track 'zz' not found");
}

}  // namespace
}  // namespace rk::timeline
