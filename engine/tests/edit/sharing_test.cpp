// Copies of the timeline share the clips of tracks nobody changed. These tests hold on to earlier
// states (the undo history, a reader's copy) while later edits change the tracks those states
// share, and check that every earlier state reads exactly as it did.
#include <gtest/gtest.h>

#include <functional>
#include <tuple>
#include <utility>

#include "edit_session/session.h"
#include "lib/errors.h"
#include "timeline/clip_edits.h"
#include "timeline/document_json.h"
#include "timeline/helpers.h"
#include "timeline/placement.h"
#include "timeline/shape.h"

namespace rk::edit {
namespace {

using timeline::Clip;
using timeline::JsonValue;

Clip clipAt(const std::string& id, timeline::Frame at, const std::string& kind = "video") {
  Clip c;
  c.id = id;
  c.kind = kind;
  c.media_ref = kind == "audio" ? "media_bbbbbbbbbbbb.wav" : "media_aaaaaaaaaaaa.mp4";
  c.source_in = 0;
  c.timeline_in = at;
  c.timeline_out = at + 10;
  return c;
}

// v1: a b c, v2: d e, a1: x y; b and x linked.
Timeline threeTracks() {
  Timeline t = timeline::emptyTimeline();
  t.tracks.resize(3);
  t.tracks[0].id = "v1";
  t.tracks[0].kind = "video";
  t.tracks[1].id = "v2";
  t.tracks[1].kind = "video";
  t.tracks[2].id = "a1";
  t.tracks[2].kind = "audio";
  t.tracks[0].clips = std::vector<Clip>{clipAt("a", 0), clipAt("b", 20), clipAt("c", 40)};
  t.tracks[1].clips = std::vector<Clip>{clipAt("d", 0), clipAt("e", 20)};
  t.tracks[2].clips = std::vector<Clip>{clipAt("x", 20, "audio"), clipAt("y", 40, "audio")};
  t.tracks[0].clips[1].link_group = "g";
  t.tracks[2].clips[0].link_group = "g";
  t.tracks[2].clips[0].media_ref = t.tracks[0].clips[1].media_ref;  // a pair re-locks in length
  canonicalizeAndValidate(t);
  return t;
}

std::string text(const Timeline& t) {
  return timeline::writeTimelineText(t);
}

Mutate move(const std::string& id, long long to) {
  return [id, to](Timeline& t) -> std::optional<Json> {
    timeline::moveClips(t, {{id, JsonValue(to), std::nullopt}});
    return std::nullopt;
  };
}

Mutate removeIds(std::vector<std::string> ids) {
  return [ids](Timeline& t) -> std::optional<Json> {
    timeline::removeClips(t, ids);
    return std::nullopt;
  };
}

// Every state the session went through reads the same after any later edit, through undo and
// redo, whichever tracks and clips the edits touched (one track, a linked pair on two, a removal,
// a cut that inserts a clip and shortens the one it cut, a copy that ripples the clips after it on
// every sync-locked track, an edit that lengthens a linked clip so its partner is re-locked on a
// track the edit never named). Clips an edit leaves alone stay shared with the states before it,
// so each of these writes one clip that earlier states still hold.
TEST(TimelineSharing, EarlierStatesNeverSeeLaterEdits) {
  TimelineSession session(threeTracks());
  const std::vector<std::pair<std::string, Mutate>> edits = {
      {"move a", move("a", 60)},
      {"move linked b", move("b", 80)},
      {"move e", move("e", 50)},
      {"remove y", removeIds({"y"})},
      {"split e",
       [](Timeline& t) -> std::optional<Json> {
         timeline::splitClips(t, {{"e", JsonValue(55LL)}});
         return std::nullopt;
       }},
      {"duplicate a",
       [](Timeline& t) -> std::optional<Json> {
         timeline::duplicateClips(t, {"a"});
         return std::nullopt;
       }},
      {"lengthen b",
       [](Timeline& t) -> std::optional<Json> {
         timeline::findClip(t, "b").clip->timeline_out = 105;
         return std::nullopt;
       }},
  };
  std::vector<std::string> states{text(session.current())};
  std::vector<Timeline> readers{session.current()};
  for (const auto& [label, mutate] : edits) {
    auto r = session.apply(label, mutate);
    ASSERT_TRUE(r.ok) << label << ": " << r.error;
    states.push_back(text(session.current()));
    readers.push_back(session.current());
    ASSERT_NE(states.back(), states[states.size() - 2]) << label;
  }
  // The re-lock reached a1, which the last edit never named.
  EXPECT_EQ(*timeline::findClip(session.current(), "x").clip->timeline_out, 105);
  for (std::size_t i = 0; i < readers.size(); ++i) EXPECT_EQ(text(readers[i]), states[i]) << i;

  for (std::size_t i = states.size() - 1; i > 0; --i) {
    ASSERT_TRUE(session.undo().ok);
    EXPECT_EQ(text(session.current()), states[i - 1]) << "undo to " << i - 1;
  }
  // A new edit after undoing everything changes tracks the redo entries shared; then redo is
  // gone, and undoing the new edit gives back the first state.
  ASSERT_TRUE(session.redo().ok);
  EXPECT_EQ(text(session.current()), states[1]);
  ASSERT_TRUE(session.apply("move c", move("c", 90)).ok);
  for (std::size_t i = 0; i < readers.size(); ++i) EXPECT_EQ(text(readers[i]), states[i]) << i;
  ASSERT_TRUE(session.undo().ok);
  EXPECT_EQ(text(session.current()), states[1]);
}

// A refused edit (by the operation or by validation) leaves the live state and every copy as
// they were, even though it wrote into its working copy before the refusal.
TEST(TimelineSharing, ARefusedEditChangesNothingShared) {
  TimelineSession session(threeTracks());
  const Timeline reader = session.current();
  const std::string before = text(reader);
  auto overlap = session.apply("overlap", [](Timeline& t) -> std::optional<Json> {
    t.tracks[1].clips[1].timeline_in = 5;  // onto d: refused by validation
    t.tracks[1].clips[1].timeline_out = 15;
    return std::nullopt;
  });
  EXPECT_FALSE(overlap.ok);
  auto throws = session.apply("throw", [](Timeline& t) -> std::optional<Json> {
    t.tracks[0].clips.clear();
    throw OpError("no");
  });
  EXPECT_FALSE(throws.ok);
  EXPECT_EQ(text(session.current()), before);
  EXPECT_EQ(text(reader), before);
}

// The delta of an edit leaves out the tracks whose clip lists the edit left shared. It reads
// exactly as the delta between copies that share nothing, also where an id repeats on a shared
// and a changed track (the first clip of an id is the one the delta follows).
TEST(TimelineSharing, TheDeltaReadsAsBetweenCopiesThatShareNothing) {
  auto unshared = [](const Timeline& t) {
    return timeline::timelineFromJson(timeline::timelineToJson(t));
  };
  auto renamed = [](std::size_t track, std::size_t clip, const std::string& id) {
    Timeline t = threeTracks();
    t.tracks[track].clips[clip].id = id;
    return t;
  };
  const std::vector<std::tuple<std::string, Timeline, Mutate>> cases = {
      {"move a", threeTracks(), move("a", 60)},
      {"move linked b", threeTracks(), move("b", 80)},
      {"remove a, repeated later on a shared track", renamed(2, 1, "a"), removeIds({"a"})},
      {"slide v2's e, its id repeated earlier on a shared track", renamed(0, 2, "e"),
       [](Timeline& t) -> std::optional<Json> {
         Clip& e = t.tracks[1].clips[1];
         *e.timeline_in += 5;
         *e.timeline_out += 5;
         return std::nullopt;
       }},
  };
  for (const auto& [label, before, mutate] : cases) {
    Timeline after = before;
    mutate(after);
    const Json delta = timeline::diffTimeline(before, after).toValue().json();
    EXPECT_EQ(delta, timeline::diffTimeline(before, unshared(after)).toValue().json()) << label;
  }
}

// The list operations that take a position or a predicate on a list another copy shares, and
// every way of reaching a clip for writing: each leaves the other copy's clips as they were.
TEST(TimelineSharing, ListWritesOnASharedListLeaveTheOtherCopy) {
  const timeline::ClipList original =
      std::vector<Clip>{clipAt("a", 0), clipAt("b", 20), clipAt("c", 40), clipAt("d", 60)};
  auto ids = [](const timeline::ClipList& list) {
    std::string out;
    for (const Clip& c : list) out += c.idText();
    return out;
  };

  timeline::ClipList copy = original;
  // A position read from the shared list names the same clip after the write separates them.
  const timeline::ClipList& shared = copy;
  copy.erase(shared.begin() + 1);
  EXPECT_EQ(ids(copy), "acd");
  copy.insert(shared.begin() + 1, clipAt("n", 10));
  EXPECT_EQ(ids(copy), "ancd");
  EXPECT_EQ(ids(original), "abcd");

  // The predicate sees each clip once, in order (callers count positions in it), and a list
  // with nothing to remove stays shared.
  timeline::ClipList counted = original;
  std::size_t seen = 0;
  EXPECT_EQ(erase_if(counted, [&](const Clip&) { return seen++ % 2 == 1; }), 2u);
  EXPECT_EQ(seen, 4u);
  EXPECT_EQ(ids(counted), "ac");
  timeline::ClipList untouched = original;
  EXPECT_EQ(erase_if(untouched, [](const Clip&) { return false; }), 0u);
  EXPECT_TRUE(untouched.sharesWith(original));
  EXPECT_EQ(ids(original), "abcd");

  auto starts = [](const timeline::ClipList& list) {
    std::string out;
    for (const Clip& c : list) out += std::to_string(*c.timeline_in) + " ";
    return out;
  };
  const std::vector<std::tuple<std::string, std::function<void(timeline::ClipList&)>, std::string>>
      writes = {
          {"by position", [](timeline::ClipList& l) { l[1].timeline_in = 21; }, "0 21 40 60 "},
          {"at", [](timeline::ClipList& l) { l.at(2).timeline_in = 41; }, "0 20 41 60 "},
          {"back", [](timeline::ClipList& l) { l.back().timeline_in = 61; }, "0 20 40 61 "},
          {"through an iterator",
           [](timeline::ClipList& l) {
             for (Clip& c : l) *c.timeline_in += 1;
           },
           "1 21 41 61 "},
          {"sorted",
           [](timeline::ClipList& l) {
             l.stableSort(
                 [](const Clip& a, const Clip& b) { return *a.timeline_in > *b.timeline_in; });
             l[0].timeline_in = 70;
           },
           "70 40 20 0 "},
          {"after an insert",
           [](timeline::ClipList& l) {
             l.insert(l.begin() + 1, clipAt("n", 10));
             l[2].timeline_in = 22;
           },
           "0 10 22 40 60 "},
      };
  for (const auto& [label, write, expected] : writes) {
    timeline::ClipList copy = original;
    timeline::ClipList reader = copy;
    // A reference read before the write names the clip the other copies hold.
    const Clip& before = std::as_const(copy)[1];
    write(copy);
    EXPECT_EQ(starts(copy), expected) << label;
    EXPECT_EQ(starts(original), "0 20 40 60 ") << label;
    EXPECT_EQ(starts(reader), "0 20 40 60 ") << label;
    EXPECT_EQ(*before.timeline_in, 20) << label;
  }
}

}  // namespace
}  // namespace rk::edit
