// Rewording and restyling text clips through partial patches.
#include <gtest/gtest.h>

#include "timeline/document_fields.h"
#include "timeline/text_update.h"
#include "timeline_fixture.h"

namespace rk::timeline {
namespace {

// Checks that one partial patch can reword and restyle several text clips, and that a refused call
// leaves the document as it was. The tracks hold a styled clip, an unstyled one, a text clip on a
// locked track and a video clip, so each refusal has something to hit. Every case parses this text
// afresh, because updateTextClips edits the timeline in place.
const char* kTracks = R"([
  {"id":"captions","kind":"text","z":2,"clips":[
    {"id":"t1","kind":"text","timeline_in":0,"timeline_out":30,"content":[{"text":"hi"}],
     "style":{"size":40,"outline":{"color":"#000000","width":6}},"rotate":5},
    {"id":"t2","kind":"text","timeline_in":30,"timeline_out":60,"content":[{"text":"yo"}]}]},
  {"id":"locked","kind":"text","z":3,"locked":true,"clips":[
    {"id":"t3","kind":"text","timeline_in":0,"timeline_out":30,"content":[{"text":"x"}]}]},
  {"id":"v1","kind":"video","z":0,"clips":[
    {"id":"v","kind":"video","media_ref":"m.mp4","source_in":0,"source_out":30,"timeline_in":0,"timeline_out":30}]}])";

JsonValue J(const char* text) {
  return JsonValue::parse(text);
}

TEST(UpdateTextClips, MergesPatchesAndKeepsTiming) {
  Timeline t = test::doc(kTracks);
  auto result = updateTextClips(
      t, {"t1", "t2"},
      J(R"({"content":"hello","style":{"outline":{"width":0},"size":null},"rotate":null})"));
  EXPECT_EQ(result.count, 2u);
  EXPECT_EQ(result.updated[1].clip_id, "t2");
  EXPECT_EQ(result.updated[1].track_id, "captions");
  const Clip& t1 = test::clipOf(t, "t1");
  EXPECT_EQ(clipKey(t1, "content")->dump(), R"([{"text":"hello"}])");
  // The patch merges into the outline, so the color survives while width becomes 0; the null
  // removes size.
  EXPECT_EQ(clipKey(t1, "style")->dump(), R"({"outline":{"color":"#000000","width":0}})");
  EXPECT_FALSE(clipKey(t1, "rotate"));
  EXPECT_EQ(test::span(t, "t1"), test::S(0, 30));
  // This clip had no style: the patch creates one, and the null for size leaves no key behind.
  EXPECT_EQ(clipKey(test::clipOf(t, "t2"), "style")->dump(), R"({"outline":{"width":0}})");
}

// Where a second id is the bad one, the first is valid, so checking and editing clip by clip would
// already have changed t1.
TEST(UpdateTextClips, RefusesBeforeChangingAnything) {
  const struct {
    std::vector<std::string> ids;
    const char* patch;
    std::string message;
  } cases[] = {
      {{"t1", "nope"}, R"({"content":"a"})", "clip not found: nope"},
      {{"t1", "v"}, R"({"content":"a"})", "update_text only applies to text clips; 'v' is video"},
      {{"t1", "t3"},
       R"({"content":"a"})",
       "track 'locked' is locked — unlock it to edit its clips"},
      {{"t1"}, R"({"style":"big"})", "style must be an object"},
      {{"t1"}, R"({"rotate":"abc"})", "rotate must be a number"},
  };
  for (const auto& c : cases) {
    Timeline t = test::doc(kTracks);
    EXPECT_EQ(test::refusal([&] { updateTextClips(t, c.ids, J(c.patch)); }), c.message);
    // The old text must still be there, which holds only if all ids and the patch are checked
    // before the first edit.
    EXPECT_EQ(clipKey(test::clipOf(t, "t1"), "content")->dump(), R"([{"text":"hi"}])");
  }
}

}  // namespace
}  // namespace rk::timeline
