// The pure media rules: accepted kinds by extension, ffprobe records, shortHash and image headers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "lib/fs_like.h"

#include "media/formats.h"
#include "media/image_dims.h"
#include "media/probe.h"

namespace rk::media {
namespace {

// An expected nullopt is compared as a value, so a name that wrongly gains a kind fails just as a
// wrong kind does.
TEST(Formats, KindsByExtension) {
  struct Case {
    const char* name;
    std::optional<MediaKind> kind;
  };
  const Case cases[] = {
      {"C:\\clips\\A.MOV", MediaKind::Video},
      {"talk.vtt", MediaKind::Subtitle},
      {"/a/b/song.Opus", MediaKind::Audio},
      {"shot.heic", MediaKind::Image},
      {".mp4", std::nullopt},                // a hidden file, not an extension
      {"media_0a1b2c3d4e5f", std::nullopt},  // a library id
      {"notes.txt", std::nullopt},
      {"dir.mp4/readme", std::nullopt},  // the extension belongs to the last segment only
      {"archive.tar.mkv", MediaKind::Video},
  };
  for (const auto& c : cases) EXPECT_EQ(kindOf(c.name), c.kind) << c.name;
  EXPECT_EQ(extOf("C:\\x\\Clip.M4V"), "m4v");
  EXPECT_FALSE(isPlaceable(MediaKind::Subtitle));
  EXPECT_TRUE(isPlaceable(MediaKind::Image));
  // The whole string is compared, so the order of the extensions is checked along with the set.
  EXPECT_EQ(extAlternation(MediaKind::Video), "mp4|m4v|mov|webm|mkv|avi");
  EXPECT_EQ(extAlternation(MediaKind::Subtitle), extAlternation(MediaKind::Audio));
}

TEST(Formats, PreviewProxyNeeds) {
  // Being an accepted kind does not decide this: mkv and webm are both in the video list above, as
  // mp4 is, yet they need a proxy. A name with no kind, such as x.txt, answers false.
  for (const char* name : {"x.mkv", "x.heic", "x.tif", "x.webm"}) {
    EXPECT_TRUE(needsPreviewProxy(name)) << name;
  }
  for (const char* name : {"x.mp4", "x.png", "x.flac", "x.srt", "x.txt"}) {
    EXPECT_FALSE(needsPreviewProxy(name)) << name;
  }
}

TEST(ShortHash, SeedsAndStability) {
  // No code unit is mixed in here, so a failure points at the start values or the formatting, not
  // at the step taken per unit.
  EXPECT_EQ(shortHash(""), "811c9dc50100");
  EXPECT_EQ(shortHash("proxy|/a/b.mov|3"), shortHash("proxy|/a/b.mov|3"));
  EXPECT_NE(shortHash("a"), shortHash("b"));
  // Values worked by hand from the two accumulators; code units, not bytes: "é" is one unit
  // though two UTF-8 bytes, and a character outside the basic plane is a surrogate pair.
  const std::pair<const char*, const char*> cases[] = {
      {"a", "e40c292c8503"},
      {"\xC3\xA9", "6c0b6c440d02"},
      {"\xF0\x9F\x98\x80", "cb31c4b85816"},
      {"proxy|/a/b.mov|3", "8d821681925b"},
  };
  // The four bytes F0 9F 98 80 are U+1F600, which is hashed as the two units D83D and DE00.
  for (const auto& [text, hash] : cases) EXPECT_EQ(shortHash(text), hash) << text;
}

TEST(ParseProbe, NumbersAndFractions) {
  EXPECT_EQ(parseFraction(Json("30/1")), 30.0);
  // The quotient is 29.970029970..., about 3e-9 away from the literal, so this needs a tolerance
  // where 30/1 compares exactly.
  EXPECT_NEAR(*parseFraction(Json("30000/1001")), 29.97002997, 1e-8);
  EXPECT_EQ(parseFraction(Json("0/0")), std::nullopt);
  EXPECT_EQ(parseFraction(Json("x/2")), std::nullopt);
  EXPECT_EQ(parseFraction(Json(30)), std::nullopt);
  EXPECT_EQ(numOrNull(Json("12.5")), 12.5);
  // Text without a number gives nullopt, not 0, which keeps an unknown value apart from a real
  // zero.
  EXPECT_EQ(numOrNull(Json("")), std::nullopt);
  EXPECT_EQ(numOrNull(Json("N/A")), std::nullopt);
  EXPECT_EQ(numOrNull(Json()), std::nullopt);
}

TEST(ParseProbe, RotationGivesDisplayDimensions) {
  // The first side data entry has no rotation, so the search must go on to the second. The two
  // frame rates differ on purpose: the fps check below can then tell which one was read.
  const char* sideData = R"({"streams":[{"codec_type":"video","codec_name":"h264","width":1920,
    "height":1080,"r_frame_rate":"30/1","avg_frame_rate":"30000/1001","nb_frames":"300",
    "side_data_list":[{"side_data_type":"x"},{"rotation":-90}]},
    {"codec_type":"audio","codec_name":"aac","sample_rate":"48000","channels":2}],
    "format":{"format_name":"mov,mp4,m4a,3gp,3g2,mj2","duration":"10.000000","size":"12345"}})";
  const Json r = parseProbe("/m/a.mp4", sideData);
  EXPECT_EQ(r["path"], "/m/a.mp4");
  EXPECT_EQ(r["video"]["width"], 1080);
  EXPECT_EQ(r["video"]["height"], 1920);
  EXPECT_EQ(r["video"]["rotation"], -90);
  // Taken from r_frame_rate, 30/1; avg_frame_rate would give about 29.97.
  EXPECT_EQ(r["video"]["fps"], 30);
  EXPECT_EQ(r["video"]["nb_frames"], "300");  // stays a text
  EXPECT_EQ(r["audio"]["sample_rate"], "48000");
  EXPECT_EQ(r["audio"]["channel_layout"], nullptr);
  // Duration and size arrive as text and become numbers, unlike nb_frames and sample_rate.
  EXPECT_EQ(r["duration_s"], 10.0);
  EXPECT_EQ(r["size_bytes"], 12345);
  EXPECT_EQ(r["n_streams"], 2);
  EXPECT_EQ(r["has_audio"], true);

  // The rotation comes from the rotate tag when there is no side data, and its text becomes a
  // number. A half turn leaves width and height in place.
  const Json tag = parseProbe("p", R"({"streams":[{"codec_type":"video","width":1920,
    "height":1080,"tags":{"rotate":"180"}}]})");
  EXPECT_EQ(tag["video"]["width"], 1920);
  EXPECT_EQ(tag["video"]["rotation"], 180);

  // Samples that are not square: the shown size, turned when the stream is.
  struct Case {
    const char* sar;
    int rotation, width, height;
  };
  // Width is scaled by the sample ratio before the turn: 720 * 64 / 45 = 1024, then 90 degrees
  // swaps 1024x576 to 576x1024. With 8:9 it is 640. A ratio of 0:1 or N/A leaves 720 as it is.
  for (const Case& c :
       {Case{"64:45", 0, 1024, 576}, Case{"64:45", 90, 576, 1024}, Case{"8:9", 0, 640, 576},
        Case{"0:1", 0, 720, 576}, Case{"N/A", 0, 720, 576}}) {
    const Json pal = parseProbe(
        "p",
        R"({"streams":[{"codec_type":"video","width":720,"height":576,"sample_aspect_ratio":")" +
            std::string(c.sar) + R"(","side_data_list":[{"rotation":)" +
            std::to_string(c.rotation) + "}]}]}");
    EXPECT_EQ(pal["video"]["width"], c.width) << c.sar << " " << c.rotation;
    EXPECT_EQ(pal["video"]["height"], c.height) << c.sar << " " << c.rotation;
  }
}

