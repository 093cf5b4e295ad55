// The net family: the real yt-dlp against a video the test serves on 127.0.0.1, a stand-in
// yt-dlp that records its command lines (client rotation, search terms after "--"), and the
// curated metadata record.
#include <gtest/gtest.h>

#include <atomic>

#include "../media/loopback_http.h"
#include "lib/process.h"
#include "raw_listener.h"
#include "system/egress_proxy.h"
#include "system/helper_env.h"
#include "system/helper_network.h"
#include "system/url_policy.h"
#include "tool_fixture.h"
#include "tools/net/metadata.h"

namespace rk::tools {
namespace {

using rk::testing::LoopbackHttp;

class NetToolsTest : public rk::testing::ToolFixture {
 protected:
  void TearDown() override {
    egress::admitLoopbackForTests(false);
    rk::testing::ToolFixture::TearDown();
  }
};

TEST_F(NetToolsTest, MetadataAndDownloadOfALoopbackVideo) {
  if (rk::testing::onPath("yt-dlp").empty()) GTEST_SKIP() << "yt-dlp is not installed";
  const std::string clip = scratch / "clip.mp4";
  rk::testing::makeVideo(clip, 2, true);
  LoopbackHttp server;
  server.route("/v/clip.mp4", LoopbackHttp::body(rk::testing::readFile(clip)));
  const std::string url = server.url("/v/clip.mp4");
  egress::admitLoopbackForTests(true);

  Json r = tool("video_get_metadata", {{"url", url}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["cached"], false);
  EXPECT_EQ(r["metadata"]["url"], url);
  EXPECT_EQ(tool("video_get_metadata", {{"url", url}})["cached"], true);

  // An inverted window downloads the whole video and says so.
  r = tool("download_video", {{"url", url},
                              {"output_name", "clip_100.mp4"},
                              {"start_s", 30},
                              {"end_s", 10},
                              {"with_audio", true}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["note"],
            "requested window was empty/inverted; downloaded the FULL video instead. For a "
            "sub-window pass start_s < end_s; omit both for the whole video.");
  EXPECT_NEAR(r["actual_duration_s"].get<double>(), 2.0, 0.2);
  EXPECT_EQ(r["width"], 160);
  EXPECT_EQ(r["has_audio"], true);
  const Json libRow = row(textOf(r, "media_ref"));
  EXPECT_EQ(libRow["filename"], "clip_100.mp4");
  EXPECT_EQ(libRow["source"]["added_by"], "download_video");
}

// yt-dlp goes out through the editor's egress proxy: a redirect to an address the policy
// refuses is not followed, though the first address was fine.
TEST_F(NetToolsTest, ARedirectToAPrivateAddressIsNotFollowed) {
  if (rk::testing::onPath("yt-dlp").empty()) GTEST_SKIP() << "yt-dlp is not installed";
  const std::string clip = scratch / "clip.mp4";
  rk::testing::makeVideo(clip, 1, false);
  LoopbackHttp server;
  std::atomic<bool> reached{false};
  const auto serveClip = LoopbackHttp::body(rk::testing::readFile(clip));
  server.route("/v/clip.mp4", [&reached, serveClip](int fd) {
    reached = true;
    serveClip(fd);
  });
  const std::string port = server.url("").substr(std::string("http://127.0.0.1:").size());
  server.route("/v/hop", LoopbackHttp::redirect("http://localhost:" + port + "/v/clip.mp4"));
  egress::admitLoopbackForTests(true);  // 127.0.0.1 only
  const Json r = tool("download_video", {{"url", server.url("/v/hop")}, {"output_name", "a.mp4"}});
  // The model reads the guard's own sentence, not an anonymous 403.
  const std::string why =
      "refusing to open localhost: it is a loopback or private network address.";
  EXPECT_EQ(r["ok"], false) << r.dump();
  EXPECT_EQ(r["error"], why);
  const Json m = tool("video_get_metadata", {{"url", server.url("/v/hop")}});
  EXPECT_EQ(m["ok"], false) << m.dump();
  EXPECT_EQ(m["error"], why);
  EXPECT_FALSE(reached);
  EXPECT_FALSE(std::filesystem::exists(projectDir + "/internals/cache/downloads/a.mp4"));
}

// A page whose video is a stream of another protocol (a camera on the user's network, a service
// on loopback) must not make yt-dlp or its ffmpeg connect there: only http(s), HLS and DASH
// formats are picked, and the helpers have no network but the egress proxy.
TEST_F(NetToolsTest, AStreamAddressInAPageReachesNothing) {
  if (rk::testing::onPath("yt-dlp").empty()) GTEST_SKIP() << "yt-dlp is not installed";
  rk::testing::RawListener camera;
  LoopbackHttp server;
  const std::string at = "127.0.0.1:" + std::to_string(camera.port());
  for (const std::string& source : {"rtsp://" + at + "/cam", "rtmp://" + at + "/app/live"}) {
    const std::string path = "/v/" + source.substr(0, 4) + ".html";
    server.route(
        path, LoopbackHttp::body("<html><body><video src=\"" + source + "\"></video></body></html>",
                                 "text/html"));
  }
  egress::admitLoopbackForTests(true);
  for (const char* page : {"/v/rtsp.html", "/v/rtmp.html"}) {
    const Json r =
        tool("download_video",
             {{"url", server.url(page)}, {"output_name", "cam.mp4"}, {"start_s", 0}, {"end_s", 2}});
    EXPECT_EQ(r["ok"], false) << r.dump();
  }
  EXPECT_EQ(camera.connections(), 0);
}

// Inside the helpers' network the egress proxy is the only thing that answers: a listener on
// the machine's loopback is out of reach there, and reached from outside as a control.
TEST(HelperNetwork, OnlyTheProxyAnswersInside) {
  const std::string proxy = egress::egressProxyUrl();
  if (proxy.empty()) GTEST_SKIP() << egress::unavailableReason();
  const std::string bash = rk::testing::onPath("bash");
  rk::testing::RawListener service;
  auto knock = [&](const std::string& port, bool inside) {
    const std::vector<std::string> args = {"-c", "echo knock > /dev/tcp/127.0.0.1/" + port};
    ProcessSpec spec;
    spec.program = bash;
    spec.args = args;
    if (inside) {
      const auto line = insideHelperNetwork(bash, args);
      spec.program = line.front();
      spec.args.assign(line.begin() + 1, line.end());
    }
    return runProcess(spec).exitCode == 0;
  };
  const std::string servicePort = std::to_string(service.port());
  EXPECT_FALSE(knock(servicePort, true));
  EXPECT_EQ(service.connections(), 0);
  EXPECT_TRUE(knock(proxy.substr(proxy.rfind(':') + 1), true));
  EXPECT_TRUE(knock(servicePort, false));
  EXPECT_EQ(service.connections(), 1);
}

// Helpers never see the user's proxy settings: a proxy exemption would route around the guard.
TEST(HelperEnvironment, LeavesOutEveryProxyVariable) {
  const std::vector<std::string> names = {"no_proxy",    "NO_PROXY",  "http_proxy",
                                          "HTTPS_PROXY", "all_proxy", "Socks_Proxy"};
  for (const auto& name : names) ::setenv(name.c_str(), "*", 1);
  ::setenv("RK_KEPT_SETTING", "1", 1);
  const std::vector<std::string> env = helperEnvironment();
  for (const auto& name : names) ::unsetenv(name.c_str());
  ::unsetenv("RK_KEPT_SETTING");
  for (const auto& entry : env) {
    EXPECT_EQ(entry.find("roxy="), std::string::npos) << entry;
    EXPECT_EQ(entry.find("ROXY="), std::string::npos) << entry;
  }
  EXPECT_NE(std::find(env.begin(), env.end(), "RK_KEPT_SETTING=1"), env.end());
}

TEST_F(NetToolsTest, RefusesUnsafeNamesAndAddresses) {
  const std::vector<std::pair<Json, std::string>> cases = {
      {{{"url", "https://a.example/v"}, {"output_name", "../escape.mp4"}},
       "invalid output_name ../escape.mp4 (simple filename only)."},
      {{{"url", "https://a.example/v"}, {"output_name", "a/b.mp4"}},
       "invalid output_name a/b.mp4 (simple filename only)."},
      {{{"url", "file:///etc/passwd"}, {"output_name", "x.mp4"}},
       "url must be an http(s) address: file:///etc/passwd"},
      {{{"url", "--exec=touch /tmp/x"}, {"output_name", "x.mp4"}},
       "url must be an http(s) address: --exec=touch /tmp/x"},
      {{{"output_name", "x.mp4"}}, "url is required."},
      {{{"url", "https://a.example/v"}}, "output_name is required."},
  };
  for (const auto& [args, error] : cases) {
    EXPECT_EQ(tool("download_video", args)["error"], error) << args.dump();
  }
  EXPECT_EQ(tool("video_get_metadata", {{"url", "-U"}})["error"],
            "url must be an http(s) address: -U");
  // Loopback and private addresses, in the forms a browser would still read as them.
  for (const auto& [url, host] : std::vector<std::pair<std::string, std::string>>{
           {"http://127.0.0.1:9/v", "127.0.0.1"},
           {"http://127.0.0.1:9\\@93.184.216.34/v", "127.0.0.1"},
           {"http://2130706433/v", "127.0.0.1"},
           {"http://localhost/v", "localhost"},
           {"http://[::1]/v", "::1"},
           {"http://192.168.1.1/v", "192.168.1.1"},
       }) {
    const std::string why =
        "refusing to open " + host + ": it is a loopback or private network address.";
    EXPECT_EQ(tool("download_video", {{"url", url}, {"output_name", "x.mp4"}})["error"], why)
        << url;
    EXPECT_EQ(tool("video_get_metadata", {{"url", url}})["error"], why) << url;
  }
}

// A stand-in yt-dlp: every command line goes to calls.log; the first player client fails.
class StandInYtdlpTest : public rk::testing::ToolFixture {
 protected:
  std::map<std::string, std::string> overrides() override {
    log = scratch / "calls.log";
    const std::string script = rk::testing::writeScript(
        scratch / "yt-dlp",
        "echo \"$*\" >> '" + log +
            "'\n"
            "case \"$*\" in *--help*) exit 0;; esac\n"
            "case \"$*\" in *offline*) echo 'ERROR: [youtube:search] Unable to download API "
            "page: <urlopen error Tunnel connection failed: 403 could not resolve "
            "www.youtube.com.>' >&2; exit 1;; esac\n"
            "case \"$*\" in *player_client=default*) echo 'HTTP Error 403' >&2; exit 1;; esac\n"
            "echo '{\"entries\": [{\"id\": \"abc\", \"title\": \"One\", \"uploader\": \"Up\", "
            "\"duration\": 12}, {\"url\": \"https://v.example/2\", \"title\": \"Two\"}, {}]}'\n");
    return {{"yt-dlp", script}};
  }
  std::string log;
};

TEST_F(StandInYtdlpTest, SearchRotatesClientsAndKeepsTheQueryAfterTheSeparator) {
  const Json r = tool("youtube_search", {{"query", "-rf cats"}, {"n", 40}, {"enrich", false}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["result_count"], 2);
  EXPECT_EQ(r["results"][0]["url"], "https://www.youtube.com/watch?v=abc");
  EXPECT_EQ(r["results"][0]["channel"], "Up");
  EXPECT_EQ(r["results"][1]["url"], "https://v.example/2");
  EXPECT_EQ(r["results"][1]["metadata"], nullptr);
  EXPECT_EQ(r["beat_id"], nullptr);
  const std::string calls = rk::testing::readFile(log);
  EXPECT_NE(calls.find("player_client=default --retries 3 --fragment-retries 3 --sleep-requests "
                       "1.5 --dump-single-json --flat-playlist --skip-download --no-warnings -- "
                       "ytsearch25:-rf cats"),
            std::string::npos)
      << calls;
  EXPECT_NE(calls.find("player_client=web_safari"), std::string::npos) << calls;
  EXPECT_EQ(calls.find("player_client=ios"), std::string::npos) << calls;
}

// A name the guard cannot resolve stays unresolved for every client: one run, and the guard's
// sentence as the answer.
TEST_F(StandInYtdlpTest, AnUnresolvedNameEndsTheClientRotation) {
  const Json r = tool("youtube_search", {{"query", "offline cats"}, {"enrich", false}});
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["error"], "ytsearch failed: could not resolve www.youtube.com.") << r.dump();
  const std::string calls = rk::testing::readFile(log);
  std::size_t runs = 0;
  for (auto at = calls.find("offline cats"); at != std::string::npos;
       at = calls.find("offline cats", at + 1))
    ++runs;
  EXPECT_EQ(runs, 1u) << calls;
}

TEST(NetMetadata, HeatmapKeepsTheTenHighestInTimeOrder) {
  Json info = {
      {"title", "T"},
      {"uploader", "U"},
      {"description", std::string(2500, 'd')},
      {"thumbnails",
       {{{"url", "small"}, {"width", 10}, {"height", 10}},
        {{"url", "big"}, {"width", 100}, {"height", 50}},
        {{"url", "same"}, {"width", 50}, {"height", 100}}}},
      {"formats", {{{"format_id", "sb0"}}}},
      {"chapters", {{{"start_time", 0}, {"end_time", 5}, {"title", "a"}}, {{"title", "x"}}}},
      {"automatic_captions", {{"en", Json::array()}}}};
  Json heat = Json::array();
  for (int i = 0; i < 50; ++i) {
    heat.push_back({{"start_time", i}, {"end_time", i + 1}, {"value", (i * 37) % 50 / 50.0}});
  }
  info["heatmap"] = heat;
  const Json m = net::curateMetadata("https://v.example/1", info);
  EXPECT_EQ(m["heatmap_total_buckets"], 50);
  ASSERT_EQ(m["heatmap"].size(), 10u);
  double prevStart = -1;
  for (const auto& b : m["heatmap"]) {
    EXPECT_GE(b["value"].get<double>(), 0.8);
    EXPECT_GT(b["start_s"].get<double>(), prevStart);
    prevStart = b["start_s"].get<double>();
  }
  EXPECT_EQ(m["channel"], "U");
  EXPECT_EQ(m["description"].get<std::string>().size(), 2000u);
  EXPECT_EQ(m["description_truncated"], true);
  EXPECT_EQ(m["thumbnail_url"], "big");
  EXPECT_EQ(m["chapters"].size(), 1u);
  EXPECT_EQ(m["has_storyboards"], true);
  EXPECT_EQ(m["captions_available"], true);
  EXPECT_EQ(m["is_live"], nullptr);
}

}  // namespace
}  // namespace rk::tools
