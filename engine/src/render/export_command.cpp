#include "render/export_command.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "render/alpha_stage.h"
#include "render/anim_expr.h"
#include "render/caption_bands.h"
#include "render/colour_conform.h"
#include "render/frame_time.h"
#include "render/json_read.h"
#include "render/layer_conform.h"
#include "render/reader_sharing.h"
#include "render/sound_readers.h"
#include "render/subtitle_files.h"
#include "timeline/document_json.h"
#include "timeline/helpers.h"

namespace rk::render {

namespace tl = rk::timeline;

namespace {

constexpr const char* GRAPH_FILE = "filter_graph.txt";

// Threads each picture input's decoder runs. Left to ffmpeg, every input's decoder and every filter
// of the graph took a thread per core, and beside the encoder's own threads they crowded each
// other out: two decoder threads still decode a 1080p picture several times faster than the
// encoder takes it, and the graph's filters run in one thread (the main one, ahead of the
// encoder). The frames are the same either way; a three-layer 1080p export took 14 % less time,
// one scaled down for delivery 22 % less.
constexpr const char* DECODER_THREADS = "2";
constexpr const char* GRAPH_THREADS = "1";

// The encoder's settings for its threads on this many cores: none below four cores, else as many
// lookahead threads as half the cores (at most eight).
std::vector<std::string> encoderThreadArgs(unsigned cores) {
  // x264 decides frame types and its rate control's lookahead ahead of the frame threads, in
  // cores / 4 threads of its own: on four and six cores that was one thread, the busiest of the
  // encode, and the others waited for it. Half the cores cut a four-core export by 8 to 13 %, a
  // six-core one by 10 %; on two cores one thread does best.
  if (cores < 4) return {};
  return {"-x264-params", "lookahead-threads=" + std::to_string(std::min(8u, cores / 2))};
}

std::string f6(double x) {
  return fixed(x, 6);
}
std::string f4(double x) {
  return fixed(x, 4);
}
std::string f2(double x) {
  return fixed(x, 2);
}

int even(double n) {
  return std::max(2, static_cast<int>(roundHalfUp(n / 2)) * 2);
}

std::string join(const std::vector<std::string>& parts, const std::string& sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? sep : "") + parts[i];
  return out;
}

// Inputs always go through the file protocol: a reference that did not resolve to a path must not
// open a network address or one of ffmpeg's composite protocols.
std::string inputPath(const std::string& path) {
  return "file:" + path;
}

std::string clipIdOf(const PlanClip& pc) {
  const std::string* id = textAt(pc.clipRef, "id");
  return id ? *id : "?";
}

// What a video layer needs of its source's reader, in source seconds: the read must reach back to
// `wantedSec` (with the key frame there, when the container needs one) and on to `endSec`.
struct VideoWish {
  std::string path;
  std::optional<SourceReading> reading;
  double wantedSec = 0, endSec = 0;
  // The window of source time the clip shows, and whether it holds every frame the clip shows, all
  // of them in the source.
  double windowEndSec = 0;
  bool coversClip = false;
};

struct Layer {
  int input = 0;
  int order = 0;
  double tin = 0, tout = 0;
  int x = 0, y = 0, w = 0, h = 0;
  std::string fit;
  double speed = 1;
  double leadIn = 0, hold = 0;
  const PlanClip* clip = nullptr;
  bool centre = false;
  std::string posX, posY, sizeW, sizeH;
  bool animatedSize = false;
  int boxW = 0, boxH = 0;         // the frame every size of an animated scale is padded into
  std::vector<std::string> look;  // grade then effect filters
  std::optional<GlowLook> glow;
  // Set when the layer's only transparency is its incoming transition: the canvas frame from which
  // on it is opaque. Its frames from then on are laid over the picture without an alpha plane, as
  // a plain copy instead of a blend.
  std::optional<long long> opaqueFrom;
  bool still = false;
  // Its canvas frames: lead-in, its own and hold.
  LayerFrames frames;
  // The matrix the composite is coded with ("bt709" or "bt601"): every stage that turns RGB into
  // YUV here names it, where left to itself it would code BT.601 whatever the tags say.
  std::string matrix;
  // For a video: how its source is coded, when it is known.
  std::optional<SourceColour> source;
  // Playback from inside the clip: its frames before that time are not read, and those read keep
  // the timestamps they have in the whole run.
  bool cut = false;
  long long playbackFrom = 0;
  // For a video: how its input is read, and where its source window starts (seconds).
  VideoRead read;
  double windowSec = 0;
  // For a video: what its read needs, before its reader is settled (reader_sharing.h).
  VideoWish wish;
  // The stream its pictures come from: its input's, or its share of a reader's.
  std::string feed;
};

struct AudioRecord {
  int input = 0;
  double tin = 0;
  Json volume;
  double fadeIn = 0, fadeOut = 0;
  double tempo = 1;
  double span = 0;
  bool loop = false;
  double loopSpeed = 1;
  double sourceSpan = 0;
  Json effects;
  // Its window on its source, how the source is timed, and its sample rate where known.
  std::string path;
  std::optional<SourceReading> reading;
  double sourceIn = 0, sourceOut = 0;
  std::optional<int> rate;
  // The read's own first filters: the source's sound on its picture's clock from the clip's start.
  std::vector<std::string> read;
  // The stream its chain starts from: its input's, or its stretch of a reader it shares.
  std::string feed;
};

struct Band {
  int order = 0;
  std::vector<CaptionSpec> lines;
  // The canvas frames each line shows on, first and one past the last.
  std::vector<std::pair<long long, long long>> frames;
};

bool isImageClip(const PlanClip& pc) {
  if (pc.kind == "image") return true;
  const std::string* kind = textAt(pc.clipRef, "kind");
  if (kind && (*kind == "video" || *kind == "audio" || *kind == "text")) return false;
  const std::string* ref = textAt(pc.clipRef, "media_ref");
  return ref && tl::detectKind(*ref) == "image";
}

double speedOf(const Json& clip) {
  auto s = numberAt(clip, "speed");
  return s && *s > 0 ? *s : 1;
}

// The layer's placement: a static box from the transform at the clip's start, or a centre that
// follows the curves when any of them is keyframed.
void placeLayer(Layer& layer, const Json& clip, int W, int H, int fps) {
  const Json& transform = at(clip, "transform");
  const Json& pos = at(transform, "position");
  const Json& scale = at(transform, "scale");
  const Json& hScale = at(transform, "scale_x").is_null() ? scale : at(transform, "scale_x");
  const Json& vScale = at(transform, "scale_y").is_null() ? scale : at(transform, "scale_y");

  bool hasBox = pos.is_object() || !scale.is_null() || !at(transform, "scale_x").is_null() ||
                !at(transform, "scale_y").is_null();
  layer.x = 0;
  layer.y = 0;
  layer.w = W;
  layer.h = H;
  if (hasBox) {
    double cx = sampleCurve(at(pos, "x"), 0, 0.5), cy = sampleCurve(at(pos, "y"), 0, 0.5);
    double s = sampleCurve(scale, 0, 1);
    double sx = sampleCurve(at(transform, "scale_x"), 0, s);
    double sy = sampleCurve(at(transform, "scale_y"), 0, s);
    layer.w = even(sx * W);
    layer.h = even(sy * H);
    layer.x = static_cast<int>(roundHalfUp(cx * W - layer.w / 2.0));
    layer.y = static_cast<int>(roundHalfUp(cy * H - layer.h / 2.0));
  }
  layer.centre = isKeyframed(at(pos, "x")) || isKeyframed(at(pos, "y")) || isKeyframed(hScale) ||
                 isKeyframed(vScale);
  if (layer.centre) {
    layer.posX = compileFrameCurve(at(pos, "x"), "t", layer.tin, fps, W, 0.5);
    layer.posY = compileFrameCurve(at(pos, "y"), "t", layer.tin, fps, H, 0.5);
  }
  layer.animatedSize = isKeyframed(hScale) || isKeyframed(vScale);
  if (layer.animatedSize) {
    // The size stage runs on the canvas frames (after the timing), so "t" is the canvas time.
    layer.sizeW = compileFrameCurve(hScale, "t", layer.tin, fps, W, 1);
    layer.sizeH = compileFrameCurve(vScale, "t", layer.tin, fps, H, 1);
    // A curve's extremes lie on its keys, so the largest key holds every size it takes.
    layer.boxW = even(curveMax(hScale, 1) * W);
    layer.boxH = even(curveMax(vScale, 1) * H);
  }
}

AlphaLook alphaLookOf(const Layer& L, int fps) {
  const PlanMedia& m = L.clip->media;
  const Json& fade = at(L.clip->clipRef, "fade");
  AlphaLook look;
  look.tin = L.tin;
  look.tout = L.tout;
  look.leadIn = L.leadIn;
  look.rotate = m.rotate;
  look.opacity = m.opacity;
  look.transition = L.clip->transition;
  look.fadeIn = std::max(0.0, numberAt(fade, "in").value_or(0)) / fps;
  look.fadeOut = std::max(0.0, numberAt(fade, "out").value_or(0)) / fps;
  look.fps = fps;
  look.madeFrom = L.playbackFrom;
  return look;
}

// What the layer's conform stage works from (layer_conform.h).
ConformSpec conformSpecOf(const Layer& L, int fps) {
  ConformSpec spec;
  spec.frames = L.frames;
  spec.fps = fps;
  spec.speed = L.speed;
  spec.still = L.still;
  if (L.cut) spec.playbackFrom = L.playbackFrom;
  spec.read = L.read;
  spec.windowSec = L.windowSec;
  return spec;
}

// The stage that makes the source's pictures square-sampled, coded as the composite is. Fitted by
// the picture's display size: an anamorphic frame (720x576 with 64:45 samples, shown 1024x576) is
// widened to it before the sample aspect is made square.
std::string squareSamples(const Layer& L) {
  if (L.still) return "scale=w='round(iw*sar)':h=ih" + pictureCoding(L.matrix) + ",setsar=1";
  const Recoding recode = sourceRecoding(L.source, L.matrix);
  return recode.before + "scale=w='round(iw*sar)':h=ih" + recode.inside + ",setsar=1";
}

// The stages that place a layer's pictures in its box: its crop and flips, then its fit, a cover
// fill cut to the box or a contained picture with the transparent bars around it in `bars`. An
// animated size is fitted later (layerChain).
struct Placement {
  std::vector<std::string> filters;
  std::optional<std::string> bars;
};

Placement placementOf(const Layer& L) {
  const PlanMedia& m = L.clip->media;
  Placement p;
  const PlanCrop& c = m.crop;
  if (c.left > 0 || c.right > 0 || c.top > 0 || c.bottom > 0)
    p.filters.push_back("crop=iw*" + f6(1 - c.left - c.right) + ":ih*" + f6(1 - c.top - c.bottom) +
                        ":iw*" + f6(c.left) + ":ih*" + f6(c.top));
  if (m.flipH) p.filters.push_back("hflip");
  if (m.flipV) p.filters.push_back("vflip");
  if (L.animatedSize) return p;
  const std::string box = std::to_string(L.w) + ":" + std::to_string(L.h);
  if (m.fit == "cover") {
    p.filters.push_back("scale=" + box + ":force_original_aspect_ratio=increase");
    p.filters.push_back("crop=" + box);
  } else {
    p.filters.push_back("scale=" + box + ":force_original_aspect_ratio=decrease");
    p.bars = "pad=" + box + ":(ow-iw)/2:(oh-ih)/2:color=black@0";
  }
  return p;
}

// Everything a plainly drawn video's pictures go through but their timing: square samples, then
// their placement, bars included.
std::vector<std::string> plainDrawing(const Layer& L) {
  const Placement p = placementOf(L);
  std::vector<std::string> f = {squareSamples(L)};
  f.insert(f.end(), p.filters.begin(), p.filters.end());
  if (p.bars) f.push_back(*p.bars);
  return f;
}

void layerChain(const Layer& L, std::size_t i, int fps, std::vector<std::string>& graph) {
  const PlanMedia& m = L.clip->media;
  std::vector<std::string> f;
  // A still's input is read for its first picture only (an animated GIF shows its first frame, as
  // the preview does), which the conform stage repeats for the layer's frames.
  const Conform conform = conformLayer(conformSpecOf(L, fps));
  // A still's one picture is taken before its samples are made square, and a video's frames are
  // timed and cut to its own: those its read brings before them (from a key frame) go before any
  // pixel is touched.
  std::string head = "[" + L.feed + "]";
  for (const std::string& h : conform.head) head += h + ",";
  f.push_back(head + squareSamples(L));
  const Placement placement = placementOf(L);
  f.insert(f.end(), placement.filters.begin(), placement.filters.end());
  // An animated size: each frame takes its own size, then is padded, centred and transparent, into
  // one fixed box: the rotation, the expressions, the blur and the blends after this stage keep the
  // size they were set up with and would cut or smear frames that change size. It runs on the
  // canvas's frames, after the timing, so that every frame takes the size of its own time: before
  // it, a slowed clip's repeated source frames (or a source slower than the canvas) kept the size
  // of the frame they repeat. A cover fill is cut to the box's shape once, at the largest size, and
  // each frame is that picture at its own size.
  std::vector<std::string> sized;
  if (L.animatedSize) {
    std::string box = std::to_string(L.boxW) + ":" + std::to_string(L.boxH);
    std::string size =
        "w='max(2,round((" + L.sizeW + ")/2)*2)':h='max(2,round((" + L.sizeH + ")/2)*2)'";
    if (m.fit == "cover") {
      f.push_back("scale=" + box + ":force_original_aspect_ratio=increase");
      f.push_back("crop=" + box);
      sized.push_back("scale=" + size + ":eval=frame");
    } else {
      sized.push_back("scale=" + size +
                      ":force_original_aspect_ratio=decrease:force_divisible_by=2:eval=frame");
    }
    sized.push_back("format=yuva420p");
    sized.push_back("pad=w=" + std::to_string(L.boxW) + ":h=" + std::to_string(L.boxH) +
                    ":x=(ow-iw)/2:y=(oh-ih)/2:color=black@0:eval=frame");
  }
  const std::optional<std::string>& bars = placement.bars;
  const std::vector<std::string>& timing = conform.tail;

  std::vector<std::string> alpha = alphaStage(alphaLookOf(L, fps));
  std::string n = std::to_string(i);
  if (L.opaqueFrom) {
    // Two branches of the picture, each with the source's own alpha (a PNG's transparent parts
    // stay transparent): the transition's, cut short after it and given the transition's alpha,
    // and the rest's, laid over as it is, whose bars are transparent over the black canvas. The
    // pad only places pixels and the timing filters only pick frames, so each can run on either
    // side of the other.
    graph.push_back(join(f, ",") + ",format=yuva420p,split=2[v" + n + "t][v" + n + "r]");
    std::vector<std::string> fade = timing;
    fade.push_back(framesBefore(*L.opaqueFrom));
    fade.push_back(alpha.front());
    if (bars) fade.push_back(*bars);
    fade.insert(fade.end(), alpha.begin() + 1, alpha.end());
    graph.push_back("[v" + n + "t]" + join(fade, ",") + "[v" + n + "]");
    graph.push_back("[v" + n + "r]" + (bars ? *bars + "," : "") + join(timing, ",") + "[v" + n +
                    "o]");
    return;
  }
  if (bars) f.push_back(*bars);
  f.insert(f.end(), timing.begin(), timing.end());
  f.insert(f.end(), sized.begin(), sized.end());
  for (const std::string& look : codedLooks(L.look, L.matrix)) f.push_back(look);
  if (L.glow) {
    std::string g = "g" + n;
    graph.push_back(join(f, ",") + "[" + g + "]");
    graph.push_back("[" + g + "]split=2[" + g + "a][" + g + "b]");
    graph.push_back("[" + g + "b]lutyuv=y='if(gt(val,200),val,16)':u=128:v=128,gblur=sigma=" +
                    f4(L.glow->sigma) + "[" + g + "bl]");
    graph.push_back("[" + g + "a][" + g +
                    "bl]blend=c0_mode=screen:c0_opacity=" + f4(L.glow->opacity) + "[" + g + "o]");
    graph.push_back("[" + g + "o]" + (alpha.empty() ? "null" : join(alpha, ",")) + "[v" + n + "]");
  } else {
    for (const std::string& a : alpha) f.push_back(a);
    graph.push_back(join(f, ",") + "[v" + n + "]");
  }
}

// When a layer may be laid over the picture without blending after its incoming transition: it
// is drawn normally, nothing but the transition makes it transparent, and its filters cannot
// either. A contained picture's bars stay transparent for the whole clip; opaque black bars give
// the same frame only where nothing but the black canvas lies under the layer after the cut.
std::optional<long long> opaqueFromOf(const std::vector<Layer>& layers, std::size_t i, int fps,
                                      bool captionsBelow) {
  const Layer& L = layers[i];
  const auto& tr = L.clip->transition;
  if (!tr || L.clip->media.blend != "normal" || L.glow || !L.look.empty() || L.animatedSize)
    return std::nullopt;
  // Nothing but the transition in the alpha stage.
  AlphaLook rest = alphaLookOf(L, fps);
  rest.transition.reset();
  if (!alphaStage(rest).empty()) return std::nullopt;
  // The frame after the transition's last one (its window holds the frame at its end, where
  // every kind has reached full opacity).
  const long long cut = frameAt(L.tin - L.leadIn + tr->durSec, fps) + 1;
  const long long end = frameAt(L.tout + L.hold, fps);
  if (!(cut < end)) return std::nullopt;
  if (L.clip->media.fit != "cover") {
    if (captionsBelow) return std::nullopt;
    for (std::size_t j = 0; j < i; ++j)
      if (frameAt(layers[j].tin - layers[j].leadIn, fps) < end &&
          frameAt(layers[j].tout + layers[j].hold, fps) > cut)
        return std::nullopt;
  }
  return cut;
}

// Whether a layer's frames keep the size it is drawn at: a custom effect may change it.
bool keepsItsSize(const Layer& L) {
  const Json& effects = L.clip->media.effects;
  if (!effects.is_array()) return true;
  return std::none_of(effects.begin(), effects.end(), [](const Json& e) {
    const std::string* type = textAt(e, "type");
    return type && *type == "custom";
  });
}

// An overlay takes a frame of each of its inputs before it lays its first picture, so a playing
// run read every layer, from the key frame before its first picture up to that picture, before it
// showed anything: on a timeline of hundreds of cuts, seconds. A stream that starts a second or
// more into a playing run is led in by transparent stand-ins about half a second apart, on canvas
// frames, the last one such step before its first frame. Its overlay takes them in its place and
// lays none of them (its window has not begun), and asks the stream's reader for a picture about
// half a second before it is shown. `stream` holds frames of w x h stamped on canvas frames from
// `first` on; so does the stream returned. An export gets its streams as they are: it waits for no
// first picture.
long long standInStep(int fps) {
  return (fps + 1) / 2;
}

std::string ledIn(const std::string& stream, long long first, std::optional<long long> playingFrom,
                  int w, int h, int fps, std::vector<std::string>& graph) {
  if (!playingFrom) return stream;
  const long long step = standInStep(fps);
  // The join below takes the stand-ins' length from their spacing, which needs two of them.
  const long long standIns = (first - *playingFrom) / step;
  if (standIns < 2) return stream;
  const std::string label = "li" + stream, rate = std::to_string(fps),
                    shift = std::to_string(first - standIns * step);
  // Ended half a step after the last stand-in starts, whatever the rounding of its time.
  graph.push_back("color=c=black@0:s=" + std::to_string(w) + "x" + std::to_string(h) +
                  ":r=" + rate + "/" + std::to_string(step) +
                  ":d=" + f6((standIns - 0.5) * step / fps) + "[" + label + "s]");
  graph.push_back("[" + stream + "]setsar=1,setpts=PTS-round(" + std::to_string(first) + "/(" +
                  rate + "*TB))[" + label + "z]");
  // The join lays the stream on from the stand-ins' end; both then go back to canvas frames.
  graph.push_back("[" + label + "s][" + label + "z]concat=n=2:v=1:a=0,setpts=PTS+round(" + shift +
                  "/(" + rate + "*TB)),settb=1/" + rate + "[" + label + "]");
  return label;
}

// Lays layer i over the running picture; returns the new running label.
// `canvasSrc` is the options of a `color` source that covers the run.
std::string overlayLayer(const Layer& L, std::size_t i, int fps, const std::string& running,
                         const std::string& canvasSrc, std::optional<long long> playingFrom,
                         std::vector<std::string>& graph) {
  std::string n = std::to_string(i);
  std::string x, y;
  if (L.centre) {
    x = "'round((" + L.posX + ")-overlay_w/2)'";
    y = "'round((" + L.posY + ")-overlay_h/2)'";
  } else {
    x = std::to_string(L.x);
    y = std::to_string(L.y);
  }
  const double from = L.tin - L.leadIn, to = L.tout + L.hold;
  const std::string window = frameWindow(from, to, fps);
  std::string current = running;

  const auto& tr = L.clip->transition;
  if (tr && (tr->kind == "dip-to-black" || tr->kind == "dip-to-white")) {
    graph.push_back(dipFlashSource(*tr, from, canvasSrc, fps, L.playbackFrom) + "[dip" + n + "]");
    graph.push_back("[" + current + "][dip" + n + "]overlay=x=0:y=0:enable='" +
                    frameWindow(from, L.tin + L.leadIn, fps) + "':eof_action=pass[dipov" + n + "]");
    current = "dipov" + n;
  }

  // The layer's own pictures, led in when it starts well into a playing run.
  auto pictures = [&](const std::string& stream) {
    if (!keepsItsSize(L)) return stream;
    return ledIn(stream, L.frames.first, playingFrom, L.animatedSize ? L.boxW : L.w,
                 L.animatedSize ? L.boxH : L.h, fps, graph);
  };
  const std::string& blend = L.clip->media.blend;
  if (blend == "normal" && L.opaqueFrom) {
    const std::string first = frameEdge(frameAt(from, fps), fps);
    const std::string cut = frameEdge(*L.opaqueFrom, fps);
    const std::string last = frameEdge(frameAt(to, fps), fps);
    graph.push_back("[" + current + "][" + pictures("v" + n) + "]overlay=x=" + x + ":y=" + y +
                    ":enable='between(t," + first + "," + cut + ")':eof_action=pass[ovt" + n + "]");
    graph.push_back("[ovt" + n + "][" + pictures("v" + n + "o") + "]overlay=x=" + x + ":y=" + y +
                    ":enable='between(t," + cut + "," + last + ")':eof_action=pass[ov" + n + "]");
  } else if (blend == "normal") {
    graph.push_back("[" + current + "][" + pictures("v" + n) + "]overlay=x=" + x + ":y=" + y +
                    ":enable='" + window + "':eof_action=pass[ov" + n + "]");
  } else {
    std::string mode = blend == "add" ? "addition" : blend;
    std::string b = "bl" + n;
    // Both sides are blended in planar RGB: the blend filter has no packed RGB, and in YUV its
    // formulas mix luma and chroma as plain numbers (grey multiplied turned green).
    const std::string intoRgb = blendIntoRgb(L.matrix);
    graph.push_back("[" + current + "]split=2[" + b + "ca][" + b + "cb]");
    // The layer is placed on a transparent canvas in its own 4:2:0 format, which takes no
    // conversion.
    graph.push_back("color=c=black@0:" + canvasSrc + ",format=yuva420p[" + b + "ct]");
    graph.push_back("[" + b + "ct][" + pictures("v" + n) + "]overlay=x=" + x + ":y=" + y +
                    ":enable='" + window + "':shortest=0:eof_action=pass[" + b + "top]");
    graph.push_back("[" + b + "top]" + intoRgb + "[" + b + "taf]");
    graph.push_back("[" + b + "ca]" + intoRgb + "[" + b + "caf]");
    // The result keeps the layer's own alpha, which masks it where it is laid over the picture:
    // the picture below is opaque, so the lesser of the two alphas (the fourth plane) is the
    // layer's.
    graph.push_back("[" + b + "caf][" + b + "taf]blend=c0_mode=" + mode + ":c1_mode=" + mode +
                    ":c2_mode=" + mode + ":c3_mode=darken:shortest=1," + blendOutOfRgb(L.matrix) +
                    "[" + b + "brg]");
    graph.push_back("[" + b + "cb][" + b + "brg]overlay=x=0:y=0:eof_action=pass[ov" + n + "]");
  }
  return "ov" + n;
}

// A layer that may be laid over the picture as one of a sequence: drawn normally at a fixed place,
// with no transition of its own, and making exactly the frames its overlay window holds.
bool sequenceable(const Layer& L, int fps) {
  return L.clip->media.blend == "normal" && !L.clip->transition && !L.centre && !L.cut &&
         !L.opaqueFrom && frameAt(L.tin - L.leadIn, fps) == L.frames.first &&
         frameAt(L.tout + L.hold, fps) == L.frames.end;
}

// The pictures of the layers a reader serves in one sequence, timed by one stage
// (layer_conform.h), placed as each of them is. Returns the stream's label: a frame on every canvas
// frame of theirs, stamped with its number.
std::string sharedChain(const std::vector<Layer>& layers, const std::vector<std::size_t>& members,
                        int fps, std::vector<std::string>& graph) {
  std::vector<ConformSpec> specs;
  for (std::size_t m : members) specs.push_back(conformSpecOf(layers[m], fps));
  const Conform conform = conformShared(specs);
  const Layer& L = layers[members.front()];
  std::vector<std::string> f = conform.head;
  for (std::string& stage : plainDrawing(L)) f.push_back(std::move(stage));
  f.insert(f.end(), conform.tail.begin(), conform.tail.end());
  const std::string label = "vr" + std::to_string(members.front());
  graph.push_back("[" + L.feed + "]" + join(f, ",") + ",setsar=1[" + label + "]");
  return label;
}

// A layer of a sequence with its own chain, as a stream of the sequence: a frame on every canvas
// frame of its own, stamped with its number. Each member keeps its frame count even when its
// source gave it no picture at all (a window past the source's end): transparent frames, which
// show the picture below as its own overlay would, stand in for them, so nothing after it moves.
// The merge takes frames of one shape: the members' scalings may leave their samples a hair off
// square, which no overlay reads.
std::string memberStream(const Layer& L, std::size_t m, std::vector<std::string>& graph) {
  const std::string k = std::to_string(m);
  const std::string count = std::to_string(L.frames.end - L.frames.first);
  graph.push_back("[v" + k + "]setsar=1,tpad=stop_mode=add:stop=" + count +
                  ":color=black@0,trim=end_frame=" + count + ",setpts=N+" +
                  std::to_string(L.frames.first) + "[vq" + k + "]");
  return "vq" + k;
}

// Lays the layers of one sequence over the running picture with one overlay, from `streams` that
// between them hold a frame for every canvas frame of its layers, each stamped with its number:
// merged in time they make one stream, so each canvas frame passes one overlay for the whole
// sequence instead of one per layer. Each layer's own frames are the ones its own overlay would
// have laid, on the same frames and at the same place. Where the sequence passes a transition's
// layer laid alone, transparent frames fill its frames: the overlay would otherwise hold the last
// picture before them, and it decides whether to lay that picture by the time of the frame it
// took last from either input, which may be the first one after them. Returns the new running
// label.
std::string overlaySequence(const std::vector<Layer>& layers,
                            const std::vector<std::size_t>& members,
                            std::vector<std::string> streams, int fps, const std::string& running,
                            std::optional<long long> playingFrom, std::vector<std::string>& graph) {
  const std::string n = std::to_string(members.back());
  const Layer& L = layers[members.front()];
  const std::size_t readers = streams.size();
  std::vector<std::pair<long long, long long>> gaps;
  for (std::size_t k = 1; k < members.size(); ++k)
    if (layers[members[k - 1]].frames.end < layers[members[k]].frames.first)
      gaps.emplace_back(layers[members[k - 1]].frames.end, layers[members[k]].frames.first);
  if (!gaps.empty()) {
    // One source for every gap: its frames are references to one picture until picked.
    const std::string gap = "vgap" + n;
    graph.push_back("color=c=black@0:s=" + std::to_string(L.w) + "x" + std::to_string(L.h) +
                    ":r=" + std::to_string(fps) +
                    ":d=" + f6((gaps.back().second - gaps.front().first - 0.5) / fps) +
                    ",setpts=PTS+" + std::to_string(gaps.front().first) + ",select='" +
                    framesExpr(gaps, fps) + "'[" + gap + "]");
    streams.push_back(gap);
  }
  std::string sequence = streams.front();
  if (streams.size() > 1) {
    std::string inputs;
    for (const std::string& s : streams) inputs += "[" + s + "]";
    // The merge times its output in microseconds: back on the canvas's time base.
    sequence = "vs" + n;
    graph.push_back(inputs + "interleave=nb_inputs=" + std::to_string(streams.size()) +
                    ",settb=1/" + std::to_string(fps) + "[" + sequence + "]");
  }
  // A sequence read by more than two readers is read from the run's start: led in, it would have
  // all of them decode up to their first pictures at once, late in the run, while it plays.
  if (readers <= 2 && std::all_of(members.begin(), members.end(),
                                  [&](std::size_t m) { return keepsItsSize(layers[m]); }))
    sequence = ledIn(sequence, L.frames.first, playingFrom, L.w, L.h, fps, graph);
  graph.push_back(
      "[" + running + "][" + sequence + "]overlay=x=" + std::to_string(L.x) +
      ":y=" + std::to_string(L.y) + ":enable='between(t," + frameEdge(L.frames.first, fps) + "," +
      frameEdge(layers[members.back()].frames.end, fps) + ")':eof_action=pass[ov" + n + "]");
  return "ov" + n;
}

// One input of the run, in the clips' order: a sound's or a still's, whose arguments are known at
// once, or a video layer's, whose read waits for its reader to be settled.
struct InputSlot {
  std::vector<std::string> args;
  std::optional<std::size_t> sound, layer;
};

// Whether layer j may follow layer `last` in one sequence: drawn as the sequence is, at its place
// and size, with no caption band between them.
bool continuesSequence(const std::vector<Layer>& layers, std::size_t last, std::size_t j,
                       const std::vector<Band>& bands, int fps) {
  const Layer &before = layers[last], &L = layers[j];
  return sequenceable(L, fps) && L.frames.first >= before.frames.end && L.x == before.x &&
         L.y == before.y && L.w == before.w && L.h == before.h &&
         std::none_of(bands.begin(), bands.end(),
                      [&](const Band& b) { return b.order > before.order && b.order < L.order; });
}

// The run's layers as they are laid, in overlay order: each sequence of cuts with one overlay, each
// other layer alone. A sequence is the layers after its first that each start on the frame where
// the one before ends, at its place and size, with no caption band between them: a cut list on a
// track. It goes on past a layer that comes in by a transition when that layer has ended by the
// time the next one starts: the transition's layer is laid alone after the whole sequence, which
// changes no frame (it lies over the layers before it, as it did, and beside those after it), and
// the sequence's readers serve its cuts on both sides.
using LayerRuns = std::vector<std::vector<std::size_t>>;

LayerRuns layerRuns(const std::vector<Layer>& layers, const std::vector<Band>& bands, int fps) {
  LayerRuns runs;
  for (std::size_t i = 0; i < layers.size();) {
    std::vector<std::size_t> sequence = {i}, between;
    std::size_t j = i + 1;
    if (sequenceable(layers[i], fps)) {
      while (j < layers.size()) {
        const std::size_t last = sequence.back();
        if (continuesSequence(layers, last, j, bands, fps) &&
            layers[j].frames.first == layers[last].frames.end) {
          sequence.push_back(j++);
          continue;
        }
        if (j + 1 < layers.size() && !sequenceable(layers[j], fps) &&
            continuesSequence(layers, last, j + 1, bands, fps) &&
            layers[j].frames.end <= layers[j + 1].frames.first) {
          between.push_back(j);
          sequence.push_back(j + 1);
          j += 2;
          continue;
        }
        break;
      }
    }
    runs.push_back(std::move(sequence));
    for (std::size_t t : between) runs.push_back({t});
    i = j;
  }
  return runs;
}

// Whether a layer's pictures can be timed with other clips' by one shared stage: a video of a
// sequence drawn plainly, whose window holds every frame it shows. Its placement then says all
// that is done to its pictures, and clips of one source share a reader only where it is the same.
std::optional<std::string> sharedDrawing(const Layer& L, int fps) {
  if (L.still || !L.wish.coversClip || L.animatedSize || !L.look.empty() || L.glow ||
      !alphaStage(alphaLookOf(L, fps)).empty())
    return std::nullopt;
  return join(plainDrawing(L), ",");
}

// The mix's streams, and the readers several clips of a stream share (sound_readers.h).
struct SoundPlan {
  std::vector<std::vector<std::size_t>> streams;
  // For each clip, the first clip of the reader its sound comes through: its own, unless shared.
  std::vector<std::size_t> readerOf;
  // Each shared reader by its first clip: its clips and their stretches, its read of their
  // windows, the sample rate it runs at, where its stamps start, and where each clip's segment of
  // its samples ends (its stretch's start is where it begins).
  struct Shared {
    SoundReader reader;
    SoundRead read;
    int rate = 0;
    long long stampFrom = 0;
    std::vector<long long> segmentEnds;
  };
  std::map<std::size_t, Shared> shared;
  // A clip after another in its stream, cut from a shared reader: how far the reader's stamps lie
  // from the canvas's samples at its start, how many samples it lasts in its stream, and whether
  // its segment may fall short of that.
  struct Cut {
    long long shift = 0, length = 0;
    bool padded = false;
  };
  std::map<std::size_t, Cut> cuts;
};

struct Inputs {
  std::vector<std::string> args;
  int count = 0;
  // The layers of each reader several of them share and draw alike, by its first one.
  std::map<std::size_t, std::vector<std::size_t>> shared;
  // The layers laid alone that take their pictures from such a reader, by its first one, in the
  // order it reaches them (`joinAlongside`).
  std::map<std::size_t, std::vector<std::size_t>> alongside;
};

// Where a source time lies on a reader's stamps, in microseconds, before its layers' timing: a
// stamp's source time is the stamp plus the read's `zeroUs`. Moved as far earlier as a stamp may
// lie off its grid point.
long long readerStampUs(const VideoRead& read, double sourceSec) {
  return std::llround(sourceSec * 1e6 - read.zeroUs - read.gridReachUs) - 1;
}

// A layer laid alone between a sequence's cuts (layerRuns: one that comes in by a transition)
// takes its pictures from the reader of the sequence's cut before it of the same source, where
// that reader passes its stretch on the way to a later cut of the sequence: the windows follow
// each other as a shared reader's do (reader_sharing.h), so the reader decodes the source once, in
// the order the canvas shows it, where a reader of its own decoded from the key frame before its
// stretch and held a decoder from the run's start. The layers a reader serves so take stretches
// of it that do not overlap, each one's window ending well before the next one's read must start.
void joinAlongside(const std::vector<Layer>& layers, const LayerRuns& runs,
                   std::vector<std::size_t>& readerOf,
                   std::map<std::size_t, std::vector<std::size_t>>& alongside) {
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const std::vector<std::size_t>& members = runs[r];
    if (members.size() < 2) continue;
    // The sequence's lone layers follow it in the runs, inside its span.
    for (std::size_t q = r + 1;
         q < runs.size() && runs[q].size() == 1 && runs[q][0] < members.back(); ++q) {
      const std::size_t t = runs[q][0];
      const Layer& T = layers[t];
      if (T.still || !T.wish.coversClip || !keepsItsSize(T)) continue;
      auto before = std::find_if(members.rbegin(), members.rend(), [&](std::size_t m) {
        return m < t && !layers[m].still && layers[m].wish.path == T.wish.path;
      });
      if (before == members.rend()) continue;
      const std::size_t reader = readerOf[*before];
      auto after = std::find_if(members.begin(), members.end(),
                                [&](std::size_t m) { return m > t && readerOf[m] == reader; });
      if (after == members.end()) continue;
      const double gap = T.windowSec - layers[*before].wish.windowEndSec;
      if (gap < -1e-6 || gap > READER_GAP_SEC ||
          T.wish.windowEndSec > layers[*after].windowSec + 1e-6)
        continue;
      std::vector<std::size_t>& joined = alongside[reader];
      if (!joined.empty() && layers[joined.back()].wish.windowEndSec + 0.05 > T.wish.wantedSec)
        continue;
      readerOf[t] = reader;
      joined.push_back(t);
    }
  }
}

