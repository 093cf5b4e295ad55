// Proxies and posters for what the preview cannot decode, and the background sweep that makes
// them (and transcripts) once per source, killed with its project.
#include <gtest/gtest.h>

#include <mutex>
#include <sstream>
#include <thread>

#include "../transcript/tool_fixture.h"
#include "lib/process.h"
#include "media/probe.h"
#include "media/proxy_make.h"
#include "media/proxy_paths.h"
#include "store/session.h"
#include "tools/indexing/indexing.h"

namespace rk::testing {
namespace {

TEST(ProxyPaths, OneLibraryFileHasOneKeyUnderAnyName) {
  const std::string project = "C:\\Users\\x\\Project";
  EXPECT_EQ(media::proxyKey("library/media_0a1b2c3d4e5f.mov", project),
            media::proxyKey("C:\\Users\\x\\Project\\library\\media_0a1b2c3d4e5f.mov", project));
  EXPECT_EQ(media::canonicalSource(" /home/x/P/Library/media_1.mov ", "/home/x/P/"),
            "Library/media_1.mov");
  EXPECT_EQ(media::canonicalSource("/home/x/P//./library/media_1.mov", "/home/x/P"),
            "library/media_1.mov");
  EXPECT_EQ(media::canonicalSource("library/media_1.mov", "/home/x/P"), "library/media_1.mov");
  EXPECT_EQ(media::canonicalSource("/home/x/clip.mov", "/home/x/P"), "/home/x/clip.mov");
  // Files elsewhere keep their whole path, even in a folder named "library": two of them under one
  // name, or one beside the project's own library, are different sources with different proxies.
  const std::string a = "/media/a/library/shot.mov";
  const std::string b = "/media/b/library/shot.mov";
  EXPECT_EQ(media::canonicalSource(a, "/home/x/P"), a);
  EXPECT_NE(media::proxyRel(a, "/home/x/P"), media::proxyRel(b, "/home/x/P"));
  EXPECT_NE(media::posterRel(a, "/home/x/P"), media::posterRel(b, "/home/x/P"));
  EXPECT_NE(media::proxyKey("/home/x/P2/library/shot.mov", "/home/x/P"),
            media::proxyKey("library/shot.mov", "/home/x/P"));
  EXPECT_EQ(media::proxyRel("library/a.mov", "/p"),
            "internals/cache/proxies/" + media::proxyKey("library/a.mov", "/p") + ".r4.mp4");
  EXPECT_EQ(media::posterRel("library/a.mov", "/p"),
            "internals/cache/posters/" + media::proxyKey("library/a.mov", "/p") + ".r1.jpg");
  EXPECT_TRUE(media::previewDecodes("H264", "mov,mp4,m4a,3gp,3g2,mj2"));
  EXPECT_FALSE(media::previewDecodes("h264", "matroska,webm"));
  EXPECT_FALSE(media::previewDecodes("hevc", "mov,mp4,m4a,3gp,3g2,mj2"));
}

// Records every ffmpeg output and whisper-cli run, passing the call on.
struct RecordingRunner : CommandRunner {
  std::shared_ptr<CommandRunner> inner;
  std::mutex mu;
  std::vector<std::string> outputs;
  explicit RecordingRunner(std::shared_ptr<CommandRunner> r) : inner(std::move(r)) {}
  CommandResult run(const std::string& program, const std::vector<std::string>& args,
                    const RunOptions& options) override {
    {
      std::lock_guard lock(mu);
      if (program == "ffmpeg")
        outputs.push_back(fs::path(args.back()).parent_path().filename().string());
      if (program == "whisper-cli") outputs.push_back("whisper");
    }
    return inner->run(program, args, options);
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mu);
    auto out = outputs;
    std::sort(out.begin(), out.end());
    return out;
  }
};

struct ProxiesTest : ToolFixture {
  std::string cache;
  void SetUp() override {
    ToolFixture::SetUp();
    inLibrary("");
    cache = dir + "/internals/cache";
  }
  bool made(const std::string& source) {
    SidecarCommandRunner r(install);
    return media::processImportedMedia(store(), r, source);
  }
  bool has(const std::string& rel) { return fs::exists(dir + "/" + rel); }
};

TEST_F(ProxiesTest, OnlyWhatThePreviewCannotDecodeGetsAProxy) {
  const std::string hevc = "library/hevc.mov", h264 = "library/plain.mp4",
                    mkv = "library/matroska.mp4", tiff = "library/still.tiff",
                    png = "library/still.png";
  ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=30:duration=1", "-c:v", "libx265",
          "-preset", "ultrafast", "-pix_fmt", "yuv420p", dir + "/" + hevc});
  makeVideo(dir + "/" + h264, 1, false);
  ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=30:duration=1", "-c:v", "libx264",
          "-preset", "ultrafast", "-f", "matroska", dir + "/" + mkv});
  makeImage(dir + "/" + tiff);
  makeImage(dir + "/" + png);

  EXPECT_TRUE(made(hevc));
  EXPECT_TRUE(has(media::proxyRel(hevc, dir)));
  EXPECT_TRUE(has(media::posterRel(hevc, dir)));
  EXPECT_TRUE(made(h264));  // the poster
  EXPECT_FALSE(has(media::proxyRel(h264, dir)));
  EXPECT_TRUE(has(media::webOkRel(h264, dir)));
  EXPECT_TRUE(made(mkv));  // named .mp4, but Matroska inside
  EXPECT_TRUE(has(media::proxyRel(mkv, dir)));
  EXPECT_TRUE(made(tiff));
  EXPECT_TRUE(has(media::imageProxyRel(tiff, dir)));
  EXPECT_TRUE(has(media::posterRel(tiff, dir)));
  EXPECT_FALSE(made(png));
  // Done once: a second pass makes nothing.
  for (const auto& s : {hevc, h264, mkv, tiff}) EXPECT_FALSE(made(s)) << s;
  // The same library file under its absolute name is the same proxy.
  EXPECT_FALSE(made(dir + "/" + hevc));
  for (const auto& f : filesUnder(cache)) EXPECT_EQ(f.find(".tmp-"), std::string::npos) << f;
}

