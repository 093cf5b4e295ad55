// Placement, insertion and moves under the track lock, ripple and sync-lock rules.
#include <gtest/gtest.h>

#include <algorithm>

#include "timeline/clip_edits.h"
#include "timeline/placement.h"
#include "timeline/structure.h"
#include "timeline/validate.h"
#include "timeline_fixture.h"

namespace rk::timeline {
namespace {

using test::S;

// A linked picture and sound from one file, both at frames 0 to 100 with an equal source window,
// so a timeline cut at frame n is also source frame n. Tests build a new document from it and edit
// that.
const char* kPair = R"([
  {"id":"v1","kind":"video","z":0,"clips":[{"id":"v","kind":"video","media_ref":"m.mp4","source_in":0,"source_out":100,"timeline_in":0,"timeline_out":100,"link_group":"g"}]},
  {"id":"a1","kind":"audio","z":0,"clips":[{"id":"a","kind":"audio","media_ref":"m.mp4","source_in":0,"source_out":100,"timeline_in":0,"timeline_out":100,"link_group":"g"}]}])";

// Builds a placement request in project frames, with the out frame exclusive. Without a track id
// the placement picks the track itself; hasAudio asks for a linked audio clip as well.
MediaSpec spec(std::string source, MediaKind kind, Frame in, Frame out,
               std::optional<std::string> track = {}, bool hasAudio = false) {
  MediaSpec s;
  s.source = std::move(source);
  s.kind = std::move(kind);
  s.tin = in;
  s.tout = out;
  s.hasAudio = hasAudio;
  s.trackId = std::move(track);
  return s;
}

// The song covers only the middle of the audio, yet the link goes from both halves, since the
// remaining audio no longer matches the whole picture.
TEST(Placement, OverwritingOneHalfOfAPairUnlinksIt) {
  Timeline t = test::doc(kPair);
  placeClips(t, {spec("song.mp3", "audio", 40, 60, "a1")});
  EXPECT_EQ(test::span(t, "v"), S(0, 100));
  EXPECT_FALSE(test::clipOf(t, "v").link_group);
  EXPECT_FALSE(test::clipOf(t, "a").link_group);
  // The head of the cut clip keeps the old id, so looking up a finds frames 0 to 40.
  EXPECT_EQ(test::span(t, "a"), S(0, 40));
  EXPECT_EQ(t.tracks[1].clips.size(), 3u);  // head, the song, and the tail of the old audio
}

TEST(Placement, VideoWithSoundGetsAFreeAudioLane) {
  Timeline t = test::doc(kPair);
  // The sound would need frames 50 to 80 on a1, which the existing audio fills, so a new lane a2
  // is made instead of cutting it. The picture does overwrite its own named track.
  PlaceResult r = placeClips(t, {spec("b.mp4", "video", 50, 80, "v1", true)});
  ASSERT_EQ(r.count, 2u);
  // The results list the picture first and its sound second, and the second points back to the
  // first through linked_to.
  EXPECT_EQ(r.created[1].track_id, "a2");
  EXPECT_EQ(*r.created[1].linked_to, r.created[0].clip_id);
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(r.created[1].clip_id.rfind("aud_", 0), 0u);
  EXPECT_EQ(test::clipOf(t, r.created[0].clip_id).link_group,
            test::clipOf(t, r.created[1].clip_id).link_group);
}

TEST(Placement, LockedTracksAreNeverOverwritten) {
  Timeline t = test::doc(kPair);
  t.tracks[0].locked = true;
  // Named, and the default track picked when no id is given.
  EXPECT_EQ(test::refusal([&] { placeClips(t, {spec("b.mp4", "video", 10, 20, "v1")}); }),
            "track 'v1' is locked — unlock it to edit its clips");
  // Without an id the placement still settles on v1 and reports its lock; it does not go looking
  // for another video track.
  EXPECT_EQ(test::refusal([&] { placeClips(t, {spec("b.mp4", "video", 10, 20)}); }),
            "track 'v1' is locked — unlock it to edit its clips");
  // A locked audio lane is skipped when the linked audio picks its lane.
  t.tracks[0].locked = false;
  // Frames 200 to 220 are free on a1 and the track is emptied as well, so the lock is the only
  // reason left for choosing a2.
  t.tracks[1].locked = true;
  t.tracks[1].clips.clear();
  PlaceResult r = placeClips(t, {spec("b.mp4", "video", 200, 220, "v1", true)});
  EXPECT_EQ(r.created[1].track_id, "a2");
}