// The pictures of a reader's layers laid alone: one more stream of the reader, cut just past the
// frame each one's window ends on (a slowed layer's last frame can show it), short of where the
// next one's read must start, each stretch to its layer (the first one's with the frames before it,
// which its timing drops). A layer lets go of its stream only once it has met its window's end,
// which its stretch ends on, so no layer ends the cut stream, and with it every later layer's,
// before its stretch is over. Nothing else takes the stream: a sink that meets no frame for a while
// is the first ffmpeg asks for more, and would have the reader decode far ahead of the canvas,
// piling its frames up for the sequence.
void feedAlongside(std::vector<Layer>& layers, const std::vector<std::size_t>& joined,
                   std::vector<std::string>& graph) {
  std::vector<std::string> points;
  std::string outputs;
  for (std::size_t k = 0; k < joined.size(); ++k) {
    Layer& T = layers[joined[k]];
    T.feed = "fa" + std::to_string(joined[k]);
    outputs += "[" + T.feed + "]";
    if (k + 1 < joined.size()) {
      // The frame on the window's end may be stamped up to the grid's reach later.
      const long long past =
          std::llround(T.wish.windowEndSec * 1e6 - T.read.zeroUs + T.read.gridReachUs) + 1;
      const double between = (T.wish.windowEndSec + layers[joined[k + 1]].wish.wantedSec) / 2;
      points.push_back(fixed(std::min(past, readerStampUs(T.read, between)) / 1e6, 6));
    }
  }
  const std::string input = std::to_string(layers[joined.front()].input) + ":v";
  if (points.empty()) {
    graph.push_back("[" + input + "]null" + outputs);
    return;
  }
  graph.push_back("[" + input + "]settb=AVTB,segment=timestamps=" + join(points, "|") + outputs);
}