// A video's picture is its moving stream, not a cover attached to it; sound whose only picture is
// a cover gets a proxy that shows the cover for the whole sound.
TEST_F(ProxiesTest, ACoverPictureIsShownForItsSoundAndNeverTakenForTheVideo) {
  ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=300x300", "-frames:v", "1", dir + "/cover.png"});
  const std::string song = "library/song.mp4", film = "library/film.mp4";
  ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-i", dir + "/cover.png", "-map",
          "0", "-map", "1", "-c:a", "aac", "-c:v", "png", "-disposition:v:0", "attached_pic",
          dir + "/" + song});
  // HEVC (needs a proxy) with a cover larger than its own picture.
  ffmpeg({"-f",
          "lavfi",
          "-i",
          "testsrc=size=160x90:rate=30:duration=1",
          "-i",
          dir + "/cover.png",
          "-map",
          "1",
          "-map",
          "0",
          "-c:v:0",
          "png",
          "-disposition:v:0",
          "attached_pic",
          "-c:v:1",
          "libx265",
          "-x265-params",
          "log-level=error",
          "-preset",
          "ultrafast",
          "-pix_fmt",
          "yuv420p",
          dir + "/" + film});
  SidecarCommandRunner probeRunner(install);
  struct Case {
    std::string source;
    int width, height;
    double seconds;
    bool audio;
  };
  for (const Case& c : {Case{song, 720, 720, 3, true}, Case{film, 1280, 720, 1, false}}) {
    SCOPED_TRACE(c.source);
    EXPECT_TRUE(made(c.source));
    ASSERT_TRUE(has(media::proxyRel(c.source, dir)));
    EXPECT_TRUE(has(media::posterRel(c.source, dir)));
    const Json proxy = media::probePath(probeRunner, dir + "/" + media::proxyRel(c.source, dir));
    EXPECT_EQ(proxy["video"]["codec"], "h264");
    EXPECT_EQ(proxy["video"]["width"], c.width);
    EXPECT_EQ(proxy["video"]["height"], c.height);
    EXPECT_NEAR(proxy["duration_s"].get<double>(), c.seconds, 0.15);
    EXPECT_EQ(proxy["has_audio"], c.audio);
    EXPECT_EQ(proxy["n_streams"], c.audio ? 2 : 1);
    EXPECT_FALSE(made(c.source));  // done once
  }
  // The cover is shown all along: its last frame is the cover's red.
  const auto last = runProcess(ProcessSpec{
      "ffmpeg",
      {"-v", "error", "-sseof", "-0.2", "-i", dir + "/" + media::proxyRel(song, dir), "-frames:v",
       "1", "-vf", "scale=1:1", "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"},
      std::nullopt,
      true});
  ASSERT_EQ(last.out.size(), 3u);
  EXPECT_GT(static_cast<unsigned char>(last.out[0]), 200);
  EXPECT_LT(static_cast<unsigned char>(last.out[1]), 60);
}

