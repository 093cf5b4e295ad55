// Every frame of generated timelines against what the timeline says it shows. A seeded generator
// draws one track of frame-numbered clips cut at every residue, at speeds from 0.25 to 2, stills of
// 1 to 8 frames, gaps, every transition kind at odd and even lengths and held opacity keys, on 24,
// 25, 30, 50 and 60 fps canvases. Each clip's source comes from a table of the containers the
// import takes (and a transport stream, raw DV and Y4M) with the codecs put in them, at rates from
// 23.976 to 60 and time bases of whole frames, milliseconds, 1/90000 and 1/30000, some starting
// their first frame well after 0. Each timeline is exported with the fastest preset on a tiny
// canvas, and played from a frame inside it as the window's playback runs it, and every frame's
// number is read back:
//   - outside transition windows: the source frame whose time has been reached at the frame's time
//     in the clip (the first frame through the lead-in, the last through the hold), the still's
//     picture, or black where nothing is;
//   - inside a window: the outgoing frame where the blend has not begun, the incoming one where it
//     is complete, and between them a mix no darker than the transition makes it.
// A second check draws the same timelines with opacity curves of every ease on some clips, whose
// frames are read level by level against the timeline model's sampling of the curve, and with lines
// on a caption track and a title track above the picture (several looks, boxed ones among them, one
// frame long or more, starting and ending on any frame): each line shows on its frames and nowhere
// else, against the same timeline without its text tracks.
// A third check puts a clip with its own sound from each container in one timeline, the source's
// sound beeping once a second: each beep of the export lands where the timeline puts it, and the
// picture there shows the frame the timeline shows.
// RK_EXPORT_FRAME_SEEDS=n runs n seeds (each drawing its canvas rate; 3 by default, 2 for the
// second check); RK_EXPORT_FRAME_SEED=s runs seed s alone. A failure prints the seed and the
// timeline.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>

#include "described_sources.h"
#include "numbered_frames.h"
#include "render/export_command.h"
#include "render_fixture.h"
#include "timeline/anim.h"
#include "timeline/document_json.h"