// The inputs, in the clips' order, with every video layer's read settled. Within a sequence of
// cuts, a layer whose stretch follows an earlier layer's of the same source, drawn the same way, is
// read by that layer's reader (reader_sharing.h): one input from the first one's start to the last
// one's end, timed for all of them by one stage. Every other video has an input of its own.
Inputs settleInputs(const std::vector<InputSlot>& slots, std::vector<Layer>& layers,
                    std::vector<AudioRecord>& audio, const SoundPlan& sound, const LayerRuns& runs,
                    int fps, const ExportOptions& options, RenderPlan& out) {
  std::vector<std::size_t> readerOf(layers.size());
  for (const std::vector<std::size_t>& members : runs) {
    std::vector<SourceStretch> run;
    for (std::size_t m : members) {
      const Layer& L = layers[m];
      const std::optional<std::string> drawing =
          options.sharedReaders && members.size() > 1 ? sharedDrawing(L, fps) : std::nullopt;
      run.push_back({L.wish.path + "\n" + drawing.value_or(""), L.windowSec, L.wish.windowEndSec,
                     drawing.has_value()});
    }
    const std::vector<std::size_t> shared = shareReaders(run);
    for (std::size_t k = 0; k < shared.size(); ++k) readerOf[members[k]] = members[shared[k]];
  }
  Inputs in;
  if (options.sharedReaders) joinAlongside(layers, runs, readerOf, in.alongside);
  std::set<std::size_t> alongside;
  for (const auto& [reader, joined] : in.alongside) alongside.insert(joined.begin(), joined.end());
  std::map<std::size_t, std::vector<std::size_t>> readers;
  for (std::size_t m = 0; m < layers.size(); ++m)
    if (!layers[m].still) readers[readerOf[m]].push_back(m);

  for (const InputSlot& slot : slots) {
    if (slot.sound) {
      const std::size_t i = *slot.sound;
      if (sound.readerOf[i] != i) continue;
      const int input = in.count++;
      const auto shared = sound.shared.find(i);
      if (shared == sound.shared.end()) {
        audio[i].input = input;
        audio[i].feed = std::to_string(input) + ":a";
        in.args.insert(in.args.end(), slot.args.begin(), slot.args.end());
        continue;
      }
      for (std::size_t m : shared->second.reader.clips) {
        audio[m].input = input;
        audio[m].feed = "sa" + std::to_string(m);
      }
      const std::vector<std::string>& read = shared->second.read.input;
      in.args.insert(in.args.end(), read.begin(), read.end());
      in.args.insert(in.args.end(), {"-i", inputPath(audio[i].path)});
      continue;
    }
    Layer& L = layers[*slot.layer];
    if (L.still) {
      L.input = in.count++;
      L.feed = std::to_string(L.input) + ":v";
      in.args.insert(in.args.end(), slot.args.begin(), slot.args.end());
      continue;
    }
    if (readerOf[*slot.layer] != *slot.layer) continue;
    // The reader's first layer: its read reaches back as that one needs and on to the last one's
    // end.
    const std::vector<std::size_t>& members = readers[*slot.layer];
    const VideoWish& wish = L.wish;
    std::optional<double> keyFrame;
    if (wish.reading && needsKeyFrame(*wish.reading, wish.wantedSec)) {
      if (options.keyFrames) keyFrame = options.keyFrames(wish.path, wish.wantedSec);
      const KeyFrameQuestion question{wish.path, wish.wantedSec};
      if (!keyFrame && std::find(out.keyFrameQuestions.begin(), out.keyFrameQuestions.end(),
                                 question) == out.keyFrameQuestions.end())
        out.keyFrameQuestions.push_back(question);
    }
    const int input = in.count++;
    for (std::size_t m : members) {
      Layer& M = layers[m];
      M.input = input;
      M.feed = std::to_string(input) + ":v";
      M.read = planVideoRead(wish.reading, M.windowSec, wish.wantedSec,
                             layers[members.back()].wish.endSec, keyFrame);
    }
    std::vector<std::size_t> drawn;
    for (std::size_t m : members)
      if (!alongside.contains(m)) drawn.push_back(m);
    if (drawn.size() > 1) in.shared[*slot.layer] = drawn;
    in.args.insert(in.args.end(), {"-threads", DECODER_THREADS});
    if (L.read.seekSec) in.args.insert(in.args.end(), {"-ss", f6(*L.read.seekSec)});
    in.args.insert(in.args.end(), {"-to", f6(L.read.toSec), "-i", inputPath(wish.path)});
  }
  return in;
}

