// Magnification bounds, canvas resolution and what a frame-rate change does to the timeline.
#include <gtest/gtest.h>

#include "lib/json.h"
#include "timeline/canvas.h"
#include "timeline/document_fields.h"
#include "timeline/document_json.h"
#include "timeline/errors.h"
#include "timeline/magnification.h"

namespace rk::timeline {
namespace {

Clip clipOf(const char* json) {
  return clipFromValue(JsonValue::parse(json));
}

// A portrait canvas over a landscape source: cover takes the larger of 1080/854 and 1920/480, so
// scale 1 already magnifies this source 4 times.
const Dims kCanvas{1080, 1920};
const Dims k480{854, 480};

TEST(Magnification, ClampShrinksEveryScaleTrackByOneFactor) {
  Clip c = clipOf(R"({"id": "c", "fit": "cover", "transform": {"scale": 3.45}})");
  // The clip is changed in place and the result reports the figures. 4 * 3.45 = 13.8 is over the
  // ceiling of 6, so the scale is multiplied by 6 / 13.8 and ends at 1.5.
  auto r = clampClipMagnification(c, kCanvas, k480, fitOf(c));
  ASSERT_TRUE(r);
  EXPECT_NEAR(r->requested, 13.8, 1e-9);
  EXPECT_NEAR(r->applied, 6, 1e-9);
  EXPECT_TRUE(r->clamped);
  EXPECT_NEAR(c.transform->scale->constant(), 1.5, 1e-9);

  // An axis with its own value and none for `scale`: the other axis reads scale, so it shrinks too.
  Clip axis = clipOf(R"({"id": "c", "fit": "cover", "transform": {"scale_x": 6}})");
  r = clampClipMagnification(axis, kCanvas, k480, "cover");
  ASSERT_TRUE(r);
  // Each axis is measured alone: x is 1080 * 6 / 854 = 7.59 and y is 1920 / 480 = 4, so the larger
  // one sets the factor, about 0.79. The unset scale counts as 1 and is written out as that
  // factor.
  EXPECT_NEAR(r->requested, 6480.0 / 854, 1e-9);
  double k = 6 / (6480.0 / 854);
  EXPECT_NEAR(axis.transform->scale->constant(), k, 1e-9);
  EXPECT_NEAR(axis.transform->scale_x->constant(), 6 * k, 1e-9);
  EXPECT_NEAR(r->applied, 6, 1e-9);

  // A curve peaking mid-clip is bounded by that peak; every key keeps the curve's shape.
  Clip curve = clipOf(R"({"id": "c", "fit": "cover", "transform": {"scale":
      [{"t": 0, "v": 1}, {"t": 30, "v": 3.45, "ease": "ease-in"}, {"t": 60, "v": 1}]}})");
  r = clampClipMagnification(curve, kCanvas, k480, "cover");
  ASSERT_TRUE(r && r->clamped);
  const auto& keys = curve.transform->scale->keys();
  // The peak goes from 3.45 to 1.5, and the end keys take the same factor, from 1 to about 0.435.
  // Eases are untouched.
  EXPECT_NEAR(keys[1].v, 1.5, 1e-9);
  EXPECT_NEAR(keys[0].v, 1.5 / 3.45, 1e-9);
  EXPECT_EQ(*keys[1].ease, "ease-in");

  // Within the ceiling nothing changes; without a source size there is nothing to say.
  Clip fine = clipOf(R"({"id": "c", "transform": {"scale": 1}})");
  r = clampClipMagnification(fine, kCanvas, Dims{1920, 1080}, "contain");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->clamped);
  // Exact equality on purpose: when nothing is clamped, the applied figure is the requested one
  // and not a recomputed value.
  EXPECT_EQ(r->applied, r->requested);
  // An unknown source size and one with a zero edge both give an empty result, because no ratio
  // can be formed from them.
  EXPECT_FALSE(clampClipMagnification(fine, kCanvas, std::nullopt, "cover"));
  EXPECT_FALSE(clampClipMagnification(fine, kCanvas, Dims{0, 480}, "cover"));
  Clip bare = clipOf(R"({"id": "c"})");
  // The return value is not needed, as the edit to the clip is what is checked. Cover on a 100x100
  // source is 1920 / 100 = 19.2 times, so a transform with a scale has to be created to hold the
  // factor.
  clampClipMagnification(bare, kCanvas, Dims{100, 100}, "cover");
  EXPECT_NEAR(bare.transform->scale->constant(), 6 / 19.2, 1e-9) << "an unset scale becomes k";
}