// A namespace of its own: the test sources are compiled together.
namespace rk::render::export_frames {

namespace fs = std::filesystem;

// 80x16: a white marker column, then nine columns of 8 pixels, the number's bits from the lowest.
// Sources of another size carry the same ten columns across their width.
constexpr int W = render::testing::kNumberedW, H = render::testing::kNumberedH;
constexpr int STILLS = 8;  // numbers 500..507
constexpr int STILL_BASE = 500;

// A frame-numbered video source: its file, its rate as ffmpeg takes it, its frames (numbered from
// 0), its picture size and how it is coded and stored.
struct Source {
  std::string file;
  std::string rate;
  int frames = 400;
  std::string size = "80x16";
  std::vector<std::string> coding;
  double fps() const {
    const auto slash = rate.find('/');
    return slash == std::string::npos
               ? std::stod(rate)
               : std::stod(rate.substr(0, slash)) / std::stod(rate.substr(slash + 1));
  }
};

const std::vector<std::string> LOSSLESS = {"-c:v", "libx264", "-preset",  "ultrafast",
                                           "-qp",  "0",       "-pix_fmt", "yuv420p"};
// B-frames and a long group of pictures: a seek lands far from any key frame.
const std::vector<std::string> H264_B = {"-c:v", "libx264", "-preset",  "veryfast",
                                         "-bf",  "3",       "-g",       "250",
                                         "-crf", "12",      "-pix_fmt", "yuv420p"};
std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The lossless H.264 in MP4 at each canvas rate and at 29.97 (the opacity check reads levels from
// these), then the table of containers and codecs.
const std::vector<Source> SOURCES = {
    {"h264_24.mp4", "24", 400, "80x16", LOSSLESS},
    {"h264_25.mp4", "25", 400, "80x16", LOSSLESS},
    {"h264_30.mp4", "30", 400, "80x16", LOSSLESS},
    {"h264_2997.mp4", "30000/1001", 400, "80x16", LOSSLESS},
    {"h264_50.mp4", "50", 400, "80x16", LOSSLESS},
    {"h264_60.mp4", "60", 400, "80x16", LOSSLESS},
    {"h264_b_23976.mp4", "24000/1001", 400, "80x16", H264_B},
    {"h264_b_25_from_3.3s.mov", "25", 400, "80x16", with(H264_B, {"-output_ts_offset", "3.3"})},
    {"hevc_2997.mp4",
     "30000/1001",
     400,
     "80x16",
     {"-c:v", "libx265", "-x265-params", "log-level=none", "-crf", "8", "-pix_fmt", "yuv420p"}},
    {"prores_24.mov", "24", 400, "80x16", {"-c:v", "prores_ks"}},
    {"h264_b_30.mkv", "30", 400, "80x16", H264_B},
    // Written as a recorder writes them: without cues.
    {"h264_b_60_no_cues.mkv", "60", 400, "80x16", with(H264_B, {"-live", "1"})},
    {"vp9_2997.webm",
     "30000/1001",
     400,
     "80x16",
     {"-c:v", "libvpx-vp9", "-crf", "8", "-b:v", "0", "-deadline", "realtime"}},
    {"vp8_25_no_cues.webm",
     "25",
     400,
     "80x16",
     {"-c:v", "libvpx", "-crf", "4", "-b:v", "2M", "-deadline", "realtime", "-live", "1"}},
    {"mjpeg_25.avi", "25", 400, "80x16", {"-c:v", "mjpeg", "-q:v", "2", "-pix_fmt", "yuvj420p"}},
    {"mpeg4_b_30.avi", "30", 400, "80x16", {"-c:v", "mpeg4", "-q:v", "2", "-bf", "2"}},
    {"h264_b_25.avi", "25", 400, "80x16", H264_B},
    {"h264_b_50.ts", "50", 400, "80x16", H264_B},
    {"mpeg2_2997.ts",
     "30000/1001",
     400,
     "80x16",
     {"-c:v", "mpeg2video", "-q:v", "2", "-bf", "2", "-g", "30"}},
    {"dv_pal.dv", "25", 100, "720x576", {"-c:v", "dvvideo", "-pix_fmt", "yuv420p"}},
    {"raw_2997.y4m", "30000/1001", 400, "80x16", {"-pix_fmt", "yuv420p"}},
    {"dv_ntsc.avi", "30000/1001", 100, "720x480", {"-c:v", "dvvideo", "-pix_fmt", "yuv411p"}},
};
constexpr std::size_t LOSSLESS_SOURCES = 6;

// The lossless source at a canvas rate.
std::size_t losslessAt(int fps) {
  for (std::size_t i = 0; i < LOSSLESS_SOURCES; ++i)
    if (SOURCES[i].rate == std::to_string(fps)) return i;
  return 2;
}

const int CANVAS_RATES[] = {24, 25, 30, 50, 60};

using render::testing::numberedFrames;

using Outcome = render::testing::FfmpegRun;

Outcome run(const std::vector<std::string>& args, const fs::path& cwd,
            const std::string& program = "ffmpeg") {
  return render::testing::runProgram(program, args, cwd);
}

using render::testing::NumberedRead;
using render::testing::readNumbered;

using render::testing::described;

struct Item {
  bool still = false;
  int tin = 0, tout = 0;   // canvas frames
  std::size_t source = 0;  // into SOURCES (a video)
  int sourceIn = 0;        // canvas frames into the source (a video)
  double speed = 1;
  int picture = 0;        // a still's number
  std::string kind;       // incoming transition, "" for none
  int duration = 0;       // its frames
  std::vector<int> keys;  // held opacity keys: clip frames, alternately 1 and 0 from the first
  Json opacity;           // or an opacity curve of any eases, sampled by the timeline model
  int own() const { return tout - tin; }
};

// A text clip on one of the two text tracks above the picture: "captions" (caption styles, the
// boxed ones included) and "titles" (text clips with a style of their own).
struct Caption {
  int tin = 0, tout = 0;
  bool title = false;
  int style = 0;  // into CAPTION_STYLES or TITLE_STYLES
};

struct Drawn {
  int fps = 30;  // the canvas's
  std::vector<Item> items;
  int length = 0;
  std::vector<Caption> captions;
};

const char* KINDS[] = {"crossfade", "dip-to-black", "dip-to-white", "whip",
                       "wipe-l",    "wipe-r",       "custom"};

// A timeline of `clips` clips at `fps`, each video from one of `sources` (into SOURCES), of at most
// `longest` frames.
Drawn draw(std::mt19937& rng, int fps, int clips, const std::vector<std::size_t>& sources,
           int longest = 16) {
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const double speeds[] = {0.25, 0.4, 0.5, 0.75, 1, 1, 1, 1.25, 1.5, 2};
  Drawn d;
  d.fps = fps;
  int at = uniform(0, 3);
  for (int n = 0; n < clips; ++n) {
    Item it;
    const bool abuts = !d.items.empty() && d.items.back().tout == at;
    it.still = uniform(0, 3) == 0;
    it.tin = at;
    it.tout = at + (it.still ? uniform(1, std::min(8, longest)) : uniform(1, longest));
    if (it.still) {
      it.picture = uniform(0, STILLS - 1);
    } else {
      const int pick = uniform(0, 11);
      it.speed = pick < 10 ? speeds[pick] : uniform(25, 200) / 100.0;
      it.source = sources[uniform(0, static_cast<int>(sources.size()) - 1)];
      const Source& src = SOURCES[it.source];
      // Within the source, a frame of it to spare.
      const int length = static_cast<int>(std::floor((src.frames - 1) / src.fps() * fps));
      const int consumed = std::max(1, static_cast<int>(std::floor(it.own() * it.speed + 0.5)));
      it.sourceIn = uniform(0, std::max(0, length - consumed - 2));
    }
    if (abuts && uniform(0, 1) == 0) {
      // At most either clip's length, and clear of the window into the clip before.
      const Item& prev = d.items.back();
      const int most = std::min({prev.own(), it.own(), 2 * prev.own() - prev.duration});
      if (most >= 2) {
        it.kind = KINDS[uniform(0, 6)];
        it.duration = uniform(2, std::min(most, 15));
      }
    }
    d.items.push_back(it);
    at = it.tout + (uniform(0, 5) == 0 ? uniform(1, 3) : 0);
  }
  // Held opacity keys on clips no transition touches.
  for (std::size_t i = 0; i < d.items.size(); ++i) {
    Item& it = d.items[i];
    const bool touched = !it.kind.empty() || (i + 1 < d.items.size() && d.items[i + 1].duration);
    if (touched || it.own() < 3 || uniform(0, 3) != 0) continue;
    for (int k = uniform(0, 1); k < it.own(); k += uniform(1, 4)) it.keys.push_back(k);
  }
  d.length = d.items.back().tout;
  return d;
}

// Small type on the 80x16 canvas; every look is opaque from its first frame (no entrance). Each
// look pairs a light or mid fill with something dark (an outline, a shadow, a box), so one of the
// two stands out over any level an opacity curve leaves below it.
const char* CAPTION_STYLES[] = {
    R"({"preset":"boxed","size":7,"box":{"color":"#d02060","opacity":1,"padding":2}})",
    R"({"preset":"boxed","size":7})",
    R"({"preset":"clean-white","size":7})",
    R"({"preset":"punchy","size":7})",
    R"({"preset":"minimal","size":7})",
};
const char* TITLE_STYLES[] = {
    R"({"size":7,"color":"#e03010","shadow":{"depth":1,"color":"#000000"}})",
    R"({"size":7,"color":"#20c0ff","outline":{"width":1,"color":"#000000"}})",
    R"({"size":7,"color":"#ffffff","outline":{"width":1,"color":"#000000"}})",  // styled runs
};
// Where each track's lines are centred, in canvas pixels.
constexpr int CAPTION_X = 56, TITLE_X = 24, TEXT_Y = 8;

const char* EASES[] = {"hold", "linear", "ease-in", "ease-out", "ease-in-out", nullptr};

// Adds to a drawn timeline opacity curves of every ease (a key without one is linear) on clips no
// transition or held key touches, their keys from the clip's first frames to past its end, and
// caption and title lines over the whole timeline: one-frame lines and lines of up to 8 frames,
// abutting or apart, starting and ending on any frame.
void drawExtras(std::mt19937& rng, Drawn& d) {
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (std::size_t i = 0; i < d.items.size(); ++i) {
    Item& it = d.items[i];
    const bool touched = !it.kind.empty() || (i + 1 < d.items.size() && d.items[i + 1].duration);
    if (touched || !it.keys.empty() || it.own() < 2 || uniform(0, 1)) continue;
    Json keys = Json::array();
    for (int k = uniform(0, 3); k < it.own() + 3; k += uniform(1, 5)) {
      Json key = {{"t", k}, {"v", uniform(0, 20) / 20.0}};
      if (const char* ease = EASES[uniform(0, std::size(EASES) - 1)]) key["ease"] = ease;
      keys.push_back(key);
    }
    it.opacity = keys;
  }
  for (bool title : {false, true})
    for (int at = uniform(0, 2); at < d.length;) {
      Caption c;
      c.title = title;
      c.tin = at;
      c.tout = std::min(d.length, at + (uniform(0, 2) == 0 ? 1 : uniform(1, 8)));
      c.style = uniform(0, title ? std::size(TITLE_STYLES) - 1 : std::size(CAPTION_STYLES) - 1);
      d.captions.push_back(c);
      at = c.tout + (uniform(0, 1) ? 0 : uniform(1, 4));
    }
}

std::string timelineText(const Drawn& d, const fs::path& media, bool withCaptions = true) {
  std::string clips;
  for (std::size_t i = 0; i < d.items.size(); ++i) {
    const Item& it = d.items[i];
    Json c = {{"id", "c" + std::to_string(i)}, {"timeline_in", it.tin}, {"timeline_out", it.tout}};
    if (it.still) {
      c["kind"] = "image";
      c["media_ref"] = (media / ("still_" + std::to_string(it.picture + 1) + ".png")).string();
    } else {
      c["kind"] = "video";
      c["media_ref"] = (media / SOURCES[it.source].file).string();
      // Sources of another shape show their middle rows, which carry the same columns.
      c["fit"] = "cover";
      c["source_in"] = it.sourceIn;
      c["source_out"] =
          it.sourceIn + std::max(1, static_cast<int>(std::floor(it.own() * it.speed + 0.5)));
      if (it.speed != 1) c["speed"] = it.speed;
    }
    if (!it.kind.empty()) c["transition_in"] = {{"kind", it.kind}, {"duration", it.duration}};
    if (!it.opacity.is_null()) c["opacity"] = it.opacity;
    if (!it.keys.empty()) {
      Json keys = Json::array();
      for (std::size_t k = 0; k < it.keys.size(); ++k)
        keys.push_back({{"t", it.keys[k]}, {"v", k % 2 ? 0 : 1}, {"ease", "hold"}});
      c["opacity"] = keys;
    }
    clips += (i ? "," : "") + c.dump();
  }
  std::string texts;
  if (withCaptions && !d.captions.empty()) {
    Json tracks[2] = {Json::array(), Json::array()};
    for (std::size_t i = 0; i < d.captions.size(); ++i) {
      const Caption& cap = d.captions[i];
      Json line = {
          {"id", "t" + std::to_string(i)},
          {"kind", "text"},
          {"timeline_in", cap.tin},
          {"timeline_out", cap.tout},
          {"style", Json::parse(cap.title ? TITLE_STYLES[cap.style] : CAPTION_STYLES[cap.style])},
          {"transform",
           {{"position",
             {{"x", (cap.title ? TITLE_X : CAPTION_X) / double(W)}, {"y", TEXT_Y / double(H)}}}}}};
      if (cap.title && cap.style == 2)
        line["content"] = Json::array({{{"text", "M"}, {"style", {{"color", "#e03010"}}}},
                                       {{"text", "w"}, {"style", {{"bold", true}}}}});
      else
        line["text"] = cap.title ? "Mw" : "MW";
      tracks[cap.title].push_back(line);
    }
    texts = R"(,{"id":"captions","kind":"text","z":1,"clips":)" + tracks[0].dump() +
            R"(},{"id":"titles","kind":"text","z":2,"clips":)" + tracks[1].dump() + "}";
  }
  return R"({"units":"frames","canvas":{"width":80,"height":16,"fps":)" + std::to_string(d.fps) +
         R"(},"tracks":[{"id":"v1","kind":"video","clips":[)" + clips + "]}" + texts + "]}";
}

// What item `it` shows on canvas frame k: its clip frame (the first through the lead-in, the last
// through the hold) as a number, or -1 where its held opacity is 0.
int shows(const Item& it, int k, int fps) {
  const int c = std::clamp(k - it.tin, 0, it.own() - 1);
  if (!it.keys.empty()) {
    const std::size_t j = std::upper_bound(it.keys.begin(), it.keys.end(), c) - it.keys.begin();
    if (j > 0 && (j - 1) % 2 == 1) return -1;
  }
  if (it.still) return STILL_BASE + it.picture;
  const double sourceSec = (it.sourceIn + c * it.speed) / fps;
  return static_cast<int>(std::floor(sourceSec * SOURCES[it.source].fps() + 1e-6));
}

// What the timeline says canvas frame k shows: a number (or -1 for black), or for a mix inside a
// transition window the least level its marker column may read.
struct Expect {
  bool mix = false;
  int number = -1;
  int leastMarker = 0;
  std::string what;
  // Under an opacity curve: the clip's opacity there, as the timeline model samples it.
  std::optional<double> opacity = std::nullopt;
};
Expect expected(const Drawn& d, int k, const timeline::Timeline& t) {
  for (std::size_t i = 1; i < d.items.size(); ++i) {
    const Item& in = d.items[i];
    if (!in.duration) continue;
    const double rel = k - in.tin + in.duration / 2.0;
    if (rel < 0 || rel > in.duration) continue;
    const double p = rel / in.duration;
    const std::string what = in.kind + " " + std::to_string(in.duration) + " into c" +
                             std::to_string(i) + " at p " + std::to_string(p);
    if (p == 0) return {false, shows(d.items[i - 1], k, d.fps), 0, what};
    if (p == 1) return {false, shows(in, k, d.fps), 0, what};
    // Both pictures carry a lit marker; only a dip to black darkens it, by its flash, and from
    // the middle of the window on lightens it again as the incoming picture comes in.
    int least = 200;
    if (in.kind == "dip-to-black") least = static_cast<int>(255 * std::max(0.0, 2 * p - 1)) - 30;
    return {true, -1, least, what};
  }
  for (std::size_t i = 0; i < d.items.size(); ++i)
    if (d.items[i].tin <= k && k < d.items[i].tout) {
      Expect e{false, shows(d.items[i], k, d.fps), 0, "c" + std::to_string(i)};
      if (!d.items[i].opacity.is_null())
        e.opacity = std::clamp(
            timeline::sampleAnim(t.tracks[0].clips[i].opacity, k - d.items[i].tin, 1), 0.0, 1.0);
      return e;
    }
  return {false, -1, 0, "nothing"};
}

// The mean level of each of a frame's ten columns (the marker first), over the rows readNumbered
// reads.
std::array<double, 10> columnLevels(const std::string& pixels, std::size_t at, std::size_t stride) {
  std::array<double, 10> out{};
  for (int c = 0; c < 10; ++c) {
    int sum = 0;
    for (int y = 4; y < 12; ++y)
      for (int x = c * 8 + 2; x < c * 8 + 6; ++x)
        sum +=
            static_cast<unsigned char>(pixels[at + (static_cast<std::size_t>(y) * W + x) * stride]);
    out[c] = sum / 32.0;
  }
  return out;
}

// A white column at opacity a over the black canvas reads a x 255 in both read-backs (full-range
// grey, or RGB). Each 8-bit step on the way may round by up to a level: the opacity as an alpha
// byte (0.86 of a luma level), the blend into the canvas's luma, and the luma's turn into full
// range (x 255/219).
constexpr double OPACITY_LEVELS = 3;

// The frames from `from` on that differ from what the timeline says, one line each.
std::string mismatches(const Drawn& d, const timeline::Timeline& t, const std::string& pixels,
                       std::size_t offset, std::size_t stride, int from) {
  std::ostringstream out;
  const std::size_t frameBytes = static_cast<std::size_t>(W) * H * stride;
  const std::size_t frames = pixels.size() / frameBytes;
  if (frames != static_cast<std::size_t>(d.length - from))
    out << "  " << frames << " frames for " << d.length - from << "\n";
  for (int k = from; k < from + static_cast<int>(frames) && k < d.length; ++k) {
    const Expect want = expected(d, k, t);
    if (want.opacity) {
      // The marker's level is the opacity; where it stands clear of black, the number's bits are
      // read against half of it.
      const auto level = columnLevels(pixels, (k - from) * frameBytes + offset, stride);
      const double white = *want.opacity * 255;
      int number = -1;
      if (white >= 48) {
        number = 0;
        for (int c = 1; c < 10; ++c) number |= (level[c] >= level[0] / 2 ? 1 : 0) << (c - 1);
      }
      if (std::fabs(level[0] - white) > OPACITY_LEVELS || (white >= 48 && number != want.number))
        out << "  frame " << k << ": read " << number << " (marker " << level[0]
            << "), the timeline shows " << want.number << " at opacity " << *want.opacity << " ("
            << want.what << ")\n";
      continue;
    }
    const NumberedRead got = readNumbered(pixels, (k - from) * frameBytes + offset, stride);
    if (want.mix ? got.marker < want.leastMarker : got.number != want.number)
      out << "  frame " << k << ": read " << got.number << " (marker " << got.marker
          << "), the timeline shows "
          << (want.mix ? "a mix, marker at least " + std::to_string(want.leastMarker)
                       : std::to_string(want.number))
          << " (" << want.what << ")\n";
  }
  return out.str();
}

class ExportFrames : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ =
        new fs::path(fs::temp_directory_path() / ("rk_export_frames_" + std::to_string(getpid())));
    fs::create_directories(*dir_);
    std::ofstream(*dir_ / "numbers.yuv", std::ios::binary) << numberedFrames(0, 400);
    std::ofstream(*dir_ / "stills.yuv", std::ios::binary) << numberedFrames(STILL_BASE, STILLS);
    // The numbered frames at each source's rate, then each coded and stored as the table says.
    const std::vector<std::string> raw = {"-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", "80x16"};
    std::vector<std::string> make = {"-y", "-v", "error"};
    for (const Source& src : SOURCES) {
      make.insert(make.end(), raw.begin(), raw.end());
      make.insert(make.end(), {"-framerate", src.rate, "-i", "numbers.yuv"});
    }
    make.insert(make.end(), raw.begin(), raw.end());
    make.insert(make.end(), {"-i", "stills.yuv"});
    for (std::size_t i = 0; i < SOURCES.size(); ++i) {
      const Source& src = SOURCES[i];
      make.insert(make.end(), {"-map", std::to_string(i) + ":v", "-frames:v",
                               std::to_string(src.frames), "-threads", "1"});
      if (src.size != "80x16")
        make.insert(make.end(), {"-vf", "scale=" + src.size + ":flags=neighbor"});
      make.insert(make.end(), src.coding.begin(), src.coding.end());
      make.push_back(src.file);
    }
    make.insert(make.end(), {"-map", std::to_string(SOURCES.size()) + ":v", "still_%d.png"});
    Outcome made = run(make, *dir_);
    ASSERT_EQ(made.code, 0) << made.err;
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
  }

