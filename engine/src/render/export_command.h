// The export as ONE ffmpeg invocation with ONE filter graph: every picture layer composited over a
// black canvas, every audible clip mixed, the caption bands burned in, the delivery size and the
// branding applied, then H.264/AAC into an MP4.
//
//   inputs (plan order) ─┬─ [k:v] setsar,crop,flip,scale,fps,tpad,setpts,grade,effects,alpha [v<i>]
//                        │      [base] ─overlay─ [ov0] ─ass─ [capov0] ─overlay─ [ov1] ... [final]
//                        └─ [k:a] asetpts,tempo,adelay,volume,effects,afade [a<i>] ─ amix
//
// Pure: it returns the arguments and the files the caller writes into the encoder's working folder
// (the graph itself, the caption bands); the caller runs ffmpeg there, so every file is named bare.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "render/colour_conform.h"
#include "render/export_filters.h"
#include "render/render_plan.h"
#include "render/source_read.h"
#include "render/watermark_box.h"
#include "timeline/model.h"

namespace rk::render {

inline constexpr double ENDCARD_SEC = 2.0;

struct Branding {
  std::string watermark, endcard;  // absolute paths
  // The end card's length when the caller has probed it; the nominal length otherwise. The sound
  // is padded with silence to the end of the card.
  double endcardSec = ENDCARD_SEC;
  // Where the watermark is visible, when the caller has read its alpha: only that part of it is
  // overlaid. Without it the whole picture is.
  std::optional<VisibleExtent> watermarkExtent = std::nullopt;
};

struct Size {
  int w = 0, h = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct ExportOptions {
  std::optional<std::string> resolution;  // source | 2160p | 1440p | 1080p | 720p | 480p
  std::optional<std::string> quality;     // high | medium | low
  std::optional<double> fps;
  std::optional<Branding> branding;
  std::optional<std::string> preset;  // libx264 -preset
  std::optional<double> maxDurationSec;
  // Whether a LUT file exists; empty means the file system is asked.
  FileCheck lutExists;
  // The cores the encode may use; 0 leaves the encoder's threads to its own defaults.
  unsigned cores = 0;
  // Each video source's coding by its path. A source it does not know (or an empty lookup) is taken
  // as coded in the composite's matrix and limited range.
  ColourLookup sourceColour;
  // How each source is timed, and the key frames of those whose container has no index of them
  // (source_read.h). A source it does not know is taken as timed from 0 and read by seeking.
  ReadingLookup sourceReading;
  KeyFrameLookup keyFrames;
  // Each source's sample rate (its first sound stream's). The sound of a source it does not know
  // is read by each clip on its own (sound_readers.h).
  std::function<std::optional<int>(const std::string& path)> soundRate;
  // Whether clips of a cut list that read one source onward share its reader (reader_sharing.h,
  // sound_readers.h). Off, every clip has an input of its own: the same frames and samples, read
  // as plainly as they can be.
  bool sharedReaders = true;
  // Playback pictures instead of a file: no sound, no branding, starting at `fromSec` (taken down
  // to a canvas frame), each frame scaled to `picture` and written raw to stdout as bgr0 (B, G, R
  // and a padding byte per pixel, top row first). The sources are read from near that time, not
  // from the timeline's start, and the graph keeps timeline time in its timestamps.
  struct Playback {
    double fromSec = 0;
    Size picture;
    // The caption faces' folder as the graph names it, from the run's working folder.
    std::string fontsDir = "fonts";
  };
  std::optional<Playback> playback;
};

struct NamedFile {
  std::string name, content;
};

struct RenderPlan {
  std::vector<std::string> args;  // the complete ffmpeg argument list, output path last
  std::string filterComplex;
  // The graph travels as a file (the argument list stays short however long the timeline is);
  // the caller writes it into the working folder under this name.
  NamedFile graphFile;
  double duration = 0;
  int fps = 0;         // the canvas rate the graph runs at
  double fromSec = 0;  // playback: the timeline time of its first picture
  std::vector<std::string> warnings;
  std::vector<NamedFile> assFiles;
  std::vector<std::string> fonts;
  std::vector<std::string> stillImages;
  // The files the graph names (a grade's LUT), which the run reads as it starts: unlike the
  // inputs, they are not in the arguments.
  std::vector<std::string> graphReads;
  // Key frames the plan needed and `keyFrames` did not know: those sources are read from their
  // start. The caller finds them and builds again.
  std::vector<KeyFrameQuestion> keyFrameQuestions;
};

// With `options.playback` the output path is not used: the pictures go to pipe:1.
RenderPlan buildRenderCommand(const timeline::Timeline& timeline, const std::string& outputPath,
                              const ExportOptions& options = {});

// The largest timeline_out of any clip in seconds, 0 when there is none.
double canvasDuration(const timeline::Timeline& timeline);

// The delivery size of a preset, or nothing (source size, unknown preset, or it would upscale).
std::optional<Size> outputSize(double width, double height, const std::optional<std::string>& res);
std::optional<int> crfFor(const std::optional<std::string>& quality);
// The encoder arguments that tag the output's colour, so that players convert it to RGB the way
// the preview does: BT.709 with limited range for HD, BT.601 below it. The stages that turn RGB
// into YUV (stills, grades, the delivery size, the watermark) code with the matrix these name, and
// a video coded in another matrix or range is recoded into it.
std::vector<std::string> colourTags(Size frame);
// The requested rate rounded when it is from 1 through 120, else the canvas rate.
int outputFps(int canvasFps, std::optional<double> requested);
// "16x9", "1x1" or "9x16", the nearest by log ratio; ties and invalid sizes go to "16x9".
std::string brandRatio(double width, double height);
// atempo factors whose product is the factor, each within 0.5..2.
std::vector<std::string> atempoChain(double factor);

std::string watermarkFile(const std::string& ratio);
std::string endcardFile(const std::string& ratio);

struct BrandingLookup {
  std::optional<Branding> branding;
  std::optional<std::string> warning;
};
// The brand assets of a user's export; a missing asset exports unbranded with a warning. `exists`
// may throw, which counts as present.
BrandingLookup exportBranding(const std::optional<std::string>& brandDir, double canvasW,
                              double canvasH,
                              const std::function<bool(const std::string&)>& exists);

}  // namespace rk::render
