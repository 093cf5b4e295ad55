// The media production tools: the model's own encoder command in its safe form, cuts and crops,
// each registered in the library like any import.
#include <gtest/gtest.h>

#include "../transcript/tool_fixture.h"
#include "tools/production/production_tools.h"

namespace rk::testing {
namespace {

struct ProductionTest : ToolFixture {
  void registerMoreTools() override { tools::registerProductionTools(registry); }
  void SetUp() override {
    ToolFixture::SetUp();
    inLibrary("");
    makeVideo(dir + "/library/clip.mp4", 2, true);
    makeImage(dir + "/library/wide.png", "1920x1080");
  }
  Json ffmpegTool(Json args, std::string outputName = "small.mp4") {
    return tool("run_ffmpeg", {{"args", std::move(args)},
                               {"inputs", Json::array({"library/clip.mp4"})},
                               {"output_name", std::move(outputName)}});
  }
};

TEST_F(ProductionTest, RunFfmpegRegistersItsOneOutput) {
  Json r = ffmpegTool({"-i", "{in0}", "-vf", "scale=64:-2", "-t", "1", "{out}"});
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["kind"], "video");
  EXPECT_EQ(r["filename"], "small.mp4");
  EXPECT_EQ(r["video"]["width"], 64);
  EXPECT_NEAR(r["duration_s"].get<double>(), 1.0, 0.1);
  EXPECT_EQ(textOf(r, "media_ref").rfind("media_", 0), 0u);
  const Json row = this->row(textOf(r, "media_ref"));
  EXPECT_EQ(row["source"]["added_by"], "run_ffmpeg");

  // Not media: answered by its project path, registered nowhere.
  r = ffmpegTool({"-i", "{in0}", "-f", "ffmetadata", "{out}"}, "notes.txt");
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["output_ref"], "internals/cache/ffmpeg/notes.txt");
  EXPECT_FALSE(r.contains("media_ref"));
  EXPECT_TRUE(fs::exists(dir + "/internals/cache/ffmpeg/notes.txt"));

  r = ffmpegTool({"-i", "{in0}", "-c:v", "no_such_codec", "{out}"}, "bad.mp4");
  EXPECT_EQ(r["error"], "ffmpeg failed (code=1). Read stderr_tail and fix your args.");
  EXPECT_NE(textOf(r, "stderr_tail").find("no_such_codec"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir + "/internals/cache/ffmpeg/bad.mp4"));
  // Scratch folders and temporary outputs never outlive a run.
  EXPECT_EQ(filesUnder(dir + "/internals/cache/ffmpeg"), std::vector<std::string>{"notes.txt"});
}

TEST_F(ProductionTest, RunFfmpegRefusesWhatWouldReachPastItsInputsAndOutput) {
  EXPECT_EQ(ffmpegTool({"-i", "{in1}", "{out}"})["error"],
            "unknown placeholder(s) [\"in1\"]; available: [\"in0\",\"out\"].");
  EXPECT_EQ(ffmpegTool({"-i", "{in0}", "x.mp4"})["error"],
            "args must reference the output via {out} at least once.");
  EXPECT_EQ(ffmpegTool({"-i", "{in0}", "{out}"}, "../x.mp4")["error"],
            "invalid output_name ../x.mp4 (simple filename only).");
  EXPECT_EQ(tool("run_ffmpeg", {{"args", Json::array({"{out}"})},
                                {"inputs", Json::array({dir + "/library/clip.mp4"})},
                                {"output_name", "a.mp4"}})["error"],
            "input 0 not found: " + dir +
                "/library/clip.mp4. Pass a library asset id or filename (not a system path).");
  // Every one of these would read or write a file the caller did not name through a placeholder.
  const std::vector<Json> unsafe = {
      {"-i", "/etc/passwd", "{out}"},
      {"-f", "lavfi", "-i", "movie=secret.mp4", "{out}"},
      {"-i", "{in0}", "-vf", "subtitles=notes.srt", "{out}"},
      {"-i", "{in0}", "-vf", "drawtext=textfile=key.txt", "{out}"},
      {"-i", "{in0}", "-filter_complex", "[0:v]split[a][b];[b]movie=x.mp4[c]", "{out}"},
      {"-i", "{in0}", "-filter_complex_script", "graph.txt", "{out}"},
      {"-i", "{in0}", "-/vf", "graph.txt", "{out}"},
      {"-i", "{in0}", "-vf", "scale=64:-2", "../../escape.mp4", "{out}"},
      {"-i", "{in0}", "/tmp/another.mp4", "{out}"},
      {"-i", "{in0}", "http://127.0.0.1:1/x", "{out}"},
      {"-i", "{in0}", "-i", "concat:a.mp4|b.mp4", "{out}"},
      {"-i", "{in0}", "pipe:1", "{out}"},
      {"-i", "{in0}", "-f", "segment", "{out}"},
      {"-i", "{in0}", "-f", "tee", "{out}"},
      {"-i", "{in0}", "-passlogfile", "log", "{out}"},
      {"-i", "{in0}", "{out}", "{out}"},
      {"-i", "{in0}", "-metadata", "title={in0}", "{out}"},
  };
  for (const auto& args : unsafe) {
    const Json r = ffmpegTool(args);
    EXPECT_EQ(r["ok"], false) << args.dump();
    EXPECT_FALSE(r.contains("stderr_tail")) << args.dump() << " reached ffmpeg";
  }
  EXPECT_FALSE(fs::exists(dir + "/internals/cache/ffmpeg/small.mp4"));
}

