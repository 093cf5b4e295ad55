// Animation curves against the timeline model's own sampling of them, on every animated property.
// Seeded curves of 1 to 300 keys (and a few thousand) put keys on any frame, two on one frame or on
// neighbouring frames, with every ease the model knows, an unknown name and none.
//   - The expressions: each curve compiled as the graph compiles it and evaluated by ffmpeg's own
//     expression parser on every frame (the pictures' form) and between frames (the sound's).
//   - The renders: a timeline with one layer per picture property, each in its own quarter of a
//     small canvas, and a tone whose volume is keyed, exported and played from a frame inside it
//     as the window plays it. Every frame is read back: a white layer's level (opacity), a bar's
//     angle from its moments (rotate), a white square's side (scale) and a dot's centre (position);
//     the sound's level over each frame's length (volume).
// RK_EXPORT_CURVE_SEEDS=n runs n seeds (1 by default); RK_EXPORT_CURVE_SEED=s runs seed s alone.
// A failure prints the seed and the timeline.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>

#include "render/anim_expr.h"
#include "render/export_command.h"
#include "render_fixture.h"
#include "timeline/anim.h"
#include "timeline/document_json.h"

namespace rk::render::export_curves {

namespace fs = std::filesystem;
using testing::runFfmpeg;

std::vector<unsigned> seeds() {
  if (const char* one = std::getenv("RK_EXPORT_CURVE_SEED"))
    return {static_cast<unsigned>(std::strtoul(one, nullptr, 10))};
  int n = 1;
  if (const char* many = std::getenv("RK_EXPORT_CURVE_SEEDS")) n = std::max(1, std::atoi(many));
  std::vector<unsigned> out;
  for (int i = 0; i < n; ++i) out.push_back(2000 + i);
  return out;
}

int uniform(std::mt19937& rng, int lo, int hi) {
  return std::uniform_int_distribution<int>(lo, hi)(rng);
}

const char* EASES[] = {"hold", "linear", "ease-in", "ease-out", "ease-in-out", "bounce", nullptr};

// `count` keys from clip frame `first`: each the same frame as the one before, the next, or up to
// four on (one list in eight all on one frame), valued in [lo, hi] to three decimals.
Json drawKeys(std::mt19937& rng, int count, int first, double lo, double hi) {
  Json keys = Json::array();
  int t = first;
  const bool oneFrame = uniform(rng, 0, 7) == 0;
  for (int i = 0; i < count; ++i) {
    if (i && !oneFrame) {
      const int pick = uniform(rng, 0, 9);
      t += pick == 0 ? 0 : pick < 5 ? 1 : uniform(rng, 2, 4);
    }
    Json key = {{"t", t}, {"v", lo + (hi - lo) * uniform(rng, 0, 1000) / 1000.0}};
    if (const char* ease = EASES[uniform(rng, 0, std::size(EASES) - 1)]) key["ease"] = ease;
    keys.push_back(key);
  }
  return keys;
}

// A key count: a few, tens, or a hundred to three hundred.
int drawCount(std::mt19937& rng) {
  const int pick = uniform(rng, 0, 9);
  return pick < 4 ? uniform(rng, 1, 8) : pick < 7 ? uniform(rng, 9, 99) : uniform(rng, 100, 300);
}

int lastKeyFrame(const Json& keys) {
  int last = 0;
  for (const Json& k : keys) last = std::max(last, k["t"].get<int>());
  return last;
}

// ---- The expressions, in ffmpeg's own evaluator ----

struct Curve {
  Json keys;  // in frames
  int fps = 30;
  int tin = 0;  // the clip's first canvas frame
};

// A one-clip timeline carrying the curve as its clip's opacity, the model's reading of it, and the
// same curve as the render side reads it (the seconds view).
struct Read {
  timeline::Timeline model;
  Json seconds;
  const std::optional<timeline::Animatable>& curve() const {
    return model.tracks[0].clips[0].opacity;
  }
};
Read readCurve(const Curve& c) {
  Json clip = {{"id", "c"},
               {"kind", "image"},
               {"media_ref", "/m/a.png"},
               {"timeline_in", c.tin},
               {"timeline_out", c.tin + 1},
               {"opacity", c.keys}};
  Json doc = {{"units", "frames"},
              {"canvas", {{"width", 64}, {"height", 64}, {"fps", c.fps}}},
              {"tracks", Json::array({{{"id", "v1"}, {"kind", "video"}, {"clips", {clip}}}})}};
  Read r{timeline::timelineFromJson(doc), Json()};
  r.seconds = timeline::toSecondsView(r.model)["tracks"][0]["clips"][0]["opacity"];
  return r;
}

// Expressions of "t" evaluated by ffmpeg at t = n / rate for n from 0 to count - 1, one channel
// each, so the parser, its limits and its arithmetic are the encoder's: the values by expression,
// or why ffmpeg refused them.
struct Evaluated {
  std::vector<std::vector<double>> values;
  std::string failed;
};
Evaluated evaluate(const std::vector<std::string>& exprs, int rate, int count,
                   const fs::path& work) {
  std::string joined;
  for (const std::string& e : exprs) joined += (joined.empty() ? "" : "|") + e;
  fs::create_directories(work);
  std::ofstream(work / "graph.txt")
      << "aevalsrc=exprs='" << joined << "':s=" << rate << ",atrim=end_sample=" << count << "[out]";
  testing::FfmpegRun r = runFfmpeg({"-v", "error", "-filter_complex_script", "graph.txt", "-map",
                                    "[out]", "-f", "f64le", "pipe:1"},
                                   work);
  Evaluated out;
  const std::size_t want = exprs.size() * static_cast<std::size_t>(count) * sizeof(double);
  if (r.code != 0 || r.out.size() != want) {
    out.failed = "ffmpeg ended with " + std::to_string(r.code) + " after " +
                 std::to_string(r.out.size()) + " of " + std::to_string(want) +
                 " bytes: " + r.err.substr(0, 300);
    return out;
  }
  out.values.assign(exprs.size(), std::vector<double>(count));
  for (int n = 0; n < count; ++n)
    for (std::size_t c = 0; c < exprs.size(); ++c)
      std::memcpy(&out.values[c][n], r.out.data() + (n * exprs.size() + c) * sizeof(double),
                  sizeof(double));
  return out;
}

// Values are written with six decimals and times to the microsecond: an interpolated value may
// move by a few millionths of its step for each.
constexpr double VALUE_SLACK = 1e-3;

// Where the curves' compiled forms differ from the model, "" when nowhere: the pictures' form on
// every canvas frame, and the sound's twice a frame, never on a key's own time (where a
// hold's two values meet).
std::string compare(const std::vector<Curve>& curves, int fps, const fs::path& work) {
  std::vector<Read> reads;
  std::vector<std::string> frameForms, timeForms;
  int frames = 0;
  for (const Curve& c : curves) {
    reads.push_back(readCurve(c));
    frameForms.push_back(compileFrameCurve(reads.back().seconds, "t", c.tin / double(fps), fps));
    timeForms.push_back(compileCurve(reads.back().seconds, "t", (c.tin + 0.3) / fps));
    frames = std::max(frames, c.tin + lastKeyFrame(c.keys) + 4);
  }
  constexpr int BETWEEN = 2;
  const Evaluated onFrames = evaluate(frameForms, fps, frames, work);
  const Evaluated between = evaluate(timeForms, fps * BETWEEN, frames * BETWEEN, work);
  if (!onFrames.failed.empty() || !between.failed.empty()) {
    if (curves.size() == 1)
      return "  " + std::to_string(curves[0].keys.size()) + " keys at " + std::to_string(fps) +
             " fps: " + onFrames.failed + " " + between.failed + "\n";
    std::string each;  // which of them ffmpeg refused
    for (const Curve& c : curves) each += compare({c}, fps, work);
    return each;
  }
  std::ostringstream out;
  for (std::size_t i = 0; i < curves.size(); ++i) {
    const Curve& c = curves[i];
    std::ostringstream bad;
    int shown = 0;
    auto check = [&](double got, double frame, const char* form) {
      const double want = timeline::sampleAnim(reads[i].curve(), frame);
      if (std::fabs(got - want) > VALUE_SLACK && shown++ < 4)
        bad << "    " << form << " at clip frame " << frame << ": " << got << ", the model " << want
            << "\n";
    };
    for (int k = 0; k < frames; ++k) check(onFrames.values[i][k], k - c.tin, "on frames");
    for (int n = 0; n < frames * BETWEEN; ++n)
      check(between.values[i][n], n / double(BETWEEN) - c.tin - 0.3, "between frames");
    if (shown)
      out << "  " << c.keys.size() << " keys at " << fps << " fps from frame " << c.tin << ", "
          << shown << " values differ:\n"
          << bad.str() << "    keys " << c.keys.dump() << "\n";
  }
  return out.str();
}

TEST(CurveExpressions, CompiledCurvesAreTheModelsOnEveryFrameAndBetween) {
  const fs::path work = fs::temp_directory_path() / ("rk_curve_exprs_" + std::to_string(getpid()));
  for (unsigned seed : seeds())
    for (int fps : {24, 25, 30, 60}) {
      std::mt19937 rng(seed * 31 + fps);
      // Either side of the nesting ffmpeg refuses at one level a key, a few of any size, and
      // thousands at one rate.
      std::vector<int> counts = {1, 2, 3, 95, 96, 97, 120, 300};
      for (int i = 0; i < 4; ++i) counts.push_back(drawCount(rng));
      if (fps == 30) counts.insert(counts.end(), {1000, 5000});
      std::vector<Curve> curves;
      for (int count : counts) {
        Curve c;
        c.fps = fps;
        c.tin = uniform(rng, 0, 40);
        c.keys = drawKeys(rng, count, uniform(rng, 0, 3), -2, 3);
        curves.push_back(std::move(c));
      }
      EXPECT_EQ(compare(curves, fps, work), "") << "seed " << seed << ", " << fps << " fps";
    }
  fs::remove_all(work);
}

// ---- The renders ----

// A 128x128 canvas in quarters, each holding one layer: opacity top left, rotation top right, scale
// bottom left, position bottom right.
constexpr int SIDE = 128, HALF = 64;
constexpr int SAMPLE_RATE = 48000;
constexpr int VIDEO_FRAMES = 800;  // of the pictures as videos
// A 600 Hz sine (whole periods in every frame's length); the sine source peaks at an eighth.
constexpr double TONE_PEAK = 0.5;

struct Layer {
  int tin = 0, tout = 0;
  bool video = false;
  double speed = 1;  // a video's
  Json keys, keysY;  // keysY: the position's y (null when constant)
};

struct Drawn {
  int fps = 30;
  Layer opacity, rotate, scale, position, volume;
  int from = 0;  // the playback's first frame
  int length() const {
    return std::max({opacity.tout, rotate.tout, scale.tout, position.tout, volume.tout});
  }
};

Layer drawLayer(std::mt19937& rng, double lo, double hi) {
  Layer l;
  l.tin = uniform(rng, 0, 12);
  l.video = uniform(rng, 0, 1) == 1;
  l.keys = drawKeys(rng, drawCount(rng), uniform(rng, 0, 3), lo, hi);
  l.tout = l.tin + std::max(2, lastKeyFrame(l.keys) + uniform(rng, -3, 6));
  const double speeds[] = {0.5, 0.75, 1, 1, 1.25, 2};
  l.speed = speeds[uniform(rng, 0, std::size(speeds) - 1)];
  if ((l.tout - l.tin) * l.speed > VIDEO_FRAMES) l.speed = 1;
  return l;
}

Drawn draw(std::mt19937& rng, int fps) {
  Drawn d;
  d.fps = fps;
  d.opacity = drawLayer(rng, 0, 1);
  d.rotate = drawLayer(rng, -180, 180);
  d.scale = drawLayer(rng, 0.05, 0.5);
  // The dot stays inside its quarter; its y may hold still.
  const double lo = 0.56, hi = 0.94;
  d.position = drawLayer(rng, lo, hi);
  const int axes = uniform(rng, 0, 2);
  if (axes > 0) {
    Json other = drawKeys(rng, drawCount(rng), uniform(rng, 0, 3), lo, hi);
    d.position.tout = std::max(d.position.tout, d.position.tin + lastKeyFrame(other) + 1);
    if ((d.position.tout - d.position.tin) * d.position.speed > VIDEO_FRAMES) d.position.speed = 1;
    if (axes == 1)
      d.position.keysY = other;
    else {
      d.position.keysY = d.position.keys;
      d.position.keys = other;
    }
  }
  d.volume = drawLayer(rng, 0, 1.5);
  d.volume.video = false;
  d.from = uniform(rng, 1, d.length() - 1);
  return d;
}

std::string timelineText(const Drawn& d, const fs::path& media) {
  const std::string fps = std::to_string(d.fps);
  auto picture = [&](const char* id, const Layer& l, const char* image) {
    Json c = {{"id", id}, {"timeline_in", l.tin}, {"timeline_out", l.tout}};
    if (l.video) {
      c["kind"] = "video";
      c["media_ref"] = (media / (std::string(image) + "_" + fps + ".mp4")).string();
      c["source_in"] = 0;
      c["source_out"] = static_cast<int>(std::lround((l.tout - l.tin) * l.speed));
      if (l.speed != 1) c["speed"] = l.speed;
    } else {
      c["kind"] = "image";
      c["media_ref"] = (media / (std::string(image) + ".png")).string();
    }
    return c;
  };
  auto at = [](double x, double y, Json scale) {
    return Json{{"position", {{"x", x}, {"y", y}}}, {"scale", scale}};
  };
  Json opacity = picture("opacity", d.opacity, "white");
  // Small: its per-pixel expression costs most of the render.
  opacity["transform"] = at(0.25, 0.25, 16.0 / SIDE);
  opacity["opacity"] = d.opacity.keys;
  Json rotate = picture("rotate", d.rotate, "bar");
  rotate["transform"] = at(0.75, 0.25, 0.5);
  rotate["rotate"] = d.rotate.keys;
  Json scale = picture("scale", d.scale, "white");
  scale["transform"] = at(0.25, 0.75, d.scale.keys);
  Json position = picture("position", d.position, "white");
  position["transform"] = at(0, 0, 8.0 / SIDE);
  position["transform"]["position"]["x"] = d.position.keys;
  position["transform"]["position"]["y"] =
      d.position.keysY.is_null() ? Json(0.75) : d.position.keysY;
  Json volume = {{"id", "volume"},
                 {"kind", "audio"},
                 {"media_ref", (media / "tone.flac").string()},
                 {"timeline_in", d.volume.tin},
                 {"timeline_out", d.volume.tout},
                 {"source_in", 0},
                 {"source_out", d.volume.tout - d.volume.tin},
                 {"volume", d.volume.keys}};
  Json tracks = Json::array();
  int z = 0;
  for (const Json& clip : {opacity, rotate, scale, position})
    tracks.push_back({{"id", clip["id"].get<std::string>()},
                      {"kind", "video"},
                      {"z", z++},
                      {"clips", Json::array({clip})}});
  tracks.push_back({{"id", "sound"}, {"kind", "audio"}, {"clips", Json::array({volume})}});
  Json doc = {{"units", "frames"},
              {"canvas", {{"width", SIDE}, {"height", SIDE}, {"fps", d.fps}}},
              {"tracks", tracks}};
  return doc.dump();
}

// One rendered frame's levels: full-range grey (the export) or the green of bgr0 (the playback).
struct Frame {
  const std::string& bytes;
  std::size_t at, stride, offset;
  double operator()(int x, int y) const {
    return static_cast<unsigned char>(
        bytes[at + (static_cast<std::size_t>(y) * SIDE + x) * stride + offset]);
  }
};

// The levels' weight, centre and orientation over a quarter of the frame.
struct Moments {
  double mass = 0, cx = 0, cy = 0, angle = 0;  // angle: degrees, clockwise from the x axis
  int columns = 0, rows = 0;                   // of pixels above half white
};
Moments moments(const Frame& f, int x0, int y0) {
  Moments m;
  double sx = 0, sy = 0;
  for (int y = y0; y < y0 + HALF; ++y)
    for (int x = x0; x < x0 + HALF; ++x) {
      const double w = f(x, y);
      m.mass += w;
      sx += w * (x + 0.5);
      sy += w * (y + 0.5);
    }
  if (m.mass <= 0) return m;
  m.cx = sx / m.mass;
  m.cy = sy / m.mass;
  double xx = 0, yy = 0, xy = 0;
  for (int y = y0; y < y0 + HALF; ++y)
    for (int x = x0; x < x0 + HALF; ++x) {
      const double w = f(x, y), dx = x + 0.5 - m.cx, dy = y + 0.5 - m.cy;
      xx += w * dx * dx;
      yy += w * dy * dy;
      xy += w * dx * dy;
    }
  m.angle = 0.5 * std::atan2(2 * xy, xx - yy) * 180 / M_PI;
  for (int x = x0; x < x0 + HALF; ++x)
    for (int y = y0; y < y0 + HALF; ++y)
      if (f(x, y) >= 128) {
        ++m.columns;
        break;
      }
  for (int y = y0; y < y0 + HALF; ++y)
    for (int x = x0; x < x0 + HALF; ++x)
      if (f(x, y) >= 128) {
        ++m.rows;
        break;
      }
  return m;
}

// Each check keeps its first few differences and counts the rest.
struct Findings {
  std::ostringstream text;
  int count = 0;
  void add(const std::string& what, int frame, const std::string& line) {
    if (count++ < 12) text << "  " << what << ", frame " << frame << ": " << line << "\n";
  }
  std::string str() const {
    return text.str() + (count > 12 ? "  and " + std::to_string(count - 12) + " more\n" : "");
  }
};

std::string num(double x) {
  std::ostringstream s;
  s << x;
  return s.str();
}

// A white level at opacity a reads a x 255; each 8-bit step on the way (the alpha byte, the blend,
// the turn into full range or RGB) may round by a level.
constexpr double OPACITY_LEVELS = 3;
// A bar 40 by 8 pixels turned by the rotation filter: its moments give its angle within this.
constexpr double ANGLE_DEGREES = 1.5;

// Whether the 8-pixel dot read centred at `read` is where the overlay puts a dot centred at
// `centre`: its corner rounded to a pixel, then (on a 4:2:0 picture) down to an even one, so that
// its colour samples stay whole. A corner within a hair of a half may round either way.
bool placed(double read, double centre) {
  auto corner = [](double c) {
    return static_cast<double>(static_cast<long>(std::round(c)) & ~1L);
  };
  auto at = [&](double corner) { return std::fabs(read - 4 - corner) < 0.1; };
  const double c = centre - 4;
  return at(corner(c)) || (std::fabs(c - std::floor(c) - 0.5) < 1e-3 &&
                           at(corner(c + (c > std::round(c) ? 0.01 : -0.01))));
}

const timeline::Clip& clipOf(const timeline::Timeline& t, const std::string& id) {
  for (const auto& track : t.tracks)
    for (const auto& clip : track.clips)
      if (clip.id == id) return clip;
  throw std::runtime_error("no clip " + id);
}

// The picture properties on canvas frame k of a render, against the model.
void checkPicture(const Drawn& d, const timeline::Timeline& t, const Frame& f, int k,
                  const std::string& render, Findings& out) {
  auto inside = [&](const Layer& l) { return l.tin <= k && k < l.tout; };
  const std::string what = render;
  {
    double sum = 0;
    for (int y = 28; y < 36; ++y)
      for (int x = 28; x < 36; ++x) sum += f(x, y);
    const double level = sum / 64;
    const double want = inside(d.opacity)
                            ? 255 * std::clamp(timeline::sampleAnim(clipOf(t, "opacity").opacity,
                                                                    k - d.opacity.tin),
                                               0.0, 1.0)
                            : 0;
    if (std::fabs(level - want) > OPACITY_LEVELS)
      out.add(what + " opacity", k, "level " + num(level) + ", the model " + num(want));
  }
  {
    const Moments m = moments(f, HALF, 0);
    if (!inside(d.rotate)) {
      if (m.mass > 0) out.add(what + " rotate", k, "the bar shows outside its clip");
    } else {
      const double want = timeline::sampleAnim(clipOf(t, "rotate").rotate, k - d.rotate.tin);
      if (std::fabs(std::remainder(m.angle - want, 180.0)) > ANGLE_DEGREES)
        out.add(what + " rotate", k, "the bar at " + num(m.angle) + "°, the model " + num(want));
    }
  }
  {
    const Moments m = moments(f, 0, HALF);
    const double want =
        inside(d.scale)
            ? std::max(
                  2.0,
                  timeline::sampleAnim(clipOf(t, "scale").transform->scale, k - d.scale.tin) * SIDE)
            : 0;
    if (std::fabs(m.columns - want) > 1.5 || std::fabs(m.rows - want) > 1.5)
      out.add(what + " scale", k,
              "a square of " + std::to_string(m.columns) + "x" + std::to_string(m.rows) +
                  ", the model's side " + num(want));
  }
  {
    const Moments m = moments(f, HALF, HALF);
    if (!inside(d.position)) {
      if (m.mass > 0) out.add(what + " position", k, "the dot shows outside its clip");
    } else {
      const auto& p = *clipOf(t, "position").transform->position;
      const double x = timeline::sampleAnim(p.x, k - d.position.tin, 0.5) * SIDE;
      const double y = timeline::sampleAnim(p.y, k - d.position.tin, 0.5) * SIDE;
      if (!placed(m.cx, x) || !placed(m.cy, y))
        out.add(what + " position", k,
                "the dot at (" + num(m.cx) + ", " + num(m.cy) + "), the model (" + num(x) + ", " +
                    num(y) + ")");
    }
  }
}

// The volume over each canvas frame's length, against the least and most the model gives over it.
// The sound is scaled an audio frame (240 samples here) at a time, at that frame's start, so the
// span looked at reaches an audio frame (and the placement's rounding to a millisecond) back; the
// first and last 5 ms fade in and out against clicks.
void checkVolume(const Drawn& d, const timeline::Timeline& t, const std::string& pcm,
                 Findings& out) {
  const Layer& l = d.volume;
  const auto& curve = clipOf(t, "volume").volume;
  const std::size_t samples = pcm.size() / sizeof(float);
  const int perFrame = SAMPLE_RATE / d.fps;
  // The sound may end a few samples before its clip's last frame does: silence after it.
  auto sampleAt = [&](std::size_t i) {
    if (i >= samples) return 0.0;
    float s;
    std::memcpy(&s, pcm.data() + i * sizeof(float), sizeof s);
    return static_cast<double>(s);
  };
  for (int k = l.tin; k < l.tout; ++k) {
    const std::size_t first = static_cast<std::size_t>(k) * perFrame;
    double square = 0;
    for (int i = 0; i < perFrame; ++i) square += sampleAt(first + i) * sampleAt(first + i);
    const double gain = std::sqrt(square / perFrame) / (TONE_PEAK / std::sqrt(2.0));
    // The span in clip frames, and the model's least and most over it (a curve's extremes lie on
    // its keys or the span's ends; a hold's old value holds up to its next key).
    const double a = k - l.tin - (0.006 * d.fps), b = k + 1 - l.tin + 0.001 * d.fps;
    double lo = INFINITY, hi = -INFINITY;
    auto take = [&](double at) {
      const double v = timeline::sampleAnim(curve, at);
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    };
    take(a);
    take(b);
    for (const Json& key : l.keys)
      if (const int kt = key["t"].get<int>(); kt > a && kt < b) {
        take(kt);
        take(kt - 1e-6);
      }
    if (k == l.tin || k == l.tout - 1) lo = 0;
    constexpr double SLACK = 0.02;
    if (gain < lo - SLACK || gain > hi + SLACK)
      out.add("export volume", k,
              "gain " + num(gain) + ", the model " + num(lo) + " to " + num(hi));
  }
}

class ExportCurves : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ =
        new fs::path(fs::temp_directory_path() / ("rk_export_curves_" + std::to_string(getpid())));
    fs::create_directories(*dir_);
    const std::string tone = "sine=f=600:r=48000:d=40,volume=" + std::to_string(TONE_PEAK * 8);
    testing::FfmpegRun made = runFfmpeg(
        {"-y",        "-v",   "error", "-filter_complex", pictures(1, 1), "-map",     "[white]",
         "white.png", "-map", "[bar]", "bar.png",         "-f",           "lavfi",    "-i",
         tone,        "-map", "0:a",   "-frame_size",     "240",          "tone.flac"},
        *dir_);
    ASSERT_EQ(made.code, 0) << made.err;
  }
  // A white picture and a black one crossed by a white bar 40 by 8 pixels, `frames` of each.
  static std::string pictures(int fps, int frames) {
    return "color=c=white:s=64x64:r=" + std::to_string(fps) +
           ",trim=end_frame=" + std::to_string(frames) +
           ",split[white][b];[b]drawbox=c=black:t=fill,drawbox=x=12:y=28:w=40:h=8:c=white:t=fill"
           "[bar]";
  }
  // The two pictures as videos at the canvas rate, long enough for any clip drawn, made once.
  static std::string madeVideos(int fps) {
    const std::string rate = std::to_string(fps);
    if (fs::exists(*dir_ / ("bar_" + rate + ".mp4"))) return "";
    std::vector<std::string> make = {"-y", "-v", "error", "-filter_complex",
                                     pictures(fps, VIDEO_FRAMES)};
    for (const char* name : {"white", "bar"})
      make.insert(make.end(),
                  {"-map", "[" + std::string(name) + "]", "-c:v", "libx264", "-preset", "ultrafast",
                   "-qp", "0", "-pix_fmt", "yuv420p", std::string(name) + "_" + rate + ".mp4"});
    testing::FfmpegRun made = runFfmpeg(make, *dir_);
    return made.code == 0 ? "" : "  the videos were not made: " + made.err + "\n";
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
  }

  // Runs a plan in a folder of its own: its standard output, or nothing with why it failed added
  // to `failed`.
  static std::optional<std::string> runPlan(const RenderPlan& plan, const fs::path& work,
                                            std::string& failed) {
    fs::create_directories(work);
    std::ofstream(work / plan.graphFile.name) << plan.graphFile.content;
    testing::FfmpegRun r = runFfmpeg(plan.args, work);
    if (r.code != 0) {
      failed += "  the run failed: " + r.err.substr(0, 600) + "\n";
      return std::nullopt;
    }
    return std::move(r.out);
  }

  // Exports the timeline losslessly (the pictures at -qp 0, the sound as PCM) and plays it from
  // frame d.from; what differs from the model, "" when nothing does.
  static std::string check(const Drawn& d) {
    const timeline::Timeline t = timeline::readTimelineText(timelineText(d, *dir_));
    const int length = d.length();
    std::string failed = madeVideos(d.fps);
    Findings found;
    const fs::path work = *dir_ / "work";

    ExportOptions options;
    options.preset = "ultrafast";
    RenderPlan plan = buildRenderCommand(t, "out.mov", options);
    plan.args.insert(plan.args.end() - 1, {"-qp", "0"});
    auto codec = std::find(plan.args.begin(), plan.args.end(), "aac");
    if (codec != plan.args.end()) *codec = "pcm_s16le";
    if (runPlan(plan, work, failed)) {
      testing::FfmpegRun pictures = runFfmpeg({"-v", "error", "-i", "out.mov", "-map", "0:v", "-f",
                                               "rawvideo", "-pix_fmt", "gray", "pipe:1"},
                                              work);
      testing::FfmpegRun sound = runFfmpeg(
          {"-v", "error", "-i", "out.mov", "-map", "0:a", "-ac", "1", "-f", "f32le", "pipe:1"},
          work);
      const std::size_t frameBytes = SIDE * SIDE;
      if (pictures.out.size() != frameBytes * length)
        failed += "  the export has " + std::to_string(pictures.out.size() / frameBytes) +
                  " frames for " + std::to_string(length) + "\n";
      for (int k = 0; k < length && (k + 1) * frameBytes <= pictures.out.size(); ++k)
        checkPicture(d, t, Frame{pictures.out, k * frameBytes, 1, 0}, k, "export", found);
      checkVolume(d, t, sound.out, found);
    }
    fs::remove_all(work);

    ExportOptions playback;
    playback.playback = ExportOptions::Playback{d.from / double(d.fps), {SIDE, SIDE}};
    if (auto played = runPlan(buildRenderCommand(t, "", playback), work, failed)) {
      const std::size_t frameBytes = SIDE * SIDE * 4;
      if (played->size() != frameBytes * (length - d.from))
        failed += "  the playback from frame " + std::to_string(d.from) + " has " +
                  std::to_string(played->size() / frameBytes) + " frames for " +
                  std::to_string(length - d.from) + "\n";
      for (int k = d.from; k < length && (k - d.from + 1) * frameBytes <= played->size(); ++k)
        checkPicture(d, t, Frame{*played, (k - d.from) * frameBytes, 4, 1}, k,
                     "playback from " + std::to_string(d.from), found);
    }
    fs::remove_all(work);
    return failed + found.str();
  }

  static fs::path* dir_;
};

fs::path* ExportCurves::dir_ = nullptr;

TEST_F(ExportCurves, EveryFrameOfGeneratedCurvesIsTheModels) {
  for (unsigned seed : seeds()) {
    std::mt19937 rng(seed);
    const int rates[] = {24, 25, 30, 60};
    const Drawn d = draw(rng, rates[seed % 4]);
    EXPECT_EQ(check(d), "") << "seed " << seed << ", " << d.fps << " fps, played from frame "
                            << d.from << "; the timeline:\n"
                            << timelineText(d, "/media");
  }
}

}  // namespace rk::render::export_curves