TEST(Placement, TrackResolution) {
  Timeline t = test::doc(kPair);
  // Naming a track does not override its kind: audio is refused on a video track before anything
  // is placed.
  EXPECT_EQ(test::refusal([&] { placeClips(t, {spec("x.wav", "audio", 0, 5, "v1")}); }),
            "track 'v1' is a video track; a audio clip needs a audio track");
  // With no id given, the audio goes to a track called music, which is created here. It gets z 1,
  // one above the existing tracks at 0.
  placeClips(t, {spec("x.wav", "audio", 0, 5)});
  EXPECT_TRUE(findTrack(t, "music"));
  EXPECT_EQ(*findTrack(t, "music")->z, 1);
  EXPECT_EQ(test::refusal([&] { resolveTrack(t, std::string("zz"), "video", false); }),
            "track 'zz' not found");
}

// Inserting 60 frames at 100 cuts c, which spans 50 to 150, and pushes what follows. On v1, d goes
// from 200 to 260; on v2, s goes from 120 to 180, because a track without a sync_locked value
// follows along. Only v3 opts out, so f stays put.
TEST(Placement, InsertRipplesTheTrackAndSyncLockedTracks) {
  Timeline t = test::doc(R"([
    {"id":"v1","kind":"video","z":0,"clips":[{"id":"c","kind":"video","media_ref":"m","source_in":0,"source_out":100,"timeline_in":50,"timeline_out":150,"transition_in":{"kind":"fade","duration":5},"fade":{"in":4,"out":6}},
                                         {"id":"d","kind":"image","media_ref":"p.png","timeline_in":200,"timeline_out":230}]},
    {"id":"v2","kind":"video","z":1,"clips":[{"id":"s","kind":"image","media_ref":"p.png","timeline_in":120,"timeline_out":130}]},
    {"id":"v3","kind":"video","z":2,"sync_locked":false,"clips":[{"id":"f","kind":"image","media_ref":"p.png","timeline_in":120,"timeline_out":130}]}])");
  // The values fill the fields by position, the third being the length of 60 frames, so a change
  // of field order in InsertSpec would alter their meaning.
  InsertSpec s{"n.mp4", "video", 60, {}, {}, false, false, false, {}};
  InsertResult r = insertClips(t, {s}, std::string("v1"), 100);
  EXPECT_EQ(r.pushed_by, 60);
  EXPECT_EQ(test::span(t, "c"), S(50, 100));
  // The left part covers 50 timeline frames at normal speed, so its source window ends at 0 + 50.
  EXPECT_EQ(*test::clipOf(t, "c").source_out, 50);
  EXPECT_EQ(test::span(t, r.created[0].clip_id), S(100, 160));
  EXPECT_EQ(test::span(t, "d"), S(260, 290));
  EXPECT_EQ(test::span(t, "s"), S(180, 190));
  EXPECT_EQ(test::span(t, "f"), S(120, 130));
  // The cut's right part: no incoming transition or fade-in; the left part: no fade-out.
  const Track& v1 = *findTrack(t, "v1");
  // The right part has a new id, so it is found by where it must start: the cut at 100 plus the 60
  // inserted frames. It continues the source at 50, where the left part stopped.
  const Clip* right = nullptr;
  for (const Clip& c : v1.clips)
    if (c.timeline_in == 160) right = &c;
  ASSERT_TRUE(right);
  EXPECT_EQ(*right->source_in, 50);
  EXPECT_FALSE(right->transition_in);
  EXPECT_FALSE(right->fade->in);
  // The fade is divided, not dropped: the right part still owns the clip's original end and keeps
  // its fade-out of 6.
  EXPECT_EQ(*right->fade->out, 6);
  EXPECT_FALSE(test::clipOf(t, "c").fade->out);
  EXPECT_TRUE(test::clipOf(t, "c").transition_in);

  t.tracks[0].locked = true;
  EXPECT_EQ(test::refusal([&] { insertClips(t, {s}, std::string("v1"), 0); }),
            "track 'v1' is locked — unlock it to edit its clips");
}

