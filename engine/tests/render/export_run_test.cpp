// The export command as it is actually run: golden arguments and graph for small timelines, then
// Debian's ffmpeg encoding each of them from media made here with lavfi sources, checked with
// ffprobe and by decoding single frames.
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <tuple>

#include "described_sources.h"
#include "lib/process.h"
#include "render/anim_expr.h"
#include "render/export_command.h"
#include "render/frame_time.h"
#include "render/subtitle_files.h"
#include "render/watermark_box.h"
#include "timeline/document_json.h"

namespace rk::render {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  int code = -1;
  std::string out, err;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void spit(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// Runs a program by argument vector (no shell) in a working folder through the program's one
// process runner. However long an encode takes on a busy machine, it is waited for: a hung one is
// ctest's to end.
Outcome run(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd) {
  rk::ProcessSpec spec;
  spec.program = program;
  spec.args = args;
  spec.cwd = cwd.string();
  spec.searchPath = true;
  Outcome r;
  try {
    rk::ProcessOutcome o = rk::runProcess(spec, nullptr);
    r.code = o.end == rk::ProcessOutcome::End::Exited ? o.exitCode : -1;
    r.out = std::move(o.out);
    r.err = std::move(o.err);
  } catch (const std::exception& e) {
    r.err = e.what();
  }
  return r;
}

std::vector<std::string> statementsOf(const std::string& graph) {
  std::vector<std::string> out;
  for (std::size_t from = 0, to; from <= graph.size(); from = to + 1) {
    to = graph.find(';', from);
    if (to == std::string::npos) to = graph.size();
    out.push_back(graph.substr(from, to - from));
  }
  return out;
}

// The graph with every layer that is laid opaque after its incoming transition put back to one
// alpha stage over its whole length and one overlay; `undone` counts the layers.
std::string withWholeLayerAlpha(const std::string& graph, int* undone = nullptr) {
  static const std::regex split(R"(^(.*),format=yuva420p,split=2\[v(\d+)t\]\[v\d+r\]$)");
  static const std::regex fade(
      R"(^\[v(\d+)t\](.*),trim=end_pts=\d+,format=yuva420p(,pad=[^,]+)?,(.*)$)");
  static const std::regex opaque(R"(^\[v\d+r\].*\[v\d+o\]$)");
  static const std::regex first(
      R"(^(.*):enable='between\(t,([0-9.]+),[0-9.]+\)':eof_action=pass\[ovt(\d+)\]$)");
  static const std::regex second(
      R"(^\[ovt(\d+)\]\[v\d+o\]overlay=.*:enable='between\(t,[0-9.]+,([0-9.]+)\)'(:eof_action=pass\[ov\d+\])$)");
  std::map<std::string, std::string> heads, overlays;
  std::string out;
  int count = 0;
  for (const std::string& st : statementsOf(graph)) {
    std::smatch m;
    std::string emit;
    if (std::regex_match(st, m, split)) {
      heads[m[2]] = m[1];
      ++count;
    } else if (std::regex_match(st, m, fade)) {
      emit = heads[m[1]] + m[3].str() + "," + m[2].str() + ",format=yuva420p," + m[4].str();
    } else if (std::regex_match(st, m, opaque)) {
    } else if (std::regex_match(st, m, first)) {
      overlays[m[3]] = m[1].str() + ":enable='between(t," + m[2].str() + ",";
    } else if (std::regex_match(st, m, second)) {
      emit = overlays[m[1]] + m[2].str() + ")'" + m[3].str();
    } else {
      emit = st;
    }
    if (!emit.empty()) out += (out.empty() ? "" : ";") + emit;
  }
  if (undone) *undone = count;
  return out;
}

// The graph with every sequence of layers joined into one stream put back to one overlay per
// layer, each switched on over its own frames (a playing run's stand-ins taken out); `undone`
// counts the sequences.
std::string withOverlayPerLayer(const std::string& graph, int fps, int* undone = nullptr) {
  // A layer's chain, or the first part of a glowing one: where its frames are stamped.
  static const std::regex member(R"(^(.*)\[[vg](\d+)\]$)");
  static const std::regex square(
      R"(^\[v(\d+)\]setsar=1,tpad=stop_mode=add:stop=(\d+)[:,].*\[vq\d+\]$)");
  static const std::regex firstFrame(R"(setpts=N(?:\+(\d+))?(?=[,\[]|$))");
  static const std::regex join(
      R"(^((?:\[(?:vq\d+|vgap\d+)\])+)interleave=nb_inputs=\d+,settb=1/\d+\[vs(\d+)\]$)");
  // Transparent frames where a sequence passes a layer laid alone.
  static const std::regex gap(R"(^color=c=black@0:.*\[vgap\d+\]$)");
  static const std::regex label(R"(\[vq(\d+)\])");
  static const std::regex over(
      R"(^\[([^\]]+)\]\[vs(\d+)\]overlay=x=(-?\d+):y=(-?\d+):enable='[^']*':eof_action=pass\[ov\d+\]$)");
  std::map<std::string, long long> starts;  // member label -> its first canvas frame
  std::map<std::string, long long> counts;  // member label -> its count of frames
  std::map<std::string, std::vector<std::string>> members;  // sequence -> its member labels
  std::vector<std::string> statements = statementsOf(testing::withoutLeadIns(graph));
  for (const std::string& st : statements) {
    std::smatch m;
    if (std::regex_match(st, m, square)) {
      counts[m[1]] = std::stoll(m[2].str());
    } else if (std::regex_match(st, m, member)) {
      for (auto it = std::sregex_iterator(st.begin(), st.end(), firstFrame);
           it != std::sregex_iterator(); ++it)
        starts[m[2]] = (*it)[1].matched ? std::stoll((*it)[1].str()) : 0;
    } else if (std::regex_match(st, m, join)) {
      const std::string inputs = m[1];
      for (auto it = std::sregex_iterator(inputs.begin(), inputs.end(), label);
           it != std::sregex_iterator(); ++it)
        members[m[2]].push_back((*it)[1]);
    }
  }
  std::string out;
  int count = 0;
  for (const std::string& st : statements) {
    std::smatch m;
    std::string emit = st;
    if (std::regex_match(st, m, square) || std::regex_match(st, m, join) ||
        std::regex_match(st, m, gap)) {
      emit.clear();
    } else if (std::regex_match(st, m, over)) {
      ++count;
      const std::vector<std::string>& list = members[m[2]];
      std::string running = m[1];
      emit.clear();
      for (std::size_t k = 0; k < list.size(); ++k) {
        const long long first = starts[list[k]];
        emit += (k ? ";" : "") + std::string("[") + running + "][v" + list[k] +
                "]overlay=x=" + m[3].str() + ":y=" + m[4].str() + ":enable='between(t," +
                frameEdge(first, fps) + "," + frameEdge(first + counts[list[k]], fps) +
                ")':eof_action=pass[ov" + list[k] + "]";
        running = "ov" + list[k];
      }
    }
    if (!emit.empty()) out += (out.empty() ? "" : ";") + emit;
  }
  if (undone) *undone = count;
  return out;
}

fs::path testdata() {
  return fs::path(RK_SOURCE_DIR) / "testdata" / "render";
}

timeline::Timeline loadCase(const std::string& name, const std::string& mediaDir) {
  timeline::Timeline t = timeline::readTimelineText(slurp(testdata() / (name + ".timeline.json")));
  for (auto& track : t.tracks)
    for (auto& clip : track.clips)
      if (clip.media_ref) clip.media_ref = mediaDir + "/" + *clip.media_ref;
  return t;
}

ExportOptions optionsFor(const std::string& name, const std::string& mediaDir) {
  ExportOptions o;
  o.lutExists = [](const std::string&) { return true; };
  if (name == "branded_delivery") {
    o.branding = Branding{mediaDir + "/watermark-16x9.png", mediaDir + "/endcard-16x9.mp4"};
    o.resolution = "480p";
    o.quality = "medium";
  }
  return o;
}

// The text a golden file holds: arguments, graph statements, warnings and caption files.
std::string goldenText(const RenderPlan& p) {
  std::string s = "# arguments\n";
  for (const std::string& a : p.args) s += a + "\n";
  s += "# graph\n";
  std::string g = p.filterComplex;
  for (std::size_t start = 0, end; start <= g.size(); start = end + 1) {
    end = g.find(';', start);
    if (end == std::string::npos) end = g.size();
    s += g.substr(start, end - start) + "\n";
  }
  s += "# duration\n" + std::to_string(p.duration) + "\n# warnings\n";
  for (const std::string& w : p.warnings) s += w + "\n";
  s += "# fonts\n";
  for (const std::string& f : p.fonts) s += f + "\n";
  for (const NamedFile& f : p.assFiles) s += "# file " + f.name + "\n" + f.content;
  return s;
}

const char* kCases[] = {"red_blue_title", "picture_only", "branded_delivery", "caption_looks",
                        "motion_looks"};

TEST(ExportGolden, ArgumentsAndGraphMatchTheGoldenFiles) {
  bool update = std::getenv("RK_UPDATE_GOLDEN") != nullptr;
  for (const char* name : kCases) {
    RenderPlan p =
        buildRenderCommand(loadCase(name, "/media"), "/out/export.mp4", optionsFor(name, "/media"));
    fs::path golden = testdata() / (std::string(name) + ".golden.txt");
    if (update) spit(golden, goldenText(p));
    EXPECT_EQ(goldenText(p), slurp(golden)) << name;
  }
}

class ExportRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ =
        new fs::path(fs::temp_directory_path() / ("rk_render_media_" + std::to_string(getpid())));
    fs::create_directories(*dir_);
    auto make = [](const std::vector<std::string>& args) {
      std::vector<std::string> full = {"-y", "-hide_banner", "-loglevel", "error"};
      full.insert(full.end(), args.begin(), args.end());
      Outcome r = run("ffmpeg", full, *dir_);
      ASSERT_EQ(r.code, 0) << r.err;
    };
    make({"-f", "lavfi", "-i", "color=c=red:s=320x240:r=30:d=4", "-c:v", "libx264", "-pix_fmt",
          "yuv420p", "red.mp4"});
    make({"-f", "lavfi", "-i", "color=c=blue:s=320x240:r=30:d=4", "-c:v", "libx264", "-pix_fmt",
          "yuv420p", "blue.mp4"});
    make({"-f", "lavfi", "-i", "sine=frequency=440:duration=8", "-ac", "2", "tone.wav"});
    make({"-f", "lavfi", "-i", "sine=frequency=200:duration=0.5", "-af",
          "apad=whole_dur=4,pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0", "surround.wav"});
    make({"-f", "lavfi", "-i", "color=c=green:s=160x120", "-frames:v", "1", "green.png"});
    make({"-f", "lavfi", "-i",
          "color=c=0x202020:s=160x120:r=30:d=4,drawbox=x=60:y=40:w=40:h=40:c=white:t=fill", "-c:v",
          "libx264", "-pix_fmt", "yuv420p", "card.mp4"});
    make({"-f", "lavfi", "-i",
          "color=c=black@0:s=960x540,format=rgba,geq=r=255:g=255:b=255:"
          "a='255*between(X,880,940)*between(Y,480,520)'",
          "-frames:v", "1", "watermark-16x9.png"});
    make({"-f", "lavfi", "-i", "color=c=yellow:s=640x360:r=30:d=2", "-c:v", "libx264", "-pix_fmt",
          "yuv420p", "endcard-16x9.mp4"});
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
  }

  // Writes the graph, caption files and fonts into a working folder and runs the encode there,
  // as the export's execution does.
  static fs::path render(const std::string& name, RenderPlan* planOut = nullptr) {
    return renderTimeline(name, loadCase(name, dir_->string()), optionsFor(name, dir_->string()),
                          planOut);
  }
  // A plan run as the export runs it (its graph in a working folder of its own), its sound kept as
  // 32-bit float PCM instead of AAC: the run, the sound's rate and channels, and its samples.
  struct Heard {
    Outcome render, decode;
    std::string format;
    std::vector<float> samples;
  };
  static Heard hearPlan(RenderPlan p, const std::string& name) {
    *(std::find(p.args.begin(), p.args.end(), "aac")) = "pcm_f32le";
    const std::string out = p.args.back();
    const fs::path work = *dir_ / ("work_" + name);
    fs::create_directories(work);
    spit(work / p.graphFile.name, p.graphFile.content);
    Heard h;
    h.render = run("ffmpeg", p.args, work);
    h.format = run("ffprobe",
                   {"-v", "error", "-select_streams", "a", "-show_entries",
                    "stream=sample_rate,channels", "-of", "csv=p=0", out},
                   work)
                   .out;
    h.decode =
        run("ffmpeg", {"-v", "error", "-i", out, "-map", "0:a", "-f", "f32le", "pipe:1"}, work);
    fs::remove_all(work);
    h.samples.resize(h.decode.out.size() / sizeof(float));
    std::memcpy(h.samples.data(), h.decode.out.data(), h.samples.size() * sizeof(float));
    return h;
  }
  // `logLevel` replaces the export's own level; the encoder's log is kept in lastLog_.
  static fs::path renderTimeline(const std::string& name, const timeline::Timeline& timeline,
                                 const ExportOptions& options = {}, RenderPlan* planOut = nullptr,
                                 const std::string& logLevel = "") {
    ExportOptions probed = options;
    if (!probed.sourceColour) probed.sourceColour = sourceColour;
    RenderPlan p = buildRenderCommand(timeline, (*dir_ / (name + ".mp4")).string(), probed);
    if (!logLevel.empty()) *std::find(p.args.begin(), p.args.end(), "warning") = logLevel;
    fs::path work = *dir_ / ("work_" + name);
    fs::create_directories(work / "fonts");
    spit(work / p.graphFile.name, p.graphFile.content);
    for (const NamedFile& f : p.assFiles) spit(work / f.name, f.content);
    fs::path fonts = fs::path(RK_BINARY_DIR) / "fonts";
    for (const std::string& font : p.fonts)
      if (fs::exists(fonts / font))
        fs::copy_file(fonts / font, work / "fonts" / font, fs::copy_options::overwrite_existing);
    Outcome r = run("ffmpeg", p.args, work);
    EXPECT_EQ(r.code, 0) << name << "\n" << r.err.substr(0, 4000);
    lastLog_ = r.err;
    fs::remove_all(work);
    if (planOut) *planOut = p;
    return *dir_ / (name + ".mp4");
  }

  // Each source's coding read from ffprobe, as an export reads it from the source's probe record,
  // once per file as the program's probe cache does (every source here is written once).
  static std::optional<SourceColour> sourceColour(const std::string& path) {
    static std::map<std::string, std::optional<SourceColour>> known;
    if (auto it = known.find(path); it != known.end()) return it->second;
    return known[path] = probedColour(path);
  }
  static std::optional<SourceColour> probedColour(const std::string& path) {
    Outcome r = run("ffprobe",
                    {"-v", "error", "-select_streams", "v:0", "-show_entries",
                     "stream=width,height,pix_fmt,color_space,color_range", "-of", "json", path},
                    *dir_);
    if (r.code != 0) return std::nullopt;
    return sourceColourOf(Json::parse(r.out, nullptr, false).value("streams", Json::array())[0]);
  }

  static Json probe(const fs::path& file) {
    Outcome r = run("ffprobe",
                    {"-v", "error", "-show_entries",
                     "stream=codec_type,codec_name,width,height,r_frame_rate:format=duration",
                     "-of", "json", file.string()},
                    *dir_);
    EXPECT_EQ(r.code, 0) << r.err;
    return Json::parse(r.out);
  }

  struct Rgb {
    int r, g, b;
  };
  // One decoded frame at a time, as raw rgb24.
  static std::string frame(const fs::path& file, double t) {
    Outcome r = run("ffmpeg",
                    {"-v", "error", "-ss", std::to_string(t), "-i", file.string(), "-frames:v", "1",
                     "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"},
                    *dir_);
    EXPECT_EQ(r.code, 0) << r.err;
    return r.out;
  }
  static Rgb pixel(const std::string& rgb, int width, int x, int y) {
    std::size_t i = 3 * (static_cast<std::size_t>(y) * width + x);
    if (i + 2 >= rgb.size()) return {-1, -1, -1};
    return {static_cast<unsigned char>(rgb[i]), static_cast<unsigned char>(rgb[i + 1]),
            static_cast<unsigned char>(rgb[i + 2])};
  }