long long startMs(const AudioRecord& a) {
  return static_cast<long long>(roundHalfUp(a.tin * 1000));
}

// Where one clip's sound goes in its stream. First in its stream, it is delayed from the canvas's
// start with silence. After another clip, its samples are only stamped where that delay would put
// them (its start in whole milliseconds, on the nearest sample: at 44.1 kHz the delay's own count
// can be one sample earlier), and the join lays it after the one before: silence a clip of a cut
// list would otherwise carry from the canvas's start, through every filter of its own and the mix,
// for nothing. Every clip but the stream's last is padded or cut to end where the next one starts,
// on the same sample the next one's stamps start from.
struct SoundPlace {
  bool afterAnother = false;
  std::optional<long long> nextStartMs;
};

// The sample a clip's sound starts on in its stream at `rate`: its start in whole milliseconds, on
// the nearest sample, as its chain stamps it.
long long stampOf(long long ms, int rate) {
  return (ms * rate + 500) / 1000;
}

// A clip's fades on the canvas, in seconds: each one at least long enough to take the click off
// its edge. A fade out starts with the canvas at the earliest: one longer than the time to the
// clip's end asked the fade filter for a negative start, which failed the whole export.
struct SoundFades {
  double inStart = 0, in = 0, outStart = 0, out = 0;
};
SoundFades fadesOf(const AudioRecord& a) {
  const double declick = std::min(0.005, a.span / 2);
  const double out = std::min(std::max(a.fadeOut, declick), a.tin + a.span);
  return {a.tin, std::max(a.fadeIn, declick), std::max(0.0, a.tin + a.span - out), out};
}

