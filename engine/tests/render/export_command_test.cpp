/*
 * Checks the ffmpeg command that an edit document is turned into, without running it. The cases
 * write tracks and clips as JSON text, have doc wrap them with a canvas, and pass the result to
 * buildRenderCommand; they then look for exact pieces of the filter graph, the argument list, the
 * warnings and the caption files in the RenderPlan. Facts about sources come in through callbacks
 * in ExportOptions, so no media is read. Clip times are frames, 30 to the second unless a case
 * sets another rate, while the graph mostly speaks in seconds. Frame n stands at n/30, and enable
 * windows open and close half a frame, 1/60 s, to the side of it, so that rounding cannot gain or
 * lose a frame.
 */
#include "render/export_command.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "render_fixture.h"

namespace rk::render {
namespace {

using testing::doc;

// Matches one whole argument; graphHas, by contrast, finds its text anywhere in the graph.
bool has(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}
bool graphHas(const RenderPlan& p, const std::string& text) {
  return p.filterComplex.find(text) != std::string::npos;
}
// The arguments from `first` on, `n` of them.
std::vector<std::string> argsFrom(const RenderPlan& p, const std::string& first, std::size_t n) {
  auto it = std::find(p.args.begin(), p.args.end(), first);
  // A missing argument gives an empty list, so the comparison in the case fails instead of reading
  // past the end. Near the end of the arguments the result is shorter than n.
  if (it == p.args.end()) return {};
  return std::vector<std::string>(it, it + std::min<std::ptrdiff_t>(n, p.args.end() - it));
}

// The id also names the media file, so clips with different ids read different sources. The source
// window starts at 0 and is as long as the clip, which means normal speed.
const char* kVideo =
    R"({"id":"%ID%","kind":"video","media_ref":"/m/%ID%.mp4","timeline_in":%IN%,"timeline_out":%OUT%,"source_in":0,"source_out":%LEN%%MORE%})";

// The text in more is pasted in after the last member, so it must begin with a comma.
std::string video(const std::string& id, int in, int out, const std::string& more = "") {
  std::string s = kVideo;
  auto put = [&](const std::string& key, const std::string& value) {
    // Repeats until the key is gone, since %ID% occurs twice. A value that contained its own key
    // would keep this loop going for ever.
    for (std::size_t p; (p = s.find(key)) != std::string::npos;) s.replace(p, key.size(), value);
  };
  put("%ID%", id);
  put("%IN%", std::to_string(in));
  put("%OUT%", std::to_string(out));
  put("%LEN%", std::to_string(out - in));
  put("%MORE%", more);
  return s;
}

// Takes clips as objects joined by commas, without the brackets. As with video, more must begin
// with a comma.
std::string track(const std::string& id, const std::string& clips, const std::string& more = "") {
  return R"({"id":")" + id + R"(")" + more + R"(,"clips":[)" + clips + "]}";
}

TEST(ExportCommand, CanvasIsMadeEven) {
  RenderPlan odd =
      buildRenderCommand(doc("[" + track("v1", video("a", 0, 30)) + "]", 1081, 1920), "/out.mp4");
  // An odd side is raised by one and never cut, and the change is reported. The even canvas
  // further down must give no warning at all.
  EXPECT_TRUE(
      has(odd.warnings,
          "canvas 1081x1920 is not even; rendered at 1082x1920 (h264/yuv420p requires it)"));
  EXPECT_TRUE(graphHas(odd, "color=c=black:s=1082x1920:r=30:d=1.000000,format=yuv420p[base]"));
  RenderPlan even = buildRenderCommand(doc("[" + track("v1", video("a", 0, 30)) + "]"), "/out.mp4");
  EXPECT_TRUE(even.warnings.empty());
}

TEST(ExportCommand, LayerBoxesAndStills) {
  RenderPlan p = buildRenderCommand(
      doc("[" +
          track(
              "v1",
              video("a", 0, 30, R"(,"transform":{"scale":0.29,"position":{"x":0.5,"y":0.5}})") +
                  "," +
                  R"({"id":"s","kind":"image","media_ref":"/m/s.png","timeline_in":60,"timeline_out":150})") +
          "]"),
      "/out.mp4");
  // Box sides go to the nearest even number: 0.29 * 1080 is 313.2 and becomes 314, 0.29 * 1920 is
  // 556.8 and becomes 556.
  EXPECT_TRUE(graphHas(p, "scale=314:556:force_original_aspect_ratio=decrease,pad=314:556:"));
  // The still is read once and its picture held for the clip's 90 frames.
  EXPECT_EQ(argsFrom(p, "file:/m/s.png", 1), std::vector<std::string>{"file:/m/s.png"});
  EXPECT_TRUE(graphHas(p, "[1:v]trim=end_frame=1,scale="));
  // The loop count is of repeats after the first showing, so 90 frames need 89. The N+60 moves the
  // picture to the clip's start at frame 60.
  EXPECT_TRUE(graphHas(p, ",loop=loop=89:size=1,settb=1/30,setpts=N+60[v1]"));
  EXPECT_EQ(p.stillImages, std::vector<std::string>{"/m/s.png"});
}

TEST(ExportCommand, AlphaStageOnlyWhereNeeded) {
  // A rotate member brings in the alpha and rotate stages even at an angle of 0; the second clip
  // has none and goes from timing straight to its label.
  RenderPlan p = buildRenderCommand(
      doc("[" + track("v1", video("a", 0, 30, R"(,"rotate":0)") + "," + video("b", 30, 60)) + "]"),
      "/out.mp4");
  EXPECT_TRUE(
      graphHas(p, ",format=yuva420p,rotate=a='(0.000000)*PI/180':c=black@0:ow=iw:oh=ih[v0]"));
  EXPECT_TRUE(graphHas(p, "trim=end_frame=30,setpts=N+30[v1]"));
}

TEST(ExportCommand, CentredTransitionWindows) {
  // The 30 frames of the transition lie half on each side of the cut at frame 120, so it runs from
  // frame 105 to 135, or 3.5 to 4.5 seconds.
  RenderPlan p = buildRenderCommand(
      doc("[" +
          track("v1", video("a", 0, 120) + "," +
                          video("b", 120, 240,
                                R"(,"transition_in":{"kind":"crossfade","duration":30})")) +
          "]"),
      "/out.mp4");
  // The outgoing clip's 120 frames and 15 held; the incoming one's 15 frames of lead-in before
  // its 120, from frame 105.
  EXPECT_TRUE(graphHas(
      p, "trim=end_pts=120,tpad=stop_mode=clone:stop=135,trim=end_frame=135,setpts=N[v0]"));
  // The last frame drawn is 134, at 4.466667; the window closes half a frame before frame 135, at
  // 4.5 - 1/60.
  EXPECT_TRUE(graphHas(p, "enable='between(t,-0.016667,4.483333)'"));
  EXPECT_TRUE(graphHas(p,
                       "trim=end_pts=120,tpad=start_mode=clone:start=15:stop_mode=clone:stop=120,"
                       "trim=end_frame=135,setpts=N+105"));
  EXPECT_TRUE(graphHas(p, "fade=t=in:st=3.500000:d=1.000000:alpha=1[v1]"));
  // The layer carries alpha until half a frame after its transition, and is laid opaque after.
  EXPECT_TRUE(graphHas(p, "setpts=N+105,trim=end_pts=136,format=yuva420p,"));
  // The two overlays of the incoming clip meet at 4.516667, half a frame after frame 135, so no
  // frame is drawn by both or by neither. The second ends half a frame before frame 240, at 8 -
  // 1/60.
  EXPECT_TRUE(graphHas(p, "[v1]overlay=x=0:y=0:enable='between(t,3.483333,4.516667)'"));
  EXPECT_TRUE(graphHas(p, "[v1o]overlay=x=0:y=0:enable='between(t,4.516667,7.983333)'"));
}

TEST(ExportCommand, DipFlashAndBlends) {
  RenderPlan p = buildRenderCommand(
      doc("[" +
          track(
              "v1",
              video("a", 0, 300) + "," +
                  video(
                      "b", 300, 360,
                      R"(,"transition_in":{"kind":"dip-to-white","duration":30},"blend":"add")")) +
          "]"),
      "/out.mp4");
  // The cut is at frame 300, 10 seconds in. White rises over the 15 frames before it, from 9.5,
  // and is full at the cut.
  EXPECT_TRUE(graphHas(p,
                       "color=c=white:s=1080x1920:r=30:d=12.000000,format=rgba,fade=t=in:st=9."
                       "500000:d=0.500000:alpha=1[dip1]"));
  // The incoming clip fades in over the 15 frames after the cut, on top of the white, which stays
  // until that fade is done at 10.5.
  EXPECT_TRUE(graphHas(p, "format=yuva420p,fade=t=in:st=10.000000:d=0.500000:alpha=1[v1]"));
  EXPECT_TRUE(graphHas(
      p,
      "[ov0][dip1]overlay=x=0:y=0:enable='between(t,9.483333,10.483333)':eof_action=pass[dipov1]"));
  // The blend starts from the picture with the dip already laid on it. It is split because a
  // filter's output label can be consumed only once.
  EXPECT_TRUE(graphHas(p, "[dipov1]split=2[bl1ca][bl1cb]"));
  // The first three planes are added; the fourth, alpha, takes the smaller of the two values,
  // since adding there would change the coverage and not the colour.
  EXPECT_TRUE(graphHas(
      p, "blend=c0_mode=addition:c1_mode=addition:c2_mode=addition:c3_mode=darken:shortest=1,"));
}

TEST(ExportCommand, CaptionBandsSitBetweenTheirLayers) {
  std::string caption =
      R"({"id":"c","kind":"text","text":"mid","timeline_in":0,"timeline_out":30})";
  std::string top = R"({"id":"d","kind":"text","text":"top","timeline_in":0,"timeline_out":30})";
  // Captions alternate with video by z: video 0, caption 1, video 2, caption 3. Consecutive
  // captions are parted by a video, so they need two bands and two files.
  RenderPlan p = buildRenderCommand(doc("[" + track("v1", video("a", 0, 30), R"(,"z":0)") + "," +
                                        track("t1", caption, R"(,"kind":"text","z":1)") + "," +
                                        track("v2", video("b", 0, 30), R"(,"z":2)") + "," +
                                        track("t2", top, R"(,"kind":"text","z":3)") + "]"),
                                    "/out.mp4");
  // Positions in the graph text stand for drawing order here. A text that is not found reads as
  // npos, greater than any position, which is why the first burn is asserted before being
  // compared.
  auto at = [&](const std::string& s) { return p.filterComplex.find(s); };
  // Each band is burned on the picture below it, whatever recoding surrounds the burn.
  ASSERT_NE(at("ass=f=cap_band0.ass:fontsdir=fonts"), std::string::npos);
  EXPECT_LT(at("[ov0]"), at("ass=f=cap_band0.ass"));
  EXPECT_LT(at("ass=f=cap_band0.ass"), at("[capov0]"));
  EXPECT_LT(at("[capov0][v1]overlay"), at("ass=f=cap_band1.ass"));
  EXPECT_LT(at("ass=f=cap_band1.ass"), at("[capov1]"));
  ASSERT_EQ(p.assFiles.size(), 2u);
  EXPECT_EQ(p.assFiles[1].name, "cap_band1.ass");
  // The closing brace ends the style override block that precedes the caption's text in an ASS
  // line.
  EXPECT_NE(p.assFiles[1].content.find("}top"), std::string::npos);
  // Both captions use the same family, and its files are still listed once each.
  EXPECT_EQ(p.fonts,
            (std::vector<std::string>{"Poppins-Regular-devanagari.ttf",
                                      "Poppins-Regular-latin-ext.ttf", "Poppins-Regular.ttf"}));
}

TEST(ExportCommand, AudioTiming) {
  struct Case {
    const char* clip;
    std::vector<std::string> want;
  };
  // Times are frames over 30. The first clip starts at 75, 2.5 s, and ends at 195, 6.5 s, so its 5
  // ms closing fade starts at 6.495. Tempo is source length over clip length, in steps from 0.5 to
  // 2: 90/30 is 3, made of 2 and 1.5, and 30/120 is 0.25, made of 0.5 twice. With no window, 3 s
  // at speed 2 reads 6 s. A loop of 60 frames is 2 s, 96000 samples at 48000. Volume keys count
  // from the clip's start, hence t-1.
  const Case cases[] = {
      {R"({"id":"m","kind":"audio","media_ref":"/m/a.wav","timeline_in":75,"timeline_out":195,"source_in":0,"source_out":120})",
       {"adelay=2500|2500:all=1", "afade=t=in:st=2.500000:d=0.005000",
        "afade=t=out:st=6.495000:d=0.005000"}},
      {R"({"id":"m","kind":"audio","media_ref":"/m/a.wav","timeline_in":0,"timeline_out":120,"source_in":0,"source_out":180})",
       {"atempo=1.500000"}},
      {R"({"id":"m","kind":"audio","media_ref":"/m/a.wav","timeline_in":0,"timeline_out":30,"source_in":0,"source_out":90})",
       {"atempo=2.000000,atempo=1.500000"}},
      {R"({"id":"m","kind":"audio","media_ref":"/m/a.wav","timeline_in":0,"timeline_out":120,"source_in":0,"source_out":30})",
       {"atempo=0.500000,atempo=0.500000"}},
      {R"({"id":"m","kind":"audio","media_ref":"/m/a.wav","timeline_in":0,"timeline_out":90,"speed":2})",
       {"-to 6.000000"}},
      {R"({"id":"m","kind":"audio","media_ref":"/m/a.wav","timeline_in":0,"timeline_out":300,"source_in":0,"source_out":60,"loop":true})",
       {"aresample=48000,aloop=loop=-1:size=96000,atrim=duration=10.000000,asetpts=PTS-STARTPTS"}},
      {R"({"id":"m","kind":"audio","media_ref":"/m/a.wav","timeline_in":30,"timeline_out":90,"source_in":0,"source_out":60,"volume":[{"t":0,"v":0},{"t":30,"v":1}],"fade":{"in":15}})",
       {"volume='if(lte((t-1.000000),0.000000),0.000000,if(lt((t-1.000000),1.000000),(0.000000+("
        "1.000000)*clip(((t-1.000000)-0.000000)/1.000000,0,1)),1.000000))':eval=frame",
        "afade=t=in:st=1.000000:d=0.500000"}},
  };
  for (const Case& c : cases) {
    RenderPlan p =
        buildRenderCommand(doc("[" + track("a1", c.clip, R"(,"kind":"audio")") + "]"), "/out.mp4");
    // The graph and the arguments are joined by spaces into one text, so an expected piece may
    // span an option and its value, as "-to 6.000000" does.
    std::string all = p.filterComplex;
    for (const std::string& a : p.args) all += " " + a;
    for (const std::string& w : c.want)
      EXPECT_NE(all.find(w), std::string::npos) << c.clip << "\n" << w;
    EXPECT_TRUE(has(p.args, "-c:a"));
  }
  // Ducking is not rendered: said only when it was asked for.
  for (const auto& [duck, warned] :
       {std::pair{"true", true}, std::pair{R"({"amount":0.5})", true}, std::pair{"false", false}}) {
    // The duck value is pasted in as raw JSON, so a flag and an object go through the same clip. A
    // plain false counts as not asked for.
    RenderPlan p = buildRenderCommand(
        doc("[" +
            track("a1",
                  std::string(R"({"id":"m","kind":"audio","media_ref":"/m/a.wav","timeline_in":0,)"
                              R"("timeline_out":30,"source_in":0,"source_out":30,"duck":)") +
                      duck + "}",
                  R"(,"kind":"audio")") +
            "]"),
        "/out.mp4");
    EXPECT_EQ(has(p.warnings, "audio clip m: duck not rendered (scoped)"), warned) << duck;
  }
  RenderPlan tiny = buildRenderCommand(
      doc("[" +
              track(
                  "a1",
                  R"({"id":"m","kind":"audio","media_ref":"/m/a.wav","timeline_in":0,"timeline_out":3,"source_in":0,"source_out":3})",
                  R"(,"kind":"audio")") +
              "]",
          640, 360, 500),
      "/out.mp4");
  // Three frames at 500 a second last 6 ms, too short for two fades of 5 ms, so each gets half the
  // length and they meet in the middle at 3 ms.
  EXPECT_TRUE(
      graphHas(tiny, "afade=t=in:st=0.000000:d=0.003000,afade=t=out:st=0.003000:d=0.003000"));
}

TEST(ExportCommand, DeliveryBrandingAndEncoder) {
  std::string tracks = "[" + track("v1", video("a", 0, 300)) + "]";
  ExportOptions branded;
  branded.branding = Branding{"/b/watermark-16x9.png", "/b/endcard-16x9.mp4"};
  branded.resolution = "720p";
  RenderPlan p = buildRenderCommand(doc(tracks, 1920, 1080), "/out.mp4", branded);
  // The clip's 300 frames are 10 seconds; the end card adds 2.
  EXPECT_EQ(p.duration, 12);
  EXPECT_EQ(p.args.back(), "/out.mp4");
  EXPECT_EQ(p.args[p.args.size() - 2], "-shortest");
  // The picture is brought to the delivery size before the watermark goes on, and the watermark is
  // scaled to that same size, so it can be laid at 0:0.
  EXPECT_TRUE(graphHas(p, "[ov0]scale=1280:720:flags=lanczos[scaled]"));
  EXPECT_TRUE(
      graphHas(p,
               "[1:v]scale=1280:720:out_color_matrix=bt709:out_range=tv,format=yuva420p[wm];"
               "[scaled][wm]overlay=0:0:format=yuv420[branded]"));
  // The watermark is one picture, read once: the overlay holds it.
  EXPECT_FALSE(has(p.args, "-loop"));
  // No quality was asked for, so no -crf is passed.
  EXPECT_FALSE(has(p.args, "-crf"));

  ExportOptions plain;
  plain.quality = "high";
  plain.preset = "ultrafast";
  plain.maxDurationSec = 4;
  RenderPlan u = buildRenderCommand(doc(tracks, 1920, 1080), "/out.mp4", plain);
  // The cap of 4 seconds does not shorten the plan's own duration; it reaches ffmpeg as the -t at
  // the end of the arguments below.
  EXPECT_EQ(u.duration, 10);
  // Compares a whole run of 21 arguments, so a change in order, or an extra option in between,
  // fails as well. A quality of high comes out as -crf 18.
  EXPECT_EQ(argsFrom(u, "-c:v", 21),
            (std::vector<std::string>{
                "-c:v",         "libx264", "-pix_fmt",         "yuv420p",   "-r",         "30",
                "-colorspace",  "bt709",   "-color_primaries", "bt709",     "-color_trc", "bt709",
                "-color_range", "tv",      "-preset",          "ultrafast", "-crf",       "18",
                "-an",          "-t",      "4.000000"}));
  // The graph travels as a file; the argument list names it.
  EXPECT_EQ(
      argsFrom(u, "-filter_complex_script", 4),
      (std::vector<std::string>{"-filter_complex_script", "filter_graph.txt", "-map", "[ov0]"}));
  EXPECT_EQ(u.graphFile.content, u.filterComplex);
}

// A video leaves its first scale in the composite's matrix and limited range; one already coded so
// adds nothing.
TEST(ExportCommand, VideosAreRecodedOnlyWhenTheirCodingDiffers) {
  struct Case {
    const char* probe;  // the probe record's video part
    int w, h;           // the canvas
    std::string want;   // the first statement's filters up to the square samples
  };
  const std::string scale = "scale=w='round(iw*sar)':h=ih";
  // The crop trims an odd side down to an even one ahead of the colour filter, which works on
  // frames with halved chroma.
  const std::string even = "crop=w='trunc(iw/2)*2':h='trunc(ih/2)*2',";
  // Builds the expected colour filter. Only the matrix and the range change: primaries and
  // transfer are named the same on both sides, and the output is always limited range.
  auto change = [](const char* from, const char* range, const char* to) {
    return std::string("colorspace=ispace=") + from +
           ":iprimaries=bt709:itrc=bt709:irange=" + range + ":space=" + to +
           ":primaries=bt709:trc=bt709:range=tv,";
  };
  // The target matrix follows the canvas: bt709 at 1280x720 and 1920x1080, bt470bg at 640x480 and
  // 640x360. A source with no matrix named is judged by its own size in the same way, so the null
  // at 1920x1080 needs no change on an equal canvas, while the null at 640x360 is converted for a
  // 1280x720 one. The names smpte170m and bt470bg are treated as one matrix. RGB sources have no
  // matrix to read, so only the output side is named.
  const std::vector<Case> cases = {
      {R"({"width":1920,"height":1080,"pix_fmt":"yuv420p","color_space":"bt709"})", 1920, 1080,
       scale + ",setsar"},
      {R"({"width":1920,"height":1080,"pix_fmt":"yuv420p","color_space":null})", 1920, 1080,
       scale + ",setsar"},
      {R"({"width":640,"height":480,"pix_fmt":"yuv420p","color_space":"bt470bg"})", 640, 480,
       scale + ",setsar"},
      // Another matrix is changed by the colour filter on the coded frame, at even sizes.
      {R"({"width":640,"height":480,"pix_fmt":"yuv420p","color_space":"smpte170m"})", 1920, 1080,
       even + change("bt470bg", "tv", "bt709") + scale + ",setsar"},
      {R"({"width":640,"height":360,"pix_fmt":"yuv420p","color_space":null})", 1280, 720,
       even + change("bt470bg", "tv", "bt709") + scale + ",setsar"},
      {R"({"width":1280,"height":720,"pix_fmt":"yuv420p","color_space":"bt709"})", 640, 360,
       even + change("bt709", "tv", "bt470bg") + scale + ",setsar"},
      // A full-range frame is handed over as it is, its range named.
      {R"({"width":1920,"height":1080,"pix_fmt":"yuvj420p","color_space":"bt470bg"})", 1920, 1080,
       even + "scale=in_range=pc:out_range=pc,format=yuv420p," + change("bt470bg", "pc", "bt709") +
           scale + ",setsar"},
      // An alpha plane is carried through RGB.
      {R"({"width":640,"height":360,"pix_fmt":"yuva444p12le","color_space":null})", 1280, 720,
       scale + ":in_color_matrix=bt601:in_range=tv,format=gbrap16le,scale=out_color_matrix=bt709:"
               "out_range=tv,format=yuva420p,setsar"},
      {R"({"width":640,"height":360,"pix_fmt":"yuva444p12le","color_space":null})", 640, 360,
       scale + ",setsar"},
      // The same matrix at full range only changes range.
      {R"({"width":640,"height":360,"pix_fmt":"yuvj420p","color_space":null})", 640, 360,
       scale + ":in_color_matrix=bt601:out_color_matrix=bt601:in_range=pc:out_range=tv,format="
               "yuv420p,setsar"},
      {R"({"width":640,"height":360,"pix_fmt":"rgb24"})", 1280, 720,
       scale + ":out_color_matrix=bt709:out_range=tv,format=yuv420p,setsar"},
      {R"({"width":640,"height":360,"pix_fmt":"rgba"})", 1280, 720,
       scale + ":out_color_matrix=bt709:out_range=tv,format=yuva420p,setsar"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.probe);
    ExportOptions options;
    const Json probe = Json::parse(c.probe);
    options.sourceColour = [&](const std::string& path) -> std::optional<SourceColour> {
      // The callback is given the clip's plain media path, without the "file:" that the ffmpeg
      // argument carries.
      if (path != "/m/a.mp4") return std::nullopt;
      return sourceColourOf(probe);
    };
    RenderPlan p = buildRenderCommand(doc("[" + track("v1", video("a", 0, 30)) + "]", c.w, c.h),
                                      "/out.mp4", options);
    // Right after the frames are timed.
    EXPECT_TRUE(graphHas(p, "[0:v]settb=AVTB," + c.want)) << p.filterComplex;
  }
}

TEST(ExportCommand, DeliveryRules) {
  // The named size applies to the shorter side, so 720p on a portrait canvas is 720x1280. The
  // other side keeps the shape and is made even: 1366 * 480 / 768 is 853.75 and becomes 854. No
  // value means the canvas is delivered as it is: for the same size, for a larger one, since
  // nothing is scaled up, and for an unknown name.
  const std::tuple<int, int, const char*, std::optional<Size>> sizes[] = {
      {1920, 1080, "1080p", std::nullopt}, {1920, 1080, "720p", Size{1280, 720}},
      {1920, 1080, "2160p", std::nullopt}, {1080, 1920, "720p", Size{720, 1280}},
      {1366, 768, "480p", Size{854, 480}}, {1920, 1080, "source", std::nullopt},
      {1920, 1080, "999p", std::nullopt},
  };
  for (const auto& [w, h, res, want] : sizes)
    EXPECT_EQ(outputSize(w, h, std::string(res)), want) << w << "x" << h << " " << res;
  EXPECT_EQ(outputFps(30, 29.97), 30);
  // A rate out of range, 200 or 0.4, falls back to the canvas's own 30, while 24 is taken as
  // asked.
  EXPECT_EQ(outputFps(30, 200), 30);
  EXPECT_EQ(outputFps(30, 0.4), 30);
  EXPECT_EQ(outputFps(30, 24), 24);
  // A 4:3 canvas takes the wide assets, although 1.33 is nearer to 1 than to 1.78 by plain
  // difference.
  EXPECT_EQ(brandRatio(1024, 768), "16x9");
  EXPECT_EQ(brandRatio(1080, 1080), "1x1");
  EXPECT_EQ(brandRatio(1080, 1920), "9x16");
  // A size of zero has no ratio and gets the wide default, not the portrait one that a width below
  // the height would suggest.
  EXPECT_EQ(brandRatio(0, 1080), "16x9");
  EXPECT_EQ(crfFor(std::string("low")), 28);
  // An unknown quality gives no value rather than a default.
  EXPECT_EQ(crfFor(std::string("ultra")), std::nullopt);
}

TEST(ExportCommand, BrandingLookup) {
  // Without a brand folder the check for files does not matter: it says yes to everything here,
  // and the export is still unbranded.
  auto none = exportBranding(std::nullopt, 1920, 1080, [](const std::string&) { return true; });
  EXPECT_FALSE(none.branding);
  EXPECT_EQ(none.warning, "brand assets unavailable — exported unbranded");
  // One missing asset drops the branding as a whole, and the warning names the file without its
  // folder.
  auto missing = exportBranding("/res/brand/", 1080, 1920, [](const std::string& p) {
    return p.find("endcard") == std::string::npos;
  });
  EXPECT_EQ(missing.warning, "brand asset missing (endcard-9x16.mp4) — exported unbranded");
  // A check that throws is not the same as a missing file: the assets are taken to be there and
  // the branding stays. This folder has no trailing slash, and the path is still joined with
  // exactly one.
  auto unknown = exportBranding("/res/brand", 1080, 1080,
                                [](const std::string&) -> bool { throw std::runtime_error("x"); });
  ASSERT_TRUE(unknown.branding);
  EXPECT_EQ(unknown.branding->watermark, "/res/brand/watermark-1x1.png");
}

// A video without a source window is never fed as -ss x -to x, which aborts the whole run.
TEST(ExportCommand, EmptySourceWindowsAreWidenedOrSkipped) {
  RenderPlan p = buildRenderCommand(
      doc("[" +
          track(
              "v1",
              R"({"id":"w","kind":"video","media_ref":"/m/w.mp4","timeline_in":0,"timeline_out":60,"speed":1.5},
                   {"id":"z","kind":"video","media_ref":"/m/z.mp4","timeline_in":60,"timeline_out":60})") +
          "]"),
      "/out.mp4");
  // The clip lasts 60 frames, 2 seconds, and at speed 1.5 that needs 3 seconds of source. The
  // reader is given 0.05 s more than the 3.00 s named in the warning.
  EXPECT_EQ(argsFrom(p, "-to", 4),
            (std::vector<std::string>{"-to", "3.050000", "-i", "file:/m/w.mp4"}));
  // With no window and no length there is nothing to derive one from, so the source is not opened
  // at all.
  EXPECT_FALSE(has(p.args, "file:/m/z.mp4"));
  EXPECT_TRUE(
      has(p.warnings, "video clip w: no source window; reading 3.00 s of media from 0.00 s"));
  EXPECT_TRUE(has(p.warnings, "video clip z: empty source window and no length — not rendered"));
}

// Per-pixel expressions are switched on only for the frames they change.
TEST(ExportCommand, AlphaExpressionsOnlyOverTheirWindows) {
  struct Case {
    const char* more;
    std::vector<std::string> want;
  };
  // The second clip starts at frame 120, 4 s. The wipe is centred there, 3.5 to 4.5 s, and its
  // expression stops half a frame before the end. Opacity keys at 15 and 45 fall at 4.5 and 5.5 s:
  // outside them the value is constant and a cheap table does the work, and after a last key of 1
  // no stage is needed. Fades of 30 and 15 frames stay apart and use the fade filter; 90 and 60
  // exceed the clip's 120 and need the per-pixel minimum.
  const Case cases[] = {
      {R"(,"transition_in":{"kind":"wipe-l","duration":30})",
       {"a='alpha(X,Y)*lt(X,W*clip((T-3.500000)/1.000000,0,1))':enable='between(t,3.483333,4."
        "483333)'[v1]"}},
      {R"(,"opacity":[{"t":15,"v":0.2},{"t":45,"v":0.5}])",
       {"format=yuva420p,lutyuv=y=val:u=val:v=val:a='val*0.200000':enable='lt(t,4.516667)',geq=",
        ":enable='between(t,4.516667,5.483333)',lutyuv=y=val:u=val:v=val:a='val*0.500000':enable="
        "'gt(t,5.483333)'[v1]"}},
      {R"(,"opacity":[{"t":15,"v":0},{"t":45,"v":1}])",
       {"format=yuva420p,lutyuv=y=val:u=val:v=val:a='val*0.000000':enable='lt(t,4.516667)',geq=",
        ":enable='between(t,4.516667,5.483333)'[v1]"}},
      {R"(,"fade":{"in":30,"out":15})",
       {"format=yuva420p,fade=t=in:st=4.000000:d=1.000000:alpha=1,fade=t=out:st=7.500000:d=0."
        "500000:alpha=1[v1]"}},
      // Fades longer than the clip overlap: the envelope is the smaller of the two everywhere.
      {R"(,"fade":{"in":90,"out":60})",
       {"a='alpha(X,Y)*(min(clip((T-4.000000)/3.000000,0,1),clip((8.000000-T)/"
        "2.000000,0,1)))'[v1]"}},
  };
  for (const Case& c : cases) {
    RenderPlan p = buildRenderCommand(
        doc("[" + track("v1", video("a", 0, 120) + "," + video("b", 120, 240, c.more)) + "]"),
        "/out.mp4");
    for (const std::string& w : c.want) EXPECT_TRUE(graphHas(p, w)) << c.more << "\n" << w;
  }
}

// A clip stored before clips carried a kind is drawn or mixed by what its media is.
TEST(ExportCommand, LegacyClipWithoutKindFollowsItsMedia) {
  RenderPlan p = buildRenderCommand(
      doc("[" +
          track(
              "a1",
              R"({"id":"m","media_ref":"/m/a.wav","timeline_in":0,"timeline_out":60,"source_in":0,"source_out":60})",
              R"(,"kind":"audio")") +
          "]"),
      "/out.mp4");
  EXPECT_TRUE(graphHas(p, "[0:a]asetpts=PTS-STARTPTS"));
  // The wav must feed the mix only; a video chain for it would ask ffmpeg for a picture stream the
  // file does not have.
  EXPECT_FALSE(graphHas(p, "[0:v]"));
  EXPECT_TRUE(has(p.args, "-c:a"));
}

// An empty keyframe list reads as the property's constant fallback, never as 0.
TEST(ExportCommand, EmptyKeyframeListsAreTheFallback) {
  // Each list is empty on purpose: scale falls back to 1, the horizontal position to the centre,
  // and opacity and volume to full. Read as 0 they would give no picture, a shifted one or
  // silence.
  RenderPlan p = buildRenderCommand(
      doc("[" +
          track(
              "v1",
              video(
                  "a", 0, 30,
                  R"(,"opacity":[],"rotate":[],"transform":{"scale":[],"position":{"x":[],"y":0.5}})")) +
          "," +
          track(
              "a1",
              R"({"id":"m","kind":"audio","media_ref":"/m/a.wav","timeline_in":0,"timeline_out":30,"source_in":0,"source_out":30,"volume":[]})",
              R"(,"kind":"audio")") +
          "]"),
      "/out.mp4");
  EXPECT_TRUE(graphHas(p, "scale=1080:1920:force_original_aspect_ratio=decrease"));
  EXPECT_FALSE(graphHas(p, "eval=frame"));
  // No alpha format means that neither the empty opacity nor the empty rotate brought in a stage,
  // unlike a rotate of 0, which does.
  EXPECT_FALSE(graphHas(p, "yuva420p"));
  EXPECT_TRUE(graphHas(p, "[ov0]"));
  EXPECT_TRUE(graphHas(p, "overlay=x=0:y=0:"));
  EXPECT_TRUE(graphHas(p, "volume=1.0000"));
}

// Keyframes are clip time on the timeline: the size stage runs on the canvas's frames, after the
// rate filter has picked them, and reads the canvas's time at any speed.
TEST(ExportCommand, AnimatedScaleFollowsTimelineTimeAtAnySpeed) {
  // The scale grows from half size to full over the clip's first 30 frames. Both clips last 60
  // frames on the timeline, but the fast one reads 120 frames of source, so reading the keys in
  // source time would give it a different curve.
  std::string keys = R"(,"transform":{"scale":[{"t":0,"v":0.5},{"t":30,"v":1}]})";
  RenderPlan fast = buildRenderCommand(
      doc("[" +
          track(
              "v1",
              R"({"id":"f","kind":"video","media_ref":"/m/f.mp4","timeline_in":0,"timeline_out":60,"source_in":0,"source_out":120,"speed":2)" +
                  keys + "}") +
          "]"),
      "/out.mp4");
  RenderPlan plain =
      buildRenderCommand(doc("[" + track("v1", video("a", 0, 60, keys)) + "]"), "/out.mp4");
  for (const RenderPlan* p : {&fast, &plain}) {
    const std::string& g = p->filterComplex;
    // Half of the 1080 canvas is 540, held until half a frame past the first key. The same text
    // must be found at both speeds.
    const std::size_t size = g.find("scale=w='max(2,round((if(lte(t,0.016667),540.000000,");
    ASSERT_NE(size, std::string::npos) << g;
    // The rate filter has to come first: placed after it, the size stage sees the canvas's frames,
    // one step of the curve for each.
    EXPECT_LT(g.find("fps=30"), size) << g;
  }
}

// A reference that did not resolve to a file cannot open another protocol.
// Three abutting clips reading one source onward share one reader, timed by one stage; what keeps a
// clip apart is a row of the table.
TEST(ExportCommand, ClipsShareAReaderOnlyWhereTheyAreDrawnAlikeInOneSequence) {
  // Clips are 10 frames long and read 10 frames, at normal speed. Windows need not touch to be
  // read onward: the outer clips start at source frames 0 and 40, and the usual middle one at 20.
  auto clip = [](const std::string& id, int in, int sourceIn, const std::string& more = "") {
    return R"({"id":")" + id + R"(","kind":"video","media_ref":"/m/s.mp4","timeline_in":)" +
           std::to_string(in) + R"(,"timeline_out":)" + std::to_string(in + 10) +
           R"(,"source_in":)" + std::to_string(sourceIn) + R"(,"source_out":)" +
           std::to_string(sourceIn + 10) + more + "}";
  };
  struct Case {
    const char* what;
    std::string middle;
    std::optional<double> pictureSec;
    long inputs;
    // Whether the overlay takes two streams merged: two readers', or a reader's and the
    // transparent frames where the sequence passes a transition's clip laid alone.
    bool twoStreams;
  };
  // The last window ends at source frame 50, 1.667 s. A length of 1.7 s covers it and one reader
  // serves all three clips; at 1.6 s the last clip gets a reader of its own, while the first two,
  // done by frame 30, still share. With no length known, nothing is shared.
  const Case cases[] = {
      {"read onward", clip("b", 10, 20), 100.0, 1, false},
      {"the source's length unknown", clip("b", 10, 20), std::nullopt, 3, false},
      {"the source long enough", clip("b", 10, 20), 1.7, 1, false},
      {"the last window past the source's end", clip("b", 10, 20), 1.6, 2, true},
      // The clips on either side share their reader, and the transition's clip, laid alone,
      // takes its pictures from it as it passes.
      {"a transition between",
       clip("b", 10, 20, R"(,"transition_in":{"kind":"crossfade","duration":4})"), 100.0, 1, true},
      {"an opacity", clip("b", 10, 20, R"(,"opacity":0.5)"), 100.0, 2, true},
      {"a crop", clip("b", 10, 20, R"(,"crop":{"left":0.1})"), 100.0, 2, true},
      {"a window back in the source", clip("b", 10, 0), 100.0, 2, true},
      {"another source",
       R"({"id":"b","kind":"video","media_ref":"/m/t.mp4","timeline_in":10,"timeline_out":20,"source_in":20,"source_out":30})",
       100.0, 2, true},
  };
  for (const Case& c : cases) {
    ExportOptions options;
    // The same answer is given for any path, so in the row with another source only the path tells
    // the two apart.
    options.sourceReading = [&](const std::string&) -> std::optional<SourceReading> {
      SourceReading r;
      r.format = "mov,mp4,m4a,3gp,3g2,mj2";
      r.pictureSec = c.pictureSec;
      return r;
    };
    const RenderPlan p = buildRenderCommand(
        doc("[" + track("v1", clip("a", 0, 0) + "," + c.middle + "," + clip("c", 20, 40)) + "]"),
        "/out.mp4", options);
    // Each reader is one -i, so counting them counts the readers.
    EXPECT_EQ(std::count(p.args.begin(), p.args.end(), "-i"), c.inputs) << c.what;
    EXPECT_EQ(graphHas(p, "interleave=nb_inputs=2"), c.twoStreams) << c.what;
  }
}

TEST(ExportCommand, InputsUseTheFileProtocol) {
  RenderPlan p = buildRenderCommand(
      doc("[" +
          track(
              "v1",
              R"({"id":"x","kind":"image","media_ref":"http://example.com/x.png","timeline_in":0,"timeline_out":30})") +
          "]"),
      "/out.mp4");
  // With the prefix in front, ffmpeg takes the rest as the name of a local file, so the reference
  // is looked up on disk and not fetched.
  EXPECT_TRUE(has(p.args, "file:http://example.com/x.png"));
}

}  // namespace
}  // namespace rk::render