  // Frames of planar 16-bit RGB (G, B and R planes, little-endian) as packed rgb24, rounded.
  static std::string packedRgb(const std::string& planar, int width, int height) {
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    std::string out;
    out.reserve(planar.size() / 2);
    for (std::size_t frame = 0; (frame + 1) * pixels * 6 <= planar.size(); ++frame)
      for (std::size_t i = 0; i < pixels; ++i)
        for (std::size_t plane : {2, 0, 1}) {
          const std::size_t at = (frame * 3 + plane) * pixels * 2 + 2 * i;
          const unsigned v = static_cast<unsigned char>(planar[at]) |
                             static_cast<unsigned>(static_cast<unsigned char>(planar[at + 1])) << 8;
          out.push_back(static_cast<char>((v + 128) / 257));
        }
    return out;
  }

  static void expectStreams(const Json& info, std::vector<std::string> kinds, int w, int h,
                            const std::string& rate, double duration) {
    std::vector<std::string> got;
    for (const Json& s : info["streams"]) {
      got.push_back(s["codec_name"].get<std::string>());
      if (s["codec_type"] == "video") {
        EXPECT_EQ(s["width"], w);
        EXPECT_EQ(s["height"], h);
        EXPECT_EQ(s["r_frame_rate"], rate);
      }
    }
    std::sort(got.begin(), got.end());
    std::sort(kinds.begin(), kinds.end());
    EXPECT_EQ(got, kinds);
    EXPECT_NEAR(std::stod(info["format"]["duration"].get<std::string>()), duration, 0.15);
  }

  // Every picture of a plan made with `graph` in place of its own, as raw rgb24 (the sound to
  // nothing).
  static std::string pictureFrames(const RenderPlan& plan, const std::string& graph) {
    fs::path work = *dir_ / "work_frames";
    fs::create_directories(work / "fonts");
    spit(work / plan.graphFile.name, graph);
    for (const NamedFile& f : plan.assFiles) spit(work / f.name, f.content);
    auto map = std::find(plan.args.begin(), plan.args.end(), "-map");
    std::vector<std::string> args(plan.args.begin(), map);
    auto progress = std::find(args.begin(), args.end(), "-progress");
    args.erase(progress, progress + 2);  // the frames take standard output
    args.insert(args.end(), {"-map", *(map + 1), "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"});
    if (map + 2 != plan.args.end() && *(map + 2) == "-map")
      args.insert(args.end(), {"-map", *(map + 3), "-f", "null", "-"});
    Outcome r = run("ffmpeg", args, work);
    EXPECT_EQ(r.code, 0) << r.err.substr(0, 2000);
    fs::remove_all(work);
    return r.out;
  }

  // Exports a timeline with its clips sharing their sources' readers and again with every clip
  // read apart, expects the same picture (`bytes` of RGB), and returns the shared plan.
  static RenderPlan expectFramesAsReadApart(const timeline::Timeline& t, std::size_t bytes) {
    ExportOptions options = testing::described({});
    options.preset = "ultrafast";
    options.sourceColour = sourceColour;
    const RenderPlan shared = buildRenderCommand(t, "out.mp4", options);
    options.sharedReaders = false;
    const RenderPlan apart = buildRenderCommand(t, "out.mp4", options);
    const std::string frames = pictureFrames(shared, shared.filterComplex);
    EXPECT_EQ(frames.size(), bytes);
    EXPECT_TRUE(frames == pictureFrames(apart, apart.filterComplex)) << shared.filterComplex;
    return shared;
  }

  static fs::path* dir_;
  static inline std::string lastLog_;
};

fs::path* ExportRun::dir_ = nullptr;

#define EXPECT_RGB_NEAR(px, R, G, B, tol)                       \
  do {                                                          \
    auto p_ = (px);                                             \
    EXPECT_NEAR(p_.r, R, tol) << "g=" << p_.g << " b=" << p_.b; \
    EXPECT_NEAR(p_.g, G, tol) << "r=" << p_.r << " b=" << p_.b; \
    EXPECT_NEAR(p_.b, B, tol) << "r=" << p_.r << " g=" << p_.g; \
  } while (0)

TEST_F(ExportRun, RedThenCrossfadeToBlueThenTitleOverBlack) {
  fs::path out = render("red_blue_title");
  expectStreams(probe(out), {"h264", "aac"}, 320, 240, "30/1", 8);
  EXPECT_RGB_NEAR(pixel(frame(out, 1.0), 320, 160, 40), 254, 0, 0, 30);
  Rgb mid = pixel(frame(out, 3.0), 320, 160, 40);
  EXPECT_NEAR(mid.r, 128, 45);
  EXPECT_NEAR(mid.b, 128, 45);
  EXPECT_RGB_NEAR(pixel(frame(out, 4.5), 320, 160, 40), 0, 0, 254, 30);
  std::string title = frame(out, 7.0);
  EXPECT_RGB_NEAR(pixel(title, 320, 5, 5), 0, 0, 0, 20);
  int brightest = 0;
  for (int x = 0; x < 320; ++x) brightest = std::max(brightest, pixel(title, 320, x, 120).g);
  EXPECT_GT(brightest, 200);  // the title's white letters cross the middle row
}

// Every frame where the timeline puts it, whatever frame a cut falls on: a frame-numbered source
// cut into clips that start on every frame from 0 to 7 and then at longer and longer steps (every
// residue of the start modulo 2 to 8), exported and played back from inside the timeline at each
// rate, and each frame's number read back. Times of most frames cannot be written in six decimals
// (frame 20 at 30 fps is 0.6666667 s), and one that rounds up must not lose the clip's first frame.
TEST_F(ExportRun, AClipCutOnAnyFrameShowsEachOfItsFramesInItsPlace) {
  // 80x16: a white marker column, then nine columns of 8 pixels, the frame number's bits from the
  // lowest. Black where no clip shows (no marker).
  constexpr int W = 80, H = 16, columns = 10;
  auto numberOf = [](const std::string& grey, std::size_t at, std::size_t stride) {
    auto column = [&](int c) {
      int sum = 0;
      for (int y = 4; y < 12; ++y)
        for (int x = c * 8 + 2; x < c * 8 + 6; ++x)
          sum +=
              static_cast<unsigned char>(grey[at + (static_cast<std::size_t>(y) * W + x) * stride]);
      return sum / 32;
    };
    if (column(0) < 128) return -1;
    int n = 0;
    for (int c = 1; c < columns; ++c) n |= (column(c) >= 128 ? 1 : 0) << (c - 1);
    return n;
  };
  const std::vector<int> starts = {0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 14, 17, 21, 25, 30, 35, 41};
  const int length = 47, sourceStep = 8;  // clip j reads from source frame 8 j
  struct Rate {
    int fps;
    std::string source;  // the source's rate
    std::string file() const {
      return "numbered_" + std::to_string(fps) + "_" + (source == "30000/1001" ? "2997" : source);
    }
  };
  const Rate rates[] = {{24, "24"}, {25, "25"}, {30, "30"}, {30, "30000/1001"}, {60, "60"}};
  // One program run makes every source, and one reads every export back: on a busy machine the
  // runs' start-up is most of the time.
  std::vector<std::string> make = {"-y", "-v", "error"}, readBack = {"-y", "-v", "error"};
  for (const Rate& rate : rates)
    make.insert(make.end(), {"-f", "lavfi", "-i",
                             "color=c=black:s=80x16:r=" + rate.source +
                                 ",trim=end_frame=140,geq=lum='if(lt(X,8),235,16+219*mod(floor(N/"
                                 "pow(2,floor(X/8)-1)),2))':cb=128:cr=128"});
  for (std::size_t i = 0; i < std::size(rates); ++i)
    make.insert(make.end(),
                {"-map", std::to_string(i) + ":v", "-c:v", "libx264", "-preset", "ultrafast", "-qp",
                 "0", "-pix_fmt", "yuv420p", rates[i].file() + ".mp4"});
  Outcome made = run("ffmpeg", make, *dir_);
  ASSERT_EQ(made.code, 0) << made.err;

  auto timelineAt = [&](const Rate& rate) {
    std::string clips;
    for (std::size_t j = 0; j < starts.size(); ++j) {
      const int from = starts[j], to = j + 1 < starts.size() ? starts[j + 1] : length;
      const int in = sourceStep * static_cast<int>(j);
      clips += (j ? "," : "") + std::string(R"({"id":"c)") + std::to_string(j) +
               R"(","kind":"video","media_ref":")" + (*dir_ / (rate.file() + ".mp4")).string() +
               R"(","timeline_in":)" + std::to_string(from) + R"(,"timeline_out":)" +
               std::to_string(to) + R"(,"source_in":)" + std::to_string(in) + R"(,"source_out":)" +
               std::to_string(in + to - from) + "}";
    }
    return timeline::readTimelineText(
        R"({"units":"frames","canvas":{"width":80,"height":16,"fps":)" + std::to_string(rate.fps) +
        R"(},"tracks":[{"id":"v1","kind":"video","clips":[)" + clips + "]}]}");
  };
  // The source frame canvas frame k shows: the latest whose time in the source has been reached
  // at the frame's time in the clip, when the rates differ too.
  auto expectFrame = [&](const Rate& rate, int k, int got) {
    const bool sameRate = std::to_string(rate.fps) == rate.source;
    const std::size_t j = std::upper_bound(starts.begin(), starts.end(), k) - starts.begin() - 1;
    const double sourceSec = (sourceStep * static_cast<double>(j) + k - starts[j]) / rate.fps;
    const int want =
        static_cast<int>(std::floor(sourceSec * (sameRate ? rate.fps : 30000.0 / 1001) + 1e-6));
    EXPECT_EQ(got, want) << "frame " << k << " (clip from " << starts[j]
                         << ", -1 is the black canvas)";
  };

  for (std::size_t i = 0; i < std::size(rates); ++i) {
    const Rate& rate = rates[i];
    SCOPED_TRACE(std::to_string(rate.fps) + " fps, source at " + rate.source);
    const timeline::Timeline t = timelineAt(rate);
    ExportOptions options;
    options.preset = "ultrafast";
    const fs::path out = renderTimeline(rate.file() + "_export", t, options);
    readBack.insert(readBack.end(), {"-i", out.string()});

    // The window's playback runs the same graph from a frame inside the timeline.
    const int fromFrame = 19;
    options = {};
    options.playback = ExportOptions::Playback{static_cast<double>(fromFrame) / rate.fps, {W, H}};
    RenderPlan playback = buildRenderCommand(t, "", options);
    fs::path work = *dir_ / "work_numbered_playback";
    fs::create_directories(work);
    spit(work / playback.graphFile.name, playback.graphFile.content);
    Outcome played = run("ffmpeg", playback.args, work);
    fs::remove_all(work);
    ASSERT_EQ(played.code, 0) << played.err;
    ASSERT_EQ(played.out.size(), static_cast<std::size_t>(length - fromFrame) * W * H * 4);
    for (int k = fromFrame; k < length; ++k)  // bgr0: green is the grey's level
      expectFrame(rate, k,
                  numberOf(played.out, static_cast<std::size_t>(k - fromFrame) * W * H * 4 + 1, 4));
  }

  for (std::size_t i = 0; i < std::size(rates); ++i)
    readBack.insert(readBack.end(), {"-map", std::to_string(i) + ":v", "-f", "rawvideo", "-pix_fmt",
                                     "gray", rates[i].file() + ".gray"});
  Outcome read = run("ffmpeg", readBack, *dir_);
  ASSERT_EQ(read.code, 0) << read.err;
  for (const Rate& rate : rates) {
    SCOPED_TRACE("exported at " + std::to_string(rate.fps) + " fps, source at " + rate.source);
    const std::string exported = slurp(*dir_ / (rate.file() + ".gray"));
    ASSERT_EQ(exported.size(), static_cast<std::size_t>(length) * W * H);
    for (int k = 0; k < length; ++k) expectFrame(rate, k, numberOf(exported, k * W * H, 1));
  }
}

// A cut list lies over the picture as one stream per run of cuts: every frame is the one the
// same layers give laid one by one, in the export and in a playback started inside a run. Seeded
// cut lists of videos at several speeds and rates (a variable rate, a first frame late, wide
// samples, a rotation, an alpha channel, full range), stills, fades, a keyed opacity, crossfades,
// gaps, one-frame shots and windows running past the source's end, a smaller picture cut over them
// and a caption between.
TEST_F(ExportRun, CutListsJoinedGiveTheFramesOfOneOverlayPerLayer) {
  auto make = [](const std::vector<std::string>& args) {
    std::vector<std::string> full = {"-y", "-hide_banner", "-loglevel", "error"};
    full.insert(full.end(), args.begin(), args.end());
    Outcome r = run("ffmpeg", full, *dir_);
    ASSERT_EQ(r.code, 0) << r.err;
  };
  make({"-f", "lavfi", "-i", "testsrc2=s=64x48:r=30:d=8", "-c:v", "libx264", "-qp", "0", "-pix_fmt",
        "yuv420p", "moving30.mp4"});
  make({"-f", "lavfi", "-i", "testsrc2=s=48x64:r=25:d=8", "-c:v", "libx264", "-qp", "0", "-pix_fmt",
        "yuv420p", "moving25.mp4"});
  const std::string x264 = "-c:v libx264 -qp 0 -pix_fmt ";
  for (const auto& [source, coding, file] :
       std::vector<std::tuple<const char*, std::string, const char*>>{
           {"testsrc2=s=64x48:r=24000/1001:d=8", x264 + "yuv420p -output_ts_offset 0.37",
            "late.mp4"},
           {"testsrc2=s=64x48:r=60:d=8,setsar=3/2", x264 + "yuv420p", "wide60.mp4"},
           {"testsrc2=s=48x32:r=30000/1001:d=8", x264 + "yuv420p -metadata:s:v:0 rotate=90",
            "turned.mp4"},
           {"testsrc2=s=64x48:r=50:d=8", x264 + "yuvj420p -color_range pc", "full50.mp4"},
           {"testsrc2=s=64x48:r=30:d=8,select='not(mod(n\\,3))+eq(mod(n\\,7)\\,1)'",
            "-fps_mode vfr " + x264 + "yuv420p", "uneven.mkv"},
           {"testsrc2=s=64x48:r=25:d=8,format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='X*4'",
            "-c:v qtrle", "alpha.mov"}}) {
    std::vector<std::string> args = {"-f", "lavfi", "-i", source};
    std::istringstream words(coding);
    for (std::string w; words >> w;) args.push_back(w);
    args.push_back(file);
    make(args);
  }
  const std::vector<const char*> videos = {"moving30.mp4", "moving25.mp4", "late.mp4",
                                           "wide60.mp4",   "turned.mp4",   "full50.mp4",
                                           "uneven.mkv",   "alpha.mov"};
  const int fps = 30;
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    unsigned state = seed * 2654435761u;
    auto pick = [&](int n) {
      state = state * 1103515245u + 12345u;
      return static_cast<int>((state >> 16) % static_cast<unsigned>(n));
    };
    auto cutList = [&](const std::string& track, int z, int from, int to,
                       const std::string& placement) {
      std::string clips;
      for (int at = from, k = 0; at < to; ++k) {
        if (k > 0 && pick(8) == 0) at += 1 + pick(3);  // a stretch with nothing on this track
        const int len = std::min(to - at, pick(4) == 0 ? 1 : 2 + pick(9));
        if (len <= 0) break;
        std::string more = placement;
        const int kind = pick(6);
        const char* media = kind == 0 ? "green.png" : videos[pick(videos.size())];
        const bool still = kind == 0;
        const double speed = still ? 1 : std::vector<double>{1, 1, 0.5, 2, 1.5, 0.25}[pick(6)];
        if (!still && speed != 1) more += R"(,"speed":)" + std::to_string(speed);
        if (pick(5) == 0) more += R"(,"fade":{"in":2,"out":1})";
        if (pick(6) == 0)
          more += R"(,"opacity":[{"t":)" + std::to_string(at) + R"(,"v":0.2},{"t":)" +
                  std::to_string(at + len) + R"(,"v":0.9}])";
        if (k > 0 && pick(6) == 0 && len >= 4)
          more += R"(,"transition_in":{"kind":"crossfade","duration":4})";
        // Now and then a window past the source's end, which gives the clip no picture, or one
        // running past it, whose last picture is held.
        const int in = pick(12) == 0 ? 400 : pick(8) == 0 ? 236 : pick(60);
        clips += std::string(clips.empty() ? "" : ",") + R"({"id":")" + track + std::to_string(k) +
                 R"(","kind":")" + (still ? "image" : "video") + R"(","media_ref":")" +
                 (*dir_ / media).string() + R"(","timeline_in":)" + std::to_string(at) +
                 R"(,"timeline_out":)" + std::to_string(at + len) +
                 (still ? ""
                        : R"(,"source_in":)" + std::to_string(in) + R"(,"source_out":)" +
                              std::to_string(in + static_cast<int>(std::ceil(len * speed)))) +
                 more + "}";
        at += len;
      }
      return R"({"id":")" + track + R"(","z":)" + std::to_string(z) + R"(,"clips":[)" + clips +
             "]}";
    };
    const std::string caption =
        R"({"id":"t1","kind":"text","z":1,"clips":[{"id":"c","kind":"text","text":"Cut",)"
        R"("timeline_in":12,"timeline_out":40,"style":{"size":20}}]})";
    const timeline::Timeline t = timeline::readTimelineText(
        R"({"units":"frames","canvas":{"width":96,"height":64,"fps":30},"tracks":[)" +
        cutList("a", 0, 0, 60, "") + "," + caption + "," +
        cutList("b", 2, 6, 50, R"(,"transform":{"position":{"x":0.7,"y":0.3},"scale":0.4})") +
        "]}");
    RenderPlan plan;
    ExportOptions options = testing::described({});
    options.preset = "ultrafast";
    renderTimeline("cutlist", t, options, &plan);
    int sequences = 0;
    // Apart: every clip read by an input of its own and laid by an overlay of its own.
    options.sharedReaders = false;
    options.sourceColour = sourceColour;
    RenderPlan plain = buildRenderCommand(t, "out.mp4", options);
    const std::string apart = withOverlayPerLayer(plain.filterComplex, fps, &sequences);
    EXPECT_GT(sequences, 0);
    const std::string joined = pictureFrames(plan, plan.filterComplex);
    EXPECT_EQ(joined.size(), static_cast<std::size_t>(60) * 96 * 64 * 3);
    EXPECT_TRUE(joined == pictureFrames(plain, apart)) << plan.filterComplex;

    // The window's playback runs the same graph from a frame inside a run of cuts.
    const int from = 13 + 7 * static_cast<int>(seed);
    options = testing::described({});
    options.sourceColour = sourceColour;
    options.playback = ExportOptions::Playback{static_cast<double>(from) / fps, {96, 64}};
    const RenderPlan playback = buildRenderCommand(t, "", options);
    options.sharedReaders = false;
    const RenderPlan plainPlayback = buildRenderCommand(t, "", options);
    auto play = [&](const RenderPlan& plan, const std::string& graph) {
      fs::path work = *dir_ / "work_cutlist_playback";
      fs::create_directories(work / "fonts");
      spit(work / plan.graphFile.name, graph);
      for (const NamedFile& f : plan.assFiles) spit(work / f.name, f.content);
      Outcome r = run("ffmpeg", plan.args, work);
      fs::remove_all(work);
      EXPECT_EQ(r.code, 0) << r.err.substr(0, 2000);
      return r.out;
    };
    sequences = 0;
    const std::string playedApart =
        play(plainPlayback, withOverlayPerLayer(plainPlayback.filterComplex, fps, &sequences));
    EXPECT_GT(sequences, 0);
    const std::string played = play(playback, playback.filterComplex);
    EXPECT_EQ(played.size(), static_cast<std::size_t>(60 - from) * 96 * 64 * 4);
    EXPECT_TRUE(played == playedApart) << playback.filterComplex;
  }
}