void audioChain(const AudioRecord& a, std::size_t i, const SoundPlace& place,
                std::vector<std::string>& graph) {
  std::vector<std::string> f = a.read;
  if (a.loop) {
    f.push_back("aresample=48000");
    f.push_back("aloop=loop=-1:size=" +
                std::to_string(static_cast<long long>(roundHalfUp(a.sourceSpan * 48000))));
    for (const std::string& t : atempoChain(a.loopSpeed)) f.push_back(t);
    f.push_back("atrim=duration=" + f6(a.span));
    f.push_back("asetpts=PTS-STARTPTS");
  } else if (const std::vector<std::string> tempo = atempoChain(a.tempo); !tempo.empty()) {
    // The tempo filter holds back the last of its input until more comes: given silence after the
    // window it lets all of the window out (a second slowed from a third of one lost its last
    // 50 ms, a frame slowed so gave nothing), and the clip keeps its own length.
    f.push_back("apad=pad_dur=1");
    f.insert(f.end(), tempo.begin(), tempo.end());
    f.push_back("atrim=duration=" + f6(a.span));
  }
  const std::string ms = std::to_string(startMs(a));
  // In a join, a clip's place is the count of its samples, not the stamps they came with: a read
  // that met no sample gives silence without stamps, and a window too short for the tempo filter
  // gives no sample at all. Padded to its length, such a clip still fills its place, and every
  // clip after it in the stream stays on its own.
  const bool joined = place.afterAnother || place.nextStartMs;
  const std::string padded = "apad=whole_dur=" + f6(a.span);
  if (joined && (f.empty() || f.back() != padded)) f.push_back(padded);
  // Every later filter reads the canvas's time off the stamps either way, and works in the
  // delay's planar formats (the tempo before it too): the fades and the volume act on the same
  // samples.
  // At full level the volume filter only takes the samples to floating point, which a joined
  // clip's format can say with one filter fewer.
  const std::string level = f4(numberOf(a.volume).value_or(1));
  const bool asIs = place.afterAnother && !isKeyframed(a.volume) && level == f4(1);
  if (place.afterAnother) {
    f.push_back(asIs ? "aformat=sample_fmts=fltp"
                     : "aformat=sample_fmts=u8p|s16p|s32p|s64p|fltp|dblp");
    f.push_back("asetpts=N+round(" + ms + "*SR/1000)");
  } else {
    // `all` carries the delay to every channel: without it a 5.1 source kept only its first two
    // in step and played the other four early.
    f.push_back("adelay=" + ms + "|" + ms + ":all=1");
    if (joined) f.push_back("asetpts=N");
  }
  if (isKeyframed(a.volume))
    f.push_back("volume='" + compileCurve(a.volume, "t", a.tin) + "':eval=frame");
  else if (!asIs)
    f.push_back("volume=" + level);
  for (const std::string& e : audioEffectFilters(a.effects)) f.push_back(e);
  const SoundFades fades = fadesOf(a);
  if (fades.in > 0) f.push_back("afade=t=in:st=" + f6(fades.inStart) + ":d=" + f6(fades.in));
  if (fades.out > 0) f.push_back("afade=t=out:st=" + f6(fades.outStart) + ":d=" + f6(fades.out));
  if (place.nextStartMs) {
    f.push_back("apad");
    f.push_back("atrim=end=" + std::to_string(*place.nextStartMs) + "ms");
  }
  if (place.afterAnother) f.push_back("asetpts=PTS-STARTPTS");
  graph.push_back("[" + a.feed + "]" + join(f, ",") + "[a" + std::to_string(i) + "]");
}

// The chain of a clip after another in its stream, cut from a shared reader: the same level and
// fades on the same samples as its own chain's, with nothing to stamp. The fades find their
// samples on the reader's stamps, where the clip's first sample is its stretch's, and the clip
// lasts as long as its chain would in the join: its segment of the reader runs on into the
// samples after its stretch, which its fade out silences, or it is padded with silence. The
// stream is stamped again after the join.
void cutChain(const AudioRecord& a, std::size_t i, const SoundPlan::Cut& cut, int rate,
              std::vector<std::string>& graph) {
  std::vector<std::string> f;
  if (const std::string level = f4(numberOf(a.volume).value_or(1)); level != f4(1))
    f.push_back("volume=" + level);
  // A time written with six decimals falls on the sample it was written from, as ffmpeg rounds it.
  auto onReader = [&](double canvasSec) {
    return f6(double(sampleAt(canvasSec, rate) + cut.shift) / rate);
  };
  const SoundFades fades = fadesOf(a);
  f.push_back("afade=t=in:st=" + onReader(fades.inStart) + ":d=" + f6(fades.in));
  f.push_back("afade=t=out:st=" + onReader(fades.outStart) + ":d=" + f6(fades.out));
  if (cut.padded) f.push_back("apad=whole_len=" + std::to_string(cut.length));
  graph.push_back("[" + a.feed + "]" + join(f, ",") + "[a" + std::to_string(i) + "]");
}

// Whether a clip's sound may share a stream: its fade out, the last filter of its chain, silences
// everything after its end, and nothing in it reads the silence a delay would put before it or
// cuts its frames where that delay would (a keyframed volume takes its level once a frame, the
// effects carry state from one sample to the next).
bool joinable(const AudioRecord& a) {
  return a.span > 0 && !isKeyframed(a.volume) && audioEffectFilters(a.effects).empty();
}

// The clips' sounds in as few streams as keep them apart: each stream's clips in time order, each
// one starting a millisecond or more after the one before has fallen silent (its fade's last
// sample, up to two samples past its end). A cut list on a track makes two streams however many
// cuts it has, where one per clip made the mix sum every clip over the whole canvas.
std::vector<std::vector<std::size_t>> soundStreams(const std::vector<AudioRecord>& audio) {
  std::vector<std::size_t> byStart(audio.size());
  for (std::size_t i = 0; i < audio.size(); ++i) byStart[i] = i;
  std::stable_sort(byStart.begin(), byStart.end(), [&](std::size_t x, std::size_t y) {
    return startMs(audio[x]) < startMs(audio[y]);
  });
  std::vector<std::vector<std::size_t>> streams;
  for (std::size_t i : byStart) {
    const AudioRecord& a = audio[i];
    auto follows = [&](const std::vector<std::size_t>& stream) {
      const AudioRecord& last = audio[stream.back()];
      return joinable(a) && joinable(last) &&
             startMs(a) >= std::ceil((last.tin + last.span) * 1000 - 1e-6) + 1;
    };
    auto stream = std::find_if(streams.begin(), streams.end(), follows);
    if (stream == streams.end())
      streams.push_back({i});
    else
      stream->push_back(i);
  }
  return streams;
}

// Whether a clip's chain takes the whole of its read, so that its read may be a stretch of a reader
// it shares: a clip joined in a stream, at its own speed and not looped, whose window is as long
// as its place (its read and its place are then padded alike).
bool takesItsWholeRead(const AudioRecord& a) {
  return joinable(a) && !a.loop && a.tempo == 1 && f6(a.sourceSpan) == f6(a.span);
}

// The rate a clip's chain gives its sound at, where it is known: its source's, but a loop's, which
// is resampled to 48 kHz, and loudness normalisation's, which gives 192 kHz and comes after the
// loop in the chain.
std::optional<int> chainRate(const AudioRecord& a) {
  for (const std::string& f : audioEffectFilters(a.effects))
    if (f.starts_with("loudnorm")) return 192000;
  if (a.loop) return 48000;
  return a.rate;
}

// Whether every chain of the mix gives its sound at one known rate. A shared reader is cut by
// counts of its source's samples and its clips are faded on them, at its source's rate; where
// chains of several rates meet, ffmpeg settles the rate the mix runs at, and where each chain is
// converted, over the whole graph, so a reader held at its rate could move the whole mix to
// another rate, or keep its clips at a rate the same clips read apart were converted from before
// their fades.
bool mixesOneRate(const std::vector<AudioRecord>& audio) {
  const std::optional<int> rate = chainRate(audio.front());
  return rate && std::all_of(audio.begin(), audio.end(),
                             [&](const AudioRecord& a) { return chainRate(a) == rate; });
}