TEST(Placement, SplitDividesKeyframes) {
  Timeline t = test::doc(R"([{"id":"v1","kind":"video","z":0,"clips":[
    {"id":"c","kind":"image","media_ref":"p.png","timeline_in":0,"timeline_out":90,
     "opacity":[{"t":0,"v":0},{"t":90,"v":1}],"rotate":[{"t":10,"v":5}],"volume":0.5}]}])");
  // Returns the index of the right part. The references below are taken after the split, because
  // inserting a clip into the vector can invalidate earlier ones.
  std::size_t right = splitClipAt(t.tracks[0], 0, 30, std::nullopt);
  const Clip& l = t.tracks[0].clips[0];
  const Clip& r = t.tracks[0].clips[right];
  // The cut adds no key of its own, so the two opacity keys end up one on each side.
  ASSERT_EQ(l.opacity->keys().size(), 1u);
  EXPECT_EQ(l.opacity->keys()[0].t, 0);
  ASSERT_EQ(r.opacity->keys().size(), 1u);
  // Key times count from the start of their own clip, so the key at 90 becomes 90 - 30 = 60 on the
  // right part.
  EXPECT_EQ(r.opacity->keys()[0].t, 60);
  EXPECT_TRUE(l.rotate);
  EXPECT_FALSE(r.rotate);  // no key left on the right: the property reads its default
  // A constant has no time to divide and is carried to the right part unchanged.
  EXPECT_EQ(r.volume->constant(), 0.5);
}

// Neither clip plays its source frame for frame, so using the timeline offset as a source offset
// would break the window. For the loop it would start the right part at source frame 100, beyond
// the window's end at 30.
TEST(Placement, SplittingLoopingOrStretchedClipsKeepsValidWindows) {
  Timeline t = test::doc(R"([{"id":"a1","kind":"audio","z":0,"clips":[
    {"id":"loop","kind":"audio","media_ref":"m.wav","source_in":0,"source_out":30,"timeline_in":0,"timeline_out":300,"loop":true},
    {"id":"str","kind":"audio","media_ref":"m.wav","source_in":10,"source_out":50,"timeline_in":300,"timeline_out":400,"stretch":true}]}])");
  splitClipAt(t.tracks[0], 0, 100, std::nullopt);
  // The first split added a clip, so str has moved from index 1 to 2. Half of its 100 timeline
  // frames lie before 350, so half of its 40 source frames go left: 10 + 20 = 30.
  splitClipAt(t.tracks[0], 2, 350, std::nullopt);
  for (const Clip& c : t.tracks[0].clips) EXPECT_LT(*c.source_in, *c.source_out) << c.idText();
  // The cut at 100 lies past the end of the 30-frame window, so the looping part keeps the whole
  // window and goes on repeating it.
  EXPECT_EQ(*t.tracks[0].clips[0].source_out, 30);
  EXPECT_EQ(*t.tracks[0].clips[2].source_out, 30);  // the stretch divides its window in proportion
}

TEST(Placement, RippleDeleteRangeKeepsTheTailWindowContinuing) {
  Timeline t = test::doc(R"([{"id":"v1","kind":"video","z":0,"clips":[
    {"id":"c","kind":"video","media_ref":"m","source_in":0,"source_out":200,"timeline_in":50,"timeline_out":250}]}])");
  // Removes frames 100 to 200 from the first track. The remainder at 200 to 250 slides back to 100
  // to 150, but its source must start at 200 - 50 = 150, or the removed footage would play after
  // all.
  rippleDeleteRange(t, 0, 100, 200, {});
  ASSERT_EQ(t.tracks[0].clips.size(), 2u);
  EXPECT_EQ(test::span(t, "c"), S(50, 100));
  const Clip& tail = t.tracks[0].clips[1];
  EXPECT_EQ(tail.timeline_in, 100);
  EXPECT_EQ(tail.timeline_out, 150);
  EXPECT_EQ(tail.source_in, 150);
}