TEST_F(ProductionTest, ClipVideoCutsARange) {
  Json r = tool("clip_video", {{"media_ref", "library/clip.mp4"},
                               {"start_s", 0.5},
                               {"end_s", 1.5},
                               {"output_name", "cut.mp4"},
                               {"reencode", true}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["filename"], "cut.mp4");
  EXPECT_GT(r["size_bytes"].get<double>(), 0);
  EXPECT_EQ(this->row(textOf(r, "media_ref"))["source"]["added_by"], "clip_video");

  EXPECT_EQ(tool("clip_video", {{"media_ref", "library/clip.mp4"},
                                {"start_s", 5},
                                {"end_s", 5},
                                {"output_name", "c.mp4"}})["error"],
            "end_s must be > start_s");
  EXPECT_EQ(tool("clip_video", {{"media_ref", dir + "/library/clip.mp4"},
                                {"start_s", 0},
                                {"end_s", 1},
                                {"output_name", "c.mp4"}})["error"],
            "input not found: " + dir + "/library/clip.mp4");
  EXPECT_EQ(tool("clip_video", {{"media_ref", "library/clip.mp4"},
                                {"start_s", "0"},
                                {"end_s", 1},
                                {"output_name", "c.mp4"}})["error"],
            "start_s and end_s are required numbers.");
}

TEST_F(ProductionTest, CropImageCutsTheOverlapAndIsStable) {
  const Json bbox = {{"x", -50}, {"y", 0}, {"w", 100}, {"h", 100}};
  Json r = tool("crop_image", {{"media_ref", "library/wide.png"}, {"bbox", bbox}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["bbox"], Json({{"x", 0}, {"y", 0}, {"w", 50}, {"h", 100}}));
  EXPECT_EQ(r["size"], Json({{"w", 50}, {"h", 100}}));
  EXPECT_EQ(r["source_size"], Json({{"w", 1920}, {"h", 1080}}));
  EXPECT_EQ(r["source_media_ref"], "library/wide.png");
  const auto files = libraryFiles();
  const Json again = tool("crop_image", {{"media_ref", "library/wide.png"}, {"bbox", bbox}});
  EXPECT_EQ(again["media_ref"], r["media_ref"]);
  EXPECT_EQ(libraryFiles(), files);

  EXPECT_EQ(tool("crop_image", {{"media_ref", "library/wide.png"},
                                {"bbox", {{"x", 5000}, {"y", 0}, {"w", 10}, {"h", 10}}}})["error"],
            "bbox does not overlap the image");
  EXPECT_EQ(tool("crop_image",
                 {{"media_ref", "library/wide.png"}, {"bbox", {{"w", 0}, {"h", 10}}}})["error"],
            "bbox width and height must be positive");
  EXPECT_EQ(tool("crop_image", {{"media_ref", "nope.png"}, {"bbox", bbox}})["error"],
            "image not found: nope.png");
}

}  // namespace
}  // namespace rk::testing