// The mix's streams, and within each the clips whose windows follow each other in one source,
// which share its reader, where the whole mix runs at one rate. The stream's first clip takes its
// stretch through its own chain, as it took its own read; every later one is cut from the reader
// as long as it lasts in the stream (`cutChain`). The samples between the clips' segments go to
// nothing.
SoundPlan soundPlan(std::vector<AudioRecord>& audio, const ExportOptions& options) {
  SoundPlan plan;
  plan.readerOf.resize(audio.size());
  for (std::size_t i = 0; i < audio.size(); ++i) plan.readerOf[i] = i;
  if (audio.size() < 2) return plan;
  plan.streams = soundStreams(audio);
  if (!options.sharedReaders || !mixesOneRate(audio)) return plan;
  for (const std::vector<std::size_t>& stream : plan.streams) {
    std::vector<SoundWindow> windows;
    for (std::size_t i : stream) {
      const AudioRecord& a = audio[i];
      windows.push_back({a.path, a.reading.has_value(), a.sourceIn, a.sourceOut, a.rate,
                         takesItsWholeRead(a), a.reading ? a.reading->startUs : 0,
                         leadUs(a.reading)});
    }
    for (const SoundReader& reader : soundReaders(windows)) {
      if (reader.clips.size() < 2) continue;
      const AudioRecord& first = audio[stream[reader.clips.front()]];
      SoundPlan::Shared shared{reader, planSoundRead(first.reading, first.sourceIn, reader.toSec),
                               *first.rate};
      const int rate = shared.rate;
      // The read is padded to its window: it holds at least this many samples.
      const long long held = sampleAt(std::max(0.0, reader.toSec - first.sourceIn), rate);
      const std::size_t count = reader.clips.size();
      std::vector<long long> lengths(count);
      for (std::size_t k = 0; k < count; ++k) {
        const std::size_t at = reader.clips[k];
        const AudioRecord& a = audio[stream[at]];
        const Stretch& stretch = reader.stretches[k];
        if (at == 0) {
          lengths[k] = stretch.length;
          continue;
        }
        const long long stamp = stampOf(startMs(a), rate);
        lengths[k] = at + 1 < stream.size() ? stampOf(startMs(audio[stream[at + 1]]), rate) - stamp
                                            : std::max(stretch.length, sampleAt(a.span, rate));
        // A fade may start a little before the clip's first sample: the reader's stamps start
        // late enough that each one starts on a stamp at or past 0.
        const SoundFades fades = fadesOf(a);
        shared.stampFrom = std::max(shared.stampFrom, stamp - stretch.start -
                                                          std::min(sampleAt(fades.inStart, rate),
                                                                   sampleAt(fades.outStart, rate)));
      }
      for (std::size_t k = 0; k < count; ++k) {
        const Stretch& stretch = reader.stretches[k];
        const std::size_t m = stream[reader.clips[k]];
        // A clip's segment runs on past its stretch only where its fade out has silenced it by
        // then: its own read was padded with silence there.
        const SoundFades fades = fadesOf(audio[m]);
        const bool runsOn =
            reader.clips[k] > 0 && sampleAt(fades.outStart, rate) + sampleAt(fades.out, rate) <=
                                       stampOf(startMs(audio[m]), rate) + stretch.length;
        const long long room = !runsOn         ? stretch.length
                               : k + 1 < count ? reader.stretches[k + 1].start - stretch.start
                                               : held - stretch.start;
        shared.segmentEnds.push_back(stretch.start + std::min(room, lengths[k]));
        plan.readerOf[m] = stream[reader.clips.front()];
        if (reader.clips[k] == 0) {
          // Its own chain keeps the last of its own read's filters: the pad to its window's
          // length.
          audio[m].read = {audio[m].read.back()};
          continue;
        }
        plan.cuts[m] = {shared.stampFrom + stretch.start - stampOf(startMs(audio[m]), rate),
                        lengths[k], room < lengths[k]};
      }
      for (std::size_t& k : shared.reader.clips) k = stream[k];
      plan.shared.emplace(shared.reader.clips.front(), std::move(shared));
    }
  }
  return plan;
}

// A shared reader's read, cut into its clips' segments; the samples between them, and after the
// last one, go to nothing. It runs at its source's rate, the one its stretches are counted in, and
// in floating point, where every clip's level and fades have always been worked out; it is
// stamped by its count of samples from `stampFrom` on.
void cutReader(const std::vector<AudioRecord>& audio, const SoundPlan::Shared& shared,
               std::vector<std::string>& graph) {
  const std::vector<std::size_t>& clips = shared.reader.clips;
  const std::vector<Stretch>& stretches = shared.reader.stretches;
  std::vector<std::string> points, unused;
  std::string outputs;
  for (std::size_t k = 0; k < clips.size(); ++k) {
    if (k > 0) points.push_back(std::to_string(stretches[k].start));
    outputs += "[" + audio[clips[k]].feed + "]";
    const long long end = shared.segmentEnds[k];
    if (k + 1 < clips.size() && end == stretches[k + 1].start) continue;
    points.push_back(std::to_string(end));
    unused.push_back("sn" + std::to_string(clips.front()) + "_" + std::to_string(k));
    outputs += "[" + unused.back() + "]";
  }
  std::vector<std::string> f = shared.read.filters;
  f.push_back("aformat=sample_fmts=fltp:sample_rates=" + std::to_string(shared.rate));
  f.push_back("asetpts=N+" + std::to_string(shared.stampFrom));
  f.push_back("asegment=samples=" + join(points, "|"));
  graph.push_back("[" + std::to_string(audio[clips.front()].input) + ":a]" + join(f, ",") +
                  outputs);
  for (const std::string& label : unused) graph.push_back("[" + label + "]anullsink");
}

// The sound of every clip, mixed: one chain per clip, the chains of each stream joined end to end,
// and the streams summed at full level. Returns the mix's label, or nothing without sound.
std::string soundMix(const std::vector<AudioRecord>& audio, const SoundPlan& sound,
                     std::vector<std::string>& graph) {
  if (audio.empty()) return "";
  if (audio.size() == 1) {
    audioChain(audio[0], 0, {}, graph);
    return "a0";
  }
  const std::vector<std::vector<std::size_t>>& streams = sound.streams;
  std::vector<SoundPlace> places(audio.size());
  for (const std::vector<std::size_t>& stream : streams)
    for (std::size_t k = 0; k < stream.size(); ++k) {
      places[stream[k]].afterAnother = k > 0;
      if (k + 1 < stream.size()) places[stream[k]].nextStartMs = startMs(audio[stream[k + 1]]);
    }
  // The chains go into the graph in the clips' order, whatever streams they join: ffmpeg settles
  // the rate and the channel layout the whole mix runs at from the first chain it meets, so the
  // joins must not put another clip's chain first.
  for (std::size_t i = 0; i < audio.size(); ++i) {
    if (const auto shared = sound.shared.find(i); shared != sound.shared.end())
      cutReader(audio, shared->second, graph);
    if (const auto cut = sound.cuts.find(i); cut != sound.cuts.end())
      cutChain(audio[i], i, cut->second, sound.shared.at(sound.readerOf[i]).rate, graph);
    else
      audioChain(audio[i], i, places[i], graph);
  }
  std::vector<std::string> labels;
  for (const std::vector<std::size_t>& stream : streams) {
    std::string joined;
    bool cut = false;
    for (std::size_t i : stream) {
      joined += "[a" + std::to_string(i) + "]";
      cut = cut || sound.cuts.contains(i);
    }
    if (stream.size() == 1) {
      labels.push_back("a" + std::to_string(stream.front()));
      continue;
    }
    labels.push_back("as" + std::to_string(stream.front()));
    // The join moves each clip's stamps on from where the one before ended, so a clip cut from a
    // reader, stamped on the reader's clock, would move every later one: the joined samples are
    // stamped by their count instead, from the canvas's start.
    graph.push_back(joined + "concat=n=" + std::to_string(stream.size()) + ":v=0:a=1" +
                    (cut ? ",asetpts=N/SR/TB" : "") + "[" + labels.back() + "]");
  }
  // The mix drops its first input the moment that input ends, with whatever of it the others had
  // not caught up with yet, however much that is: the first input had its last clips cut off
  // where it ran ahead of the others. Held with silence for as long as the mix runs, the first
  // input never ends, and the mix is cut at the last clip's end. The mix stamps its samples as its
  // first input's, which a join stamps in microseconds, a sample apart here and there, and the
  // cut goes by stamps: the mix is stamped by its count of samples before it (rounded: the
  // stamping filter truncates, and a count over the rate over the time base lies a hair below
  // the whole number it means), so it is cut on the sample the canvas's sound ends on.
  double end = 0;
  for (const AudioRecord& a : audio) end = std::max(end, a.tin + a.span);
  graph.push_back("[" + labels.front() + "]apad[amix0]");
  labels.front() = "amix0";
  std::string mixed;
  for (const std::string& label : labels) mixed += "[" + label + "]";
  // Mixed even when one stream is left: the mix works in floating point, as each clip's level and
  // fades have always been worked out.
  graph.push_back(mixed + "amix=inputs=" + std::to_string(streams.size()) +
                  ":normalize=0,asetpts=round(N/SR/TB),atrim=duration=" + f6(end) + "[amix]");
  return "amix";
}

}  // namespace

double canvasDuration(const tl::Timeline& timeline) {
  return resolveRenderPlan(timeline).durationSec;
}

std::vector<std::string> atempoChain(double factor) {
  std::vector<std::string> out;
  if (!(factor > 0) || std::fabs(factor - 1) <= 0.000001) return out;
  double t = factor;
  while (t > 2) {
    out.push_back("atempo=" + f6(2));
    t /= 2;
  }
  while (t < 0.5) {
    out.push_back("atempo=" + f6(0.5));
    t *= 2;
  }
  out.push_back("atempo=" + f6(t));
  return out;
}

std::optional<Size> outputSize(double width, double height, const std::optional<std::string>& res) {
  static const std::map<std::string, int> shortSide = {
      {"2160p", 2160}, {"1440p", 1440}, {"1080p", 1080}, {"720p", 720}, {"480p", 480}};
  if (!res || *res == "source" || !(width > 0) || !(height > 0)) return std::nullopt;
  auto it = shortSide.find(*res);
  if (it == shortSide.end()) return std::nullopt;
  double shortest = std::min(width, height);
  if (shortest <= it->second) return std::nullopt;
  double scale = it->second / shortest;
  Size s{even(width * scale), even(height * scale)};
  if (s.w == static_cast<int>(width) && s.h == static_cast<int>(height)) return std::nullopt;
  return s;
}

std::vector<std::string> colourTags(Size frame) {
  // Below 1280x720 (either way round) a picture is standard definition: BT.601, 625-line
  // primaries for a 576-line frame, 525-line ones otherwise. The two share the matrix, and their
  // transfer is numerically BT.709's.
  const bool hd = isHdDelivery(frame.w, frame.h);
  const bool pal = std::min(frame.w, frame.h) == 576;
  const std::string sd = pal ? "bt470bg" : "smpte170m";
  return {"-colorspace", hd ? "bt709" : sd,          "-color_primaries", hd ? "bt709" : sd,
          "-color_trc",  hd ? "bt709" : "smpte170m", "-color_range",     "tv"};
}

std::optional<int> crfFor(const std::optional<std::string>& quality) {
  if (!quality) return std::nullopt;
  if (*quality == "high") return 18;
  if (*quality == "medium") return 23;
  if (*quality == "low") return 28;
  return std::nullopt;
}

int outputFps(int canvasFps, std::optional<double> requested) {
  if (!requested || !std::isfinite(*requested)) return canvasFps;
  double r = roundHalfUp(*requested);
  return r >= 1 && r <= 120 ? static_cast<int>(r) : canvasFps;
}

std::string brandRatio(double width, double height) {
  if (!(width > 0) || !(height > 0) || !std::isfinite(width) || !std::isfinite(height))
    return "16x9";
  const std::pair<const char*, double> ratios[] = {
      {"16x9", 16.0 / 9}, {"1x1", 1.0}, {"9x16", 9.0 / 16}};
  std::string best = "16x9";
  double bestGap = INFINITY;
  double lr = std::log(width / height);
  for (const auto& [name, ratio] : ratios) {
    double gap = std::fabs(lr - std::log(ratio));
    if (gap < bestGap - 1e-9) {
      best = name;
      bestGap = gap;
    }
  }
  return best;
}

std::string watermarkFile(const std::string& ratio) {
  return "watermark-" + ratio + ".png";
}
std::string endcardFile(const std::string& ratio) {
  return "endcard-" + ratio + ".mp4";
}