TEST(Magnification, GeometryHelpers) {
  // Cover takes the larger of the two edge ratios and contain the smaller. A zero edge gives the
  // neutral scale 1.
  EXPECT_DOUBLE_EQ(fitScale({1080, 1920}, {1920, 1080}, "cover"), 1920.0 / 1080);
  EXPECT_DOUBLE_EQ(fitScale({1080, 1920}, {1920, 1080}, "contain"), 1080.0 / 1920);
  EXPECT_DOUBLE_EQ(fitScale({0, 1920}, {1920, 1080}, "cover"), 1);
  // Takes a box that is already scaled and returns the factor that brings it down to the ceiling.
  // It does not enlarge: a box at 4 times gives 1, not 1.5. Without a source size the answer is 1,
  // however large the box.
  EXPECT_DOUBLE_EQ(boxShrinkFactor({1080 * 3.45, 1920 * 3.45}, k480, "cover"), 6 / 13.8);
  EXPECT_DOUBLE_EQ(boxShrinkFactor({1080, 1920}, k480, "cover"), 1);
  EXPECT_DOUBLE_EQ(boxShrinkFactor({1e6, 1e6}, std::nullopt, "cover"), 1);
  // The source pixels that fill the canvas at a given magnification: 1080 / 6 = 180 and 1920 / 6 =
  // 320. Magnification 0 returns the canvas size instead of dividing by zero.
  Dims v = visibleSourcePx(kCanvas, 6);
  EXPECT_EQ(v.w, 180);
  EXPECT_EQ(v.h, 320);
  EXPECT_EQ(visibleSourcePx(kCanvas, 0).w, 1080);
}

// One row of the table below. When error is set, the size, fps and note are not compared, so those
// rows carry zeros.
struct CanvasCase {
  const char* args;
  int width, height, fps;
  const char* note;   // "" for none
  const char* error;  // "" when resolved
};