// Two cuts reading a 6 s picture onward, the second window running past its end: shared or read
// apart, every frame is the same. A reader is shared only where the picture's own length is known
// to hold the windows: not from a container whose sound outlasts the picture, nor from one that
// states no length at all.
TEST_F(ExportRun, CutsRunningPastThePicturesEndGiveTheFramesReadApart) {
  struct Case {
    const char* file;
    std::string coding;
    int secondIn;  // the second clip's source frame; the picture has 180
    long inputs;   // of the shared plan
  };
  const Case cases[] = {
      {"sound_longer.webm", "-c:v libvpx -b:v 2M -c:a libopus", 175, 2},
      {"sound_longer.mkv", "-c:v libx264 -qp 0 -c:a aac", 175, 2},
      {"no_lengths.mkv", "-c:v libx264 -qp 0 -c:a aac -live 1", 175, 2},
      {"sound_longer.mp4", "-c:v libx264 -qp 0 -c:a aac", 175, 2},
      {"inside.mp4", "-c:v libx264 -qp 0 -c:a aac", 165, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<std::string> make = {
        "-y", "-v",    "error", "-f",        "lavfi",    "-i",     "testsrc2=s=64x48:r=30:d=6",
        "-f", "lavfi", "-i",    "sine=d=10", "-pix_fmt", "yuv420p"};
    std::istringstream words(c.coding);
    for (std::string w; words >> w;) make.push_back(w);
    make.push_back(c.file);
    Outcome made = run("ffmpeg", make, *dir_);
    ASSERT_EQ(made.code, 0) << made.err;
    auto clip = [&](const char* id, int at, int in) {
      return R"({"id":")" + std::string(id) + R"(","kind":"video","media_ref":")" +
             (*dir_ / c.file).string() + R"(","timeline_in":)" + std::to_string(at) +
             R"(,"timeline_out":)" + std::to_string(at + 10) + R"(,"source_in":)" +
             std::to_string(in) + R"(,"source_out":)" + std::to_string(in + 10) + "}";
    };
    const timeline::Timeline t = timeline::readTimelineText(
        R"({"units":"frames","canvas":{"width":64,"height":48,"fps":30},"tracks":[{"id":"v","clips":[)" +
        clip("a", 0, 150) + "," + clip("b", 10, c.secondIn) + "]}]}");
    const RenderPlan shared = expectFramesAsReadApart(t, 20 * 64 * 48 * 3);
    EXPECT_EQ(std::count(shared.args.begin(), shared.args.end(), "-i"), c.inputs);
  }
}

// Cuts reading a source of a few frames a second onward, each window starting a while after the
// frame before it: shared or read apart, every frame is the same.
TEST_F(ExportRun, CutsOfASlowSourceGiveTheFramesReadApart) {
  const char* sources[] = {"testsrc2=s=64x48:r=5:d=8", "testsrc2=s=64x48:r=8:d=8"};
  for (const char* source : sources) {
    SCOPED_TRACE(source);
    Outcome made = run("ffmpeg",
                       {"-y", "-v", "error", "-f", "lavfi", "-i", source, "-c:v", "libx264", "-qp",
                        "0", "-pix_fmt", "yuv420p", "slow.mp4"},
                       *dir_);
    ASSERT_EQ(made.code, 0) << made.err;
    std::string clips;
    for (int k = 0, in = 30; k < 8; ++k, in += 7 + k % 3) {
      clips += std::string(k ? "," : "") + R"({"id":"c)" + std::to_string(k) +
               R"(","kind":"video","media_ref":")" + (*dir_ / "slow.mp4").string() +
               R"(","timeline_in":)" + std::to_string(5 * k) + R"(,"timeline_out":)" +
               std::to_string(5 * k + 5) + R"(,"source_in":)" + std::to_string(in) +
               R"(,"source_out":)" + std::to_string(in + 5) + "}";
    }
    const timeline::Timeline t = timeline::readTimelineText(
        R"({"units":"frames","canvas":{"width":64,"height":48,"fps":30},"tracks":[{"id":"v","clips":[)" +
        clips + "]}]}");
    expectFramesAsReadApart(t, 40 * 64 * 48 * 3);
  }
}

// A held key switches on its own frame, whatever frame it falls on: a white clip whose opacity
// holds 1, 0, 1, … from keys on every residue of the frame number modulo 2 to 8, at each rate,
// each exported frame read back as lit or dark.
TEST_F(ExportRun, AHeldKeySwitchesOnItsOwnFrame) {
  constexpr int W = 16, H = 16, length = 47;
  const std::vector<int> keys = {0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 14, 17, 21, 25, 30, 35, 41};
  Outcome made =
      run("ffmpeg",
          {"-y", "-v", "error", "-f", "lavfi", "-i", "color=c=white:s=16x16:r=60:d=3", "-c:v",
           "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "white.mp4"},
          *dir_);
  ASSERT_EQ(made.code, 0) << made.err;
  std::string curve;
  for (std::size_t j = 0; j < keys.size(); ++j)
    curve += (j ? "," : "") + std::string(R"({"t":)") + std::to_string(keys[j]) + R"(,"v":)" +
             (j % 2 ? "0" : "1") + R"(,"ease":"hold"})";
  std::vector<std::string> readBack = {"-y", "-v", "error"};
  const int rates[] = {24, 25, 30, 60};
  for (int fps : rates) {
    const timeline::Timeline t = timeline::readTimelineText(
        R"({"units":"frames","canvas":{"width":16,"height":16,"fps":)" + std::to_string(fps) +
        R"(},"tracks":[{"id":"v1","kind":"video","clips":[{"id":"w","kind":"video","media_ref":")" +
        (*dir_ / "white.mp4").string() + R"(","timeline_in":0,"timeline_out":)" +
        std::to_string(length) + R"(,"source_in":0,"source_out":)" + std::to_string(length) +
        R"(,"opacity":[)" + curve + "]}]}]}");
    ExportOptions options;
    options.preset = "ultrafast";
    readBack.insert(readBack.end(),
                    {"-i", renderTimeline("held_" + std::to_string(fps), t, options).string()});
  }
  for (std::size_t i = 0; i < std::size(rates); ++i)
    readBack.insert(readBack.end(), {"-map", std::to_string(i) + ":v", "-f", "rawvideo", "-pix_fmt",
                                     "gray", "held_" + std::to_string(rates[i]) + ".gray"});
  Outcome read = run("ffmpeg", readBack, *dir_);
  ASSERT_EQ(read.code, 0) << read.err;
  for (int fps : rates) {
    SCOPED_TRACE(std::to_string(fps) + " fps");
    const std::string grey = slurp(*dir_ / ("held_" + std::to_string(fps) + ".gray"));
    ASSERT_EQ(grey.size(), static_cast<std::size_t>(length) * W * H);
    for (int k = 0; k < length; ++k) {
      const std::size_t j = std::upper_bound(keys.begin(), keys.end(), k) - keys.begin() - 1;
      const int level = static_cast<unsigned char>(grey[(k * H + H / 2) * W + W / 2]);
      EXPECT_EQ(level > 128, j % 2 == 0) << "frame " << k << " (level " << level << ")";
    }
  }
}

TEST_F(ExportRun, PicturesWithoutSoundEncodeVideoOnly) {
  fs::path out = render("picture_only");
  expectStreams(probe(out), {"h264"}, 320, 240, "30/1", 4);
  EXPECT_RGB_NEAR(pixel(frame(out, 1.0), 320, 240, 180), 0, 128, 0, 30);      // the still
  EXPECT_RGB_NEAR(pixel(frame(out, 2.0), 320, 240, 180), 255, 255, 255, 30);  // the white dip
  EXPECT_RGB_NEAR(pixel(frame(out, 3.5), 320, 240, 180), 255, 0, 0, 40);      // the red clip
  Rgb pip = pixel(frame(out, 3.5), 320, 80, 60);  // half-opaque blue screened over red
  EXPECT_GT(pip.r, 200);
  EXPECT_GT(pip.b, 60);
}

TEST_F(ExportRun, BrandedDeliveryScalesAndEndsOnTheCard) {
  fs::path out = render("branded_delivery");
  expectStreams(probe(out), {"h264", "aac"}, 854, 480, "30/1", 4);
  std::string main = frame(out, 1.0);
  EXPECT_RGB_NEAR(pixel(main, 854, 400, 240), 255, 0, 0, 40);
  EXPECT_RGB_NEAR(pixel(main, 854, 810, 445), 255, 255, 255, 40);  // the watermark
  EXPECT_RGB_NEAR(pixel(frame(out, 3.0), 854, 400, 240), 255, 255, 0, 40);
}

// Delivered at another rate than the canvas's, the timeline keeps its last frame: each delivered
// frame shows the canvas frame of its time, up to the end card, for a timeline of three frames and
// of one.
TEST_F(ExportRun, AnotherRateKeepsTheLastFrame) {
  const fs::path source = *dir_ / "rgb_30.mp4";
  Outcome made =
      run("ffmpeg",
          {"-y", "-v", "error", "-f", "lavfi", "-i",
           "color=c=black:s=160x90:r=30,format=gbrp,geq=r='255*eq(N,0)':g='255*eq(N,1)':b='255*eq("
           "N,2)'",
           "-frames:v", "3", "-c:v", "libx264", "-qp", "0", "-pix_fmt", "yuv420p", source.string()},
          *dir_);
  ASSERT_EQ(made.code, 0) << made.err;
  // The colour at the middle of each frame: R, G, B, or "." for anything else (the end card).
  auto colours = [](const std::string& rgb) {
    std::string out;
    constexpr std::size_t frame = 160 * 90 * 3;
    for (std::size_t at = 0; at + frame <= rgb.size(); at += frame) {
      const std::size_t i = at + 3 * (45 * 160 + 80);
      const int r = static_cast<unsigned char>(rgb[i]), g = static_cast<unsigned char>(rgb[i + 1]),
                b = static_cast<unsigned char>(rgb[i + 2]);
      out += r > 200 && g < 60 && b < 60   ? 'R'
             : g > 200 && r < 60 && b < 60 ? 'G'
             : b > 200 && r < 60 && g < 60 ? 'B'
                                           : '.';
    }
    return out;
  };
  struct Case {
    int frames, fps;
    std::string main;  // the delivered frames before the card
  } cases[] = {{3, 60, "RRGGBB"}, {3, 24, "RGB"}, {1, 60, "RR"}, {1, 24, "R"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.frames) + " frames at " + std::to_string(c.fps));
    const std::string text =
        R"({"units":"frames","canvas":{"width":160,"height":90,"fps":30},"tracks":[{"id":"v1","kind":"video","clips":[{"id":"c","kind":"video","media_ref":")" +
        source.string() + R"(","timeline_in":0,"timeline_out":)" + std::to_string(c.frames) +
        R"(,"source_in":0,"source_out":)" + std::to_string(c.frames) + "}]}]}";
    ExportOptions options;
    options.fps = c.fps;
    options.preset = "ultrafast";
    options.branding =
        Branding{(*dir_ / "watermark-16x9.png").string(), (*dir_ / "endcard-16x9.mp4").string()};
    const RenderPlan plan =
        buildRenderCommand(timeline::readTimelineText(text), "out.mp4", options);
    const std::string got = colours(pictureFrames(plan, plan.filterComplex));
    EXPECT_EQ(got.substr(0, c.main.size() + 1), c.main + ".") << got;
  }
}

// The tags that tell a player how to turn the pictures into RGB follow the delivered size: BT.709
// from 1280x720 up (either way round), BT.601 below, always limited range.
TEST_F(ExportRun, ColourTagsFollowTheDeliveredSize) {
  struct Case {
    int w, h;
    const char* resolution;
    const char *space, *primaries, *transfer;
  };
  const Case cases[] = {
      {1280, 720, nullptr, "bt709", "bt709", "bt709"},
      {1080, 1920, nullptr, "bt709", "bt709", "bt709"},
      {640, 480, nullptr, "smpte170m", "smpte170m", "smpte170m"},
      {720, 576, nullptr, "bt470bg", "bt470bg", "smpte170m"},
      {1920, 1080, "480p", "smpte170m", "smpte170m", "smpte170m"},
  };
  for (const Case& c : cases) {
    const std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
    SCOPED_TRACE(size + (c.resolution ? std::string(" at ") + c.resolution : ""));
    Json doc =
        Json::parse(R"({"units":"frames","canvas":{"width":)" + std::to_string(c.w) +
                    R"(,"height":)" + std::to_string(c.h) +
                    R"(,"fps":30},"tracks":[{"id":"v1","clips":[{"id":"a","kind":"video",
      "media_ref":")" +
                    (*dir_ / "red.mp4").string() +
                    R"(","timeline_in":0,"timeline_out":6,"source_in":0,"source_out":6}]}]})");
    ExportOptions options;
    if (c.resolution) options.resolution = c.resolution;
    fs::path out = renderTimeline("tags_" + size, timeline::timelineFromJson(doc), options);
    Outcome r = run("ffprobe",
                    {"-v", "error", "-select_streams", "v", "-show_entries",
                     "stream=color_space,color_primaries,color_transfer,color_range", "-of", "json",
                     out.string()},
                    *dir_);
    ASSERT_EQ(r.code, 0) << r.err;
    Json stream = Json::parse(r.out)["streams"][0];
    EXPECT_EQ(stream.value("color_space", ""), c.space);
    EXPECT_EQ(stream.value("color_primaries", ""), c.primaries);
    EXPECT_EQ(stream.value("color_transfer", ""), c.transfer);
    EXPECT_EQ(stream.value("color_range", ""), "tv");
  }
}