TEST(ParseProbe, BadOutput) {
  const Json bad = parseProbe("p", "not json");
  EXPECT_EQ(bad["ok"], false);
  // rfind from position 0 is a prefix test; the rest of the message is left unchecked.
  EXPECT_EQ(textOf(bad, "error").rfind("ffprobe JSON parse failed: ", 0), 0u);
  // Wrong shapes give a record without streams rather than a failure.
  const Json shape = parseProbe("p", R"({"streams":{"a":1},"format":[1]})");
  EXPECT_EQ(shape["ok"], true);
  EXPECT_EQ(shape["n_streams"], 0);
  EXPECT_EQ(shape["video"], nullptr);
  EXPECT_EQ(parseProbe("p", "[1,2]")["n_streams"], 0);
}

// Builds just the first 24 bytes of a PNG, up to the height. Both sizes are big-endian, high byte
// first: 6864 is 0x1AD0, written 00 00 1A D0.
Bytes pngHeader(std::uint32_t w, std::uint32_t h) {
  Bytes b = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(w >> s));
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(h >> s));
  return b;
}

TEST(ImageDims, DecodeLimit) {
  // 6864 * 41754 is 286,599,456 pixels, over the limit; the 16000x16000 case below is 256,000,000
  // and passes.
  EXPECT_EQ(undecodableImageReason(pngHeader(6864, 41754)),
            "6864x41754 is past the video renderer's decode limit (~268 megapixels) — ffmpeg "
            "produces no frames at all from it. Crop or downscale it first");
  EXPECT_EQ(undecodableImageReason(pngHeader(16000, 16000)), std::nullopt);
  // Comparisons with NaN are false, so a plain "too large" test would let it through.
  EXPECT_FALSE(ffmpegCanDecodeSize(std::nan(""), 10));
  EXPECT_FALSE(ffmpegCanDecodeSize(0, 10));
  // A header cut short is unknown, never refused.
  Bytes cut = pngHeader(6864, 41754);
  // Twenty bytes keep the width and lose the height. The uncut header is refused above, so nullopt
  // here comes from the cut alone.
  cut.resize(20);
  EXPECT_EQ(readImageSize(cut), std::nullopt);
  EXPECT_EQ(undecodableImageReason(cut), std::nullopt);
}

