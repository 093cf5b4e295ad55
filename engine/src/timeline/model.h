// The timeline document as typed values: a canvas and tracks of clips, every time an integer
// count of project frames at the canvas rate (keyframe times count from the clip's first frame).
//
// Every record is open: keys the model does not know, and known keys whose stored value has an
// unexpected type, are kept in the record's `extra` object, so a document read and written again
// loses nothing. Absent and null both mean "not set" for optional fields. Field names are the
// document's own keys. Conversion to and from JSON lives in document_json.h only.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "timeline/json_value.h"
#include "timeline/shared_list.h"

namespace rk::timeline {

using Frame = std::int64_t;

// One key of an animation curve: `t` frames after the clip's first frame.
struct Keyframe {
  Frame t = 0;
  double v = 0;
  std::optional<std::string> ease;
  JsonValue extra;
};

// A number (a constant) or a list of keyframes.
struct Animatable {
  std::variant<double, std::vector<Keyframe>> value;

  Animatable() : value(0.0) {}
  Animatable(double constant) : value(constant) {}
  Animatable(std::vector<Keyframe> keys) : value(std::move(keys)) {}

  bool isConstant() const { return std::holds_alternative<double>(value); }
  double constant() const { return std::get<double>(value); }
  const std::vector<Keyframe>& keys() const { return std::get<std::vector<Keyframe>>(value); }
  std::vector<Keyframe>& keys() { return std::get<std::vector<Keyframe>>(value); }
};

struct Position {
  std::optional<Animatable> x, y;
  JsonValue extra;
};

struct Transform {
  std::optional<Position> position;
  std::optional<Animatable> scale, scale_x, scale_y;
  JsonValue extra;
};

struct Crop {
  std::optional<double> left, top, right, bottom;
  JsonValue extra;
};

struct Flip {
  std::optional<bool> h, v;
  JsonValue extra;
};

// `glow` is either a bare number (0..100) or a record {amount, opacity}.
struct Glow {
  bool record = false;
  std::optional<double> amount;   // the bare number when !record
  std::optional<double> opacity;  // record form only
  JsonValue extra;
};

struct Transition {
  std::optional<std::string> kind;
  std::optional<double> duration;  // frames
  std::optional<std::string> expr;
  JsonValue extra;
};

struct Fade {
  std::optional<double> in, out;  // frames; fractions allowed
  JsonValue extra;
};

struct Duck {
  std::optional<std::string> against;
  std::optional<double> ratio, threshold;
  JsonValue extra;
};

struct Effect {
  std::optional<std::string> type;
  std::optional<JsonValue> params;
  std::optional<bool> enabled;
  JsonValue extra;
};

struct TextRun {
  std::string text;
  std::optional<JsonValue> style;
  std::optional<JsonValue> emphasis;
  JsonValue extra;
};

// A text clip's content: a bare text or a list of runs.
struct TextContent {
  std::variant<std::string, std::vector<TextRun>> value;
};

struct Clip {
  std::optional<std::string> id;
  std::optional<std::string> kind;  // "video", "image", "audio" or "text"; absent on legacy clips
  std::optional<std::string> media_ref;
  std::optional<Frame> source_in, source_out;
  std::optional<Frame> timeline_in, timeline_out;
  std::optional<double> speed;
  std::optional<Transform> transform;
  std::optional<JsonValue> fit;
  std::optional<Animatable> rotate, opacity, volume;
  std::optional<Crop> crop;
  std::optional<Flip> flip;
  std::optional<Glow> glow;
  std::optional<std::string> blend;
  std::optional<JsonValue> color;
  std::optional<std::vector<Effect>> effects, audio_effects;
  std::optional<Transition> transition_in;
  std::optional<Fade> fade;
  std::optional<Duck> duck;
  std::optional<bool> loop, stretch;
  std::optional<std::string> audio_filter;
  std::optional<TextContent> content;
  std::optional<std::string> text;
  std::optional<JsonValue> style, animation;
  std::optional<std::string> raw_ass;
  std::optional<std::string> link_group;
  std::optional<std::string> caption_group;
  std::optional<bool> disabled;
  JsonValue extra;

  // The clip's id, or "" for a legacy clip without one.
  const std::string& idText() const;
  // Both timeline edges are set.
  bool hasSpan() const { return timeline_in && timeline_out; }
  Frame length() const { return timeline_out.value_or(0) - timeline_in.value_or(0); }
  bool fillsSlot() const { return loop.value_or(false) || stretch.value_or(false); }
};

// Copies of a track share its clips until one of them changes them (see shared_list.h): an edit
// copies the document but only the clips it changes, and the pointers of the tracks holding them.
using ClipList = SharedList<Clip>;

struct Track {
  std::optional<std::string> id;
  std::optional<std::string> kind;  // "video", "audio" or "text"
  std::optional<double> z;
  ClipList clips;
  std::optional<bool> mute, hidden, sync_locked, locked, solo;
  JsonValue extra;

  const std::string& idText() const;
  bool isLocked() const { return locked.value_or(false); }
  bool isSyncLocked() const { return sync_locked.value_or(true); }
};

struct Canvas {
  std::optional<double> width, height, fps;
  JsonValue extra;
};

struct Timeline {
  std::optional<std::string> units;  // "frames"
  std::optional<Canvas> canvas;
  std::vector<Track> tracks;
  std::optional<std::string> _schema_note;
  std::optional<JsonValue> failures;
  JsonValue extra;
};

struct CanvasSize {
  int width, height, fps;
};

// Vertical 9:16 at 30 fps.
inline constexpr CanvasSize DEFAULT_CANVAS{1080, 1920, 30};

// The first placed picture lands here; it names a starter track.
inline constexpr std::string_view DEFAULT_VISUAL_TRACK = "v1";

// The default track of a clip kind that has one: audio to "music", text to "captions"; "" else.
std::string_view DEFAULT_TRACK(std::string_view kind);

inline constexpr std::array<std::string_view, 11> AUDIO_EXTS = {
    ".wav", ".mp3", ".m4a", ".aac", ".flac", ".ogg", ".oga", ".opus", ".aif", ".aiff", ".wma"};
inline constexpr std::array<std::string_view, 9> IMAGE_EXTS = {
    ".png", ".jpg", ".jpeg", ".gif", ".webp", ".bmp", ".tif", ".tiff", ".avif"};

// "video", "image", "audio", "lottie" or "subtitle".
using MediaKind = std::string;

// A new document: frames, the given canvas (each value truncated to an integer), no tracks.
Timeline emptyTimeline(double width = DEFAULT_CANVAS.width, double height = DEFAULT_CANVAS.height,
                       double fps = DEFAULT_CANVAS.fps);

// The two empty tracks a timeline without tracks starts with: v1 (video) and a1 (audio).
std::vector<Track> starterTracks();

}  // namespace rk::timeline