// The composite runs on an opaque 4:2:0 picture and reads the watermark once. Every frame is
// exactly what the same graph made with the canvas negotiated to carry alpha, the watermark
// blended in the format "auto" chose and the PNG decoded again for each frame.
TEST_F(ExportRun, OpaqueCanvasAndOneWatermarkPictureChangeNoFrame) {
  // Not picture_only: its screen blend does not give the same frames twice from one graph.
  for (const char* name : {"red_blue_title", "branded_delivery", "caption_looks", "motion_looks"}) {
    SCOPED_TRACE(name);
    RenderPlan plan = buildRenderCommand(loadCase(name, dir_->string()), "frames.yuv",
                                         optionsFor(name, dir_->string()));
    auto swap = [](std::string text, const std::string& from, const std::string& to) {
      auto at = text.find(from);
      EXPECT_NE(at, std::string::npos) << from;
      if (at != std::string::npos) text.replace(at, from.size(), to);
      return text;
    };
    std::string before = swap(plan.filterComplex, ",format=yuv420p[base]", "[base]");
    std::vector<std::string> beforeArgs = plan.args;
    const ExportOptions options = optionsFor(name, dir_->string());
    if (options.branding) {
      before = swap(before, "overlay=0:0:format=yuv420[", "overlay=0:0:format=auto[");
      auto wm =
          std::find(beforeArgs.begin(), beforeArgs.end(), "file:" + options.branding->watermark);
      ASSERT_NE(wm, beforeArgs.end());
      beforeArgs.insert(wm - 1, {"-loop", "1", "-framerate", "30", "-t",
                                 fixed(canvasDuration(loadCase(name, dir_->string())), 6)});
    }
    auto frames = [&](const std::string& graph, std::vector<std::string> args) {
      fs::path work = *dir_ / "work_opaque";
      fs::create_directories(work / "fonts");
      spit(work / plan.graphFile.name, graph);
      for (const NamedFile& f : plan.assFiles) spit(work / f.name, f.content);
      args.erase(std::find(args.begin(), args.end(), "-c:v"), args.end());
      auto progress = std::find(args.begin(), args.end(), "-progress");
      args.erase(progress, progress + 2);  // the frames take standard output
      // The pictures go to standard output; the sound, which a raw video cannot hold, to nothing.
      std::vector<std::string> sound;
      for (auto map = std::find(args.begin(), args.end(), "-map"); map != args.end();) {
        if ((map + 1)->starts_with("[a")) {
          sound = {"-map", *(map + 1), "-f", "null", "-"};
          map = args.erase(map, map + 2);
        } else {
          map = std::find(map + 1, args.end(), "-map");
        }
      }
      args.insert(args.end(), {"-f", "rawvideo", "-pix_fmt", "yuv420p", "pipe:1"});
      args.insert(args.end(), sound.begin(), sound.end());
      Outcome r = run("ffmpeg", args, work);
      EXPECT_EQ(r.code, 0) << r.err.substr(0, 2000);
      fs::remove_all(work);
      return r.out;
    };
    std::string now = frames(plan.filterComplex, plan.args), then = frames(before, beforeArgs);
    ASSERT_FALSE(now.empty());
    ASSERT_EQ(now.size(), then.size());
    // Same frames, same count; a partly transparent pixel blended onto an opaque picture may round
    // a level apart (ffmpeg's vector blend serves the opaque picture, its plain one the other).
    int worst = 0;
    std::size_t where = 0;
    for (std::size_t i = 0; i < now.size(); ++i) {
      int d = std::abs(static_cast<unsigned char>(now[i]) - static_cast<unsigned char>(then[i]));
      if (d > worst) {
        worst = d;
        where = i;
      }
    }
    EXPECT_LE(worst, 1) << "byte " << where << " of " << now.size();
  }
}

TEST_F(ExportRun, CaptionLooksBurnIn) {
  RenderPlan p;
  fs::path out = render("caption_looks", &p);
  expectStreams(probe(out), {"h264"}, 640, 360, "25/1", 3);
  std::string f = frame(out, 1.5);
  int bright = 0;
  for (int y = 0; y < 360; y += 2)
    for (int x = 0; x < 640; x += 2) bright += pixel(f, 640, x, y).r > 200 ? 1 : 0;
  EXPECT_GT(bright, 50);
}

// A captioned HD video of some length: a thousand separate lines, each on one frame with a frame
// between them, on a 1080p canvas, where every line's frames take the caption's colour trip. The
// export runs, and lines before, around and after the hundredth show their box's colour on their
// own frame and nothing on the frame after it.
TEST_F(ExportRun, AThousandCaptionLinesExportOnHd) {
  constexpr int kLines = 1000, kFps = 60;
  Json clips = Json::array();
  for (int i = 0; i < kLines; ++i)
    clips.push_back({{"id", "c" + std::to_string(i)},
                     {"kind", "text"},
                     {"text", "M"},
                     {"timeline_in", 2 * i},
                     {"timeline_out", 2 * i + 1},
                     {"style",
                      {{"size", 60},
                       {"color", "#d02060"},
                       {"outline", {{"width", 0}}},
                       {"box", {{"color", "#d02060"}, {"opacity", 1}, {"padding", 60}}}}},
                     {"transform", {{"position", {{"x", 0.5}, {"y", 0.5}}}}}});
  Json doc = {{"units", "frames"},
              {"canvas", {{"width", 1920}, {"height", 1080}, {"fps", kFps}}},
              {"tracks", Json::array({{{"id", "t1"}, {"kind", "text"}, {"clips", clips}}})}};
  ExportOptions options;
  options.preset = "ultrafast";
  fs::path out = renderTimeline("many_captions", timeline::timelineFromJson(doc), options);
  expectStreams(probe(out), {"h264"}, 1920, 1080, "60/1", (2.0 * kLines - 1) / kFps);
  // The middle pixel of each line's frame and of the frame after it, decoded in one pass.
  const std::vector<int> lines = {0, 99, 100, 101, 517, kLines - 2};
  std::string picked;
  for (int line : lines)
    picked += (picked.empty() ? "" : "+") + std::string("eq(n,") + std::to_string(2 * line) +
              ")+eq(n," + std::to_string(2 * line + 1) + ")";
  Outcome decoded =
      run("ffmpeg",
          {"-v", "error", "-i", out.string(), "-vf", "select='" + picked + "',crop=2:2:960:540",
           "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"},
          *dir_);
  ASSERT_EQ(decoded.code, 0) << decoded.err;
  ASSERT_EQ(decoded.out.size(), lines.size() * 2 * 12);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE("line " + std::to_string(lines[i]));
    EXPECT_RGB_NEAR(pixel(decoded.out.substr(24 * i, 12), 2, 0, 0), 208, 32, 96, 6);
    EXPECT_RGB_NEAR(pixel(decoded.out.substr(24 * i + 12, 12), 2, 0, 0), 0, 0, 0, 6);
  }
}

// Centred placement with an animated scale on a clip played at twice its speed, a glow, a still
// whose rotation and opacity are keyframed, then a wipe and a whip on the bottom track.
TEST_F(ExportRun, MotionLooks) {
  fs::path out = render("motion_looks");
  expectStreams(probe(out), {"h264"}, 320, 240, "30/1", 6);
  auto redish = [](Rgb p) { return p.r > 180 && p.g < 80 && p.b < 80; };
  // The card's width along its middle row: the curve is read at clip time 1 s (scale 0.375 of
  // 320), not at the 2 s of source the clip has played by then.
  std::string f = frame(out, 1.0);
  int width = 0;
  for (int x = 0; x < 320; ++x) width += redish(pixel(f, 320, x, 120)) ? 0 : 1;
  EXPECT_NEAR(width, 120, 6);
  // The card's white square glows: the grey around it is lifted near the square's edge.
  EXPECT_RGB_NEAR(pixel(f, 320, 160, 120), 255, 255, 255, 30);
  Rgb halo = pixel(f, 320, 160 - 18, 120);
  EXPECT_GT(halo.g, 45) << "no glow";
  // The spinning still at 45 degrees and 60 % opacity: its centre is green over red, its box's
  // corner shows the red below.
  EXPECT_RGB_NEAR(pixel(f, 320, 272, 48), 102, 77, 0, 30);
  EXPECT_TRUE(redish(pixel(f, 320, 272 - 29, 48 - 21)));
  // Half-way through the wipe, blue has covered the left half; half-way through the whip, green
  // has covered the left half and blue still shows on the right.
  std::string wipe = frame(out, 2.0);
  EXPECT_RGB_NEAR(pixel(wipe, 320, 40, 220), 0, 0, 255, 40);
  EXPECT_RGB_NEAR(pixel(wipe, 320, 280, 220), 255, 0, 0, 40);
  std::string whip = frame(out, 4.0);
  EXPECT_RGB_NEAR(pixel(whip, 320, 40, 220), 0, 128, 0, 40);
  EXPECT_RGB_NEAR(pixel(whip, 320, 280, 220), 0, 0, 255, 40);
  EXPECT_RGB_NEAR(pixel(frame(out, 5.5), 320, 280, 220), 0, 128, 0, 40);
}

// Every channel of a placed clip is delayed: a 5.1 source that sounds for its first half second,
// placed at 1 s, sounds from 1 s to 1.5 s on all six channels, not only on the first two.
TEST_F(ExportRun, PlacementDelaysEveryChannel) {
  timeline::Timeline t = timeline::timelineFromJson(Json::parse(R"({
    "units": "frames", "canvas": {"width": 64, "height": 48, "fps": 30},
    "tracks": [{"id": "a1", "kind": "audio", "clips": [
      {"id": "s", "kind": "audio", "media_ref": ")" + (*dir_ / "surround.wav").string() +
                                                                R"(",
       "timeline_in": 30, "timeline_out": 90, "source_in": 0, "source_out": 60}]}]})"));
  fs::path out = renderTimeline("surround", t);
  Outcome r = run("ffmpeg",
                  {"-v", "error", "-i", out.string(), "-f", "f32le", "-c:a", "pcm_f32le", "-ar",
                   "48000", "pipe:1"},
                  *dir_);
  ASSERT_EQ(r.code, 0) << r.err;
  const int channels = 6, rate = 48000;
  std::vector<float> samples(r.out.size() / sizeof(float));
  std::memcpy(samples.data(), r.out.data(), samples.size() * sizeof(float));
  auto peak = [&](int channel, double from, double to) {
    float m = 0;
    for (auto i = static_cast<std::size_t>(from * rate); i < static_cast<std::size_t>(to * rate);
         ++i)
      if (i * channels + channel < samples.size())
        m = std::max(m, std::fabs(samples[i * channels + channel]));
    return m;
  };
  for (int c = 0; c < channels; ++c) {
    EXPECT_LT(peak(c, 0.0, 0.9), 0.01) << "channel " << c << " sounds before its placement";
    EXPECT_GT(peak(c, 1.1, 1.4), 0.05) << "channel " << c << " is silent where its sound is";
    EXPECT_LT(peak(c, 1.7, 2.8), 0.01) << "channel " << c << " sounds after its sound ended";
  }
}

// A cut list of sound: a track of short clips, most of them back to back, read from two sources of
// single-sample clicks (one every 10 ms, the second source's 5 ms later), one clip at half level,
// one with a volume curve and one looped. Every click lands on the sample its clip puts it on (the
// clip's start in whole milliseconds, then its window's samples in order) at its clip's level, and
// nothing else sounds; the clips share a few streams of the mix, not one each, and those of a
// stream that read a source onward share its reader.
TEST_F(ExportRun, ACutListOfSoundPutsEveryClickOnItsSample) {
  constexpr int FPS = 30, RATE = 48000, PERIOD = 480;
  const std::pair<const char*, int> sources[] = {{"clicks_a.wav", 0}, {"clicks_b.wav", 240}};
  for (const auto& [file, offset] : sources) {
    Outcome made = run("ffmpeg",
                       {"-y", "-v", "error", "-f", "lavfi", "-i",
                        "aevalsrc=exprs='if(eq(mod(n-" + std::to_string(offset) + "," +
                            std::to_string(PERIOD) + "),0),0.5,0)':s=48000:d=12",
                        "-c:a", "pcm_s16le", file},
                       *dir_);
    ASSERT_EQ(made.code, 0) << made.err;
  }
  struct Clip {
    int tin, frames, sourceIn, source;
    double level;
    bool loop, curve;
  };
  std::mt19937 rng(83);
  std::vector<Clip> clips;
  for (int k = 0, at = 1; k < 60; ++k) {
    // Windows start on whole tenths of a second, where a read lands on a whole sample.
    Clip c{at,
           2 + static_cast<int>(rng() % 8),
           3 * static_cast<int>(rng() % 90),
           static_cast<int>(rng() % 2),
           k == 20 ? 0.5 : 1.0,
           k == 40,
           k == 30};
    clips.push_back(c);
    at += c.frames + (rng() % 4 == 0 ? static_cast<int>(rng() % 3) : 0);
  }
  Json list = Json::array();
  for (std::size_t k = 0; k < clips.size(); ++k) {
    const Clip& c = clips[k];
    Json clip = {{"id", "s" + std::to_string(k)},
                 {"kind", "audio"},
                 {"media_ref", (*dir_ / sources[c.source].first).string()},
                 {"timeline_in", c.tin},
                 {"timeline_out", c.tin + c.frames},
                 {"source_in", c.sourceIn},
                 {"source_out", c.sourceIn + (c.loop ? 2 : c.frames)}};
    if (c.loop) clip["loop"] = true;
    if (c.curve) clip["volume"] = Json::array({{{"t", 0}, {"v", 1}}, {{"t", 1}, {"v", 1}}});
    if (c.level != 1) clip["volume"] = c.level;
    list.push_back(clip);
  }
  const timeline::Timeline t = timeline::timelineFromJson(
      {{"units", "frames"},
       {"canvas", {{"width", 64}, {"height", 48}, {"fps", FPS}}},
       {"tracks", Json::array({{{"id", "a1"}, {"kind", "audio"}, {"clips", list}}})}});
  RenderPlan p = buildRenderCommand(t, "clicks.mkv", testing::described({}));
  const std::smatch streams = [&] {
    std::smatch m;
    std::regex_search(p.filterComplex, m, std::regex("amix=inputs=(\\d+)"));
    return m;
  }();
  ASSERT_FALSE(streams.empty()) << p.filterComplex;
  EXPECT_LT(std::count(p.args.begin(), p.args.end(), "-i"), 40) << "no clips shared a reader";
  EXPECT_LE(std::stoi(streams[1]), 3) << p.filterComplex;
  const Heard sound = hearPlan(p, "clicks");
  ASSERT_EQ(sound.render.code, 0) << sound.render.err;
  ASSERT_EQ(sound.decode.code, 0) << sound.decode.err;
  const std::vector<float>& heard = sound.samples;

  // Each clip's clicks: its window's samples start on its start in whole milliseconds; its fades
  // (5 ms) run from its own time, so a click of its window is sure to sound from a sample past the
  // fade in to one before the fade out ends, at its level between the fades.
  std::map<std::size_t, std::string> expected;
  std::ostringstream failures;
  for (std::size_t k = 0; k < clips.size(); ++k) {
    const Clip& c = clips[k];
    const long long first = std::llround(c.tin * 1000.0 / FPS) * (RATE / 1000);
    const long long fadeIn = std::llround(c.tin * double(RATE) / FPS),
                    end = std::llround((c.tin + c.frames) * double(RATE) / FPS);
    const long long sourceFirst = c.sourceIn * (RATE / FPS), loop = 2 * (RATE / FPS),
                    window = c.frames * (RATE / FPS);
    for (long long j = 0; j <= window && first + j < end + 2; ++j) {
      const long long s = sourceFirst + (c.loop ? j % loop : j);
      if ((s - sources[c.source].second) % PERIOD != 0) continue;
      const auto at = static_cast<std::size_t>(first + j);
      expected[at] = "clip " + std::to_string(k);
      if (j == window || at <= static_cast<std::size_t>(fadeIn) + 1 ||
          at + 2 >= static_cast<std::size_t>(end))
        continue;
      const float want =
          at > static_cast<std::size_t>(fadeIn + 240) && at + 240 < static_cast<std::size_t>(end)
              ? static_cast<float>(0.5 * c.level)
              : -1;
      if (at >= heard.size() || heard[at] == 0 || (want > 0 && std::fabs(heard[at] - want) > 1e-6))
        failures << "  clip " << k << ": the click of source sample " << s << " belongs at sample "
                 << at << ", which holds " << (at < heard.size() ? heard[at] : 0) << "\n";
    }
  }
  for (std::size_t i = 0; i < heard.size(); ++i)
    if (heard[i] != 0 && !expected.count(i))
      failures << "  sample " << i << " sounds (" << heard[i] << ") where no click belongs\n";
  EXPECT_EQ(failures.str().substr(0, 3000), "") << "the timeline:\n" << list.dump();
}

