// A short edit built purely through tool calls, saved, then rendered by the export command: the
// saved document holds every step, and two frames of the render show the expected colours.
#include <cstdio>

#include "fixture.h"
#include "render/export_command.h"

namespace rk::tools::testing {
namespace {

using ToolBuiltEdit = TimelineToolsTest;

struct Rgb {
  int r = 0, g = 0, b = 0;
};

// The frame at `seconds` averaged down to one pixel.
Rgb colourAt(const fsys::path& video, double seconds) {
  const std::string cmd = "ffmpeg -v error -ss " + std::to_string(seconds) + " -i '" +
                          video.string() +
                          "' -frames:v 1 -vf scale=1:1 -f rawvideo -pix_fmt rgb24 pipe:1";
  Rgb out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    unsigned char px[3] = {0, 0, 0};
    if (std::fread(px, 1, 3, p) == 3) out = {px[0], px[1], px[2]};
    ::pclose(p);
  }
  return out;
}

TEST_F(ToolBuiltEdit, ThreeClipsAFadeATitleAZoomAGradeAndAKeyRenderAsBuilt) {
  // Red 0..60 then blue 60..120 on v1; a pure green clip over the blue on v2.
  const Json placed =
      run("add_clips",
          Json{{"entries",
                {{{"media_ref", "library/red.mp4"}, {"timeline_in", 0}, {"source_span", {0, 2}}},
                 {{"media_ref", "library/blue.mp4"}, {"timeline_in", 60}, {"duration", 60}},
                 {{"media_ref", "library/lime.mp4"},
                  {"timeline_in", 60},
                  {"duration", 60},
                  {"track_id", "v2"}}}}});
  ASSERT_EQ(placed["ok"], true) << placed.dump();
  std::string red, blue, lime;
  for (const auto& c : placed["created"]) {
    if (c["kind"] != "video") continue;
    (red.empty() ? red : blue.empty() ? blue : lime) = c["clip_id"].get<std::string>();
  }
  ASSERT_FALSE(lime.empty()) << placed.dump();

  const std::vector<std::pair<const char*, Json>> steps = {
      {"set_transition",
       {{"clip_id", blue}, {"transition_in", {{"kind", "crossfade"}, {"duration", 10}}}}},
      {"add_text_clips",
       {{"entries", {{{"content", "Title"}, {"timeline_in", 0}, {"duration", 30}}}}}},
      {"set_keyframes",
       {{"clip_id", red},
        {"property", "scale"},
        {"keyframes", {{{"t", 0}, {"v", 1}}, {{"t", 59}, {"v", 1.5}}}}}},
      {"apply_color", {{"clip_ids", {blue}}, {"saturation", 1.2}, {"brightness", 0.02}}},
      {"apply_effects",
       {{"clip_ids", {lime}}, {"add", {{{"type", "chroma"}, {"params", {{"color", "#00FF00"}}}}}}}},
  };
  for (const auto& [tool, args] : steps) {
    const Json r = run(tool, args);
    ASSERT_EQ(r["ok"], true) << tool << ": " << r.dump();
  }

  const Json doc = saved();
  Json byId = Json::object();
  Json textClip;
  for (const auto& track : doc["tracks"]) {
    for (const auto& c : track["clips"]) {
      byId[c["id"].get<std::string>()] = c;
      if (c.value("kind", "") == "text") textClip = c;
    }
  }
  EXPECT_EQ(byId[red]["timeline_out"], 60);
  EXPECT_EQ(byId[red]["transform"]["scale"].size(), 2u);
  EXPECT_EQ(byId[blue]["transition_in"]["kind"], "crossfade");
  EXPECT_EQ(byId[blue]["transition_in"]["duration"], 10);
  EXPECT_EQ(byId[blue]["color"]["saturation"], 1.2);
  EXPECT_EQ(byId[lime]["effects"][0]["type"], "chroma");
  EXPECT_EQ(textClip["content"][0]["text"], "Title");
  EXPECT_EQ(textClip["timeline_out"], 30);

  // The export command takes media as paths: resolve every reference as the export does.
  auto t = timeline::timelineFromJson(doc);
  for (auto& track : t.tracks)
    for (auto& c : track.clips)
      if (c.media_ref) c.media_ref = store().resolveMediaRef(*c.media_ref).value_or(*c.media_ref);
  const fsys::path work = home / "render";
  fsys::create_directories(work);
  const auto plan = render::buildRenderCommand(t, (work / "out.mp4").string());
  std::ofstream(work / plan.graphFile.name) << plan.graphFile.content;
  for (const auto& f : plan.assFiles) std::ofstream(work / f.name) << f.content;
  std::string cmd = "cd '" + work.string() + "' && ffmpeg";
  for (const auto& a : plan.args) cmd += " '" + a + "'";
  cmd += " > /dev/null 2> ffmpeg.log";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;

  const Rgb first = colourAt(work / "out.mp4", 1.4);  // the zoomed red clip, title gone
  EXPECT_GT(first.r, 180);
  EXPECT_LT(first.g, 70);
  EXPECT_LT(first.b, 70);
  const Rgb second = colourAt(work / "out.mp4", 3.0);  // the green keyed out over the blue
  EXPECT_GT(second.b, 150);
  EXPECT_LT(second.g, 90);
  EXPECT_LT(second.r, 90);
}

}  // namespace
}  // namespace rk::tools::testing