TEST(Placement, MovesTable) {
  const char* tracks = R"([
    {"id":"v1","kind":"video","z":0,"clips":[{"id":"x","kind":"image","media_ref":"p.png","timeline_in":0,"timeline_out":30},
                                         {"id":"y","kind":"image","media_ref":"p.png","timeline_in":40,"timeline_out":70}]},
    {"id":"v2","kind":"video","z":1,"clips":[{"id":"z","kind":"image","media_ref":"p.png","timeline_in":100,"timeline_out":130}]}])";
  struct Case {
    const char* name;
    std::vector<ClipMove> moves;
    // Empty options let a move overwrite what lies at the target; the group drag row sets the
    // second one, which refuses instead.
    MoveOptions options;
    // An empty text means the move must succeed, so one comparison covers both outcomes.
    std::string refusal;
    // Checked after refused moves too: in the group drag row x and z must still be where they
    // began, so the collision has to be found before anything changes.
    std::vector<std::pair<std::string, test::Span>> spans;
  } cases[] = {
      {"overwrite onto an occupied span",
       {{"x", JsonValue(110), std::string("v2")}},
       {},
       "",
       {{"x", S(110, 140)}}},
      {"group drag refuses to overwrite",
       {{"x", JsonValue(110), std::string("v2")}},
       {false, true},
       "that would drop 'x' on top of 'z' — move the group somewhere clear, or drag the clips one "
       "at a time to overwrite",
       {{"x", S(0, 30)}, {"z", S(100, 130)}}},
      {"move needs a target",
       {{"x", {}, {}}},
       {},
       "move for 'x' needs to_timeline_in and/or to_track",
       {}},
      {"missing clip", {{"nope", JsonValue(5), {}}}, {}, "clip 'nope' not found", {}},
      {"time code start", {{"y", JsonValue("00:03"), {}}}, {}, "", {{"y", S(90, 120)}}},
  };
  for (const auto& c : cases) {
    // A new document for each row, so an earlier move cannot affect a later one. In the time code
    // row "00:03" becomes 3 x 30 = 90, and y keeps its length of 30.
    Timeline t = test::doc(tracks);
    EXPECT_EQ(test::refusal([&] { moveClips(t, c.moves, c.options); }), c.refusal) << c.name;
    for (const auto& [id, s] : c.spans) EXPECT_EQ(test::span(t, id), s) << c.name << " " << id;
  }
  Timeline t = test::doc(tracks);
  // Only the destination is locked here, so the lock check has to cover the target track as well
  // as the one the clip leaves.
  t.tracks[1].locked = true;
  EXPECT_EQ(test::refusal([&] {
              moveClips(t, {{"x", {}, std::string("v2")}});
            }),
            "track 'v2' is locked — unlock it to edit its clips");
}

TEST(Placement, MovingAPairMovesBothAndDuplicatingMakesANewPair) {
  Timeline t = test::doc(kPair);
  // Only v is named; its linked sound follows by the same 200 frames.
  moveClips(t, {{"v", JsonValue(200), {}}});
  EXPECT_EQ(test::span(t, "a"), S(200, 300));
  DuplicateResult d = duplicateClipsToPositions(t, {{"v", JsonValue(400), {}}});
  ASSERT_EQ(d.new_clip_ids.size(), 2u);
  // The new ids come back with the copy of the named clip first and the copy of its partner
  // second.
  const Clip& cv = test::clipOf(t, d.new_clip_ids[0]);
  const Clip& ca = test::clipOf(t, d.new_clip_ids[1]);
  EXPECT_EQ(test::span(t, d.new_clip_ids[1]), S(400, 500));
  EXPECT_EQ(cv.link_group, ca.link_group);
  // The copies share a group of their own. With the old group, a later move of either pair would
  // drag the other along.
  EXPECT_NE(cv.link_group, test::clipOf(t, "v").link_group);
  EXPECT_EQ(test::span(t, "v"), S(200, 300));
  EXPECT_EQ(test::refusal([&] { duplicateClipsToPositions(t, {}); }), "nothing to duplicate");
}

// A copy made beside its original (the blurred background copy on the track above) must leave the
// original pair whole: its audio copy takes a free audio lane instead of overwriting the
// original's.
TEST(Placement, DuplicatingAPairNeverCutsTheOriginal) {
  struct Case {
    const char* name;
    Frame to;
    // kPair has no v2 itself, so naming that track must not cause a refusal. No track means
    // staying on the original's own.
    std::optional<std::string> track;
    // When set, the copy is made of the named clip alone and its linked sound is left out.
    bool ignoreLinks;
    std::size_t copies;
    // Read only when two copies are expected. Copies at 0 or 10 overlap the original sound on a1
    // and need a2; at 150 the span 150 to 250 is free, so a1 is used again.
    const char* audioLane;
  } cases[] = {
      {"same time, track above", 0, "v2", false, 2, "a2"},
      {"ten frames later, track above", 10, "v2", false, 2, "a2"},
      {"picture alone, track above", 10, "v2", true, 1, ""},
      {"same track, clear of the original", 150, std::nullopt, false, 2, "a1"},
  };
  for (const auto& c : cases) {
    Timeline t = test::doc(kPair);
    DuplicateResult d = duplicateClipsToPositions(
        t, {{"v", JsonValue(static_cast<long long>(c.to)), c.track}}, c.ignoreLinks);
    ASSERT_EQ(d.new_clip_ids.size(), c.copies) << c.name;
    const std::string& copy = d.new_clip_ids[0];
    EXPECT_EQ(test::span(t, copy), S(c.to, c.to + 100)) << c.name;
    // Both originals must keep their full span and their group, whichever way the copy was made.
    for (const char* id : {"v", "a"}) {
      EXPECT_EQ(test::span(t, id), S(0, 100)) << c.name << " " << id;
      EXPECT_EQ(test::clipOf(t, id).link_group, "g") << c.name << " " << id;
    }
    if (c.copies == 2) {
      const std::string& audio = d.new_clip_ids[1];
      EXPECT_EQ(test::span(t, audio), S(c.to, c.to + 100)) << c.name;
      EXPECT_EQ(test::trackOf(t, audio), c.audioLane) << c.name;
      EXPECT_EQ(test::clipOf(t, audio).link_group, test::clipOf(t, copy).link_group) << c.name;
      EXPECT_NE(test::clipOf(t, copy).link_group, "g") << c.name;
    }
    // Sorting by start keeps the validation from depending on the order in which clips were added
    // to a track. The comparison dereferences timeline_in, which all clips here have.
    for (Track& track : t.tracks)
      std::sort(track.clips.begin(), track.clips.end(),
                [](const Clip& x, const Clip& y) { return *x.timeline_in < *y.timeline_in; });
    EXPECT_EQ(validateTimeline(t), std::vector<std::string>{}) << c.name;

    // Deleting the copy takes its own pair and nothing of the original.
    removeClips(t, {copy});
    for (const std::string& id : d.new_clip_ids) EXPECT_FALSE(findClip(t, id)) << c.name;
    for (const char* id : {"v", "a"})
      EXPECT_EQ(test::span(t, id), S(0, 100)) << c.name << " " << id;
  }

  // Dropped on top of its own original, a copy is refused rather than cutting it.
  Timeline t = test::doc(kPair);
  // The copy would cover 10 to 110 on v1, across the original at 0 to 100. Links are ignored here,
  // so the picture alone triggers the refusal.
  EXPECT_EQ(test::refusal([&] {
              duplicateClipsToPositions(t, {{"v", JsonValue(10), {}}}, true);
            }),
            "a copy can't land on top of its own original 'v' — drop it clear of the original or "
            "on another track");
}