// Clips that share a stream of the mix sound as they do kept apart: the same samples as the same
// timeline with every clip given a flat volume curve, which keeps each clip's sound on its own
// input of the mix. The first rows put a clip of another format first in the timeline's order but
// late in time, ahead of a cut list: the sound keeps that first clip's rate and channels, as ffmpeg
// runs the whole mix at those of the first chain it meets. The next put into a cut list clips
// that give no sample of their own: a window past its source's end, and one frame slowed to three,
// too short for the tempo filter to give anything. The last cut lists read their source in step,
// each stream's clips through one reader: at rates where a cut falls between two samples, past
// the source's end, and from a film's sound, timed by its picture (at 30 fps its windows start on
// whole samples but not on whole microseconds); the last one's final window ends a sample past
// the length its reader's read would round to for the windows alone. Beside a clip of another rate,
// or one whose chain gives another (a loop, loudness normalisation), a cut list sounds as read
// apart, at the rate the mix runs at read apart; a loop and a 5.1 clip at the cut list's own
// rate leave its reader shared. Every sound, exported or read apart, is as long as the canvas's.
TEST_F(ExportRun, SharedSoundStreamsSoundAsClipsKeptApart) {
  struct Source {
    const char* file;
    int rate;
    const char* layout;
  };
  const Source sources[] = {{"tone_44_stereo.wav", 44100, "stereo"},
                            {"tone_48_mono.wav", 48000, "mono"},
                            {"tone_48_51.wav", 48000, "5.1"},
                            {"tone_8_mono.wav", 8000, "mono"}};
  for (const Source& s : sources) {
    Outcome made =
        run("ffmpeg",
            {"-y", "-v", "error", "-f", "lavfi", "-i",
             "sine=f=330:r=" + std::to_string(s.rate) + ":d=4", "-af",
             "aformat=channel_layouts=" + std::string(s.layout), "-c:a", "pcm_s16le", s.file},
            *dir_);
    ASSERT_EQ(made.code, 0) << made.err;
  }
  // A film whose sound starts a little after its picture, at 44.1 kHz: its clips are read on its
  // picture's clock.
  Outcome film = run("ffmpeg",
                     {"-y", "-v", "error", "-f", "lavfi", "-i", "testsrc2=s=64x48:r=25:d=4", "-f",
                      "lavfi", "-i", "sine=f=330:r=44100:d=4", "-af", "adelay=30", "-c:v",
                      "libx264", "-c:a", "pcm_s16le", "-shortest", "film_pcm.mov"},
                     *dir_);
  ASSERT_EQ(film.code, 0) << film.err;
  struct Clip {
    int track, tin, tout, sourceIn, sourceOut;
    const char* file;
    bool loop = false;
    const char* effect = nullptr;
  };
  // How the joined streams read their clips: each apart, through shared readers, or each apart
  // because the mix runs at more than one rate.
  enum Reads { APART, SHARED, APART_AT_MIXED_RATES };
  struct Case {
    const char* name;
    int fps;
    std::vector<Clip> clips;
    const char* format = nullptr;  // the sound's rate and channels, where a row sets them
    Reads reads = APART;
  };
  // Six clips of half a second back to back (alternate ones share a stream), clip `odd` lasting
  // `frames` and reading `sourceFrames` from `sourceIn`.
  auto cutList = [](int fps, int odd, int frames, int sourceIn, int sourceFrames) {
    std::vector<Clip> clips;
    for (int k = 0; k < 6; ++k) {
      const int tin = k * fps / 2;
      clips.push_back(k == odd ? Clip{1, tin, tin + frames, sourceIn, sourceIn + sourceFrames,
                                      "tone_48_mono.wav"}
                               : Clip{1, tin, tin + fps / 2, 0, fps / 2, "tone_48_mono.wav"});
    }
    return clips;
  };
  // `count` clips of `frames` back to back, each reading `file` where the timeline is.
  auto inStep = [](const char* file, int count, int frames) {
    std::vector<Clip> clips;
    for (int k = 0; k < count; ++k)
      clips.push_back({1, k * frames, (k + 1) * frames, k * frames, (k + 1) * frames, file});
    return clips;
  };
  // `clips` after `first`, which comes first in the timeline's order.
  auto withFirst = [](Clip first, std::vector<Clip> clips) {
    clips.insert(clips.begin(), first);
    return clips;
  };
  const std::vector<Case> cases = {
      {"a stereo 44.1 kHz clip ahead of a mono cut list",
       30,
       {{0, 60, 90, 0, 30, "tone_44_stereo.wav"},
        {1, 0, 15, 0, 15, "tone_48_mono.wav"},
        {1, 18, 30, 0, 12, "tone_48_mono.wav"},
        {1, 33, 45, 0, 12, "tone_48_mono.wav"}},
       "44100,2\n"},
      {"a 5.1 clip ahead of a mono cut list",
       30,
       {{0, 60, 90, 0, 30, "tone_48_51.wav"},
        {1, 0, 15, 0, 15, "tone_48_mono.wav"},
        {1, 18, 30, 0, 12, "tone_48_mono.wav"}},
       "48000,6\n"},
      {"an 8 kHz clip ahead of a 5.1 cut list",
       30,
       {{0, 60, 90, 0, 30, "tone_8_mono.wav"},
        {1, 0, 15, 0, 15, "tone_48_51.wav"},
        {1, 18, 30, 0, 12, "tone_48_51.wav"}},
       "8000,1\n"},
      {"a window past its source's end in a cut list", 30, cutList(30, 2, 15, 200, 15)},
      {"a cut list that starts with a window past its source's end", 30,
       cutList(30, 0, 15, 200, 15)},
      {"one frame slowed to three in a cut list", 60, cutList(60, 2, 3, 10, 1)},
      {"a cut list in step at 44.1 kHz, cut between samples", 24,
       inStep("tone_44_stereo.wav", 9, 7), nullptr, SHARED},
      {"a cut list in step past its source's end", 30, inStep("tone_48_mono.wav", 10, 14), nullptr,
       SHARED},
      {"a cut list in step from a film's sound", 25, inStep("film_pcm.mov", 9, 7), nullptr, SHARED},
      {"a cut list in step from a film's sound, cut between samples", 24,
       inStep("film_pcm.mov", 9, 7), nullptr, SHARED},
      {"a cut list in step from a film's sound at 30 fps", 30, inStep("film_pcm.mov", 9, 7),
       nullptr, SHARED},
      // The first stream's last clips lie past the source's end: its reader gives them as
      // silence, at once, well ahead of the other stream's sound.
      {"a cut list whose first stream ends past its source's end",
       30,
       {{1, 2, 26, 0, 24, "film_pcm.mov"},
        {1, 26, 49, 24, 47, "film_pcm.mov"},
        {1, 51, 76, 38, 63, "film_pcm.mov"},
        {1, 76, 95, 213, 232, "film_pcm.mov"},
        {1, 95, 108, 234, 247, "film_pcm.mov"}},
       nullptr,
       SHARED},
      {"a reader whose last stretch ends past its read's own length",
       24,
       {{1, 0, 1, 0, 1, "tone_8_mono.wav"},
        {1, 1, 2, 10, 11, "tone_8_mono.wav"},
        {1, 2, 4, 2, 4, "tone_8_mono.wav"},
        {1, 4, 6, 20, 22, "tone_8_mono.wav"}},
       nullptr,
       SHARED},
      // The first window's seek is written late and its end early, each by a third of a
      // microsecond: its own read's trim gave a sample fewer than its length, padded with silence.
      {"a film's window whose own read gives a sample fewer than its length",
       24,
       {{1, 35, 54, 49, 68, "film_pcm.mov"}, {1, 56, 63, 70, 77, "film_pcm.mov"}},
       nullptr,
       SHARED},
      // A cut list read through one reader is cut by counts of its source's samples and faded at
      // its rate: where the mix runs at more than one rate, ffmpeg settles which rate over the
      // whole graph and converts each sound where it chooses, so those clips are read apart.
      {"a 44.1 kHz clip ahead of a 48 kHz cut list in step", 30,
       withFirst({0, 70, 90, 0, 20, "tone_44_stereo.wav"}, inStep("tone_48_mono.wav", 9, 7)),
       "44100,2\n", APART_AT_MIXED_RATES},
      {"a looped clip, resampled to 48 kHz, beside a 44.1 kHz cut list in step", 30,
       withFirst({0, 70, 90, 0, 5, "tone_44_stereo.wav", true}, inStep("tone_44_stereo.wav", 9, 7)),
       nullptr, APART_AT_MIXED_RATES},
      {"a loudness-normalised clip, at 192 kHz, beside a 48 kHz cut list in step", 30,
       withFirst({0, 70, 90, 0, 20, "tone_48_mono.wav", false, "loudnorm"},
                 inStep("tone_48_mono.wav", 9, 7)),
       nullptr, APART_AT_MIXED_RATES},
      {"a looped, loudness-normalised clip beside a 48 kHz cut list in step", 30,
       withFirst({0, 70, 90, 0, 5, "tone_48_mono.wav", true, "loudnorm"},
                 inStep("tone_48_mono.wav", 9, 7)),
       nullptr, APART_AT_MIXED_RATES},
      // A loop at 48 kHz and sounds of other channels at the cut list's rate leave it one rate.
      {"a looped 48 kHz clip and a 5.1 one beside a 48 kHz cut list in step", 30,
       withFirst({0, 70, 90, 0, 5, "tone_48_mono.wav", true},
                 withFirst({0, 64, 68, 0, 4, "tone_48_51.wav"}, inStep("tone_48_mono.wav", 9, 7))),
       nullptr, SHARED},
  };
  // The timeline as the export reads it, or as its reference reads it: with every clip on an input
  // of its own, or, for the rows that share readers, joined as before but each clip read apart.
  // Each sound with how many inputs its plan has, and how many streams it mixes.
  struct Sound {
    std::string format;
    std::vector<float> samples;
    std::size_t inputs = 0;
    int mixed = 0;
  };
  auto render = [&](const Case& c, bool reference) {
    Json list[2] = {Json::array(), Json::array()};
    for (std::size_t k = 0; k < c.clips.size(); ++k) {
      const Clip& clip = c.clips[k];
      Json j = {{"id", "s" + std::to_string(k)},
                {"kind", "audio"},
                {"media_ref", (*dir_ / clip.file).string()},
                {"timeline_in", clip.tin},
                {"timeline_out", clip.tout},
                {"source_in", clip.sourceIn},
                {"source_out", clip.sourceOut}};
      if (clip.loop) j["loop"] = true;
      if (clip.effect)
        j["audio_effects"] =
            Json::array({{{"type", clip.effect}, {"enabled", true}, {"params", Json::object()}}});
      if (reference && c.reads == APART)
        j["volume"] = Json::array({{{"t", 0}, {"v", 1}}, {{"t", 1}, {"v", 1}}});
      list[clip.track].push_back(j);
    }
    Json tracks = Json::array();
    for (int t = 0; t < 2; ++t)
      if (!list[t].empty())
        tracks.push_back({{"id", "a" + std::to_string(t)}, {"kind", "audio"}, {"clips", list[t]}});
    ExportOptions options = testing::described({});
    options.sharedReaders = !reference;
    RenderPlan p = buildRenderCommand(
        timeline::timelineFromJson({{"units", "frames"},
                                    {"canvas", {{"width", 64}, {"height", 48}, {"fps", c.fps}}},
                                    {"tracks", tracks}}),
        "sound.mkv", options);
    if (c.reads != APART && !reference)
      EXPECT_EQ(p.filterComplex.find("asegment") != std::string::npos, c.reads == SHARED)
          << "readers shared where they must not be, or not where they may";
    std::smatch m;
    const int mixed = std::regex_search(p.filterComplex, m, std::regex("amix=inputs=(\\d+)"))
                          ? std::stoi(m[1])
                          : 0;
    Heard sound = hearPlan(p, reference ? "reference" : "export");
    EXPECT_EQ(sound.render.code, 0) << sound.render.err;
    // As long as the canvas's sound, the time of the last clip's end in its rate's samples.
    int end = 0, rate = 0, channels = 0;
    for (const Clip& clip : c.clips) end = std::max(end, clip.tout);
    std::sscanf(sound.format.c_str(), "%d,%d", &rate, &channels);
    const long long us = std::llround(double(end) / c.fps * 1e6);
    EXPECT_EQ(sound.samples.size(), (us * rate + 500000) / 1000000 * channels)
        << (reference ? "read apart" : "exported") << ": not the canvas's sound length";
    return Sound{sound.format, std::move(sound.samples),
                 static_cast<std::size_t>(std::count(p.args.begin(), p.args.end(), "-i")), mixed};
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Sound exported = render(c, false), reference = render(c, true);
    if (c.reads == SHARED)
      EXPECT_LT(exported.inputs, reference.inputs) << "no clips were read together";
    else if (c.reads == APART_AT_MIXED_RATES)
      EXPECT_EQ(exported.inputs, reference.inputs) << "clips were read together";
    else
      EXPECT_LT(exported.mixed, reference.mixed) << "no clips were joined";
    EXPECT_EQ(exported.format, c.format ? c.format : reference.format);
    EXPECT_EQ(exported.samples.size(), reference.samples.size());
    std::size_t off = 0;
    for (std::size_t i = 0; i < std::min(exported.samples.size(), reference.samples.size()); ++i)
      if (std::fabs(exported.samples[i] - reference.samples[i]) > 1e-6) ++off;
    EXPECT_EQ(off, 0u) << "samples differ from the clips read apart";
  }
}