// A transcode cut short by a quit or a crash leaves its temporary file; the project's next
// indexing removes it before making anything, and keeps every finished output.
TEST_F(ProxiesTest, TemporariesOfAnInterruptedRunGoAtTheNextIndexing) {
  const std::string key = media::proxyKey("library/gone.avi", dir);
  fs::create_directories(cache + "/proxies");
  fs::create_directories(cache + "/posters");
  const std::vector<std::string> leftovers = {
      cache + "/proxies/" + key + ".r4.tmp-ab12cd.mp4",
      cache + "/posters/" + key + ".r1.tmp-9z8y7x.jpg",
      cache + "/proxies/" + key + ".r1.tmp-000000.png",
  };
  for (const auto& f : leftovers) writeFile(f, "half a transcode");
  writeFile(cache + "/proxies/" + key + ".r4.mp4", "a finished proxy");
  media::IndexCoordinator::Options options;
  options.runnerFactory = [this] { return std::make_shared<SidecarCommandRunner>(install); };
  auto c = media::IndexCoordinator::create(store(), options);
  c->sweep(std::nullopt);
  c->waitIdle();
  for (const auto& f : leftovers) EXPECT_FALSE(fs::exists(f)) << f;
  EXPECT_TRUE(fs::exists(cache + "/proxies/" + key + ".r4.mp4"));
  c->dispose();
}