  // The frames of a timeline: its export read back as full-range grey, and its playback from
  // `from` (when given) as bgr0; or why either failed. `lossless` exports with -qp 0, so the
  // frames read back are the composite's own.
  struct Frames {
    std::optional<std::string> exported, played;
    std::string failed;
  };
  static Frames render(const timeline::Timeline& t, int fps, std::optional<int> from,
                       bool lossless) {
    Frames out;
    // Runs a plan in a working folder holding its graph, its caption files and their fonts.
    auto runPlan = [&](const RenderPlan& plan, const fs::path& work, bool readBack) {
      fs::create_directories(work / "fonts");
      std::ofstream(work / plan.graphFile.name) << plan.graphFile.content;
      for (const NamedFile& f : plan.assFiles) std::ofstream(work / f.name) << f.content;
      const fs::path fonts = fs::path(RK_BINARY_DIR) / "fonts";
      for (const std::string& font : plan.fonts)
        if (fs::exists(fonts / font)) fs::copy_file(fonts / font, work / "fonts" / font);
      Outcome r = run(plan.args, work);
      if (r.code == 0 && readBack)
        r = run({"-v", "error", "-i", "out.mp4", "-f", "rawvideo", "-pix_fmt", "gray", "pipe:1"},
                work);
      fs::remove_all(work);
      return r;
    };
    {
      ExportOptions options = described({});
      options.preset = "ultrafast";
      RenderPlan plan = buildRenderCommand(t, "out.mp4", options);
      if (lossless) plan.args.insert(plan.args.end() - 1, {"-qp", "0"});
      Outcome r = runPlan(plan, *dir_ / "work_export", true);
      if (r.code != 0) {
        out.failed = "  the export failed: " + r.err.substr(0, 2000) + "\n";
        return out;
      }
      out.exported = std::move(r.out);
    }
    if (!from) return out;
    ExportOptions options = described({});
    options.playback = ExportOptions::Playback{static_cast<double>(*from) / fps, {W, H}};
    Outcome played = runPlan(buildRenderCommand(t, "", options), *dir_ / "work_play", false);
    if (played.code != 0)
      out.failed = "  the playback failed: " + played.err.substr(0, 2000) + "\n";
    else
      out.played = std::move(played.out);
    return out;
  }