// Drawn cut lists over lossless sources of every container and rate, in step, onward with gaps up
// to and past the reader's reach, back, past the source's end, with fades and levels, fixed and
// keyed: each clip's sound as the export reads it against every clip read on its own. Each source
// is noise, so one sample out of place anywhere shows. (A lossy source's own reads are no
// reference: ffmpeg's seek in Ogg lands some milliseconds off, and MP3 and AAC decoders started
// at a seek give silence or noise for their first frame.)
TEST_F(ExportRun, DrawnSoundCutListsHearAsClipsReadApart) {
  struct Source {
    std::string file;
    std::vector<std::string> make;
  };
  auto sound = [](int rate, const char* layout) {
    return std::vector<std::string>{
        "-f",  "lavfi",
        "-i",  "anoisesrc=r=" + std::to_string(rate) + ":d=6:a=0.5:seed=7",
        "-af", "aformat=channel_layouts=" + std::string(layout)};
  };
  // A film whose sound starts `delay` ms after its picture.
  auto film = [&](int rate, const char* delay, std::vector<std::string> codecs) {
    std::vector<std::string> a = {"-f", "lavfi", "-i", "testsrc2=s=64x48:r=25:d=6"};
    std::vector<std::string> n = sound(rate, "stereo");
    n.back() += std::string(",adelay=") + delay + ":all=1";
    a.insert(a.end(), n.begin(), n.end());
    a.insert(a.end(), codecs.begin(), codecs.end());
    a.push_back("-shortest");
    return a;
  };
  auto codec = [](std::vector<std::string> base, std::vector<std::string> c) {
    base.insert(base.end(), c.begin(), c.end());
    return base;
  };
  const std::vector<Source> sources = {
      {"n8.wav", codec(sound(8000, "mono"), {"-c:a", "pcm_s16le"})},
      {"n22.wav", codec(sound(22050, "stereo"), {"-c:a", "pcm_s16le"})},
      {"n44.flac", codec(sound(44100, "stereo"), {"-c:a", "flac"})},
      {"n96.wav", codec(sound(96000, "mono"), {"-c:a", "pcm_s16le"})},
      {"n48_51.wav", codec(sound(48000, "5.1"), {"-c:a", "pcm_s16le"})},
      {"f44.mov", film(44100, "30", {"-c:v", "libx264", "-c:a", "pcm_s16le"})},
      {"f48.mkv", film(48000, "0", {"-c:v", "libx264", "-c:a", "flac"})},
      {"f22.avi", film(22050, "70", {"-c:v", "mpeg4", "-c:a", "pcm_s16le"})},
      {"f48.mp4", film(48000, "0", {"-c:v", "libx264", "-c:a", "alac"})},
      {"f96.mov", film(96000, "0", {"-c:v", "libx264", "-c:a", "pcm_s24le"})},
  };
  for (const Source& s : sources) {
    std::vector<std::string> args = {"-y", "-v", "error"};
    args.insert(args.end(), s.make.begin(), s.make.end());
    args.push_back(s.file);
    Outcome made = run("ffmpeg", args, *dir_);
    ASSERT_EQ(made.code, 0) << s.file << ": " << made.err;
  }
  const double rates[] = {24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 60000.0 / 1001, 60};
  const char* seedText = std::getenv("RK_SOUND_SEEDS");
  const int seeds = seedText ? std::atoi(seedText) : 8;
  int sharing = 0;  // drawn cut lists that read through a shared reader
  for (int seed = 1; seed <= seeds; ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % n); };
    const double fps = rates[pick(7)];
    const Source& src = sources[pick(static_cast<int>(sources.size()))];
    Json clips = Json::array();
    std::ostringstream what;
    what << "seed " << seed << ": " << src.file << " at " << fps << " fps:";
    const int second = static_cast<int>(std::lround(fps));
    int tin = 0, at = pick(second);
    const int count = 2 + pick(8);
    for (int k = 0; k < count; ++k) {
      const int frames = 1 + pick(second);
      switch (pick(6)) {
        case 0:
          break;  // in step
        case 1:
          at += 1 + pick(second);
          break;  // a little on
        case 2:
          at += pick(12 * second);
          break;  // up to and past the reader's gap
        case 3:
          at = std::max(0, at - 1 - pick(second));
          break;  // back
        case 4:
          at += 5 * second;
          break;  // past the end, mostly
        default:
          break;
      }
      tin += pick(3) == 0 ? 1 + pick(3) : 0;
      Json clip = {{"id", "s" + std::to_string(k)},
                   {"kind", "audio"},
                   {"media_ref", (*dir_ / src.file).string()},
                   {"timeline_in", tin},
                   {"timeline_out", tin + frames},
                   {"source_in", at},
                   {"source_out", at + frames}};
      what << " [" << tin << "+" << frames << " @" << at;
      // Fades and levels change a clip's chain, not its read; a level that moves keeps it on an
      // input of its own, between clips that share.
      switch (pick(8)) {
        case 0:
          clip["fade"] = {{"in", 1 + pick(3)}, {"out", 1 + pick(3)}};
          what << " faded";
          break;
        case 1:
          clip["volume"] = 0.5;
          what << " at half";
          break;
        case 2:
          clip["volume"] = Json::array({{{"t", 0}, {"v", 1}}, {{"t", frames}, {"v", 0.25}}});
          what << " keyed";
          break;
        default:
          break;
      }
      what << "]";
      clips.push_back(clip);
      tin += frames;
      at += frames;
    }
    SCOPED_TRACE(what.str());
    auto hear = [&](bool shared) {
      ExportOptions options = testing::described({});
      options.sharedReaders = shared;
      RenderPlan p = buildRenderCommand(
          timeline::timelineFromJson(
              {{"units", "frames"},
               {"canvas", {{"width", 64}, {"height", 48}, {"fps", fps}}},
               {"tracks", Json::array({{{"id", "a"}, {"kind", "audio"}, {"clips", clips}}})}}),
          "sound.mkv", options);
      Heard h = hearPlan(p, shared ? "shared" : "apart");
      EXPECT_EQ(h.render.code, 0) << h.render.err;
      return std::make_pair(p.filterComplex.find("asegment") != std::string::npos, h);
    };
    const auto [used, shared] = hear(true);
    const auto [unused, apart] = hear(false);
    EXPECT_FALSE(unused);
    EXPECT_EQ(shared.format, apart.format);
    EXPECT_EQ(shared.samples.size(), apart.samples.size());
    // As long as the canvas's sound: the last clip's end in samples of the sound's rate.
    int rate = 0, channels = 0;
    std::sscanf(shared.format.c_str(), "%d,%d", &rate, &channels);
    const long long us = std::llround(tin / fps * 1e6);
    EXPECT_EQ(shared.samples.size(), (us * rate + 500000) / 1000000 * channels)
        << "not the canvas's sound length";
    std::ostringstream off;
    int offCount = 0;
    for (std::size_t i = 0; i < std::min(shared.samples.size(), apart.samples.size()); ++i)
      if (std::fabs(shared.samples[i] - apart.samples[i]) > 1e-6 && offCount++ < 12)
        off << " " << i << " (" << shared.samples[i] << " vs " << apart.samples[i] << ")";
    EXPECT_EQ(offCount, 0) << "samples off:" << off.str();
    sharing += used;
  }
  EXPECT_GT(sharing, 0) << "no drawn cut list shared a reader";
}

// A clip's sound runs to its end. The mix lets go of an input that ends before the others: the last
// of its sound, not yet mixed, must still be heard. A clip sped up by half (the tempo filter gives
// its last samples only as its input ends) is followed, on another track, by a clip that starts
// where it ends; alone first in the mix, and last of a cut list that shares a stream. A clip slowed
// to a third sounds to its end too, and a fade out longer than the time from the canvas's start to
// the clip's end fades from the canvas's start instead of failing the export.
TEST_F(ExportRun, AClipSoundsToItsEnd) {
  Outcome made = run("ffmpeg",
                     {"-y", "-v", "error", "-f", "lavfi", "-i", "sine=f=330:r=48000:d=4", "-c:a",
                      "pcm_s16le", "tone330.wav"},
                     *dir_);
  ASSERT_EQ(made.code, 0) << made.err;
  struct Case {
    const char* name;
    std::vector<std::array<int, 5>> clips;  // track, timeline in and out, source in and out
    int fadeOut;                            // frames, of the first clip
    std::size_t from, to;                   // the samples that must sound
    float level;
    double fps = 30;
  };
  // At 30 fps each first-track clip ends at frame 30 (sample 48000); 20 ms to 5 ms before it are
  // two and a half periods of the tone at full level.
  const Case cases[] = {
      {"sped up, alone", {{0, 0, 30, 0, 45}, {1, 30, 60, 0, 30}}, 0, 47040, 47760, 0.1f},
      {"sped up, last of a cut list",
       {{0, 0, 10, 0, 10}, {0, 12, 30, 0, 27}, {1, 30, 60, 0, 30}},
       0,
       47040,
       47760,
       0.1f},
      {"slowed to a third", {{0, 0, 30, 0, 10}}, 0, 47040, 47760, 0.1f},
      // Fades are timed at the canvas's whole rate: 30 frames at 29.97 fps are longer than the
      // clip, which starts the canvas. Faded over it from the start, half way down at 0.5 s.
      {"a fade out longer than the canvas before its end",
       {{0, 0, 30, 0, 30}},
       30,
       24000,
       26000,
       0.04f,
       29.97},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json lists[2] = {Json::array(), Json::array()};
    for (std::size_t k = 0; k < c.clips.size(); ++k) {
      const auto& [track, tin, tout, sourceIn, sourceOut] = c.clips[k];
      lists[track].push_back({{"id", "s" + std::to_string(k)},
                              {"kind", "audio"},
                              {"media_ref", (*dir_ / "tone330.wav").string()},
                              {"timeline_in", tin},
                              {"timeline_out", tout},
                              {"source_in", sourceIn},
                              {"source_out", sourceOut}});
    }
    if (c.fadeOut) lists[0][0]["fade"] = {{"out", c.fadeOut}};
    RenderPlan p = buildRenderCommand(
        timeline::timelineFromJson(
            {{"units", "frames"},
             {"canvas", {{"width", 64}, {"height", 48}, {"fps", c.fps}}},
             {"tracks", Json::array({{{"id", "a0"}, {"kind", "audio"}, {"clips", lists[0]}},
                                     {{"id", "a1"}, {"kind", "audio"}, {"clips", lists[1]}}})}}),
        "end.mkv", {});
    const Heard sound = hearPlan(p, "end");
    EXPECT_EQ(sound.render.code, 0) << sound.render.err.substr(0, 2000);
    const std::vector<float>& heard = sound.samples;
    if (heard.size() < c.to) {
      ADD_FAILURE() << "the sound ends at sample " << heard.size();
      continue;
    }
    float peak = 0;
    for (std::size_t i = c.from; i < c.to; ++i) peak = std::max(peak, std::fabs(heard[i]));
    EXPECT_GT(peak, c.level) << "silent where the clip sounds";
  }
}

// libass finds the packaged faces in the working folder's fonts folder.
TEST_F(ExportRun, PackagedFontsAreFoundInTheFontsFolder) {
  fs::path fonts = fs::path(RK_BINARY_DIR) / "fonts";
  if (!fs::exists(fonts / "Anton-Regular.ttf")) GTEST_SKIP() << "caption fonts not fetched";
  RenderPlan p = buildRenderCommand(loadCase("caption_looks", dir_->string()), "/unused.mp4",
                                    optionsFor("caption_looks", dir_->string()));
  fs::path work = *dir_ / "work_fonts";
  fs::create_directories(work / "fonts");
  for (const NamedFile& f : p.assFiles) spit(work / f.name, f.content);
  for (const std::string& font : p.fonts) fs::copy_file(fonts / font, work / "fonts" / font);
  std::string selected;
  for (const NamedFile& f : p.assFiles) {
    Outcome r = run("ffmpeg",
                    {"-v", "verbose", "-f", "lavfi", "-i", "color=c=black:s=640x360:d=1", "-vf",
                     "ass=f=" + f.name + ":fontsdir=fonts", "-frames:v", "1", "-f", "null", "-"},
                    work);
    ASSERT_EQ(r.code, 0) << r.err;
    selected += r.err;
  }
  fs::remove_all(work);
  for (const char* face : {"-> Anton-Regular", "-> BebasNeue-Regular", "-> Poppins-Regular"})
    EXPECT_NE(selected.find(face), std::string::npos) << face;
}

// Polish and Russian captions stay in the chosen face wherever its package ships the script: in
// the export's own encode, libass never reaches for a system font for those letters. (No face
// ships Greek, which the system's fallback font draws.)
TEST_F(ExportRun, CaptionFacesCoverTheScriptsTheirPackagesShip) {
  if (!fs::exists(fs::path(RK_BINARY_DIR) / "fonts" / "Anton-Regular.ttf"))
    GTEST_SKIP() << "caption fonts not fetched";
  const char* families[] = {"Anton", "Bebas Neue", "Oswald", "Playfair Display", "Poppins"};
  Json clips = Json::array();
  for (int i = 0; i < 5; ++i)
    clips.push_back({{"id", "c" + std::to_string(i)},
                     {"kind", "text"},
                     {"text", "Zażółć Привет Γειά σου"},
                     {"timeline_in", 0},
                     {"timeline_out", 15},
                     {"style", {{"font", families[i]}, {"size", 30}}},
                     {"transform", {{"position", {{"x", 0.5}, {"y", 0.1 + 0.2 * i}}}}}});
  Json doc = {{"units", "frames"},
              {"canvas", {{"width", 640}, {"height", 360}, {"fps", 30}}},
              {"tracks", Json::array({{{"id", "t1"}, {"kind", "text"}, {"clips", clips}}})}};
  fs::path out = renderTimeline("scripts", timeline::timelineFromJson(doc), {}, nullptr, "verbose");
  // libass names the face it takes for a missing glyph: a packaged face by its own name, a system
  // font by its path.
  std::map<std::string, std::set<long>> fellBack;
  std::istringstream log(lastLog_);
  std::string line, family;
  long glyph = -1;
  while (std::getline(log, line)) {
    auto g = line.find("Glyph 0x");
    if (g != std::string::npos && line.find("selecting one more font for (") != std::string::npos) {
      glyph = std::stol(line.substr(g + 8), nullptr, 16);
      auto open = line.find("for (") + 5;
      family = line.substr(open, line.find(',', open) - open);
      continue;
    }
    if (glyph >= 0 && line.find("fontselect: (" + family + ",") != std::string::npos) {
      if (line.find("-> /") != std::string::npos) fellBack[family].insert(glyph);
      glyph = -1;
    }
  }
  auto inRange = [](const std::set<long>& glyphs, long from, long to) {
    return std::any_of(glyphs.begin(), glyphs.end(), [&](long c) { return c >= from && c <= to; });
  };
  for (std::string f : families) {
    EXPECT_FALSE(inRange(fellBack[f], 0x80, 0x24F)) << f << ": Latin Extended from a system font";
    if (f == "Oswald" || f == "Playfair Display")
      EXPECT_FALSE(inRange(fellBack[f], 0x400, 0x52F)) << f << ": Cyrillic from a system font";
  }
  EXPECT_TRUE(fs::exists(out));
}

// The build installs every subset file of the five faces, and the export names each of them.
TEST_F(ExportRun, EveryInstalledFontFileIsNamed) {
  fs::path fonts = fs::path(RK_BINARY_DIR) / "fonts";
  if (!fs::exists(fonts / "Anton-Regular.ttf")) GTEST_SKIP() << "caption fonts not fetched";
  std::set<std::string> installed, named;
  for (const auto& e : fs::directory_iterator(fonts)) installed.insert(e.path().filename());
  for (const auto& [family, file] : FONT_FILES) {
    CaptionSpec line;
    line.font = family;
    for (const std::string& f : fontFilesFor({line})) named.insert(f);
  }
  EXPECT_EQ(installed, named);
}