TEST_F(ProxiesTest, TheSweepIndexesEachSourceOnceProxiesFirst) {
  makeVideo(dir + "/library/talk.avi", 1, true);
  makeAudio(dir + "/library/voice.wav", 2);
  makeVideo(dir + "/library/music.mp4", 1, true);
  // music.mp4 is used only as the audio of a clip: transcript, no proxy or poster.
  writeTimeline(timelineOf(Json::array({track("v1", "video",
                                              Json::array({{{"id", "v"},
                                                            {"kind", "video"},
                                                            {"media_ref", "library/talk.avi"},
                                                            {"timeline_in", 0},
                                                            {"timeline_out", 30}}})),
                                        track("a1", "audio",
                                              Json::array({{{"id", "a"},
                                                            {"kind", "audio"},
                                                            {"media_ref", "library/music.mp4"},
                                                            {"timeline_in", 0},
                                                            {"timeline_out", 30}},
                                                           {{"id", "b"},
                                                            {"kind", "audio"},
                                                            {"media_ref", "library/voice.wav"},
                                                            {"timeline_in", 30},
                                                            {"timeline_out", 60}}}))})));
  auto runner = std::make_shared<RecordingRunner>(std::make_shared<SidecarCommandRunner>(install));
  std::vector<bool> overlay;
  int proxies = 0;
  media::IndexCoordinator::Options options;
  options.runnerFactory = [runner] { return runner; };
  options.onOverlay = [&](bool on) { overlay.push_back(on); };
  options.onProxy = [&] { ++proxies; };
  auto c = media::IndexCoordinator::create(store(), options);
  c->sweep(std::nullopt);
  c->sweep(std::nullopt);  // nothing new
  c->waitIdle();
  c->indexSource("library/talk.avi");
  c->waitIdle();
  EXPECT_EQ(runner->seen(),
            (std::vector<std::string>{"posters", "proxies", "transcribe", "transcribe",
                                      "transcribe", "whisper", "whisper", "whisper"}));
  EXPECT_EQ(overlay, (std::vector<bool>{true, false}));
  EXPECT_EQ(proxies, 1);
  EXPECT_TRUE(has(media::proxyRel("library/talk.avi", dir)));
  EXPECT_FALSE(has(media::posterRel("library/music.mp4", dir)));
  EXPECT_EQ(filesUnder(cache + "/transcripts").size(), 3u);
  c->dispose();
}

// The preview counts a proxy's time from its first frame: each source frame is one proxy frame at
// its own time from the source's first frame, however the container times it (a transport stream
// under another name and a Matroska file whose sound is primed ahead of the picture, an AVI timed
// in decode order).
TEST_F(ProxiesTest, EachSourceFrameIsOneProxyFrameAtItsOwnTime) {
  const std::string numbered =
      "color=c=black:s=80x16:r=30,trim=end_frame=30,geq=lum='if(lt(X,8),235,16+219*mod(floor(N/"
      "pow(2,floor(X/8)-1)),2))':cb=128:cr=128";
  const std::vector<std::string> bFrames = {"-c:v", "libx264", "-bf", "3", "-pix_fmt", "yuv420p"};
  for (const auto& [source, format] :
       {std::pair<std::string, std::string>{"library/rec.mp4", "mpegts"},
        {"library/screen.mkv", "matroska"},
        {"library/cam.avi", "avi"}}) {
    SCOPED_TRACE(source);
    std::vector<std::string> make = {"-f", "lavfi", "-i", numbered,
                                     "-f", "lavfi", "-i", "sine=d=1"};
    make.insert(make.end(), bFrames.begin(), bFrames.end());
    make.insert(make.end(),
                {"-c:a", format == "avi" ? "pcm_s16le" : "aac", "-f", format, dir + "/" + source});
    ffmpeg(make);
    ASSERT_TRUE(made(source));
    const std::string proxy = dir + "/" + media::proxyRel(source, dir);
    // The frames in the order shown, and when each is shown.
    const auto pictures = runProcess(
        ProcessSpec{"ffmpeg",
                    {"-v", "error", "-i", proxy, "-vf", "scale=80:16:flags=area", "-fps_mode",
                     "passthrough", "-f", "rawvideo", "-pix_fmt", "gray", "pipe:1"},
                    std::nullopt,
                    true});
    const auto times =
        runProcess(ProcessSpec{"ffprobe",
                               {"-v", "error", "-select_streams", "v", "-show_entries",
                                "frame=pts_time", "-of", "csv=p=0", proxy},
                               std::nullopt,
                               true});
    ASSERT_EQ(pictures.exitCode, 0) << pictures.err;
    std::vector<double> shownAt;
    std::istringstream lines(times.out);
    for (std::string line; std::getline(lines, line);)
      if (!line.empty()) shownAt.push_back(std::stod(line));
    const std::size_t frameBytes = 80 * 16;
    ASSERT_EQ(pictures.out.size(), 30 * frameBytes);
    ASSERT_EQ(shownAt.size(), 30u);
    for (std::size_t i = 0; i < 30; ++i) {
      int number = 0;
      for (int c = 1; c < 10; ++c) {
        int sum = 0;
        for (int y = 4; y < 12; ++y)
          for (int x = c * 8 + 2; x < c * 8 + 6; ++x)
            sum += static_cast<unsigned char>(pictures.out[i * frameBytes + y * 80 + x]);
        number |= (sum / 32 >= 128 ? 1 : 0) << (c - 1);
      }
      EXPECT_EQ(number, static_cast<int>(i)) << "proxy frame " << i;
      EXPECT_NEAR(shownAt[i] - shownAt[0], i / 30.0, 0.5 / 30) << "proxy frame " << i;
    }
  }
}

