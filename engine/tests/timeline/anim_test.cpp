// Animation curves: the exact expression the encoder receives, the keyframe edits the editor
// makes, and path writes that keep siblings.
#include <gtest/gtest.h>

#include "lib/json.h"
#include "timeline/anim.h"
#include "timeline/anim_props.h"
#include "timeline/document_fields.h"
#include "timeline/keyframe.h"

namespace rk::timeline {
namespace {

Json J(const char* text) {
  return Json::parse(text);
}

// Goes through clipFromValue, so a list is read by the same rules as a stored clip's opacity. The
// list must be one that reader accepts: otherwise opacity stays empty and the dereference here is
// undefined.
Animatable keys(Json list) {
  return *clipFromValue(JsonValue(Json{{"opacity", list}})).opacity;
}

// The way back from keys(): stores the value as a clip's opacity and returns its stored form, so
// the tests can compare plain JSON. A constant comes back as a bare number, a curve as a list of
// keys, and an absent value as JSON null.
Json asJson(const std::optional<Animatable>& value) {
  Clip c;
  c.opacity = value;
  auto v = clipKey(c, "opacity");
  return v ? v->json() : Json();
}

// The text the encoder receives: the first and last keys' values outside them, and between them
// a search over the keys' times down to the one segment's eased ramp.
TEST(CompileAnim, GivesTheEncoderTheSameCurveForEveryEase) {
  struct Case {
    Animatable value;
    const char* variable;
    // Subtracted from the variable wherever the variable appears: with 1.5 the text reads
    // (t-1.500000), while 0 leaves the bare name.
    double offset;
    std::string expect;
  } cases[] = {
      {Animatable(0.5), "t", 0, "0.500000"},
      {keys(J(R"([{"t": 4, "v": -2}])")), "t", 0, "-2.000000"},
      {keys(J(R"([{"t": 0, "v": 0, "ease": "ease-in"}, {"t": 2, "v": 1}])")), "t", 0,
       "if(lte(t,0.000000),0.000000,if(lt(t,2.000000),(0.000000+(1.000000)*pow(clip((t-0.000000)/"
       "2.000000,0,1),2)),1.000000))"},
      {keys(J(R"([{"t": 0, "v": 1, "ease": "hold"}, {"t": 3, "v": 0}])")), "T", 0,
       "if(lte(T,0.000000),1.000000,if(lt(T,3.000000),1.000000,0.000000))"},
      {keys(J(R"([{"t": 1, "v": 0, "ease": "ease-out"}, {"t": 2, "v": 2}])")), "t", 1.5,
       "if(lte((t-1.500000),1.000000),0.000000,if(lt((t-1.500000),2.000000),(0.000000+(2.000000)*"
       "(1-pow(1-clip(((t-1.500000)-1.000000)/1.000000,0,1),2))),2.000000))"},
      {keys(
           J(R"([{"t": 0, "v": 0, "ease": "ease-in-out"}, {"t": 10, "v": 1}, {"t": 20, "v": 3}])")),
       "t", 0,
       "if(lte(t,0.000000),0.000000,if(lt(t,20.000000),if(lt(t,10.000000),(0.000000+(1.000000)*("
       "pow(clip((t-0.000000)/10.000000,0,1),2)*(3-2*clip((t-0.000000)/10.000000,0,1)))),(1.000000+"
       "(2.000000)*clip((t-10.000000)/10.000000,0,1))),3.000000))"},
      // Two keys on one time: the first up to it, the second after it.
      {keys(J(R"([{"t": 5, "v": 0}, {"t": 5, "v": 1}])")), "t", 0,
       "if(lte(t,5.000000),0.000000,if(lt(t,5.000000),(0.000000+(1.000000)*clip((t-5.000000)/"
       "0.000001,0,1)),1.000000))"},
  };
  // The comparison is by exact text, so digits and brackets count as well as the maths. In the
  // ease-in row t = 1 works out as 0 + 1 * 0.5^2 = 0.25; in the three-key row t = 15 takes the
  // second segment, 1 + 2 * 0.5 = 2.
  for (const auto& c : cases) EXPECT_EQ(compileAnim(c.value, c.variable, c.offset), c.expect);
}

TEST(Keyframes, EditsKeepOneSortedKeyPerFrame) {
  // A constant turned into a curve at a fractional time: its own key is replaced.
  EXPECT_EQ(asJson(upsertKeyframe(Animatable(0.8), 12.4, 0.2)), J(R"([{"t": 12, "v": 0.2}])"));
  // Absent value: one key at the rounded time.
  EXPECT_EQ(asJson(upsertKeyframe(std::nullopt, 2.5, 1, "hold")),
            J(R"([{"t": 3, "v": 1, "ease": "hold"}])"));
  // Shared by the edits below, which return a new value and leave this one alone: the insert at 5
  // still expects the key at 10 with its ease, although the line before replaced it.
  Animatable curve = keys(J(R"([{"t": 0, "v": 0}, {"t": 10, "v": 1, "ease": "ease-in"}])"));
  // Replacing a key drops its old ease unless one is given; inserting keeps the order.
  EXPECT_EQ(asJson(upsertKeyframe(curve, 10, 2)), J(R"([{"t": 0, "v": 0}, {"t": 10, "v": 2}])"));
  EXPECT_EQ(asJson(upsertKeyframe(curve, 5, 9, "ease-out")),
            J(R"([{"t": 0, "v": 0}, {"t": 5, "v": 9, "ease": "ease-out"},
                {"t": 10, "v": 1, "ease": "ease-in"}])"));

  // Removal finds the key by rounded time, so 10.2 hits the key at 10. A time with no key, such as
  // 7, gives the curve back unchanged.
  EXPECT_EQ(asJson(removeKeyframe(curve, 10.2)), J(R"([{"t": 0, "v": 0}])"));
  EXPECT_EQ(asJson(removeKeyframe(curve, 7)), asJson(curve));
  Animatable single = keys(J(R"([{"t": 4, "v": 3}])"));
  EXPECT_EQ(asJson(removeKeyframe(single, 4)), asJson(single)) << "never an empty curve";
  // A constant has no keys to remove and stays a constant.
  EXPECT_EQ(asJson(removeKeyframe(Animatable(2.0), 0)), Json(2));

  // Sorts the keys by time; of the two at 5, the one later in the input list stays, so v is 3 and
  // not 1.
  auto normalized = normalizeKeyframes(
      keys(J(R"([{"t": 5, "v": 1}, {"t": 3, "v": 2}, {"t": 5, "v": 3}])")).keys());
  EXPECT_EQ(asJson(Animatable(normalized)), J(R"([{"t": 3, "v": 2}, {"t": 5, "v": 3}])"));
}

TEST(Keyframes, LookupsAndConversions) {
  Animatable curve = keys(J(R"([{"t": 0, "v": 0}, {"t": 10, "v": 100}, {"t": 20, "v": 0}])"));
  // Both lookups are strict: a key exactly at the given time is not its own neighbour, and past
  // either end there is no result.
  EXPECT_EQ(nextKeyframeTime(curve, 10), 20);
  EXPECT_EQ(prevKeyframeTime(curve, 10), 0);
  EXPECT_EQ(nextKeyframeTime(curve, 20), std::nullopt);
  EXPECT_EQ(prevKeyframeTime(curve, 0), std::nullopt);
  EXPECT_EQ(nextKeyframeTime(Animatable(1.0), 0), std::nullopt);
  // 9.6 rounds to the key at 10. Frame 5 has a value on the curve but no key of its own, so the
  // lookup is empty.
  EXPECT_EQ(keyframeAt(curve, 9.6)->v, 100);
  EXPECT_FALSE(keyframeAt(curve, 5).has_value());
  // A curve is sampled at the given frame, here halfway from 0 to 100; an absent value takes the
  // fallback in the last argument.
  EXPECT_DOUBLE_EQ(toConstant(curve, 5), 50);
  EXPECT_DOUBLE_EQ(toConstant(std::nullopt, 5, 0.7), 0.7);
  // A constant becomes one key at the given frame, and an absent value does the same with the
  // fallback. An existing curve is kept as it is, with no key added at 7.
  EXPECT_EQ(asJson(toKeyframes(Animatable(0.4), 7)), J(R"([{"t": 7, "v": 0.4}])"));
  EXPECT_EQ(asJson(toKeyframes(std::nullopt, 7, 1)), J(R"([{"t": 7, "v": 1}])"));
  EXPECT_EQ(asJson(toKeyframes(curve, 7)), asJson(curve));
  EXPECT_TRUE(isAnimated(curve));
  EXPECT_FALSE(isAnimated(Animatable(1.0)));
  // Merges the times of all the values into one sorted list without repeats: 10 is in both curves
  // but appears once, and constants and absent values add nothing.
  EXPECT_EQ(keyframeTimes({curve, Animatable(1.0),
                           keys(J(R"([{"t": 5, "v": 0}, {"t": 10, "v": 1}])")), std::nullopt}),
            (std::vector<Frame>{0, 5, 10, 20}));
}

TEST(AnimProps, TableAndPathAccess) {
  auto audio = animPropsFor("audio");
  ASSERT_EQ(audio.size(), 1u);
  EXPECT_EQ(audio[0]->label, "Volume");
  auto text = animPropsFor("text");
  ASSERT_EQ(text.size(), 7u);
  EXPECT_EQ(text.front()->path, "transform.position.x");
  EXPECT_EQ(text.back()->path, "opacity");
  EXPECT_EQ(ANIM_PROP_BY_PATH.at("opacity")->max, 1.0);
  EXPECT_DOUBLE_EQ(ANIM_PROP_BY_PATH.at("transform.scale")->fallback, 1);

  Clip clip = clipFromValue(JsonValue(
      J(R"({"id": "c", "transform": {"position": {"x": 0.5, "y": 0.7}, "fit": "cover"}})")));
  // The result holds just the top-level field the path falls under, with its siblings filled in,
  // so the clip's id is not part of it.
  EXPECT_EQ(writeAnim(clip, "transform.position.x", JsonValue(0.3)).json(),
            J(R"({"transform": {"position": {"x": 0.3, "y": 0.7}, "fit": "cover"}})"));
  // Missing records along the way start empty.
  EXPECT_EQ(writeAnim(Clip{}, "transform.scale", JsonValue(2)).json(),
            J(R"({"transform": {"scale": 2}})"));
  EXPECT_EQ(writeAnim(clip, "opacity", JsonValue(0.5)).json(), J(R"({"opacity": 0.5})"));

  EXPECT_EQ(readAnim(clip, "transform.position.y")->json(), Json(0.7));
  // A missing leaf reads as nothing, even though the property table has a fallback of 1 for this
  // path.
  EXPECT_FALSE(readAnim(clip, "transform.scale").has_value());
  EXPECT_FALSE(readAnim(clip, "opacity").has_value());
  ASSERT_NE(animField(clip, "transform.position.y"), nullptr);
  // With no transform record there is nothing to point at, so the result is null. The temporary
  // Clip lives only until the end of this statement.
  EXPECT_EQ(animField(Clip{}, "transform.scale"), nullptr);
}

}  // namespace
}  // namespace rk::timeline