BrandingLookup exportBranding(const std::optional<std::string>& brandDir, double canvasW,
                              double canvasH,
                              const std::function<bool(const std::string&)>& exists) {
  if (!brandDir) return {std::nullopt, "brand assets unavailable — exported unbranded"};
  std::string ratio = brandRatio(canvasW, canvasH);
  std::string dir = *brandDir;
  while (!dir.empty() && dir.back() == '/') dir.pop_back();
  Branding b{dir + "/" + watermarkFile(ratio), dir + "/" + endcardFile(ratio)};
  for (const auto& [path, file] :
       {std::pair{b.watermark, watermarkFile(ratio)}, std::pair{b.endcard, endcardFile(ratio)}}) {
    bool present = true;
    try {
      present = exists(path);
    } catch (...) {
      present = true;  // the check is unavailable; the file is used as it is
    }
    if (!present) return {std::nullopt, "brand asset missing (" + file + ") — exported unbranded"};
  }
  return {b, std::nullopt};
}

RenderPlan buildRenderCommand(const tl::Timeline& timeline, const std::string& outputPath,
                              const ExportOptions& options) {
  RenderPlan out;
  SecondsRenderPlan plan = resolveRenderPlan(timeline);
  const int W = even(plan.canvas.w), H = even(plan.canvas.h);
  if (W != plan.canvas.w || H != plan.canvas.h)
    out.warnings.push_back("canvas " + std::to_string(plan.canvas.w) + "x" +
                           std::to_string(plan.canvas.h) + " is not even; rendered at " +
                           std::to_string(W) + "x" + std::to_string(H) +
                           " (h264/yuv420p requires it)");
  const int fps = std::max(1, static_cast<int>(std::trunc(plan.canvas.fps)));
  const double duration = plan.durationSec;
  const std::optional<ExportOptions::Playback>& playback = options.playback;
  // A playback starts on the canvas frame at or before the time asked for, inside the timeline.
  double from = 0;
  if (playback) {
    const double lastFrame = std::ceil(duration * fps - 1e-6) - 1;
    const double asked = std::isfinite(playback->fromSec) ? playback->fromSec * fps + 1e-6 : 0;
    from = std::clamp(std::floor(asked), 0.0, std::max(0.0, lastFrame)) / fps;
  }

  std::vector<InputSlot> slots;
  std::vector<Layer> layers;
  std::vector<AudioRecord> audio;
  std::vector<Band> bands;
  bool bandOpen = false;
  int order = 0;

  for (const PlanClip& pc : plan.clips) {
    const Json& clip = pc.clipRef;
    const std::string* ref = textAt(clip, "media_ref");
    std::string path = ref ? *ref : "";
    double tin = pc.visibility.inSec, tout = pc.visibility.outSec;
    double span = std::max(0.0, tout - tin);

    if (pc.kind == "audio") {
      if (playback) continue;
      AudioRecord a;
      double start = numberAt(clip, "source_in").value_or(0);
      double speed = speedOf(clip);
      auto so = numberAt(clip, "source_out");
      double end = so && *so > start ? *so : start + span * speed;
      a.tin = tin;
      a.span = span;
      a.sourceSpan = std::max(0.0, end - start);
      a.loop = isTrue(clip, "loop") && a.sourceSpan > 0;
      a.loopSpeed = speed;
      a.tempo = !a.loop && a.sourceSpan > 0 && span > 0 && std::fabs(a.sourceSpan - span) > 0.0001
                    ? a.sourceSpan / span
                    : 1;
      a.volume = at(clip, "volume");
      const Json& fade = at(clip, "fade");
      a.fadeIn = std::max(0.0, numberAt(fade, "in").value_or(0)) / fps;
      a.fadeOut = std::max(0.0, numberAt(fade, "out").value_or(0)) / fps;
      a.effects = at(clip, "audio_effects");
      // Only a duck that is asked for goes unrendered; `false` asks for none.
      if (const Json& duck = at(clip, "duck"); !duck.is_null() && duck != Json(false))
        out.warnings.push_back("audio clip " + clipIdOf(pc) + ": duck not rendered (scoped)");
      // On the source's clock, which starts at its first picture (source_read.h).
      a.path = path;
      a.reading = options.sourceReading ? options.sourceReading(path) : std::nullopt;
      a.sourceIn = start;
      a.sourceOut = end;
      if (options.soundRate) a.rate = options.soundRate(path);
      const SoundRead sound = planSoundRead(a.reading, start, end);
      InputSlot slot{sound.input, audio.size(), std::nullopt};
      slot.args.insert(slot.args.end(), {"-i", inputPath(path)});
      slots.push_back(std::move(slot));
      a.read = sound.filters;
      audio.push_back(std::move(a));
      continue;
    }

    if (pc.kind == "text") {
      const ResolvedText& t = *pc.text;
      bool chunked = t.chunks && !t.chunks->empty();
      if (trim(t.text).empty() && !chunked && trim(t.rawAss).empty()) continue;
      if (!bandOpen) {
        bands.push_back({order, {}, {}});
        bandOpen = true;
      }
      for (CaptionSpec& line : captionLines(t, tin, tout)) {
        // The subtitle filter shows a line from the first frame whose time, cut to whole
        // milliseconds, reaches its start, and the file holds centiseconds: a start written at the
        // frame's own time (0.67 for frame 20 at 30 fps) showed a frame late. Written half a frame
        // early, each line starts and ends on its frames at any rate below 80 fps.
        const long long first = frameAt(line.startSec, fps), end = frameAt(line.endSec, fps);
        line.startSec = std::max(0.0, frameEdgeSec(first, fps));
        line.endSec = std::max(0.0, frameEdgeSec(end, fps));
        bands.back().lines.push_back(line);
        bands.back().frames.emplace_back(first, end);
      }
      ++order;
      continue;
    }

    bool still = isImageClip(pc);
    double sourceStart = 0, sourceEnd = 0;
    double speed = speedOf(clip);
    if (!still) {
      sourceStart = numberAt(clip, "source_in").value_or(0);
      sourceEnd = numberAt(clip, "source_out").value_or(0);
      if (sourceEnd <= sourceStart) {
        // An input of -ss x -to x has no frames and aborts the whole run: read the clip's own
        // length from its start instead, or leave the clip out when it has none.
        if (span * speed <= 0) {
          out.warnings.push_back("video clip " + clipIdOf(pc) +
                                 ": empty source window and no length — not rendered");
          continue;
        }
        sourceEnd = sourceStart + span * speed;
        out.warnings.push_back("video clip " + clipIdOf(pc) + ": no source window; reading " +
                               f2(span * speed) + " s of media from " + f2(sourceStart) + " s");
      }
    }
    bandOpen = false;
    const int layerOrder = order++;
    const double leadIn = pc.transition ? pc.transition->durSec / 2 : 0;
    // Over before a playback starts: nothing of it is read.
    if (playback && tout + pc.visibility.holdSec <= from) continue;

    Layer L;
    L.clip = &pc;
    L.order = layerOrder;
    L.tin = tin;
    L.tout = tout;
    L.speed = still ? 1.0 : speed;  // a still shows one picture at any speed
    L.fit = pc.media.fit;
    L.leadIn = leadIn;
    L.cut = playback && tin < from;
    L.hold = pc.visibility.holdSec;
    L.still = still;
    L.frames = layerFrames(tin, tout, leadIn, L.hold, fps);
    L.playbackFrom = frameAt(from, fps);
    L.matrix = codingMatrix(W, H);
    placeLayer(L, clip, W, H, fps);
    std::string id = clipIdOf(pc);
    L.look = gradeFilters(pc.media.color, options.lutExists, out.warnings, &out.graphReads);
    for (std::string& e : effectFilters(pc.media.effects, id, out.warnings))
      L.look.push_back(std::move(e));
    L.glow = glowOf(pc.media.glow, pc.media.effects);
    if (pc.transition && pc.transition->kind == "custom")
      out.warnings.push_back("transition at " + f2(tin) +
                             "s: custom expr not evaluated (rendered as a crossfade)");

    if (still) {
      // Read once, whatever the container: a looped input asked the GIF and AVIF readers for an
      // option they do not have, and decoded the picture again for every frame.
      slots.push_back({{"-i", inputPath(path)}, std::nullopt, layers.size()});
      if (std::find(out.stillImages.begin(), out.stillImages.end(), path) == out.stillImages.end())
        out.stillImages.push_back(path);
    } else {
      if (options.sourceColour) L.source = options.sourceColour(path);
      // A playback from inside the clip reads from a little before the frame its start needs (two
      // canvas frames), or in the hold after the clip, from about its last second.
      double atLeast = 0;
      if (L.cut)
        atLeast = sourceStart + (std::min(from, tout) - tin) * speed -
                  (from < tout ? 2 * speed / fps + readMarginSec : 1.0);
      // Read to a canvas frame past the window's end: a slowed clip's last frame can show the
      // source frame the window ends on (16 frames at 0.4 play 6 source frames, and the last shows
      // the 7th, 6.0 frames in), as the preview shows it.
      L.wish = {path,
                options.sourceReading ? options.sourceReading(path) : std::nullopt,
                readStartSec(sourceStart, sourceEnd, atLeast),
                sourceEnd + speed / fps,
                sourceEnd,
                sourceEnd + 1e-9 >= sourceStart + (L.frames.own() - 1) * speed / fps};
      // A window the source runs out in does not: its missing frames show what the source shows
      // last, never another clip's. Nor does one in a picture of unknown length.
      const std::optional<double> pictureSec =
          L.wish.reading ? L.wish.reading->pictureSec : std::nullopt;
      if (!pictureSec || sourceEnd > *pictureSec) L.wish.coversClip = false;
      L.windowSec = sourceStart;
      slots.push_back({{}, std::nullopt, layers.size()});
    }
    layers.push_back(std::move(L));
  }

  const LayerRuns runs = layerRuns(layers, bands, fps);
  const SoundPlan sound = soundPlan(audio, options);
  Inputs inputs = settleInputs(slots, layers, audio, sound, runs, fps, options, out);
  int inputCount = inputs.count;

  // The picture: layers and caption bands over a black canvas, in overlay order.
  std::vector<std::string> graph;
  std::string size = std::to_string(W) + "x" + std::to_string(H);
  // The running picture stays opaque 4:2:0, blends included (they take their own copies through
  // RGB and back). Left to negotiation the canvas became yuva420p, and every overlay then carried
  // and blended an alpha plane over the whole frame for nothing: the canvas is opaque and stays so.
  const bool blends = std::any_of(layers.begin(), layers.end(),
                                  [](const Layer& L) { return L.clip->media.blend != "normal"; });
  // The black canvas every layer and blend lies over; a playback's starts at its first frame and
  // keeps timeline time (the source's own time base is the frame rate's, so the shift is whole).
  std::string canvasSrc =
      "s=" + size + ":r=" + std::to_string(fps) + ":d=" + f6(playback ? duration - from : duration);
  if (from > 0) canvasSrc += ",setpts=PTS+round(" + f6(from) + "/TB)";
  graph.push_back("color=c=black:" + canvasSrc + ",format=yuv420p[base]");
  std::string running = "base";
  std::size_t nextBand = 0;
  auto burnBandsBelow = [&](int limit) {
    if (nextBand >= bands.size() || bands[nextBand].order >= limit) return;
    std::string burns;
    std::vector<std::pair<long long, long long>> shown;
    for (bool first = true; nextBand < bands.size() && bands[nextBand].order < limit; ++nextBand) {
      burns += (first ? "" : ",") + std::string("ass=f=cap_band") + std::to_string(nextBand) +
               ".ass:fontsdir=" + (playback ? playback->fontsDir : std::string("fonts"));
      shown.insert(shown.end(), bands[nextBand].frames.begin(), bands[nextBand].frames.end());
      first = false;
    }
    std::string chain = "[" + running + "]" + captionBurn(burns, shown, codingMatrix(W, H), fps);
    running = "capov" + std::to_string(nextBand - 1);
    graph.push_back(chain + "[" + running + "]");
  };
  std::optional<long long> playingFrom;
  if (playback) playingFrom = frameAt(from, fps);
  std::set<std::size_t> sharing, alongside;
  for (const auto& [firstLayer, members] : inputs.shared)
    sharing.insert(members.begin(), members.end());
  for (const auto& [firstLayer, joined] : inputs.alongside) {
    feedAlongside(layers, joined, graph);
    alongside.insert(joined.begin(), joined.end());
  }
  for (const std::vector<std::size_t>& members : runs) {
    const std::size_t i = members.front();
    burnBandsBelow(layers[i].order);
    if (!blends) layers[i].opaqueFrom = opaqueFromOf(layers, i, fps, nextBand > 0);
    if (members.size() == 1) {
      layerChain(layers[i], i, fps, graph);
      // A layer that takes its pictures from a sequence's reader has none until that reader
      // reaches its stretch, as the canvas does: it is led in by two stand-ins, as in a run that
      // starts a second before it, so that its overlay lays the canvas through until then instead
      // of holding every canvas frame until its first picture.
      const std::optional<long long> ledFrom =
          alongside.contains(i)
              ? std::optional(std::max(playingFrom.value_or(0),
                                       layers[i].frames.first - 2 * standInStep(fps)))
              : playingFrom;
      running = overlayLayer(layers[i], i, fps, running, canvasSrc, ledFrom, graph);
      continue;
    }
    std::vector<std::string> streams;
    for (std::size_t m : members) {
      if (auto shared = inputs.shared.find(m); shared != inputs.shared.end()) {
        streams.push_back(sharedChain(layers, shared->second, fps, graph));
      } else if (!sharing.count(m)) {
        layerChain(layers[m], m, fps, graph);
        streams.push_back(memberStream(layers[m], m, graph));
      }
    }
    running = overlaySequence(layers, members, streams, fps, running, playingFrom, graph);
  }
  burnBandsBelow(order + 1);

  std::vector<CaptionSpec> allLines;
  for (std::size_t n = 0; n < bands.size(); ++n) {
    out.assFiles.push_back(
        {"cap_band" + std::to_string(n) + ".ass", buildBandAss(bands[n].lines, W, H)});
    for (const CaptionSpec& l : bands[n].lines) allLines.push_back(l);
  }
  out.fonts = fontFilesFor(allLines);
  out.fps = fps;

  if (playback) {
    // Scaled straight to the monitor's size and turned into RGB as the preview reads the canvas:
    // limited range in the canvas's matrix. The frames leave timed from 0, one per canvas frame.
    const Size& p = playback->picture;
    graph.push_back("[" + running + "]scale=" + std::to_string(p.w) + ":" + std::to_string(p.h) +
                    ":in_color_matrix=" + (isHdDelivery(W, H) ? "bt709" : "bt601") +
                    ":in_range=tv:flags=bilinear,format=bgr0,setpts=PTS-STARTPTS[pictures]");
    out.filterComplex = join(graph, ";");
    out.graphFile = {GRAPH_FILE, out.filterComplex};
    out.duration = duration - from;
    out.fromSec = from;
    out.args = {"-y",
                "-hide_banner",
                "-loglevel",
                "warning",
                "-nostats",
                "-copyts",
                "-filter_complex_threads",
                GRAPH_THREADS};
    out.args.insert(out.args.end(), inputs.args.begin(), inputs.args.end());
    out.args.insert(out.args.end(),
                    {"-filter_complex_script", GRAPH_FILE, "-map", "[pictures]", "-an", "-fps_mode",
                     "passthrough", "-f", "rawvideo", "-pix_fmt", "bgr0", "pipe:1"});
    return out;
  }

  // The sound.
  std::string audioOut = soundMix(audio, sound, graph);

  // Delivery size, then branding.
  int oFps = outputFps(fps, options.fps);
  std::optional<Size> delivery = outputSize(W, H, options.resolution);
  const std::string canvasMatrix = codingMatrix(W, H);
  const Size delivered = delivery ? *delivery : Size{W, H};
  const std::string matrix = codingMatrix(delivered.w, delivered.h);
  if (delivery) {
    // An HD picture delivered below HD changes matrix with its size: its tags will say BT.601.
    graph.push_back("[" + running + "]scale=" + std::to_string(delivery->w) + ":" +
                    std::to_string(delivery->h) + ":flags=lanczos" +
                    (matrix == canvasMatrix ? "" : "," + matrixChange(canvasMatrix, matrix)) +
                    "[scaled]");
    running = "scaled";
  }
  if (oFps != fps) {
    // Delivered at another rate, each frame shows the latest canvas frame reached at its time, as
    // a layer's frames are picked (the output's own rate change held each frame up to two canvas
    // frames past its time). The filter, given nothing after the last frame to time it by,
    // dropped that frame (a one-frame timeline exported none): it is given one more, a copy of
    // the last, and the frames that start past the timeline's end are cut off.
    graph.push_back("[" + running + "]tpad=stop_mode=clone:stop=1,fps=" + std::to_string(oFps) +
                    ":round=up,trim=end_frame=" +
                    std::to_string(static_cast<long long>(std::ceil(duration * oFps - 1e-6))) +
                    "[rated]");
    running = "rated";
  }
  out.duration = duration;
  if (options.branding) {
    int wm = inputCount++, ec = inputCount++;
    // The watermark is read once: the overlay holds its one picture over every frame. Looped, the
    // PNG was decoded and converted again for each frame, which cost more than the whole
    // composite.
    for (const std::string& s :
         {std::string("-i"), inputPath(options.branding->watermark), std::string("-threads"),
          std::string(DECODER_THREADS), std::string("-i"), inputPath(options.branding->endcard)})
      inputs.args.push_back(s);
    Size o = delivery ? *delivery : Size{W, H};
    std::string os = std::to_string(o.w) + ":" + std::to_string(o.h);
    std::string norm = "fps=" + std::to_string(oFps) + ",format=yuv420p,setsar=1";
    std::string mark = "[" + std::to_string(wm) + ":v]scale=" + os + pictureCoding(matrix);
    std::string place = "0:0";
    if (const auto& extent = options.branding->watermarkExtent) {
      // Scaled whole first, so the pixels kept are exactly those of the whole picture's scale.
      PixelBox c = overlayCrop(*extent, o.w, o.h);
      if (c.w > 0 && c.h > 0) {
        mark += ",crop=" + std::to_string(c.w) + ":" + std::to_string(c.h) + ":" +
                std::to_string(c.x) + ":" + std::to_string(c.y);
        place = std::to_string(c.x) + ":" + std::to_string(c.y);
      }
    }
    graph.push_back(mark + "[wm]");
    // Blended in 4:2:0 like the layers: "auto" picked RGB over an opaque 4:2:0 picture and
    // converted every frame there and back.
    graph.push_back("[" + running + "][wm]overlay=" + place + ":format=yuv420[branded]");
    graph.push_back("[branded]format=yuv420p,setsar=1[mainv]");
    // The card is coded BT.601, as the brand assets are made; an HD delivery is read as BT.709.
    graph.push_back("[" + std::to_string(ec) + ":v]scale=" + os + ":flags=lanczos" +
                    (matrix == "bt601" ? "" : "," + matrixChange("bt601", matrix)) + "," + norm +
                    "[ecv]");
    graph.push_back("[mainv][ecv]concat=n=2:v=1:a=0[outv]");
    running = "outv";
    double endcardSec =
        options.branding->endcardSec > 0 ? options.branding->endcardSec : ENDCARD_SEC;
    if (!audioOut.empty()) {
      // A bounded pad: an endless one never lets the encode finish, because -shortest does not
      // end outputs fed by a complex graph on the ffmpeg we ship with.
      graph.push_back("[" + audioOut + "]apad=whole_dur=" + f6(duration + endcardSec) + "[abrand]");
      audioOut = "abrand";
    }
    out.duration = duration + endcardSec;
  }

  out.filterComplex = join(graph, ";");
  out.graphFile = {GRAPH_FILE, out.filterComplex};

  std::vector<std::string>& args = out.args;
  // Every input keeps its own timestamps: the conform stage times a video's frames from them
  // (source_read.h), and every other chain takes its own start off.
  args = {"-y",         "-hide_banner", "-loglevel",
          "warning",    "-nostats",     "-progress",
          "pipe:1",     "-copyts",      "-filter_complex_threads",
          GRAPH_THREADS};
  args.insert(args.end(), inputs.args.begin(), inputs.args.end());
  args.insert(args.end(), {"-filter_complex_script", GRAPH_FILE, "-map", "[" + running + "]"});
  if (!audioOut.empty()) args.insert(args.end(), {"-map", "[" + audioOut + "]"});
  args.insert(args.end(), {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-r", std::to_string(oFps)});
  for (const std::string& a : encoderThreadArgs(options.cores)) args.push_back(a);
  for (const std::string& tag : colourTags(delivery ? *delivery : Size{W, H})) args.push_back(tag);
  if (options.preset) args.insert(args.end(), {"-preset", *options.preset});
  if (auto crf = crfFor(options.quality)) args.insert(args.end(), {"-crf", std::to_string(*crf)});
  if (!audioOut.empty())
    args.insert(args.end(), {"-c:a", "aac"});
  else
    args.push_back("-an");
  if (options.branding) {
    args.push_back("-shortest");
  } else {
    // The timeline's length in whole delivered frames: ffmpeg cuts at the limit counted in
    // ticks of the delivered rate, rounded to the nearest, so a timeline ending a third of a
    // delivered frame past its last frame's start lost that frame.
    double limit = std::ceil(duration * oFps - 1e-6) / oFps;
    if (options.maxDurationSec && *options.maxDurationSec < duration)
      limit = *options.maxDurationSec;
    args.insert(args.end(), {"-t", f6(limit)});
  }
  args.push_back(outputPath);
  return out;
}

}  // namespace rk::render