TEST(ResolveCanvas, Table) {
  // Supplies what the arguments leave out: the fps in the size rows, and the portrait shape when
  // quality comes alone, which makes 720p 720x1280 here.
  const CanvasSize current{1080, 1920, 30};
  // The rows fix an order of precedence: a size object beats the flat width, a full width and
  // height beat aspect_ratio and quality, and those beat a lone edge. A note appears only when
  // something that disagreed was dropped: 1910x1080 is 1.769 against 1.778 for 16:9, close enough
  // to stay silent. A size that is not an object is ignored, and fps drops its fraction, so 59.94
  // becomes 59.
  CanvasCase cases[] = {
      {R"({"fps": 24})", 1080, 1920, 24, "", ""},
      {R"({"fps": 59.94})", 1080, 1920, 59, "", ""},
      {R"({"aspect_ratio": "9:16", "quality": "4K"})", 2160, 3840, 30, "", ""},
      {R"({"aspect_ratio": "16:9", "quality": "720p"})", 1280, 720, 30, "", ""},
      {R"({"quality": "720p"})", 720, 1280, 30, "", ""},
      {R"({"aspect_ratio": "2.4:1"})", 2560, 1080, 30, "", ""},
      {R"({"size": {"width": 1920, "height": 1080}, "width": 640})", 1920, 1080, 30, "", ""},
      {R"({"size": null, "fps": 60})", 1080, 1920, 60, "", ""},
      {R"({"size": "big", "fps": 60})", 1080, 1920, 60, "", ""},
      {R"({"width": 1920, "height": 1080, "aspect_ratio": "9:16"})", 1920, 1080, 30,
       "used your explicit 1920x1080; ignored aspect_ratio \"9:16\" — they disagreed.", ""},
      {R"({"width": 1920, "height": 1080, "aspect_ratio": "1:1", "quality": "4K"})", 1920, 1080, 30,
       "used your explicit 1920x1080; ignored aspect_ratio \"1:1\" and quality \"4K\" — they "
       "disagreed.",
       ""},
      {R"({"width": 1910, "height": 1080, "aspect_ratio": "16:9", "quality": "1080p"})", 1910, 1080,
       30, "", ""},
      {R"({"aspect_ratio": "1:1", "width": 500})", 1080, 1080, 30,
       "used aspect_ratio; ignored the lone width/height — pass BOTH for an exact size.", ""},
      {R"({"quality": "1080p", "height": 500})", 1080, 1920, 30,
       "used quality; ignored the lone width/height — pass BOTH for an exact size.", ""},
      {R"({})", 0, 0, 0, "", "pass at least one of: fps, width+height, aspect_ratio, quality"},
      {R"({"fps": null, "aspect_ratio": null})", 0, 0, 0, "",
       "pass at least one of: fps, width+height, aspect_ratio, quality"},
      {R"({"fps": 0.5})", 0, 0, 0, "", "fps must be between 1 and 120 (got 0.5)"},
      {R"({"fps": 240})", 0, 0, 0, "", "fps must be between 1 and 120 (got 240)"},
      {R"({"aspect_ratio": "constructor"})", 0, 0, 0, "",
       "unknown aspect_ratio 'constructor' (use one of: 16:9, 9:16, 1:1, 4:3, 2.4:1, 9:14)"},
      {R"({"quality": "8K"})", 0, 0, 0, "",
       "unknown quality '8K' (use one of: 720p, 1080p, 2K, 4K)"},
      {R"({"width": 1920})", 0, 0, 0, "",
       "width and height must be given together (got only width). Omit both to keep the current "
       "1080x1920, or use aspect_ratio/quality."},
      {R"({"width": 32, "height": 32})", 0, 0, 0, "",
       "canvas must be 64..8192px on each edge (got 32x32). Omit width/height to keep the "
       "current 1080x1920, or use aspect_ratio/quality."},
  };
  for (const auto& c : cases) {
    // Puts the row's arguments into any failure message, since the rows share the same checks.
    SCOPED_TRACE(c.args);
    CanvasResolution r = resolveCanvas(JsonValue::parse(c.args), current);
    // Tests the first character, so an empty string means the row should resolve. Refused rows
    // stop here because they have no canvas to read.
    if (*c.error) {
      EXPECT_FALSE(r.canvas);
      EXPECT_EQ(r.error, c.error);
      continue;
    }
    // Has to be an ASSERT, as the lines after it dereference the canvas. A failure ends the whole
    // test, so later rows do not run.
    ASSERT_TRUE(r.canvas) << r.error;
    EXPECT_EQ(r.canvas->width, c.width);
    EXPECT_EQ(r.canvas->height, c.height);
    EXPECT_EQ(r.canvas->fps, c.fps);
    EXPECT_EQ(r.canvas->note.value_or(""), c.note);
  }
  // The label is the size divided by its greatest common divisor: 120 gives 9:16, and 40 gives
  // 64:27. The 2560x1080 canvas therefore does not get back the name 2.4:1 that selects it.
  EXPECT_EQ(aspectLabel(1080, 1920), "9:16");
  EXPECT_EQ(aspectLabel(2560, 1080), "64:27");
}

// The text must be a JSON object with a "tracks" key, not a bare list, because the canvas and
// units are added beside it. The units are set to frames so that the times are read as frame
// numbers.
Timeline timelineAt(int fps, const char* tracks) {
  Json j = Json::parse(tracks);
  j["canvas"] = {{"width", 1080}, {"height", 1920}, {"fps", fps}};
  j["units"] = "frames";
  return timelineFromJson(j);
}

TEST(SetProjectSettings, FrameRateChangeRescalesWithoutOverlaps) {
  Timeline t = timelineAt(30, R"({"tracks": [{"id": "v1", "kind": "video", "clips": [
      {"id": "b", "media_ref": "b.mp4", "source_in": 31, "source_out": 62, "timeline_in": 31,
       "timeline_out": 62},
      {"id": "a", "media_ref": "a.mp4", "source_in": 0, "source_out": 31, "timeline_in": 0,
       "timeline_out": 31},
      {"id": "one", "media_ref": "c.mp4", "source_in": 0, "source_out": 1, "timeline_in": 62,
       "timeline_out": 63}]},
    {"id": "a1", "kind": "audio", "clips": [
      {"id": "loop", "kind": "audio", "media_ref": "m.wav", "loop": true, "source_in": 30,
       "source_out": 60, "timeline_in": 0, "timeline_out": 300}]}]})");
  JsonValue result = setProjectSettings(t, JsonValue::parse(R"({"fps": 25})"));
  EXPECT_EQ(result.json(), Json::parse(R"({"fps": 25, "resolution": "1080x1920",
      "aspect_ratio": "9:16", "changed": ["fps"],
      "note": "clip frames rescaled to 25fps — re-read get_timeline before frame-based edits"})"));
  const auto& v = t.tracks[0].clips;
  // The document lists b first, but the clips come out in timeline order.
  EXPECT_EQ(*v[0].id, "a");
  EXPECT_EQ(*v[0].timeline_in, 0);
  // Everything scales by 25 / 30. The cut at 31 gives 25.83, which rounds to 26 for both a's end
  // and b's start, so the clips still touch without overlapping.
  EXPECT_EQ(*v[0].timeline_out, 26);
  EXPECT_EQ(*v[1].timeline_in, 26);
  EXPECT_EQ(*v[1].timeline_out, 52);
  EXPECT_EQ(*v[1].source_in, 26);
  EXPECT_EQ(*v[1].source_out, 52);
  EXPECT_EQ(*v[2].timeline_out - *v[2].timeline_in, 1) << "a one-frame clip stays one frame";
  // A looping clip's window is not derived from its span, so it scales too and stays valid.
  const Clip& loop = t.tracks[1].clips[0];
  EXPECT_EQ(*loop.source_in, 25);
  EXPECT_EQ(*loop.source_out, 50);
  EXPECT_EQ(*loop.timeline_out, 250);
  EXPECT_EQ(*t.canvas->fps, 25);
}