TEST(ImageDims, HeaderFormats) {
  // JPEG: an APP0 segment, fill bytes, then a baseline frame header 480 high, 640 wide.
  const Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x00, 0x00, 0xFF, 0xFF,
                      0xFF, 0xC0, 0x00, 0x11, 0x08, 0x01, 0xE0, 0x02, 0x80, 0x03};
  // The APP0 length of 4 counts its own two bytes, so two more are skipped. The extra 0xFF bytes
  // are passed over to reach C0, where 01 E0 is 480 and 02 80 is 640.
  auto s = readImageSize(jpeg);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->width, 640);
  EXPECT_EQ(s->height, 480);
  // A scan before any frame header: unknown.
  const Bytes scan = {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x08, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(readImageSize(scan), std::nullopt);

  // GIF sizes are little-endian, width first: 40 01 is 0x0140, or 320.
  const Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 0x40, 0x01, 0xF0, 0x00};
  EXPECT_EQ(readImageSize(gif)->width, 320);
  EXPECT_EQ(readImageSize(gif)->height, 240);

  // Thirty bytes end exactly after the height. Each size is a 24-bit little-endian value less one,
  // so the zero fill supplies the upper bytes and 99 reads as 100.
  Bytes vp8x(30, 0);
  std::memcpy(vp8x.data(), "RIFF", 4);
  std::memcpy(vp8x.data() + 8, "WEBPVP8X", 8);
  vp8x[24] = 99;  // width - 1
  vp8x[27] = 49;  // height - 1
  EXPECT_EQ(readImageSize(vp8x)->width, 100);
  EXPECT_EQ(readImageSize(vp8x)->height, 50);

  Bytes bmp(26, 0);
  bmp[0] = 'B';
  bmp[1] = 'M';
  // A 40-byte info header has 32-bit sizes at offsets 18 and 22, so 26 bytes are enough.
  bmp[14] = 40;
  bmp[18] = 0x20;                                            // width 32
  // The sign gives only the row order, so the height must read as 16.
  const std::int32_t negative = -16;                         // rows top-down
  std::memcpy(bmp.data() + 22, &negative, sizeof negative);  // little-endian host
  EXPECT_EQ(readImageSize(bmp)->width, 32);
  EXPECT_EQ(readImageSize(bmp)->height, 16);

  EXPECT_EQ(readImageSize(Bytes{'I', 'I', '*', 0}), std::nullopt);  // TIFF: unknown
}

}  // namespace
}  // namespace rk::media
