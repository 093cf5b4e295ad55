// The paid tools against the fake cloud service: what each sends (the compact encodes and the
// call's arguments), how answers come back, and generations landing in the library later.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../web/tool_fixture.h"
#include "lib/process.h"

namespace rk::tools {
namespace {

using rk::testing::ffmpeg;

// Each test scripts the cloud's reply with answer(), runs a tool, and then reads the logged
// request with lastCall(). The reply has to be in place before the tool runs. Media sent to the
// service is decoded and probed, so the checks cover the real encoded file and not just the
// arguments around it.
class PaidToolsTest : public rk::testing::ToolFixture {
 protected:
  bool withCloud() override { return true; }

  // The next answer of POST /ai/<name>.
  void answer(const std::string& name, Json result, Json media = Json::array()) {
    // A fault entry overrides the route's reply, and with status 200 it serves just as well for a
    // successful answer.
    cloud->control({{"faults",
                     {{{"route", "/ai/" + name},
                       {"status", 200},
                       {"body", {{"result", result}, {"media", media}}}}}}});
  }
  // The body of the last request to /ai/<name>.
  Json lastCall(const std::string& name) {
    Json found;
    const Json log = cloud->requests();
    // The log may come as a bare array or under "requests". Later matches overwrite earlier ones,
    // so the newest call wins, and the result stays null when the route was not called.
    for (const auto& r : log.is_array() ? log : log.value("requests", Json::array())) {
      if (r["path"] == "/ai/" + name) found = r["body"];
    }
    return found;
  }
  // ffprobe's view of a media record sent to the service.
  Json probeSent(const Json& media, const std::string& ext) {
    // The name depends only on the extension, so a second probe with the same extension overwrites
    // the first file.
    const std::string path = scratch / ("sent" + ext);
    rk::testing::writeFile(path, api::fromB64(textOf(media, "b64")));
    const auto out = runProcess(
        ProcessSpec{"ffprobe",
                    {"-v", "error", "-print_format", "json", "-show_streams", "-show_format", path},
                    std::nullopt,
                    true});
    return Json::parse(out.out);
  }
  // Waits until the library row is no longer generating.
  Json settledRow(const std::string& id) {
    // Polls 200 times at 50 ms, about 10 s in all. A row that does not exist yet is waited for
    // too. On timeout the current row is returned, so the caller's own checks fail instead of the
    // test hanging.
    for (int i = 0; i < 200; ++i) {
      const Json r = row(id);
      if (!r.is_null() && r.value("status", "") != "generating") return r;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return row(id);
  }
  // Copies the file straight into the library folder, without an import, and returns the
  // project-relative ref the tools take. copy_file throws when the target exists, so a test can
  // use each name once.
  std::string libraryFile(const std::string& name, const std::string& source) {
    std::filesystem::create_directories(projectDir + "/library");
    std::filesystem::copy_file(source, projectDir + "/library/" + name);
    return "library/" + name;
  }
};

TEST_F(PaidToolsTest, ImageQuestionsSendCompactJpegs) {
  const std::string wide = scratch / "wide.png";
  ffmpeg({"-f", "lavfi", "-i", "testsrc=size=3000x1000", "-frames:v", "1", wide});
  const std::string ref = libraryFile("wide.png", wide);
  answer("vision_image", {{"ok", true}, {"text", "  A test card.  "}});
  Json r = tool("image_ask", {{"prompt", "What is it?"}, {"images", {{{"media_ref", ref}}}}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["answer"], "A test card.");
  EXPECT_EQ(r["n_images"], 1);
  const Json body = lastCall("vision_image");
  // The arguments name the images, and the same names are the keys of the media map that carries
  // the bytes.
  EXPECT_EQ(body["args"]["images"], Json::array({"img0"}));
  EXPECT_EQ(body["args"]["model"], "gemini-3.1-flash-lite");
  EXPECT_EQ(body["media"]["img0"]["ext"], ".jpg");
  const Json sent = probeSent(body["media"]["img0"], ".jpg");
  EXPECT_EQ(sent["streams"][0]["codec_name"], "mjpeg");
  // The longer side is brought down to 1536 and the other follows the ratio: 1000 * 1536 / 3000 =
  // 512.
  EXPECT_EQ(sent["streams"][0]["width"], 1536);
  EXPECT_EQ(sent["streams"][0]["height"], 512);

  EXPECT_EQ(
      tool("image_ask", {{"prompt", "x"}, {"images", {{{"media_ref", "/etc/passwd"}}}}})["error"],
      "image[0]: must supply a media_ref");
  EXPECT_EQ(tool("vision_describe", {{"media_ref", "../x.png"}})["error"],
            "image not found: ../x.png. Pass a library asset id or a project-relative artifact ref "
            "(not a system path).");
}

TEST_F(PaidToolsTest, FindContentTilesATallCapture) {
  const std::string tall = scratch / "tall.png";
  ffmpeg({"-f", "lavfi", "-i", "color=c=white:size=1200x7000", "-frames:v", "1", tall});
  const std::string ref = libraryFile("tall.png", tall);
  // The reply is JSON inside a Markdown fence, which has to be removed before parsing. The box is
  // given as top, left, bottom, right in thousandths of the tile, and the tile number counts from
  // 1.
  answer("vision_image",
         {{"ok", true},
          {"text",
           "```json\n{\"tile\": 2, \"box_2d\": [100, 0, 200, 500], \"label\": \"Footer\", "
           "\"contents\": \"\"}\n```"}});
  const Json r = tool("find_content", {{"media_ref", ref}, {"prompt", "the footer"}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["n_tiles"], 3);
  // Tile 2 starts at y = 3000 and is 3000 high, so top 100 maps to 3000 + 300 = 3300 and the
  // height is 100 / 1000 * 3000 = 300. The right edge 500 of width 1200 gives 600. Reading the
  // tile number as counted from 0 would place the box 3000 pixels too low.
  EXPECT_EQ(r["bbox"], Json({{"x", 0}, {"y", 3300}, {"w", 600}, {"h", 300}}));
  EXPECT_EQ(r["image_size"], Json({{"w", 1200}, {"h", 7000}}));
  const Json body = lastCall("vision_image");
  EXPECT_EQ(body["args"]["images"], Json::array({"tile0", "tile1", "tile2"}));
  EXPECT_EQ(body["args"]["response_mime_type"], "application/json");
  // The media names count from 0, so tile2 is the third tile. It holds what is left of the
  // capture: 7000 - 2 * 3000 = 1000.
  EXPECT_EQ(probeSent(body["media"]["tile2"], ".png")["streams"][0]["height"], 1000);
}

// An image asked for by name in a project whose folder went away: the folder is what is missing.
TEST_F(PaidToolsTest, ImageToolsSayTheProjectFolderWentAway) {
  const std::string away = projectDir + ".away";
  std::filesystem::rename(projectDir, away);
  const std::string gone = "the project folder \"" +
                           std::filesystem::path(projectDir).filename().string() +
                           "\" no longer exists";
  EXPECT_EQ(tool("find_content", {{"media_ref", "library/still.png"}, {"prompt", "x"}})["error"],
            "find_content: " + gone);
  EXPECT_EQ(tool("vision_describe", {{"media_ref", "library/still.png"}})["error"],
            "vision_describe: " + gone);
  // The checks above are EXPECT, not ASSERT, so a failed one still reaches this line and the
  // folder is put back.
  std::filesystem::rename(away, projectDir);
}

TEST_F(PaidToolsTest, WindowedVideoQuestionMapsTimesBackToSourceTime) {
  const std::string clip = scratch / "clip.mp4";
  rk::testing::makeVideo(clip, 6, true);
  const std::string ref = libraryFile("clip.mp4", clip);
  // The service sees only the cut-out window, so the times in its text count from the start of
  // that window.
  answer("vision_video",
         {{"ok", true}, {"text", "The ball appears at 00:01.500 and leaves at 00:02.250."}});
  const Json r = tool("video_ask", {{"prompt", "When is the ball shown?"},
                                    {"media_ref", ref},
                                    {"start_seconds", 2},
                                    {"end_seconds", 5}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["timing"], "source_seconds");
  EXPECT_EQ(r["window_s"], Json::array({2.0, 5.0}));
  ASSERT_EQ(r["timestamps_found"].size(), 2u);
  // The window starts at 2 s, so 1.5 becomes 3.5 and 2.25 becomes 4.25. The text field keeps the
  // time as the model wrote it; only seconds is shifted.
  EXPECT_EQ(r["timestamps_found"][0], Json({{"text", "00:01.500"}, {"seconds", 3.5}}));
  EXPECT_EQ(r["timestamps_found"][1]["seconds"], 4.25);
  const Json body = lastCall("vision_video");
  EXPECT_EQ(body["args"]["fps"], 4);
  EXPECT_EQ(body["args"]["tool_name"], "video_ask");
  EXPECT_NE(textOf(body["args"], "prompt").find("VISUAL-ONLY MODE"), std::string::npos);
  const Json sent = probeSent(body["media"]["video"], ".mp4");
  ASSERT_EQ(sent["streams"].size(), 1u);  // silent
  EXPECT_EQ(sent["streams"][0]["height"], 720);
  // The encode runs at the same 4 frames per second that the arguments announce.
  EXPECT_EQ(sent["streams"][0]["r_frame_rate"], "4/1");
  // The window from 2 to 5 s lasts 3 s. A frame at 4 per second lasts 0.25 s, so the tolerance
  // allows for about one frame of rounding.
  EXPECT_NEAR(std::stod(sent["format"]["duration"].get<std::string>()), 3.0, 0.3);

  EXPECT_EQ(tool("video_ask", {{"prompt", "x"},
                               {"media_ref", ref},
                               {"start_seconds", 10},
                               {"end_seconds", 5}})["error"],
            "invalid window: end_seconds must be greater than start_seconds (got start=10.000, "
            "end=5.000).");
  EXPECT_EQ(
      tool("video_find_moment", {{"query", "x"}, {"media_ref", "https://v.example/1"}})["error"],
      "video_find_moment accepts LOCAL FILE PATHS ONLY. Got URL: https://v.example/1. Call "
      "`download_video(url, output_name, ...)` first, then pass the local path returned by "
      "that tool.");
}

TEST_F(PaidToolsTest, StyleExtractionWritesAVersionOnlyAfterTheAnalysis) {
  const std::string clip = scratch / "ref.mp4";
  rk::testing::makeVideo(clip, 2, true);
  const std::string ref = libraryFile("ref.mp4", clip);
  // The HTTP status is 200 and the failure sits inside the result, so the tool has to look at "ok"
  // and pass the service's error on.
  cloud->control({{"faults",
                   {{{"route", "/ai/style_analyze"},
                     {"status", 200},
                     {"body", {{"result", {{"ok", false}, {"error", "model busy"}}}}}}}}});
  EXPECT_EQ(tool("extract_style", {{"references", {ref}}, {"style_name", "punchy"}})["error"],
            "model busy");
  // A failed analysis must leave no style folder. Otherwise the retry below, under the same name,
  // would be refused as already existing.
  EXPECT_FALSE(std::filesystem::exists(projectDir + "/internals/styles/punchy"));

  answer("style_analyze", {{"ok", true},
                           {"body", "# Punchy\nFast and bold.\n\n## Pacing\nCut every 2 s.\n"},
                           {"input_tokens", 1200},
                           {"output_tokens", 300}});
  // The blank second reference is dropped, which is why one video is sent and the summary counts
  // one reference.
  const Json r = tool("extract_style", {{"references", {ref, " "}}, {"style_name", "punchy"}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["version"], 1);
  EXPECT_EQ(r["metrics_summary"]["fps"], 16);
  // The title with its opening text counts as identity and the "## Pacing" heading as pacing. The
  // other four dimensions have no section, so they end up in the warning, which does not stop the
  // style from being saved.
  EXPECT_EQ(r["metrics_summary"]["dimensions_present"], Json::array({"identity", "pacing"}));
  EXPECT_EQ(r["warnings"][0],
            "generated style missing required dimension(s): Density, Composition, Text, Sourcing "
            "(consider re-running or editing)");
  const Json body = lastCall("style_analyze");
  EXPECT_EQ(body["args"]["videos"], Json::array({"v0"}));
  EXPECT_EQ(probeSent(body["media"]["v0"], ".mp4")["streams"][0]["height"], 360);
  const std::string dir = projectDir + "/internals/styles/punchy";
  // style.md holds the text of the current version, here v1, so the two files must match.
  EXPECT_EQ(rk::testing::readFile(dir + "/style.md"),
            rk::testing::readFile(dir + "/versions/v1.md"));
  const Json meta = Json::parse(rk::testing::readFile(dir + "/meta.json"));
  EXPECT_EQ(meta["current_version"], 1);
  EXPECT_EQ(meta["versions"][0]["diff_summary"],
            "extracted from 1 reference(s) (single Gemini pass)");
  EXPECT_EQ(Json::parse(rk::testing::readFile(dir + "/extraction/analyze.json"))["input_tokens"],
            1200);
  // The style folder exists by now, so a second extraction under this name is refused rather than
  // saved as version 2.
  EXPECT_EQ(tool("extract_style", {{"references", {ref}}, {"style_name", "punchy"}})["error"],
            "style 'punchy' already exists; choose another name");
}

TEST_F(PaidToolsTest, GenerationsAnswerPlaceholdersAndLandLater) {
  const std::string png = scratch / "one.png";
  ffmpeg({"-f", "lavfi", "-i", "color=c=red:size=64x64", "-frames:v", "1", png});
  // One image is scripted although two are asked for below, so a single reply covers both a
  // placeholder that lands and one that fails.
  answer("generate_image", {{"ok", true}},
         Json::array({{{"b64", api::toB64(rk::testing::readFile(png))}, {"ext", ".png"}}}));
  const Json r = tool(
      "generate_image",
      {{"prompt", "a red square"}, {"count", 2}, {"model", "nano-banana"}, {"resolution", "4K"}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["status"], "generating");
  ASSERT_EQ(r["assets"].size(), 2u);
  // The refs are handed out before any output exists. The same ids are then used to follow the
  // rows until they settle.
  const std::string first = textOf(r["assets"][0], "media_ref");
  const std::string second = textOf(r["assets"][1], "media_ref");
  EXPECT_EQ(first.rfind("media_gen_", 0), 0u);
  const Json landed = settledRow(first);
  // A row that landed loses its status key altogether, while a failed one keeps it and adds an
  // error.
  EXPECT_FALSE(landed.contains("status")) << landed.dump();
  EXPECT_TRUE(std::filesystem::exists(projectDir + "/" + textOf(landed, "path")));
  const Json missing = settledRow(second);
  EXPECT_EQ(missing["status"], "failed");
  EXPECT_EQ(missing["error"], "the model returned no output");
  const Json body = lastCall("generate_image");
  EXPECT_EQ(body["args"]["count"], 2);
  EXPECT_FALSE(body["args"].contains("resolution"));  // the model has none

  // One second of silence: 48000 bytes at 2 bytes per sample make 24000 samples, played at the
  // 24000 Hz mono that the mime text declares. The PCM has no header, so the duration checked
  // below depends on that rate.
  const std::string pcm(48000, '\0');
  answer(
      "voiceover",
      {{"ok", true}, {"pcm_b64", api::toB64(pcm)}, {"mime", "audio/l16; rate=24000; channels=1"}});
  const Json v = tool("generate_voiceover", {{"text", "Hello"}, {"style", "Calm::"}});
  ASSERT_EQ(v["ok"], true) << v.dump();
  EXPECT_EQ(v["model"], "gemini-3.1-flash-tts-preview");
  const Json voice = settledRow(textOf(v, "media_ref"));
  EXPECT_EQ(voice["source"]["duration_s"], 1.0) << voice.dump();
  // The style is put in front of the text as a prefix. Its trailing colons are reduced to one, so
  // "Calm::" gives "Calm: Hello".
  EXPECT_EQ(lastCall("voiceover")["args"]["text"], "Calm: Hello");

  // The remaining calls have arguments that cannot work together or name nothing known. Each
  // answers with an error that tells the caller what to change, not with a placeholder.
  EXPECT_EQ(tool("generate_video", {{"prompt", "x"}, {"end_frame", "a.png"}})["error"],
            "end_frame requires start_frame (the clip interpolates start_frame -> end_frame)");
  EXPECT_EQ(tool("generate_music", {{"bpm", 90}})["error"],
            "provide at least one of prompt, mood, or genre");
  EXPECT_EQ(
      tool("generate_image", {{"prompt", "x"}, {"model", "nope"}})["error"],
      "unknown image model \"nope\"; call list_models (options: nano-banana, nano-banana-pro, "
      "nano-banana-2, nano-banana-2-lite, gpt-image-1.5, gpt-image-2, mai-image-2.5)");
}

}  // namespace
}  // namespace rk::tools
