// The preview's engine side: the timing case table the page's twins also read, the payload
// (addresses, proxies, audio schedule) and conformed audio windows made by Debian's ffmpeg.
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "lib/process.h"
#include "media/probe.h"
#include "media/proxy_paths.h"
#include "preview/conform.h"
#include "preview/payload.h"
#include "preview/plan_delta.h"
#include "preview/thumbnail.h"
#include "render/export_command.h"
#include "render/render_plan.h"
#include "system/host_fs.h"
#include "timeline/anim.h"
#include "timeline/document_json.h"
#include "timeline/json_value.h"
#include "timeline/transition.h"

namespace rk::preview {
namespace {

namespace fs = std::filesystem;

Json readTestdata(const fs::path& rel) {
  std::ifstream in(fs::path(RK_SOURCE_DIR) / "testdata" / rel);
  std::stringstream ss;
  ss << in.rdbuf();
  return Json::parse(ss.str());
}

Json cases() {
  return readTestdata(fs::path("preview") / "sample_cases.json");
}

// The page converts with the matrix this rule gives the delivery: both read the same cases.
TEST(PreviewColour, HdRuleMatchesTheSharedTable) {
  const Json table = readTestdata(fs::path("colour") / "hd_rule.json");
  ASSERT_FALSE(table["cases"].empty());
  for (const Json& c : table["cases"]) {
    const int w = c["width"].get<int>();
    const int h = c["height"].get<int>();
    EXPECT_EQ(render::isHdDelivery(w, h), c["hd"].get<bool>()) << w << "x" << h;
  }
}

TEST(PreviewSampling, TransitionsMatchTheSharedTable) {
  const Json table = cases();
  for (const Json& c : table["transitionProgress"]) {
    timeline::TransitionIn t{"crossfade", c["duration"].get<double>(), std::nullopt};
    auto got = timeline::transitionProgress(t, c["rel"].get<double>());
    if (c["want"].is_null()) {
      EXPECT_FALSE(got.has_value()) << c.dump();
    } else {
      ASSERT_TRUE(got.has_value()) << c.dump();
      EXPECT_NEAR(*got, c["want"].get<double>(), 1e-9) << c.dump();
    }
  }
}

fs::path tempDir(const std::string& name) {
  fs::path d = fs::temp_directory_path() / ("rk_preview_" + name + "_" + std::to_string(getpid()));
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

TEST(PreviewPayload, AddressesProxiesAndTheAudioSchedule) {
  EXPECT_EQ(assetUrl("/tmp/a b/ç#?.mp4"), "/asset/%2Ftmp%2Fa%20b%2F%C3%A7%23%3F.mp4");
  // The same library file named absolutely or relatively shares one proxy.
  EXPECT_EQ(proxyRel("/home/u/Proj/library/x.mov", "/home/u/Proj"),
            proxyRel(" library/x.mov ", "/home/u/Proj"));
  EXPECT_EQ(proxyRel("library/x.mov", "/home/u/Proj"),
            "internals/cache/proxies/" + media::shortHash("library/x.mov") + ".r4.mp4");

  const fs::path dir = tempDir("payload");
  fs::create_directories(dir / "internals" / "cache" / "proxies");
  const std::string clipA = (dir / "a.mp4").string();
  const std::string clipB = (dir / "b.mp4").string();
  std::ofstream(clipA) << "x";
  std::ofstream(clipB) << "x";
  std::ofstream(dir / proxyRel(clipB, dir.string())) << "x";  // b has a proxy, a does not
  // A TIFF still named by its catalog id, with the PNG the page can decode made for it.
  fs::create_directories(dir / "library");
  std::ofstream(dir / "library" / "media_0123456789ab.tiff") << "x";
  std::ofstream(dir / "internals" / "library.json")
      << R"({"clips":[{"id":"media_0123456789ab","path":"library/media_0123456789ab.tiff"}]})";
  const std::string still = (dir / "library" / "media_0123456789ab.tiff").string();
  fs::create_directories((dir / media::imageProxyRel(still, dir.string())).parent_path());
  std::ofstream(dir / media::imageProxyRel(still, dir.string())) << "x";
  const std::string doc = R"({"units":"frames","canvas":{"width":640,"height":360,"fps":30},
    "tracks":[{"id":"v1","kind":"video","clips":[
      {"id":"a","kind":"video","media_ref":")" +
                          clipA + R"(","source_in":0,"timeline_in":0,"timeline_out":30},
      {"id":"b","kind":"video","media_ref":")" +
                          clipB + R"(","source_in":0,"timeline_in":30,"timeline_out":60},
      {"id":"c","kind":"video","media_ref":"/missing.mp4","source_in":0,"timeline_in":60,"timeline_out":90},
      {"id":"d","kind":"image","media_ref":"media_0123456789ab","timeline_in":90,"timeline_out":120}]},
     {"id":"a1","kind":"audio","clips":[
      {"id":"m","kind":"audio","media_ref":")" +
                          clipA + R"(","source_in":30,"timeline_in":0,"timeline_out":90,
       "speed":2,"fade":{"in":15,"out":3},"volume":[{"t":0,"v":1},{"t":90,"v":0}]}]}]})";
  auto plan = render::resolveRenderPlan(timeline::readTimelineText(doc));
  ProjectStoreAccess store(dir.string(), std::make_shared<HostFs>());
  // a is an untagged full-range SD file, played as it is; b a tagged full-range HD file, played
  // from its proxy (limited range, the source's values). Stills carry no colour.
  auto coding = [&](const std::string& path) -> std::optional<render::SourceColour> {
    if (path == clipA) return render::SourceColour{"", true, false, 640, 360};
    if (path == clipB) return render::SourceColour{"smpte240m", true, false, 1920, 1080};
    return render::SourceColour{"bt709", false, false, 1920, 1080};
  };
  Json p = previewPayload(plan, store, "proj", 7, coding);
  EXPECT_EQ(p["colours"],
            Json::parse(R"({")" + clipA + R"(":{"matrix":"bt601","fullRange":true},")" + clipB +
                        R"(":{"matrix":"smpte240m","fullRange":false}})"));
  EXPECT_EQ(p["urls"][clipA], assetUrl(clipA));
  EXPECT_EQ(p["urls"][clipB], assetUrl((dir / proxyRel(clipB, dir.string())).string()));
  EXPECT_FALSE(p["urls"].contains("/missing.mp4"));
  EXPECT_EQ(p["urls"]["media_0123456789ab"],
            assetUrl((dir / media::imageProxyRel(still, dir.string())).string()));
  ASSERT_EQ(p["audio"].size(), 1u);
  const Json& a = p["audio"][0];
  // Speed 2 without a source window plays 6 s of source over 3 s of timeline.
  EXPECT_DOUBLE_EQ(a["srcInSec"].get<double>(), 1.0);
  EXPECT_DOUBLE_EQ(a["srcOutSec"].get<double>(), 7.0);
  EXPECT_DOUBLE_EQ(a["fadeInSec"].get<double>(), 0.5);
  EXPECT_DOUBLE_EQ(a["fadeOutSec"].get<double>(), 0.1);
  // Keyframe times are timeline seconds from the clip's start, whatever the speed.
  EXPECT_EQ(a["volumeCurve"], Json::parse("[[0,1],[3,0]]"));
  EXPECT_EQ(a["trackId"], "a1");
  fs::remove_all(dir);
}