TEST(SetProjectSettings, KeysFadesAndTransitionsScale) {
  Timeline t = timelineAt(24, R"({"tracks": [{"id": "v1", "kind": "video", "clips": [
      {"id": "a", "media_ref": "a.mp4", "timeline_in": 0, "timeline_out": 48},
      {"id": "b", "media_ref": "b.png", "timeline_in": 48, "timeline_out": 96,
       "transition_in": {"kind": "crossfade", "duration": 12}, "fade": {"in": 2.5, "out": 10},
       "opacity": [{"t": 10, "v": 0}, {"t": 11, "v": 0.5}, {"t": 12, "v": 1}],
       "transform": {"position": {"x": [{"t": 10, "v": 0.2}]}, "scale": 1.5}}]}]})");
  setProjectSettings(t, JsonValue::parse(R"({"fps": 60})"));
  const Clip& b = t.tracks[0].clips[1];
  // From 24 to 60 fps everything scales by 2.5: the transition's 12 frames become 30.
  EXPECT_EQ(*b.transition_in->duration, 30);
  EXPECT_EQ(*b.fade->in, 6);  // 6.25 rounds
  EXPECT_EQ(*b.fade->out, 25);
  EXPECT_EQ(b.transform->position->x->keys()[0].t, 25);
  const auto& op = b.opacity->keys();
  ASSERT_EQ(op.size(), 3u);
  // 11 * 2.5 = 27.5 rounds up.
  EXPECT_EQ(op[1].t, 28);

  // Down to 1 fps, keys 25 and 28 both land on frame 0: the later one wins.
  setProjectSettings(t, JsonValue::parse(R"({"fps": 1})"));
  // Fetched again because op was bound before the second rescale. At 1 fps the keys at 25, 28 and
  // 30 become 0.42, 0.47 and 0.5: the first two share frame 0, while 0.5 rounds up and keeps its
  // own key at 1.
  const auto& down = t.tracks[0].clips[1].opacity->keys();
  ASSERT_EQ(down.size(), 2u);
  EXPECT_EQ(down[0].t, 0);
  EXPECT_EQ(down[0].v, 0.5);
  EXPECT_EQ(down[1].t, 1);
}

TEST(SetProjectSettings, SizeOnlyAndNothingAndRefusal) {
  Timeline t = timelineAt(30, R"({"tracks": [{"id": "v1", "kind": "video", "clips": [
      {"id": "a", "media_ref": "a.mp4", "timeline_in": 5, "timeline_out": 48}]}]})");
  JsonValue r = setProjectSettings(t, JsonValue::parse(R"({"aspect_ratio": "16:9"})"));
  // Only the fields that differ are listed, and the note about rescaled frames comes only with an
  // fps change, so clip times stay as they were.
  EXPECT_EQ(r.get("changed").json(), Json::parse(R"(["resolution"])"));
  EXPECT_FALSE(r.has("note"));
  EXPECT_EQ(*t.tracks[0].clips[0].timeline_in, 5);
  EXPECT_EQ(*t.canvas->width, 1920);

  r = setProjectSettings(t, JsonValue::parse(R"({"fps": 30})"));
  EXPECT_EQ(r.get("note").json(), "settings already matched — nothing changed");
  // A refusal is thrown here, whereas resolveCanvas hands it back in its error field.
  EXPECT_THROW(setProjectSettings(t, JsonValue::parse(R"({"fps": 500})")), OpError);
}

}  // namespace
}  // namespace rk::timeline
