// add_clips, insert_clips, add_text_clips and update_text through the tool host on a real
// project folder: probed lengths, the length rules, refusals word for word, undo.
#include <map>
#include <set>

#include "fixture.h"
#include "timeline/frames.h"

namespace rk::tools::testing {
namespace {

using PlacementTools = TimelineToolsTest;

// A placement's notes: exactly `note`, or none when it is empty.
void expectNote(const Json& receipt, const std::string& note, const std::string& name) {
  // A receipt without a notes field counts as having no notes.
  const Json notes = receipt.value("notes", Json::array());
  if (!note.empty()) {
    // An assertion in a helper leaves the helper, not the test that called it, so the caller's
    // loop goes on to its next case. The case name is put in the messages for that reason.
    ASSERT_EQ(notes.size(), 1u) << name << ": " << receipt.dump();
    EXPECT_EQ(notes[0], note) << name;
  } else {
    EXPECT_TRUE(notes.empty()) << name << ": " << receipt.dump();
  }
}

// The entry gives no length, so the 300 frames read back below can come only from probing the
// file.
TEST_F(PlacementTools, AddClipsUsesTheProbedLengthLinksSoundAndUndoes) {
  const Json r = run("add_clips",
                     Json{{"entries", {{{"media_ref", "library/clip.mp4"}, {"timeline_in", 0}}}}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["op"], "add_clips");
  // One entry makes two clips, the picture first and then its sound, which names the picture in
  // linked_to.
  ASSERT_EQ(r["count"], 2);
  const std::string video = r["created"][0]["clip_id"];
  EXPECT_EQ(r["created"][1]["kind"], "audio");
  EXPECT_EQ(r["created"][1]["linked_to"], video);

  // Reads through the tool, not the document, because the form in which callers see media_ref is
  // part of what is checked.
  const Json read = run("get_timeline", Json::object());
  ASSERT_EQ(read["ok"], true);
  const Json& placed = read["timeline"]["tracks"][0]["clips"][0];
  EXPECT_EQ(placed["id"], video);
  EXPECT_EQ(placed["media_ref"], "library/clip.mp4");  // the handle every tool takes, not a path
  EXPECT_EQ(placed["timeline_out"], 300);              // 10 s at 30 fps, from ffprobe

  // A single undo takes back the placement and a single redo restores it; the first track is the
  // one that held the picture.
  const Json undone = run("undo", Json::object());
  EXPECT_EQ(undone["ok"], true) << undone.dump();
  EXPECT_TRUE(current().tracks[0].clips.empty());
  EXPECT_EQ(run("redo", Json::object())["ok"], true);
  EXPECT_EQ(current().tracks[0].clips.size(), 1u);
}

TEST_F(PlacementTools, LengthRulesPickOneLengthAndSayWhatTheyIgnored) {
  struct Case {
    const char* name;
    Json entry;
    timeline::Frame length;
    // Left empty where the case makes no claim about source_in.
    std::optional<timeline::Frame> sourceIn;
    const char* note;  // "" for none
  };
  // At 30 fps the span 2..5 s is 90 frames starting at source frame 60. A duration of 90 agrees
  // and is silent; 30 disagrees, so the span wins and a note says so. The span 0..600 s is cut to
  // the 300 frames the file has. Zero for timeline_out or duration counts as not given. Stills get
  // 5 * 30 = 150 frames, and the 120-frame tone is looped to fill 200.
  const std::vector<Case> cases = {
      {"span and an agreeing duration",
       {{"media_ref", "library/clip.mp4"}, {"source_span", {2, 5}}, {"duration", 90}},
       90,
       60,
       ""},
      {"span and a disagreeing duration",
       {{"media_ref", "library/clip.mp4"}, {"source_span", {2, 5}}, {"duration", 30}},
       90,
       60,
       "used source_span (~90 frames); ignored the timeline_out/duration you also set (30 frames) "
       "— they disagreed on the length."},
      {"span past the end is clamped",
       {{"media_ref", "library/clip.mp4"}, {"source_span", {0, 600}}},
       300,
       0,
       ""},
      {"zeros mean the whole source",
       {{"media_ref", "library/clip.mp4"}, {"timeline_out", 0}, {"duration", 0}},
       300,
       std::nullopt,
       ""},
      {"a still lasts 5 s", {{"media_ref", "library/still.png"}}, 150, std::nullopt, ""},
      {"a JPEG still lasts 5 s", {{"media_ref", "library/still.jpg"}}, 150, std::nullopt, ""},
      {"a HEIC still lasts 5 s", {{"media_ref", "library/photo.heic"}}, 150, std::nullopt, ""},
      {"both fills keep loop",
       {{"media_ref", "library/tone.mp4"}, {"loop", true}, {"stretch", true}, {"duration", 200}},
       200,
       0,
       "set both loop and stretch; kept loop and ignored stretch (both fill a longer span)."},
  };
  for (const auto& c : cases) {
    Json entry = c.entry;
    // The cases share one timeline and one start frame and are not undone, so a new clip must land
    // at 1000 whatever earlier cases placed there.
    entry["timeline_in"] = 1000;
    const Json r = run("add_clips", Json{{"entries", Json::array({entry})}});
    ASSERT_EQ(r["ok"], true) << c.name << ": " << r.dump();
    const std::string id = r["created"][0]["clip_id"];
    // Kept in a variable because clip() returns a pointer into the timeline it is given.
    const auto t = current();
    const auto* placed = clip(t, id);
    ASSERT_NE(placed, nullptr) << c.name;
    EXPECT_EQ(placed->length(), c.length) << c.name;
    EXPECT_EQ(placed->timeline_in, 1000) << c.name;
    if (c.sourceIn) EXPECT_EQ(placed->source_in, *c.sourceIn) << c.name;
    expectNote(r, c.note, c.name);
  }
}

// An entry's speed is honoured as a speed change on the placed clip would be: a length the
// caller gave is kept and the window follows; otherwise the same content plays in a new length.
// The linked sound takes the same rate, and the window never runs past the media (300 frames).
TEST_F(PlacementTools, AnEntrysSpeedRetimesThePlacedClipAndItsSound) {
  struct Case {
    const char* name;
    Json entry;
    timeline::Frame length, sourceIn, sourceOut;
    const char* note;  // "" for none
  };
  // Timeline length times speed is the source used. The whole 300 frames last 150 at 2x and 600 at
  // 0.5x, and the 90-frame span lasts 45. A given duration of 90 at 2x is kept and reads 180
  // source frames. A duration of 200 would need 400, more than the file has, so it drops to 300 /
  // 2 = 150 and a note reports it.
  const std::vector<Case> cases = {
      {"whole source at 2x", {{"speed", 2}}, 150, 0, 300, ""},
      {"whole source at 0.5x", {{"speed", 0.5}}, 600, 0, 300, ""},
      {"span at 2x", {{"source_span", {2, 5}}, {"speed", 2}}, 45, 60, 150, ""},
      {"a given length keeps its frames", {{"duration", 90}, {"speed", 2}}, 90, 0, 180, ""},
      {"a given length past the media is shortened",
       {{"duration", 200}, {"speed", 2}},
       150,
       0,
       300,
       "source is only 300 frames long; shortened the clip to 150 frames."},
      {"speed 1 changes nothing", {{"duration", 90}, {"speed", 1}}, 90, 0, 90, ""},
  };
  for (const auto& c : cases) {
    Json entry = c.entry;
    entry["media_ref"] = "library/clip.mp4";
    entry["timeline_in"] = 2000;
    const Json r = run("add_clips", Json{{"entries", Json::array({entry})}});
    ASSERT_EQ(r["ok"], true) << c.name << ": " << r.dump();
    ASSERT_EQ(r["count"], 2) << c.name;
    const auto t = current();
    const double speed = entry["speed"].get<double>();
    // Index 0 is the picture and 1 its linked sound. Both must agree in place, length, window and
    // speed, or they would drift apart.
    for (int i = 0; i < 2; ++i) {
      const auto* placed = clip(t, r["created"][i]["clip_id"].get<std::string>());
      ASSERT_NE(placed, nullptr) << c.name;
      EXPECT_EQ(placed->timeline_in, 2000) << c.name;
      EXPECT_EQ(placed->length(), c.length) << c.name;
      EXPECT_EQ(placed->source_in, c.sourceIn) << c.name;
      EXPECT_EQ(placed->source_out, c.sourceOut) << c.name;
      // A clip may carry no speed at all, which means 1.
      EXPECT_EQ(placed->speed.value_or(1), speed) << c.name;
    }
    expectNote(r, c.note, c.name);
    // Clears the placement so that the next case starts at 2000 on an empty timeline.
    ASSERT_EQ(run("undo", Json::object())["ok"], true) << c.name;
  }
  // The same rule on an insert: the pushed span is the retimed length.
  const Json r =
      run("insert_clips",
          Json{{"at", 0},
               {"entries",
                {{{"media_ref", "library/clip.mp4"}, {"source_span", {2, 5}}, {"speed", 2}}}}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  // Three seconds of source at 2x play for 45 frames, so later material moves by 45 and not by the
  // span's own 90.
  EXPECT_EQ(r["pushed_by"], 45);
  const auto* inserted = clip(current(), r["created"][0]["clip_id"].get<std::string>());
  ASSERT_NE(inserted, nullptr);
  EXPECT_EQ(inserted->source_out, 150);
  EXPECT_EQ(inserted->speed, 2);
}

// What a file holds decides the kind of clip, not its extension: this MP4 has a sound stream and
// no picture, so no video clip is made and nothing is linked. Its 4 s give 120 frames.
TEST_F(PlacementTools, AnMp4WithOnlySoundIsOneAudioClip) {
  const Json r = run("add_clips",
                     Json{{"entries", {{{"media_ref", "library/tone.mp4"}, {"timeline_in", 0}}}}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["count"], 1);
  EXPECT_EQ(r["created"][0]["kind"], "audio");
  EXPECT_EQ(clip(current(), r["created"][0]["clip_id"].get<std::string>())->length(), 120);
}

TEST_F(PlacementTools, RefusalsLeaveTheTimelineUntouched) {
  auto entry = [](Json e) { return Json{{"entries", Json::array({e})}}; };
  // Some rows also fix the order of the checks. The clip t1 does not exist, yet the refusal is
  // about having nothing to change, so that is tested before the id is looked up. The time `at` is
  // refused below zero both as text and as a number.
  const std::vector<std::tuple<const char*, Json, std::string>> cases = {
      {"add_clips", Json::object(), "entries[] must be non-empty"},
      {"add_clips", Json{{"entries", Json::array()}}, "entries[] must be non-empty"},
      {"add_clips", entry({{"media_ref", "  "}, {"timeline_in", 0}}),
       "each entry needs a non-empty 'media_ref'"},
      {"add_clips", entry({{"media_ref", "/etc/hosts"}, {"timeline_in", 0}}),
       "media_ref must be a library asset (media id / filename), not a system path: /etc/hosts"},
      {"add_clips", entry({{"media_ref", "library/../../x.mp4"}, {"timeline_in", 0}}),
       "media_ref must be a library asset (media id / filename), not a system path: "
       "library/../../x.mp4"},
      {"add_clips", entry({{"media_ref", "library/clip.mp4"}}), "each entry needs 'timeline_in'"},
      {"add_clips",
       entry({{"media_ref", "library/clip.mp4"}, {"timeline_in", 0}, {"source_span", {12, 14}}}),
       "source_span start 12.00s is at/after the media's end (10.00s)"},
      {"add_clips", entry({{"media_ref", "library/subs.srt"}, {"timeline_in", 0}}),
       "'library/subs.srt' is a subtitle file and can't be placed as a clip — use add_captions "
       "with subtitle_media_ref to place its cues as captions"},
      {"add_clips", entry({{"media_ref", "library/clip.mp4"}, {"timeline_in", 0}, {"loop", true}}),
       "loop/stretch apply to audio clips only"},
      {"add_clips",
       entry({{"media_ref", "library/tone.mp4"}, {"timeline_in", 0}, {"stretch", true}}),
       "loop/stretch need a timeline_out or duration to fill"},
      {"insert_clips", Json{{"at", 0}}, "entries[] must be non-empty"},
      {"insert_clips", Json{{"at", "-1"}, {"entries", {{{"media_ref", "library/clip.mp4"}}}}},
       "'at' must be >= 0 frames"},
      {"insert_clips", Json{{"at", -1}, {"entries", {{{"media_ref", "library/clip.mp4"}}}}},
       "'at' must be >= 0 frames"},
      {"insert_clips", Json{{"at", 0}, {"entries", {{{"media_ref", "C:/x.mp4"}}}}},
       "media_ref must be a library asset (media id / filename), not a system path: C:/x.mp4"},
      {"add_text_clips", Json{{"entries", "x"}}, "entries[] must be non-empty"},
      {"update_text", Json{{"content", "x"}}, "pass clip_ids[] or caption_group"},
      {"update_text", Json{{"clip_ids", {"t1"}}},
       "pass at least one of content, style, transform, animation, rotate to change"},
      {"update_text", Json{{"caption_group", "none"}, {"content", "x"}},
       "no clips found for caption_group: none"},
  };
  // A call that went through gives an empty string here, which matches none of the expected
  // errors, so an accepted bad argument fails as well.
  for (const auto& [tool, args, error] : cases) {
    EXPECT_EQ(refusalOf(tool, args), error) << tool << " " << args.dump();
  }
  // The cases run on one document that started with empty tracks, so a clip left behind by any of
  // them would show up in this single look.
  const auto after = current();
  for (const auto& track : after.tracks) EXPECT_TRUE(track.clips.empty());
}

TEST_F(PlacementTools, InsertAtATimeCodePushesLaterMaterialRight) {
  // The clip covers 0..120, so the insertion point at 60 falls inside it and forces a cut.
  ASSERT_EQ(
      run("add_clips",
          Json{
              {"entries",
               {{{"media_ref", "library/red.mp4"}, {"timeline_in", 0}, {"duration", 120}}}}})["ok"],
      true);
  // The time code 00:02.000 is 2 s, which at 30 fps is frame 60.
  const Json r = run("insert_clips",
                     Json{{"at", "00:02.000"},
                          {"track_id", "v1"},
                          {"entries", {{{"media_ref", "library/blue.mp4"}, {"duration", 30}}}}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["at"], 60);
  EXPECT_EQ(r["pushed_by"], 30);
  const auto t = current();
  const auto* inserted = clip(t, r["created"][0]["clip_id"].get<std::string>());
  ASSERT_NE(inserted, nullptr);
  EXPECT_EQ(inserted->timeline_in, 60);
  EXPECT_EQ(inserted->timeline_out, 90);
  // The red clip was cut at 60 and its right part now ends 30 frames later.
  timeline::Frame end = 0;
  // Takes the largest end instead of the last clip's, so the order of clips in the track does not
  // matter. The red material ended at 120 and is pushed by 30, hence 150.
  for (const auto& c : t.tracks[0].clips) end = std::max(end, c.timeline_out.value_or(0));
  EXPECT_EQ(end, 150);
}

TEST_F(PlacementTools, TextClipsAreAddedAndAGroupWinsOverIds) {
  const Json added = run("add_text_clips",
                         Json{{"entries",
                               {{{"content", "Hello"}, {"timeline_in", 0}, {"duration", 30}},
                                {{"content", "World"}, {"timeline_in", 30}, {"duration", 30}}}}});
  ASSERT_EQ(added["ok"], true) << added.dump();
  ASSERT_EQ(added["count"], 2);
  const std::string first = added["created"][0]["clip_id"];
  const std::string second = added["created"][1]["clip_id"];
  // Put the second clip in a caption group, then restyle by group while naming the first.
  auto t = current();
  // The group is set straight on a copy of the timeline, which then replaces the document's.
  for (auto& track : t.tracks)
    for (auto& c : track.clips)
      if (c.idText() == second) c.caption_group = "g1";
  h.get(edit::replaceTimeline(store(), t));
  // The two selectors name different clips on purpose. The group decides and the ids are ignored,
  // so one clip changes and the one named by id keeps its text.
  const Json r = run("update_text",
                     Json{{"clip_ids", {first}}, {"caption_group", "g1"}, {"content", "Changed"}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["count"], 1);
  const auto after = current();
  EXPECT_EQ(timeline::clipText(*clip(after, second)), "Changed");
  EXPECT_EQ(timeline::clipText(*clip(after, first)), "Hello");
}

// New ids are drawn against the ids in use. With a random source that answers every value twice
// (and a timeline already holding the first ids it will give), each draw meets a taken id: still
// every clip, track and link group comes out distinct, and a pair moved alone leaves the other.
TEST_F(PlacementTools, NewIdsAreNeverOnesAlreadyInUse) {
  timeline::Timeline seeded = timeline::emptyTimeline(320, 180, 30);
  seeded.tracks = timeline::starterTracks();
  timeline::Clip held;
  // This id and the link group below match values the counting source will give early, so new
  // clips run into ids that are already taken.
  held.id = "clip_00000000";
  held.kind = "video";
  held.media_ref = "library/lime.mp4";
  held.source_in = 0;
  held.timeline_in = 900;
  held.timeline_out = 930;
  held.link_group = "lg_00000001";
  seeded.tracks[0].clips.push_back(held);
  h.get(edit::replaceTimeline(store(), seeded));
  std::uint32_t draws = 0;
  // Integer division makes the source answer 0, 0, 1, 1, 2, 2 and so on. A draw that is not
  // compared with the ids in use would hand out the same id twice.
  timeline::setIdSourceForTesting([&draws] { return draws++ / 2; });
  // Restores the normal source on leaving the test, also when an assertion returns early. Being
  // declared after `draws`, it is destroyed first, so the source never outlives the counter it
  // refers to.
  struct Reset {
    ~Reset() { timeline::setIdSourceForTesting({}); }
  } reset;

  // Both files have sound, so this makes four clips in two link groups.
  const Json pairs =
      run("add_clips", Json{{"entries",
                             {{{"media_ref", "library/red.mp4"}, {"timeline_in", 0}},
                              {{"media_ref", "library/blue.mp4"}, {"timeline_in", 200}}}}});
  ASSERT_EQ(pairs["ok"], true) << pairs.dump();
  const Json texts =
      run("add_text_clips", Json{{"entries",
                                  {{{"content", "a"}, {"timeline_in", 0}, {"duration", 10}},
                                   {{"content", "b"}, {"timeline_in", 10}, {"duration", 10}},
                                   {{"content", "c"}, {"timeline_in", 20}, {"duration", 10}}}}});
  ASSERT_EQ(texts["ok"], true) << texts.dump();
  ASSERT_EQ(run("add_track", Json{{"kind", "video"}})["ok"], true);

  const auto t = current();
  // The set drops repeats while `count` does not, so the two sizes agree only if no id occurs
  // twice. Track and clip ids go into the same set and must differ from each other too.
  std::set<std::string> ids;
  std::map<std::string, int> groups;
  std::size_t count = 0;
  for (const auto& track : t.tracks) {
    ids.insert(track.idText());
    ++count;
    for (const auto& c : track.clips) {
      ids.insert(c.idText());
      ++count;
      if (c.link_group) ++groups[*c.link_group];
    }
  }
  EXPECT_EQ(ids.size(), count) << "an id was given twice";
  // The held clip is the sole member of its group; a count of 2 or more would mean a new pair had
  // drawn the same group id.
  EXPECT_EQ(groups["lg_00000001"], 1) << "a new pair joined the clip already in that group";
  for (const auto& [group, members] : groups) {
    // A new group holds exactly a picture and its sound. Four members would mean both pairs had
    // been given one group.
    if (group != "lg_00000001") EXPECT_EQ(members, 2) << group;
  }

  const std::string red = pairs["created"][0]["clip_id"];
  // Index 2 passes over the red picture and its linked sound, the first two clips created.
  const std::string blue = pairs["created"][2]["clip_id"];
  const timeline::Frame blueIn = *clip(t, blue)->timeline_in;
  // Linked clips move together, so if red and blue shared a group, moving red to 500 would carry
  // blue away from its start.
  ASSERT_EQ(run("move_clips", Json{{"moves", {{{"clip_id", red}, {"timeline_in", 500}}}}})["ok"],
            true);
  EXPECT_EQ(*clip(current(), blue)->timeline_in, blueIn);
}

TEST_F(PlacementTools, TextClipsLandOnTheTrackTheyName) {
  ASSERT_EQ(run("add_track", Json{{"id", "titles"}, {"kind", "text"}})["ok"], true);
  struct Case {
    const char* trackId;
    const char* error;  // "" when the clip is placed there
  };
  // The first track was made just above. The second does not exist yet, and naming it creates a
  // text track with that id. The third exists with the wrong kind, so the call is refused and no
  // other track is chosen in its place.
  const std::vector<Case> cases = {
      {"titles", ""},
      {"lower_thirds_for_the_interview_segment",
       ""},  // a new text track, past any short-string buffer
      {"v1", "track 'v1' is a video track; a text clip needs a text track"},
  };
  for (const auto& c : cases) {
    const Json r = run("add_text_clips", Json{{"entries",
                                               {{{"content", "Hi"},
                                                 {"track_id", c.trackId},
                                                 {"timeline_in", 0},
                                                 {"duration", 30}}}}});
    // Looks at the first character: an empty string, meaning the clip should be placed, is false
    // here.
    if (*c.error) {
      EXPECT_EQ(r["ok"], false) << c.trackId;
      // Searches for the sentence inside the error, so text around it is allowed, unlike the exact
      // comparison in the refusals test.
      EXPECT_NE(r.value("error", "").find(c.error), std::string::npos) << r.dump();
      continue;
    }
    ASSERT_EQ(r["ok"], true) << c.trackId << ": " << r.dump();
    EXPECT_EQ(r["created"][0]["track_id"], c.trackId);
    const auto t = current();
    const auto* placed = clip(t, r["created"][0]["clip_id"]);
    ASSERT_NE(placed, nullptr);
    EXPECT_EQ(timeline::clipText(*placed), "Hi");
  }
}

}  // namespace
}  // namespace rk::tools::testing