  // What differs in the rendered frames from what the timeline says, "" when nothing does.
  static std::string compare(const Drawn& d, const timeline::Timeline& t, const Frames& f,
                             std::optional<int> from) {
    std::string failures;
    if (f.exported)
      if (std::string bad = mismatches(d, t, *f.exported, 0, 1, 0); !bad.empty())
        failures += " the export:\n" + bad;
    // bgr0: green is the grey's level.
    if (f.played)
      if (std::string bad = mismatches(d, t, *f.played, 1, 4, *from); !bad.empty())
        failures += " the playback from frame " + std::to_string(*from) + ":\n" + bad;
    return failures + f.failed;
  }

  // Exports the timeline and plays it from `from` (when given), and returns what differs in
  // either from what the timeline says.
  static std::string check(const Drawn& d, std::optional<int> from) {
    const timeline::Timeline t = timeline::readTimelineText(timelineText(d, *dir_));
    return compare(d, t, render(t, d.fps, from, false), from);
  }

  static fs::path* dir_;
};

fs::path* ExportFrames::dir_ = nullptr;

std::vector<unsigned> seeds(int byDefault) {
  if (const char* one = std::getenv("RK_EXPORT_FRAME_SEED"))
    return {static_cast<unsigned>(std::strtoul(one, nullptr, 10))};
  int n = byDefault;
  if (const char* many = std::getenv("RK_EXPORT_FRAME_SEEDS")) n = std::max(1, std::atoi(many));
  std::vector<unsigned> out;
  for (int i = 0; i < n; ++i) out.push_back(1000 + i);
  return out;
}

// Each seed draws its canvas rate, then every video clip's source from the whole table.
int canvasRate(std::mt19937& rng) {
  return CANVAS_RATES[std::uniform_int_distribution<int>(0, std::size(CANVAS_RATES) - 1)(rng)];
}