TEST_F(ProxiesTest, DisposingKillsTheRunningTranscodeAndLeavesNoProxy) {
  // Long enough that the transcode is still running when the project goes away.
  ffmpeg({"-f", "lavfi", "-i", "testsrc=size=640x360:rate=30:duration=30", "-c:v", "mpeg4", "-q:v",
          "31", dir + "/library/long.avi"});
  media::IndexCoordinator::Options options;
  options.runnerFactory = [this] { return std::make_shared<SidecarCommandRunner>(install); };
  auto c = media::IndexCoordinator::create(store(), options);
  c->indexSource("library/long.avi");
  const std::string proxies = cache + "/proxies";
  for (int i = 0; i < 200; ++i) {
    const auto files = filesUnder(proxies);
    if (std::any_of(files.begin(), files.end(),
                    [](const std::string& f) { return f.find(".tmp-") != std::string::npos; }))
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  c->dispose();
  c->waitIdle();
  EXPECT_FALSE(has(media::proxyRel("library/long.avi", dir)));
  EXPECT_EQ(filesUnder(proxies), std::vector<std::string>{});
}

TEST_F(ProxiesTest, AnEndedOpenIsSettledBeforeItsFolderIsLeftAndALiveOneIsLeftRunning) {
  ffmpeg({"-f", "lavfi", "-i", "testsrc=size=640x360:rate=30:duration=30", "-c:v", "mpeg4", "-q:v",
          "31", dir + "/library/long.avi"});
  const std::string proxies = cache + "/proxies";
  const auto scratchUnder = [&] {
    for (int i = 0; i < 200; ++i) {
      for (const auto& f : filesUnder(proxies))
        if (f.find(".tmp-") != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  };
  media::IndexCoordinator::Options options;
  options.runnerFactory = [this] { return std::make_shared<SidecarCommandRunner>(install); };
  auto c = media::IndexCoordinator::create(store(), options);
  c->indexSource("library/long.avi");
  ASSERT_TRUE(scratchUnder());
  // While the open lasts, settling the folder leaves its work alone.
  media::settleEndedIndexing(dir);
  EXPECT_FALSE(c->disposed());
  EXPECT_TRUE(scratchUnder());
  // Once it ended, the transcode is killed and its scratch gone by the time the call returns.
  makeVideo(dir + "/library/plain.mp4", 1, false);
  const ProjectStoreAccess ended = store();
  endProjectSession(dir);
  media::settleEndedIndexing(dir);
  EXPECT_TRUE(c->disposed());
  EXPECT_EQ(filesUnder(proxies), std::vector<std::string>{});
  // Work still done for the ended open leaves nothing either: no poster, no note that the
  // preview plays the file as it is.
  SidecarCommandRunner runner(install);
  EXPECT_FALSE(media::processImportedMedia(ended, runner, "library/plain.mp4"));
  EXPECT_FALSE(has(media::posterRel("library/plain.mp4", dir)));
  EXPECT_FALSE(has(media::webOkRel("library/plain.mp4", dir)));
  for (const auto& f : filesUnder(cache)) EXPECT_EQ(f.find(".tmp-"), std::string::npos) << f;
}

}  // namespace
}  // namespace rk::testing