int runFfmpeg(const std::vector<std::string>& args) {
  ProcessSpec spec;
  spec.program = "ffmpeg";
  spec.args = args;
  spec.searchPath = true;
  ProcessOutcome o = runProcess(spec, nullptr);
  return o.end == ProcessOutcome::End::Exited ? o.exitCode : -1;
}

TEST(PreviewConform, WindowsAreCutOnceAtomicallyAndSilentSourcesGiveNothing) {
  const fs::path dir = tempDir("conform");
  const std::string tone = (dir / "tone.wav").string();
  const std::string mute = (dir / "mute.mp4").string();
  ASSERT_EQ(runFfmpeg({"-y", "-loglevel", "error", "-f", "lavfi", "-i",
                       "sine=frequency=440:duration=4", "-ac", "1", tone}),
            0);
  ASSERT_EQ(runFfmpeg({"-y", "-loglevel", "error", "-f", "lavfi", "-i",
                       "color=c=red:s=64x64:r=10:d=1", "-pix_fmt", "yuv420p", mute}),
            0);

  std::atomic<int> running{0}, peak{0};
  AudioConformer conformer(
      [&](const std::vector<std::string>& args) {
        int now = ++running;
        int prev = peak.load();
        while (now > prev && !peak.compare_exchange_weak(prev, now)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        int code = runFfmpeg(args);
        --running;
        return code;
      },
      2);

  // The conformer is driven from one executor, as the editor thread drives it.
  asio::io_context editor;
  const ProjectStoreAccess project(dir.string(), std::make_shared<HostFs>());
  auto conformAll = [&](const std::vector<std::pair<double, double>>& windows,
                        const std::string& source, const ProjectStoreAccess& store) {
    std::vector<std::optional<std::string>> got(windows.size());
    std::size_t settled = 0;
    for (std::size_t i = 0; i < windows.size(); ++i) {
      asio::co_spawn(
          editor,
          [&, i]() -> Task<void> {
            auto run =
                conformer.conform(store, source, std::nullopt, windows[i].first, windows[i].second);
            got[i] = co_await std::move(run);
            ++settled;
          },
          asio::detached);
    }
    // The runs finish on the conformer's threads; the loop is kept alive until each answer is in.
    editor.restart();
    auto guard = asio::make_work_guard(editor);
    while (settled < windows.size()) editor.run_one();
    return got;
  };

  // Six callers for the same window share one run.
  auto got = conformAll(std::vector<std::pair<double, double>>(6, {1, 2.5}), tone, project);
  EXPECT_EQ(conformer.runsStarted(), 1);
  ASSERT_TRUE(got[0]);
  for (auto& g : got) EXPECT_EQ(g, got[0]);
  EXPECT_EQ(*got[0], (dir / conformRel(tone, 1, 1.5)).string());
  EXPECT_FALSE(fs::exists(*got[0] + ".part"));
  // 1.5 s of 48 kHz stereo 16-bit PCM, plus the header.
  EXPECT_NEAR(static_cast<double>(fs::file_size(*got[0])), 1.5 * 48000 * 4 + 44, 4096);
  // An existing window is answered without running anything.
  EXPECT_EQ(conformAll({{1, 2.5}}, tone, project)[0], got[0]);
  EXPECT_EQ(conformer.runsStarted(), 1);

  // Different windows run concurrently, never more than the bound.
  std::vector<std::pair<double, double>> windows;
  for (int i = 0; i < 5; ++i) windows.emplace_back(0.1 * i, 1 + 0.1 * i);
  conformAll(windows, tone, project);
  EXPECT_LE(peak.load(), 2);
  EXPECT_EQ(conformer.runsStarted(), 6);

  // No sound, an empty window: no file, and nothing half-written left behind.
  auto none = conformAll({{0, 1}}, mute, project);
  EXPECT_FALSE(none[0]);
  EXPECT_FALSE(conformAll({{2, 2}}, tone, project)[0]);
  for (const auto& e : fs::recursive_directory_iterator(dir))
    EXPECT_NE(e.path().extension(), ".part") << e.path();

  // A project folder that is gone is not brought back for a window, and nothing runs.
  const int runs = conformer.runsStarted();
  const fs::path gone = dir / "moved";
  EXPECT_FALSE(
      conformAll({{0, 1}}, tone, ProjectStoreAccess(gone.string(), std::make_shared<HostFs>()))[0]);
  EXPECT_EQ(conformer.runsStarted(), runs);
  EXPECT_FALSE(fs::exists(gone));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace rk::preview

namespace rk::preview {

TEST(PreviewThumbnail, OnlyAJpegOfBoundedSizeIsKept) {
  const fs::path dir = tempDir("thumb");
  ProjectStoreAccess store(dir.string(), std::make_shared<HostFs>());
  const fs::path file = dir / "internals" / "thumbnail.jpg";

  EXPECT_FALSE(saveThumbnail(store, Bytes{'<', 's', 'v', 'g', '>'}));
  Bytes huge(MAX_THUMBNAIL_BYTES + 1, 0);
  huge[0] = 0xFF, huge[1] = 0xD8, huge[2] = 0xFF;
  EXPECT_FALSE(saveThumbnail(store, huge));
  EXPECT_FALSE(fs::exists(file));

  const Bytes jpeg{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0xFF, 0xD9};
  ASSERT_TRUE(saveThumbnail(store, jpeg));
  std::ifstream in(file, std::ios::binary);
  const Bytes written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written, jpeg);
  fs::remove_all(dir);
}

}  // namespace rk::preview

namespace rk::preview {

// The engine's half of the published plan delta: it must produce exactly the delta of each shared
// case; the page's suite applies the same deltas and must get the cases' "after".
TEST(PreviewPlanDelta, SharedCases) {
  std::ifstream in(fs::path(RK_SOURCE_DIR) / "testdata" / "preview" / "plan_delta.json");
  ASSERT_TRUE(in) << "missing table plan_delta.json";
  std::stringstream text;
  text << in.rdbuf();
  for (const Json cases = Json::parse(text.str())["cases"]; const Json& c : cases) {
    SCOPED_TRACE(c["name"].get<std::string>());
    const auto delta = payloadDelta(c["before"], c["after"]);
    ASSERT_TRUE(delta);
    // Member order does not matter to the page.
    EXPECT_EQ(nlohmann::json::parse(delta->dump()), nlohmann::json::parse(c["delta"].dump()));
    EXPECT_EQ(deltaIsEmpty(*delta), c["before"]["plan"] == c["after"]["plan"] &&
                                        c["before"]["urls"] == c["after"]["urls"] &&
                                        c["before"]["audio"] == c["after"]["audio"]);
  }
}

// A list entry that is not an object cannot be told from a run of old entries: the payload must
// then go whole rather than as a delta the page would misread.
TEST(PreviewPlanDelta, ListOfNonObjectsIsNotDiffed) {
  const Json before{
      {"plan", {{"clips", Json::array()}}}, {"urls", Json::object()}, {"audio", Json::array()}};
  Json after = before;
  after["audio"] = Json::array({Json::array({0, 1})});
  EXPECT_FALSE(payloadDelta(before, after));
}

}  // namespace rk::preview