// The alpha ramps run only over the frames they change, and the frames come out as the
// whole-layer expressions made them: every frame before, inside and after each kind of window is
// compared with the same graph built with the expression over the whole layer.
TEST_F(ExportRun, AlphaWindowsMatchTheWholeLayerExpressions) {
  const std::string start = "1.500000", len = "1.000000";
  const std::string p = "clip((T-" + start + ")/" + len + ",0,1)";
  auto geq = [](const std::string& a) {
    return "geq=lum='lum(X,Y)':cb='cb(X,Y)':cr='cr(X,Y)':a='" + a + "'";
  };
  auto whip = [&] {
    std::string s = "clip((" + p + "-X/W+0.12)/0.12,0,1)";
    return "alpha(X,Y)*(" + s + ")*(" + s + ")*(3-2*(" + s + "))";
  };
  auto dip = [&](const char* c) {
    return std::string("color=c=black:s=64x48:r=10:d=4.000000,format=rgba,geq=r='") + c + "':g='" +
           c + "':b='" + c + "':a='255*clip(2*(T-" + start + ")/" + len + ",0,1)'";
  };
  Json opacity = Json::parse(R"([{"t":0.5,"v":0.2},{"t":1.5,"v":0.7,"ease":"ease-in"}])");
  struct Case {
    std::string name, clip, reference, flash;
    double from, to;  // the window
  };
  auto transition = [](const char* kind) {
    return std::string(R"(,"transition_in":{"kind":")") + kind + R"(","duration":10})";
  };
  const Case cases[] = {
      {"crossfade", transition("crossfade"), geq("alpha(X,Y)*" + p), "", 1.5, 2.5},
      {"wipe-l", transition("wipe-l"), geq("alpha(X,Y)*lt(X,W*" + p + ")"), "", 1.5, 2.5},
      {"wipe-r", transition("wipe-r"), geq("alpha(X,Y)*gt(X,W*(1-" + p + "))"), "", 1.5, 2.5},
      {"whip", transition("whip"), geq(whip()), "", 1.5, 2.5},
      {"dip-to-black", transition("dip-to-black"), geq("alpha(X,Y)*clip(2*" + p + "-1,0,1)"),
       dip("0"), 1.5, 2.5},
      {"dip-to-white", transition("dip-to-white"), geq("alpha(X,Y)*clip(2*" + p + "-1,0,1)"),
       dip("255"), 1.5, 2.5},
      {"fades", R"(,"fade":{"in":5,"out":5})",
       geq("alpha(X,Y)*(min(clip((T-2.000000)/0.500000,0,1),clip((4.000000-T)/0.500000,0,1)))"), "",
       2.0, 2.5},
      {"opacity", R"(,"opacity":[{"t":5,"v":0.2},{"t":15,"v":0.7,"ease":"ease-in"}])",
       geq("alpha(X,Y)*clip((" + compileCurve(opacity, "T", 2.0) + "),0,1)"), "", 2.5, 3.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json doc = Json::parse(R"({"units":"frames","canvas":{"width":64,"height":48,"fps":10},
      "tracks":[{"id":"v1","clips":[
        {"id":"a","kind":"video","media_ref":")" +
                           (*dir_ / "red.mp4").string() +
                           R"(","timeline_in":0,"timeline_out":20,"source_in":0,"source_out":20},
        {"id":"b","kind":"video","media_ref":")" +
                           (*dir_ / "blue.mp4").string() +
                           R"(","timeline_in":20,"timeline_out":40,"source_in":0,"source_out":20)" +
                           c.clip + "}]}]}");
    RenderPlan plan = buildRenderCommand(timeline::timelineFromJson(doc), "frames.rgb");
    // The reference: the same graph with the layer's alpha stage and the flash as whole-layer
    // expressions.
    std::string reference;
    for (std::string st : statementsOf(withWholeLayerAlpha(plan.filterComplex))) {
      if (st.ends_with("[v1]")) {
        auto alpha = st.find("format=yuva420p,");
        ASSERT_NE(alpha, std::string::npos) << st;
        st = st.substr(0, alpha) + "format=yuva420p," + c.reference + "[v1]";
      } else if (st.ends_with("[dip1]")) {
        st = c.flash + "[dip1]";
      }
      reference += (reference.empty() ? "" : ";") + st;
    }
    EXPECT_EQ(plan.filterComplex.find("geq=lum") == std::string::npos,
              c.name == "crossfade" || c.name.starts_with("dip") || c.name == "fades")
        << "a linear ramp is the native fade";

    auto frames = [&](const std::string& graph) {
      fs::path work = *dir_ / "work_alpha";
      fs::create_directories(work);
      spit(work / plan.graphFile.name, graph);
      std::vector<std::string> args(plan.args.begin(),
                                    std::find(plan.args.begin(), plan.args.end(), "-c:v"));
      auto progress = std::find(args.begin(), args.end(), "-progress");
      args.erase(progress, progress + 2);  // the frames take standard output
      args.insert(args.end(), {"-t", "4", "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"});
      Outcome r = run("ffmpeg", args, work);
      EXPECT_EQ(r.code, 0) << r.err.substr(0, 2000);
      fs::remove_all(work);
      return r.out;
    };
    std::string now = frames(plan.filterComplex), whole = frames(reference);
    const std::size_t frameBytes = 64 * 48 * 3;
    ASSERT_EQ(now.size(), whole.size());
    ASSERT_EQ(now.size(), 40 * frameBytes);
    int before = 0, inside = 0, after = 0;
    for (std::size_t k = 0; k < 40; ++k) {
      double t = k / 10.0;
      int worst = 0;
      std::string where;
      for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
          // A right wipe that has finished (from the frame at its window's end on) left its first
          // columns showing what lies below; the layer now covers them.
          if (c.name == "wipe-r" && t >= c.to - 1e-9 && x < 2) continue;
          for (int ch = 0; ch < 3; ++ch) {
            std::size_t i = k * frameBytes + (static_cast<std::size_t>(y) * 64 + x) * 3 + ch;
            int a = static_cast<unsigned char>(now[i]), b = static_cast<unsigned char>(whole[i]);
            if (std::abs(a - b) > worst) {
              worst = std::abs(a - b);
              where = "x " + std::to_string(x) + " y " + std::to_string(y) + " channel " +
                      std::to_string(ch) + ": " + std::to_string(a) + " now, " + std::to_string(b) +
                      " before";
            }
          }
        }
      // Rounding: an alpha level either way, and the flash reaching the overlay from packed
      // instead of planar RGB, which converts a level or two apart at the picture's edge.
      EXPECT_LE(worst, 4) << "frame at " << t << " s, " << where;
      (t < c.from ? before : t > c.to ? after : inside) += 1;
    }
    EXPECT_GT(before, 0);
    EXPECT_GT(inside, 0);
    EXPECT_GT(after, 0);
    if (c.name == "wipe-r")
      EXPECT_RGB_NEAR(pixel(now.substr(35 * frameBytes, frameBytes), 64, 0, 24), 0, 0, 255, 40);
  }
}

// Only the visible part of the watermark is overlaid, and the frames are exactly those of the
// whole picture's overlay: at the picture's own size, and scaled down or up to the delivered one.
TEST_F(ExportRun, CroppedWatermarkGivesTheSameFrames) {
  Outcome map = run("ffmpeg", alphaMapArgs((*dir_ / "watermark-16x9.png").string()), *dir_);
  ASSERT_EQ(map.code, 0) << map.err;
  const std::optional<VisibleExtent> extent = visibleExtent(map.out);
  ASSERT_TRUE(extent);
  EXPECT_EQ(*extent, (VisibleExtent{960, 540, {880, 480, 61, 41}}));

  struct Case {
    int w, h;
    std::optional<std::string> resolution;
    std::string crop;
  };
  const Case cases[] = {{960, 540, std::nullopt, "crop=78:58:872:472"},
                        {960, 540, "480p", "crop="},
                        {1280, 720, std::nullopt, "crop="}};
  // The watermark lies over the timeline's frames only: three of them and a card of three
  // frames show every overlay there is.
  Outcome card =
      run("ffmpeg",
          {"-y", "-v", "error", "-f", "lavfi", "-i", "color=c=yellow:s=640x360:r=30", "-frames:v",
           "3", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "short_card.mp4"},
          *dir_);
  ASSERT_EQ(card.code, 0) << card.err;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " " +
                 c.resolution.value_or("source"));
    const timeline::Timeline t = timeline::readTimelineText(
        R"({"units":"frames","canvas":{"width":)" + std::to_string(c.w) + R"(,"height":)" +
        std::to_string(c.h) + R"(,"fps":30},"tracks":[{"id":"v1","kind":"video","clips":[)" +
        R"({"id":"red","kind":"video","media_ref":")" + (*dir_ / "red.mp4").string() +
        R"(","timeline_in":0,"timeline_out":3,"source_in":0,"source_out":3}]}]})");
    ExportOptions options;
    options.branding =
        Branding{(*dir_ / "watermark-16x9.png").string(), (*dir_ / "short_card.mp4").string(), 0.1};
    options.resolution = c.resolution;
    RenderPlan whole = buildRenderCommand(t, "frames.rgb", options);
    options.branding->watermarkExtent = extent;
    RenderPlan cropped = buildRenderCommand(t, "frames.rgb", options);
    EXPECT_NE(cropped.filterComplex.find(c.crop), std::string::npos) << cropped.filterComplex;
    EXPECT_EQ(whole.filterComplex.find("crop="), std::string::npos);
    const std::string now = pictureFrames(cropped, cropped.filterComplex);
    const std::size_t shown = c.resolution ? 854 * 480 : static_cast<std::size_t>(c.w) * c.h;
    ASSERT_EQ(now.size(), 6 * shown * 3);  // the timeline's three frames, then the card's
    EXPECT_TRUE(now == pictureFrames(whole, whole.filterComplex));
  }
}

// A layer whose only transparency is its incoming transition is laid over the picture without
// blending after it, and the frames are exactly those of its alpha stage over its whole length:
// contained pictures with transparent bars, a covering one, a dip, and bars over a lower track
// (which keep the whole alpha stage).
TEST_F(ExportRun, OpaqueAfterTheTransitionGivesTheSameFrames) {
  auto clip = [&](const char* id, const char* media, int from, int to, const std::string& more) {
    return std::string(R"({"id":")") + id + R"(","kind":"video","media_ref":")" +
           (*dir_ / media).string() + R"(","timeline_in":)" + std::to_string(from) +
           R"(,"timeline_out":)" + std::to_string(to) + R"(,"source_in":0,"source_out":)" +
           std::to_string(to - from) + more + "}";
  };
  auto transition = [](const char* kind) {
    return std::string(R"(,"transition_in":{"kind":")") + kind + R"(","duration":10})";
  };
  struct Case {
    std::string name, tracks;
    int opaqueLayers;
  };
  const std::string lower =
      R"({"id":"v0","z":-1,"clips":[)" + clip("g", "card.mp4", 0, 40, "") + "]},";
  const Case cases[] = {
      {"contained crossfade",
       R"([{"id":"v1","clips":[)" + clip("a", "red.mp4", 0, 20, "") + "," +
           clip("b", "blue.mp4", 20, 40, transition("crossfade")) + "]}]",
       1},
      {"covering wipe-r",
       R"([{"id":"v1","clips":[)" + clip("a", "red.mp4", 0, 20, "") + "," +
           clip("b", "blue.mp4", 20, 40, transition("wipe-r") + R"(,"fit":"cover")") + "]}]",
       1},
      {"contained dip-to-white",
       R"([{"id":"v1","clips":[)" + clip("a", "red.mp4", 0, 20, "") + "," +
           clip("b", "blue.mp4", 20, 40, transition("dip-to-white")) + "]}]",
       1},
      {"bars over a lower track",
       "[" + lower + R"({"id":"v1","clips":[)" + clip("a", "red.mp4", 0, 20, "") + "," +
           clip("b", "blue.mp4", 20, 40, transition("crossfade")) + "]}]",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json doc = Json::parse(R"({"units":"frames","canvas":{"width":96,"height":54,"fps":10},
      "tracks":)" + c.tracks +
                           "}");
    RenderPlan plan = buildRenderCommand(timeline::timelineFromJson(doc), "frames.rgb");
    int undone = 0;
    const std::string whole = withWholeLayerAlpha(plan.filterComplex, &undone);
    EXPECT_EQ(undone, c.opaqueLayers) << plan.filterComplex;
    const std::string now = pictureFrames(plan, plan.filterComplex);
    ASSERT_EQ(now.size(), 40u * 96 * 54 * 3);
    EXPECT_TRUE(now == pictureFrames(plan, whole)) << plan.filterComplex << "\n" << whole;
  }
}