std::vector<std::size_t> allSources() {
  std::vector<std::size_t> all(SOURCES.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  return all;
}

TEST_F(ExportFrames, EveryFrameOfGeneratedTimelinesIsWhatTheTimelineShows) {
  for (unsigned seed : seeds(3)) {
    std::mt19937 rng(seed * 131);
    const Drawn d = draw(rng, canvasRate(rng), 14, allSources());
    const int from = std::uniform_int_distribution<int>(1, d.length - 1)(rng);
    const std::string failures = check(d, from);
    EXPECT_EQ(failures, "") << "seed " << seed << ", " << d.fps << " fps; the timeline:\n"
                            << timelineText(d, "/media");
  }
}

// A run played from near the start of a timeline of some seconds: most of its layers (cut lists,
// transitions, stills, held keys, gaps) start a second or more into the run, where their readers
// are asked for pictures only shortly before they are shown. Every frame of it is what the
// timeline shows.
TEST_F(ExportFrames, LongPlayingRunsShowEveryFrame) {
  for (unsigned seed : seeds(2)) {
    std::mt19937 rng(seed * 149);
    const Drawn d = draw(rng, canvasRate(rng), 36, allSources());
    const int from = std::uniform_int_distribution<int>(1, d.fps / 2)(rng);
    const timeline::Timeline t = timeline::readTimelineText(timelineText(d, *dir_));
    ExportOptions options = described({});
    options.playback = ExportOptions::Playback{static_cast<double>(from) / d.fps, {W, H}};
    const std::string graph = buildRenderCommand(t, "", options).graphFile.content;
    EXPECT_NE(graph.find("concat=n=2:v=1:a=0"), std::string::npos)
        << "seed " << seed << ": no layer of the run is led in";
    EXPECT_EQ(check(d, from), "") << "seed " << seed << ", " << d.fps << " fps; the timeline:\n"
                                  << timelineText(d, "/media");
  }
}

// Cut lists reading their sources onward, as an edit cut from long takes does: abutting clips
// (one sequence of cuts), each from one of two sources drawn from the whole table, at speeds from
// 0.5 to 2, each source's next stretch starting where its last ended or up to three seconds on,
// now and then back at an earlier point, with stills among them, and now and then a clip coming in
// by a crossfade, laid alone and taking its pictures from its source's reader where that reader
// passes them. Clips share their sources' readers, so the export has fewer inputs than clips, and
// every frame of it and of a playback from inside is what the timeline shows.
TEST_F(ExportFrames, CutListsReadingTheirSourcesOnShowEveryFrame) {
  for (unsigned seed : seeds(3)) {
    std::mt19937 rng(seed * 139);
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    Drawn d;
    d.fps = canvasRate(rng);
    const std::size_t two[] = {static_cast<std::size_t>(uniform(0, SOURCES.size() - 1)),
                               static_cast<std::size_t>(uniform(0, SOURCES.size() - 1))};
    int next[2] = {uniform(0, 20), uniform(0, 20)};
    const double speeds[] = {0.5, 1, 1, 1, 1.5, 2};
    int videos = 0;
    for (int at = 0; d.items.size() < 24;) {
      Item it;
      it.tin = at;
      it.tout = at + uniform(1, 12);
      it.still = uniform(0, 7) == 0;
      if (it.still) {
        it.picture = uniform(0, STILLS - 1);
      } else {
        const int s = uniform(0, 1);
        it.source = two[s];
        it.speed = speeds[uniform(0, std::size(speeds) - 1)];
        const Source& src = SOURCES[it.source];
        const int length = static_cast<int>(std::floor((src.frames - 1) / src.fps() * d.fps));
        const int consumed = std::max(1, static_cast<int>(std::floor(it.own() * it.speed + 0.5)));
        it.sourceIn = uniform(0, 7) == 0   ? uniform(0, next[s])
                      : uniform(0, 3) == 0 ? next[s] + uniform(0, 3 * d.fps)
                                           : next[s] + uniform(0, 2);
        if (it.sourceIn + consumed + 2 > length) it.sourceIn = uniform(0, 10);
        next[s] = it.sourceIn + consumed;
        ++videos;
        // Each half of the crossfade within the clip it lies in.
        const int room = d.items.empty() ? 0 : std::min(it.own(), d.items.back().own()) / 2 * 2;
        if (room >= 2 && uniform(0, 3) == 0) {
          it.kind = "crossfade";
          it.duration = std::min(room, 2 * uniform(1, 2));
        }
      }
      d.items.push_back(it);
      at = it.tout;
    }
    d.length = d.items.back().tout;
    const timeline::Timeline t = timeline::readTimelineText(timelineText(d, *dir_));
    const RenderPlan plan = buildRenderCommand(t, "out.mp4", described({}));
    const auto inputs = std::count(plan.args.begin(), plan.args.end(), "-i");
    EXPECT_LT(inputs, static_cast<long>(d.items.size()))
        << "seed " << seed << ": " << videos << " videos read with " << inputs << " inputs";
    const int from = uniform(1, d.length - 1);
    EXPECT_EQ(check(d, from), "") << "seed " << seed << ", " << d.fps << " fps; the timeline:\n"
                                  << timelineText(d, "/media");
  }
}

// A cut list of some hundreds of shots of one source read onward, as an edit cut to a beat is:
// one reader serves them all, and every frame of the export and of a playback from inside is what
// the timeline shows.
TEST_F(ExportFrames, HundredsOfCutsFromOneReaderShowEveryFrame) {
  Drawn d;
  d.fps = 30;
  const double speeds[] = {1, 0.5, 1, 0.25, 1};
  for (int k = 0, sourceIn = 0; k < 260; ++k) {
    Item it;
    it.tin = k;
    it.tout = k + 1;
    it.source = losslessAt(d.fps);
    it.speed = speeds[k % std::size(speeds)];
    it.sourceIn = sourceIn;
    sourceIn += 1 + k % 2;
    d.items.push_back(it);
  }
  d.length = d.items.back().tout;
  const timeline::Timeline t = timeline::readTimelineText(timelineText(d, *dir_));
  const RenderPlan plan = buildRenderCommand(t, "out.mp4", described({}));
  EXPECT_EQ(std::count(plan.args.begin(), plan.args.end(), "-i"), 1);
  EXPECT_EQ(check(d, 131), "");
}

// Clips coming in by a crossfade between the cuts of a cut list of one source, each taking its
// pictures from the reader of the cut before it: a slowed one's last frame can show the source
// frame its window ends on, which the reader passes on to the next such clip's stretch too. Every
// frame of the export and of a playback from inside is what the timeline shows.
TEST_F(ExportFrames, TransitionClipsBetweenCutsShowTheirLastFrames) {
  struct Row {
    const char* what;
    std::size_t source;
    int fps;
    double speed;
    int own;  // the first transition clip's frames
    const char* kind = "crossfade";
    Json opacity = nullptr;  // the first transition clip's
  };
  const Row rows[] = {
      {"MP4 at the canvas's rate, 16 frames at 0.4", 2, 30, 0.4, 16},
      {"MP4 at the canvas's rate, 5 frames at 0.25", 5, 60, 0.25, 5},
      {"Matroska's coarse stamps, 16 frames at 0.4", 10, 30, 0.4, 16},
      {"AVI with B-frames, 16 frames at 0.4", 15, 30, 0.4, 16},
      {"a first frame at 3.3 s, 16 frames at 0.4", 7, 25, 0.4, 16},
      {"at full speed", 2, 30, 1, 16},
      {"dips to black", 0, 24, 0.4, 16, "dip-to-black"},
      {"dips to white", 1, 25, 1, 16, "dip-to-white"},
      {"whips", 2, 30, 0.4, 16, "whip"},
      {"wipes", 4, 50, 0.4, 16, "wipe-l"},
      {"at an opacity", 2, 30, 0.4, 16, "crossfade", 0.6},
      {"at a changing opacity", 2, 30, 0.4, 16, "crossfade",
       Json::parse(R"([{"t":0,"v":1},{"t":15,"v":0.2,"ease":"ease-in"}])")},
  };
  for (const Row& row : rows) {
    Drawn d;
    d.fps = row.fps;
    // {tin, tout, sourceIn, speed, transition frames}
    const struct {
      int tin, tout, sourceIn;
      double speed;
      int duration;
    } clips[] = {{0, 12, 0, 1, 0},
                 {12, 12 + row.own, 14, row.speed, 4},
                 {12 + row.own, 24 + row.own, 32, 1, 0},
                 {24 + row.own, 36 + row.own, 46, 1, 4},
                 {36 + row.own, 48 + row.own, 60, 1, 0}};
    for (const auto& c : clips) {
      Item it;
      it.tin = c.tin;
      it.tout = c.tout;
      it.source = row.source;
      it.sourceIn = c.sourceIn;
      it.speed = c.speed;
      if (c.duration) {
        it.kind = row.kind;
        it.duration = c.duration;
      }
      d.items.push_back(it);
    }
    d.items[1].opacity = row.opacity;
    d.length = d.items.back().tout;
    const timeline::Timeline t = timeline::readTimelineText(timelineText(d, *dir_));
    const RenderPlan plan = buildRenderCommand(t, "out.mp4", described({}));
    EXPECT_EQ(std::count(plan.args.begin(), plan.args.end(), "-i"), 1) << row.what;
    EXPECT_EQ(check(d, 0), "") << row.what;
  }
}

// Where the timeline's text lines show, each line's region (8 pixels either side of its centre,
// the middle rows) differs from the same frame without the text tracks in at least a few pixels by
// a clear step; on every other frame the two are the same to the byte.
std::string textPresence(const Drawn& d, const std::string& with, const std::string& without,
                         std::size_t stride, int from) {
  std::ostringstream out;
  const std::size_t frameBytes = static_cast<std::size_t>(W) * H * stride;
  if (with.size() != without.size())
    return "  " + std::to_string(with.size() / frameBytes) + " frames with the text tracks for " +
           std::to_string(without.size() / frameBytes) + " without\n";
  auto level = [&](const std::string& p, std::size_t at) {
    return static_cast<int>(static_cast<unsigned char>(p[at]));
  };
  for (int k = from; k < from + static_cast<int>(with.size() / frameBytes); ++k) {
    const std::size_t base = (k - from) * frameBytes;
    bool any = false;
    for (std::size_t i = 0; i < d.captions.size(); ++i) {
      const Caption& c = d.captions[i];
      if (k < c.tin || k >= c.tout) continue;
      any = true;
      const int cx = c.title ? TITLE_X : CAPTION_X;
      int differing = 0;
      for (int y = TEXT_Y - 4; y < TEXT_Y + 4; ++y)
        for (int x = cx - 8; x < cx + 8; ++x)
          for (std::size_t b = 0; b < stride; ++b) {
            const std::size_t at = base + (static_cast<std::size_t>(y) * W + x) * stride + b;
            differing += std::abs(level(with, at) - level(without, at)) >= 24 ? 1 : 0;
          }
      if (differing < 3)
        out << "  frame " << k << ": " << (c.title ? "title" : "caption") << " t" << i
            << " (frames " << c.tin << " to " << c.tout << ") does not show (" << differing
            << " pixels differ)\n";
    }
    if (!any && with.compare(base, frameBytes, without, base, frameBytes) != 0)
      out << "  frame " << k << ": no text line is on, yet the text tracks change the frame\n";
  }
  return out.str();
}

// The same generated timelines with opacity curves of every ease on some clips, read back level by
// level against the timeline model's own sampling of each curve, and with caption and title lines
// of several looks above the picture, exported and played from inside with and without their text
// tracks: every line shows on exactly its frames.
// The levels are read from the lossless sources only.
TEST_F(ExportFrames, EasedOpacityAndTextLinesOfGeneratedTimelinesShowOnTheirFrames) {
  std::vector<std::size_t> lossless(LOSSLESS_SOURCES);
  for (std::size_t i = 0; i < lossless.size(); ++i) lossless[i] = i;
  for (unsigned seed : seeds(2)) {
    std::mt19937 rng(seed * 137);
    Drawn d = draw(rng, canvasRate(rng), 10, lossless);
    drawExtras(rng, d);
    const int from = std::uniform_int_distribution<int>(1, d.length - 1)(rng);
    const timeline::Timeline t = timeline::readTimelineText(timelineText(d, *dir_, false));
    const Frames plain = render(t, d.fps, from, true);
    std::string failures = compare(d, t, plain, from);
    const Frames texts =
        render(timeline::readTimelineText(timelineText(d, *dir_)), d.fps, from, true);
    failures += texts.failed;
    if (plain.exported && texts.exported)
      if (std::string bad = textPresence(d, *texts.exported, *plain.exported, 1, 0); !bad.empty())
        failures += " the export's text:\n" + bad;
    if (plain.played && texts.played)
      if (std::string bad = textPresence(d, *texts.played, *plain.played, 4, from); !bad.empty())
        failures += " the playback's text from frame " + std::to_string(from) + ":\n" + bad;
    EXPECT_EQ(failures, "") << "seed " << seed << ", " << d.fps << " fps; the timeline:\n"
                            << timelineText(d, "/media");
  }
}

// The ramps of the fading kinds, read back level by level against the timeline's factors: for each
// kind, flat grey clips of 20 frames, alternately dark and light, each cut into by a transition of
// that kind, of every length from 2 to 9 frames (odd ones start and end half a frame off the
// frames), at 24 and 30 fps, exported losslessly and played from inside a window (more windows with
// RK_EXPORT_FRAME_SEEDS). Each frame's level is the outgoing grey, then the dip's flash at
// min(1, 2p), then the incoming grey at p (a crossfade) or max(0, 2p - 1) (a dip), where
// p = (frame - cut + length / 2) / length is the timeline's blend factor.
TEST_F(ExportFrames, FadingRampsFollowTheTimelineOnEveryFrame) {
  constexpr int CLIP = 20, A = 0x40, B = 0xc0, CUTS = 8;  // lengths 2 to 9
  auto lengthOf = [](int cut) { return cut + 1; };        // cut n (from 1) is into clip n
  for (int fps : {24, 30}) {
    const std::string greys[] = {"grey_a_" + std::to_string(fps), "grey_b_" + std::to_string(fps)};
    for (int g = 0; g < 2; ++g) {
      char colour[16];
      std::snprintf(colour, sizeof colour, "0x%02x%02x%02x", g ? B : A, g ? B : A, g ? B : A);
      Outcome made = run(
          {"-y", "-v", "error", "-f", "lavfi", "-i",
           std::string("color=c=") + colour + ":s=80x16:r=" + std::to_string(fps) + ":d=2", "-c:v",
           "libx264", "-preset", "ultrafast", "-qp", "0", "-pix_fmt", "yuv420p", greys[g] + ".mp4"},
          *dir_);
      ASSERT_EQ(made.code, 0) << made.err;
    }
    for (const std::string kind : {"crossfade", "dip-to-black", "dip-to-white"}) {
      Json clips = Json::array();
      for (int n = 0; n <= CUTS; ++n) {
        Json c = {{"id", "c" + std::to_string(n)},
                  {"kind", "video"},
                  {"media_ref", (*dir_ / (greys[n % 2] + ".mp4")).string()},
                  {"timeline_in", n * CLIP},
                  {"timeline_out", (n + 1) * CLIP},
                  {"source_in", 10},
                  {"source_out", 10 + CLIP}};
        if (n) c["transition_in"] = {{"kind", kind}, {"duration", lengthOf(n)}};
        clips.push_back(c);
      }
      const timeline::Timeline t = timeline::readTimelineText(
          R"({"units":"frames","canvas":{"width":80,"height":16,"fps":)" + std::to_string(fps) +
          R"(},"tracks":[{"id":"v1","kind":"video","clips":)" + clips.dump() + "}]}");
      const int total = (CUTS + 1) * CLIP;
      // The luma of frame k from the dark and light greys a and b: around the nearest cut, from
      // the clip before it to the clip after it.
      auto model = [&](int k, double a, double b) {
        const int n = std::clamp((k + CLIP / 2) / CLIP, 1, CUTS);
        const double out = n % 2 ? a : b, in = n % 2 ? b : a;
        const int length = lengthOf(n);
        const double p = (k - n * CLIP + length / 2.0) / length;
        if (p < 0) return out;
        if (p > 1) return in;
        if (kind == "crossfade") return out + (in - out) * p;
        const double flash = kind == "dip-to-white" ? 235 : 16;
        const double shown = out + (flash - out) * std::min(1.0, 2 * p);
        return shown + (in - shown) * std::max(0.0, 2 * p - 1);
      };
      // Exported, then played from inside windows, on the frame with the least factor above 0:
      // the window's length moves on with the rate, the kind and each further start.
      std::vector<std::optional<int>> starts = {std::nullopt};
      for (std::size_t round = 0; round < seeds(1).size(); ++round) {
        const int n = 1 + static_cast<int>((fps + kind.size() + 3 * round) % CUTS);
        starts.push_back(n * CLIP - (lengthOf(n) - 1) / 2);
      }
      const fs::path work = *dir_ / "ramp";
      for (const std::optional<int>& from : starts) {
        ExportOptions options;
        options.preset = "ultrafast";
        if (from)
          options.playback = ExportOptions::Playback{static_cast<double>(*from) / fps, {80, 16}};
        RenderPlan plan = buildRenderCommand(t, from ? "" : "out.mp4", options);
        if (!from) plan.args.insert(plan.args.end() - 1, {"-qp", "0"});
        fs::create_directories(work);
        std::ofstream(work / plan.graphFile.name) << plan.graphFile.content;
        Outcome r = run(plan.args, work);
        ASSERT_EQ(r.code, 0) << r.err;
        std::string pixels = r.out;
        std::size_t stride = 4, offset = 1;  // bgr0: green carries the grey
        if (!from) {
          Outcome read = run(
              {"-v", "error", "-i", "out.mp4", "-f", "rawvideo", "-pix_fmt", "yuv420p", "pipe:1"},
              work);
          ASSERT_EQ(read.code, 0) << read.err;
          pixels = read.out;
          stride = 1;
          offset = 0;
        }
        fs::remove_all(work);
        const std::size_t frameBytes =
            from ? static_cast<std::size_t>(W) * H * 4 : static_cast<std::size_t>(W) * H * 3 / 2;
        const int first = from.value_or(0);
        auto level = [&](int k) {
          return static_cast<double>(static_cast<unsigned char>(
              pixels[(k - first) * frameBytes + (8 * W + 40) * stride + offset]));
        };
        ASSERT_EQ(pixels.size(), frameBytes * (total - first));
        // The export's greys as read from the first two clips, clear of the windows. The
        // playback's levels are RGB: the model's flash and greys mapped alike.
        const double a = from ? 0 : level(0), b = from ? 0 : level(CLIP + CLIP / 2);
        auto modelAt = [&](int k) {
          if (!from) return model(k, a, b);
          const double ya = A * 219.0 / 255 + 16, yb = B * 219.0 / 255 + 16;
          return (model(k, ya, yb) - 16) * 255 / 219;
        };
        for (int k = first; k < total; ++k)
          EXPECT_NEAR(level(k), modelAt(k), 3)
              << kind << " of " << lengthOf(std::clamp((k + CLIP / 2) / CLIP, 1, CUTS))
              << " frames at " << fps << " fps, frame " << k
              << (from ? " of the playback from frame " + std::to_string(*from) : "");
      }
    }
  }
}

// A long timeline still exports: 300 clips, each an input of its own, every frame in its place.
// The clips are short: the composite's cost grows with its layers times its frames.
TEST_F(ExportFrames, ThreeHundredClipsExport) {
  std::mt19937 rng(300);
  const Drawn d = draw(rng, 30, 300, {losslessAt(30)}, 2);
  const std::string failures = check(d, std::nullopt);
  EXPECT_EQ(failures, "") << "the timeline:\n" << timelineText(d, "/media");
}

// A source with its own sound: the numbered picture and a beep of 30 ms at the start of every
// `round(fps)`-th frame (each second, at whole rates).
struct Synced {
  Source video;
  std::vector<std::string> sound;  // the sound's coding
};
const std::vector<Synced> SYNCED = {
    {{"av_h264_b_25.mp4", "25", 400, "80x16", H264_B}, {"-c:a", "aac"}},
    {{"av_h264_b_30.mkv", "30", 400, "80x16", H264_B}, {"-c:a", "aac"}},
    {{"av_vp9_2997.webm",
      "30000/1001",
      400,
      "80x16",
      {"-c:v", "libvpx-vp9", "-crf", "8", "-b:v", "0", "-deadline", "realtime"}},
     {"-c:a", "libopus"}},
    {{"av_mjpeg_25.avi",
      "25",
      400,
      "80x16",
      {"-c:v", "mjpeg", "-q:v", "2", "-pix_fmt", "yuvj420p"}},
     {"-c:a", "pcm_s16le"}},
    {{"av_h264_b_2997.avi", "30000/1001", 400, "80x16", H264_B}, {"-c:a", "pcm_s16le"}},
    {{"av_h264_b_50.ts", "50", 400, "80x16", H264_B}, {"-c:a", "aac"}},
    {{"av_prores_24.mov", "24", 400, "80x16", {"-c:v", "prores_ks"}}, {"-c:a", "pcm_s16le"}},
    {{"av_dv_pal.dv", "25", 100, "720x576", {"-c:v", "dvvideo", "-pix_fmt", "yuv420p"}},
     {"-c:a", "pcm_s16le"}},
};

// Where each beep of a mono 48 kHz track starts, in seconds: the first loud sample after at least
// 0.3 s of quiet.
std::vector<double> beepOnsets(const std::string& pcm) {
  std::vector<double> out;
  const std::size_t samples = pcm.size() / 2;
  std::size_t quiet = 48000;
  for (std::size_t i = 0; i < samples; ++i) {
    const int v = static_cast<std::int16_t>(static_cast<unsigned char>(pcm[2 * i]) |
                                            (static_cast<unsigned char>(pcm[2 * i + 1]) << 8));
    if (std::abs(v) < 6000) {
      ++quiet;
      continue;
    }
    if (quiet >= 14400) out.push_back(i / 48000.0);
    quiet = 0;
  }
  return out;
}

// One clip with its sound from each container in a row on a 30 fps canvas, each cut from a little
// before a beep: every beep of the export starts where the timeline puts it, within one frame of
// the encoded sound (1024 samples), and the picture on the canvas frame it falls in is the source
// frame the timeline shows there.
TEST_F(ExportFrames, SoundAndPictureOfEveryContainerStayTogether) {
  constexpr int FPS = 30, SPAN = 72;  // canvas frames of each clip
  const std::vector<std::string> raw = {"-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", "80x16"};
  std::vector<std::string> make = {"-y", "-v", "error"};
  for (const Synced& s : SYNCED) {
    const double period = std::round(s.video.fps()) / s.video.fps();
    char beep[200];
    std::snprintf(beep, sizeof beep,
                  "aevalsrc=exprs='if(lt(mod(t,%.9f),0.03),0.8*sin(2*PI*1000*t),0)|"
                  "if(lt(mod(t,%.9f),0.03),0.8*sin(2*PI*1000*t),0)':s=48000:d=%.6f",
                  period, period, s.video.frames / s.video.fps());
    make.insert(make.end(), raw.begin(), raw.end());
    make.insert(make.end(),
                {"-framerate", s.video.rate, "-i", "numbers.yuv", "-f", "lavfi", "-i", beep});
  }
  for (std::size_t i = 0; i < SYNCED.size(); ++i) {
    const Source& v = SYNCED[i].video;
    make.insert(make.end(),
                {"-map", std::to_string(2 * i) + ":v", "-map", std::to_string(2 * i + 1) + ":a",
                 "-frames:v", std::to_string(v.frames), "-threads", "1"});
    if (v.size != "80x16") make.insert(make.end(), {"-vf", "scale=" + v.size + ":flags=neighbor"});
    make.insert(make.end(), v.coding.begin(), v.coding.end());
    make.insert(make.end(), SYNCED[i].sound.begin(), SYNCED[i].sound.end());
    make.push_back(v.file);
  }
  Outcome made = run(make, *dir_);
  ASSERT_EQ(made.code, 0) << made.err;

  Json pictures = Json::array(), sounds = Json::array();
  for (std::size_t i = 0; i < SYNCED.size(); ++i) {
    const int tin = static_cast<int>(i) * (SPAN + 3), sourceIn = 21 + 2 * static_cast<int>(i);
    for (const char* kind : {"video", "audio"})
      (kind == std::string("video") ? pictures : sounds)
          .push_back(
              {{"id", std::string(kind == std::string("video") ? "v" : "a") + std::to_string(i)},
               {"kind", kind},
               {"media_ref", (*dir_ / SYNCED[i].video.file).string()},
               {"fit", "cover"},
               {"timeline_in", tin},
               {"timeline_out", tin + SPAN},
               {"source_in", sourceIn},
               {"source_out", sourceIn + SPAN}});
  }
  const std::string text =
      R"({"units":"frames","canvas":{"width":80,"height":16,"fps":30},"tracks":[{"id":"v1","kind":"video","clips":)" +
      pictures.dump() + R"(},{"id":"a1","kind":"audio","clips":)" + sounds.dump() + "}]}";
  ExportOptions options = described({});
  options.preset = "ultrafast";
  RenderPlan plan = buildRenderCommand(timeline::readTimelineText(text), "out.mp4", options);
  const fs::path work = *dir_ / "sync";
  fs::create_directories(work);
  std::ofstream(work / plan.graphFile.name) << plan.graphFile.content;
  Outcome r = run(plan.args, work);
  ASSERT_EQ(r.code, 0) << r.err;
  Outcome frames = run({"-v", "error", "-i", "out.mp4", "-map", "0:v", "-f", "rawvideo", "-pix_fmt",
                        "gray", "pipe:1"},
                       work);
  Outcome sound = run({"-v", "error", "-i", "out.mp4", "-map", "0:a", "-ac", "1", "-ar", "48000",
                       "-f", "s16le", "pipe:1"},
                      work);
  fs::remove_all(work);
  ASSERT_EQ(frames.code, 0) << frames.err;
  ASSERT_EQ(sound.code, 0) << sound.err;

  std::ostringstream failures;
  const std::vector<double> heard = beepOnsets(sound.out);
  std::size_t expectedBeeps = 0;
  for (std::size_t i = 0; i < SYNCED.size(); ++i) {
    const Source& v = SYNCED[i].video;
    const int tin = static_cast<int>(i) * (SPAN + 3), sourceIn = 21 + 2 * static_cast<int>(i);
    const double period = std::round(v.fps()) / v.fps(), from = sourceIn / double(FPS);
    for (double beep = std::ceil(from / period) * period; beep < from + (SPAN - 2) / double(FPS);
         beep += period) {
      ++expectedBeeps;
      const double at = tin / double(FPS) + beep - from;
      const auto nearest = std::min_element(heard.begin(), heard.end(), [&](double a, double b) {
        return std::fabs(a - at) < std::fabs(b - at);
      });
      if (nearest == heard.end() || std::fabs(*nearest - at) > 1024 / 48000.0)
        failures << "  " << v.file << ": the beep of source " << beep << " s belongs at " << at
                 << " s, heard at "
                 << (nearest == heard.end() ? std::string("none") : std::to_string(*nearest))
                 << " s\n";
      const int k = static_cast<int>(std::floor(at * FPS + 1e-9));
      const int shown =
          static_cast<int>(std::floor((sourceIn + (k - tin)) / double(FPS) * v.fps() + 1e-6));
      const NumberedRead got = readNumbered(frames.out, static_cast<std::size_t>(k) * W * H, 1);
      if (got.number != shown)
        failures << "  " << v.file << ": at the beep of source " << beep << " s (canvas frame " << k
                 << ") the picture shows " << got.number << ", the timeline " << shown << "\n";
    }
  }
  if (heard.size() != expectedBeeps)
    failures << "  " << heard.size() << " beeps heard for " << expectedBeeps << "\n";
  EXPECT_EQ(failures.str(), "") << "the timeline:\n" << text;
}

}  // namespace rk::render::export_frames