TEST(Placement, NudgeStopsAtFrameZero) {
  Timeline t = test::doc(R"([{"id":"v1","kind":"video","z":0,"clips":[
    {"id":"p","kind":"image","media_ref":"p.png","timeline_in":3,"timeline_out":10},
    {"id":"q","kind":"image","media_ref":"p.png","timeline_in":20,"timeline_out":30}]}])");
  // The shift is limited for the selection as a whole: p can go back only 3 frames, so q also
  // moves 3, from 20 to 17. Limiting clips one by one would change the gap between them.
  nudgeClips(t, {"p", "q"}, -10);
  EXPECT_EQ(test::span(t, "p"), S(0, 7));
  EXPECT_EQ(test::span(t, "q"), S(17, 27));
  // With p at 0 no backward movement is left, and this is reported instead of silently doing
  // nothing.
  EXPECT_EQ(test::refusal([&] {
              nudgeClips(t, {"p", "q"}, -10);
            }),
            "the selection is already at frame 0");
  EXPECT_EQ(test::refusal([&] { nudgeClips(t, {}, 5); }), "nothing selected to nudge");
}

TEST(Placement, TextClips) {
  Timeline t = test::doc("[]");
  // A duration stands in for timeline_out, and without a track id the text goes to a track named
  // captions.
  TextClipsResult r = addTextClips(
      t,
      {JsonValue::parse(R"({"timeline_in":0,"duration":30,"content":"Hi","style":{"size":2}})")});
  const Clip& c = test::clipOf(t, r.created[0].clip_id);
  EXPECT_EQ(r.created[0].track_id, "captions");
  // Plain string content is stored as a list of runs, here a single one. std::get throws if the
  // content holds the other alternative.
  EXPECT_EQ(std::get<std::vector<TextRun>>(c.content->value)[0].text, "Hi");
  EXPECT_TRUE(c.style);
  struct Case {
    const char* entry;
    const char* message;
  } cases[] = {
      {R"({"duration":3,"content":"x"})", "each entry needs 'timeline_in'"},
      {R"({"timeline_in":3,"content":"x"})", "each entry needs 'timeline_out' or 'duration'"},
      {R"({"timeline_in":3,"timeline_out":3,"content":"x"})",
       "timeline_out must be after timeline_in (got in=3, out=3 frames)"},
      {R"({"timeline_in":3,"duration":5,"text":"x"})",
       "each entry needs 'content' (the text to show) — got 'text'"},
  };
  // The same timeline serves all rows, as each entry is refused. The message for the text key
  // names the key that was found, to point at the likely slip.
  for (const auto& c : cases)
    EXPECT_EQ(test::refusal([&] { addTextClips(t, {JsonValue::parse(c.entry)}); }), c.message);
}

}  // namespace
}  // namespace rk::timeline