// What the timeline means, read back from the file: one small timeline per row, exported as a
// user's export is, then its pictures decoded at chosen points and its frames counted.
TEST_F(ExportRun, PicturesAndLengthAreWhatTheTimelineMeans) {
  auto make = [](const std::vector<std::string>& args) {
    std::vector<std::string> full = {"-y", "-hide_banner", "-loglevel", "error"};
    full.insert(full.end(), args.begin(), args.end());
    Outcome r = run("ffmpeg", full, *dir_);
    ASSERT_EQ(r.code, 0) << r.err;
  };
  // Left half opaque white, right half transparent with green hidden under it.
  make({"-f", "lavfi", "-i",
        "color=c=black@0:s=160x120,format=rgba,geq=r='255*lt(X,80)':g=255:b='255*lt(X,80)':"
        "a='255*lt(X,80)'",
        "-frames:v", "1", "alpha.png"});
  make({"-f", "lavfi", "-i", "color=c=0x2060c0:s=160x120", "-frames:v", "1", "tint.png"});
  make({"-f", "lavfi", "-i", "color=c=0x808080:s=160x120:r=10:d=4", "-c:v", "libx264", "-pix_fmt",
        "yuv420p", "grey.mp4"});
  // Red first, blue from its second frame on.
  make({"-f", "lavfi", "-i",
        "color=c=red:s=160x120:r=5:d=1,drawbox=c=blue:t=fill:enable='gte(n,1)'", "anim.gif"});
  // Stored 180x144, shown 256x144: red on the left, blue on the right.
  make({"-f", "lavfi", "-i",
        "color=c=blue:s=180x144:r=10:d=2,drawbox=x=0:y=0:w=90:h=144:c=red:t=fill,setsar=64/45",
        "-c:v", "libx264", "-pix_fmt", "yuv420p", "pal.mp4"});
  // Stored 160x90 (red left, blue right) with a quarter turn: shown 90x160.
  make({"-f", "lavfi", "-i",
        "color=c=blue:s=160x90:r=10:d=2,drawbox=x=0:y=0:w=80:h=90:c=red:t=fill", "-c:v", "libx264",
        "-pix_fmt", "yuv420p", "flat.mp4"});
  make({"-i", (*dir_ / "flat.mp4").string(), "-c", "copy", "-metadata:s:v:0", "rotate=90",
        "turned.mp4"});
  make({"-f", "lavfi", "-i", "color=c=0x00ff00:s=160x120,format=rgb24", "-frames:v", "1",
        "lime.png"});
  // Red coded and tagged BT.709, as HD video is.
  make({"-f", "lavfi", "-i", "color=c=red:s=1280x720:r=10:d=1,format=rgb24", "-vf",
        "scale=out_color_matrix=bt709:out_range=tv,format=yuv420p", "-colorspace", "bt709",
        "-color_primaries", "bt709", "-color_trc", "bt709", "-c:v", "libx264", "red709.mp4"});
  // Red coded BT.601: tagged so at a standard-definition size, and untagged at a small 16:9 one.
  make({"-f", "lavfi", "-i", "color=c=red:s=640x480:r=10:d=1,format=rgb24", "-vf",
        "scale=out_color_matrix=bt601:out_range=tv,format=yuv420p", "-colorspace", "smpte170m",
        "-color_primaries", "smpte170m", "-color_trc", "smpte170m", "-c:v", "libx264",
        "red601.mp4"});
  make({"-f", "lavfi", "-i", "color=c=red:s=640x360:r=10:d=1,format=rgb24", "-vf",
        "scale=out_color_matrix=bt601:out_range=tv,format=yuv420p", "-c:v", "libx264",
        "redsd.mp4"});
  // A blend's two sides as videos coded and tagged in each matrix, at limited and at full range,
  // each shown on canvases of both matrices. Their values are written exactly (the scaler's own
  // RGB to YUV cuts chroma down by up to a level, two in blue).
  auto coded = [](int r, int g, int b, bool bt709, bool full) {
    const double kr = bt709 ? 0.2126 : 0.299, kb = bt709 ? 0.0722 : 0.114;
    const double y = kr * r + (1 - kr - kb) * g + kb * b;
    const double cb = (b - y) / (2 * (1 - kb)), cr = (r - y) / (2 * (1 - kr));
    const double ys = full ? 1 : 219.0 / 255, cs = full ? 1 : 224.0 / 255;
    auto level = [](double v) { return std::to_string(static_cast<int>(std::lround(v))); };
    return "geq=lum=" + level((full ? 0 : 16) + ys * y) + ":cb=" + level(128 + cs * cb) +
           ":cr=" + level(128 + cs * cr);
  };
  for (const auto& [coding, bt709, tag, range, size] :
       {std::tuple{"601", false, "smpte170m", "tv", "64x48"},
        std::tuple{"709", true, "bt709", "tv", "160x90"},
        std::tuple{"601full", false, "smpte170m", "pc", "64x48"},
        std::tuple{"709full", true, "bt709", "pc", "160x90"}})
    for (const auto& [name, r, g, b] :
         {std::tuple{"under", 200, 100, 60}, std::tuple{"over", 32, 96, 192}}) {
      const bool full = std::string(range) == "pc";
      make({"-f", "lavfi", "-i",
            std::string("color=c=black:s=") + size + ":r=10:d=1,format=" +
                (full ? "yuvj420p," : "yuv420p,") + coded(r, g, b, bt709, full),
            "-colorspace", tag, "-color_primaries", tag, "-color_trc", tag, "-color_range", range,
            "-c:v", "libx264", "-qp", "0", std::string(name) + "_" + coding + ".mp4"});
    }
  // Anamorphic frames whose shown width is odd, red on the left and blue on the right: DV's NTSC
  // shape (72x48 at 10:11, shown 65 wide) untagged, so BT.601, and its PAL shape (12:11, shown
  // 79 wide) coded and tagged BT.709.
  make({"-f", "lavfi", "-i",
        "color=c=blue:s=72x48:r=10:d=1,drawbox=x=0:y=0:w=36:h=48:c=red:t=fill,setsar=10/11", "-c:v",
        "libx264", "-pix_fmt", "yuv420p", "ntsc_dv.mp4"});
  make({"-f", "lavfi", "-i",
        "color=c=blue:s=72x48:r=10:d=1,drawbox=x=0:y=0:w=36:h=48:c=red:t=fill,format=rgb24,"
        "scale=out_color_matrix=bt709:out_range=tv,format=yuv420p,setsar=12/11",
        "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", "-c:v",
        "libx264", "pal_dv.mp4"});
  // Video with an alpha plane (ProRes 4444): opaque green on the left, transparent on the right.
  // Untagged at an SD size, so BT.601, and coded and tagged BT.709.
  const std::string halfGreen =
      "color=c=black@0:s=64x36:r=10:d=1,format=rgba,geq=r=0:g=255:b=0:a='255*lt(X,32)'";
  make({"-f", "lavfi", "-i", halfGreen, "-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt",
        "yuva444p10le", "alpha601.mov"});
  make({"-f", "lavfi", "-i", halfGreen + ",scale=out_color_matrix=bt709:out_range=tv", "-c:v",
        "prores_ks", "-profile:v", "4444", "-pix_fmt", "yuva444p10le", "-colorspace", "bt709",
        "-color_primaries", "bt709", "-color_trc", "bt709", "alpha709.mov"});

  auto clip = [&](const char* id, const char* media, int from, int to, const std::string& more) {
    const bool still = std::string(media).ends_with(".png") || std::string(media).ends_with(".gif");
    return std::string(R"({"id":")") + id + R"(","kind":")" + (still ? "image" : "video") +
           R"(","media_ref":")" + (*dir_ / media).string() + R"(","timeline_in":)" +
           std::to_string(from) + R"(,"timeline_out":)" + std::to_string(to) +
           (still ? "" : R"(,"source_in":0,"source_out":)" + std::to_string(to - from)) + more +
           "}";
  };
  auto track = [](const char* id, int z, const std::vector<std::string>& clips) {
    std::string list;
    for (const auto& c : clips) list += (list.empty() ? "" : ",") + c;
    return std::string(R"({"id":")") + id + R"(","z":)" + std::to_string(z) + R"(,"clips":[)" +
           list + "]}";
  };
  const std::string crossfade = R"(,"transition_in":{"kind":"crossfade","duration":10})";
  auto blend = [](const char* mode) { return std::string(R"(,"blend":")") + mode + "\""; };

  struct Probe {
    double t;
    int x, y;
    Rgb want;
    int tol;
  };
  struct Row {
    std::string name;
    int w, h, fps;
    std::vector<std::string> tracks;
    bool branded;
    long long frames;
    std::vector<Probe> probes;
    const char* resolution = nullptr;
  };
  const Rgb black{0, 0, 0}, white{255, 255, 255}, red{255, 0, 0}, blue{0, 0, 255};
  // A red caption on a red box, over whatever lies below.
  const std::string redCaption =
      R"({"id":"t1","kind":"text","z":1,"clips":[{"id":"c","kind":"text","text":"M",)"
      R"("timeline_in":0,"timeline_out":10,"style":{"size":120,"color":"#ff0000",)"
      R"("outline":{"width":0},"box":{"color":"#ff0000","opacity":1,"padding":40}},)"
      R"("transform":{"position":{"x":0.5,"y":0.5}}}]})";
  std::vector<Row> rows = {
      // A picture's own transparency survives its incoming transition and the time after it.
      {"alpha after a crossfade",
       160,
       120,
       10,
       {track("v1", 0,
              {clip("a", "red.mp4", 0, 20, ""), clip("p", "alpha.png", 20, 40, crossfade)})},
       false,
       40,
       {{3.5, 40, 60, white, 12}, {3.5, 120, 60, black, 12}, {1.2, 120, 60, red, 40}}},
      {"alpha covering, over a lower track",
       160,
       120,
       10,
       {track("v0", -1, {clip("r", "red.mp4", 0, 40, "")}),
        track("v1", 0,
              {clip("a", "blue.mp4", 0, 20, ""),
               clip("p", "alpha.png", 20, 40, crossfade + R"(,"fit":"cover")")})},
       false,
       40,
       {{3.5, 40, 60, white, 12}, {3.5, 120, 60, red, 40}}},
      // Blends follow their formulas in RGB: 0x2060c0 over grey 0x808080.
      {"add",
       160,
       120,
       10,
       {track("v0", -1, {clip("g", "grey.mp4", 0, 40, "")}),
        track("v1", 0, {clip("t", "tint.png", 0, 40, blend("add"))})},
       false,
       40,
       {{2, 80, 60, {160, 224, 255}, 10}}},
      {"screen",
       160,
       120,
       10,
       {track("v0", -1, {clip("g", "grey.mp4", 0, 40, "")}),
        track("v1", 0, {clip("t", "tint.png", 0, 40, blend("screen"))})},
       false,
       40,
       {{2, 80, 60, {144, 176, 224}, 10}}},
      {"multiply",
       160,
       120,
       10,
       {track("v0", -1, {clip("g", "grey.mp4", 0, 40, "")}),
        track("v1", 0, {clip("t", "tint.png", 0, 40, blend("multiply"))})},
       false,
       40,
       {{2, 80, 60, {16, 48, 96}, 10}}},
      {"overlay",
       160,
       120,
       10,
       {track("v0", -1, {clip("g", "grey.mp4", 0, 40, "")}),
        track("v1", 0, {clip("t", "tint.png", 0, 40, blend("overlay"))})},
       false,
       40,
       {{2, 80, 60, {32, 96, 192}, 10}}},
      // A GIF is a still: its first picture for the clip's length.
      {"gif",
       160,
       120,
       10,
       {track("v1", 0, {clip("g", "anim.gif", 0, 20, "")})},
       false,
       20,
       {{0.5, 80, 60, red, 40}, {1.8, 80, 60, red, 40}}},
      // Fitted by the shown size: the anamorphic frame fills a canvas of its shape, and the
      // turned one stands upright.
      {"anamorphic",
       256,
       144,
       10,
       {track("v1", 0, {clip("a", "pal.mp4", 0, 20, "")})},
       false,
       20,
       {{1, 8, 72, red, 40}, {1, 248, 72, blue, 40}}},
      {"turned",
       90,
       160,
       10,
       {track("v1", 0, {clip("a", "turned.mp4", 0, 20, "")})},
       false,
       20,
       {{1, 45, 8, blue, 40}, {1, 45, 152, red, 40}}},
      // Branded: every frame of the timeline, then the two-second card.
      {"branded two seconds",
       320,
       180,
       30,
       {track("v1", 0, {clip("a", "red.mp4", 0, 60, "")})},
       true,
       120,
       {{1.96, 100, 90, red, 40}, {3, 100, 90, {255, 255, 0}, 40}}},
      // Decoded by their tags, the pictures are the colours they were: what is tagged is coded.
      {"still at HD",
       1280,
       720,
       10,
       {track("v1", 0, {clip("s", "lime.png", 0, 10, "")})},
       false,
       10,
       {{0.5, 640, 360, {0, 255, 0}, 8}}},
      {"BT.709 video under a neutral grade",
       1280,
       720,
       10,
       {track("v1", 0, {clip("a", "red709.mp4", 0, 10, R"(,"color":{"tint":0})")})},
       false,
       10,
       {{0.5, 640, 360, red, 8}}},
      {"BT.709 video delivered at 480p",
       1280,
       720,
       10,
       {track("v1", 0, {clip("a", "red709.mp4", 0, 10, "")})},
       false,
       10,
       {{0.5, 420, 240, red, 8}},
       "480p"},
      // Every video is recoded from its own matrix into the delivery's.
      {"BT.601 video on an HD canvas",
       1280,
       720,
       10,
       {track("v1", 0, {clip("a", "red601.mp4", 0, 10, "")})},
       false,
       10,
       {{0.5, 640, 360, red, 8}}},
      {"untagged SD video on an HD canvas",
       1280,
       720,
       10,
       {track("v1", 0, {clip("a", "redsd.mp4", 0, 10, "")})},
       false,
       10,
       {{0.5, 640, 360, red, 8}}},
      {"BT.709 video on an SD canvas",
       640,
       360,
       10,
       {track("v1", 0, {clip("a", "red709.mp4", 0, 10, "")})},
       false,
       10,
       {{0.5, 320, 180, red, 8}}},
      // Captions and the end card are coded in the delivery's matrix too.
      {"coloured caption at HD", 1280, 720, 10, {redCaption}, false, 10, {{0.5, 640, 360, red, 8}}},
      {"coloured caption at HD, graph in RGB",
       1280,
       720,
       10,
       {track("v1", 0, {clip("a", "blue.mp4", 0, 10, blend("screen"))}), redCaption},
       false,
       10,
       {{0.5, 640, 360, red, 8}}},
      {"end card at HD",
       1280,
       720,
       10,
       {track("v1", 0, {clip("a", "red709.mp4", 0, 10, "")})},
       true,
       30,
       {{2, 100, 90, {255, 255, 0}, 8}}},
      {"branded one frame",
       320,
       180,
       30,
       {track("v1", 0, {clip("a", "red.mp4", 0, 1, "")})},
       true,
       61,
       {{0, 100, 90, red, 40}}},
  };
  // The canvases of both matrices: 1280 wide is HD (BT.709), 160x90 is SD (BT.601).
  struct Canvas {
    const char* name;
    int w, h;
  };
  const Canvas canvases[] = {{"an SD canvas", 160, 90}, {"an HD canvas", 1280, 96}};
  // Blends of videos in every coding, recoded into the canvas's matrix or not, follow the formulas
  // in RGB: (32,96,192) over (200,100,60), read in the matrix the composite is coded with. The
  // four modes sit side by side, each over a corner, and the lower video shows alone in the
  // middle.
  struct Formula {
    const char* mode;
    Rgb want;
    double x, y;
  };
  const Formula formulas[] = {{"multiply", {25, 38, 45}, 0.25, 0.25},
                              {"screen", {207, 158, 207}, 0.75, 0.25},
                              {"overlay", {159, 75, 90}, 0.25, 0.75},
                              {"add", {232, 196, 252}, 0.75, 0.75}};
  for (const char* coding : {"601", "709", "601full", "709full"})
    for (const Canvas& canvas : canvases) {
      const std::string under = std::string("under_") + coding + ".mp4";
      const std::string over = std::string("over_") + coding + ".mp4";
      std::vector<std::string> tracks = {
          track("v0", -1, {clip("u", under.c_str(), 0, 5, R"(,"fit":"cover")")})};
      std::vector<Probe> probes = {{0.2, canvas.w / 2, canvas.h / 2, {200, 100, 60}, 4}};
      int z = 0;
      for (const Formula& f : formulas) {
        const std::string placed = R"(,"fit":"cover","transform":{"scale":0.4,"position":{"x":)" +
                                   std::to_string(f.x) + R"(,"y":)" + std::to_string(f.y) + "}}";
        const std::string id = std::string("o") + f.mode;
        tracks.push_back(
            track(id.c_str(), z++, {clip(id.c_str(), over.c_str(), 0, 5, placed + blend(f.mode))}));
        probes.push_back(
            {0.2, static_cast<int>(f.x * canvas.w), static_cast<int>(f.y * canvas.h), f.want, 4});
      }
      rows.push_back({std::string("blends of ") + coding + " videos on " + canvas.name, canvas.w,
                      canvas.h, 10, tracks, false, 5, probes});
    }
  // Anamorphic frames of an odd shown width, and videos with alpha over a red lower track, on
  // canvases of both matrices: fitted by their shown size, their own matrix recoded or kept.
  for (const Canvas& canvas : canvases) {
    const int cx = canvas.w / 2, cy = canvas.h / 2;
    for (const char* source : {"ntsc_dv.mp4", "pal_dv.mp4"})
      rows.push_back({std::string(source) + " on " + canvas.name,
                      canvas.w,
                      canvas.h,
                      10,
                      {track("v1", 0, {clip("a", source, 0, 5, "")})},
                      false,
                      5,
                      {{0.2, cx - 20, cy, red, 8}, {0.2, cx + 20, cy, blue, 8}}});
    for (const char* source : {"alpha601.mov", "alpha709.mov"})
      rows.push_back({std::string(source) + " on " + canvas.name,
                      canvas.w,
                      canvas.h,
                      10,
                      {track("v0", -1, {clip("r", "red.mp4", 0, 5, R"(,"fit":"cover")")}),
                       track("v1", 0, {clip("a", source, 0, 5, "")})},
                      false,
                      5,
                      {{0.2, cx - 20, cy, {0, 255, 0}, 8},
                       {0.2, cx + 20, cy, red, 8},
                       // The HD canvas is wider than the picture: its bars are transparent.
                       {0.2, canvas.w > 640 ? 4 : cx + 70, cy, red, 8}}});
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string tracks;
    for (const auto& t : row.tracks) tracks += (tracks.empty() ? "" : ",") + t;
    Json doc = Json::parse(R"({"units":"frames","canvas":{"width":)" + std::to_string(row.w) +
                           R"(,"height":)" + std::to_string(row.h) + R"(,"fps":)" +
                           std::to_string(row.fps) + R"(},"tracks":[)" + tracks + "]}");
    ExportOptions options;
    if (row.resolution) options.resolution = row.resolution;
    const int outW = row.resolution ? 854 : row.w, outH = row.resolution ? 480 : row.h;
    if (row.branded)
      options.branding =
          Branding{(*dir_ / "watermark-16x9.png").string(), (*dir_ / "endcard-16x9.mp4").string()};
    std::string name = row.name;
    std::replace(name.begin(), name.end(), ' ', '_');
    options.preset = "ultrafast";
    fs::path out = renderTimeline(name, timeline::timelineFromJson(doc), options);
    // Every frame decoded once (by the file's own tags, to 16-bit RGB, which reads the levels
    // to within one where 8-bit RGB lost two): their count, and the frame at each probe's time.
    Outcome decoded =
        run("ffmpeg",
            {"-v", "error", "-i", out.string(), "-f", "rawvideo", "-pix_fmt", "gbrp16le", "pipe:1"},
            *dir_);
    ASSERT_EQ(decoded.code, 0) << decoded.err;
    decoded.out = packedRgb(decoded.out, outW, outH);
    const std::size_t frameBytes = static_cast<std::size_t>(outW) * outH * 3;
    EXPECT_EQ(decoded.out.size() % frameBytes, 0u);
    EXPECT_EQ(static_cast<long long>(decoded.out.size() / frameBytes), row.frames);
    for (const Probe& p : row.probes) {
      SCOPED_TRACE("at " + std::to_string(p.t) + " s, (" + std::to_string(p.x) + "," +
                   std::to_string(p.y) + ")");
      const auto index = static_cast<std::size_t>(std::ceil(p.t * row.fps - 1e-9));
      ASSERT_LT(index * frameBytes, decoded.out.size());
      EXPECT_RGB_NEAR(pixel(decoded.out.substr(index * frameBytes, frameBytes), outW, p.x, p.y),
                      p.want.r, p.want.g, p.want.b, p.tol);
    }
  }
}

// The LUT path survives both levels of the graph's parsing, quotes and colons included.
TEST_F(ExportRun, LutPathWithAwkwardCharacters) {
  fs::path lutDir = *dir_ / "looks: it's [warm], ok";
  fs::create_directories(lutDir);
  std::string cube = "LUT_3D_SIZE 2\n";
  for (int b = 0; b < 2; ++b)
    for (int g = 0; g < 2; ++g)
      for (int r = 0; r < 2; ++r) cube += "0 " + std::to_string(g) + " " + std::to_string(b) + "\n";
  spit(lutDir / "no-red.cube", cube);
  std::vector<std::string> warnings;
  auto filters = gradeFilters({{"lut", (lutDir / "no-red.cube").string()}}, {}, warnings);
  ASSERT_EQ(filters.size(), 1u) << (warnings.empty() ? "" : warnings[0]);
  spit(*dir_ / "lut_graph.txt",
       "color=c=white:s=64x64:r=1:d=1,format=rgb24," + filters[0] + "[out]");
  Outcome r = run("ffmpeg",
                  {"-v", "error", "-filter_complex_script", "lut_graph.txt", "-map", "[out]",
                   "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"},
                  *dir_);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_RGB_NEAR(pixel(r.out, 64, 10, 10), 0, 255, 255, 10);
}

}  // namespace
}  // namespace rk::render
